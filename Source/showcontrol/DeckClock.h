// The selected deck's motion as the timecode outputs need it: where the deck is
// at any instant and how fast its positions advance, estimated from deck
// records and their arrival times. Pure logic; time comes from the caller.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

/** What the outputs know of the deck at one record: a fitted position at the
    record's arrival, the speed at which positions advance (1 = real time) and
    an epoch that changes at every break in the motion (a jump, a stop, a
    start, a return after silence, another deck). Trivially copyable, so it can
    be handed to the audio thread whole. */
struct DeckMotion
{
    using Clock = std::chrono::steady_clock;

    /** Speeds an output may follow with continuous labels: LTC and MIDI
        timecode readers lock to about ten per cent either way. */
    static constexpr double maxDeviation = 0.10;
    /** Records later than this after the last one: the deck counts as
        standing, and positions are no longer extrapolated. */
    static constexpr double staleAfter = 0.3;

    double position = 0.0;  ///< timecode seconds at `at`
    Clock::time_point at {};
    double speed = 0.0;     ///< measured rate of advance; 0 while standing
    uint32_t epoch = 0;     ///< changes at every break in the motion
    bool valid = false;     ///< a record has been seen
    bool moving = false;

    /** Extrapolated position at `t`; beyond `staleAfter` it stays where the
        extrapolation reached. Pure. */
    double positionAt(Clock::time_point t) const noexcept;

    /** Moving and heard from recently enough at `t`. */
    bool movingAt(Clock::time_point t) const noexcept;

    /** Moving at a speed readers follow (within maxDeviation of 1). */
    bool followableAt(Clock::time_point t) const noexcept;

    /** The speed clamped to the followable range. */
    double followSpeed() const noexcept;
};

/** Fed one record at a time (position in timecode seconds, arrival time), it
    fits a line through the last second of records: the slope is the deck's
    speed, smoothed over the arrival jitter of single records, and the line
    runs through the record that came soonest (records are only ever late). A
    record too far ahead of the line, two in a row too far behind it, an
    unchanged position, movement after a stop, or a record after a silence
    starts a new epoch; a lone record behind the line is left out. One thread
    only. */
class DeckClock final
{
public:
    using Clock = DeckMotion::Clock;

    /** A record this far from the predicted position is a jump (seconds). */
    static constexpr double jumpTolerance = 0.08;

    /** Adds a record and returns the motion it gives. No allocation. */
    const DeckMotion& add(double position, Clock::time_point arrival) noexcept;

    /** Forget the deck (another deck is selected): the next record starts a
        new epoch at nominal speed. */
    void reset() noexcept;

    const DeckMotion& motion() const noexcept { return current; }

private:
    struct Sample
    {
        double position;
        Clock::time_point at;
    };

    void restart(double position, Clock::time_point arrival, bool moving) noexcept;
    void fit(Clock::time_point arrival) noexcept;

    static constexpr size_t capacity = 128;
    std::array<Sample, capacity> history {};
    size_t first = 0, count = 0;
    DeckMotion current;
    double priorSpeed = 1.0; // the last well-measured speed, kept across jumps
    double lastPosition = 0.0;
    std::optional<Sample> suspect; // a record behind the line, not yet believed
    double suspectError = 0.0;     // how far behind it was
};
