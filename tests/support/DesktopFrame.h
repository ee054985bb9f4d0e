// Where the window manager shows a window, asked of the X server. Free of the
// test framework's headers, so the X headers can come before it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support
{
/** Where a desktop window lies on the X screen: its client area in root
    coordinates and the frame the window manager put around it
    (_NET_FRAME_EXTENTS; empty until the manager has set it). */
struct DesktopFrame
{
    juce::Rectangle<int> client;
    juce::BorderSize<int> extents;
    bool extentsKnown = false;
    /** Mapped and shown by the window manager (a window it has not taken on
        yet is not). */
    bool viewable = false;
    /** Any of it, frame included, still on the screen: a window manager that
        animates minimising unmaps the client at once and keeps moving the
        empty frame away for a while (and takes the clicks that land on it). */
    bool frameMapped = false;
    /** The whole window as the operator sees it, title bar included. */
    juce::Rectangle<int> outer() const { return extents.addedTo(client); }
};
/** Asked of the X server on a connection of its own; nothing when the
    component has no window on the desktop or there is no display. */
std::optional<DesktopFrame> desktopFrameOf(const juce::Component& window);
/** Whether the window manager stacks `upper`'s frame above `lower`'s (their
    top-level windows' order among the root window's children); nothing when
    either has no window on the desktop or there is no display. */
std::optional<bool> stackedAbove(const juce::Component& upper, const juce::Component& lower);
/** Whether the window manager keeps the window above ordinary windows
    (_NET_WM_STATE_ABOVE in the window's state list); nothing when it has no
    window on the desktop or there is no display. */
std::optional<bool> keptAbove(const juce::Component& window);
/** Whether `window`'s frame is the top-level window the X server shows at
    `screen` (root coordinates), i.e. what the operator sees there; nothing
    when it has no window on the desktop or there is no display. */
std::optional<bool> shownAt(const juce::Component& window, juce::Point<int> screen);
/** Whether the window manager names the window as the active one
    (_NET_ACTIVE_WINDOW): it has given it the focus, the last of its traffic
    about a new window. Nothing without a window or a display. */
std::optional<bool> isActiveWindow(const juce::Component& window);
/** Asks the window manager to activate (raise and focus) the window, as a
    task bar or a click on its title bar does; false without a window or a
    display. */
bool askToActivate(const juce::Component& window);
/** The same for a native window (a peer's handle); any thread. */
bool askToActivateNative(void* nativeWindow);
/** Raises the window's frame (the window manager's parent of it) to the top
    of the X server's stacking with XRaiseWindow from a connection of its own,
    past the window manager (the frame made override-redirect for the request,
    as it already is under some managers): the manager neither hears the
    request nor answers it, so its stacking list, the window's state and the
    focus stay as they were, as after a manager that raises a window without
    touching them. False without a window or a display. */
bool raiseFrameAsAnotherClient(const juce::Component& window);
/** Asks the window manager to minimise the window, as its minimise button
    does; false without a window or a display. */
bool askToMinimise(const juce::Component& window);
/** Clicks the left button (or `button`: 4 and 5 turn the wheel a notch up
    and down) at `screen` (root coordinates) through the server's input path,
    as the operator does: the window shown there gets it. False without XTest
    or a display. */
bool clickOnScreen(juce::Point<int> screen, unsigned int button = 1);
/** Drags the left button from `from` to `to` (root coordinates) through the
    server's input path (XTest), in `steps` moves of the pointer, as the
    operator drags a window's frame by its corner to resize it. False without
    XTest or a display. */
bool dragOnScreen(juce::Point<int> from, juce::Point<int> to, int steps = 8);
/** Another client's panel, as a desktop's task bar or dock is one: a dock
    window along the bottom of the screen, `thickness` pixels high, that
    reserves its strip (_NET_WM_STRUT_PARTIAL) from its making until its end;
    the window manager leaves the strip out of the work area it announces. */
class Panel final
{
public:
    explicit Panel(int thickness);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator= (const Panel&) = delete;

private:
    void* display = nullptr;
    unsigned long window = 0;
};
/** Counts the sizes the X server shows a window at from the counter's making
    on: each resize of its native window (a ConfigureNotify of another size
    than the one before), heard on a connection of its own. */
class SizeChanges final
{
public:
    explicit SizeChanges(const juce::Component& window);
    ~SizeChanges();
    SizeChanges(const SizeChanges&) = delete;
    SizeChanges& operator= (const SizeChanges&) = delete;
    /** The resizes so far (reads what has arrived, without waiting). */
    int count();
    /** The sizes shown, the one at the making first, as "WxH WxH ...". */
    std::string sizes();

private:
    void* display = nullptr;
    std::vector<juce::Point<int>> shown;
};
/** Counts the window manager's rewrites of its stacking list
    (_NET_CLIENT_LIST_STACKING) from its making on, heard on a connection of
    its own; none without a display. */
class StackingChanges final
{
public:
    StackingChanges();
    ~StackingChanges();
    StackingChanges(const StackingChanges&) = delete;
    StackingChanges& operator= (const StackingChanges&) = delete;
    /** The rewrites so far (reads what has arrived, without waiting). */
    int count();

private:
    void* display = nullptr;
    unsigned long atom = 0;
    int seen = 0;
};
/** Other X clients' windows flashing as fast as the server takes it:
    `clients` connections of their own, each mapping and unmapping an
    override-redirect window at `area` (root coordinates) until `duration`
    has passed, each on a thread of its own; the constructor returns at once.
    Every client of the server that listens to the root window's children
    (the toolkit does) hears of each map and unmap. */
class MapFlood final
{
public:
    MapFlood(int clients, juce::Rectangle<int> area, std::chrono::milliseconds duration);
    ~MapFlood();
    MapFlood(const MapFlood&) = delete;
    MapFlood& operator= (const MapFlood&) = delete;
    /** Every client has stopped and its last request has reached the server. */
    bool finished() const;
    /** When the last client's last request had reached the server (once finished). */
    std::chrono::steady_clock::time_point endedAt() const;
    /** Maps and unmaps sent so far. */
    long operations() const;

private:
    struct Clients;
    std::unique_ptr<Clients> clients;
};
/** How many events wait in the toolkit's own X connection, read or not yet
    read off its socket. Message thread. */
int toolkitQueueLength();
/** The toolkit's own X connection (a Display*), or null without one. */
void* toolkitDisplay();
/** Takes every connection the X server has left while it lives, so that no
    other can be made (as when the server is short of them under load);
    connections made before keep working. */
class XConnectionsTaken final
{
public:
    XConnectionsTaken();
    ~XConnectionsTaken();
    XConnectionsTaken(const XConnectionsTaken&) = delete;
    XConnectionsTaken& operator= (const XConnectionsTaken&) = delete;
    /** True when the server refused a connection, so it takes no more. */
    bool full() const { return refused; }

private:
    std::vector<void*> displays;
    bool refused = false;
};
/** Leaves a press and release of the left button at (x, y) of the window in
    the toolkit's queue of X events, and nowhere else: sends them from a
    connection of its own, then asks the server a question on the toolkit's
    connection, whose answer comes after them, as any request that waits for
    an answer does. Message thread, which must not run its loop meanwhile.
    False without a window or a display. */
bool leaveClickInTheToolkitsQueue(const juce::Component& window, int x, int y);
/** Runs the message loop until nothing has arrived on the toolkit's X
    connection for `quietFor` (looked at with the loop stopped), so that no
    late event of another client's wakes the toolkit afterwards; false when it
    never falls quiet within the timeout. Message thread. */
bool waitForQuietToolkitConnection(std::chrono::milliseconds quietFor, std::chrono::milliseconds timeout);
/** The screen's work area as the window manager announces it (_NET_WORKAREA),
    else the whole screen; empty without a display. */
juce::Rectangle<int> screenWorkArea();
/** The whole X screen; empty without a display. */
juce::Rectangle<int> screenSize();
/** Writes a CARDINAL property of the root window, as any client of the
    display may (a window manager announces the work area and the current
    desktop there); false without a display. */
bool writeRootCardinals(const char* name, const std::vector<uint32_t>& values);
/** The same on the window's own native window (the window manager writes
    its frame there, _NET_FRAME_EXTENTS: left, right, top, bottom); false
    without a window or a display. */
bool writeWindowCardinals(const juce::Component& window, const char* name, const std::vector<uint32_t>& values);
} // namespace testing_support
