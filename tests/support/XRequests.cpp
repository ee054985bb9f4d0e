// Questions to the X server: what the process's connection has sent, and where
// the window manager shows a window. Kept apart from the test headers: the X
// headers' macros clash with GoogleTest's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DesktopFrame.h"
#include "TestSupport.h"
#include "XButtonEvents.h"
#include "desktop/XProperty.h"

#include <X11/Xatom.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace testing_support
{
unsigned long xRequestsSent()
{
    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();
    // NextRequest is the serial the next request will take, so one less is the last one sent.
    // Comparing two readings counts the requests in between. Without a display the result is 0.
    return display != nullptr ? NextRequest(display) - 1 : 0;
}

namespace
{
/** The first `count` 32-bit items of a CARDINAL property; empty when absent. */
std::vector<uint32_t> cardinals(Display* d, Window w, const char* name, long count)
{
    // An absent property, or one of another type, gives an empty vector rather than nothing.
    return XProperty::read32(d, w, XInternAtom(d, name, False), XA_CARDINAL, size_t(count)).value_or(std::vector<uint32_t> {});
}
} // namespace

namespace
{
// Declared here so desktopFrameOf, which comes before its definition, can use it.
Window topLevelOf(Display* d, Window w);

void writeCardinals(Display* d, Window w, const char* name, const std::vector<uint32_t>& values)
{
    // Format 32 goes to the X library as longs.
    std::vector<long> items(values.begin(), values.end());
    // PropModeReplace drops any earlier value. The count passed is the number of 32-bit items, not
    // bytes.
    XChangeProperty(d, w, XInternAtom(d, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}
} // namespace

// Works on a connection of its own, closed before returning, so the toolkit's connection and its
// event queue are left alone. Gives nothing without a window, a display, or a successful attribute
// query and coordinate translation.
std::optional<DesktopFrame> desktopFrameOf(const juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    const auto handle = reinterpret_cast<Window>(peer->getNativeHandle());
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return std::nullopt;
    std::optional<DesktopFrame> result;
    XWindowAttributes attr {};
    int x = 0, y = 0;
    Window child = 0;
    // Translating (0, 0) to the root gives the client area's top-left corner on screen, wherever
    // the frame has put it.
    if (XGetWindowAttributes(d, handle, &attr) && XTranslateCoordinates(d, handle, DefaultRootWindow(d), 0, 0, &x, &y, &child))
    {
        DesktopFrame f;
        f.client = { x, y, attr.width, attr.height };
        // IsViewable requires the window and all its ancestors to be mapped.
        f.viewable = attr.map_state == IsViewable;
        XWindowAttributes frame {};
        const auto top = topLevelOf(d, handle);
        // IsUnviewable still counts as mapped here: only a frame that is fully unmapped reads
        // false.
        f.frameMapped = top != 0 && XGetWindowAttributes(d, top, &frame) && frame.map_state != IsUnmapped;
        const auto e = cardinals(d, handle, "_NET_FRAME_EXTENTS", 4); // left, right, top, bottom
        if (e.size() == 4)
        {
            // The property's order is left, right, top, bottom, while BorderSize takes top, left,
            // bottom, right. For example, {2, 3, 20, 4} gives top 20, left 2, bottom 4, right 3.
            f.extents = juce::BorderSize<int>(int(e[2]), int(e[0]), int(e[3]), int(e[1]));
            f.extentsKnown = true;
        }
        result = f;
    }
    XCloseDisplay(d);
    return result;
}

namespace
{
/** The child of the root window that holds `w`: the manager's frame around it. */
Window topLevelOf(Display* d, Window w)
{
    // Walks up parent links until the parent is the root. For a client C inside frame F: first C's
    // parent is F, so w becomes F; then F's parent is the root, so F is returned. A window that is
    // already a child of the root comes back as itself, and a failed query gives 0.
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count))
            return 0;
        // Only the parent is needed, so the child list is freed straight away.
        if (children != nullptr)
            XFree(children);
        // A parent of 0 means `w` is the root itself.
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
}
} // namespace

// Compares the two frames' places among the root's children. Nothing when either window has no
// peer or there is no display.
std::optional<bool> stackedAbove(const juce::Component& upper, const juce::Component& lower)
{
    auto* upperPeer = upper.getPeer();
    auto* lowerPeer = lower.getPeer();
    if (upperPeer == nullptr || lowerPeer == nullptr)
        return std::nullopt;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return std::nullopt;
    const auto upperTop = topLevelOf(d, reinterpret_cast<Window>(upperPeer->getNativeHandle()));
    const auto lowerTop = topLevelOf(d, reinterpret_cast<Window>(lowerPeer->getNativeHandle()));
    std::optional<bool> result;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // The root's children come bottom to top.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children != nullptr)
    {
        int upperAt = -1, lowerAt = -1;
        for (unsigned int i = 0; i < count; ++i)
        {
            if (children[i] == upperTop)
                upperAt = int(i);
            if (children[i] == lowerTop)
                lowerAt = int(i);
        }
        // If either frame is missing from the root's children, the result stays empty.
        if (upperAt >= 0 && lowerAt >= 0)
            result = upperAt > lowerAt;
        XFree(children);
    }
    XCloseDisplay(d);
    return result;
}

std::optional<bool> keptAbove(const juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return std::nullopt;
    std::optional<bool> result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 atoms. An absent property still returns Success with no data, so it reads as
    // false; the result is nothing only without a peer, a display, or a successful read.
    if (XGetWindowProperty(d, reinterpret_cast<Window>(peer->getNativeHandle()), XInternAtom(d, "_NET_WM_STATE", False),
                           0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
        == Success)
    {
        const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        result = false;
        // Only format 32 holds atoms, so data of any other format is not read as atoms.
        for (unsigned long i = 0; data != nullptr && format == 32 && i < count; ++i)
            if (reinterpret_cast<const Atom*>(data)[i] == above)
                result = true;
    }
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(d);
    return result;
}

namespace
{
/** Calls `use(display, nativeWindow)` on a connection of its own; `fallback`
    when the component has no window on the desktop or there is no display. */
template <typename Result, typename Use>
Result withOwnWindow(const juce::Component& window, Result fallback, Use&& use)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return fallback;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return fallback;
    Result result = use(d, reinterpret_cast<Window>(peer->getNativeHandle()));
    // XSync waits until the server has handled every request `use` made, so when the helper
    // returns, its effect is in place.
    XSync(d, False);
    XCloseDisplay(d);
    return result;
}
} // namespace

std::optional<bool> shownAt(const juce::Component& window, juce::Point<int> screen)
{
    return withOwnWindow(window, std::optional<bool>(), [screen](Display* d, Window w) {
        int x = 0, y = 0;
        Window shown = 0;
        // The root's child at the point is the topmost mapped one there.
        XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), screen.x, screen.y, &x, &y, &shown);
        // A point with no top-level window there gives 0, which is false. Otherwise the point
        // counts only when that child is this window's frame.
        return std::optional<bool>(shown != 0 && shown == topLevelOf(d, w));
    });
}

std::optional<bool> isActiveWindow(const juce::Component& window)
{
    return withOwnWindow(window, std::optional<bool>(), [](Display* d, Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool active = false;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr)
        {
            // True only for exactly one 32-bit window value equal to this window. An absent
            // property is false.
            active = format == 32 && count == 1 && *reinterpret_cast<const Window*>(data) == w;
            XFree(data);
        }
        return std::optional<bool>(active);
    });
}

namespace
{
/** Asks the window manager to raise and activate `w`, as a task bar does. */
void sendActivate(Display* d, Window w)
{
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2; // from a pager or task bar: the operator asked
    // CurrentTime leaves the timestamp up to the window manager.
    ev.xclient.data.l[1] = CurrentTime;
    // Per EWMH, a request to the window manager goes to the root with these masks, where the
    // window manager listens.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}
} // namespace

bool askToActivate(const juce::Component& window)
{
    return withOwnWindow(window, false, [](Display* d, Window w) {
        sendActivate(d, w);
        return true;
    });
}

// True means the request was sent, not that the window manager acted on it. XCloseDisplay flushes
// it out.
bool askToActivateNative(void* nativeWindow)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    sendActivate(d, reinterpret_cast<Window>(nativeWindow));
    XCloseDisplay(d);
    return true;
}

bool raiseFrameAsAnotherClient(const juce::Component& window)
{
    return withOwnWindow(window, false, [](Display* d, Window w) {
        const auto frame = topLevelOf(d, w);
        XWindowAttributes attributes {};
        // A frame equal to the window means no window manager has put a frame around it.
        if (frame == 0 || frame == w || XGetWindowAttributes(d, frame, &attributes) == 0)
            return false;
        // A request on a window that is not override-redirect goes to the
        // window manager instead (which raises it its own way and rewrites its
        // list); one on an override-redirect window goes straight to the server.
        XSetWindowAttributes past {};
        past.override_redirect = True;
        XChangeWindowAttributes(d, frame, CWOverrideRedirect, &past);
        XRaiseWindow(d, frame);
        // The frame's own override-redirect flag is put back, so the window manager keeps managing
        // it afterwards.
        past.override_redirect = attributes.override_redirect;
        XChangeWindowAttributes(d, frame, CWOverrideRedirect, &past);
        return true;
    });
}

bool askToMinimise(const juce::Component& window)
{
    // XIconifyWindow asks the window manager; nonzero means the request was sent.
    return withOwnWindow(window, false,
                         [](Display* d, Window w) { return XIconifyWindow(d, w, DefaultScreen(d)) != 0; });
}

bool clickOnScreen(juce::Point<int> screen, unsigned int button)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    // False without XTest, as fakeClick reports.
    const bool clicked = fakeClick(d, screen.x, screen.y, button);
    XCloseDisplay(d);
    return clicked;
}

bool dragOnScreen(juce::Point<int> from, juce::Point<int> to, int steps)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    const bool dragged = fakeDrag(d, from.x, from.y, to.x, to.y, steps);
    XCloseDisplay(d);
    return dragged;
}

// A dock window along the bottom edge that reserves `thickness` pixels as a strut, so the window
// manager can shrink the work area. Without a display it holds nothing and its destructor does
// nothing.
Panel::Panel(int thickness)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return;
    display = d;
    const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    // Placed at y = height - thickness: on a 768-pixel screen with thickness 32, that is y 736.
    window = XCreateWindow(d, DefaultRootWindow(d), 0, height - thickness, unsigned(width), unsigned(thickness), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    // Left, right, top, bottom, then the span along each edge: the bottom's
    // across the whole width.
    writeCardinals(d, window, "_NET_WM_STRUT_PARTIAL",
                   { 0, 0, 0, uint32_t(thickness), 0, 0, 0, 0, 0, 0, 0, uint32_t(width - 1) });
    // The older _NET_WM_STRUT carries the same bottom reservation without the spans.
    writeCardinals(d, window, "_NET_WM_STRUT", { 0, 0, 0, uint32_t(thickness) });
    XMapWindow(d, window);
    // XSync makes the server handle the creation, properties and map before the constructor
    // returns.
    XSync(d, False);
}

Panel::~Panel()
{
    if (auto* d = static_cast<Display*>(display))
    {
        XDestroyWindow(d, window);
        XCloseDisplay(d);
    }
}

// Listens for structure events on a connection of its own and records the window's size at the
// start as the first entry. Without a peer or a display it records nothing.
SizeChanges::SizeChanges(const juce::Component& window)
{
    auto* peer = window.getPeer();
    Display* d = peer != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (d == nullptr)
        return;
    display = d;
    const auto w = reinterpret_cast<Window>(peer->getNativeHandle());
    XSelectInput(d, w, StructureNotifyMask);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(d, w, &attributes) != 0)
        shown.push_back({ attributes.width, attributes.height });
}

SizeChanges::~SizeChanges()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

// Drains the events already received without blocking. A ConfigureNotify of the same size as the
// last entry (a move) adds nothing. For example, starting at 800x600, events of 800x600 and then
// 1024x768 give two entries and a count of 1.
int SizeChanges::count()
{
    if (auto* d = static_cast<Display*>(display))
        for (auto n = XEventsQueued(d, QueuedAfterReading); n > 0; --n)
        {
            XEvent event {};
            XNextEvent(d, &event);
            if (event.type != ConfigureNotify)
                continue;
            const juce::Point<int> size { event.xconfigure.width, event.xconfigure.height };
            if (shown.empty() || shown.back() != size)
                shown.push_back(size);
        }
    // The starting size is not a change, hence one less than the entries, never below 0.
    return std::max(0, int(shown.size()) - 1);
}

std::string SizeChanges::sizes()
{
    // Drains first, so the list holds every size received so far, e.g. "800x600 1024x768".
    count();
    std::string text;
    for (const auto& s : shown)
        text += (text.empty() ? "" : " ") + std::to_string(s.x) + "x" + std::to_string(s.y);
    return text;
}

// Counts changes to _NET_CLIENT_LIST_STACKING on the root since construction. The count adds up
// across calls.
StackingChanges::StackingChanges()
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return;
    display = d;
    atom = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    // XSync puts the event selection into effect before the constructor returns, so no later
    // change is missed.
    XSync(d, False);
}

StackingChanges::~StackingChanges()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

int StackingChanges::count()
{
    auto* d = static_cast<Display*>(display);
    if (d == nullptr)
        return 0;
    for (auto n = XEventsQueued(d, QueuedAfterReading); n > 0; --n)
    {
        XEvent event {};
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == atom)
            ++seen;
    }
    return seen;
}

// Held through a pointer so the threads keep a fixed address. running counts threads still
// working, operations counts map and unmap requests sent, and endedAt holds the steady-clock ticks
// at which the last thread finished.
struct MapFlood::Clients
{
    std::vector<std::pair<Display*, Window>> windows;
    std::vector<std::thread> threads;
    std::atomic<int> running { 0 };
    std::atomic<long> operations { 0 };
    std::atomic<std::chrono::steady_clock::rep> endedAt { 0 };
};

MapFlood::MapFlood(int count, juce::Rectangle<int> area, std::chrono::milliseconds duration)
    : clients(std::make_unique<Clients>())
{
    // The end time is fixed before the connections open, so opening them counts toward the
    // duration.
    const auto end = std::chrono::steady_clock::now() + duration;
    // Each connection is opened and closed here and used by one thread alone
    // in between: Xlib is not set up for threads in this process.
    for (int i = 0; i < count; ++i)
        if (Display* d = XOpenDisplay(nullptr))
        {
            XSetWindowAttributes attributes {};
            // Override-redirect keeps the window manager out, so each map and unmap goes straight
            // to the server.
            attributes.override_redirect = True;
            attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
            clients->windows.emplace_back(
                d, XCreateWindow(d, DefaultRootWindow(d), area.getX(), area.getY(),
                                 static_cast<unsigned>(std::max(1, area.getWidth())),
                                 static_cast<unsigned>(std::max(1, area.getHeight())), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes));
            // The window exists on the server before any thread starts using it.
            XSync(d, False);
        }
    // Set before any thread starts, so no thread can bring it to 0 while others are yet to begin.
    clients->running = static_cast<int>(clients->windows.size());
    for (const auto& [display, window] : clients->windows)
        clients->threads.emplace_back([c = clients.get(), d = display, w = window, end] {
            while (std::chrono::steady_clock::now() < end)
            {
                for (int n = 0; n < 128; ++n)
                {
                    XMapWindow(d, w);
                    XUnmapWindow(d, w);
                }
                XFlush(d);
                // Each batch is 128 map and unmap pairs, 256 requests, counted once it has been
                // flushed.
                c->operations += 256;
            }
            // Waits until the server has handled all of this thread's requests, so endedAt marks
            // the server's end, not only the sender's.
            XSync(d, False);
            if (--c->running == 0)
                c->endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        });
}

MapFlood::~MapFlood()
{
    // The threads use the connections, so they are joined before anything is destroyed. This
    // blocks until the duration has passed.
    for (auto& t : clients->threads)
        t.join();
    for (const auto& [d, w] : clients->windows)
    {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
}

bool MapFlood::finished() const
{
    return clients->running == 0;
}

std::chrono::steady_clock::time_point MapFlood::endedAt() const
{
    // Before the last thread has finished, this is the steady clock's epoch.
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(clients->endedAt.load()));
}

long MapFlood::operations() const
{
    return clients->operations;
}

void* toolkitDisplay()
{
    // Given as void* so callers need no X headers.
    return juce::XWindowSystem::getInstance()->getDisplay();
}

int toolkitQueueLength()
{
    auto* const toolkit = juce::XWindowSystem::getInstance()->getDisplay();
    if (toolkit == nullptr)
        return 0;
    // The toolkit's connection is shared with JUCE, so it is read only under JUCE's X lock.
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    return XEventsQueued(toolkit, QueuedAfterReading);
}

// Opens connections until the server refuses one or 8192 are open. `refused` tells which happened,
// and every connection stays open until the destructor.
XConnectionsTaken::XConnectionsTaken()
{
    // X servers take a few hundred clients; the bound only keeps a server
    // that takes far more from holding the test up.
    for (int i = 0; i < 8192; ++i)
    {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr)
        {
            refused = true;
            return;
        }
        displays.push_back(d);
    }
}

XConnectionsTaken::~XConnectionsTaken()
{
    for (auto* d : displays)
        XCloseDisplay(static_cast<Display*>(d));
}

bool leaveClickInTheToolkitsQueue(const juce::Component& window, int x, int y)
{
    auto* peer = window.getPeer();
    auto* const toolkit = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || toolkit == nullptr)
        return false;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    // Sent on another connection, so the toolkit's own requests do not carry the click.
    sendButtonEvents(d, reinterpret_cast<Window>(peer->getNativeHandle()), x, y);
    // Once the server has answered here, it has sent the events on.
    XSync(d, False);
    XCloseDisplay(d);
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // XSync on the toolkit's connection reads what the server has sent into Xlib's queue without
    // dispatching it, so the click waits there for the message loop.
    XSync(toolkit, False);
    return true;
}

// True once the toolkit's socket stays unreadable for `quietFor`. Each round that finds input
// pumps posted messages so the toolkit reads it. False at the timeout, or when pumping itself
// times out. Must run on the message thread.
bool waitForQuietToolkitConnection(std::chrono::milliseconds quietFor, std::chrono::milliseconds timeout)
{
    auto* const toolkit = juce::XWindowSystem::getInstance()->getDisplay();
    if (toolkit == nullptr)
        return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        // The loop does not run during the look, so only another client (the
        // window manager, above all) can make the socket readable meanwhile.
        pollfd connection { ConnectionNumber(toolkit), POLLIN, 0 };
        if (::poll(&connection, 1, static_cast<int>(quietFor.count())) == 0)
            return true;
        if (!pumpPosted())
            return false;
    }
    return false;
}

juce::Rectangle<int> screenWorkArea()
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return {};
    // The first four values are the first desktop's x, y, width and height. Without them the whole
    // screen at (0, 0) is used.
    const auto area = cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA", 4);
    const juce::Rectangle<int> result = area.size() == 4
        ? juce::Rectangle<int>(int(area[0]), int(area[1]), int(area[2]), int(area[3]))
        : juce::Rectangle<int>(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    XCloseDisplay(d);
    return result;
}
} // namespace testing_support

namespace testing_support
{
juce::Rectangle<int> screenSize()
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return {};
    // The full screen at (0, 0), panels included.
    const juce::Rectangle<int> result(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    XCloseDisplay(d);
    return result;
}

bool writeRootCardinals(const char* name, const std::vector<uint32_t>& values)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    writeCardinals(d, DefaultRootWindow(d), name, values);
    // XSync makes the server hold the new value before the call returns, so other clients can read
    // it at once.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool writeWindowCardinals(const juce::Component& window, const char* name, const std::vector<uint32_t>& values)
{
    return withOwnWindow(window, false, [&](Display* d, Window w) {
        writeCardinals(d, w, name, values);
        return true;
    });
}
} // namespace testing_support
