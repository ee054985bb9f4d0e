// Reading X window properties that any client of the display may have written:
// every value checked before it is used.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace XProperty
{
/** The items of a format-32 property as the X library hands them back: `count`
    items, each in a `long` (sign-extended on 64-bit machines, so a CARDINAL
    of 0xFFFFFFFF arrives as -1), at `data`. Gives them as unsigned 32-bit
    values, at most `most` of them; nothing when the property is absent
    (`type` 0), of another type than `wantedType` (any type when that is 0),
    not of format 32, or has items but no data. Pure; any thread. */
std::optional<std::vector<uint32_t>> values32(unsigned long type, int format, unsigned long count,
                                              const unsigned char* data, unsigned long wantedType, size_t most);

/** The work area of the current desktop from the root window's
    _NET_CURRENT_DESKTOP (`desktop`) and _NET_WORKAREA (`areas`: x, y, width,
    height for each desktop): taken only when it lies inside `screen` and is
    not empty (the first desktop's when none is named). Any client may write
    these, so values that do not make such an area (the current desktop none
    of those listed, an area off or beyond the screen, of no size) leave
    `lastGood` standing, kept to the screen (which may have shrunk since).
    Nothing when no area is announced at all. Pure; any thread. */
std::optional<juce::Rectangle<int>> workArea(const std::vector<uint32_t>& desktop, const std::vector<uint32_t>& areas,
                                             juce::Rectangle<int> screen,
                                             std::optional<juce::Rectangle<int>> lastGood);

/** The frame from _NET_FRAME_EXTENTS (left, right, top, bottom): taken only
    when there are four and the frame fits `screen` as a whole (left + right
    below its width, top + bottom below its height); otherwise `lastGood`
    stands: each value may be in range and their sum not (1900 + 1900 across
    a screen 1920 wide), and any client may write them. Nothing when the
    property is absent or all four are zero (no frame). Pure; any thread. */
std::optional<juce::BorderSize<int>> frameExtents(const std::vector<uint32_t>& extents, juce::Rectangle<int> screen,
                                                  std::optional<juce::BorderSize<int>> lastGood);

#if JUCE_LINUX
/** Reads up to `most` items of the format-32 property `property` of `window`
    on `display` (an X `Display*`), as values32 checks them. A round trip to
    the X server: it waits while the server serves other clients, so never on
    the message thread of a connection that is not the toolkit's. */
std::optional<std::vector<uint32_t>> read32(void* display, unsigned long window, unsigned long property,
                                            unsigned long wantedType, size_t most);
#endif
} // namespace XProperty
