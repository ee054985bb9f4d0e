// Deck motion from records: a least-squares line through the last second.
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

// How much history the fit uses, and how much it needs before its slope is
// trusted over the last well-measured speed.
constexpr double window = 1.0;
constexpr double minSpan = 0.25;
// A record that moved less than this share of the expected step: the deck stopped.
constexpr double stoppedShare = 0.05;
// Two records behind the line by amounts this close: one jump back.
constexpr double sameJump = 0.012;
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
    return valid && moving && secondsBetween(at, t) <= staleAfter;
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
    suspect.reset();
    count = 0;
    first = 0;
    priorSpeed = 1.0;
    current.valid = false;
}

void DeckClock::restart(double position, Clock::time_point arrival, bool moving) noexcept
{
    first = 0;
    count = 1;
    history[0] = { position, arrival };
    suspect.reset();
    current.position = position;
    current.at = arrival;
    current.moving = moving;
    current.speed = moving ? priorSpeed : 0.0;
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
        restart(position, arrival, false);
        lastPosition = position;
        return current;
    }

    const double sinceLast = secondsBetween(current.at, arrival);
    const double step = position - lastPosition;
    lastPosition = position;

    if (sinceLast > DeckMotion::staleAfter)
    {
        // Back after a silence: wherever the deck went meanwhile is news.
        restart(position, arrival, current.moving || step != 0.0);
        return current;
    }
    if (! current.moving)
    {
        if (step != 0.0)
            restart(position, arrival, true); // started (or moved while standing)
        else
            current.at = arrival;             // still standing: fresh news of it
        return current;
    }
    if (std::abs(step) <= stoppedShare * priorSpeed * std::max(sinceLast, 0.001))
    {
        restart(position, arrival, false);
        return current;
    }
    const double error = position - current.positionAt(arrival);
    if (error > jumpTolerance)
    {
        restart(position, arrival, true);
        return current;
    }
    if (error < -jumpTolerance)
    {
        // Behind the line: a jump back, or a record held up on its way (a
        // busy sender or receiver; a burst of them catching up lags less and
        // less). A second one in a row, as far behind as the first, is a
        // jump; others are left out.
        const bool confirms = suspect.has_value() && std::abs(error - suspectError) <= sameJump;
        if (! confirms)
        {
            suspect = Sample { position, arrival };
            suspectError = error;
            return current;
        }
        const Sample first = *suspect;
        restart(first.position, first.at, true);
        lastPosition = first.position;
        return add(position, arrival);
    }
    suspect.reset();

    if (count == capacity)
    {
        first = (first + 1) % capacity;
        --count;
    }
    history[(first + count) % capacity] = { position, arrival };
    ++count;
    while (count > 2 && secondsBetween(history[first].at, arrival) > window)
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
    if (span >= minSpan && denominator > 0.0)
    {
        slope = (n * sumTP - sumT * sumP) / denominator;
        if (slope > 0.0)
            priorSpeed = slope;
    }
    // Records can only arrive late, never early: the line with that slope
    // through the record that came soonest is where the deck is.
    double lead = -1e300;
    for (size_t i = 0; i < count; ++i)
    {
        const Sample& s = history[(first + i) % capacity];
        lead = std::max(lead, s.position - newest.position - slope * secondsBetween(arrival, s.at));
    }
    current.position = newest.position + lead;
    current.at = arrival;
    current.speed = std::max(slope, 0.0);
}
