// Turns the operating system's quit signals (SIGTERM, SIGINT, SIGHUP: logout,
// shut-down, `kill`, Ctrl-C) into the same orderly quit as the close button,
// so the stores are written and the threads joined before the process ends.
#pragma once

#include <chrono>
#include <functional>

namespace QuitSignals
{
/** Catches SIGTERM, SIGINT and SIGHUP. The first of them makes the message
    loop call `onQuit` (once) on the message thread. Signals that follow it
    within `grace` are ignored, since a logout sends SIGTERM and SIGHUP
    together; one that comes later finds the quit hung and ends the process
    at once with status 128 + the signal. The handler itself only writes one
    byte to a pipe (async-signal-safe, from whichever thread receives it).
    Message thread, after the message manager exists; signals that arrive
    before the loop runs are handled when it does. Returns false when the
    pipe or the handlers could not be set up. Linux only (false elsewhere). */
bool install(std::function<void()> onQuit, std::chrono::milliseconds grace = std::chrono::seconds(2));

/** Restores the previous handlers and closes the pipe. Message thread. */
void uninstall();
} // namespace QuitSignals
