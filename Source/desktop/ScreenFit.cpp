// Window placement against the screen's work area and the window manager's frame.
#include "desktop/ScreenFit.h"

#include <algorithm>

namespace ScreenFit
{
juce::BorderSize<int> assumedFrame()
{
    return { 40, 8, 8, 8 };
}

juce::Rectangle<int> fit(juce::Rectangle<int> wanted, juce::BorderSize<int> frame, juce::Rectangle<int> workArea,
                         int scrollBarThickness)
{
    const int roomWidth = workArea.getWidth() - frame.getLeftAndRight();
    const int roomHeight = workArea.getHeight() - frame.getTopAndBottom();
    const int barAcross = wanted.getWidth() > roomWidth ? scrollBarThickness : 0;
    const int barDown = wanted.getHeight() > roomHeight ? scrollBarThickness : 0;
    const int width = std::max(1, std::min(wanted.getWidth() + barDown, roomWidth));
    // A frame exactly the size of the work area is taken by some window
    // managers for a full-screen window and placed without its title bar (the
    // client at the area's corner): one row less keeps it an ordinary window.
    const int fullRoom = width == roomWidth ? roomHeight - 1 : roomHeight;
    const int height = std::max(1, std::min(wanted.getHeight() + barAcross, fullRoom));
    const int outerWidth = width + frame.getLeftAndRight();
    const int outerHeight = height + frame.getTopAndBottom();
    // The top-left is clamped last, so the title bar wins when nothing fits.
    const int left = std::max(workArea.getX(), std::min(wanted.getX() - frame.getLeft(), workArea.getRight() - outerWidth));
    const int top = std::max(workArea.getY(), std::min(wanted.getY() - frame.getTop(), workArea.getBottom() - outerHeight));
    return { left + frame.getLeft(), top + frame.getTop(), width, height };
}

juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, const juce::ComponentBoundsConstrainer& limits,
                                  juce::BorderSize<int> frame)
{
    const auto limit = [](int size, int least, int most, int framing) {
        return std::max(1, std::clamp(size + framing, least, std::max(least, most)) - framing);
    };
    return wanted.withSize(
        limit(wanted.getWidth(), limits.getMinimumWidth(), limits.getMaximumWidth(), frame.getLeftAndRight()),
        limit(wanted.getHeight(), limits.getMinimumHeight(), limits.getMaximumHeight(), frame.getTopAndBottom()));
}

juce::Rectangle<int> centred(juce::Point<int> size, juce::BorderSize<int> frame, juce::Rectangle<int> workArea)
{
    const int outerWidth = size.x + frame.getLeftAndRight();
    const int outerHeight = size.y + frame.getTopAndBottom();
    return { workArea.getX() + (workArea.getWidth() - outerWidth) / 2 + frame.getLeft(),
             workArea.getY() + (workArea.getHeight() - outerHeight) / 2 + frame.getTop(), size.x, size.y };
}

juce::Rectangle<int> refit(juce::Point<int> own, juce::Rectangle<int> shown, juce::BorderSize<int> frame,
                           juce::Rectangle<int> workArea, int scrollBarThickness)
{
    return fit(shown.withSize(own.x, own.y), frame, workArea, scrollBarThickness);
}

bool showsAsAsked(juce::Rectangle<int> shown, juce::Rectangle<int> asked,
                  const std::function<juce::Point<int>(juce::Point<int>)>& limited)
{
    if (shown == asked)
        return true;
    // Held to its limits, the window is where the window manager puts a
    // window of that size, which need not be where one of the size asked
    // fits (openbox keeps it on the screen): asked again, it would answer the same.
    const juce::Point<int> shownSize { shown.getWidth(), shown.getHeight() }, askedSize { asked.getWidth(), asked.getHeight() };
    return limited && shownSize != askedSize && limited(askedSize) == shownSize;
}

OwnSize::OwnSize(std::function<Size(Size)> limitedByTheManager) : limited(std::move(limitedByTheManager)) {}

void OwnSize::placed(Size own, Size givenNow)
{
    ownSize = own;
    given = { givenNow };
}

void OwnSize::asked(Size size)
{
    // A window manager that never lets the window stand where asked, while
    // the area keeps changing, is asked again and again: the latest few are
    // kept, and the size it stood at before them.
    constexpr size_t most = 16;
    if (std::find(given.begin(), given.end(), size) != given.end())
        return;
    if (given.size() >= most)
        given.erase(given.begin() + 1);
    given.push_back(size);
}

void OwnSize::stood(Size size)
{
    given = { size };
}

bool OwnSize::shown(Size size)
{
    if (keepers(size))
        return false;
    ownSize = size;
    given = { size };
    return true;
}

bool OwnSize::keepers(Size size) const
{
    // A request the window manager answers late, after the keeper has
    // asked again, is still the keeper's; so is the size before it, where a
    // manager leaves a request unanswered.
    return std::any_of(given.begin(), given.end(),
                       [&](Size s) { return s == size || (limited && limited(s) == size); });
}

Keeper::Keeper(juce::Component& windowToKeep)
    : window(windowToKeep), size(managersLimits())
{
    desktop->addListener(this);
    // The toolkit makes a window's native window anew now and then (a change
    // of title bar, say), and a move the window manager did not make is
    // asked again: looked for a few times a second, asking the X server
    // nothing.
    startTimer(250);
}

Keeper::~Keeper()
{
    stopTimer();
    desktop->removeListener(this);
    if (watched != nullptr)
        desktop->unwatch(watched);
}

namespace
{
/** The frame the toolkit counts in the window's size limits: the one it
    knows, none before. */
juce::BorderSize<int> toolkitFrame(const juce::Component& window)
{
    if (auto* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}
} // namespace

juce::Rectangle<int> Keeper::workAreaFor(juce::Rectangle<int> area) const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(area);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return area;
    // The toolkit's displays give the whole screen as their user area on
    // Linux, and a window fitted to that reaches under a task bar; a manager
    // that keeps windows off its task bar then pushes the window up until its
    // title bar leaves the top of the screen. The announced area spans every
    // display: its part on this one.
    if (const auto announced = desktop->workArea())
    {
        const auto onDisplay = display->userArea.getIntersection(*announced);
        if (!onDisplay.isEmpty())
            return onDisplay;
    }
    return display->userArea;
}

juce::Rectangle<int> Keeper::withinLimits(juce::Rectangle<int> wanted, juce::BorderSize<int> frame) const
{
    // Kept here, not left to the window manager: icewm lets a window's own
    // move and resize requests pass its size hints (openbox does not), and the
    // toolkit writes the hints without the limits on every move anyway.
    auto* resizable = dynamic_cast<juce::ResizableWindow*>(&window);
    const auto* limits = resizable != nullptr ? resizable->getConstrainer() : nullptr;
    return limits != nullptr ? ScreenFit::withinLimits(wanted, *limits, frame) : wanted;
}

std::function<juce::Point<int>(juce::Point<int>)> Keeper::managersLimits() const
{
    // The frame the toolkit knows, as it counts it in the size hints it
    // gives the manager (which it rewrites after every resize): a frame
    // another client writes later changes neither.
    return [this](juce::Point<int> s) {
        const auto limited = withinLimits({ s.x, s.y }, toolkitFrame(window));
        return juce::Point<int> { limited.getWidth(), limited.getHeight() };
    };
}

juce::Rectangle<int> Keeper::fitted(juce::Rectangle<int> wanted, juce::BorderSize<int> frame) const
{
    return fit(wanted, frame, workAreaFor(wanted), scrollBarThickness);
}

void Keeper::place(juce::Rectangle<int> wanted)
{
    wantedFor = [this, wanted](juce::BorderSize<int>) { return withinLimits(wanted); };
    placeNow();
}

void Keeper::placeCentred(int width, int height)
{
    wantedFor = [this, width, height](juce::BorderSize<int> frame) {
        const auto size = withinLimits({ width, height });
        const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = primary != nullptr ? workAreaFor(primary->totalArea) : size;
        return centred({ size.getWidth(), size.getHeight() }, frame, area);
    };
    placeNow();
}

void Keeper::watchPeer()
{
    auto* peer = window.getPeer();
    auto* handle = peer != nullptr ? peer->getNativeHandle() : nullptr;
    if (handle == watched)
        return;
    if (watched != nullptr)
        desktop->unwatch(watched);
    watched = handle;
    if (watched != nullptr)
        desktop->watch(watched);
}

void Keeper::placeNow()
{
    watchPeer();
    const auto seen = watched != nullptr ? desktop->window(watched) : std::nullopt;
    const auto known = toolkitFrame(window);
    // The window manager frames the program's windows alike: one it has
    // framed already is a better guess than any, and a window placed with
    // its real frame need not be moved once it shows.
    const auto seenFrame = seen && seen->frame ? seen->frame : desktop->frameSeenLast();
    const auto frame = !known.isEmpty() ? known : seenFrame.value_or(assumedFrame());
    // Within the size limits as the toolkit counts them once the window is
    // framed (the frame included), so that the manager need not shrink it
    // then, closing whatever list the operator has opened in it meanwhile.
    const auto wanted = withinLimits(wantedFor(frame), seenFrame.value_or(juce::BorderSize<int> {}));
    placedWithRealFrame = false;
    roomShownSince.reset();
    settled = false;
    movesLeft = maxMoves;
    unanswered.reset();
    // With no screen at all there is nothing to fit: the window keeps what it asked for.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        window.setBounds(wanted);
        return;
    }
    window.setBounds(fitted(wanted, frame));
    check();
}

void Keeper::desktopViewChanged()
{
    check();
}

void Keeper::timerCallback()
{
    watchPeer();
    check();
}

void Keeper::check()
{
    const auto time = juce::Time::getMillisecondCounter();
    const auto seen = shownFramed(time);
    if (!seen || moveUnanswered(seen->client, time))
        return;
    const auto shown = seen->client;
    const auto frame = *seen->frame;
    countMovesFor(workAreaFor(shown), frame);
    if (placedWithRealFrame && roomStillChanging(time))
    {
        settled = false;
        return;
    }
    const auto target = placedWithRealFrame ? targetOnceSettled(shown, frame) : targetWhilePlaced(shown, frame, time);
    const bool asAsked = showsAsAsked(shown, target, managersLimits());
    if (asAsked || movesLeft <= 0)
        stay(shown, asAsked);
    else
        moveTo(target, shown, time);
}

std::optional<DesktopView::Window> Keeper::shownFramed(juce::uint32 time)
{
    if (watched == nullptr || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return std::nullopt;
    const auto seen = desktop->window(watched);
    if (!seen || !seen->viewable || !seen->frame)
        return std::nullopt;
    if (seen->client != lastSeen)
    {
        lastSeen = seen->client;
        seenAt = time;
    }
    // The toolkit hears of the X server's answers on a connection of its
    // own, before or after this one: where the two disagree it is given a
    // moment to catch up (the timer looks again) before the difference is
    // taken for one that stays (a window manager that placed the frame, not
    // the client, where the toolkit asked leaves the toolkit's bounds off by
    // the title bar).
    if (window.getBounds() != seen->client && time - seenAt < 500)
        return std::nullopt;
    return seen;
}

bool Keeper::moveUnanswered(juce::Rectangle<int> shown, juce::uint32 time)
{
    if (!unanswered)
        return false;
    if (shown == unanswered->from && time - lastMoveAt < 1000)
        return true;
    // Some window managers put a window a pixel from where its move
    // asked (icewm does, by its border): each move of the keeper's makes
    // up for what the last one missed by, so it ends where it fits
    // rather than creeping along. A move the manager did not make at all
    // (one starting up, one that will not) says nothing of that.
    const auto missed = shown.getPosition() - unanswered->asked.getPosition();
    if (std::abs(missed.x) <= 2 && std::abs(missed.y) <= 2)
        placementError = missed;
    unanswered.reset();
    return false;
}

void Keeper::countMovesFor(juce::Rectangle<int> area, juce::BorderSize<int> frame)
{
    // Another work area or frame: another task bar, another window manager.
    const auto now = std::make_pair(area, frame);
    if (movesCountedFor != now)
    {
        movesCountedFor = now;
        movesLeft = maxMoves;
    }
}

bool Keeper::roomStillChanging(juce::uint32 time) const
{
    // Judged by when the view heard the change, not by when this window
    // looked: a message thread held up under load may look again only after
    // a flood of changes, and must not take the value it happens on for one
    // that stands.
    constexpr juce::uint32 settleTime = 300;
    return time - desktop->roomChangedAt() < settleTime;
}

juce::Rectangle<int> Keeper::targetWhilePlaced(juce::Rectangle<int> shown, juce::BorderSize<int> frame, juce::uint32 time)
{
    // As it is framed: the real frame may leave more room than the assumed
    // one did (or the window manager may have shown it at another size than
    // asked). Where the manager put it stays, if it fits. The toolkit counts
    // the frame in the size limits once it knows it (the window manager then
    // keeps the client that much smaller), and so does this, or the two
    // would pull the window's size back and forth, closing any list open in
    // it each time.
    const auto placedAt = withinLimits(wantedFor(frame), frame);
    const auto room = fitted(placedAt, frame);
    // Shown at that size for a while, not for a moment: a window manager
    // taking the window on may still answer an older request after it has
    // shown the newer one.
    if (room.getWidth() > shown.getWidth() || room.getHeight() > shown.getHeight())
    {
        roomShownSince.reset();
        return room;
    }
    if (!roomShownSince)
        roomShownSince = time;
    else if (time - *roomShownSince >= 1000)
        // Cut to the room (or to the least size the manager lets it have
        // there), it grows back to the placement's size later; shown at
        // another size, the next look takes that for its own.
        endPlacement({ placedAt.getWidth(), placedAt.getHeight() }, { room.getWidth(), room.getHeight() });
    // Off the work area where it really is: moved by what it lacks.
    return fitted(shown, frame);
}

void Keeper::endPlacement(juce::Point<int> own, juce::Point<int> given)
{
    placedWithRealFrame = true;
    size.placed(own, given);
}

juce::Rectangle<int> Keeper::targetOnceSettled(juce::Rectangle<int> shown, juce::BorderSize<int> frame)
{
    size.shown({ shown.getWidth(), shown.getHeight() });
    const auto own = size.own();
    return refit(own, shown, frame, workAreaFor(shown.withSize(own.x, own.y)), scrollBarThickness);
}

void Keeper::stay(juce::Rectangle<int> shown, bool asAsked)
{
    settled = asAsked && placedWithRealFrame;
    if (settled)
        size.stood({ shown.getWidth(), shown.getHeight() });
    // A window manager that will not let the window be where it fits: where it is, it stays.
    if (!placedWithRealFrame && movesLeft <= 0)
        endPlacement({ shown.getWidth(), shown.getHeight() }, { shown.getWidth(), shown.getHeight() });
}

void Keeper::moveTo(juce::Rectangle<int> target, juce::Rectangle<int> shown, juce::uint32 time)
{
    // A window manager busy starting up may answer a move with none: the
    // next is asked a while later (the timer looks again), not at once.
    if (time - lastMoveAt < 200)
        return;
    lastMoveAt = time;
    --movesLeft;
    settled = false;
    size.asked({ target.getWidth(), target.getHeight() });
    unanswered = Move { target - placementError, shown };
    // The toolkit asks for its bounds less the frame it knows (a window
    // manager puts the frame's corner there): the client then lands where
    // asked whatever the toolkit's bounds say meanwhile. Knowing no frame, it
    // asks for its bounds as they are, and what separates them from where
    // the X server shows the client is what the move must make up for.
    const auto asked = toolkitFrame(window).isEmpty()
                         ? unanswered->asked + (window.getBounds().getPosition() - shown.getPosition())
                         : unanswered->asked;
    // Bounds the toolkit holds already are not asked for again: a move the
    // window manager left unanswered is asked anew through a pixel beside.
    if (window.getBounds() == asked)
        window.setBounds(asked.translated(1, 0));
    window.setBounds(asked);
}
} // namespace ScreenFit
