#include "SpawnedApp.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support
{
SpawnedApp::SpawnedApp(const juce::StringArray& args)
{
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (!argv.empty() && argv[0] != nullptr
        && posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedApp::~SpawnedApp()
{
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
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return exitCode;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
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
        match = count == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data)) == pid;
        XFree(data);
    }
    return match;
}

void collect(Display* d, Window w, Atom pidAtom, pid_t pid, std::vector<Window>& out)
{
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
    if (XQueryTree(d, w, &root, &parent, &children, &n))
    {
        for (unsigned int i = 0; i < n; ++i)
            collect(d, children[i], pidAtom, pid, out);
        if (children != nullptr)
            XFree(children);
    }
}
} // namespace

bool SpawnedApp::requestClose() const
{
    if (pid <= 0)
        return false;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    // Windows come and go while the tree is walked; such errors are expected.
    auto* const previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<Window> windows;
    collect(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WM_PID", False), pid, windows);
    for (const Window w : windows)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = 2;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return !windows.empty();
}
} // namespace testing_support
