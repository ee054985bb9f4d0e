// A child program whose process id the test knows, so that its windows can be
// told apart from other tests' windows on a shared X display.
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <utility>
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

    /** The size of this process's largest visible top-level window (its main
        window), if any. The two calls below act on the same window. */
    std::optional<std::pair<int, int>> windowSize() const;

    /** How many visible top-level windows this process has (its main window,
        its open tool windows and any the toolkit shows). */
    int windowCount() const;

    /** Waits until that window is `width` by `height`, asking again only when
        the window manager reports a top-level window made, mapped or changed
        (at least once a second), so the X server is not kept busy by the
        asking. False when the timeout passes first. */
    bool waitForWindowSize(int width, int height, std::chrono::milliseconds timeout) const;

    /** Presses and releases the left mouse button at (x, y) of that window
        (through XTest when the library is there, else by events sent to the
        window). Returns false while the process has no window. */
    bool clickAt(int x, int y) const;

    /** Clicks at (x, y) as clickAt does and waits until the program has
        handled the click, the pointer resting on it meanwhile: a button
        follows the real pointer while it is held, so a pointer moved on
        before the program has taken the release can undo the click. To know
        when it has, this presses at (idleX, idleY) of the window, a place
        where a press does nothing, by events sent to the window, and waits
        for the program to ask the window manager to activate its window for
        both presses, as it does for every press it handles. False when that
        does not happen within the timeout or there is no window. */
    bool clickUntilHandled(int x, int y, int idleX, int idleY, std::chrono::milliseconds timeout) const;

    /** The atom names in that window's _NET_WM_STATE (as the window manager
        keeps it), e.g. "_NET_WM_STATE_ABOVE". Empty without a window. */
    juce::StringArray windowStates() const;

private:
    pid_t pid = -1;
    std::optional<int> exitCode;

    JUCE_DECLARE_NON_COPYABLE(SpawnedApp)
};
} // namespace testing_support
