// Deck motion from records: a least-squares line through the last second of
// changes of position, and the deck's heading from the order of the changes.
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

// How much history the fit uses: the last second, and at least the last
// `minRecords` changes as long as they are this recent, so that a source
// sending a few records a second, each up to 100 ms late, still gives a steady
// speed. The fit needs this much before its slope is trusted over the last
// well-measured speed. Where the line runs is taken from the last second
// (at least the last few records).
constexpr double window = 1.0;
constexpr double longestWindow = 4.0;
constexpr size_t minRecords = 16;
constexpr double minSpan = 0.25;
constexpr size_t minToMeasure = 8;
constexpr double leadWindow = 1.0;
constexpr size_t minRecordsForLead = 8;
// A position this little behind the one before is noise (a source rounding
// its position when it pauses), not a move backwards: a deck running back at
// half speed moves 8 ms between records at 60 a second.
constexpr double backNoise = 0.005;
} // namespace

double DeckMotion::positionAt(Clock::time_point t) const noexcept
{
    if (! valid || ! moving)
        return position;
    const double dt = std::min(secondsBetween(at, t), staleAfter);
    return position + speed * dt;
}

bool DeckMotion::movingAt(Clock::time_point t) const noexcept
{
    return valid && moving && secondsBetween(heard, t) <= staleAfter;
}

bool DeckMotion::reversingAt(Clock::time_point t) const noexcept
{
    return valid && reversing && secondsBetween(heard, t) <= staleAfter;
}

bool DeckMotion::followableAt(Clock::time_point t) const noexcept
{
    return movingAt(t) && std::abs(speed - 1.0) <= maxDeviation;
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
    current.valid = false;
}

void DeckClock::restart(double position, Clock::time_point arrival, Heading heading) noexcept
{
    first = 0;
    count = heading == Heading::forward ? 1 : 0;
    history[0] = { position, arrival };
    change = { position, arrival };
    current.position = position;
    current.at = arrival;
    current.heard = arrival;
    current.moving = heading == Heading::forward;
    current.reversing = heading == Heading::backward;
    current.speed = current.moving ? priorSpeed : 0.0;
    current.valid = true;
    ++current.epoch;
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
        restart(position, arrival, forward ? Heading::forward : Heading::standing);
        lastChangeBack = back;
        return current;
    }
    current.heard = arrival;

    if (! forward && ! back)
    {
        // The same position again: a stop only once it has stayed for a while.
        if ((current.moving || current.reversing) && secondsBetween(change.at, arrival) > DeckMotion::standAfter)
        {
            restart(position, arrival, Heading::standing);
            lastChangeBack = false;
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
            change = { position, arrival };
        }
        else
        {
            restart(position, arrival, runsBack ? Heading::backward : Heading::standing);
        }
        lastChangeBack = true;
        return current;
    }

    lastChangeBack = false;
    change = { position, arrival };
    if (! current.moving)
    {
        restart(position, arrival, Heading::forward); // started, or turned forward again
        return current;
    }
    if (position - current.positionAt(arrival) > jumpTolerance)
    {
        restart(position, arrival, Heading::forward);
        return current;
    }

    // A record behind the line is late (held up on its way) or the deck slowed
    // down: either way it joins the history, where the fit below the line it
    // leaves out, until the records before it have left the window.
    if (count == capacity)
    {
        first = (first + 1) % capacity;
        --count;
    }
    history[(first + count) % capacity] = { position, arrival };
    ++count;
    while (count > 2 && secondsBetween(history[first].at, arrival) > window
           && (count > minRecords || secondsBetween(history[first].at, arrival) > longestWindow))
    {
        first = (first + 1) % capacity;
        --count;
    }
    fit(arrival);
    return current;
}

void DeckClock::fit(Clock::time_point arrival) noexcept
{
    // Least squares in seconds relative to the newest record, so that large
    // positions keep their precision.
    const Sample& newest = history[(first + count - 1) % capacity];
    double sumT = 0.0, sumP = 0.0, sumTT = 0.0, sumTP = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const Sample& s = history[(first + i) % capacity];
        const double t = secondsBetween(arrival, s.at);
        const double p = s.position - newest.position;
        sumT += t;
        sumP += p;
        sumTT += t * t;
        sumTP += t * p;
    }
    const double n = static_cast<double>(count);
    const double span = secondsBetween(history[first].at, arrival);
    double slope = priorSpeed;
    const double denominator = n * sumTT - sumT * sumT;
    if (span >= minSpan && count >= minToMeasure && denominator > 0.0)
    {
        slope = (n * sumTP - sumT * sumP) / denominator;
        if (slope > 0.0)
            priorSpeed = slope;
    }
    // Records can only arrive late, never early: the line with that slope
    // through the recent record that came soonest is where the deck is. Only
    // recent records, so that the slope's own error is not carried far.
    double lead = -1e300;
    for (size_t i = 0; i < count; ++i)
    {
        const Sample& s = history[(first + i) % capacity];
        const double t = secondsBetween(arrival, s.at);
        if (-t <= leadWindow || count - i <= minRecordsForLead)
            lead = std::max(lead, s.position - newest.position - slope * t);
    }
    current.position = newest.position + lead;
    current.at = arrival;
    current.speed = std::max(slope, 0.0);
}
