// The desktop as the X server shows it, read off the message thread.
#include "desktop/DesktopView.h"

#include "desktop/XProperty.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#if JUCE_LINUX
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
 #include <X11/Xproto.h>

 #include <fcntl.h>
 #include <poll.h>
 #include <unistd.h>
#endif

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
    std::vector<unsigned long> hidden, shown; // the stacking, bottom to top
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

    void run();
};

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
} // namespace

void DesktopView::Shared::run()
{
    Display* d = nullptr;
    ::Window root = 0;
    Atom workAreaAtom = 0, desktopAtom = 0, extentsAtom = 0, wmStateAtom = 0;
    Atom stackingAtom = 0, netWmStateAtom = 0, activeAtom = 0;
    juce::Rectangle<int> screen;
    std::set<unsigned long> selected, dirty;
    bool rootDirty = true;
    // The stacking: read again whenever the list, a frame's sibling, or a
    // watched window's map state or state may have changed.
    bool orderDirty = true, listChanged = false;
    std::map<unsigned long, unsigned long> frames; // watched window -> its frame, as far as found
    std::map<unsigned long, std::optional<unsigned long>> framesSelected; // frame -> the sibling it was last heard stacked on

    // What was taken last stands while another client writes values that make no sense.
    const auto areaTaken = [this] {
        std::lock_guard<std::mutex> held(lock);
        return area;
    };
    const auto frameTaken = [this](unsigned long w) {
        std::lock_guard<std::mutex> held(lock);
        const auto known = windows.find(w);
        return known != windows.end() ? known->second.frame : std::nullopt;
    };
    const auto shouldEnd = [this] {
        std::lock_guard<std::mutex> held(lock);
        return ending;
    };
    const auto waitForWake = [this](int milliseconds) {
        pollfd wakeUp { wakePipe[0], POLLIN, 0 };
        if (::poll(&wakeUp, 1, milliseconds) > 0)
        {
            char bytes[64];
            while (::read(wakePipe[0], bytes, sizeof(bytes)) > 0) {}
        }
    };

    while (!shouldEnd())
    {
        if (d == nullptr)
        {
            d = XOpenDisplay(nullptr);
            if (d == nullptr)
            {
                waitForWake(1000);
                continue;
            }
            if (auto* codes = XAddExtension(d))
                XESetError(d, codes->extension, errorIsAnAnswer);
            root = DefaultRootWindow(d);
            workAreaAtom = XInternAtom(d, "_NET_WORKAREA", False);
            desktopAtom = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
            extentsAtom = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
            wmStateAtom = XInternAtom(d, "WM_STATE", False);
            stackingAtom = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
            netWmStateAtom = XInternAtom(d, "_NET_WM_STATE", False);
            activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
            {
                const auto above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
                std::lock_guard<std::mutex> held(lock);
                aboveAtom = above;
            }
            frames.clear();
            framesSelected.clear();
            orderDirty = true;
            screen = { DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)) };
            // The root's own properties and size only: other programs'
            // windows (a flood of them) are none of this one's business.
            XSelectInput(d, root, PropertyChangeMask | StructureNotifyMask);
            rootDirty = true;
        }

        // The windows asked for: each heard of from now on, and read once.
        std::set<unsigned long> wanted;
        {
            std::lock_guard<std::mutex> held(lock);
            for (const auto& [w, count] : watched)
                wanted.insert(w);
        }
        for (const auto w : wanted)
            if (selected.count(w) == 0)
            {
                XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
                dirty.insert(w);
                orderDirty = true;
            }
        for (const auto w : selected)
            if (wanted.count(w) == 0)
            {
                XSelectInput(d, w, NoEventMask);
                frames.erase(w);
                orderDirty = true;
            }
        selected = wanted;

        // Asked for by the program: sent as they are, answered by nothing.
        std::vector<unsigned long> activate;
        {
            std::lock_guard<std::mutex> held(lock);
            activate.swap(toActivate);
        }
        for (const auto w : activate)
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.send_event = True;
            event.xclient.message_type = activeAtom;
            event.xclient.window = w;
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2; // as a pager would: the operator asked for it
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }

        std::optional<std::pair<std::vector<unsigned long>, std::vector<unsigned long>>> orderRead;
        if (orderDirty)
        {
            orderDirty = false;
            // The watched windows the manager lists, in the order the list gives.
            std::vector<unsigned long> listed;
            for (const auto w : XProperty::read32(d, root, stackingAtom, XA_WINDOW, 4096).value_or(std::vector<uint32_t> {}))
                if (selected.count(w) != 0 && std::find(listed.begin(), listed.end(), w) == listed.end())
                    listed.push_back(w);
            // Each where its frame is among the root's children; a window
            // whose frame is not found there (reparented meanwhile) leaves
            // the list's order as it is, until the reparenting's news.
            std::vector<std::pair<size_t, unsigned long>> byScreen;
            const auto onScreen = rootChildren(d, root);
            for (const auto w : listed)
            {
                auto known = frames.find(w);
                if (known == frames.end())
                {
                    const auto frame = frameOf(d, w);
                    if (frame != 0)
                    {
                        // Hears of the frame being restacked. A window that is its
                        // own frame (no manager has taken it) is watched already.
                        if (frame != w && framesSelected.count(frame) == 0)
                        {
                            XSelectInput(d, frame, StructureNotifyMask);
                            framesSelected[frame] = std::nullopt;
                        }
                        known = frames.emplace(w, frame).first;
                    }
                }
                const auto at = known != frames.end() ? std::find(onScreen.begin(), onScreen.end(), known->second) : onScreen.end();
                if (at == onScreen.end())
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
            std::vector<unsigned long> shownNow, hiddenNow;
            for (const auto w : listed)
            {
                XWindowAttributes attributes {};
                const bool isViewable = XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
                (isViewable ? shownNow : hiddenNow).push_back(w);
            }
            orderRead.emplace(std::move(hiddenNow), std::move(shownNow));
        }

        std::optional<std::optional<juce::Rectangle<int>>> areaRead;
        if (rootDirty)
        {
            rootDirty = false;
            const auto desktop = XProperty::read32(d, root, desktopAtom, XA_CARDINAL, 1);
            const auto areas = XProperty::read32(d, root, workAreaAtom, XA_CARDINAL, 4 * 64);
            areaRead = XProperty::workArea(desktop.value_or(std::vector<uint32_t> {}),
                                           areas.value_or(std::vector<uint32_t> {}), screen, areaTaken());
        }
        std::map<unsigned long, std::optional<Window>> windowsRead;
        for (const auto w : dirty)
        {
            if (selected.count(w) == 0)
                continue;
            XWindowAttributes attributes {};
            int x = 0, y = 0;
            ::Window child = 0;
            if (XGetWindowAttributes(d, w, &attributes) == 0 || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
            {
                windowsRead[w] = std::nullopt;
                continue;
            }
            const auto extents = XProperty::read32(d, w, extentsAtom, XA_CARDINAL, 4);
            Window seen;
            seen.client = { x, y, attributes.width, attributes.height };
            seen.frame = XProperty::frameExtents(extents.value_or(std::vector<uint32_t> {}), screen, frameTaken(w));
            seen.viewable = attributes.map_state == IsViewable;
            windowsRead[w] = seen;
        }
        dirty.clear();

        {
            std::lock_guard<std::mutex> held(lock);
            bool changed = false;
            if (areaRead && *areaRead != area)
            {
                area = *areaRead;
                changed = true;
            }
            for (const auto& [w, seen] : windowsRead)
            {
                const auto known = windows.find(w);
                if (!seen)
                {
                    if (known != windows.end())
                    {
                        windows.erase(known);
                        changed = true;
                    }
                }
                else if (known == windows.end() || !(known->second == *seen))
                {
                    if (seen->frame)
                        frameSeenLast = seen->frame;
                    windows[w] = *seen;
                    changed = true;
                }
            }
            for (auto i = windows.begin(); i != windows.end();)
                i = selected.count(i->first) == 0 ? windows.erase(i) : std::next(i);
            if (orderRead && (orderRead->first != hidden || orderRead->second != shown))
            {
                hidden = std::move(orderRead->first);
                shown = std::move(orderRead->second);
                changed = true;
            }
            // A window newly listed may be one of the program's not yet
            // watched: the listeners are told, and may watch it.
            changed = changed || listChanged;
            listChanged = false;
            if (changed && owner != nullptr)
                owner->triggerAsyncUpdate();
        }

        // Waits for the next change; what arrives meanwhile is read at once
        // after, without waiting again.
        XFlush(d);
        if (XEventsQueued(d, QueuedAlready) == 0)
        {
            pollfd ready[2] = { { ConnectionNumber(d), POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            if (::poll(ready, 2, 1000) > 0 && (ready[1].revents & POLLIN) != 0)
            {
                char bytes[64];
                while (::read(wakePipe[0], bytes, sizeof(bytes)) > 0) {}
            }
        }
        for (auto n = XEventsQueued(d, QueuedAfterReading); n > 0; --n)
        {
            XEvent event {};
            XNextEvent(d, &event);
            const auto w = event.xany.window;
            switch (event.type)
            {
                case PropertyNotify:
                    if (w == root)
                    {
                        rootDirty = rootDirty || event.xproperty.atom == workAreaAtom || event.xproperty.atom == desktopAtom;
                        if (event.xproperty.atom == stackingAtom)
                            orderDirty = listChanged = true;
                    }
                    else if (event.xproperty.atom == extentsAtom || event.xproperty.atom == wmStateAtom)
                    {
                        dirty.insert(w);
                        orderDirty = true;
                    }
                    else if (event.xproperty.atom == netWmStateAtom)
                        orderDirty = true;
                    break;
                case ConfigureNotify:
                    if (w == root)
                    {
                        screen = { event.xconfigure.width, event.xconfigure.height };
                        rootDirty = true;
                    }
                    else
                    {
                        dirty.insert(w);
                        // A frame raised or lowered: the only news of a raise
                        // from a window manager that leaves its list as it
                        // was. Moved or resized, it keeps its sibling.
                        if (auto frame = framesSelected.find(w); frame != framesSelected.end())
                        {
                            if (frame->second != event.xconfigure.above)
                                orderDirty = true;
                            frame->second = event.xconfigure.above;
                        }
                        else if (selected.count(w) != 0)
                            orderDirty = true;
                    }
                    break;
                case ReparentNotify:
                case DestroyNotify:
                    dirty.insert(w);
                    orderDirty = true;
                    // A window taken into a frame (or out of one) is stacked
                    // by that frame from now on.
                    frames.erase(event.type == ReparentNotify ? event.xreparent.window : event.xdestroywindow.window);
                    if (event.type == DestroyNotify)
                    {
                        framesSelected.erase(event.xdestroywindow.window);
                        for (auto i = frames.begin(); i != frames.end();)
                            i = i->second == event.xdestroywindow.window ? frames.erase(i) : std::next(i);
                    }
                    break;
                case MapNotify:
                case UnmapNotify:
                    dirty.insert(w);
                    orderDirty = true;
                    break;
                case GravityNotify:
                    dirty.insert(w);
                    break;
                default:
                    break;
            }
        }
    }

    if (d != nullptr)
    {
        XCloseDisplay(d);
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

DesktopView::Stacking DesktopView::stacking() const
{
    std::lock_guard<std::mutex> held(shared->lock);
    Stacking seen;
    for (const auto w : shared->hidden)
        seen.hidden.push_back(reinterpret_cast<void*>(w));
    for (const auto w : shared->shown)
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
