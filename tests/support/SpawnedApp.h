// A child program whose process id the test knows, so that its windows can be
// told apart from other tests' windows on a shared X display.
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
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

    /** Presses and releases the left button at (x, y) of that window by
        events sent straight to it, the pointer left where it is. The program
        takes clicks sent so in the order sent, each where it was aimed,
        whatever the window manager or the load does meanwhile: a click
        through the server's input path (clickAt) can be held by the window
        manager's grab (it decides on the focus) while a later one moves the
        pointer on, and is then taken where the pointer went. Returns false
        while the process has no window. */
    bool sendClick(int x, int y) const;

    /** Whether that window shows more than one colour in the area at (x, y),
        `width` by `height` (its own coordinates): text or any other mark
        drawn there on a plain ground. False without a window. */
    bool showsMarksIn(int x, int y, int width, int height) const;

    /** The atom names in that window's _NET_WM_STATE (as the window manager
        keeps it), e.g. "_NET_WM_STATE_ABOVE". Empty without a window. */
    juce::StringArray windowStates() const;

private:
    pid_t pid = -1;
    std::optional<int> exitCode;

    JUCE_DECLARE_NON_COPYABLE(SpawnedApp)
};

/** Holds the window manager of the test's display (the TINDREL_WM program
    whose DISPLAY is the test's) stopped for its lifetime, as a window manager
    too busy to answer is: what it holds (a click it grabbed to decide on the
    focus, a request to keep a window above) waits until it runs again. It is
    held only at a moment when the X server still answers everyone else (a
    window manager stopped while it holds the whole server would stop every
    client) and `settled` holds (e.g. the program's window shows); it is let
    run and stopped again until then, within the timeout. */
class WindowManagerPause final
{
public:
    explicit WindowManagerPause(std::function<bool()> settled = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /** Lets it run again. */
    ~WindowManagerPause();

    /** False when no such window manager was found to stop at a settled moment. */
    bool holding() const { return wm > 0; }

private:
    pid_t wm = -1;

    JUCE_DECLARE_NON_COPYABLE(WindowManagerPause)
};
} // namespace testing_support
