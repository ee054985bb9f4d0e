// Window placement against the screen's work area and the window manager's frame.
#include "views/ScreenFit.h"
#include "views/XProperty.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
#endif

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

juce::Rectangle<int> withinLimits(juce::Rectangle<int> wanted, const juce::ComponentBoundsConstrainer& limits)
{
    const auto limit = [](int size, int least, int most) { return std::max(1, std::clamp(size, least, std::max(least, most))); };
    return wanted.withSize(limit(wanted.getWidth(), limits.getMinimumWidth(), limits.getMaximumWidth()),
                           limit(wanted.getHeight(), limits.getMinimumHeight(), limits.getMaximumHeight()));
}

juce::Rectangle<int> centred(juce::Point<int> size, juce::BorderSize<int> frame, juce::Rectangle<int> workArea)
{
    const int outerWidth = size.x + frame.getLeftAndRight();
    const int outerHeight = size.y + frame.getTopAndBottom();
    return { workArea.getX() + (workArea.getWidth() - outerWidth) / 2 + frame.getLeft(),
             workArea.getY() + (workArea.getHeight() - outerHeight) / 2 + frame.getTop(), size.x, size.y };
}

Keeper::Keeper(juce::Component& windowToKeep) : window(windowToKeep) {}

Keeper::~Keeper()
{
    stopTimer();
}

namespace
{
/** The frame the window manager has announced on the window itself
    (_NET_FRAME_EXTENTS). JUCE's own record misses it for a window made again
    after it was shown, as changing always-on-top does on Linux. */
std::optional<juce::BorderSize<int>> announcedFrame([[maybe_unused]] juce::ComponentPeer& peer)
{
#if JUCE_LINUX
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    const auto handle = reinterpret_cast<::Window>(peer.getNativeHandle());
    const auto extents = XProperty::read32(display, handle, XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                                           XA_CARDINAL, 4);
    const int largest = std::max(DisplayWidth(display, DefaultScreen(display)),
                                 DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    return extents ? XProperty::frameExtents(*extents, largest) : std::nullopt;
#else
    return std::nullopt;
#endif
}

/** The work area the window manager announces for the current desktop
    (_NET_WORKAREA): the screen less its panels and task bars. The toolkit's
    displays give the whole screen as their user area on Linux, and a window
    fitted to that reaches under a task bar; a manager that keeps windows off
    its task bar then pushes the window up until its title bar leaves the top
    of the screen. */
std::optional<juce::Rectangle<int>> announcedWorkArea()
{
#if JUCE_LINUX
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    const auto root = DefaultRootWindow(display);
    // Any client of the display may write these: the checked reader takes
    // the values unsigned and every index is checked before it is used.
    const auto desktop = XProperty::read32(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False),
                                           XA_CARDINAL, 1);
    const auto areas = XProperty::read32(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
                                         4 * 64); // x, y, width, height for each desktop
    const juce::Rectangle<int> screen { 0, 0, DisplayWidth(display, DefaultScreen(display)),
                                        DisplayHeight(display, DefaultScreen(display)) };
    XCloseDisplay(display);
    if (!areas)
        return std::nullopt;
    return XProperty::workArea(desktop.value_or(std::vector<uint32_t> {}), *areas, screen);
#else
    return std::nullopt;
#endif
}
} // namespace

std::optional<juce::BorderSize<int>> Keeper::knownFrame(const juce::Component& w)
{
    if (auto* peer = w.getPeer())
    {
        if (const auto frame = peer->getFrameSizeIfPresent())
            if (!frame->isEmpty())
                return *frame;
        return announcedFrame(*peer);
    }
    return std::nullopt;
}

juce::Rectangle<int> Keeper::workAreaFor(juce::Rectangle<int> area) const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(area);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return area;
    // The announced area spans every display: its part on this one.
    if (announcedArea)
    {
        const auto onDisplay = display->userArea.getIntersection(*announcedArea);
        if (!onDisplay.isEmpty())
            return onDisplay;
    }
    return display->userArea;
}

juce::Rectangle<int> Keeper::withinLimits(juce::Rectangle<int> wanted) const
{
    // Kept here, not left to the window manager: icewm lets a window's own
    // move and resize requests pass its size hints (openbox does not), and the
    // toolkit writes the hints without the limits on every move anyway.
    auto* resizable = dynamic_cast<juce::ResizableWindow*>(&window);
    const auto* limits = resizable != nullptr ? resizable->getConstrainer() : nullptr;
    return limits != nullptr ? ScreenFit::withinLimits(wanted, *limits) : wanted;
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

void Keeper::placeNow()
{
    announcedArea = announcedWorkArea();
    const auto frame = knownFrame(window).value_or(assumedFrame());
    const auto wanted = wantedFor(frame);
    // With no screen at all there is nothing to fit: the window keeps what it asked for.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        window.setBounds(wanted);
        return;
    }
    window.setBounds(fit(wanted, frame, workAreaFor(wanted), scrollBarThickness));
    // The frame is told, and the window manager may move the window, only once
    // it is mapped: watch a while (about five seconds) and place it again.
    checksLeft = 100;
    roomChecked = false;
    startTimer(50);
}

juce::Rectangle<int> Keeper::clientOnScreen(const juce::Component& w)
{
#if JUCE_LINUX
    // Where the X server has the window, not where JUCE last put it: a window
    // manager that places the frame, not the client, at the asked position
    // leaves JUCE's bounds off by the title bar.
    if (auto* peer = w.getPeer())
        if (Display* display = XOpenDisplay(nullptr))
        {
            const auto handle = reinterpret_cast<::Window>(peer->getNativeHandle());
            int x = 0, y = 0;
            ::Window child = 0;
            const bool known = XTranslateCoordinates(display, handle, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            XCloseDisplay(display);
            if (known)
                return w.getBounds().withPosition(x, y);
        }
#endif
    return w.getBounds();
}

void Keeper::timerCallback()
{
    if (--checksLeft <= 0)
        stopTimer();
    const auto frame = knownFrame(window);
    if (!frame)
        return;
    const auto now = window.getBounds();
    if (!roomChecked)
    {
        // Once: the real frame may leave more room than the assumed one did.
        roomChecked = true;
        const auto wanted = wantedFor(*frame);
        const auto fitted = fit(wanted, *frame, workAreaFor(wanted), scrollBarThickness);
        if (fitted.getWidth() > now.getWidth() || fitted.getHeight() > now.getHeight())
        {
            window.setBounds(fitted);
            return;
        }
    }
    // Off the work area where it really is: moved by what it lacks, which
    // holds whichever corner the window manager took the position for.
    const auto real = clientOnScreen(window);
    const auto fitted = fit(withinLimits(real), *frame, workAreaFor(real));
    if (fitted != real)
        window.setBounds(now.translated(fitted.getX() - real.getX(), fitted.getY() - real.getY())
                             .withSize(fitted.getWidth(), fitted.getHeight()));
}
} // namespace ScreenFit
