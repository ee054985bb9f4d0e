// Keeps a top-level window on the screen's work area: no larger than it, with
// its title bar reachable, on screens smaller than the window asks for.
#pragma once

#include "desktop/DesktopView.h"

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
    `limits`, which count `frame` as the toolkit does once it knows the
    frame; the position stays. Pure. */
juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, const juce::ComponentBoundsConstrainer& limits,
                                  juce::BorderSize<int> frame = {});

/** `size` centred, frame included, on the work area (which may push it above
    or left of the area when larger: fit() then brings it back). Pure. */
juce::Rectangle<int> centred(juce::Point<int> size, juce::BorderSize<int> frame, juce::Rectangle<int> workArea);

/** Fits one desktop window (message thread), within its own size limits and
    the work area. place() puts it there at once, with the frame the window
    manager has told or the assumed one; once the manager has framed the
    window it is placed once more with the real frame, and from then on it is
    moved only when it does not fit the work area: when the manager has put
    it elsewhere, the work area has changed (another task bar, another window
    manager) or the frame has. Nothing else moves or resizes it, so a list or
    menu open in it stays open. What the X server shows comes from the shared
    DesktopView: the keeper asks the server nothing itself. The window must
    outlive the keeper. */
class Keeper final : private juce::Timer, private DesktopView::Listener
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

    /** True once the window manager shows the window framed where the keeper
        leaves it: placed with the real frame and on the work area; false
        again from each place() and while a move of the keeper's is on its
        way. Message thread. */
    bool fittedToKnownFrame() const noexcept { return settled; }

private:
    /** The work area of the display the rectangle mostly lies on: where the
        window manager lets windows be, its task bars left out, as last
        announced. */
    juce::Rectangle<int> workAreaFor(juce::Rectangle<int> area) const;
    /** `wanted` kept to the window's own size limits, when it has any. */
    juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, juce::BorderSize<int> frame = {}) const;
    void placeNow();
    /** Acts on what the X server shows of the window now. */
    void check();
    /** Hears of the window's native window, made anew or not. */
    void watchPeer();
    void desktopViewChanged() override;
    void timerCallback() override;

    juce::Component& window;
    juce::SharedResourcePointer<DesktopView> desktop;
    void* watched = nullptr;
    /** Where the client area should go, given the frame. */
    std::function<juce::Rectangle<int>(juce::BorderSize<int>)> wantedFor;
    bool placedWithRealFrame = false;
    /** Since when the window has shown at its placement's size with the real frame. */
    std::optional<juce::uint32> roomShownSince;
    bool settled = false;
    /** Moves made since the last placement or change of work area: a window
        manager that will not let the window be where it fits is not asked
        without end. */
    static constexpr int maxMoves = 10;
    int movesLeft = 0;
    std::optional<juce::Rectangle<int>> areaMovedFor;
    std::optional<juce::BorderSize<int>> frameMovedFor;
    juce::uint32 lastMoveAt = 0;
    /** Where the keeper's last move asked the client area to go (in the X
        server's coordinates), until the server shows where it went; and by
        how much the window manager missed that place. */
    std::optional<juce::Rectangle<int>> lastAsked;
    juce::Point<int> placementError;
    /** Where the X server showed the client area before that move. */
    juce::Rectangle<int> movedFrom;
    /** Where the X server last showed it, and since when. */
    std::optional<juce::Rectangle<int>> lastSeen;
    juce::uint32 seenAt = 0;
    /** While the keeper itself moves the window. */
    bool placing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Keeper)
};
} // namespace ScreenFit
