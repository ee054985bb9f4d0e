// Deck motion from records: a line that every record lies on or below by how
// late it came, the deck's heading from the order of the changes of position,
// and the stream's rhythm from the waits between them.
#include "showcontrol/DeckClock.h"

#include <algorithm>
#include <cmath>

namespace
{
using Seconds = std::chrono::duration<double>;

double secondsBetween(DeckMotion::Clock::time_point from, DeckMotion::Clock::time_point to) noexcept
{
    return std::chrono::duration_cast<Seconds>(to - from).count();
}

// How much history the fit needs: a span over which records as late as the
// stream's tilt the line by no more than `slopeAccuracy`, `minSpan` at least
// and `longestSpan` at most (a new speed must have left the history within
// three seconds of a change, however late records come). The history keeps
// that span and a record more, and never less than `window`, so that the
// speed the deck plays at is judged on a second of play at least; the slope
// is trusted over that speed once the history spans what the fit needs.
// Where the line runs is taken from the last two seconds (at least the last
// few records): records that never overtake one another arrive bunched behind
// a late one, and within one second none may have come soon; where the one
// that came soonest leaves the window, the deck would be placed that much
// further back.
constexpr double window = 1.0;
constexpr double slopeAccuracy = 0.02;
constexpr double minSpan = 0.25;
constexpr double longestSpan = 2.0;
constexpr double leadWindow = 2.0;
constexpr size_t minRecordsForLead = 8;
static_assert(longestSpan + DeckMotion::staleAfter <= DeckClock::historySeconds + 1e-9,
              "the history holds the longest span the fit needs and the longest wait");
// A stream whose records come this punctually measures its speed from two
// records after a break, so that it follows braking and a change of pitch at
// once; every history keeps at least this many records.
constexpr double punctualLateness = 0.003;
constexpr size_t minPunctualRecords = 3;
// Beyond how late records come: a history that keeps this close to its line
// (seconds of position) shows the speed the deck plays at, which a start or a
// jump takes up again.
constexpr double steadyTolerance = 0.002;
// A record that came this many times later than the history's typical record
// (the median) was held up on its way.
constexpr double heldUpShare = 3.0;
// A position this little behind the one before is noise (a source rounding
// its position when it pauses), not a move backwards: a deck running back at
// half speed moves 8 ms between records at 60 a second.
constexpr double backNoise = 0.005;
// A single step back no larger than this is a source reporting a paused deck
// a little behind where it stopped, not the deck going back: the outputs hold
// their time until the deck passes it again rather than step back.
constexpr double backTolerance = 0.1;
// Records that advance less than this share of what the deck's known speed
// takes it between them, over at least this many records, show a deck
// crawling: records later and later by that much are not a network's.
constexpr double crawlShare = 0.25;
constexpr size_t recordsToSeeACrawl = 4;
// The longest step of a source's own clock that a single repeated position
// may be: an audio engine's buffer (1,024 samples at 44.1 kHz is 23 ms).
constexpr double clockTick = 0.025;
// Until the stream has shown its rhythm (a few changes of position in forward
// play), a change is expected within this long: longer than the steps in
// which a source's audio engine advances (2,048 samples at 44.1 kHz is 46 ms).
constexpr double defaultGap = 0.09;
// The rhythm is judged on the waits of at least this long (and at least the
// last 64 of them).
constexpr double rhythmSeconds = 1.0;
constexpr size_t gapsToKnowTheRhythm = 8;
// Records later than any seen so far: the wait for a change of position is
// given this share of the spread of the waits seen (none for a stream that
// is never late, so its stops show as soon as they can).
constexpr double spreadMargin = 0.25;
// A change of position is overdue, and the deck stands, this much past the
// longest wait for one in steady play.
constexpr double overdueShare = 0.5;
// The share of the records in the stream's rhythm that came no later than
// records usually come: the rest may have been held up on their way.
constexpr double usualLateShare = 0.9;
} // namespace

double DeckMotion::positionAt(Clock::time_point t) const noexcept
{
    if (! valid || ! moving)
        return position;
    return std::min(position + speed * secondsBetween(at, t), reach);
}

bool DeckMotion::movingAt(Clock::time_point t) const noexcept
{
    return valid && moving && t <= standsAfter;
}

bool DeckMotion::heardAt(Clock::time_point t) const noexcept
{
    return valid && secondsBetween(heard, t) <= staleAfter;
}

bool DeckMotion::reversingAt(Clock::time_point t) const noexcept
{
    return reversing && heardAt(t);
}

bool DeckMotion::followableAt(Clock::time_point t) const noexcept
{
    return movingAt(t) && std::abs(speed - 1.0) <= maxDeviation;
}

bool DeckMotion::stillFollowableAt(Clock::time_point t) const noexcept
{
    return movingAt(t) && std::abs(speed - 1.0) <= maxDeviation + measureTolerance;
}

double DeckMotion::followSpeed() const noexcept
{
    return std::clamp(speed, 1.0 - maxDeviation, 1.0 + maxDeviation);
}

void DeckClock::reset() noexcept
{
    count = 0;
    first = 0;
    priorSpeed = 1.0;
    lastChangeBack = false;
    gapCount = 0;
    arrivalSpread = 0.0;
    gapFirst = 0;
    longestGap = shortestGap = recordGap = 0.0;
    longestRun = recordsSinceChange = 0;
    current.valid = false;
    current.doubting = false;
    ++current.backs; // another deck: its time may lie anywhere
}

DeckMotion DeckClock::motionAt(Clock::time_point t) const noexcept
{
    DeckMotion m = current;
    if (m.valid && ! m.heardAt(t))
    {
        m.moving = m.reversing = m.doubting = false;
        m.position = m.reach = m.reported;
        m.speed = 0.0;
        m.at = m.standsAfter = t;
    }
    return m;
}

void DeckClock::noteGap(double seconds, size_t records, Clock::time_point arrival) noexcept
{
    if (gapCount == rhythmCapacity)
    {
        gapFirst = (gapFirst + 1) % rhythmCapacity;
        --gapCount;
    }
    const size_t next = (gapFirst + gapCount) % rhythmCapacity;
    runs[next] = records;
    gaps[next] = seconds;
    gapAt[next] = arrival;
    ++gapCount;
    while (gapCount > rhythmLength && secondsBetween(gapAt[gapFirst], arrival) > rhythmSeconds)
    {
        gapFirst = (gapFirst + 1) % rhythmCapacity;
        --gapCount;
    }
    longestGap = shortestGap = gaps[gapFirst];
    longestRun = runs[gapFirst];
    for (size_t k = 1; k < gapCount; ++k)
    {
        const size_t i = (gapFirst + k) % rhythmCapacity;
        longestGap = std::max(longestGap, gaps[i]);
        shortestGap = std::min(shortestGap, gaps[i]);
        longestRun = std::max(longestRun, runs[i]);
    }

    // Records that never overtake one another arrive bunched behind a late
    // one, and the waits between them then understate how late they come.
    // Sent in a steady rhythm, arriving late and never early, the changes'
    // arrivals against how many records were sent lie on or above one line,
    // the lower hull's edge over the middle; how far they lie above it is how
    // late each came.
    size_t hullSize = 0;
    double sent = 0.0, arrived = 0.0;
    rhythmHull[hullSize++] = { 0.0, 0.0 };
    for (size_t k = 0; k < gapCount; ++k)
    {
        const size_t i = (gapFirst + k) % rhythmCapacity;
        sent += static_cast<double>(runs[i]);
        arrived += gaps[i];
        while (hullSize >= 2
               && (rhythmHull[hullSize - 1].second - rhythmHull[hullSize - 2].second) * (sent - rhythmHull[hullSize - 2].first)
                      >= (arrived - rhythmHull[hullSize - 2].second) * (rhythmHull[hullSize - 1].first - rhythmHull[hullSize - 2].first))
            --hullSize; // on or above the chord: not a corner
        rhythmHull[hullSize++] = { sent, arrived };
    }
    arrivalSpread = 0.0;
    if (hullSize >= 2)
    {
        const double middle = sent / 2;
        size_t edge = 0;
        while (edge + 2 < hullSize && rhythmHull[edge + 1].first <= middle)
            ++edge;
        const auto [k0, a0] = rhythmHull[edge];
        const double period = (rhythmHull[edge + 1].second - a0) / (rhythmHull[edge + 1].first - k0);
        double s = 0.0, a = 0.0;
        for (size_t k = 0; k < gapCount; ++k)
        {
            const size_t i = (gapFirst + k) % rhythmCapacity;
            s += static_cast<double>(runs[i]);
            a += gaps[i];
            arrivalLate[k] = a - (a0 + period * (s - k0));
        }
        // How late records usually come, not how late a few held up came.
        const auto usual = arrivalLate.begin() + static_cast<long>(gapCount * usualLateShare);
        std::nth_element(arrivalLate.begin(), usual, arrivalLate.begin() + static_cast<long>(gapCount));
        arrivalSpread = std::max(0.0, *usual);
    }
}

bool DeckClock::overdue(Clock::time_point arrival) const noexcept
{
    // The rhythm in time, and in records: a stream that has always changed
    // its position within so many records has stopped when a record more
    // brings none (a record that came early in the wait may be an extra
    // one, sent for another field), unless that record may be a tick of the
    // source's own clock left out (tickMissed): then when a second one does.
    const double waited = secondsBetween(change.at, arrival);
    if (waited > overdueAfter())
        return true;
    if (gapCount < gapsToKnowTheRhythm || waited <= 0.5 * expectedGap())
        return false;
    return recordsSinceChange >= longestRun && ! tickMissed(arrival);
}

bool DeckClock::tickMissed(Clock::time_point arrival) const noexcept
{
    // A source whose position comes from a clock a little slower than it
    // sends repeats a position now and then while the deck plays on; its
    // clock ticks at least as often as an audio engine's buffers come.
    return recordsSinceChange == longestRun && secondsBetween(change.at, arrival) <= clockTick;
}

double DeckClock::expectedGap() const noexcept
{
    if (gapCount >= gapsToKnowTheRhythm)
        return longestGap + spreadMargin * (longestGap - shortestGap);
    // Not known yet: generously, and no sooner than the next record.
    return std::max(1.5 * std::max(longestGap, recordGap), defaultGap);
}

double DeckClock::lateness() const noexcept
{
    // Arrival gaps spread by twice the lateness of records.
    return gapCount >= gapsToKnowTheRhythm ? (longestGap - shortestGap) / 2 : DeckMotion::staleAfter;
}

double DeckClock::historySpan() const noexcept
{
    return std::clamp(lateness() / slopeAccuracy, minSpan, longestSpan);
}

double DeckClock::overdueAfter() const noexcept
{
    return std::min(expectedGap() * (1.0 + overdueShare), DeckMotion::staleAfter);
}

void DeckClock::bound() noexcept
{
    // The next change of position is due within the longest wait the stream
    // has shown; until it comes the deck may be anywhere up to where that
    // wait takes it (a braking deck may as well play on at its playing
    // speed), and once it is overdue the deck stands.
    if (current.moving)
        current.reach = current.position + std::max(current.speed, priorSpeed) * expectedGap();
    current.standsAfter = current.at
                          + std::chrono::duration_cast<Clock::duration>(
                              Seconds(current.moving ? overdueAfter() : 0.0));
}

void DeckClock::restart(double position, Clock::time_point arrival, Heading heading) noexcept
{
    // A deck that stops may start again before the next record can show it:
    // it may be a change of position further on at its playing speed by
    // then, and an output that holds no more than that goes on from its
    // label when the deck does. One that stood or ran back goes nowhere.
    const double stillReach = heading == Heading::standing && current.valid && current.moving
                                  ? position + priorSpeed * expectedGap()
                                  : position;
    first = 0;
    count = heading == Heading::forward ? 1 : 0;
    history[0] = { position, arrival };
    change = { position, arrival };
    motionStart = { position, arrival };
    motionRecords = 1;
    motionShortestGap = DeckMotion::staleAfter;
    startStep = 0.0;
    recordsSinceChange = 0;
    current.position = position;
    current.at = arrival;
    current.heard = arrival;
    current.moving = heading == Heading::forward;
    current.reversing = heading == Heading::backward;
    current.speed = current.moving ? priorSpeed : 0.0;
    current.valid = true;
    current.doubting = false;
    ++current.epoch;
    current.reach = stillReach;
    bound();
}

const DeckMotion& DeckClock::add(double position, Clock::time_point arrival) noexcept
{
    if (! std::isfinite(position))
        return current;
    const uint32_t backsBefore = current.backs;
    if (! current.valid)
        begin(position, arrival);
    else if (secondsBetween(current.heard, arrival) > DeckMotion::staleAfter)
        returnAfterSilence(position, arrival);
    else
        judge(position, arrival);
    report(position, backsBefore);
    return current;
}

void DeckClock::begin(double position, Clock::time_point arrival) noexcept
{
    // One record tells nothing of motion: hold there until the next shows it.
    restart(position, arrival, Heading::standing);
    lastChangeBack = false;
    current.reported = position;
}

void DeckClock::returnAfterSilence(double position, Clock::time_point arrival) noexcept
{
    // Wherever the deck went meanwhile is news, and one record cannot tell a
    // deck running backwards from a jump.
    const double step = position - change.position;
    if (step < -backTolerance)
        ++current.backs;
    restart(position, arrival, step > 0.0 ? Heading::forward : Heading::standing);
    lastChangeBack = step < -backNoise;
}

void DeckClock::judge(double position, Clock::time_point arrival) noexcept
{
    recordGap = secondsBetween(current.heard, arrival);
    ++motionRecords;
    motionShortestGap = std::min(motionShortestGap, recordGap);
    if (current.doubting)
        settleDoubt(position);
    current.heard = arrival;
    const double step = position - change.position;
    if (step > 0.0)
        stepForward(position, arrival);
    else if (step < -backNoise)
        stepBack(position, arrival);
    else
        repeat(position, arrival);
}

void DeckClock::settleDoubt(double position) noexcept
{
    // The record after a step back tells what it was: one back on the deck's
    // way (where the deck was before it, or further) shows a record the deck
    // had passed, out of order or a late copy, and nothing changed. Any other
    // says the deck went back there.
    current.doubting = false;
    if (position < change.position - backNoise)
        goBack(doubted);
}

void DeckClock::goBack(const Sample& to) noexcept
{
    // A step back no larger than backTolerance is a source reporting a
    // paused deck a little behind where it stopped, and the outputs hold
    // their time until the deck passes it again; a larger one is a jump
    // back. Standing there until the next record shows more.
    if (to.position - change.position < -backTolerance)
        ++current.backs;
    restart(to.position, to.at, Heading::standing);
    lastChangeBack = true;
}

void DeckClock::stepBack(double position, Clock::time_point arrival) noexcept
{
    if (current.reversing)
    {
        // Running backwards on.
        current.position = current.reach = position;
        current.at = arrival;
        change = { position, arrival };
        recordsSinceChange = 0;
        lastChangeBack = true;
    }
    else if (lastChangeBack && secondsBetween(change.at, arrival) <= DeckMotion::staleAfter)
    {
        runBack(position, arrival); // right after a step back
    }
    else
    {
        // Records are sent in order but not always delivered so: only the
        // next one tells a record the deck had passed from the deck going back.
        doubted = { position, arrival };
        current.doubting = true;
    }
}

void DeckClock::runBack(double position, Clock::time_point arrival) noexcept
{
    ++current.backs;
    restart(position, arrival, Heading::backward);
    lastChangeBack = true;
}

void DeckClock::repeat(double position, Clock::time_point arrival) noexcept
{
    // The same position again: a stop only once a change is overdue by the
    // stream's own rhythm.
    ++recordsSinceChange;
    if ((current.moving || current.reversing) && overdue(arrival))
    {
        restart(position, arrival, Heading::standing);
        lastChangeBack = false;
    }
    else if (current.moving)
    {
        holdBack(position, arrival);
    }
}

void DeckClock::holdBack(double position, Clock::time_point arrival) noexcept
{
    // Until the stop is overdue the deck may yet play on, but no further
    // than a record could first show it playing on.
    const double speed = std::max(current.speed, priorSpeed);
    if (gapCount < gapsToKnowTheRhythm)
    {
        // Before the stream has shown how often its position changes: the
        // next record, or a step as large as the one the deck started with
        // (a source whose position advances in steps). It may be crawling,
        // far slower than it is taken to play.
        current.reach = std::max(current.position,
                                 std::min(current.reach, position + std::max(speed * recordGap, startStep)));
    }
    else if (tickMissed(arrival))
    {
        // A tick of the source's clock left out: the deck may have been a
        // step further on when this record was sent, and the next change
        // comes a step after that, as late as a change may come.
        current.reach = position + speed * std::max(expectedGap(), 2.0 * shortestGap);
        current.standsAfter = std::max(current.standsAfter,
                                       arrival + std::chrono::duration_cast<Clock::duration>(Seconds(overdueAfter())));
    }
    else if (recordsSinceChange >= longestRun)
    {
        // More records without a change than the rhythm has shown: the deck
        // was still there when this one was sent, however late the one
        // before came.
        current.reach = std::max(current.position, std::min(current.reach, position + speed * expectedGap()));
    }
}

void DeckClock::stepForward(double position, Clock::time_point arrival) noexcept
{
    lastChangeBack = false;
    const double gap = secondsBetween(change.at, arrival);
    const size_t records = recordsSinceChange + 1;
    const double step = position - change.position;
    change = { position, arrival };
    recordsSinceChange = 0;
    if (! current.moving)
    {
        restart(position, arrival, Heading::forward); // started, or turned forward again
        startStep = step;
        return;
    }
    noteGap(gap, records, arrival);
    // Ahead of the line itself, not of how far the deck was assumed to go.
    const double line = current.position + current.speed * secondsBetween(current.at, arrival);
    if (position - line > jumpTolerance)
        return restart(position, arrival, Heading::forward);
    addToHistory(position, arrival);
    fit(arrival);
}

void DeckClock::addToHistory(double position, Clock::time_point arrival) noexcept
{
    // A record behind the line is late (held up on its way) or the deck slowed
    // down: either way it joins the history, where the fit below the line it
    // leaves out, until the records before it have left the window.
    const double keep = std::max(window, historySpan() + expectedGap());
    while (count >= minPunctualRecords && secondsBetween(history[first].at, arrival) > keep)
    {
        first = (first + 1) % capacity;
        --count;
    }
    if (count == capacity)
        makeRoom();
    history[(first + count) % capacity] = { position, arrival };
    ++count;
}

void DeckClock::report(double position, uint32_t backsBefore) noexcept
{
    // The newest position the deck reached: back only where it went back.
    if (! current.doubting && (position >= current.reported || current.backs != backsBefore || current.reversing))
        current.reported = position;
}

void DeckClock::makeRoom() noexcept
{
    // More records than the history holds over the span the fit needs: the
    // one that came latest, of all but the oldest (which keeps the span) and
    // the newest few (where the line runs), tells least about the line the
    // deck is on, which the records that came soonest lie on.
    const Sample& newest = history[(first + count - 1) % capacity];
    const double speed = current.speed;
    size_t latest = 1;
    double lowest = 1e300;
    for (size_t i = 1; i + minRecordsForLead < count; ++i)
    {
        const Sample& s = history[(first + i) % capacity];
        const double above = (s.position - newest.position) - speed * secondsBetween(newest.at, s.at);
        if (above < lowest)
        {
            lowest = above;
            latest = i;
        }
    }
    for (size_t i = latest; i + 1 < count; ++i)
        history[(first + i) % capacity] = history[(first + i + 1) % capacity];
    --count;
}


struct DeckClock::LineFit
{
    double sumT = 0.0, sumP = 0.0, sumTT = 0.0, sumTP = 0.0, n = 0.0;

    void add(std::pair<double, double> point) noexcept
    {
        const auto [t, p] = point;
        sumT += t;
        sumP += p;
        sumTT += t * t;
        sumTP += t * p;
        n += 1.0;
    }
    double denominator() const noexcept { return n * sumTT - sumT * sumT; }
    double slope() const noexcept { return (n * sumTP - sumT * sumP) / denominator(); }
    /** The fitted line's position at `t`. */
    double at(double t) const noexcept { return (sumP + slope() * (n * t - sumT)) / n; }
};

std::pair<double, double> DeckClock::point(size_t i, Clock::time_point arrival) const noexcept
{
    // Seconds relative to the newest record, so that large positions keep
    // their precision.
    const Sample& newest = history[(first + count - 1) % capacity];
    const Sample& s = history[(first + i) % capacity];
    return { secondsBetween(arrival, s.at), s.position - newest.position };
}

void DeckClock::fit(Clock::time_point arrival) noexcept
{
    // Each record is the deck's position when it was sent, arriving some
    // time after: the deck moves along a line, and every record lies on or
    // below it by how late it came. A least-squares line through the history
    // averages the lateness of single records out; records held up far
    // longer than the stream's usual lateness (delivered in a bunch after a
    // hold-up) would tilt it, and are left out of the line. Its slope is
    // trusted once the history spans what the fit needs (at once where
    // records come punctually); until then the deck plays at its known speed.
    LineFit all;
    for (size_t i = 0; i < count; ++i)
        all.add(point(i, arrival));
    const double span = secondsBetween(history[first].at, arrival);
    const bool trusted = lateness() <= punctualLateness || (span >= historySpan() && count >= minPunctualRecords);
    double slope = priorSpeed;
    if (trusted && all.denominator() > 0.0)
        slope = measure(all, span, arrival);
    else if (crawling(arrival))
        slope = priorSpeed = (change.position - motionStart.position) / secondsBetween(motionStart.at, arrival);
    place(slope, arrival);
}

bool DeckClock::crawling(Clock::time_point arrival) const noexcept
{
    // Records come no closer together than they were sent, or bunched
    // after a hold-up: the deck playing at its known speed moved at least
    // that far between the records of its motion. Far less says it crawls,
    // far slower than it played, before its speed can be measured: it goes
    // at their pace.
    const double advance = change.position - motionStart.position;
    const double atKnownSpeed = priorSpeed * static_cast<double>(motionRecords - 1) * motionShortestGap;
    return motionRecords >= recordsToSeeACrawl && advance < crawlShare * atKnownSpeed
           && secondsBetween(motionStart.at, arrival) > 0.0;
}

double DeckClock::measure(const LineFit& all, double span, Clock::time_point arrival) noexcept
{
    const double heldUp = heldUpBeyond(hullSlope(all.sumT / all.n, arrival), arrival);
    LineFit onTime;
    for (size_t i = 0; i < count; ++i)
        if (late[i] <= heldUp)
            onTime.add(point(i, arrival));
    const bool fitOnTime = onTime.n >= 3.0 && onTime.denominator() > 0.0;
    const LineFit& line = fitOnTime ? onTime : all;
    notePlayingSpeed(line, fitOnTime ? heldUp : 1e300, span, arrival);
    return line.slope();
}

double DeckClock::hullSlope(double middle, Clock::time_point arrival) noexcept
{
    // The tightest line that no record is above is an edge of the upper hull
    // of the history; the one over its middle is the one least swayed by
    // single records, and records bunched after a hold-up lie below it
    // without tilting it.
    size_t hullSize = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = point(i, arrival);
        if (hullSize > 0 && hull[hullSize - 1].first == t)
        {
            if (hull[hullSize - 1].second >= p)
                continue;
            --hullSize; // arrived together: the furthest of them was sent last
        }
        while (hullSize >= 2
               && (hull[hullSize - 1].second - hull[hullSize - 2].second) * (t - hull[hullSize - 2].first)
                      <= (p - hull[hullSize - 2].second) * (hull[hullSize - 1].first - hull[hullSize - 2].first))
            --hullSize; // on or below the chord: not a corner
        hull[hullSize++] = { t, p };
    }
    if (hullSize < 2)
        return priorSpeed;
    size_t edge = 0;
    while (edge + 2 < hullSize && hull[edge + 1].first <= middle)
        ++edge;
    return (hull[edge + 1].second - hull[edge].second) / (hull[edge + 1].first - hull[edge].first);
}

double DeckClock::heldUpBeyond(double slope, Clock::time_point arrival) noexcept
{
    // How late each record came: how far it lies below the line with that
    // slope that no record is above. One that came several times later than
    // the history's typical record (the median) was held up on its way.
    double top = -1e300;
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = point(i, arrival);
        top = std::max(top, p - slope * t);
    }
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = point(i, arrival);
        late[i] = top - (p - slope * t);
    }
    std::copy(late.begin(), late.begin() + static_cast<long>(count), sorted.begin());
    const auto middle = sorted.begin() + static_cast<long>(count / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<long>(count));
    return heldUpShare * *middle + steadyTolerance;
}

void DeckClock::notePlayingSpeed(const LineFit& line, double heldUp, double span, Clock::time_point arrival) noexcept
{
    // The speed the deck plays at, which a start or a jump takes up again: a
    // line that the records (those not held up) keep to within the stream's
    // lateness. Braking bends them away from any line, and so does a change
    // of pitch until it has left the history.
    double above = 0.0, below = 0.0;
    for (size_t i = 0; i < count; ++i)
        if (late[i] <= heldUp)
        {
            const auto [t, p] = point(i, arrival);
            above = std::max(above, p - line.at(t));
            below = std::max(below, line.at(t) - p);
        }
    const double slope = line.slope();
    if (slope > 0.0 && span >= minSpan && above + below <= 2.0 * lateness() * slope + steadyTolerance)
        priorSpeed = slope;
}

void DeckClock::place(double slope, Clock::time_point arrival) noexcept
{
    // Records can only arrive late, never early: the line with that slope
    // through the recent record that came soonest is where the deck is. Only
    // recent records, so that the slope's own error is not carried far.
    double lead = -1e300;
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = point(i, arrival);
        if (-t <= leadWindow || count - i <= minRecordsForLead)
            lead = std::max(lead, p - slope * t);
    }
    // But a record is no later than records usually are (by the waits
    // between them, or, where they arrive bunched, by their arrivals against
    // the records sent): one further behind the line says the deck slowed
    // down or stopped, and the line must not run past it.
    if (gapCount >= gapsToKnowTheRhythm)
        lead = std::min(lead, std::max(lateness(), arrivalSpread) * std::max(slope, 0.0));
    else
        lead = 0.0;
    current.position = history[(first + count - 1) % capacity].position + lead;
    current.at = arrival;
    current.speed = std::max(slope, 0.0);
    bound();
}
