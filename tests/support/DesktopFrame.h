// Where the window manager shows a window, asked of the X server. Free of the
// test framework's headers, so the X headers can come before it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace testing_support
{
/** Where a desktop window lies on the X screen: its client area in root
    coordinates and the frame the window manager put around it
    (_NET_FRAME_EXTENTS; empty until the manager has set it). */
struct DesktopFrame
{
    juce::Rectangle<int> client;
    juce::BorderSize<int> extents;
    bool extentsKnown = false;
    /** The whole window as the operator sees it, title bar included. */
    juce::Rectangle<int> outer() const { return extents.addedTo(client); }
};
/** Asked of the X server on a connection of its own; nothing when the
    component has no window on the desktop or there is no display. */
std::optional<DesktopFrame> desktopFrameOf(const juce::Component& window);
/** Whether the window manager stacks `upper`'s frame above `lower`'s (their
    top-level windows' order among the root window's children); nothing when
    either has no window on the desktop or there is no display. */
std::optional<bool> stackedAbove(const juce::Component& upper, const juce::Component& lower);
/** The screen's work area as the window manager announces it (_NET_WORKAREA),
    else the whole screen; empty without a display. */
juce::Rectangle<int> screenWorkArea();
} // namespace testing_support
