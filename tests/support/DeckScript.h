// A deck as a source reports it, for the timecode outputs' tests: where the
// deck really is at any time (forward, backwards, standing, before zero), the
// records a source sends of it (repeated or stair-stepped positions, late
// arrivals, damaged values) and what phase the deck is in when a label is
// judged. Pure; on fake time in seconds from the run's start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace deck_script
{
/** The deck moves at `speed` (1 = real time, negative = backwards, 0 =
    standing) until `until` seconds. */
struct Segment
{
    double until;
    double speed;
};

struct Script
{
    const char* name;
    double start;                  ///< position at time 0, in seconds
    std::vector<Segment> segments; ///< the last one lasts to the end of the run
    double seconds;                ///< length of the run
    double recordsPerSecond = 60.0;
    /** The source's position advances only this often (its audio buffer):
        records in between repeat the value. 0: every record a new value. */
    double updatePeriod = 0.0;
    /** Each record arrives up to this much late (never out of order). */
    double jitter = 0.0;
    /** Records after a stop report the deck this far behind where it
        stopped (a source rounding its paused position). */
    double pauseBehind = 0.0;
    /** Now and then a record carries NaN, an infinity or an absurd value. */
    bool damaged = false;

    double speedAt(double t) const
    {
        for (const auto& s : segments)
            if (t < s.until)
                return s.speed;
        return segments.back().speed;
    }

    /** Where the deck really is at `t`. */
    double positionAt(double t) const
    {
        double p = start, from = 0.0;
        for (const auto& s : segments)
        {
            const double to = std::min(t, s.until);
            if (to > from)
                p += s.speed * (to - from);
            from = std::max(from, s.until);
            if (from >= t)
                return p;
        }
        return p + segments.back().speed * (t - from);
    }

    /** When the deck last changed its speed at or before `t` (0 at the start). */
    double changedAt(double t) const
    {
        double last = 0.0;
        for (size_t i = 0; i + 1 < segments.size(); ++i)
            if (segments[i].until <= t && segments[i].speed != segments[i + 1].speed)
                last = segments[i].until;
        return last;
    }

    /** The value the source reports in the record sent at `t`. */
    double reportedAt(double t, long index) const
    {
        if (damaged && index % 37 == 36)
        {
            const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1e15, -1e15 };
            return bad[(index / 37) % 5];
        }
        const double sampled = updatePeriod > 0.0 ? std::floor(t / updatePeriod + 1e-9) * updatePeriod : t;
        double p = positionAt(sampled);
        if (pauseBehind > 0.0 && speedAt(sampled) == 0.0 && sampled > 0.0)
            p -= pauseBehind;
        return p;
    }
};

struct Record
{
    double sent, arrival, position;
};

/** Every record of the run in arrival order. Late arrivals come from a fixed
    pseudo-random sequence, so a run is the same every time. */
inline std::vector<Record> records(const Script& s)
{
    std::vector<Record> out;
    uint32_t seed = 12345;
    double lastArrival = -1.0;
    for (long k = 0;; ++k)
    {
        const double sent = static_cast<double>(k) / s.recordsPerSecond;
        if (sent >= s.seconds)
            break;
        seed = seed * 1664525u + 1013904223u;
        const double late = s.jitter * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
        const double arrival = std::max(lastArrival, sent + 0.0005 + late);
        lastArrival = arrival;
        out.push_back({ sent, arrival, s.reportedAt(sent, k) });
    }
    return out;
}

enum class Phase
{
    settling, ///< just after a change of motion: not judged yet
    forward,  ///< playing forward at a steady speed
    backward, ///< running backwards
    standing,
    beforeZero ///< playing forward before the track's start
};

/** The phase the deck is in at `t`. A change of motion is left unjudged for
    a while: `settleStop` after a stop, `settleStart` after the deck starts or
    plays forward again (and after it passes zero). */
inline Phase phaseAt(const Script& s, double t, double settleStop, double settleStart)
{
    const double speed = s.speedAt(t);
    if (speed < 0.0)
        return Phase::backward; // judged from the first instant: no label may run forward
    const double settle = speed > 0.0 ? settleStart : settleStop;
    if (t < s.changedAt(t) + settle || t < settle)
        return Phase::settling;
    if (speed == 0.0)
        return Phase::standing;
    const double p = s.positionAt(t);
    if (p < 0.0)
        return Phase::beforeZero;
    // Passing zero is a change too: the first label is the deck's own.
    if (s.positionAt(t - settleStart) < 0.0)
        return Phase::settling;
    return Phase::forward;
}
/** A deck's way of moving, at a frame rate: the rows both timecode outputs
    are judged on. */
struct Row
{
    Script deck;
    double fps = 25.0;
};

inline std::vector<Row> everyWayADeckMoves()
{
    const double play = 1.0;
    return {
        { Script { "reverseAt1xThenForward", 100.0, { { 2.0, play }, { 6.0, -1.0 }, { 1e9, play } }, 10.0 } },
        { Script { "reverseAtHalfThenForward", 100.0, { { 2.0, play }, { 6.0, -0.5 }, { 1e9, play } }, 10.0 } },
        { Script { "eachPositionTwice", 100.0, { { 1e9, play } }, 18.0, 60.0, 1.0 / 30 } },
        { Script { "eachPositionThrice", 100.0, { { 1e9, play } }, 10.0, 60.0, 1.0 / 20 } },
        { Script { "steps512At48kAt120RecordsASecond", 100.0, { { 1e9, play } }, 10.0, 120.0, 512 / 48000.0 } },
        { Script { "steps1024At44k", 100.0, { { 1e9, play } }, 10.0, 60.0, 1024 / 44100.0 } },
        { Script { "steps2048At44k", 100.0, { { 1e9, play } }, 10.0, 60.0, 2048 / 44100.0 } },
        { Script { "steps2048At48k", 100.0, { { 1e9, play } }, 10.0, 60.0, 2048 / 48000.0 } },
        { Script { "preRollFromMinus2s", -2.0, { { 1e9, play } }, 6.0 } },
        { Script { "fourRecordsASecondLateBy100msAtMost", 100.0, { { 1e9, play } }, 30.0, 4.0, 0.0, 0.1 } },
        { Script { "fiveRecordsASecondLateBy100msAtMost", 100.0, { { 1e9, play } }, 30.0, 5.0, 0.0, 0.1 } },
        { Script { "pauseRecordBehindTheLine", 100.0, { { 3.0, play }, { 5.0, 0.0 }, { 1e9, play } }, 8.0, 60.0, 0.0,
                   0.0, 0.02 } },
        { Script { "damagedRecords", 100.0, { { 1e9, play } }, 10.0, 60.0, 0.0, 0.0, 0.0, true } },
        // At 30 fps a frame is shorter than a 2,048-sample step; 29.97 drops labels.
        { Script { "steps2048At44kAt30fps", 100.0, { { 1e9, play } }, 10.0, 60.0, 2048 / 44100.0 }, 30.0 },
        { Script { "reverseAt1xAt2997fps", 100.0, { { 2.0, play }, { 6.0, -1.0 }, { 1e9, play } }, 10.0 }, 29.97 },
    };
}

inline void PrintTo(const Row& r, std::ostream* os) { *os << r.deck.name; }
} // namespace deck_script
