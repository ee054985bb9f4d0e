// The toolkit's desktop order following the window manager's stacking list.
#if defined(__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "views/DesktopOrder.h"

#include <vector>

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
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), listAtom, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data)
            == Success
        && data != nullptr)
    {
        for (unsigned long i = 0; format == 32 && i < count; ++i)
            windows.push_back(reinterpret_cast<const ::Window*>(data)[i]);
        XFree(data);
    }
    return windows;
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
    stopTimer();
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

bool DesktopOrder::connect()
{
#if JUCE_LINUX
    auto* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    display = d;
    stackingAtom = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask | SubstructureNotifyMask);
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
    // A question asked below reads what came meanwhile into the queue, where
    // no readable socket would announce it: so empty the queue every time.
    do
    {
        while (XPending(d) > 0)
        {
            XEvent event {};
            XNextEvent(d, &event);
            // A minimised window changes no stacking, only what is mapped.
            restacked = restacked || event.type == MapNotify || event.type == UnmapNotify
                     || (event.type == PropertyNotify && event.xproperty.atom == static_cast<Atom>(stackingAtom));
        }
        if (restacked)
        {
            restacked = false;
            follow();
        }
    } while (XPending(d) > 0);
#endif
}

void DesktopOrder::follow()
{
#if JUCE_LINUX
    if (display == nullptr)
        return;
    auto* d = xDisplay(display);
    auto& desktop = juce::Desktop::getInstance();

    // The toolkit's windows in the stacking's order, the minimised ones (not
    // shown, so in front of nothing) first.
    std::vector<juce::ComponentPeer*> shown, hidden;
    for (const auto w : stacking(d, static_cast<Atom>(stackingAtom)))
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer(i); reinterpret_cast<::Window>(peer->getNativeHandle()) == w)
                (viewable(d, w) ? shown : hidden).push_back(peer);
    auto wanted = hidden;
    wanted.insert(wanted.end(), shown.begin(), shown.end());

    std::vector<juce::ComponentPeer*> current;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        for (auto* peer : wanted)
            if (&peer->getComponent() == desktop.getComponent(i))
                current.push_back(peer);
    if (current == wanted)
        return;
    for (auto* peer : wanted)
        if (juce::ComponentPeer::isValidPeer(peer))
            peer->handleBroughtToFront();
#endif
}
