// The one check for every field the operator types a number into: the whole
// text must be the number, so a slip of the finger ("1O", "xyz", "1,5") is
// refused with a reason, never read as 0 or as its first digits.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace TypedNumber
{
/** The text in double quotes, as a reason quotes what was typed or read:
    cut after 40 characters with an ellipsis, so that a field of a megabyte
    still gives a line one can read. Pure. */
juce::String quoted(const juce::String& text);

/** A decimal number as typed: white space around it, an optional sign, digits
    with an optional fraction (a digit on at least one side of the point) and
    an optional exponent, and nothing else (no letters, commas or hexadecimal).
    Gives nothing for any other text, or a number beyond a double, with `why`
    (when given) saying why in words that can follow a field's name:
    "it is empty", "\"1O\" is not a number", "\"1e999\" is too large". Pure. */
std::optional<double> read(const juce::String& text, juce::String* why = nullptr);

/** A time in seconds, in double precision, which keeps every frame of a
    time of days: a number as `read` takes it, or H:M:S:F with four whole
    numbers below 2^31 (hours + minutes + seconds + frames / 30, summed
    without any wrap). Pure. */
std::optional<double> readPreciseSeconds(const juce::String& text, juce::String* why = nullptr);
} // namespace TypedNumber
