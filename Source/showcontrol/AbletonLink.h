// The shared tempo and beat session: the selected deck's tempo becomes the
// session tempo and each beat change is forced onto the shared bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class AbletonLink final
{
public:
    /** Milliseconds on a monotonic clock; paces the re-commits of the deck's
        tempo. Called under the wrapper's lock; must not throw. */
    using Clock = std::function<int64_t()>;

    /** How often the session is checked against the deck's tempo while the
        same tempo keeps arriving: another peer's change is undone within this
        time, with at most one commit each time. */
    static constexpr int64_t recheckMs = 500;

    /** Joins nothing yet: the session starts disabled at 120 bpm. The Link
        library starts its own threads here. An empty clock uses the steady clock. */
    explicit AbletonLink(Clock clock = {});
    /** Leaves the session and stops the library's threads. */
    ~AbletonLink();

    AbletonLink(const AbletonLink&) = delete;
    AbletonLink& operator=(const AbletonLink&) = delete;

    /** Message thread: switch participation on or off; the tempo is untouched. */
    void enable(bool on);
    /** Any thread. */
    bool isEnabled() const;

    /** Socket thread: forces beat (beat - 1) of a 4-beat bar at the current
        time, once per change of value. Ignored when off, for a beat outside 1 to
        4, and for the same value as last time. May lock briefly; not for the
        audio thread. */
    void setBeat(double beat);

    /** Socket thread and message thread: commits bpm clamped to 20..999, once
        per change of the value passed in. The deck leads: when the same value
        comes again and another peer has set the session to another tempo, it
        is committed again, at most once per recheckMs. Ignored when off, and
        for 0 (a deck without a track) or a value that is not finite: the
        session keeps its tempo. May lock briefly; not for the audio thread. */
    void setBPM(double bpm);

    /** Any thread: the last values passed on (tempo unclamped). */
    double lastTempo() const;
    double lastBeat() const;

    /** Any thread: the session as Link sees it now. */
    double sessionTempo() const;
    /** Phase of the session's 4-beat bar now, in [0, 4). */
    double sessionPhase() const;
    std::size_t numPeers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
