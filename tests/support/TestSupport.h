// Shared test scaffolding: a temporary home folder, a message-loop pump, and
// a loopback UDP probe. Every socket test runs inside a private network
// namespace (see scripts/netns-run), so loopback is all there is.
#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its life,
    so nothing a test does touches the real support folder. */
class TempHome
{
public:
    TempHome();
    ~TempHome();
    juce::File home() const { return folder; }
    /** The support folder the program uses under this home. */
    juce::File supportFolder() const;

private:
    juce::File folder;
    std::string oldHome, oldXdg;
    bool hadHome = false, hadXdg = false;
};

/** The deadline for a wait on another thread or process: only a failure
    reaches it, so it is generous enough for a loaded two-core machine. */
inline constexpr std::chrono::seconds generousWait { 20 };

/** The same for a whole program starting up or shutting down: with many tests
    sharing the cores and one X server, a window can take far longer to appear
    or to hear its close request. */
inline constexpr std::chrono::seconds processWait { 60 };

/** Runs the JUCE message loop until `done` returns true or the timeout passes.
    Returns the last value of `done`. Call on the message thread. */
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/** Runs the message loop for the given time. */
void pumpFor(std::chrono::milliseconds time);

/** Runs the message loop until every message posted before the call (a
    button's click, an async notification) has been handled: a marker posted
    now comes out after them. Returns false if it did not within the timeout. */
bool pumpPosted(std::chrono::milliseconds timeout = generousWait);

/** Waits (without the message loop) until `done` holds or the timeout passes. */
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/** A UDP socket bound on loopback (port 0 = any free port) that can send to
    and receive from the program under test. */
class UdpProbe
{
public:
    explicit UdpProbe(int port = 0, const juce::String& address = "127.0.0.1");
    int port() const;
    bool send(const juce::String& host, int port, const std::vector<uint8_t>& bytes);

    struct Datagram
    {
        std::vector<uint8_t> bytes;
        juce::String sender;
        int senderPort = 0;
    };
    /** Next datagram within the timeout, or nothing. */
    std::optional<Datagram> receive(std::chrono::milliseconds timeout);
    /** Every datagram that arrives within the given time, and every one
        still queued when it ends. */
    std::vector<Datagram> receiveAll(std::chrono::milliseconds window);
    /** Receives until `count` datagrams are in or the timeout passes, then
        listens for `surplus` more, so a count that is too high shows too. */
    std::vector<Datagram> receiveCount(size_t count, std::chrono::milliseconds timeout = generousWait,
                                       std::chrono::milliseconds surplus = std::chrono::milliseconds(100));

    juce::DatagramSocket& socket() { return sock; }

private:
    juce::DatagramSocket sock { true };
};

/** Runs a program and returns its exit code (or -1 on timeout, after killing it)
    and everything it printed. */
struct ProcessResult
{
    int exitCode = -1;
    juce::String output;
};
ProcessResult runProcess(const juce::StringArray& args, std::chrono::milliseconds timeout,
                         const std::function<void(juce::ChildProcess&)>& whileRunning = {});
} // namespace testing_support

namespace testing_support
{
/** Number of threads of this process. */
int threadCount();
/** The names of this process's threads (empty where the system does not tell). */
std::vector<std::string> threadNames();
/** True when this process has a thread of that name and every such thread is
    asleep (blocked in a system call, e.g. a receive), not running. */
bool threadsAsleep(const std::string& name);
} // namespace testing_support
