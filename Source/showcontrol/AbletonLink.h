// The shared tempo and beat session: the selected deck's tempo becomes the
// session tempo and each beat change is forced onto the shared bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class AbletonLink final
{
public:
    /** Joins nothing yet: the session starts disabled at 120 bpm. The Link
        library starts its own threads here. */
    AbletonLink();
    /** Leaves the session and stops the library's threads. */
    ~AbletonLink();

    AbletonLink(const AbletonLink&) = delete;
    AbletonLink& operator=(const AbletonLink&) = delete;

    /** Message thread: switch participation on or off; the tempo is untouched. */
    void enable(bool on);
    /** Any thread. */
    bool isEnabled() const;

    /** Socket thread: forces beat (beat - 1) of a 4-beat bar at the current
        time, once per change of value (LinkFilter::beat). May lock briefly;
        not for the audio thread. */
    void setBeat(double beat);

    /** Socket thread and message thread: commits bpm clamped to 20..999, once
        per change of the value passed in (LinkFilter::tempo). The same value
        again commits nothing, whatever another peer has set meanwhile. May
        lock briefly; not for the audio thread. */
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
