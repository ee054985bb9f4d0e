// The quit signals: a self-pipe from the signal handler to the message loop.
#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace
{
// Each index here matches the handler saved in `previous` at the same index.
constexpr int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };

// Everything the handler reads is set before the handlers are installed.
int pipeRead = -1;
int pipeWrite = -1;
long long graceNs = 0;
std::atomic<long long> firstSignalNs { 0 }; // 0: no quit signal yet
static_assert(std::atomic<long long>::is_always_lock_free, "the signal handler needs a lock-free atomic");

struct sigaction previous[std::size(quitSignals)] {};
bool installed = false;
std::function<void()> quitCallback;

long long monotonicNs() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Never 0, which stands for "no signal yet".
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec + 1;
}

// Async-signal-safe: clock_gettime, write and _exit only.
extern "C" void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    const long long now = monotonicNs();
    long long first = 0;
    // Only the first signal swaps 0 for its time and writes a byte. A later one finds that time in
    // `first`, does nothing within the grace period, and after it exits with 128 + the signal (143
    // for SIGTERM).
    if (firstSignalNs.compare_exchange_strong(first, now))
    {
        const auto byte = static_cast<unsigned char>(signal);
        // On the non-blocking pipe a full buffer drops the byte instead of blocking the handler;
        // any byte already waiting wakes the loop anyway.
        [[maybe_unused]] const auto written = ::write(pipeWrite, &byte, 1);
    }
    else if (now - first >= graceNs)
    {
        ::_exit(128 + signal);
    }
    // Restored so the interrupted code never sees an errno changed by write.
    errno = savedErrno;
}

void closePipe()
{
    for (int* fd : { &pipeRead, &pipeWrite })
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
} // namespace

namespace QuitSignals
{
bool install(std::function<void()> onQuit, std::chrono::milliseconds grace)
{
#if JUCE_LINUX
    // A second install first undoes the first, closing its pipe and restoring the saved handlers.
    uninstall();

    int fds[2] = { -1, -1 };
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    pipeRead = fds[0];
    pipeWrite = fds[1];
    // Set before sigaction below, since the handler reads these without a lock.
    graceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
    firstSignalNs.store(0);
    quitCallback = std::move(onQuit);

    juce::LinuxEventLoop::registerFdCallback(pipeRead, [](int fd) {
        unsigned char drained[16];
        // Drained to empty so the descriptor stops reading as ready, and the callback runs once
        // for each wake-up.
        while (::read(fd, drained, sizeof(drained)) > 0)
        {
        }
        if (quitCallback)
            quitCallback();
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // While the handler runs, the other quit signals wait instead of interrupting it on the same
    // thread.
    for (const int s : quitSignals)
        sigaddset(&action.sa_mask, s);
    // System calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(quitSignals); ++i)
        ::sigaction(quitSignals[i], &action, &previous[i]);
    installed = true;
    return true;
#else
    juce::ignoreUnused(onQuit, grace);
    return false;
#endif
}

void uninstall()
{
#if JUCE_LINUX
    // Handlers and the loop callback are restored only after a successful install; the pipe and
    // callback are cleared in every case.
    if (installed)
    {
        for (size_t i = 0; i < std::size(quitSignals); ++i)
            ::sigaction(quitSignals[i], &previous[i], nullptr);
        juce::LinuxEventLoop::unregisterFdCallback(pipeRead);
        installed = false;
    }
    closePipe();
    quitCallback = nullptr;
    firstSignalNs.store(0);
#endif
}
} // namespace QuitSignals
