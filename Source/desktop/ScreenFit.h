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

/** Where a window shown at `shown` goes to have its own size `own` (the
    size it was placed at, or the operator gave it) as far as the work area
    less the frame allows: fit() of that size where the window is. A window
    cut before grows back towards its own size when the area or the frame
    leaves it room again. Pure. */
juce::Rectangle<int> refit(juce::Point<int> own, juce::Rectangle<int> shown, juce::BorderSize<int> frame,
                           juce::Rectangle<int> workArea, int scrollBarThickness = 0);

/** Fits one desktop window (message thread), within its own size limits and
    the work area. place() puts it there at once, with the frame the window
    manager has told or the assumed one; once the manager has framed the
    window it is placed once more with the real frame, and from then on it is
    moved only when it does not fit the work area, or fits it at less than its
    own size where the area has room for more: when the manager has put it
    elsewhere, the work area has changed (another task bar, another window
    manager) or the frame has. Its own size is the placement's, or the one the
    operator (or the manager) gave it since. Nothing else moves or resizes it,
    so a list or menu open in it stays open. What the X server shows comes
    from the shared DesktopView: the keeper asks the server nothing itself.
    The window must outlive the keeper. */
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
    /** fit() on the work area `wanted` lies on, with the scroll bar's room. */
    juce::Rectangle<int> fitted(juce::Rectangle<int> wanted, juce::BorderSize<int> frame) const;
    void placeNow();
    /** Hears of the window's native window, made anew or not. */
    void watchPeer();
    void desktopViewChanged() override;
    void timerCallback() override;

    /** Acts on what the X server shows of the window now, in the steps below. */
    void check();
    /** The window as the X server shows it, once mapped and framed (only then
        is the frame told, and may the manager move it) and once the toolkit
        has heard of it too. */
    std::optional<DesktopView::Window> shownFramed(juce::uint32 time);
    /** Whether a move of the keeper's is still on its way. */
    bool moveUnanswered(juce::Rectangle<int> shown, juce::uint32 time);
    /** Gives the window its moves anew where the work area or the frame has changed. */
    void countMovesFor(juce::Rectangle<int> area, juce::BorderSize<int> frame);
    /** Where the window goes while it is placed with the real frame: grown
        to the placement's room, else where it is, fitted. */
    juce::Rectangle<int> targetWhilePlaced(juce::Rectangle<int> shown, juce::BorderSize<int> frame, juce::uint32 time);
    /** Placed: the size it has of its own from now on, and the one it shows. */
    void endPlacement(int ownWidth, int ownHeight, juce::Rectangle<int> shown);
    /** Where the window goes once placed: its own size where it is, fitted (refit). */
    juce::Rectangle<int> targetOnceSettled(juce::Rectangle<int> shown, juce::BorderSize<int> frame);
    void moveTo(juce::Rectangle<int> target, juce::Rectangle<int> shown, juce::uint32 time);

    juce::Component& window;
    juce::SharedResourcePointer<DesktopView> desktop;
    void* watched = nullptr;
    /** Where the client area should go, given the frame. */
    std::function<juce::Rectangle<int>(juce::BorderSize<int>)> wantedFor;
    /** Since when the window has shown at its placement's size with the real
        frame; placed once it has for a while. */
    std::optional<juce::uint32> roomShownSince;
    bool placedWithRealFrame = false;
    bool settled = false;
    /** The client area's size the window has of its own (see refit), and the
        one the keeper last gave it: a window showing at another size was
        resized by the operator or the manager, and that is its own now. */
    juce::Point<int> ownSize, sizeGiven;
    /** Moves left since the last placement or change of work area or frame
        (which it counts for): a window manager that will not let the window
        be where it fits is not asked without end. */
    static constexpr int maxMoves = 10;
    int movesLeft = 0;
    std::optional<std::pair<juce::Rectangle<int>, juce::BorderSize<int>>> movesCountedFor;
    juce::uint32 lastMoveAt = 0;
    /** The keeper's last move until the X server shows where it went: where
        it asked the client area to go (in the server's coordinates) and where
        the server showed it before. */
    struct Move
    {
        juce::Rectangle<int> asked, from;
    };
    std::optional<Move> unanswered;
    /** By how much the window manager missed the last move's place. */
    juce::Point<int> placementError;
    /** Where the X server last showed the client area, and since when. */
    std::optional<juce::Rectangle<int>> lastSeen;
    juce::uint32 seenAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Keeper)
};
} // namespace ScreenFit
