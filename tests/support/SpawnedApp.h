// A child program whose process id the test knows, so that its windows can be
// told apart from other tests' windows on a shared X display.
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace testing_support
{
/** Starts a program with the test's environment, its output discarded. The
    destructor kills it (by its id) if it is still running. */
class SpawnedApp final
{
public:
    explicit SpawnedApp(const juce::StringArray& args);
    ~SpawnedApp();

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    /** Its exit code once it has ended within the timeout; nothing otherwise
        (or when it died of a signal, reported as 128 + signal). */
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    /** Asks each top-level window of this process to close, the way a window
        manager's close button does. Needs a running window manager: without
        one JUCE windows carry no close protocol. Returns false while the
        process has no window. */
    bool requestClose() const;

private:
    pid_t pid = -1;
    std::optional<int> exitCode;

    JUCE_DECLARE_NON_COPYABLE(SpawnedApp)
};
} // namespace testing_support
