// The one reader of a stored time: a cue's position and a set-list offset in
// their files, and a cue's Position typed into a cue table, so that whatever
// a table takes its file reads back, and what a file refuses no table takes.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace StoreTime
{
/** The furthest a stored time lies from zero, either way, in seconds: ten
    days, the global offset's limit. */
inline constexpr double maxSeconds = 864000.0;

/** True for a finite time no further from zero than maxSeconds. Pure. */
bool holds(double seconds) noexcept;

/** A time field: the whole text a number of seconds or H:M:S:F (frames at
    30 per second), spaces around it allowed, and a time `holds` takes.
    Nothing otherwise, `why` then saying why ("\"12abc\" is not a number",
    "\"0:0:1.5:0\" is not a time in H:M:S:F with whole numbers", "\"1e12\" is
    beyond ten days"), so a file's line can be skipped with its reason and a
    typed one refused with it. Pure. */
std::optional<double> read(const juce::String& text, juce::String* why = nullptr);
} // namespace StoreTime
