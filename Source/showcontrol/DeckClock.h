// The selected deck's motion as the timecode outputs need it: where the deck is
// at any instant, whether it plays forward, stands or runs backwards, and how
// fast its positions advance, estimated from deck records and their arrival
// times. Pure logic; time comes from the caller.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

/** What the outputs know of the deck at one record: a fitted position at the
    record's arrival, the speed at which positions advance (1 = real time), the
    deck's heading, how far it can be assumed to go before the next change of
    position must come, and an epoch that changes at every break in the motion
    (a jump, a stop, a start, a turn, a return after silence, another deck).
    Trivially copyable, so it can be handed to the audio thread whole. */
struct DeckMotion
{
    using Clock = std::chrono::steady_clock;

    /** Speeds an output may follow with continuous labels: LTC and MIDI
        timecode readers lock to about ten per cent either way. */
    static constexpr double maxDeviation = 0.10;
    /** No record for this long: the deck counts as standing, for an output
        that followed it where the extrapolation reached (it never steps
        back), for one that takes it over (DeckClock::motionAt) at its newest
        record. Sources that send only 4 records a second,
        100 ms late now and then, leave gaps of 0.35 s. */
    static constexpr double staleAfter = 0.5;

    double position = 0.0;  ///< timecode seconds at `at`
    Clock::time_point at {};    ///< when the position was fitted (last change of position)
    Clock::time_point heard {}; ///< newest record, changed or not
    /** How far the deck can be when the next change of position is due at
        the latest (timecode seconds). While moving, the extrapolation goes
        no further: beyond it the deck may have stopped, and no output shows
        a time the next record could take back. Right after a stop, where the
        deck can be by the time a record could show it playing again: an
        output that holds no more than that goes on from its time, by one,
        when the deck does. Otherwise the position. */
    double reach = 0.0;
    /** While moving: no change of position by then, and the deck stands. */
    Clock::time_point standsAfter {};
    double speed = 0.0;     ///< measured rate of advance; 0 unless moving forward
    uint32_t epoch = 0;     ///< changes at every break in the motion
    /** Counts the times the deck went back: a jump back, running backwards,
        another deck. An output never shows a time behind one it showed
        unless this changed since. */
    uint32_t backs = 0;
    /** Which selection of a deck this motion belongs to: it changes each
        time another deck is selected, so an output waiting for the new deck
        knows its motion from the old one's, whatever the old deck did. */
    uint32_t selection = 0;
    /** The newest position the deck is known to have reached (timecode
        seconds): the newest record's, unless it carries a position the
        deck's motion already passed (a record out of order, a late copy, a
        paused deck reported a little behind), which is no news. It goes
        back only where the deck went back (`backs` changed) or runs
        backwards. The outputs that send a label as the frame changes show
        it, and the cue check follows it. */
    double reported = 0.0;
    bool valid = false;     ///< a record has been seen
    bool moving = false;    ///< playing forward
    bool reversing = false; ///< positions running backwards
    /** The newest record stepped back from a deck not running backwards:
        only the next one tells whether the deck went back (a jump, or it
        starts to run backwards) or the record was one it had passed. Until
        then nothing changes: the outputs go on as the deck did. */
    bool doubting = false;

    /** While moving forward, the position extrapolated to `t`, up to `reach`;
        otherwise the newest position. Pure. */
    double positionAt(Clock::time_point t) const noexcept;

    /** Moving forward, and a change of position is not overdue at `t`. */
    bool movingAt(Clock::time_point t) const noexcept;

    /** A record came within `staleAfter` before `t`. */
    bool heardAt(Clock::time_point t) const noexcept;

    /** Running backwards and heard from recently enough at `t`. */
    bool reversingAt(Clock::time_point t) const noexcept;

    /** Moving at a speed readers follow (within maxDeviation of 1). */
    bool followableAt(Clock::time_point t) const noexcept;

    /** How far a speed measured through late records may be off: records
        that come later and later for a while tilt the line by up to about
        this much. */
    static constexpr double measureTolerance = 0.02;

    /** For an output already following the deck: moving at a speed within
        maxDeviation of 1 give or take measureTolerance. A deck playing just
        inside the range is measured just outside it now and then; the
        output goes on following at the nearest speed readers follow rather
        than stand on a frame. */
    bool stillFollowableAt(Clock::time_point t) const noexcept;

    /** The speed clamped to the followable range. */
    double followSpeed() const noexcept;
};

/** Fed one record at a time (position in timecode seconds, arrival time), it
    keeps one model of the deck: a line, on which each record is the deck's
    position when it was sent, arriving some time later (never earlier, never
    out of order). So the deck lies on or above every record, and the records
    that came soonest lie on its line. The line's slope is fitted through the
    recent history, leaving out records held up far longer than the stream's
    usual lateness (those delivered in a bunch after a hold-up); it runs
    through the recent record that came soonest, but no further ahead of the
    newest one than records have been late. A history that keeps to one line
    within that lateness shows the speed the deck plays at, which a start
    takes up again; braking and a change of pitch bend the records away from
    any line. The stream's rhythm, the longest wait between two changes of
    position in steady play and how many records it took, says how far the
    deck can be assumed to run on without news and when a change is overdue:
    a repeated position is news that the deck is still there, not a stop,
    until then. A record too far ahead of the line is a jump. A position
    behind the one before is judged with the record after it: one back on
    the deck's way shows it was a record the deck had passed (out of order,
    or a late copy), and nothing changes; otherwise the deck went back (a
    jump back, and one further back still means it runs backwards). One
    thread only. */
class DeckClock final
{
public:
    using Clock = DeckMotion::Clock;

    /** A record this far ahead of the predicted position is a jump (seconds). */
    static constexpr double jumpTolerance = 0.08;

    /** The history is sized in time: the longest span the fit needs (2 s)
        and the longest wait for a change of position (half a second, beyond
        which the deck stands), at up to `recordRate` records a second. A
        faster source's history is thinned instead, so that it still spans
        what the fit needs; nothing grows on the socket thread. */
    static constexpr double historySeconds = 2.5;
    static constexpr double recordRate = 128.0;

    /** Adds a record and returns the motion it gives. Non-finite positions are
        ignored. No allocation. */
    const DeckMotion& add(double position, Clock::time_point arrival) noexcept;

    /** Forget the deck (another deck is selected): the next record starts a
        new epoch at nominal speed. */
    void reset() noexcept;

    const DeckMotion& motion() const noexcept { return current; }

    /** The motion an output taking the deck over at `t` follows: the
        newest one, but a deck not heard of for DeckMotion::staleAfter (its
        source gone quiet) stands at its newest record. */
    DeckMotion motionAt(Clock::time_point t) const noexcept;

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

    // The judgement of one record, step by step (add).
    void begin(double position, Clock::time_point arrival) noexcept;
    void returnAfterSilence(double position, Clock::time_point arrival) noexcept;
    void judge(double position, Clock::time_point arrival) noexcept;
    void settleDoubt(double position) noexcept;
    void stepForward(double position, Clock::time_point arrival) noexcept;
    void stepBack(double position, Clock::time_point arrival) noexcept;
    void repeat(double position, Clock::time_point arrival) noexcept;
    void holdBack(double position, Clock::time_point arrival) noexcept;
    void goBack(const Sample& to) noexcept;
    void runBack(double position, Clock::time_point arrival) noexcept;
    void addToHistory(double position, Clock::time_point arrival) noexcept;
    void report(double position, uint32_t backsBefore) noexcept;

    void restart(double position, Clock::time_point arrival, Heading heading) noexcept;
    // The fit of the history (fit), step by step.
    struct LineFit;
    void fit(Clock::time_point arrival) noexcept;
    std::pair<double, double> point(size_t i, Clock::time_point arrival) const noexcept;
    double measure(const LineFit& all, double span, Clock::time_point arrival) noexcept;
    double hullSlope(double middle, Clock::time_point arrival) noexcept;
    double heldUpBeyond(double slope, Clock::time_point arrival) noexcept;
    void notePlayingSpeed(const LineFit& line, double heldUp, double span, Clock::time_point arrival) noexcept;
    void place(double slope, Clock::time_point arrival) noexcept;
    bool crawling(Clock::time_point arrival) const noexcept;
    void noteGap(double seconds, size_t records, Clock::time_point arrival) noexcept;
    bool overdue(Clock::time_point arrival) const noexcept;
    bool tickMissed(Clock::time_point arrival) const noexcept;
    void bound() noexcept;
    double expectedGap() const noexcept;
    double lateness() const noexcept;
    double overdueAfter() const noexcept;
    double historySpan() const noexcept;

    static constexpr size_t capacity = static_cast<size_t>(historySeconds * recordRate);
    void makeRoom() noexcept;
    std::array<Sample, capacity> history {};
    size_t first = 0, count = 0;
    DeckMotion current;
    double priorSpeed = 1.0; // the speed the deck plays at (histories on one line), kept across breaks
    Sample change {};        // the newest position and when it first arrived
    Sample doubted {};       // the step back the next record judges (current.doubting)
    // Since the motion began (restart): where, how many records, the
    // shortest wait between two of them, and the step it started with.
    Sample motionStart {};
    size_t motionRecords = 0;
    double motionShortestGap = 0.0;
    double startStep = 0.0;
    bool lastChangeBack = false; // the newest change of position was a step back

    // The stream's rhythm: arrival gaps between consecutive changes of
    // position in forward play, kept across breaks (it is the source's, not
    // the motion's), forgotten with the deck: the last 64 of them, and those
    // of the last second where a source sends more, so that the lateness a
    // fast stream shows is judged on as long as a slow one's.
    static constexpr size_t rhythmLength = 64;
    static constexpr size_t rhythmCapacity = static_cast<size_t>(recordRate);
    std::array<double, rhythmCapacity> gaps {};
    std::array<Clock::time_point, rhythmCapacity> gapAt {};
    size_t gapCount = 0, gapFirst = 0;
    double longestGap = 0.0, shortestGap = 0.0;
    // ... and how many records each of those waits took.
    std::array<size_t, rhythmCapacity> runs {};
    size_t longestRun = 0;
    size_t recordsSinceChange = 0; // records since the newest change of position
    // How late records usually come, judged on the same waits: their
    // arrivals against the records sent (scratch space: the lower hull of
    // those, and how far each lies above its line).
    double arrivalSpread = 0.0;
    std::array<std::pair<double, double>, rhythmCapacity + 1> rhythmHull {};
    std::array<double, rhythmCapacity> arrivalLate {};
    double recordGap = 0.0;  // between the newest two records, changed or not
    // Scratch space of the fit: the upper hull of the history (seconds before
    // the newest record, position relative to it), and how late each record
    // of the history came.
    std::array<std::pair<double, double>, capacity> hull {};
    std::array<double, capacity> late {}, sorted {};
};
