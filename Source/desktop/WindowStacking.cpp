// Window stacking through the window manager's own state for it
// (_NET_WM_STATE_ABOVE), asked on the toolkit's connection to the X server.
#if defined(__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "desktop/WindowStacking.h"

#include "desktop/DesktopView.h"
#include "desktop/XProperty.h"

#include <vector>

namespace WindowStacking
{
namespace
{
const juce::Identifier keptAboveProperty { "keptAbove" };

#if JUCE_LINUX
/** Whether the window manager has taken the window on: it sets WM_STATE then. */
bool managed(Display* display, ::Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const auto state = XProperty::read32(display, window, wmState, wmState, 2);
    return state && !state->empty();
}

/** The window's own _NET_WM_STATE list with `state` in it or not, the other
    states kept: a window manager reads it as it takes the window on. */
void writeState(Display* display, ::Window window, Atom netWmState, Atom state, bool present)
{
    std::vector<Atom> states;
    for (const auto s : XProperty::read32(display, window, netWmState, XA_ATOM, 64).value_or(std::vector<uint32_t> {}))
        if (s != state)
            states.push_back(s);
    if (present)
        states.push_back(state);
    XChangeProperty(display, window, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}
#endif
} // namespace

void keepAbove(juce::Component& window, bool above)
{
    window.getProperties().set(keptAboveProperty, above);
#if JUCE_LINUX
    auto* peer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    // Never through the toolkit's own always-on-top switch: it would make a new
    // native window, and its desktop order would then count this window in
    // front of every window kept above through the window manager, whatever
    // the manager shows (DesktopOrder keeps that order as the manager stacks).
    if (!window.isOnDesktop() || peer == nullptr || display == nullptr)
        return;
    const auto handle = reinterpret_cast<::Window>(peer->getNativeHandle());
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    juce::SharedResourcePointer<DesktopView> view;
    // Known to the view's connection already, so not asked again here.
    const Atom known = view->keptAboveAtom();
    const Atom stateAbove = known != 0 ? known : XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    // A window the manager has not taken on yet ignores the request below,
    // but the manager reads the window's own list when it takes it. A window
    // the toolkit has mapped, framed by a manager before, needs no such
    // question: the manager takes it on as it is mapped, before the request
    // below reaches it (sent after the map, on the same connection). So a
    // press of the always-on-top button waits on no answer of the server.
    const auto seen = view->window(peer->getNativeHandle());
    const bool takenOn = window.isVisible() && seen.has_value() && seen->frame.has_value();
    if (!takenOn && !managed(display, handle))
        writeState(display, handle, netWmState, stateAbove, above);
    XEvent request {};
    request.xclient.type = ClientMessage;
    request.xclient.window = handle;
    request.xclient.message_type = netWmState;
    request.xclient.format = 32;
    request.xclient.data.l[0] = above ? 1 : 0; // add or remove
    request.xclient.data.l[1] = static_cast<long>(stateAbove);
    request.xclient.data.l[3] = 1; // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
#else
    // Elsewhere the toolkit changes the state of the window there is.
    window.setAlwaysOnTop(above);
#endif
}

bool isKeptAbove(const juce::Component& window)
{
    if (const auto* asked = window.getProperties().getVarPointer(keptAboveProperty))
        return static_cast<bool>(*asked);
    return window.isAlwaysOnTop();
}

namespace
{
/** Whether a window of the program other than `window` shows kept above: a
    window with a title bar of its own (menus and tooltips are the toolkit's
    always-on-top windows, and pass). */
bool anotherKeptAbove(const juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* other = desktop.getComponent(i); other != &window && other->isVisible()
                                                   && dynamic_cast<juce::TopLevelWindow*>(other) != nullptr
                                                   && isKeptAbove(*other))
            return true;
    return false;
}
} // namespace

void keepInFront(juce::Component& window)
{
    if (!isKeptAbove(window) && anotherKeptAbove(window))
        keepAbove(window, true);
}
} // namespace WindowStacking
