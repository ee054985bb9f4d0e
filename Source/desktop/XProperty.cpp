// Checked reading of X window properties.
#include "desktop/XProperty.h"

#include <algorithm>
#include <limits>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace XProperty
{
// Copies the first min(`count`, `most`) items and drops the rest: with 10 items and `most` 4, four
// values come back. Each value keeps only the low 32 bits of its `long`, so an item held as
// 0xFFFFFFFFFFFFFF80 gives 0xFFFFFF80.
std::optional<std::vector<uint32_t>> values32(unsigned long type, int format, unsigned long count,
                                              const unsigned char* data, unsigned long wantedType, size_t most)
{
    // Zero items with null data is not rejected: it yields an empty vector, which callers can tell
    // apart from an absent property.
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
                                             juce::Rectangle<int> screen, std::optional<juce::Rectangle<int>> lastGood)
{
    if (areas.empty())
        return std::nullopt;
    // The last good area is clipped to today's screen. With 0,0 1920x1080 kept and a screen now
    // 1280x1024, it gives 0,0 1280x1024; with no overlap, or nothing kept, it gives nothing.
    const auto kept = [&]() -> std::optional<juce::Rectangle<int>> {
        const auto onScreen = lastGood ? lastGood->getIntersection(screen) : juce::Rectangle<int> {};
        if (onScreen.isEmpty())
            return std::nullopt;
        return onScreen;
    };
    // A trailing group of fewer than four values is ignored: 10 values list 2 desktops. An empty
    // `desktop` picks desktop 0.
    const size_t listed = areas.size() / 4;
    const size_t current = desktop.empty() ? 0 : size_t(desktop[0]);
    if (current >= listed)
        return kept();
    // Wide enough that no sum of two values overflows: a width written as a
    // negative number arrives as one near 2^32.
    const auto* a = &areas[current * 4];
    // For example {0, 30, 1920, 1050} gives right 1920 and bottom 1080. A width of 0xFFFFFFFF
    // pushes right past the screen, so the area is rejected.
    const int64_t x = a[0], y = a[1], right = x + int64_t(a[2]), bottom = y + int64_t(a[3]);
    if (right <= x || bottom <= y || x < screen.getX() || y < screen.getY() || right > screen.getRight()
        || bottom > screen.getBottom())
        return kept();
    // Every edge lies within `screen` here, so each one fits an int.
    return juce::Rectangle<int>::leftTopRightBottom(int(x), int(y), int(right), int(bottom));
}

std::optional<juce::BorderSize<int>> frameExtents(const std::vector<uint32_t>& e, juce::Rectangle<int> screen,
                                                  std::optional<juce::BorderSize<int>> lastGood)
{
    // The all-zero test runs before the count check, so {0, 0} also means no frame rather than a
    // bad one.
    if (e.empty() || std::all_of(e.begin(), e.end(), [](uint32_t v) { return v == 0; }))
        return std::nullopt;
    // As unsigned sums in 64 bits: a value written as a negative number is
    // one near 2^32, larger than any screen.
    if (e.size() != 4 || uint64_t(e[0]) + e[1] >= uint64_t(std::max(0, screen.getWidth()))
        || uint64_t(e[2]) + e[3] >= uint64_t(std::max(0, screen.getHeight())))
        return lastGood;
    // BorderSize takes top, left, bottom, right, while the property runs left, right, top, bottom.
    // So {4, 4, 30, 4} on a 1920x1080 screen becomes top 30, left 4, bottom 4, right 4.
    return juce::BorderSize<int> { int(e[2]), int(e[0]), int(e[3]), int(e[1]) };
}

#if JUCE_LINUX
std::optional<std::vector<uint32_t>> read32(void* display, unsigned long window, unsigned long property,
                                            unsigned long wantedType, size_t most)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The request length is counted in 32-bit units and passed as a long, so `most` is capped
    // before the cast.
    const long longs = static_cast<long>(std::min<size_t>(most, size_t(std::numeric_limits<long>::max() / 4)));
    const bool read = XGetWindowProperty(static_cast<Display*>(display), window, property, 0, longs, False,
                                         wantedType == 0 ? AnyPropertyType : wantedType, &type, &format, &count,
                                         &after, &data)
                   == Success;
    std::optional<std::vector<uint32_t>> values;
    // A failed request, or one whose reply values32 rejects, leaves the result empty.
    if (read)
        values = values32(type, format, count, data, wantedType, most);
    // The reply buffer is freed on every path; values32 has already copied what it keeps.
    if (data != nullptr)
        XFree(data);
    return values;
}
#endif
} // namespace XProperty
