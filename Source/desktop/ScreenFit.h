// Keeps a top-level window on the screen's work area: no larger than it, with
// its title bar reachable, on screens smaller than the window asks for.
#pragma once

#include "desktop/DesktopView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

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

/** Whether a window shown at `shown` shows as the keeper asked, at `asked`:
    there exactly, or at the size the window manager keeps the one asked to
    when it holds the window to its size limits (`limited`: openbox grows a
    window asked below its least size back to that), wherever the manager put
    a window of that size. Pure. */
bool showsAsAsked(juce::Rectangle<int> shown, juce::Rectangle<int> asked,
                  const std::function<juce::Point<int>(juce::Point<int>)>& limited);

/** The size a window has of its own: the one it was placed at, or the last
    one the operator gave it. Told from the sizes it shows because of the
    keeper: the ones the keeper asked for since the window last stood where
    the keeper left it, and each of those as the window manager keeps it to
    the window's size limits. Any other size it shows is the operator's (or
    the window manager's own choice) and is its own from then on. Pure; one
    thread. */
class OwnSize final
{
public:
    using Size = juce::Point<int>;
    /** `limited`: a size as the window manager keeps it to the window's limits. */
    explicit OwnSize(std::function<Size(Size)> limited = {});

    /** The window is placed: `own` is its own size, and it shows at `given`, the keeper's. */
    void placed(Size own, Size given);
    /** The keeper asks for `size`. */
    void asked(Size size);
    /** The window stands at `size` where the keeper leaves it: what it asked for before is answered. */
    void stood(Size size);
    /** Takes a size the window shows; true when it is none of the keeper's,
        and so the window's own from now on. */
    bool shown(Size size);
    Size own() const noexcept { return ownSize; }

private:
    bool keepers(Size size) const;

    std::function<Size(Size)> limited;
    Size ownSize;
    /** The sizes the window may show because of the keeper (few: the keeper
        asks a handful of times at most before the window stands again). */
    std::vector<Size> given;
};

/** Fits one desktop window (message thread), within its own size limits and
    the work area. place() puts it there at once, with the frame the window
    manager has told or the assumed one; once the manager has framed the
    window it is placed once more with the real frame, and from then on it is
    moved only when it does not fit the work area, or fits it at less than its
    own size where the area has room for more: when the manager has put it
    elsewhere, the work area has changed (another task bar, another window
    manager) or the frame has, each acted on once it has stood a moment. Its
    own size is the placement's, or the last one the operator gave it since
    (see OwnSize): a window cut to fit grows back to it, whatever size the
    manager answered the cut with. Nothing else moves or resizes it, so a
    list or menu open in it stays open. What the X server shows comes from
    the shared DesktopView: the keeper asks the server nothing itself. The
    window must outlive the keeper. */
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
        again from each place(), while a move of the keeper's is on its way,
        and while a change of the work area or a frame is still settling.
        Message thread. */
    bool fittedToKnownFrame() const noexcept { return settled; }

private:
    /** The work area of the display the rectangle mostly lies on: where the
        window manager lets windows be, its task bars left out, as last
        announced. */
    juce::Rectangle<int> workAreaFor(juce::Rectangle<int> area) const;
    /** `wanted` kept to the window's own size limits, when it has any. */
    juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, juce::BorderSize<int> frame = {}) const;
    /** A client area's size as the window manager keeps it to the window's
        limits, counting the frame the toolkit knows as it does in the size
        hints it gives the manager. */
    std::function<juce::Point<int>(juce::Point<int>)> managersLimits() const;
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
    /** Whether the work area or a frame changed too short a while ago to act
        on (a panel on its way in, another client rewriting them in a flood). */
    bool roomStillChanging(juce::uint32 time) const;
    /** Where the window goes while it is placed with the real frame: grown
        to the placement's room, else where it is, fitted. */
    juce::Rectangle<int> targetWhilePlaced(juce::Rectangle<int> shown, juce::BorderSize<int> frame, juce::uint32 time);
    /** Placed: the size it has of its own from now on, and the one the keeper gives it. */
    void endPlacement(juce::Point<int> own, juce::Point<int> given);
    /** Where the window goes once placed: its own size where it is, fitted (refit). */
    juce::Rectangle<int> targetOnceSettled(juce::Rectangle<int> shown, juce::BorderSize<int> frame);
    /** The window shows as the keeper would have it (or the manager will not let it): it stays. */
    void stay(juce::Rectangle<int> shown, bool asAsked);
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
    /** The client area's size the window has of its own, told from the ones
        the keeper gave it. */
    OwnSize size;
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
