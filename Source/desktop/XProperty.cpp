// Checked reading of X window properties.
#include "desktop/XProperty.h"

#include <algorithm>
#include <limits>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace XProperty
{
std::optional<std::vector<uint32_t>> values32(unsigned long type, int format, unsigned long count,
                                              const unsigned char* data, unsigned long wantedType, size_t most)
{
    if (type == 0 || (wantedType != 0 && type != wantedType) || format != 32 || (count > 0 && data == nullptr))
        return std::nullopt;
    const auto n = static_cast<size_t>(std::min<unsigned long>(count, most));
    std::vector<uint32_t> values(n);
    // The X library widens each 32-bit item to a long, sign and all.
    const auto* items = reinterpret_cast<const long*>(data);
    for (size_t i = 0; i < n; ++i)
        values[i] = static_cast<uint32_t>(static_cast<unsigned long>(items[i]) & 0xFFFFFFFFul);
    return values;
}

std::optional<juce::Rectangle<int>> workArea(const std::vector<uint32_t>& desktop, const std::vector<uint32_t>& areas,
                                             juce::Rectangle<int> screen)
{
    const size_t listed = areas.size() / 4;
    const size_t current = desktop.empty() ? 0 : size_t(desktop[0]);
    if (current >= listed)
        return std::nullopt;
    // Wide enough that no sum of two values overflows: a width written as a
    // negative number arrives as one near 2^32.
    const auto* a = &areas[current * 4];
    const int64_t x = a[0], y = a[1], right = x + int64_t(a[2]), bottom = y + int64_t(a[3]);
    const auto clampX = [&](int64_t v) { return int(std::clamp<int64_t>(v, screen.getX(), screen.getRight())); };
    const auto clampY = [&](int64_t v) { return int(std::clamp<int64_t>(v, screen.getY(), screen.getBottom())); };
    const auto onScreen = juce::Rectangle<int>::leftTopRightBottom(clampX(x), clampY(y), clampX(right), clampY(bottom));
    if (onScreen.isEmpty())
        return std::nullopt;
    return onScreen;
}

std::optional<juce::BorderSize<int>> frameExtents(const std::vector<uint32_t>& e, int largest)
{
    if (e.size() != 4 || std::any_of(e.begin(), e.end(), [largest](uint32_t v) { return v > uint32_t(std::max(0, largest)); }))
        return std::nullopt;
    const juce::BorderSize<int> frame { int(e[2]), int(e[0]), int(e[3]), int(e[1]) };
    if (frame.isEmpty())
        return std::nullopt;
    return frame;
}

#if JUCE_LINUX
std::optional<std::vector<uint32_t>> read32(void* display, unsigned long window, unsigned long property,
                                            unsigned long wantedType, size_t most)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const long longs = static_cast<long>(std::min<size_t>(most, size_t(std::numeric_limits<long>::max() / 4)));
    const bool read = XGetWindowProperty(static_cast<Display*>(display), window, property, 0, longs, False,
                                         wantedType == 0 ? AnyPropertyType : wantedType, &type, &format, &count,
                                         &after, &data)
                   == Success;
    std::optional<std::vector<uint32_t>> values;
    if (read)
        values = values32(type, format, count, data, wantedType, most);
    if (data != nullptr)
        XFree(data);
    return values;
}
#endif
} // namespace XProperty
