/*
 * Drives a separately spawned copy of the program and the X server it draws on. SpawnedApp starts
 * the child with posix_spawn, waits for it or kills it, and finds its windows by walking the X
 * window tree for a _NET_WM_PID equal to the child's pid. Each window query opens its own display
 * connection through withWindowsOf, with X errors ignored, and acts on the largest visible window.
 * Clicks use XTest when libXtst loads and otherwise fall back to events sent straight to the
 * window. WindowManagerPause stops the process named by TINDREL_WM for a scope and resumes it when
 * destroyed.
 */
#include "SpawnedApp.h"
#include "XButtonEvents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support
{
// Sends a press then a release of button 1 at window coordinates x,y, with root coordinates
// translated for the event. The release's state carries Button1Mask because the button is down
// when it happens. Xlib flags events sent this way as sent, unlike fakeClick's.
void sendButtonEvents(Display* d, Window w, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent ev {};
        ev.xbutton.type = type;
        ev.xbutton.display = d;
        ev.xbutton.window = w;
        ev.xbutton.root = DefaultRootWindow(d);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.x_root = rootX;
        ev.xbutton.y_root = rootY;
        ev.xbutton.button = Button1;
        ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        ev.xbutton.same_screen = True;
        ev.xbutton.time = CurrentTime;
        XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
}

namespace
{
/** XTest's fake pointer input, loaded on first use; null members without it. */
struct FakeInput
{
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned int, int, unsigned long);
    Motion motion = nullptr;
    Button button = nullptr;
};

FakeInput fakeInput()
{
    // The library stays loaded: the display calls into it when it closes.
    static void* const xtest = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (xtest == nullptr)
        return {};
    // Either symbol may be missing; callers check both pointers before using either.
    return { reinterpret_cast<FakeInput::Motion>(::dlsym(xtest, "XTestFakeMotionEvent")),
             reinterpret_cast<FakeInput::Button>(::dlsym(xtest, "XTestFakeButtonEvent")) };
}
} // namespace

bool fakeClick(Display* d, int rootX, int rootY, unsigned int buttonNumber)
{
    const auto input = fakeInput();
    if (input.motion == nullptr || input.button == nullptr)
        return false;
    // The sync makes the server move the pointer before the press, so the click lands at
    // rootX,rootY.
    input.motion(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XSync(d, False);
    input.button(d, buttonNumber, True, CurrentTime);
    input.button(d, buttonNumber, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool fakeDrag(Display* d, int fromX, int fromY, int toX, int toY, int steps)
{
    const auto input = fakeInput();
    if (input.motion == nullptr || input.button == nullptr)
        return false;
    input.motion(d, DefaultScreen(d), fromX, fromY, CurrentTime);
    XSync(d, False);
    input.button(d, 1, True, CurrentTime);
    XSync(d, False);
    // Fewer than one step becomes one. Step i moves i/steps of the way using integer division:
    // from 0 to 100 in 3 steps gives 33, 66, 100.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i)
    {
        // Paced as a hand moves: a window manager reads a drag from the
        // pointer's moves after the press, not from where it ends up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        input.motion(d, DefaultScreen(d), fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps,
                     CurrentTime);
        XSync(d, False);
    }
    input.button(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

SpawnedApp::SpawnedApp(const juce::StringArray& args)
{
    // storage owns the strings that argv points into, so it must outlive posix_spawn; argv ends
    // with the null entry exec needs.
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null; stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn takes argv[0] as the path without a PATH search. On failure pid is not assigned,
    // and every query checks pid before acting.
    if (!argv.empty() && argv[0] != nullptr
        && posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedApp::~SpawnedApp()
{
    // A child not already reaped by waitForExit is killed and reaped here, so it does not outlive
    // the object.
    if (pid > 0 && !exitCode.has_value())
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

std::optional<int> SpawnedApp::waitForExit(std::chrono::milliseconds timeout)
{
    if (pid <= 0 || exitCode.has_value())
        return exitCode;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            // A normal exit gives its status; a signal gives 128 plus its number, as shells report
            // it, so SIGKILL gives 137.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return exitCode;
        }
        // A failing waitpid or a passed deadline leaves the exit unknown and returns nothing.
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        // Polls every 10 ms instead of blocking, so the timeout is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace
{
bool ownedBy(Display* d, Window w, Atom pidAtom, pid_t pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        // For format 32 Xlib returns each item as a long, so the single CARDINAL is read as
        // unsigned long.
        match = count == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data)) == pid;
        XFree(data);
    }
    return match;
}

void collect(Display* d, Window w, Atom pidAtom, pid_t pid, std::vector<Window>& out)
{
    // A window with the matching pid ends the search down that branch: its children are not
    // visited, and it counts only if it is viewable.
    if (ownedBy(d, w, pidAtom, pid))
    {
        XWindowAttributes attr {};
        if (XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable)
            out.push_back(w);
        return;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    // XQueryTree fails for a window destroyed mid-walk, and that subtree is then skipped.
    if (XQueryTree(d, w, &root, &parent, &children, &n))
    {
        for (unsigned int i = 0; i < n; ++i)
            collect(d, children[i], pidAtom, pid, out);
        if (children != nullptr)
            XFree(children);
    }
}

/** The visible top-level windows of the process, largest first: the main
    window, not a small helper window of the toolkit. */
std::vector<Window> windowsOf(Display* d, pid_t pid)
{
    std::vector<Window> windows;
    collect(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WM_PID", False), pid, windows);
    const auto area = [d](Window w) {
        XWindowAttributes attr {};
        return XGetWindowAttributes(d, w, &attr) ? static_cast<long>(attr.width) * attr.height : 0L;
    };
    // stable_sort keeps tree order among equal areas. A window whose attributes can no longer be
    // read counts as area 0 and goes last.
    std::stable_sort(windows.begin(), windows.end(), [&](Window a, Window b) { return area(a) > area(b); });
    return windows;
}

/** Opens the display with X errors ignored (windows come and go while the
    tree is walked) and calls `use(display, visibleWindowsOfPid)`, largest
    window first; `fallback` when there is no process or no display. */
template <typename Result, typename Use>
Result withWindowsOf(pid_t pid, Result fallback, Use&& use)
{
    if (pid <= 0)
        return fallback;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return fallback;
    // A lambda with no captures converts to the handler pointer, and returning 0 drops each error.
    // The XSync below makes errors from use's requests arrive before the old handler is restored.
    auto* const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Result result = use(d, windowsOf(d, pid));
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return result;
}

std::optional<std::pair<int, int>> sizeOf(Display* d, const std::vector<Window>& windows)
{
    XWindowAttributes attr {};
    if (windows.empty() || !XGetWindowAttributes(d, windows.front(), &attr))
        return std::nullopt;
    return std::make_pair(attr.width, attr.height);
}
} // namespace

bool SpawnedApp::requestClose() const
{
    return withWindowsOf(pid, false, [](Display* d, const std::vector<Window>& windows) {
        for (const Window w : windows)
        {
            XEvent ev {};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            // Sent to the root window so that the window manager acts on it; the result is true
            // when at least one window was asked to close.
            ev.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = CurrentTime;
            ev.xclient.data.l[1] = 2;
            XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        }
        return !windows.empty();
    });
}

std::optional<std::pair<int, int>> SpawnedApp::windowSize() const
{
    // Empty when the process has no visible window or its attributes cannot be read.
    return withWindowsOf(pid, std::optional<std::pair<int, int>>(), sizeOf);
}

bool SpawnedApp::waitForWindowSize(int width, int height, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    const auto wanted = std::make_optional(std::make_pair(width, height));
    // A connection that hears of every top-level window made, mapped or
    // changed, so the size is asked again only when something has happened.
    Display* d = nullptr;
    // Retries the connection every 100 ms until the deadline; with no process it returns false at
    // once.
    while (pid > 0 && d == nullptr && std::chrono::steady_clock::now() < end)
        if ((d = XOpenDisplay(nullptr)) == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the server takes no more clients yet
    if (d == nullptr)
        return false;
    auto* const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Root substructure events cover windows created, mapped or resized anywhere at the top level,
    // so each one wakes the loop below.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    bool reached = false;
    while (!(reached = sizeOf(d, windowsOf(d, pid)) == wanted) && std::chrono::steady_clock::now() < end)
    {
        // A window made after the tree was walked is heard of here.
        pollfd connection { ConnectionNumber(d), POLLIN, 0 };
        // Waits up to one second only when nothing is queued, then discards the queue. The events
        // only wake the loop, and the one-second bound lets the deadline be checked again.
        if (XPending(d) == 0)
            ::poll(&connection, 1, 1000);
        while (XPending(d) > 0)
        {
            XEvent ev {};
            XNextEvent(d, &ev);
        }
    }
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return reached;
}

int SpawnedApp::windowCount() const
{
    return withWindowsOf(pid, 0, [](Display*, const std::vector<Window>& windows) {
        return static_cast<int>(windows.size());
    });
}

bool SpawnedApp::clickAt(int x, int y) const
{
    return withWindowsOf(pid, false, [x, y](Display* d, const std::vector<Window>& windows) {
        if (windows.empty())
            return false;
        const Window w = windows.front();
        int rootX = 0, rootY = 0;
        Window child = 0;
        // x,y are relative to the largest window; XTest moves the pointer in root coordinates, so
        // they are translated first.
        XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
        // Raised first so this window is the one on top at the click point.
        XRaiseWindow(d, w);

        // Through the server's input path where XTest is there, as a real click.
        if (fakeClick(d, rootX, rootY))
            return true;

        sendButtonEvents(d, w, x, y);
        return true;
    });
}

bool SpawnedApp::sendClick(int x, int y) const
{
    return withWindowsOf(pid, false, [x, y](Display* d, const std::vector<Window>& windows) {
        if (windows.empty())
            return false;
        sendButtonEvents(d, windows.front(), x, y);
        return true;
    });
}

bool SpawnedApp::showsMarksIn(int x, int y, int width, int height) const
{
    return withWindowsOf(pid, false, [=](Display* d, const std::vector<Window>& windows) {
        // XGetImage fails, for instance, on a rectangle outside the window, and that counts as no
        // marks.
        XImage* image = windows.empty() ? nullptr
                                        : XGetImage(d, windows.front(), x, y, static_cast<unsigned>(width),
                                                    static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        // The rectangle's top-left pixel is taken as the background. Any pixel that differs counts
        // as a mark, so a uniform rectangle answers false.
        const auto ground = XGetPixel(image, 0, 0);
        bool marked = false;
        for (int row = 0; row < height && !marked; ++row)
            for (int column = 0; column < width && !marked; ++column)
                marked = XGetPixel(image, column, row) != ground;
        XDestroyImage(image);
        return marked;
    });
}

juce::StringArray SpawnedApp::windowStates() const
{
    return withWindowsOf(pid, juce::StringArray(), [](Display* d, const std::vector<Window>& windows) {
        juce::StringArray names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads up to 64 atoms of the largest window's _NET_WM_STATE; a missing property gives an
        // empty list.
        if (windows.empty()
            || XGetWindowProperty(d, windows.front(), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                                  &type, &format, &count, &after, &data)
                   != Success
            || data == nullptr)
            return names;
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        // Names that Xlib allocates are copied into the list and freed one by one; a format other
        // than 32 gives no names.
        for (unsigned long i = 0; format == 32 && i < count; ++i)
            if (char* name = XGetAtomName(d, atoms[i]))
            {
                names.add(name);
                XFree(name);
            }
        XFree(data);
        return names;
    });
}

namespace
{
/** A file of /proc in whole (they report no size, so read to the end). */
std::string procFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The process of that name whose environment names the display `display`. */
pid_t processOnDisplay(const std::string& name, const std::string& display)
{
    // environ separates entries with NUL, so a NUL is put before both the file and the wanted
    // entry and one after the entry. DISPLAY=:1 then matches only a whole entry, not XDISPLAY=:1
    // or DISPLAY=:10.
    const auto setting = "DISPLAY=" + display + '\0';
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                           juce::File::findDirectories))
    {
        const auto folder = entry.getFile().getFullPathName().toStdString();
        const int id = entry.getFile().getFileName().getIntValue();
        // comm holds the name plus a newline. Non-numeric directory names give id 0 and are
        // skipped.
        if (id <= 0 || procFile(folder + "/comm") != name + "\n")
            continue;
        const auto environment = '\0' + procFile(folder + "/environ");
        if (environment.find('\0' + setting) != std::string::npos)
            return static_cast<pid_t>(id);
    }
    return -1;
}

/** Whether the X server answers a new client within `timeout`. The asking
    runs on a thread of its own, which may wait for good while another client
    holds the server; it is let finish when the server is let go. */
bool serverAnswers(std::chrono::milliseconds timeout)
{
    // The promise is shared with the detached thread, so it stays alive if this call times out
    // first.
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = answered->get_future();
    std::thread([answered] {
        Display* d = XOpenDisplay(nullptr);
        if (d != nullptr)
        {
            XSync(d, False);
            XCloseDisplay(d);
        }
        answered->set_value(d != nullptr);
    }).detach();
    // True only if the thread finished within the timeout and its connection opened.
    return result.wait_for(timeout) == std::future_status::ready && result.get();
}
} // namespace

WindowManagerPause::WindowManagerPause(std::function<bool()> settled, std::chrono::milliseconds timeout)
{
    // Without TINDREL_WM or DISPLAY, or with no matching process, nothing is stopped and the
    // destructor sends no signal.
    const char* name = std::getenv("TINDREL_WM");
    const char* display = std::getenv("DISPLAY");
    if (name == nullptr || display == nullptr)
        return;
    const pid_t found = processOnDisplay(name, display);
    if (found <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        // A failed stop gives up. If after stopping the server answers within a second and settled
        // holds when given, the pause is kept and recorded for the destructor.
        if (::kill(found, SIGSTOP) != 0)
            return;
        if (serverAnswers(std::chrono::seconds(1)) && (!settled || settled()))
        {
            wm = found;
            return;
        }
        // Stopped in the middle of something: let it finish and try again.
        ::kill(found, SIGCONT);
        // Waits, for up to the whole timeout, for the server to take a client again before the
        // next stop.
        serverAnswers(timeout);
    }
}

WindowManagerPause::~WindowManagerPause()
{
    // Resumes only a process this object left stopped.
    if (wm > 0)
        ::kill(wm, SIGCONT);
}
} // namespace testing_support
