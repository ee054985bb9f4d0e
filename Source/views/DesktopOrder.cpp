// The toolkit's desktop order following the window manager's stacking list.
#if defined(__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "views/DesktopOrder.h"

#include "views/XProperty.h"

#include <algorithm>

namespace
{
// The toolkit moves a window in its desktop list only on its way to telling
// the window (and its listeners, and the modal dialog it may bring forward
// with a native raise) that it came to the front. The move alone is a member
// the toolkit keeps to itself; an explicit instantiation may name it, which
// hands its address to the function below.
using MoveInList = void (juce::Desktop::*)(juce::Component*);
MoveInList desktopMoveInList();
template <MoveInList member>
struct DesktopListAccess
{
    friend MoveInList desktopMoveInList() { return member; }
};
template struct DesktopListAccess<&juce::Desktop::componentBroughtToFront>;
} // namespace

void DesktopOrder::moveToFrontOfList(juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == &window)
        {
            (desktop.*desktopMoveInList())(&window);
            return;
        }
}

#if JUCE_LINUX
namespace
{
Display* xDisplay(void* d)
{
    return static_cast<Display*>(d);
}

/** The managed windows bottom to top, as the window manager lists them. */
std::vector<::Window> stacking(Display* d, Atom listAtom)
{
    std::vector<::Window> windows;
    for (const auto w : XProperty::read32(d, DefaultRootWindow(d), listAtom, XA_WINDOW, 4096).value_or(std::vector<uint32_t> {}))
        windows.push_back(w);
    return windows;
}

/** The root's children bottom to top, as the X server stacks them: the
    window manager's frames, and windows it does not manage. */
std::vector<::Window> rootChildren(Display* d)
{
    std::vector<::Window> windows;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0 && children != nullptr)
        windows.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return windows;
}

/** The root's child that holds `w` (the window manager's frame around it,
    however deep the manager nests it), `w` itself when it is one, 0 when the
    window is gone. */
::Window frameOf(Display* d, ::Window w)
{
    for (int depth = 0; depth < 16; ++depth)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
    return 0;
}

bool viewable(Display* d, ::Window w)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}
} // namespace
#endif

DesktopOrder::DesktopOrder()
{
#if JUCE_LINUX
    if (juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        return;
    if (!connect())
        startTimer(1000);
#endif
}

DesktopOrder::~DesktopOrder()
{
    for (auto& window : listenedTo)
        if (window != nullptr)
            window->removeComponentListener(this);
    stopTimer();
    cancelPendingUpdate();
#if JUCE_LINUX
    if (display != nullptr)
    {
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(xDisplay(display)));
        XCloseDisplay(xDisplay(display));
    }
#endif
}

void DesktopOrder::timerCallback()
{
    if (connect())
        stopTimer();
}

void DesktopOrder::handleAsyncUpdate()
{
    readEvents();
}

bool DesktopOrder::connect()
{
#if JUCE_LINUX
    auto* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    display = d;
    stackingAtom = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    wmStateAtom = XInternAtom(d, "WM_STATE", False);
    netWmStateAtom = XInternAtom(d, "_NET_WM_STATE", False);
    // Only the root's own properties: the maps and unmaps of every window on
    // the screen (another program's menus, tooltips, a flood of them) are no
    // business of this; the program's own windows are watched one by one.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(d), [this](int) { readEvents(); });
    XFlush(d);
    follow();
    // What came while it asked waits in the queue, unannounced by the socket.
    readEvents();
    return true;
#else
    return false;
#endif
}

void DesktopOrder::readEvents()
{
#if JUCE_LINUX
    auto* d = xDisplay(display);
    bool restacked = false;
    // What has arrived by now, and no more: events that keep coming wait for
    // the next wake-up, so the message thread goes on to the toolkit's own
    // connection in between.
    for (auto n = XEventsQueued(d, QueuedAfterReading); n > 0; --n)
    {
        XEvent event {};
        XNextEvent(d, &event);
        // Minimising changes no stacking, only what is mapped and the
        // window's state.
        if (event.type == MapNotify || event.type == UnmapNotify)
            restacked = true;
        // A window taken into a frame (or out of one) is stacked by that frame from now on.
        else if (event.type == ReparentNotify)
        {
            forgetFrameOf(event.xreparent.window);
            restacked = true;
        }
        else if (event.type == DestroyNotify)
        {
            forgetFrameOf(event.xdestroywindow.window);
            forgetFrame(event.xdestroywindow.window);
        }
        // A frame raised or lowered: the only news of a raise from a window
        // manager that leaves its stacking list as it was. A frame moved or
        // resized keeps the sibling below it, and asks for nothing.
        else if (event.type == ConfigureNotify)
            restacked = frameRestacked(event.xconfigure.window, event.xconfigure.above) || restacked;
        else if (event.type == PropertyNotify)
        {
            const auto atom = event.xproperty.atom;
            restacked = restacked
                     || (event.xproperty.window == DefaultRootWindow(d) ? atom == static_cast<Atom>(stackingAtom)
                                                                        : atom == static_cast<Atom>(wmStateAtom)
                                                                              || atom == static_cast<Atom>(netWmStateAtom));
        }
    }
    if (restacked)
        follow();
    // Following asks the server questions, which read what came meanwhile
    // into the queue, where no readable socket announces it: another pass
    // handles it, after whatever else waits on the message thread.
    if (XEventsQueued(d, QueuedAlready) > 0)
        triggerAsyncUpdate();
#endif
}

void DesktopOrder::follow()
{
#if JUCE_LINUX
    if (display == nullptr)
        return;
    auto* d = xDisplay(display);

    // Hears of each window of the program being mapped, unmapped or
    // minimised (its WM_STATE), from the first time it is seen here: a new
    // window reaches the stacking list before it can be minimised.
    std::vector<::Window> ours;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        ours.push_back(reinterpret_cast<::Window>(juce::ComponentPeer::getPeer(i)->getNativeHandle()));
    for (const auto w : ours)
        if (std::find(watched.begin(), watched.end(), w) == watched.end())
            XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
    watched = ours;
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [&ours](const auto& known) {
                                    return std::find(ours.begin(), ours.end(), known.window) == ours.end();
                                }),
                 frames.end());

    // The toolkit's windows the manager lists, in the order the list gives.
    std::vector<::Window> listed;
    for (const auto w : stacking(d, static_cast<Atom>(stackingAtom)))
        if (std::find(ours.begin(), ours.end(), w) != ours.end())
            listed.push_back(w);

    // What the X server shows decides where the list disagrees with it: a
    // window manager may leave its list as it was when it raises a window
    // (icewm on a click, and for good among windows kept above), and the
    // toolkit would then give the clicks to a window the operator cannot see.
    // Each listed window goes where its frame is among the root's children;
    // a window whose frame is not found there (reparented meanwhile) leaves
    // the list's order as it is, until the reparenting's news follows again.
    std::vector<std::pair<size_t, ::Window>> byScreen;
    const auto onScreen = rootChildren(d);
    for (const auto w : listed)
    {
        const auto frame = watchFrameOf(w);
        const auto at = std::find(onScreen.begin(), onScreen.end(), frame);
        if (frame == 0 || at == onScreen.end())
        {
            byScreen.clear();
            break;
        }
        byScreen.emplace_back(size_t(at - onScreen.begin()), w);
    }
    if (!byScreen.empty())
    {
        std::stable_sort(byScreen.begin(), byScreen.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < byScreen.size(); ++i)
            listed[i] = byScreen[i].second;
    }

    // The toolkit's windows in that order, the minimised ones (not shown, so
    // in front of nothing) first.
    std::vector<juce::ComponentPeer*> shown, hidden;
    for (const auto w : listed)
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer(i); reinterpret_cast<::Window>(peer->getNativeHandle()) == w)
                (viewable(d, w) ? shown : hidden).push_back(peer);
    stackingRead.clear();
    for (const auto* list : { &hidden, &shown })
        for (auto* peer : *list)
            stackingRead.push_back(peer->getNativeHandle());

    applyStacking();
    listenTo(shown);
    listenTo(hidden);
    keepDialogInSight(shown);
#endif
}

unsigned long DesktopOrder::watchFrameOf(unsigned long window)
{
#if JUCE_LINUX
    for (const auto& known : frames)
        if (known.window == window)
            return known.frame;
    auto* d = xDisplay(display);
    const auto frame = frameOf(d, window);
    if (frame == 0)
        return 0;
    // Hears of the frame being restacked. A window that is its own frame (no
    // manager has taken it) is watched already: asking again would replace
    // what is asked of it.
    const bool watchedAlready = frame == window || std::any_of(frames.begin(), frames.end(), [frame](const auto& known) {
                                    return known.frame == frame;
                                });
    if (!watchedAlready)
        XSelectInput(d, frame, StructureNotifyMask);
    frames.push_back({ window, frame, 0, false });
    return frame;
#else
    juce::ignoreUnused(window);
    return 0;
#endif
}

void DesktopOrder::forgetFrameOf(unsigned long window)
{
    frames.erase(std::remove_if(frames.begin(), frames.end(), [window](const auto& known) { return known.window == window; }),
                 frames.end());
}

void DesktopOrder::forgetFrame(unsigned long frame)
{
    frames.erase(std::remove_if(frames.begin(), frames.end(), [frame](const auto& known) { return known.frame == frame; }),
                 frames.end());
}

bool DesktopOrder::frameRestacked(unsigned long frame, unsigned long below)
{
    bool restacked = false;
    for (auto& known : frames)
        if (known.frame == frame && (!known.belowKnown || known.below != below))
        {
            known.below = below;
            known.belowKnown = true;
            restacked = true;
        }
    return restacked;
}

void DesktopOrder::applyStacking()
{
    auto& desktop = juce::Desktop::getInstance();
    // Where each desktop window goes: listed ones by their place in the
    // stacking, the others after all of them in the order they have.
    std::vector<std::pair<size_t, juce::Component*>> order;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        auto* peer = window->getPeer();
        const auto listed = peer != nullptr ? std::find(stackingRead.begin(), stackingRead.end(), peer->getNativeHandle())
                                            : stackingRead.end();
        order.emplace_back(listed != stackingRead.end() ? size_t(listed - stackingRead.begin())
                                                        : stackingRead.size() + size_t(i),
                           window);
    }
    if (std::is_sorted(order.begin(), order.end()))
        return;
    std::sort(order.begin(), order.end());
    for (auto& [place, window] : order)
        moveToFrontOfList(*window);
}

void DesktopOrder::componentBroughtToFront(juce::Component&)
{
    // A pressed window is where the X server sent the press, so shown there;
    // the window manager raises it next and the stacking follows.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    applyStacking();
}

void DesktopOrder::listenTo(const std::vector<juce::ComponentPeer*>& peers)
{
    listenedTo.erase(std::remove(listenedTo.begin(), listenedTo.end(), nullptr), listenedTo.end());
    for (auto* peer : peers)
    {
        auto& window = peer->getComponent();
        if (std::find(listenedTo.begin(), listenedTo.end(), &window) == listenedTo.end())
        {
            window.addComponentListener(this);
            listenedTo.emplace_back(&window);
        }
    }
}

void DesktopOrder::keepDialogInSight(const std::vector<juce::ComponentPeer*>& shown)
{
    // A modal component inside another window (none of ours is) is not a dialog of its own.
    auto* dialog = juce::Component::getCurrentlyModalComponent();
    auto* dialogPeer = dialog != nullptr && dialog->isOnDesktop() ? dialog->getPeer() : nullptr;
    const bool hidden = dialogPeer != nullptr && !shown.empty() && shown.back() != dialogPeer
                     && std::find(shown.begin(), shown.end(), dialogPeer) != shown.end();
    std::vector<void*> stackingNow;
    for (auto* peer : shown)
        stackingNow.push_back(peer->getNativeHandle());
    // Asked once for each stacking that hides it: a window manager that will
    // not raise it leaves the stacking as it was, and is not asked again.
    if (!hidden || stackingNow == askedToShowDialogOver)
        return;
    askedToShowDialogOver = stackingNow;
    dialog->toFront(true);
}
