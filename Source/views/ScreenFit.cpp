// Window placement against the screen's work area and the window manager's frame.
#include "views/ScreenFit.h"

#include <algorithm>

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
    std::optional<juce::BorderSize<int>> result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const auto handle = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (XGetWindowProperty(display, handle, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        if (format == 32 && count == 4)
        {
            const auto* e = reinterpret_cast<const long*>(data); // left, right, top, bottom
            const juce::BorderSize<int> frame { int(e[2]), int(e[0]), int(e[3]), int(e[1]) };
            if (!frame.isEmpty())
                result = frame;
        }
        XFree(data);
    }
    XCloseDisplay(display);
    return result;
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

juce::Rectangle<int> Keeper::workAreaFor(juce::Rectangle<int> area)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* display = displays.getDisplayForRect(area))
        return display->userArea;
    if (const auto* primary = displays.getPrimaryDisplay())
        return primary->userArea;
    return area;
}

void Keeper::place(juce::Rectangle<int> wanted)
{
    wantedFor = [wanted](juce::BorderSize<int>) { return wanted; };
    placeNow();
}

void Keeper::placeCentred(int width, int height)
{
    wantedFor = [width, height](juce::BorderSize<int> frame) {
        const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = primary != nullptr ? primary->userArea : juce::Rectangle<int>(width, height);
        return centred({ width, height }, frame, area);
    };
    placeNow();
}

void Keeper::placeNow()
{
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
    const auto fitted = fit(real, *frame, workAreaFor(real));
    if (fitted != real)
        window.setBounds(now.translated(fitted.getX() - real.getX(), fitted.getY() - real.getY())
                             .withSize(fitted.getWidth(), fitted.getHeight()));
}
} // namespace ScreenFit
