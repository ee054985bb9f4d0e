// Timecode arithmetic. Labels are always derived from an integer frame count
// so that neighbouring counts can never produce a step back or a gap.
#include "showcontrol/Timecode.h"

#include <cmath>

namespace Timecode
{
namespace
{
constexpr uint64_t dfFramesPerMinute = 30 * 60 - 2;          // 1798
constexpr uint64_t dfFramesPerTenMinutes = 10 * 1800 - 9 * 2; // 17982
} // namespace

Rate rateOf(double fps) noexcept
{
    if (! std::isfinite(fps))
        return Rate::Fps30;
    switch (static_cast<long>(std::lround(fps * 100.0)))
    {
        case 2400: return Rate::Fps24;
        case 2500: return Rate::Fps25;
        case 2997: return Rate::Fps2997;
        default:   return Rate::Fps30;
    }
}

double framesPerSecond(Rate rate) noexcept
{
    switch (rate)
    {
        case Rate::Fps24:   return 24.0;
        case Rate::Fps25:   return 25.0;
        case Rate::Fps2997: return 29.97;
        case Rate::Fps30:   break;
    }
    return 30.0;
}

int nominalFps(Rate rate) noexcept
{
    switch (rate)
    {
        case Rate::Fps24: return 24;
        case Rate::Fps25: return 25;
        default:          return 30;
    }
}

bool isDropFrame(Rate rate) noexcept { return rate == Rate::Fps2997; }

LTC_TV_STANDARD tvStandard(Rate rate) noexcept
{
    switch (rate)
    {
        case Rate::Fps24: return LTC_TV_FILM_24;
        case Rate::Fps25: return LTC_TV_625_50;
        default:          return LTC_TV_525_60;
    }
}

uint64_t framesPerDay(Rate rate) noexcept
{
    if (isDropFrame(rate))
        return dfFramesPerTenMinutes * 6 * 24;
    return static_cast<uint64_t>(nominalFps(rate)) * 86400u;
}

bool isPosition(double seconds) noexcept
{
    return std::isfinite(seconds) && std::abs(seconds) <= maxSeconds;
}

double offsetTime(double position, double deckOffset, double mainOffset) noexcept
{
    const double offsets = deckOffset + mainOffset;
    if (std::abs(offsets) < wrapSeconds)
        return deckOffset + position + mainOffset;
    // Added whole, offsets of millions of years would leave a double no room
    // for the position's frames, and counts beyond 64 bits. What is left of
    // them past whole multiples of wrapSeconds, kept one multiple away from
    // zero on their own side, so that no position can change the sign.
    const double rest = std::fmod(offsets, wrapSeconds);
    return position + (offsets > 0.0 ? rest + wrapSeconds : rest - wrapSeconds);
}

std::optional<uint64_t> frameCount(double seconds, Rate rate) noexcept
{
    if (! std::isfinite(seconds))
        return std::nullopt;
    if (seconds <= 0.0)
        return uint64_t { 0 };
    if (seconds >= wrapSeconds)
        seconds = std::fmod(seconds, wrapSeconds); // exact, and the same label
    return static_cast<uint64_t>(std::floor(seconds * framesPerSecond(rate)));
}

SMPTETimecode toLabel(uint64_t count, Rate rate) noexcept
{
    SMPTETimecode tc {};
    uint64_t n = count % framesPerDay(rate);
    if (isDropFrame(rate))
    {
        // Re-insert the skipped labels so the plain 30-label arithmetic below applies.
        const uint64_t tens = n / dfFramesPerTenMinutes;
        const uint64_t rest = n % dfFramesPerTenMinutes;
        n += 18 * tens;
        if (rest > 1)
            n += 2 * ((rest - 2) / dfFramesPerMinute);
    }
    const auto fpsN = static_cast<uint64_t>(nominalFps(rate));
    tc.frame = static_cast<unsigned char>(n % fpsN);
    const uint64_t totalSecs = n / fpsN;
    tc.secs = static_cast<unsigned char>(totalSecs % 60);
    tc.mins = static_cast<unsigned char>((totalSecs / 60) % 60);
    tc.hours = static_cast<unsigned char>((totalSecs / 3600) % 24);
    return tc;
}

bool isLegal(const SMPTETimecode& tc, Rate rate) noexcept
{
    if (tc.hours >= 24 || tc.mins >= 60 || tc.secs >= 60 || tc.frame >= nominalFps(rate))
        return false;
    if (isDropFrame(rate) && tc.secs == 0 && tc.frame < 2 && tc.mins % 10 != 0)
        return false;
    return true;
}

std::optional<uint64_t> toCount(const SMPTETimecode& tc, Rate rate) noexcept
{
    if (! isLegal(tc, rate))
        return std::nullopt;
    const auto fpsN = static_cast<uint64_t>(nominalFps(rate));
    uint64_t n = ((uint64_t { tc.hours } * 60 + tc.mins) * 60 + tc.secs) * fpsN + tc.frame;
    if (isDropFrame(rate))
    {
        const uint64_t minutes = uint64_t { tc.hours } * 60 + tc.mins;
        n -= 2 * (minutes - minutes / 10);
    }
    return n;
}

bool sameTime(const SMPTETimecode& a, const SMPTETimecode& b) noexcept
{
    return a.hours == b.hours && a.mins == b.mins && a.secs == b.secs && a.frame == b.frame;
}
} // namespace Timecode
