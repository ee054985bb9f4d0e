// Strict reading of typed numbers; the value itself comes from strtod, as the
// settings fields always read it.
#include "base/TypedNumber.h"

#include "base/CsvFile.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace TypedNumber
{
namespace
{
bool isDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

/** True when the whole text is one decimal number in the typed form. */
bool isDecimal(const juce::String& trimmed)
{
    // At the end of the text *p reads as 0, so every loop and check below stops at the terminator.
    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (isDigit(*p))
    {
        ++p;
        ++digits;
    }
    if (*p == '.')
    {
        ++p;
        while (isDigit(*p))
        {
            ++p;
            ++digits;
        }
    }
    // Digits on either side of the point count, so ".5" and "5." pass while "", "-" and "." fail.
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent needs at least one digit, so "1e" and "1e+" are refused; exponent digits do
        // not count toward `digits`.
        if (!isDigit(*p))
            return false;
        while (isDigit(*p))
            ++p;
    }
    // Any leftover character refuses the whole text, so "1O" fails at the O.
    return p.isEmpty();
}

std::optional<double> refuse(juce::String* why, const juce::String& reason)
{
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}
} // namespace

juce::String quoted(const juce::String& text)
{
    constexpr int longest = 40;
    // Length is counted in characters; a longer text keeps its first 40 and ends with the
    // ellipsis.
    if (text.length() <= longest)
        return "\"" + text + "\"";
    return "\"" + text.substring(0, longest) + juce::String::fromUTF8("\xE2\x80\xA6") + "\"";
}

std::optional<double> read(const juce::String& text, juce::String* why)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return refuse(why, "it is empty");
    if (!isDecimal(trimmed))
        return refuse(why, quoted(trimmed) + " is not a number");
    // isDecimal has vetted the whole text, so strtod consumes it all; a value beyond a double
    // comes back infinite and is refused, while a tiny one such as 1e-999 stays finite and is
    // accepted.
    const auto value = std::strtod(trimmed.toRawUTF8(), nullptr);
    if (!std::isfinite(value))
        return refuse(why, quoted(trimmed) + " is too large");
    return value;
}

namespace
{
/** The four whole numbers of an H:M:S:F text, or nothing with `why` set. */
std::optional<std::array<int64_t, 4>> clockParts(const juce::String& text, juce::String* why)
{
    juce::StringArray parts;
    parts.addTokens(text.trim(), ":", "");
    // Exactly four parts are needed, so "1:02:03" is refused.
    if (parts.size() != 4)
    {
        refuse(why, quoted(text.trim()) + " is not a time in H:M:S:F");
        return std::nullopt;
    }
    std::array<int64_t, 4> whole {};
    for (size_t i = 0; i < whole.size(); ++i)
    {
        // A part that is not a number is refused with read's own reason for that part, e.g. "\"x\"
        // is not a number".
        const auto value = read(parts[static_cast<int>(i)], why);
        if (!value)
            return std::nullopt;
        // Negative, fractional or above-int32 parts are refused; "2.0" passes since it equals its
        // floor.
        if (*value < 0.0 || *value != std::floor(*value) || *value > std::numeric_limits<int32_t>::max())
        {
            refuse(why, quoted(text.trim()) + " is not a time in H:M:S:F with whole numbers");
            return std::nullopt;
        }
        whole[i] = static_cast<int64_t>(*value);
    }
    return whole;
}
} // namespace

std::optional<double> readPreciseSeconds(const juce::String& text, juce::String* why)
{
    // Text without a colon is read as plain seconds.
    if (!CsvFile::isClockForm(text))
        return read(text, why);
    const auto parts = clockParts(text, why);
    if (!parts)
        return std::nullopt;
    // Frames are not capped at 30: 1:02:03:15 gives 3723 + 0.5 = 3723.5, and 45 frames add 1.5 s.
    const auto [hours, minutes, seconds, frames] = *parts;
    // Whole parts below 2^31 sum exactly in a double.
    return static_cast<double>(hours * 3600 + minutes * 60 + seconds) + static_cast<double>(frames) / 30.0;
}
} // namespace TypedNumber
