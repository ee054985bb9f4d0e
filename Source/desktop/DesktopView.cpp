// The desktop as the X server shows it, read off the message thread.
#include "desktop/DesktopView.h"

#include "desktop/XProperty.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#if JUCE_LINUX
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
 #include <X11/Xproto.h>

 #include <fcntl.h>
 #include <poll.h>
 #include <unistd.h>
#endif

namespace
{
/** The watched windows the window manager lists, as the X server stacks them. */
struct WindowOrder
{
    std::vector<unsigned long> hidden; // not mapped (minimised)
    std::vector<unsigned long> shown;  // mapped, bottom to top
    bool operator== (const WindowOrder& other) const { return hidden == other.hidden && shown == other.shown; }
};

/** What one round of the view's thread read again of the X server. */
struct Reading
{
    std::optional<std::optional<juce::Rectangle<int>>> workArea; // read, and there or not
    std::map<unsigned long, std::optional<DesktopView::Window>> windows; // nothing: gone
    std::optional<WindowOrder> stacking;
    /** The manager's list rewritten: it may name a window of the program not
        yet watched, so listeners are told even when the order read is the same. */
    bool stackingListRewritten = false;
};
} // namespace

struct DesktopView::Shared
{
    std::mutex lock;
    // Under the lock.
    DesktopView* owner = nullptr; // null once the view has gone
    bool ending = false;
    std::optional<juce::Rectangle<int>> area;
    std::map<unsigned long, Window> windows;
    std::map<unsigned long, int> watched; // how many times each is asked for
    std::optional<juce::BorderSize<int>> frameSeenLast;
    juce::uint32 roomChangedAt = 0;
    WindowOrder stacking;
    std::vector<unsigned long> toActivate;
    unsigned long aboveAtom = 0; // _NET_WM_STATE_ABOVE, once interned

    int wakePipe[2] { -1, -1 };

    void wake()
    {
        if (wakePipe[1] >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
        }
    }

    /** The view's thread: until the view ends, reads again what the X
        server's events say has changed and publishes it. */
    void run();

    // The view's thread's hand-overs, each under the lock.
    bool shouldEnd();
    std::set<unsigned long> windowsAskedFor();
    std::vector<unsigned long> activationsAskedFor();
    /** Takes what was read, `listenedTo` being the windows the reading followed;
        tells the view's listeners when anything differs from what it had. */
    void publish(Reading&& read, const std::set<unsigned long>& listenedTo);
    bool takeWindow(unsigned long w, const std::optional<Window>& seen);
};

bool DesktopView::Shared::shouldEnd()
{
    std::lock_guard<std::mutex> held(lock);
    return ending;
}

std::set<unsigned long> DesktopView::Shared::windowsAskedFor()
{
    std::set<unsigned long> wanted;
    std::lock_guard<std::mutex> held(lock);
    for (const auto& [w, count] : watched)
        wanted.insert(w);
    return wanted;
}

std::vector<unsigned long> DesktopView::Shared::activationsAskedFor()
{
    std::vector<unsigned long> asked;
    std::lock_guard<std::mutex> held(lock);
    asked.swap(toActivate);
    return asked;
}

void DesktopView::Shared::publish(Reading&& read, const std::set<unsigned long>& listenedTo)
{
    std::lock_guard<std::mutex> held(lock);
    bool changed = read.stackingListRewritten;
    if (read.workArea && *read.workArea != area)
    {
        area = *read.workArea;
        roomChangedAt = juce::Time::getMillisecondCounter();
        changed = true;
    }
    for (const auto& [w, seen] : read.windows)
        changed = takeWindow(w, seen) || changed;
    for (auto i = windows.begin(); i != windows.end();)
        i = listenedTo.count(i->first) == 0 ? windows.erase(i) : std::next(i);
    if (read.stacking && !(*read.stacking == stacking))
    {
        stacking = std::move(*read.stacking);
        changed = true;
    }
    if (changed && owner != nullptr)
        owner->triggerAsyncUpdate();
}

bool DesktopView::Shared::takeWindow(unsigned long w, const std::optional<Window>& seen)
{
    const auto known = windows.find(w);
    if (!seen)
    {
        if (known == windows.end())
            return false;
        windows.erase(known);
        return true;
    }
    if (known != windows.end() && known->second == *seen)
        return false;
    if (known != windows.end() && known->second.frame != seen->frame)
        roomChangedAt = juce::Time::getMillisecondCounter();
    if (seen->frame)
        frameSeenLast = seen->frame;
    windows[w] = *seen;
    return true;
}

#if JUCE_LINUX
// The X library's hook for an extension's errors on one connection, declared
// in its internal header (which defines min and max as macros).
extern "C" int (*XESetError(Display*, int, int (*)(Display*, xError*, XExtCodes*, int*)))(Display*, xError*, XExtCodes*,
                                                                                         int*);

namespace
{
// Questions about a window may cross its destruction: the X server then
// answers with an error, which on the view's connection only means the window
// is gone (its DestroyNotify follows). Kept to that connection: the process's
// error handler is not the view's to rely on (the toolkit, shutting down
// while the view's thread still runs, puts back the X library's own, which
// ends the process).
int errorIsAnAnswer(Display*, xError*, XExtCodes*, int* returned)
{
    *returned = 0;
    return 1;
}

/** Empties the pipe that wakes the view's thread. */
void takeWakes(int wakeFd)
{
    char bytes[64];
    while (::read(wakeFd, bytes, sizeof(bytes)) > 0) {}
}

/** Until the view's thread is woken, for `milliseconds` at most. */
void waitForWake(int wakeFd, int milliseconds)
{
    pollfd woken { wakeFd, POLLIN, 0 };
    if (::poll(&woken, 1, milliseconds) > 0)
        takeWakes(wakeFd);
}

/** The root's children bottom to top, as the X server stacks them: the
    window manager's frames, and windows it does not manage. */
std::vector<::Window> rootChildren(Display* d, ::Window root)
{
    std::vector<::Window> windows;
    ::Window rootReturned = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &rootReturned, &parent, &children, &count) != 0 && children != nullptr)
        windows.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return windows;
}

/** The root's child that holds `w` (the window manager's frame around it,
    however deep the manager nests it), `w` itself when it is one, 0 when the
    window is gone. */
::Window rootChildHolding(Display* d, ::Window w)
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

/** The view's connection to the X server, what it listens to there (the root
    window, the watched windows and their frames), and what the events heard
    say must be read again. The view's thread only. */
class XDesktop final
{
public:
    XDesktop() = default;
    ~XDesktop()
    {
        if (d != nullptr)
            XCloseDisplay(d);
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator= (const XDesktop&) = delete;

    bool connected() const { return d != nullptr; }
    /** False while the server takes no new connection. */
    bool connect();
    Atom keptAboveAtom() const { return atoms.above; }
    const std::set<unsigned long>& windowsListenedTo() const { return listened; }

    /** Hears of the windows asked for from now on, each read once, and of no other. */
    void listenTo(const std::set<unsigned long>& wanted);
    /** Sent as they are, answered by nothing. */
    void askToActivate(const std::vector<unsigned long>& windows) const;
    /** What the events heard since the last reading changed. */
    Reading readAgain();
    /** Until an event arrives or the view is woken, for a second at most;
        events that arrived meanwhile are heard at once. */
    void waitForNews(int wakeFd) const;
    /** Each event that has arrived, without waiting for more. */
    void hearNews();

private:
    void heard(const XEvent& event);
    void heardPropertyChanged(const XPropertyEvent& event);
    void heardConfigured(const XConfigureEvent& event);
    /** A window destroyed: a watched one, or a frame. */
    void forget(unsigned long w);
    void readWindowAndStackingAgain(unsigned long w);

    std::optional<juce::Rectangle<int>> readWorkArea();
    std::optional<DesktopView::Window> readWindow(unsigned long w);
    WindowOrder readStacking();
    std::vector<unsigned long> watchedInTheManagersList() const;
    void sortByFramesOnScreen(std::vector<unsigned long>& listed);
    std::optional<unsigned long> frameAround(unsigned long w);
    bool viewable(unsigned long w) const;

    Display* d = nullptr;
    ::Window root = 0;
    struct
    {
        Atom workArea = 0, desktop = 0, extents = 0, wmState = 0;
        Atom stackingList = 0, netWmState = 0, active = 0, above = 0;
    } atoms;
    juce::Rectangle<int> screen;
    std::set<unsigned long> listened; // the watched windows
    std::map<unsigned long, unsigned long> frames; // watched window -> its frame, as far as found
    // Each frame listened to -> the sibling it was last heard stacked on.
    std::map<unsigned long, std::optional<unsigned long>> framesListened;
    // The work area and each watched window's frame last taken: they stand
    // while another client writes values that do not fit the screen.
    std::optional<juce::Rectangle<int>> areaTaken;
    std::map<unsigned long, std::optional<juce::BorderSize<int>>> framesTaken;

    // What to read again. All of it at first; then the stacking whenever the
    // list, a frame's sibling, or a watched window's map state or state may
    // have changed.
    bool workAreaToRead = true, stackingToRead = true, stackingListRewritten = false;
    std::set<unsigned long> windowsToRead;
};

bool XDesktop::connect()
{
    d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    if (auto* codes = XAddExtension(d))
        XESetError(d, codes->extension, errorIsAnAnswer);
    root = DefaultRootWindow(d);
    const auto intern = [this](const char* name) { return XInternAtom(d, name, False); };
    atoms.workArea = intern("_NET_WORKAREA");
    atoms.desktop = intern("_NET_CURRENT_DESKTOP");
    atoms.extents = intern("_NET_FRAME_EXTENTS");
    atoms.wmState = intern("WM_STATE");
    atoms.stackingList = intern("_NET_CLIENT_LIST_STACKING");
    atoms.netWmState = intern("_NET_WM_STATE");
    atoms.active = intern("_NET_ACTIVE_WINDOW");
    atoms.above = intern("_NET_WM_STATE_ABOVE");
    screen = { DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)) };
    // The root's own properties and size only: other programs' windows (a
    // flood of them) are none of this one's business.
    XSelectInput(d, root, PropertyChangeMask | StructureNotifyMask);
    return true;
}

void XDesktop::listenTo(const std::set<unsigned long>& wanted)
{
    for (const auto w : wanted)
        if (listened.count(w) == 0)
        {
            XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
            windowsToRead.insert(w);
            stackingToRead = true;
        }
    for (const auto w : listened)
        if (wanted.count(w) == 0)
        {
            XSelectInput(d, w, NoEventMask);
            frames.erase(w);
            framesTaken.erase(w);
            stackingToRead = true;
        }
    listened = wanted;
}

void XDesktop::askToActivate(const std::vector<unsigned long>& windows) const
{
    for (const auto w : windows)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.send_event = True;
        event.xclient.message_type = atoms.active;
        event.xclient.window = w;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // as a pager would: the operator asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
}

Reading XDesktop::readAgain()
{
    Reading read;
    if (std::exchange(stackingToRead, false))
        read.stacking = readStacking();
    if (std::exchange(workAreaToRead, false))
        read.workArea = readWorkArea();
    for (const auto w : windowsToRead)
        if (listened.count(w) != 0)
            read.windows[w] = readWindow(w);
    windowsToRead.clear();
    read.stackingListRewritten = std::exchange(stackingListRewritten, false);
    return read;
}

std::optional<juce::Rectangle<int>> XDesktop::readWorkArea()
{
    const auto desktop = XProperty::read32(d, root, atoms.desktop, XA_CARDINAL, 1);
    const auto areas = XProperty::read32(d, root, atoms.workArea, XA_CARDINAL, 4 * 64);
    areaTaken = XProperty::workArea(desktop.value_or(std::vector<uint32_t> {}),
                                    areas.value_or(std::vector<uint32_t> {}), screen, areaTaken);
    return areaTaken;
}

std::optional<DesktopView::Window> XDesktop::readWindow(unsigned long w)
{
    XWindowAttributes attributes {};
    int x = 0, y = 0;
    ::Window child = 0;
    if (XGetWindowAttributes(d, w, &attributes) == 0 || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    const auto extents = XProperty::read32(d, w, atoms.extents, XA_CARDINAL, 4);
    DesktopView::Window seen;
    seen.client = { x, y, attributes.width, attributes.height };
    auto& frameTaken = framesTaken[w];
    frameTaken = XProperty::frameExtents(extents.value_or(std::vector<uint32_t> {}), screen, frameTaken);
    seen.frame = frameTaken;
    seen.viewable = attributes.map_state == IsViewable;
    return seen;
}

WindowOrder XDesktop::readStacking()
{
    auto listed = watchedInTheManagersList();
    sortByFramesOnScreen(listed);
    WindowOrder read;
    for (const auto w : listed)
        (viewable(w) ? read.shown : read.hidden).push_back(w);
    return read;
}

std::vector<unsigned long> XDesktop::watchedInTheManagersList() const
{
    std::vector<unsigned long> listed;
    const auto list = XProperty::read32(d, root, atoms.stackingList, XA_WINDOW, 4096);
    for (const auto w : list.value_or(std::vector<uint32_t> {}))
        if (listened.count(w) != 0 && std::find(listed.begin(), listed.end(), w) == listed.end())
            listed.push_back(w);
    return listed;
}

void XDesktop::sortByFramesOnScreen(std::vector<unsigned long>& listed)
{
    // A window whose frame is not found among the root's children
    // (reparented meanwhile) leaves the list's order as it is, until the
    // reparenting's news.
    const auto onScreen = rootChildren(d, root);
    std::vector<std::pair<size_t, unsigned long>> byScreen;
    for (const auto w : listed)
    {
        const auto frame = frameAround(w);
        const auto at = frame ? std::find(onScreen.begin(), onScreen.end(), *frame) : onScreen.end();
        if (at == onScreen.end())
            return;
        byScreen.emplace_back(size_t(at - onScreen.begin()), w);
    }
    std::stable_sort(byScreen.begin(), byScreen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < byScreen.size(); ++i)
        listed[i] = byScreen[i].second;
}

std::optional<unsigned long> XDesktop::frameAround(unsigned long w)
{
    if (const auto known = frames.find(w); known != frames.end())
        return known->second;
    const auto frame = rootChildHolding(d, w);
    if (frame == 0)
        return std::nullopt;
    // Hears of the frame being restacked. A window that is its own frame (no
    // manager has taken it) is listened to already.
    if (frame != w && framesListened.count(frame) == 0)
    {
        XSelectInput(d, frame, StructureNotifyMask);
        framesListened[frame] = std::nullopt;
    }
    frames.emplace(w, frame);
    return frame;
}

bool XDesktop::viewable(unsigned long w) const
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XDesktop::waitForNews(int wakeFd) const
{
    XFlush(d);
    if (XEventsQueued(d, QueuedAlready) != 0)
        return;
    pollfd ready[2] = { { ConnectionNumber(d), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    if (::poll(ready, 2, 1000) > 0 && (ready[1].revents & POLLIN) != 0)
        takeWakes(wakeFd);
}

void XDesktop::hearNews()
{
    for (auto n = XEventsQueued(d, QueuedAfterReading); n > 0; --n)
    {
        XEvent event {};
        XNextEvent(d, &event);
        heard(event);
    }
}

void XDesktop::heard(const XEvent& event)
{
    switch (event.type)
    {
        case PropertyNotify:
            heardPropertyChanged(event.xproperty);
            break;
        case ConfigureNotify:
            heardConfigured(event.xconfigure);
            break;
        case ReparentNotify:
            readWindowAndStackingAgain(event.xany.window);
            // Stacked by its new frame (or as a frame of its own) from now on.
            frames.erase(event.xreparent.window);
            break;
        case DestroyNotify:
            readWindowAndStackingAgain(event.xany.window);
            forget(event.xdestroywindow.window);
            break;
        case MapNotify:
        case UnmapNotify:
            readWindowAndStackingAgain(event.xany.window);
            break;
        case GravityNotify:
            windowsToRead.insert(event.xany.window);
            break;
        default:
            break;
    }
}

void XDesktop::heardPropertyChanged(const XPropertyEvent& event)
{
    if (event.window == root)
    {
        workAreaToRead = workAreaToRead || event.atom == atoms.workArea || event.atom == atoms.desktop;
        if (event.atom == atoms.stackingList)
            stackingToRead = stackingListRewritten = true;
    }
    else if (event.atom == atoms.extents || event.atom == atoms.wmState)
        readWindowAndStackingAgain(event.window);
    else if (event.atom == atoms.netWmState)
        stackingToRead = true;
}

void XDesktop::heardConfigured(const XConfigureEvent& event)
{
    if (event.event == root)
    {
        screen = { event.width, event.height };
        workAreaToRead = true;
        return;
    }
    windowsToRead.insert(event.event);
    // A frame raised or lowered: the only news of a raise from a window
    // manager that leaves its list and the window's state as they were, or
    // from another client. Moved or resized, it keeps its sibling.
    if (auto frame = framesListened.find(event.event); frame != framesListened.end())
    {
        if (frame->second != event.above)
            stackingToRead = true;
        frame->second = event.above;
    }
    else if (listened.count(event.event) != 0)
        stackingToRead = true;
}

void XDesktop::forget(unsigned long w)
{
    frames.erase(w);
    framesListened.erase(w);
    framesTaken.erase(w);
    for (auto i = frames.begin(); i != frames.end();)
        i = i->second == w ? frames.erase(i) : std::next(i);
}

void XDesktop::readWindowAndStackingAgain(unsigned long w)
{
    windowsToRead.insert(w);
    stackingToRead = true;
}
} // namespace

void DesktopView::Shared::run()
{
    XDesktop x;
    while (!shouldEnd())
    {
        if (!x.connected())
        {
            if (!x.connect())
            {
                waitForWake(wakePipe[0], 1000);
                continue;
            }
            std::lock_guard<std::mutex> held(lock);
            aboveAtom = x.keptAboveAtom();
        }
        x.listenTo(windowsAskedFor());
        x.askToActivate(activationsAskedFor());
        publish(x.readAgain(), x.windowsListenedTo());
        x.waitForNews(wakePipe[0]);
        x.hearNews();
    }
}
#else
void DesktopView::Shared::run() {}
#endif

DesktopView::DesktopView() : shared(std::make_shared<Shared>())
{
    shared->owner = this;
#if JUCE_LINUX
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty() || ::pipe2(shared->wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    std::thread([state = shared] {
        juce::Thread::setCurrentThreadName("desktop-view");
        state->run();
        ::close(state->wakePipe[0]);
        ::close(state->wakePipe[1]);
    }).detach();
#endif
}

DesktopView::~DesktopView()
{
    {
        std::lock_guard<std::mutex> held(shared->lock);
        shared->owner = nullptr;
        shared->ending = true;
        shared->wake();
    }
    cancelPendingUpdate();
}

void DesktopView::addListener(Listener* listener)
{
    listeners.add(listener);
}

void DesktopView::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void DesktopView::watch(void* nativeWindow)
{
    std::lock_guard<std::mutex> held(shared->lock);
    ++shared->watched[reinterpret_cast<unsigned long>(nativeWindow)];
    shared->wake();
}

void DesktopView::unwatch(void* nativeWindow)
{
    std::lock_guard<std::mutex> held(shared->lock);
    const auto w = reinterpret_cast<unsigned long>(nativeWindow);
    if (auto i = shared->watched.find(w); i != shared->watched.end() && --i->second <= 0)
    {
        shared->watched.erase(i);
        shared->windows.erase(w);
        shared->wake();
    }
}

std::optional<juce::Rectangle<int>> DesktopView::workArea() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    return shared->area;
}

std::optional<DesktopView::Window> DesktopView::window(void* nativeWindow) const
{
    std::lock_guard<std::mutex> held(shared->lock);
    const auto found = shared->windows.find(reinterpret_cast<unsigned long>(nativeWindow));
    if (found == shared->windows.end())
        return std::nullopt;
    return found->second;
}

std::optional<juce::BorderSize<int>> DesktopView::frameSeenLast() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    return shared->frameSeenLast;
}

juce::uint32 DesktopView::roomChangedAt() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    return shared->roomChangedAt;
}

DesktopView::Stacking DesktopView::stacking() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    Stacking seen;
    for (const auto w : shared->stacking.hidden)
        seen.hidden.push_back(reinterpret_cast<void*>(w));
    for (const auto w : shared->stacking.shown)
        seen.shown.push_back(reinterpret_cast<void*>(w));
    return seen;
}

unsigned long DesktopView::keptAboveAtom() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    return shared->aboveAtom;
}

void DesktopView::askToActivate(void* nativeWindow)
{
    std::lock_guard<std::mutex> held(shared->lock);
    shared->toActivate.push_back(reinterpret_cast<unsigned long>(nativeWindow));
    shared->wake();
}

void DesktopView::handleAsyncUpdate()
{
    listeners.call([](Listener& l) { l.desktopViewChanged(); });
}
