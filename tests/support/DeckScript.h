// A deck as a source reports it, for the timecode outputs' tests: where the
// deck really is at any time (forward, backwards, standing, braking, before
// zero), the records a source sends of it (repeated or stair-stepped
// positions, late arrivals, damaged values), and one judge of the times an
// output showed against it. Pure; on fake time in seconds from the run's start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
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
    std::string name;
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
    /** From this time on (when not negative) another deck is selected: one
        that moves as this one does, `otherAhead` seconds further on, and
        whose records arrive all along, `otherPhase` of a record interval
        after this deck's. */
    double selectAt = -1.0;
    double otherAhead = 0.0;
    double otherPhase = 0.5;
    /** Every `holdEvery` seconds from `holdFirst` on, the records sent during
        `holdFor` seconds are held up on their way and arrive together when
        it ends (a Wi-Fi link saving power), or are lost when `holdLoses`. */
    /** The record sent first at or after `lateAt` (when not negative)
        arrives `lateBy` seconds late, and the ones behind it no sooner. */
    double lateAt = -1.0;
    double lateBy = 0.0;
    /** Records sent from `laterFrom` (when not negative) to `laterUntil`
        come progressively later, from `laterFirst` to `laterLast` seconds
        late, in place of the usual lateness (a link getting busier). */
    double laterFrom = -1.0;
    double laterUntil = 0.0;
    double laterFirst = 0.0;
    double laterLast = 0.0;
    /** Where the fixed pseudo-random sequence of late arrivals starts. */
    uint32_t seed = 12345;
    double holdFirst = 1.5;
    double holdEvery = 0.0;
    double holdFor = 0.0;
    bool holdLoses = false;
    /** One record in `strayEvery` (when not 0) carries a position
        `strayBehind` seconds behind the record before it: one overtaken on
        its way, whose own slot brings no news. */
    int strayEvery = 0;
    double strayBehind = 0.0;
    /** One record in `copyEvery` (when not 0) arrives a second time,
        `copyLateFirst` to `copyLateLast` seconds after it first did (a late
        copy of the same datagram). */
    int copyEvery = 0;
    double copyLateFirst = 0.0;
    double copyLateLast = 0.0;
    /** Positions are reported rounded down to this step (0: exact), as a
        source that sends whole milliseconds does. */
    double resolution = 0.0;

    double speedAt(double t) const
    {
        for (const auto& s : segments)
            if (t < s.until)
                return s.speed;
        return segments.back().speed;
    }

    /** Where the selected deck really is at `t`. */
    double positionAt(double t) const { return basePositionAt(t) + (selectedOtherAt(t) ? otherAhead : 0.0); }

    /** The other deck is the selected one at `t`. */
    bool selectedOtherAt(double t) const { return selectAt >= 0.0 && t >= selectAt; }

    /** The selection changed within [from, to]. */
    bool selectedBetween(double from, double to) const { return selectAt >= 0.0 && selectAt >= from && selectAt <= to; }

    /** Where the first deck is at `t`. */
    double basePositionAt(double t) const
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

    /** The speed just before the change at changedAt(t). */
    double speedBefore(double t) const
    {
        const double c = changedAt(t);
        return c > 0.0 ? speedAt(c - 1e-9) : speedAt(0.0);
    }

    /** The deck changed from one forward speed to another within `settle`
        before `t`, and plays on forward. */
    bool newPitchAt(double t, double settle) const
    {
        const double c = changedAt(t);
        return speedAt(t) > 0.0 && c > 0.0 && speedBefore(t) > 0.0 && t < c + settle;
    }

    /** When the deck came to a stand that lasts at `t` (it plays, brakes or
        runs back just before), or a negative value when it does not stand. */
    double stoppedAt(double t) const
    {
        if (speedAt(t) != 0.0)
            return -1.0;
        const double c = changedAt(t);
        return c > 0.0 ? c : -1.0;
    }

    /** When the deck last started to play forward from a stand, at or before
        `t`, while it still plays; negative when it did not. */
    double resumedAt(double t) const
    {
        if (speedAt(t) <= 0.0)
            return -1.0;
        double from = -1.0;
        for (size_t i = 0; i + 1 < segments.size(); ++i)
        {
            if (segments[i].until > t)
                break;
            if (segments[i].speed == 0.0 && segments[i + 1].speed > 0.0)
                from = segments[i].until;
            else if (segments[i + 1].speed <= 0.0)
                from = -1.0;
        }
        return from;
    }

    /** The deck ran backwards at some time in [from, to]. */
    bool ranBackBetween(double from, double to) const
    {
        double begin = 0.0;
        for (const auto& s : segments)
        {
            if (s.speed < 0.0 && begin <= to && s.until >= from)
                return true;
            begin = s.until;
        }
        return false;
    }

    /** How often the reported position changes while the deck plays. */
    double changeInterval() const { return std::max(1.0 / recordsPerSecond, updatePeriod); }

    /** The longest wait for a change of position a receiver learns from
        the run: a record held up makes the stream look that much later
        for a while (and a quarter more, for records later still), and so
        does a record out of order, whose slot brings no change. */
    double longestWait() const
    {
        return changeInterval() + 1.25 * (lateBy + (strayEvery > 0 ? changeInterval() : 0.0));
    }

    /** Records sent at `t` are held up (or lost) until the returned time;
        negative when they are not. */
    double heldUntil(double t) const
    {
        if (holdEvery <= 0.0 || holdFor <= 0.0 || t < holdFirst)
            return -1.0;
        const double from = holdFirst + std::floor((t - holdFirst) / holdEvery) * holdEvery;
        return t < from + holdFor ? from + holdFor : -1.0;
    }

    /** Within a hold-up (or the late record's wait), or `settle` seconds
        after one ends. */
    bool nearHoldUp(double t, double settle) const
    {
        if (lateAt >= 0.0 && t >= lateAt && t < lateAt + lateBy + settle)
            return true;
        if (holdEvery <= 0.0 || holdFor <= 0.0 || t < holdFirst)
            return false;
        const double from = holdFirst + std::floor((t - holdFirst) / holdEvery) * holdEvery;
        return t < from + holdFor + settle;
    }

    /** The value the source reports in the record sent at `t` of the first
        deck (`ahead` 0) or the other one. */
    double reportedAt(double t, long index, double ahead = 0.0) const
    {
        if (damaged && index % 37 == 36)
        {
            const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1e15, -1e15 };
            return bad[(index / 37) % 5];
        }
        const double sampled = updatePeriod > 0.0 ? std::floor(t / updatePeriod + 1e-9) * updatePeriod : t;
        double p = basePositionAt(sampled) + ahead;
        if (pauseBehind > 0.0 && speedAt(sampled) == 0.0 && sampled > 0.0)
            p -= pauseBehind;
        if (resolution > 0.0)
            p = std::floor(p / resolution + 1e-9) * resolution;
        return p;
    }
};

struct Record
{
    double sent, arrival, position;
    int deck = 1; ///< 1: the first deck; 2: the other one
    /** Out of order or a late copy: a position the deck already passed. */
    bool stale = false;
};

/** Every record of the run in arrival order, of both decks where the run
    selects another. Late arrivals come from a fixed pseudo-random sequence,
    so a run is the same every time. */
inline std::vector<Record> records(const Script& s)
{
    std::vector<Record> out;
    const auto oneDeck = [&](int deck, double phase, double ahead, uint32_t seed) {
        double lastArrival = -1.0;
        for (long k = 0;; ++k)
        {
            const double sent = (static_cast<double>(k) + phase) / s.recordsPerSecond;
            if (sent >= s.seconds)
                break;
            seed = seed * 1664525u + 1013904223u;
            double late = s.jitter * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
            const double held = s.heldUntil(sent);
            if (held >= 0.0 && s.holdLoses)
                continue;
            if (s.laterFrom >= 0.0 && sent >= s.laterFrom && sent <= s.laterUntil)
                late = s.laterFirst + (s.laterLast - s.laterFirst) * (sent - s.laterFrom) / (s.laterUntil - s.laterFrom);
            if (s.lateAt >= 0.0 && sent >= s.lateAt && sent - s.lateAt < 1.0 / s.recordsPerSecond)
                late += s.lateBy;
            const double arrival = std::max({ lastArrival, sent + 0.0005 + late, held });
            lastArrival = arrival;
            const bool stray = s.strayEvery > 0 && k > 0 && k % s.strayEvery == s.strayEvery - 1;
            const double position = stray ? s.reportedAt(sent - 1.0 / s.recordsPerSecond, k - 1, ahead) - s.strayBehind
                                           : s.reportedAt(sent, k, ahead);
            out.push_back({ sent, arrival, position, deck, stray });
            if (s.copyEvery > 0 && k % s.copyEvery == s.copyEvery - 1)
            {
                seed = seed * 1664525u + 1013904223u;
                const double copyLate = s.copyLateFirst + (s.copyLateLast - s.copyLateFirst)
                                                              * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
                out.push_back({ sent, arrival + copyLate, position, deck, true });
            }
        }
    };
    oneDeck(1, 0.0, 0.0, s.seed);
    if (s.selectAt >= 0.0)
        oneDeck(2, s.otherPhase, s.otherAhead, 54321);
    if (s.selectAt >= 0.0 || s.copyEvery > 0)
        std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.arrival < b.arrival; });
    return out;
}

enum class Phase
{
    settling, ///< just after a change of motion: not judged yet
    forward,  ///< playing forward at a steady speed
    backward, ///< running backwards
    standing,
    beforeZero, ///< playing forward before the track's start
    crawling    ///< creeping forward far slower than a reader follows
};

/** Slower than this a deck crawls: no reader follows it as play. */
constexpr double crawlBelow = 0.5;

/** A new speed is followed within this long of the change, however late
    the records come (at most 100 ms) and however few (at least 4 a second). */
constexpr double pitchSettle = 3.0;

/** Records this late (Wi-Fi) hide a change of pitch for longer than a label
    can lag before it locates: the label may locate once while the new speed
    is measured. */
constexpr double lateBeyondAPitchChange = 0.02;

/** How long after a change of pitch the new speed is measured: a second
    more than 16 records take, within pitchSettle; pitchSettle with records
    as late as Wi-Fi makes them. */
inline double pitchSettleFor(const Script& s)
{
    return s.jitter >= lateBeyondAPitchChange ? pitchSettle
                                              : std::min(pitchSettle, std::max(1.0, 16.0 / s.recordsPerSecond) + 1.0);
}

/** How long after another deck is selected, and after records held up
    arrive, the time shown may still be on its way to the deck. */
constexpr double selectSettle = 1.0;
constexpr double holdSettle = 0.5;

/** The phase the deck is in at `t`. A change of motion is left unjudged for
    a while: `settleStop` after a stop, `settleStart` after the deck starts or
    plays forward again (and after it passes zero), and `settlePitch` after it
    changes from one forward speed to another (the speed is measured anew). */
inline Phase phaseAt(const Script& s, double t, double settleStop, double settleStart, double settlePitch = 0.0)
{
    const double speed = s.speedAt(t);
    if (speed < 0.0)
        return Phase::backward; // judged from the first instant: no label may run forward
    double settle = speed > 0.0 ? settleStart : settleStop;
    // A deck heard first at another speed than the nominal one is measured
    // as after a change of pitch.
    if (speed > 0.0 && (s.changedAt(t) > 0.0 ? s.speedBefore(t) > 0.0 : speed != 1.0))
        settle = std::max(settle, settlePitch);
    if (t < s.changedAt(t) + settle || t < settle)
        return Phase::settling;
    // Another deck is followed within a second; records held up are caught
    // up with once they arrive.
    if ((s.selectedOtherAt(t) && t < s.selectAt + selectSettle) || s.nearHoldUp(t, holdSettle))
        return Phase::settling;
    if (speed == 0.0)
        return Phase::standing;
    if (speed < crawlBelow)
        return Phase::crawling;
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
    /** The run is made at each of these frame rates (none: at `fps`) and
        from this many start phases, each a further share of a frame on, so
        that stops and starts fall anywhere within a frame. */
    std::vector<double> rates {};
    int phases = 1;
    /** Audio blocks of the LTC output, one per run in turn: the block it is
        prepared for, and the one the device delivers unless `delivered`
        says otherwise. */
    std::vector<int> blocks { 512 };
    /** The blocks the device delivers, call after call in turn (none: the
        prepared block every time); a device may deliver longer or shorter
        blocks than it announced, or change its block while running. */
    std::vector<int> delivered {};

    int runs() const { return phases * static_cast<int>(std::max<size_t>(1, rates.size())); }
    double rate(int k) const { return rates.empty() ? fps : rates[static_cast<size_t>(k) % rates.size()]; }
    int block(int k) const { return blocks[static_cast<size_t>(k) % blocks.size()]; }

    /** The deck of run `k`. */
    Script run(int k) const
    {
        Script s = deck;
        const int phase = k / static_cast<int>(std::max<size_t>(1, rates.size()));
        s.start += static_cast<double>(phase) / (phases * rate(k));
        return s;
    }
};

/** Linear braking from `speed` to a stand over `seconds`, from `from` on, in
    steps of 20 ms. */
inline std::vector<Segment> braking(double from, double seconds, double speed)
{
    std::vector<Segment> out;
    constexpr double step = 0.02;
    const int steps = static_cast<int>(std::lround(seconds / step));
    for (int i = 1; i <= steps; ++i)
        out.push_back({ from + i * step, speed * (1.0 - (i - 0.5) / steps) });
    return out;
}

inline std::vector<Row> everyWayADeckMoves()
{
    const double play = 1.0;
    std::vector<Row> rows {
        { Script { "reverseAt1xThenForward", 100.0, { { 2.0, play }, { 6.0, -1.0 }, { 1e9, play } }, 10.0 } },
        { Script { "reverseAtHalfThenForward", 100.0, { { 2.0, play }, { 6.0, -0.5 }, { 1e9, play } }, 10.0 } },
        { Script { "reverseAt03xThenForwardAt30RecordsASecond", 100.0, { { 2.0, play }, { 6.0, -0.3 }, { 1e9, play } }, 10.0,
                   30.0 } },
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
        // A turn is known only a record later.
        { Script { "reverseAt1xAt10RecordsASecond", 100.37, { { 3.0, play }, { 6.0, -1.0 }, { 1e9, play } }, 10.0, 10.0 } },
        { Script { "reverseAt1xAt4RecordsASecond", 100.37, { { 3.0, play }, { 6.0, -1.0 }, { 1e9, play } }, 10.0, 4.0 } },
        // A pause with late records, and with positions in 2,048-sample steps.
        { Script { "pauseLateBy50msAt60RecordsASecond", 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, 60.0,
                   0.0, 0.05 } },
        { Script { "pauseLateBy50msAt30RecordsASecond", 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, 30.0,
                   0.0, 0.05 },
          29.97 },
        { Script { "pauseSteps2048At44k", 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, 60.0,
                   2048 / 44100.0 } },
    };

    // A pause, braking to a stand, and an abrupt change of pitch either way,
    // as sources send them: 60 to 4 records a second, at 25 and 29.97 fps.
    // The stop at 105.37 s lies early in a frame at 25 fps and late in one
    // at 29.97.
    for (double rps : { 60.0, 30.0, 10.0, 4.0 })
        for (double fps : { 25.0, 29.97 })
        {
            const auto named = [&](const char* what) {
                return std::string(what) + "At" + std::to_string(static_cast<int>(rps)) + "RecordsASecond"
                       + (fps == 25.0 ? "At25fps" : "At2997fps");
            };
            const double settle = std::max(1.0, 16.0 / rps); // the speed is measured over this long
            rows.push_back({ Script { named("pause"), 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, rps },
                             fps });
            auto brake = braking(4.0, 1.0, play);
            brake.insert(brake.begin(), { 4.0, play });
            brake.push_back({ 7.0, 0.0 });
            brake.push_back({ 1e9, play });
            rows.push_back({ Script { named("brakeForASecond"), 100.37, brake, 10.0, rps }, fps });
            rows.push_back({ Script { named("pitchPlus8ToMinus8"), 100.37, { { settle + 1.0, 1.08 }, { 1e9, 0.92 } },
                                      2 * settle + 4.0, rps },
                             fps });
            rows.push_back({ Script { named("pitchMinus8ToPlus8"), 100.37, { { settle + 1.0, 0.92 }, { 1e9, 1.08 } },
                                      2 * settle + 4.0, rps },
                             fps });
        }

    // The same with the few milliseconds of lateness any network has, and a
    // stand of a third of a second: each row run at every frame rate from
    // five start phases within a frame, in audio blocks of 256 to 2,048
    // samples.
    for (double rps : { 60.0, 30.0, 10.0, 4.0 })
    {
        const auto named = [&](const char* what) {
            return std::string(what) + "Late8msAt" + std::to_string(static_cast<int>(rps)) + "RecordsASecond";
        };
        const auto late = [&](Script script) {
            script.jitter = 0.008;
            return Row { script, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 5, { 256, 512, 2048 } };
        };
        rows.push_back(late({ named("pause"), 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, rps }));
        auto brake = braking(4.0, 1.0, play);
        brake.insert(brake.begin(), { 4.0, play });
        brake.push_back({ 9.0, 0.0 });
        brake.push_back({ 1e9, play });
        rows.push_back(late({ named("brakeForASecond"), 100.37, brake, 12.0, rps }));
        rows.push_back(late({ named("standForAThird"), 100.37, { { 5.0, play }, { 5.33, 0.0 }, { 1e9, play } }, 8.0, rps }));
        const double settle = std::max(1.0, 16.0 / rps);
        rows.push_back(late(
            { named("pitchPlus8ToMinus8"), 100.37, { { settle + 1.0, 1.08 }, { 1e9, 0.92 } }, 2 * settle + 4.0, rps }));
        rows.push_back(late(
            { named("pitchMinus8ToPlus8"), 100.37, { { settle + 1.0, 0.92 }, { 1e9, 1.08 } }, 2 * settle + 4.0, rps }));
    }

    // A pitched deck with records as late as Wi-Fi and busy networks make
    // them, for stretches: the speed is measured through 30 to 100 ms of
    // lateness, within pitchSettle of each change. Nominal speed first, then
    // one pitch and the other.
    for (double rps : { 120.0, 100.0, 60.0, 30.0, 10.0, 4.0 })
        for (double jitter : { 0.03, 0.05, 0.1 })
            for (double pitch : { 1.08, 0.92 })
            {
                if (rps < 10.0 && jitter > 0.05)
                    continue; // 4 records a second 100 ms late: see the README's timecode section
                const std::string name = std::string(pitch > 1.0 ? "pitchPlus8ThenMinus8" : "pitchMinus8ThenPlus8")
                                         + "Late" + std::to_string(static_cast<int>(std::lround(jitter * 1000)))
                                         + "msAt" + std::to_string(static_cast<int>(rps)) + "RecordsASecond";
                rows.push_back({ Script { name, 100.37, { { 2.0, play }, { 8.0, pitch }, { 1e9, 2.0 - pitch } }, 14.0,
                                          rps, 0.0, jitter },
                                 25.0, { 25.0, 29.97 }, 2, { 512, 2048 } });
            }

    // A deck pitched 8 % down whose records come later and later for a while
    // (12.8 to 19.3 ms, on a link where they are up to 20 ms late), four
    // seconds after the change, at 10 records a second: that tilts the
    // measured speed to just past the 10 % a reader locks to, and the labels
    // still step on by one, never repeating one while behind the deck.
    {
        Script later { "pitchMinus8RecordsComingLaterAt10RecordsASecond", 100.37, { { 2.0, play }, { 1e9, 0.92 } }, 10.0,
                       10.0, 0.0, 0.02 };
        later.laterFrom = 5.7;
        later.laterUntil = 6.0;
        later.laterFirst = 0.0128;
        later.laterLast = 0.0193;
        rows.push_back({ later, 25.0, {}, 5, { 2048 } });
    }

    // Another deck selected while both play, its records arriving all along:
    // one ahead of the deck before and one behind it.
    for (double rps : { 60.0, 30.0, 10.0, 4.0 })
        for (double ahead : { 0.8, -37.3 })
        {
            Script change { std::string("deckChangeTo") + (ahead > 0 ? "ADeckAhead" : "ADeckBehind") + "At"
                                + std::to_string(static_cast<int>(rps)) + "RecordsASecond",
                            100.37, { { 1e9, play } }, 7.0, rps, 0.0, 0.008 };
            change.selectAt = 4.013;
            change.otherAhead = ahead;
            rows.push_back({ change, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 3, { 256, 512, 2048 } });
        }

    // One record late a while before a pause: the stream's rhythm then
    // allows for that much lateness, and a stop shows that much later.
    for (double by : { 0.05, 0.181 })
    {
        Script late { std::string("oneRecord") + std::to_string(static_cast<int>(std::lround(by * 1000)))
                          + "msLateBeforeAPause",
                      100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, 60.0 };
        late.lateAt = 4.1;
        late.lateBy = by;
        rows.push_back({ late, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 3, { 256, 512, 2048 } });
    }

    // Records held up for 100 to 300 ms every two seconds and then delivered
    // at once, or lost, at 60 records a second.
    for (double held : { 0.1, 0.2, 0.3 })
        for (bool lost : { false, true })
        {
            Script hold { std::string(lost ? "recordsLostFor" : "recordsHeldUpFor")
                              + std::to_string(static_cast<int>(std::lround(held * 1000))) + "ms",
                          100.37, { { 1e9, play } }, 10.0, 60.0 };
            hold.holdEvery = 2.0;
            hold.holdFor = held;
            hold.holdLoses = lost;
            rows.push_back({ hold, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 2, { 256, 512, 2048 } });
        }

    // Records that bring no news: one in so many overtaken on its way (a
    // position up to 150 ms behind the one before it), or delivered a second
    // time 20 to 40 ms later. Playing on, and through a pause.
    {
        const struct
        {
            int every;
            double behind;
            double rps;
        } strays[] = { { 5, 0.05, 60.0 }, { 3, 0.1, 100.0 }, { 5, 0.15, 60.0 } };
        for (const auto& s : strays)
        {
            const std::string what = "OneRecordIn" + std::to_string(s.every) + "Behind"
                                     + std::to_string(static_cast<int>(std::lround(s.behind * 1000))) + "msAt"
                                     + std::to_string(static_cast<int>(s.rps)) + "RecordsASecond";
            Script playing { "play" + what, 100.37, { { 1e9, play } }, 10.0, s.rps };
            playing.strayEvery = s.every;
            playing.strayBehind = s.behind;
            rows.push_back({ playing, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 2, { 256, 512, 2048 } });
            Script pause { "pause" + what, 100.37, { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } }, 11.0, s.rps };
            pause.strayEvery = s.every;
            pause.strayBehind = s.behind;
            rows.push_back({ pause, 25.0, { 25.0, 29.97 }, 2, { 512 } });
        }
        for (const char* motion : { "play", "pause" })
        {
            Script copies { std::string(motion) + "LateCopiesOfOneRecordIn5At60RecordsASecond", 100.37,
                            { { 1e9, play } }, 10.0, 60.0 };
            if (std::string(motion) == "pause")
                copies.segments = { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } };
            copies.copyEvery = 5;
            copies.copyLateFirst = 0.02;
            copies.copyLateLast = 0.04;
            rows.push_back({ copies, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 2, { 256, 512, 2048 } });
        }
    }

    // A source whose position comes from a clock a little slower than it
    // sends records (59.5 Hz, sent 60 times a second): a position repeats
    // every two seconds while the deck plays on. And a pause of it.
    {
        Script slow { "sourceClock59_5HzAt60RecordsASecond", 100.37, { { 1e9, play } }, 20.0, 60.0, 1.0 / 59.5 };
        rows.push_back({ slow, 25.0, { 25.0, 29.97 }, 2, { 512, 2048 } });
        slow.name = "pauseSourceClock59_5HzAt60RecordsASecond";
        slow.segments = { { 5.0, play }, { 8.0, 0.0 }, { 1e9, play } };
        slow.seconds = 11.0;
        rows.push_back({ slow, 25.0, { 25.0, 29.97 }, 2, { 512, 2048 } });
    }

    // A deck creeping at 1 % speed, its positions in whole milliseconds.
    {
        Script creep { "creepAt1PercentInWholeMilliseconds", 100.37, { { 1e9, 0.01 } }, 20.0, 60.0 };
        creep.resolution = 0.001;
        rows.push_back({ creep, 25.0, { 25.0, 29.97 }, 2, { 512 } });
    }
    return rows;
}

inline void PrintTo(const Row& r, std::ostream* os) { *os << r.deck.name; }

/** A time an output showed: an LTC label as it starts, or the time a MIDI
    timecode receiver shows (a full frame, or the eighth quarter frame's time
    plus two frames). */
struct Shown
{
    int64_t count;
    double at;
    bool full = false;
};

/** What an output must do, beyond never showing a time behind the last
    unless the deck went back. */
struct Rules
{
    double fps;
    /** LTC: a label for every frame, so repeats and skips count. MIDI
        timecode: times only when a message arrives. */
    bool everyFrame;
    /** In steady play and after a resume, how far the time may be from the
        deck: LTC in frames of the deck's own frame, MIDI timecode in frames
        of the deck's position. */
    double within;
    /** How late a change of motion can be known: a turn, a start, a stop,
        a new speed. */
    double turnGrace, settleStart, settleStop, settlePitch;
};

/** How far, in frames of the deck's own frame, a standing deck may be from
    the time an output holds: a stop shows only when a change of position
    fails to come, so the time may run on for one change interval and the
    lateness of a record. At 30 records a second and more that is one frame
    (two with records up to 50 ms late at 60 a second); at 10 and 4 records a
    second less than two record intervals. A record held up a while before
    the stop lets the time run on by as much as that record was late. */
inline double standingBound(const Script& s, double fps)
{
    return std::max(1.0, std::ceil((s.longestWait() + s.jitter) * fps - 1e-9));
}

struct Verdict
{
    int forwardChecked = 0;
    int badSteps = 0;       ///< steady play: a label that is not the next one
    int farOff = 0;         ///< steady play: too far from the deck
    int movesWhileBack = 0; ///< a time changes while the deck runs backwards
    int stepsBack = 0;      ///< a time behind the one before while the deck did not go back
    int skips = 0;          ///< LTC: a label past the next one
    int standingOff = 0;    ///< a standing deck too far from the time held
    int standingMoves = 0;  ///< the time changes once the stand is known
    int resumeOff = 0;      ///< after a resume: lagging, or a step not within `within`
    int pastZero = 0;       ///< a time past zero before the track's start
    int ahead = 0;          ///< while records are held up: more than a frame ahead of the deck
    int relocations = 0;    ///< another deck selected: times located to more than once
    bool located = false;   ///< another deck selected: its time was located to
    double worst = 0.0;     ///< steady play: furthest from the deck, in seconds
    double worstStanding = 0.0; ///< frames from the standing deck's own frame
    double firstBadAt = -1.0;

    bool clean() const
    {
        return badSteps + farOff + movesWhileBack + stepsBack + skips + standingOff + standingMoves + resumeOff + pastZero
                   + ahead + relocations
               == 0;
    }

    void print(const std::string& name) const
    {
        std::printf("[ figures ] %s: %d steady times, worst %.1f ms from the deck; bad steps %d, far %d, moves while "
                    "back %d, steps back %d, skips %d, standing off %d (worst %.0f frames), moves while standing %d, "
                    "resume off %d, past zero early %d, ahead %d, relocations %d; first at %.3f s\n",
                    name.c_str(), forwardChecked, worst * 1000, badSteps, farOff, movesWhileBack, stepsBack, skips,
                    standingOff, worstStanding, standingMoves, resumeOff, pastZero, ahead, relocations, firstBadAt);
    }

    void add(const Verdict& o)
    {
        forwardChecked += o.forwardChecked;
        badSteps += o.badSteps;
        farOff += o.farOff;
        movesWhileBack += o.movesWhileBack;
        stepsBack += o.stepsBack;
        skips += o.skips;
        standingOff += o.standingOff;
        standingMoves += o.standingMoves;
        resumeOff += o.resumeOff;
        pastZero += o.pastZero;
        ahead += o.ahead;
        relocations += o.relocations;
        located = located || o.located;
        worst = std::max(worst, o.worst);
        worstStanding = std::max(worstStanding, o.worstStanding);
        if (firstBadAt < 0.0)
            firstBadAt = o.firstBadAt;
    }
};

/** Judges the times an output showed, in order, against the deck, over the
    whole run: nothing goes back unless the deck did, nothing moves while the
    deck runs back or once its stand is known, a standing deck is held near
    its own frame, a resume goes on from the held time without a step back
    and within `within` of the deck, and steady play is followed closely.
    Times judged in stretches go on from the last one: `locatedBefore` says
    an earlier stretch already showed the locate to another deck. */
inline Verdict judge(const Script& deck, const Rules& r, const std::vector<Shown>& shown, bool locatedBefore = false)
{
    Verdict v;
    const auto bad = [&](int& counter, double at) {
        ++counter;
        if (v.firstBadAt < 0.0)
            v.firstBadAt = at;
    };
    const double frame = 1.0 / r.fps;
    const double bound = std::max(r.within, standingBound(deck, r.fps));
    bool relocated = locatedBefore;
    for (size_t i = 1; i < shown.size(); ++i)
    {
        const auto& s = shown[i];
        const auto& before = shown[i - 1];
        if (s.at <= frame)
            continue;
        const double deckFrames = deck.positionAt(s.at) * r.fps;
        const auto deckFrame = static_cast<int64_t>(std::floor(deckFrames));
        const int64_t step = s.count - before.count;

        // Another deck selected: one locate to it (LTC: a label that is not
        // the next one; MIDI timecode: a full frame), then on as before. The
        // old deck's time may stand or run on until then.
        if (deck.selectedOtherAt(s.at) && s.at < deck.selectAt + selectSettle
            && (r.everyFrame ? step != 0 && step != 1 : s.full))
        {
            if (relocated)
                bad(v.relocations, s.at);
            relocated = true;
            continue;
        }
        const bool aroundSelection = deck.selectedOtherAt(s.at) && ! relocated;
        // The old deck's time lasts at most until the new deck's first
        // record can have been heard.
        if (aroundSelection && s.at > deck.selectAt + 1.0 / deck.recordsPerSecond + r.settleStart
            && std::abs(static_cast<double>(s.count) - deckFrames) > r.within + 1.0)
            bad(v.relocations, s.at);

        // Back only where the deck went back.
        if (step < 0 && ! deck.ranBackBetween(before.at - r.turnGrace, s.at))
            bad(v.stepsBack, s.at);
        // LTC runs on label by label; only the first labels (until the
        // speed is measured), a pre-roll's end and a deck that went back may
        // locate; records held up are caught up with once they arrive.
        if (r.everyFrame && step > 1 && s.at > (deck.speedAt(0.0) != 1.0 ? r.settlePitch : r.settleStart)
            && ! (deck.positionAt(s.at - r.settleStart) < 0.0 || deck.ranBackBetween(before.at - r.turnGrace, s.at)
                  || deck.nearHoldUp(s.at, holdSettle) || aroundSelection
                  || (deck.jitter >= lateBeyondAPitchChange && deck.newPitchAt(s.at, r.settlePitch))))
            bad(v.skips, s.at);
        // Never more than a frame ahead of a deck whose records are held up:
        // what arrives late says where it was, not how fast it goes.
        if (deck.nearHoldUp(s.at, holdSettle) && deck.speedAt(s.at) > 0.0
            && static_cast<double>(s.count) - deckFrames > 1.0 + 1e-9)
            bad(v.ahead, s.at);

        const double stop = deck.stoppedAt(s.at);
        if (stop > 0.0)
        {
            const double off = static_cast<double>(s.count) - std::floor(deck.positionAt(stop) * r.fps);
            v.worstStanding = std::max(v.worstStanding, std::abs(off));
            if (std::abs(off) > bound)
                bad(v.standingOff, s.at);
        }

        const double resumed = deck.resumedAt(s.at);
        if (resumed > 0.0 && s.at < deck.changedAt(s.at) + 2.0 && deck.changedAt(s.at) == resumed)
        {
            // Held while the deck catches up, then on by one within reach of it.
            const double off = r.everyFrame ? static_cast<double>(s.count - deckFrame)
                                            : static_cast<double>(s.count) - deckFrames;
            if (off < -r.within || (step != 0 && off > r.within))
                bad(v.resumeOff, s.at);
        }

        // After a resume the held time stands until the deck has passed it:
        // as long as the deck takes to cover the standing bound.
        auto phase = phaseAt(deck, s.at, r.settleStop, r.settleStart, r.settlePitch);
        if (phase == Phase::forward && resumed > 0.0 && s.at < resumed + r.settleStart + bound / r.fps)
            phase = Phase::settling;
        switch (phase)
        {
            case Phase::forward:
            {
                ++v.forwardChecked;
                v.worst = std::max(v.worst, std::abs(deckFrames - static_cast<double>(s.count)) * frame);
                if (r.everyFrame && step != 1)
                    bad(v.badSteps, s.at);
                const double off = r.everyFrame ? static_cast<double>(s.count - deckFrame)
                                                : static_cast<double>(s.count) - deckFrames;
                if (std::abs(off) > r.within + 1e-9)
                    bad(v.farOff, s.at);
                break;
            }
            case Phase::backward:
                if (s.at > deck.changedAt(s.at) + r.turnGrace && (! r.everyFrame || step != 0))
                    bad(v.movesWhileBack, s.at);
                break;
            case Phase::standing:
                if (! r.everyFrame || step != 0)
                    bad(v.standingMoves, s.at);
                break;
            case Phase::beforeZero:
                if (s.count != 0)
                    bad(v.pastZero, s.at);
                break;
            case Phase::crawling:
                ++v.forwardChecked;
                // Never ahead of the deck's own frame: where it may be
                // beyond its records is a crawl, not a frame.
                if (static_cast<double>(s.count) > std::floor(deckFrames + 1e-9))
                    bad(v.ahead, s.at);
                break;
            case Phase::settling:
                break;
        }
    }
    v.located = relocated;
    return v;
}
/** Judges the labels an output sends as the frame changes (Art-Net, TCNet,
    OSC `/tc`, the timecode shown), in order: never behind the one before
    unless the deck went back (or another deck was selected) within
    `turnGrace` before, and never ahead of the deck's own frame while it
    plays forward: a label comes from a record, which says where the deck
    was when it was sent. */
inline Verdict judgeLabels(const Script& deck, double fps, double turnGrace, const std::vector<Shown>& shown)
{
    Verdict v;
    const auto bad = [&](int& counter, double at) {
        ++counter;
        if (v.firstBadAt < 0.0)
            v.firstBadAt = at;
    };
    for (size_t i = 1; i < shown.size(); ++i)
    {
        const auto& s = shown[i];
        const auto& before = shown[i - 1];
        const bool selecting = deck.selectedBetween(before.at - turnGrace, s.at)
                               || (deck.selectedOtherAt(s.at) && s.at < deck.selectAt + selectSettle);
        if (selecting)
            continue;
        ++v.forwardChecked;
        if (s.count < before.count && ! deck.ranBackBetween(before.at - turnGrace, s.at))
            bad(v.stepsBack, s.at);
        const double p = deck.positionAt(s.at);
        if (p >= 0.0 && ! deck.ranBackBetween(s.at - 1.0, s.at)
            && static_cast<double>(s.count) > std::floor(p * fps + 1e-9))
            bad(v.ahead, s.at);
    }
    return v;
}
} // namespace deck_script
