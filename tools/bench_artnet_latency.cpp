// Measures how long the running program takes from a deck datagram arriving
// to the Art-Net timecode packet it causes: starts the real program with a
// throw-away home, makes it live, then times one datagram per frame and
// prints the median and 99th percentile. With --floor a bare responder
// process runs beside the program on ports of its own and gets every other
// datagram: it decodes it and sends the same packet with plain sockets, so
// both are timed under the same conditions (the program's own window and
// rendering load the machine for both), and the responder's figures are the
// floor the program's compare with. Runs only in a private network
// namespace with nothing but loopback; otherwise it re-runs itself through
// scripts/netns-run.
#include "app/MainLayout.h"
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "settings/SettingsFile.h"
#include "showcontrol/ArtNetTimecode.h"
#include "showcontrol/Timecode.h"
#include "ToolSupport.h"

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* windowTitle = "TindrelViewer";
constexpr int fps = 25;

struct Options
{
    int samples = 2000;
    int warmup = 200;
    int dataPort = 3650;
    int oscPort = 9000;
    int gapMicros = 1000; // pause between samples: a deck updating about 1000 times a second
    juce::File app;
    juce::File netnsRun;
    bool inNamespace = false;
    bool verbose = false;
    bool floor = false;
};

void usage()
{
    std::printf("bench_artnet_latency: datagram-to-Art-Net latency of the running program\n"
                "  --samples N      timed datagrams (default 2000)\n"
                "  --warmup N       untimed datagrams first (default 200)\n"
                "  --gap-us N       pause between datagrams in microseconds (default 1000)\n"
                "  --app PATH       the program (default ../TindrelViewer/bin/TindrelViewer beside tools/)\n"
                "  --netns-run PATH the namespace wrapper (default: scripts/netns-run above this tool)\n"
                "  --verbose        report the steps of the start-up\n"
                "  --floor          also time a bare responder beside the program, as the floor\n"
                "Needs DISPLAY. Without a window manager the program cannot be asked to\n"
                "close and is killed at the end.\n");
}

bool parse(int argc, char** argv, Options& o)
{
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    o.app = exe.getParentDirectory().getParentDirectory().getChildFile("TindrelViewer/bin/TindrelViewer");
    o.netnsRun = tool_support::findNetnsRun();
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == tool_support::inNamespaceFlag) { o.inNamespace = true; continue; }
        if (a == "--verbose") { o.verbose = true; continue; }
        if (a == "--floor") { o.floor = true; continue; }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        try
        {
            if (a == "--samples") o.samples = std::max(10, std::stoi(v));
            else if (a == "--warmup") o.warmup = std::max(0, std::stoi(v));
            else if (a == "--gap-us") o.gapMicros = std::clamp(std::stoi(v), 0, 1000000);
            else if (a == "--app") o.app = juce::File::getCurrentWorkingDirectory().getChildFile(v);
            else if (a == "--netns-run") o.netnsRun = juce::File::getCurrentWorkingDirectory().getChildFile(v);
            else return false;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    return true;
}

//==============================================================================
// The program's window: found by title, clicked like a user would.

bool ownedBy(Display* d, Window w, pid_t pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data != nullptr)
    {
        match = count == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data)) == pid;
        XFree(data);
    }
    return match;
}

/** The viewable window of process `pid` titled `title` (other programs, or
    other copies of this one, may share the display). */
Window findWindow(Display* d, Window w, const std::string& title, pid_t pid)
{
    XTextProperty prop {};
    if (XGetWMName(d, w, &prop) && prop.value != nullptr)
    {
        const std::string name(reinterpret_cast<const char*>(prop.value), prop.nitems);
        XFree(prop.value);
        XWindowAttributes attr {};
        if (name == title && ownedBy(d, w, pid) && XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable)
            return w;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow(d, children[i], title, pid);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

class X11Session final
{
public:
    X11Session() : display(XOpenDisplay(nullptr))
    {
        // Windows come and go while the tree is walked; such errors are expected.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        xtest = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (xtest != nullptr)
        {
            fakeMotion = reinterpret_cast<FakeMotion>(::dlsym(xtest, "XTestFakeMotionEvent"));
            fakeButton = reinterpret_cast<FakeButton>(::dlsym(xtest, "XTestFakeButtonEvent"));
        }
    }
    ~X11Session()
    {
        if (display != nullptr)
            XCloseDisplay(display);
        if (xtest != nullptr)
            ::dlclose(xtest);
    }
    bool ok() const { return display != nullptr; }

    Window waitForWindow(const std::string& title, pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end)
        {
            if (const Window w = findWindow(display, DefaultRootWindow(display), title, pid))
                return w;
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    /** Clicks the Go Live button of the main window. */
    void clickGoLive(Window w, bool verbose)
    {
        XWindowAttributes attr {};
        if (!XGetWindowAttributes(display, w, &attr))
        {
            if (verbose)
                std::printf("the window went away before the click\n");
            return;
        }
        const auto button = computeMainLayout(attr.width, attr.height, false).goLive.getCentre();
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), button.x, button.y, &rootX, &rootY, &child);
        const bool onScreen = rootX >= 0 && rootY >= 0 && rootX < DisplayWidth(display, DefaultScreen(display))
                              && rootY < DisplayHeight(display, DefaultScreen(display));
        if (verbose)
            std::printf("clicking Go Live at %d,%d (%s)\n", rootX, rootY,
                        fakeMotion != nullptr && onScreen ? "XTest" : "sent events");
        XRaiseWindow(display, w);
        XSync(display, False);
        if (fakeMotion != nullptr && fakeButton != nullptr && onScreen)
        {
            fakeMotion(display, DefaultScreen(display), rootX, rootY, CurrentTime);
            XSync(display, False);
            std::this_thread::sleep_for(50ms);
            fakeButton(display, 1, True, CurrentTime);
            fakeButton(display, 1, False, CurrentTime);
        }
        else
        {
            // No XTest, or the button lies off screen: hand the window the events directly.
            for (const int type : { ButtonPress, ButtonRelease })
            {
                XEvent ev {};
                ev.xbutton.type = type;
                ev.xbutton.display = display;
                ev.xbutton.window = w;
                ev.xbutton.root = DefaultRootWindow(display);
                ev.xbutton.x = button.x;
                ev.xbutton.y = button.y;
                ev.xbutton.x_root = rootX;
                ev.xbutton.y_root = rootY;
                ev.xbutton.button = Button1;
                ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
                ev.xbutton.same_screen = True;
                ev.xbutton.time = CurrentTime;
                XSendEvent(display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
            }
        }
        XSync(display, False);
    }

    /** Asks the window to close, as a window manager's close button does
        (through the window manager when one runs). */
    void requestClose(Window w)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.format = 32;
        if (hasWindowManager())
        {
            ev.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
            ev.xclient.data.l[0] = CurrentTime;
            ev.xclient.data.l[1] = 2;
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &ev);
        }
        else
        {
            // Only heard when the program found the protocol atoms at start,
            // which a display that never ran a window manager lacks.
            ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, w, False, NoEventMask, &ev);
        }
        XSync(display, False);
    }

    bool hasWindowManager()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, DefaultRootWindow(display),
                                              XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                              XA_WINDOW, &type, &format, &count, &after, &data) == Success
                           && data != nullptr && count == 1;
        if (data != nullptr)
            XFree(data);
        return found;
    }

private:
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
    Display* display = nullptr;
    void* xtest = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
};

//==============================================================================
// The program under test, started with this environment and its output discarded.

class Program final
{
public:
    explicit Program(std::string path)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = { path.data(), nullptr };
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) == 0)
            pid = child;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { kill(); }

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }
    bool running() { return pid > 0 && !ended && ::waitpid(pid, nullptr, WNOHANG) == 0; }

    bool waitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (pid > 0 && !ended)
        {
            const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
            if (r == pid || r < 0)
                ended = true;
            else if (Clock::now() >= end)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    /** Ends the program by its id if it still runs. */
    void kill()
    {
        if (pid > 0 && !ended)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ended = true;
        }
    }

private:
    pid_t pid = -1;
    bool ended = false;
};

//==============================================================================
// The floor: a process that answers each deck datagram with its Art-Net
// packet and does nothing else.

[[noreturn]] void respond(int dataPort, int answerPort)
{
    const int in = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(dataPort));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in target = local;
    target.sin_port = htons(static_cast<uint16_t>(answerPort));
    if (in < 0 || out < 0 || ::bind(in, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        ::_exit(1);
    uint8_t buffer[2048];
    for (;;)
    {
        const auto n = ::recv(in, buffer, sizeof(buffer), 0);
        if (n <= 0)
            continue;
        const auto decoded = decodeDatagram(buffer, static_cast<size_t>(n));
        const auto* deck = std::get_if<Deck>(&decoded.record);
        if (deck == nullptr)
            continue;
        const auto rate = Timecode::rateOf(fps);
        const auto count = Timecode::frameCount(deck->Position, rate);
        if (! count)
            continue;
        const auto packet = artnet::buildTimecodePacket(Timecode::toLabel(*count, rate), fps);
        ::sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    }
}

class Responder final
{
public:
    Responder(int dataPort, int answerPort)
    {
        pid = ::fork();
        if (pid == 0)
            respond(dataPort, answerPort);
    }
    ~Responder()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

//==============================================================================
// The deck that plays one frame per datagram.

class FrameFeeder final
{
public:
    FrameFeeder(int dataPort) : port(dataPort) { sock.bindToPort(0, "127.0.0.1"); }

    /** The datagram for the next frame; a quarter frame in, so no rounding moves it. */
    std::vector<uint8_t> next()
    {
        ++frame;
        Deck d;
        d.Deck = 1;
        d.Position = (static_cast<double>(frame) + 0.25) / fps;
        d.Position2 = d.Position;
        d.Length = 1.0e6;
        d.NormalizedPosition = d.Position / d.Length;
        d.BPM = 120.0;
        d.Beat = static_cast<int32_t>(frame / 12 % 4) + 1;
        return encodeDatagram(d);
    }
    bool send(const std::vector<uint8_t>& bytes) { return sendTo(port, bytes); }
    bool sendTo(int toPort, const std::vector<uint8_t>& bytes)
    {
        return sock.write("127.0.0.1", toPort, bytes.data(), static_cast<int>(bytes.size()))
               == static_cast<int>(bytes.size());
    }
    int64_t currentFrame() const { return frame; }

private:
    juce::DatagramSocket sock { false };
    int port;
    int64_t frame = 0;
};

class ArtNetListener final
{
public:
    explicit ArtNetListener(int port = artnet::timecodePort) { bound = sock.bindToPort(port, "127.0.0.1"); }
    bool isBound() const { return bound; }

    /** Frame count of the next OpTimeCode packet within the timeout, or -1. */
    int64_t receiveFrame(std::chrono::microseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (sock.waitUntilReady(true, static_cast<int>(std::max<int64_t>(left, 0))) != 1)
                return -1;
            uint8_t p[64];
            const int n = sock.read(p, sizeof(p), false);
            if (n == static_cast<int>(artnet::timecodePacketSize) && std::memcmp(p, "Art-Net", 8) == 0)
                return ((static_cast<int64_t>(p[17]) * 60 + p[16]) * 60 + p[15]) * fps + p[14];
            if (Clock::now() >= end)
                return -1;
        }
    }
    void drain()
    {
        while (receiveFrame(std::chrono::microseconds(0)) >= 0) {}
    }

private:
    juce::DatagramSocket sock { false };
    bool bound = false;
};

/** Streams frames for a while; true when Art-Net packets come back. */
bool artnetFlows(FrameFeeder& feeder, ArtNetListener& artnet, std::chrono::milliseconds time)
{
    const auto end = Clock::now() + time;
    while (Clock::now() < end)
    {
        feeder.send(feeder.next());
        if (artnet.receiveFrame(20ms) >= 0)
            return true;
    }
    return false;
}

double percentile(const std::vector<double>& sorted, double p)
{
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

/** The figures of one set of samples, in microseconds. */
void report(std::vector<double>& micros, const char* what, int lost, int mismatched)
{
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (const double m : micros)
        sum += m;
    std::printf("datagram-to-Art-Net latency of %s, %zu samples (%d lost, %d mismatched):\n", what, micros.size(),
                lost, mismatched);
    std::printf("  median %.1f us\n  p99    %.1f us\n  min %.1f us, mean %.1f us, max %.1f us\n",
                percentile(micros, 0.5), percentile(micros, 0.99), micros.front(),
                sum / static_cast<double>(micros.size()), micros.back());
}

/** Times one datagram per frame against the program and, when `floor` is
    given, against the bare responder too, in turns: every other datagram goes
    to the responder, so both are timed under the same conditions and neither
    waits for the other. Prints the figures. Returns 0 when every datagram got
    its packet. */
int measure(const Options& o, FrameFeeder& feeder, ArtNetListener& artnet, ArtNetListener* floor)
{
    struct Target
    {
        ArtNetListener* listener;
        int port;
        const char* what;
        std::vector<double> micros;
        int lost = 0, mismatched = 0;
    };
    std::vector<Target> targets { { &artnet, o.dataPort, "the program" } };
    if (floor != nullptr)
        targets.push_back({ floor, o.dataPort + 1, "a bare responder beside it" });
    for (auto& t : targets)
    {
        t.micros.reserve(static_cast<size_t>(o.samples));
        t.listener->drain();
    }

    const int rounds = static_cast<int>(targets.size()) * (o.warmup + o.samples);
    for (int i = 0; i < rounds; ++i)
    {
        auto& t = targets[static_cast<size_t>(i) % targets.size()];
        const auto datagram = feeder.next();
        const auto t0 = Clock::now();
        feeder.sendTo(t.port, datagram);
        int64_t got = t.listener->receiveFrame(500ms);
        while (got >= 0 && got < feeder.currentFrame())
            got = t.listener->receiveFrame(500ms); // a late packet of an earlier frame
        const auto t1 = Clock::now();
        if (i >= static_cast<int>(targets.size()) * o.warmup)
        {
            if (got < 0)
                ++t.lost;
            else if (got != feeder.currentFrame())
                ++t.mismatched;
            else
                t.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        if (o.gapMicros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(o.gapMicros));
    }

    int result = 0;
    for (auto& t : targets)
    {
        if (t.micros.empty())
        {
            std::fprintf(stderr, "no packet from %s matched its datagram\n", t.what);
            return 1;
        }
        report(t.micros, t.what, t.lost, t.mismatched);
        result |= t.lost == 0 && t.mismatched == 0 ? 0 : 1;
    }
    if (targets.size() == 2)
        std::printf("the program against the floor: median %.2fx, p99 %.2fx\n",
                    percentile(targets[0].micros, 0.5) / percentile(targets[1].micros, 0.5),
                    percentile(targets[0].micros, 0.99) / percentile(targets[1].micros, 0.99));
    return result;
}

int run(const Options& o)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        std::fprintf(stderr, "no DISPLAY: run under an X server (e.g. scripts/with-display)\n");
        return 1;
    }
    if (!o.app.existsAsFile())
    {
        std::fprintf(stderr, "program not found: %s\n", o.app.getFullPathName().toRawUTF8());
        return 1;
    }

    // A throw-away home with the set-up: Art-Net on to loopback, deck 1 from loopback.
    const tool_support::ScratchHome home;
    auto settings = SettingsFile::defaults();
    settings.fps = fps;
    settings.port = static_cast<uint16_t>(o.dataPort);
    settings.sendArtNetTC = true;
    settings.artnetIP = "127.0.0.1";
    settings.oscPort = static_cast<uint16_t>(o.oscPort);
    SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(settings));
    DeckAssignments::save(DeckAssignments::defaultFile(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });

    ArtNetListener artnet;
    if (!artnet.isBound())
    {
        std::fprintf(stderr, "cannot bind the Art-Net port %d\n", artnet::timecodePort);
        return 1;
    }
    FrameFeeder feeder(o.dataPort);
    // The floor: a bare responder on the next port, answering to the next Art-Net port.
    std::unique_ptr<ArtNetListener> floorListener;
    std::unique_ptr<Responder> responder;
    if (o.floor)
    {
        floorListener = std::make_unique<ArtNetListener>(artnet::timecodePort + 1);
        responder = std::make_unique<Responder>(o.dataPort + 1, artnet::timecodePort + 1);
        if (! floorListener->isBound() || ! responder->started())
        {
            std::fprintf(stderr, "cannot start the bare responder\n");
            return 1;
        }
    }
    X11Session x;
    if (!x.ok())
    {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }

    Program app(o.app.getFullPathName().toStdString());
    if (!app.started())
    {
        std::fprintf(stderr, "cannot start %s\n", o.app.getFullPathName().toRawUTF8());
        return 1;
    }

    if (o.verbose)
        std::printf("program started, process %d\n", static_cast<int>(app.id()));
    int result = 1;
    const Window window = x.waitForWindow(windowTitle, app.id(), 30s);
    if (window == 0)
    {
        std::fprintf(stderr, "the program's window did not appear\n");
    }
    else
    {
        // Select deck 1 over OSC, then click Go Live until timecode flows. A
        // selection that has not landed yet shows as live but silent: the next
        // round's stream before the click tells the two apart.
        juce::OSCSender select;
        select.connect("127.0.0.1", o.oscPort + 1);
        bool live = false;
        for (int attempt = 0; attempt < 10 && !live && app.running(); ++attempt)
        {
            select.send(juce::OSCMessage("/deck/select", 1));
            if (o.verbose)
                std::printf("selecting deck 1, attempt %d\n", attempt + 1);
            live = artnetFlows(feeder, artnet, 400ms);
            if (!live)
            {
                // The window may have been rebuilt since it first appeared.
                if (const Window current = x.waitForWindow(windowTitle, app.id(), 5s))
                    x.clickGoLive(current, o.verbose);
                live = artnetFlows(feeder, artnet, 800ms);
            }
        }
        if (!live)
        {
            std::fprintf(stderr, "no Art-Net timecode: could not make the program live\n");
        }
        else
            result = measure(o, feeder, artnet, floorListener.get());
        if (const Window current = x.waitForWindow(windowTitle, app.id(), 1s))
            x.requestClose(current);
    }

    if (o.verbose)
        std::printf("asked the program to quit\n");
    std::fflush(stdout);
    if (!app.waitForExit(10s))
    {
        std::fprintf(stderr, "the program did not quit; killing it\n");
        app.kill();
    }
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
    {
        usage();
        return 2;
    }
    if (!tool_support::ensurePrivateNetwork(o.inNamespace, o.netnsRun, argc, argv))
        return 3;
    return run(o);
}
