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
    ++current.backs; // another deck: its time may lie anywhere
}

DeckMotion DeckClock::motionAt(Clock::time_point t) const noexcept
{
    DeckMotion m = current;
    if (m.valid && ! m.heardAt(t))
    {
        m.moving = m.reversing = m.turned = false;
        m.position = m.reach = change.position;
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
    // one, sent for another field).
    const double waited = secondsBetween(change.at, arrival);
    return waited > overdueAfter()
           || (gapCount >= gapsToKnowTheRhythm && recordsSinceChange >= longestRun && waited > 0.5 * expectedGap());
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
    recordsSinceChange = 0;
    current.position = position;
    current.at = arrival;
    current.heard = arrival;
    current.moving = heading == Heading::forward;
    current.reversing = heading == Heading::backward;
    current.speed = current.moving ? priorSpeed : 0.0;
    current.valid = true;
    current.turned = false;
    ++current.epoch;
    current.reach = stillReach;
    bound();
}

const DeckMotion& DeckClock::add(double position, Clock::time_point arrival) noexcept
{
    if (! std::isfinite(position))
        return current;

    if (! current.valid)
    {
        // One record tells nothing of motion: hold there until the next shows it.
        restart(position, arrival, Heading::standing);
        lastChangeBack = false;
        return current;
    }

    const double step = position - change.position;
    const bool forward = step > 0.0;
    const bool back = step < -backNoise;

    if (secondsBetween(current.heard, arrival) > DeckMotion::staleAfter)
    {
        // Back after a silence: wherever the deck went meanwhile is news, and
        // one record cannot tell a deck running backwards from a jump.
        if (step < -backTolerance)
            ++current.backs;
        restart(position, arrival, forward ? Heading::forward : Heading::standing);
        lastChangeBack = back;
        return current;
    }
    recordGap = secondsBetween(current.heard, arrival);
    current.heard = arrival;
    ++recordsSinceChange;

    if (! forward && ! back)
    {
        // A step back and then the same position: a jump back, standing.
        current.turned = false;
        // The same position again: a stop only once a change is overdue by
        // the stream's own rhythm.
        if ((current.moving || current.reversing) && overdue(arrival))
        {
            restart(position, arrival, Heading::standing);
            lastChangeBack = false;
        }
        else if (current.moving && gapCount >= gapsToKnowTheRhythm && recordsSinceChange >= longestRun)
        {
            // More records without a change than the rhythm has shown: the
            // deck was still there when this one was sent, however late the
            // one before came. Until the stop is overdue it may yet be an
            // extra record, but the deck goes no further than a stop lets
            // it: where a record could first show it playing on.
            current.reach = std::max(current.position,
                                     std::min(current.reach, position + std::max(current.speed, priorSpeed) * expectedGap()));
        }
        return current;
    }

    if (back)
    {
        // Records are never reordered, so this is no late record: a jump back,
        // or, right after another step back, a deck running backwards.
        const bool runsBack = lastChangeBack && secondsBetween(change.at, arrival) <= DeckMotion::staleAfter;
        if (current.reversing)
        {
            current.position = position;
            current.at = arrival;
            current.reach = position;
            change = { position, arrival };
            recordsSinceChange = 0;
        }
        else
        {
            if (runsBack || step < -backTolerance)
                ++current.backs;
            restart(position, arrival, runsBack ? Heading::backward : Heading::standing);
            current.turned = ! runsBack;
        }
        lastChangeBack = true;
        return current;
    }

    lastChangeBack = false;
    const double gap = secondsBetween(change.at, arrival);
    const size_t records = recordsSinceChange;
    change = { position, arrival };
    recordsSinceChange = 0;
    if (! current.moving)
    {
        restart(position, arrival, Heading::forward); // started, or turned forward again
        return current;
    }
    noteGap(gap, records, arrival);
    // Ahead of the line itself, not of how far the deck was assumed to go.
    const double line = current.position + current.speed * secondsBetween(current.at, arrival);
    if (position - line > jumpTolerance)
    {
        restart(position, arrival, Heading::forward);
        return current;
    }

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
    fit(arrival);
    return current;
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

namespace
{
struct LineFit
{
    double sumT = 0.0, sumP = 0.0, sumTT = 0.0, sumTP = 0.0, n = 0.0;

    void add(double t, double p) noexcept
    {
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
} // namespace

void DeckClock::fit(Clock::time_point arrival) noexcept
{
    // Each record is the deck's position when it was sent, arriving some
    // time after: the deck moves along a line, and every record lies on or
    // below it by how late it came. A least-squares line through the history
    // averages the lateness of single records out; records held up far
    // longer than the stream's usual lateness (delivered in a bunch after a
    // hold-up) would tilt it, and are left out of the line. Seconds relative
    // to the newest record, so that large positions keep their precision.
    const Sample& newest = history[(first + count - 1) % capacity];
    const auto pointAt = [&](size_t i) {
        const Sample& s = history[(first + i) % capacity];
        return std::pair<double, double> { secondsBetween(arrival, s.at), s.position - newest.position };
    };
    LineFit all;
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = pointAt(i);
        all.add(t, p);
    }
    const double span = secondsBetween(history[first].at, arrival);
    double slope = priorSpeed;
    const bool punctual = lateness() <= punctualLateness;
    if ((punctual || (span >= historySpan() && count >= minPunctualRecords))
        && all.denominator() > 0.0)
    {
        // How late each record came: how far it lies below the tightest
        // line that no record is above. That line is an edge of the upper
        // hull of the history; the one over its middle is the one least
        // swayed by single records, and records bunched after a hold-up lie
        // below it without tilting it.
        size_t hullSize = 0;
        for (size_t i = 0; i < count; ++i)
        {
            const auto [t, p] = pointAt(i);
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
        if (hullSize >= 2)
        {
            const double middle = all.sumT / all.n;
            size_t edge = 0;
            while (edge + 2 < hullSize && hull[edge + 1].first <= middle)
                ++edge;
            slope = (hull[edge + 1].second - hull[edge].second) / (hull[edge + 1].first - hull[edge].first);
        }
        double top = -1e300;
        for (size_t i = 0; i < count; ++i)
        {
            const auto [t, p] = pointAt(i);
            top = std::max(top, p - slope * t);
        }
        for (size_t i = 0; i < count; ++i)
        {
            const auto [t, p] = pointAt(i);
            late[i] = top - (p - slope * t);
        }
        std::copy(late.begin(), late.begin() + static_cast<long>(count), sorted.begin());
        const auto middle = sorted.begin() + static_cast<long>(count / 2);
        std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<long>(count));
        const double heldUp = heldUpShare * *middle + steadyTolerance;
        LineFit onTime;
        for (size_t i = 0; i < count; ++i)
            if (late[i] <= heldUp)
            {
                const auto [t, p] = pointAt(i);
                onTime.add(t, p);
            }
        const LineFit& line = onTime.n >= 3.0 && onTime.denominator() > 0.0 ? onTime : all;
        slope = line.slope();
        // The speed the deck plays at, which a start or a jump takes up
        // again: a line that the records keep to within the stream's
        // lateness. Braking bends them away from any line, and so does a
        // change of pitch until it has left the history.
        double above = 0.0, below = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const auto [t, p] = pointAt(i);
            if (&line == &all || late[i] <= heldUp)
            {
                above = std::max(above, p - line.at(t));
                below = std::max(below, line.at(t) - p);
            }
        }
        if (slope > 0.0 && span >= minSpan && above + below <= 2.0 * lateness() * slope + steadyTolerance)
            priorSpeed = slope;
    }
    // Records can only arrive late, never early: the line with that slope
    // through the recent record that came soonest is where the deck is. Only
    // recent records, so that the slope's own error is not carried far.
    double lead = -1e300;
    for (size_t i = 0; i < count; ++i)
    {
        const auto [t, p] = pointAt(i);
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
    current.position = newest.position + lead;
    current.at = arrival;
    current.speed = std::max(slope, 0.0);
    bound();
}
