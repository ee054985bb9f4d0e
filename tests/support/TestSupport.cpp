/*
 * Sets up a private home folder, drives the JUCE message loop or a plain wait until a condition
 * holds, trades UDP datagrams on loopback, runs child programs to completion and reads this
 * process's threads from /proc. TempHome swaps HOME and XDG_CONFIG_HOME for its lifetime and puts
 * them back in its destructor. pumpUntil underlies pumpFor and pumpPosted, while waitUntil does
 * the same job without running the loop. UdpProbe's receive is the single read that receiveAll and
 * receiveCount build on. Each thread helper reads /proc/self/task afresh, so its answer holds for
 * the moment of the call.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace testing_support
{
TempHome::TempHome()
{
    // The unique temporary path is made into a folder, not a file, before anything is placed under
    // it.
    folder = juce::File::createTempFile("tindrel-home");
    folder.createDirectory();
    // Whether each variable was set is kept apart from its value, so the destructor can tell an
    // unset variable (unset again) from one set to an empty text (restored).
    if (const char* h = std::getenv("HOME")) { hadHome = true; oldHome = h; }
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) { hadXdg = true; oldXdg = x; }
    const auto path = folder.getFullPathName().toStdString();
    setenv("HOME", path.c_str(), 1);
    // XDG_CONFIG_HOME points inside the new home, so supportFolder's ".config/..." path is where
    // the program looks.
    setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
}

TempHome::~TempHome()
{
    if (hadHome) setenv("HOME", oldHome.c_str(), 1); else unsetenv("HOME");
    if (hadXdg) setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    // The old environment is back before the folder goes, so nothing is left pointing at a deleted
    // path.
    folder.deleteRecursively();
}

juce::File TempHome::supportFolder() const
{
    // Must stay in step with the XDG_CONFIG_HOME the constructor sets.
    return folder.getChildFile(".config").getChildFile("Application Support").getChildFile("TindrelViewer");
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // Each pass runs the loop for at most 5 ms, so `done` is checked about that often. At the
    // deadline `done` is asked once more, so a condition met during the last pass still counts.
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto* mm = juce::MessageManager::getInstance();
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        mm->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time)
{
    // A condition that never holds makes pumpUntil run for the whole time.
    pumpUntil([] { return false; }, time);
}

bool pumpPosted(std::chrono::milliseconds timeout)
{
    // The flag is shared, so the posted call can still write to it safely if it runs after a
    // timed-out wait has returned. The queue is first in, first out, so the marker is handled
    // after everything posted before it.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([handled] { handled->store(true); });
    return pumpUntil([&] { return handled->load(); }, timeout);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        // Sleeps 2 ms between checks, for conditions that another thread or process makes true.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

UdpProbe::UdpProbe(int port, const juce::String& address)
{
    // A failed bind is not reported here; port() shows which port, if any, was bound.
    sock.bindToPort(port, address);
}

int UdpProbe::port() const
{
    return sock.getBoundPort();
}

bool UdpProbe::send(const juce::String& host, int port, const std::vector<uint8_t>& bytes)
{
    // True only when the whole datagram went out in one write.
    return sock.write(host, port, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

std::optional<UdpProbe::Datagram> UdpProbe::receive(std::chrono::milliseconds timeout)
{
    // Anything but 1 (a timeout or an error) yields nothing.
    if (sock.waitUntilReady(true, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    Datagram d;
    // A 64 KiB buffer holds the largest UDP payload, so no datagram is cut short; it is then
    // shrunk to the bytes read.
    d.bytes.resize(65536);
    const int n = sock.read(d.bytes.data(), static_cast<int>(d.bytes.size()), false, d.sender, d.senderPort);
    if (n < 0)
        return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
}

std::vector<UdpProbe::Datagram> UdpProbe::receiveAll(std::chrono::milliseconds window)
{
    std::vector<Datagram> all;
    const auto end = std::chrono::steady_clock::now() + window;
    for (;;)
    {
        // Past the window, what is already queued is still read: a reader that
        // was descheduled for the whole window must not leave datagrams behind.
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        // Once `left` is 0 the wait no longer blocks. The loop ends only when such a zero wait
        // finds nothing, so a queue that filled late is still drained.
        if (auto d = receive(left))
            all.push_back(std::move(*d));
        else if (left.count() == 0)
            break;
    }
    return all;
}

std::vector<UdpProbe::Datagram> UdpProbe::receiveCount(size_t count, std::chrono::milliseconds timeout,
                                                       std::chrono::milliseconds surplus)
{
    std::vector<Datagram> all;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (all.size() < count)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // On timeout the datagrams so far come back without the surplus listening.
        if (left.count() <= 0)
            return all;
        if (auto d = receive(left))
            all.push_back(std::move(*d));
    }
    // Only after `count` has been met is there a listen for extras: for example, count 2 with 3
    // datagrams sent returns all 3.
    for (auto& d : receiveAll(surplus))
        all.push_back(std::move(d));
    return all;
}

ProcessResult runProcess(const juce::StringArray& args, std::chrono::milliseconds timeout,
                         const std::function<void(juce::ChildProcess&)>& whileRunning)
{
    ProcessResult r;
    juce::ChildProcess p;
    // If the program fails to start, the result keeps exitCode -1 and no output.
    if (!p.start(args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Read while it runs: a program that prints more than the pipe holds
    // would otherwise wait for the reader for good.
    std::thread reader([&] { r.output = p.readAllProcessOutput(); });
    if (whileRunning)
        whileRunning(p);
    const bool finished = p.waitForProcessToFinish(static_cast<int>(timeout.count()));
    if (!finished)
        p.kill();
    // The thread writes into r, so it is joined before r is returned; after kill the pipe closes
    // and the read ends.
    reader.join();
    // After a timeout the exit code stays -1.
    if (finished)
        r.exitCode = static_cast<int>(p.getExitCode());
    return r;
}
} // namespace testing_support

#include <dirent.h>

namespace testing_support
{
int threadCount()
{
    // Each entry of /proc/self/task is one thread; names that start with '.' are the "." and ".."
    // entries. Gives 0 when /proc cannot be read.
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* e = readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}
} // namespace testing_support

namespace testing_support
{
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* e = readdir(dir))
        {
            if (e->d_name[0] == '.')
                continue;
            // The comm file ends with a newline, which is trimmed off.
            const auto comm = juce::File("/proc/self/task/" + juce::String(e->d_name) + "/comm").loadFileAsString();
            names.push_back(comm.trimEnd().toStdString());
        }
        closedir(dir);
    }
    return names;
}

bool threadsAsleep(const std::string& name)
{
    int found = 0, asleep = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* e = readdir(dir))
        {
            if (e->d_name[0] == '.')
                continue;
            const juce::String task = "/proc/self/task/" + juce::String(e->d_name);
            if (juce::File(task + "/comm").loadFileAsString().trimEnd().toStdString() != name)
                continue;
            ++found;
            // The state follows the name in parentheses, which may hold blanks.
            const auto stat = juce::File(task + "/stat").loadFileAsString();
            // Taking the last ")" still works when the name itself holds one. "S" is the
            // interruptible sleep state.
            asleep += stat.fromLastOccurrenceOf(")", false, false).trimStart().startsWith("S") ? 1 : 0;
        }
        closedir(dir);
    }
    // False when no thread has the name, so a thread that has not started yet does not count as
    // asleep.
    return found > 0 && asleep == found;
}
} // namespace testing_support
