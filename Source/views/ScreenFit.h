// Keeps a top-level window on the screen's work area: no larger than it, with
// its title bar reachable, on screens smaller than the window asks for.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace ScreenFit
{
/** The window manager's frame (title bar and borders) assumed until it has
    told the real one: generous, so a guess errs towards a smaller window. */
juce::BorderSize<int> assumedFrame();

/** Bounds for a window's client area: `wanted` made no larger than the work
    area less the frame, then moved only as far as needed for the whole frame
    to lie inside the work area. A window whose content scrolls when cut
    passes its scroll bar's thickness: a cut in one direction then adds room
    for that bar in the other. Pure; any thread. */
juce::Rectangle<int> fit(juce::Rectangle<int> wanted, juce::BorderSize<int> frame, juce::Rectangle<int> workArea,
                         int scrollBarThickness = 0);

/** `wanted` with its size (the client area's) made to keep the size limits of
    `limits`; the position stays. Pure. */
juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, const juce::ComponentBoundsConstrainer& limits);

/** `size` centred, frame included, on the work area (which may push it above
    or left of the area when larger: fit() then brings it back). Pure. */
juce::Rectangle<int> centred(juce::Point<int> size, juce::BorderSize<int> frame, juce::Rectangle<int> workArea);

/** Fits one desktop window (message thread), within its own size limits and
    the work area: at once with the frame the window
    manager has told, or the assumed one, and again in the first seconds after,
    when the real frame is known (only once the window is mapped) or the
    manager has moved the window off the work area. The window must outlive
    the keeper. */
class Keeper final : private juce::Timer
{
public:
    explicit Keeper(juce::Component& window);
    ~Keeper() override;

    /** Places the window's client area at `wanted`, fitted to the work area of
        the display it mostly lies on. */
    void place(juce::Rectangle<int> wanted);
    /** `place` for a client area of that size centred on the primary display's work area. */
    void placeCentred(int width, int height);

    /** For a window whose content scrolls when the window is cut (see fit). */
    int scrollBarThickness = 0;

    /** True once the window has been fitted with the frame the window manager
        told, which it tells only once the window is mapped; false again from
        each place(). Message thread. */
    bool fittedToKnownFrame() const noexcept { return roomChecked; }

    /** The frame the window manager has told for the window, if it has. */
    static std::optional<juce::BorderSize<int>> knownFrame(const juce::Component& window);
    /** The client area where the window system has it now (JUCE's own
        bounds where it cannot tell). */
    static juce::Rectangle<int> clientOnScreen(const juce::Component& window);
private:
    /** The work area of the display the rectangle mostly lies on: where the
        window manager lets windows be, its task bars left out, as it was
        announced when the window was placed. */
    juce::Rectangle<int> workAreaFor(juce::Rectangle<int> area) const;
    /** `wanted` kept to the window's own size limits, when it has any. */
    juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted) const;
    void timerCallback() override;
    void placeNow();

    juce::Component& window;
    /** Where the client area should go, given the frame. */
    std::function<juce::Rectangle<int>(juce::BorderSize<int>)> wantedFor;
    int checksLeft = 0;
    bool roomChecked = false;
    /** The work area the window manager announced at the last placement:
        read once there, not at every check, since a question on a connection
        of our own can wait seconds for the X server while other clients keep
        it busy, holding the message thread. */
    std::optional<juce::Rectangle<int>> announcedArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Keeper)
};
} // namespace ScreenFit
