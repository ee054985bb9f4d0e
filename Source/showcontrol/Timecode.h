// Timecode arithmetic: seconds to frame counts and frame counts to SMPTE labels
// at 24, 25, 29.97 (drop-frame) and 30 fps. Pure functions, any thread.
#pragma once

#include <ltc.h>

#include <cstdint>
#include <optional>

namespace Timecode
{
/** The frame rates the program runs at. Anything else runs as Fps30, so a
    missing or damaged setting still gives legal timecode. */
enum class Rate
{
    Fps24,
    Fps25,
    Fps2997,
    Fps30
};

Rate rateOf(double fps) noexcept;

/** The rate as frames per second (29.97 for the drop-frame rate). */
double framesPerSecond(Rate rate) noexcept;

/** Labels per second: 24, 25 or 30. */
int nominalFps(Rate rate) noexcept;

bool isDropFrame(Rate rate) noexcept;

/** The LTC television standard: film for 24, 625/50 for 25, 525/60 otherwise. */
LTC_TV_STANDARD tvStandard(Rate rate) noexcept;

/** Frames in 24 hours of labels (hours wrap there). */
uint64_t framesPerDay(Rate rate) noexcept;

/** A deck's position further from zero than this (ten days) is no position
    but a damaged record. The check is on the record's own position: the
    offsets added to a good one may take its time anywhere. */
constexpr double maxSeconds = 864000.0;

/** A record's own position is one: a number no further from zero than
    maxSeconds. A record without one reaches no output, whatever the offsets. */
bool isPosition(double seconds) noexcept;

/** 2^20 days (about 2,900 years): whole multiples of it leave every label as
    it was at 24, 25 and 30 fps, whose days hold whole numbers of frames (at
    29.97 they shift it, which only offsets of millennia meet). */
constexpr double wrapSeconds = 86400.0 * 1048576.0;

/** The time of a deck at `position` with its offsets: their sum. Offsets that
    add up to wrapSeconds or more either way (a caller may pass any number)
    are first brought within twice that by whole multiples of it, which keeps
    the label and the sign of the sum: so the position still moves the time
    frame by frame and frame counts stay far inside 64 bits. */
double offsetTime(double position, double deckOffset, double mainOffset) noexcept;

/** Whole frames elapsed at `seconds`: nothing for a non-finite time, 0 for a
    negative one. Counts frames at the real rate (29.97 counts 29.97 a
    second). A time of wrapSeconds or more counts from its last whole
    multiple of it, so the count never leaves 64 bits; the label is the same. */
std::optional<uint64_t> frameCount(double seconds, Rate rate) noexcept;

/** The label of a frame count; hours wrap at 24. At 29.97 it follows
    drop-frame numbering (labels 00 and 01 skipped at every minute not
    divisible by ten), so consecutive counts always give consecutive labels.
    Date and time-zone fields are left zero. */
SMPTETimecode toLabel(uint64_t count, Rate rate) noexcept;

/** Whether a label exists at the rate (drop-frame skips count as illegal). */
bool isLegal(const SMPTETimecode& tc, Rate rate) noexcept;

/** The frame count of a label within one day; nothing for an illegal label. */
std::optional<uint64_t> toCount(const SMPTETimecode& tc, Rate rate) noexcept;

/** True when the hours, minutes, seconds and frame of both are equal. */
bool sameTime(const SMPTETimecode& a, const SMPTETimecode& b) noexcept;
} // namespace Timecode
