// The selected deck's motion as the timecode outputs need it: where the deck is
// at any instant, whether it plays forward, stands or runs backwards, and how
// fast its positions advance, estimated from deck records and their arrival
// times. Pure logic; time comes from the caller.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

/** What the outputs know of the deck at one record: a fitted position at the
    record's arrival, the speed at which positions advance (1 = real time), the
    deck's heading, and an epoch that changes at every break in the motion (a
    jump, a stop, a start, a turn, a return after silence, another deck).
    Trivially copyable, so it can be handed to the audio thread whole. */
struct DeckMotion
{
    using Clock = std::chrono::steady_clock;

    /** Speeds an output may follow with continuous labels: LTC and MIDI
        timecode readers lock to about ten per cent either way. */
    static constexpr double maxDeviation = 0.10;
    /** No record for this long: the deck counts as standing where the
        extrapolation reached. Sources that send only 4 records a second,
        100 ms late now and then, leave gaps of 0.35 s. */
    static constexpr double staleAfter = 0.5;
    /** A position unchanged for this long is a stop. A little over two frame
        periods at 25 fps: longer than the steps in which a source's audio
        engine advances (2,048 samples at 44.1 kHz is 46 ms), so repeated and
        stair-stepped positions of a playing deck are no stop. */
    static constexpr double standAfter = 0.09;
    /** When a deck stops this little behind the label an output last sent
        (the stop is seen `standAfter` late, and a pause record can lie a hair
        behind the extrapolation), the output holds its label instead of
        stepping back. */
    static constexpr double holdBack = standAfter + 0.1;

    double position = 0.0;  ///< timecode seconds at `at`
    Clock::time_point at {};    ///< when the position was fitted (last change of position)
    Clock::time_point heard {}; ///< newest record, changed or not
    double speed = 0.0;     ///< measured rate of advance; 0 unless moving forward
    uint32_t epoch = 0;     ///< changes at every break in the motion
    bool valid = false;     ///< a record has been seen
    bool moving = false;    ///< playing forward
    bool reversing = false; ///< positions running backwards

    /** Extrapolated position at `t` while moving forward; beyond `staleAfter`
        it stays where the extrapolation reached. Otherwise the newest
        position. Pure. */
    double positionAt(Clock::time_point t) const noexcept;

    /** Moving forward and heard from recently enough at `t`. */
    bool movingAt(Clock::time_point t) const noexcept;

    /** Running backwards and heard from recently enough at `t`. */
    bool reversingAt(Clock::time_point t) const noexcept;

    /** Moving at a speed readers follow (within maxDeviation of 1). */
    bool followableAt(Clock::time_point t) const noexcept;

    /** The speed clamped to the followable range. */
    double followSpeed() const noexcept;
};

/** Fed one record at a time (position in timecode seconds, arrival time), it
    fits a line through the last second of changes of position (at least the
    last 16, when a source sends only a few a second): the slope is the deck's
    speed, smoothed over the arrival jitter of single records, and the line
    runs through the recent change that came soonest (records are only ever
    late, never reordered). A repeated position is news that the deck is still
    there, not a stop; the deck stands once its position has stayed for
    `standAfter` or it has gone silent. A record too far ahead of the line is a
    jump; a position behind the one before is a jump back, and a second one
    right after it means the deck runs backwards. One thread only. */
class DeckClock final
{
public:
    using Clock = DeckMotion::Clock;

    /** A record this far ahead of the predicted position is a jump (seconds). */
    static constexpr double jumpTolerance = 0.08;

    /** Adds a record and returns the motion it gives. Non-finite positions are
        ignored. No allocation. */
    const DeckMotion& add(double position, Clock::time_point arrival) noexcept;

    /** Forget the deck (another deck is selected): the next record starts a
        new epoch at nominal speed. */
    void reset() noexcept;

    const DeckMotion& motion() const noexcept { return current; }

private:
    enum class Heading
    {
        standing,
        forward,
        backward
    };

    struct Sample
    {
        double position;
        Clock::time_point at;
    };

    void restart(double position, Clock::time_point arrival, Heading heading) noexcept;
    void fit(Clock::time_point arrival) noexcept;

    static constexpr size_t capacity = 128;
    std::array<Sample, capacity> history {};
    size_t first = 0, count = 0;
    DeckMotion current;
    double priorSpeed = 1.0; // the last well-measured speed, kept across jumps
    Sample change {};        // the newest position and when it first arrived
    bool lastChangeBack = false; // the newest change of position was a step back
};
