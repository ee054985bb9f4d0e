// The stored time's one reader: strict number forms, then the ten days.
#include "cues/StoreTime.h"

#include "base/TypedNumber.h"
#include "settings/SettingsFile.h"

#include <cmath>

namespace StoreTime
{
// A stored offset goes as far either way as the global offset: the sum of the
// two with a good position then stays far inside a double's frames.
static_assert(maxSeconds == SettingsFile::maxOffset);

bool holds(double seconds) noexcept
{
    return std::isfinite(seconds) && std::abs(seconds) <= maxSeconds;
}

std::optional<double> read(const juce::String& text, juce::String* why)
{
    const auto seconds = TypedNumber::readPreciseSeconds(text, why);
    if (!seconds)
        return std::nullopt;
    if (!holds(*seconds))
    {
        if (why != nullptr)
            *why = TypedNumber::quoted(text.trim()) + " is beyond ten days";
        return std::nullopt;
    }
    return seconds;
}
} // namespace StoreTime
