// Waking the toolkit for X events that wait in its connection's queue.
#if defined(__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "desktop/InputQueueWatch.h"

#if JUCE_LINUX
namespace
{
Display* toolkitDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace
#endif

InputQueueWatch::InputQueueWatch()
{
#if JUCE_LINUX
    Display* display = toolkitDisplay();
    if (display == nullptr)
        return;
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        // Never mapped and of no peer: the toolkit drops what is sent to it,
        // after it has woken for it.
        wakeWindow = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                   CopyFromParent, 0, nullptr);
        wakeType = XInternAtom(display, "_TINDREL_INPUT_WAKE", False);
        // The toolkit listens to every window of every program being made,
        // mapped, moved and unmapped on the root window, and acts on none of
        // it but a frame's move, which closes a menu of a window with the
        // window manager's title bar; that window hears of the move itself
        // (the manager tells each window it moves). Another program's flood
        // of such events would otherwise fill its connection.
        XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    }
    // Short enough that a click waits no longer than a frame.
    startTimer(10);
#endif
}

InputQueueWatch::~InputQueueWatch()
{
    stopTimer();
#if JUCE_LINUX
    if (Display* display = toolkitDisplay(); display != nullptr && wakeWindow != 0)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        XDestroyWindow(display, wakeWindow);
        XFlush(display);
    }
#endif
}

void InputQueueWatch::timerCallback()
{
#if JUCE_LINUX
    Display* display = toolkitDisplay();
    if (display == nullptr || wakeWindow == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // The toolkit empties the queue whenever it wakes on this thread, so what
    // is in it now waits for a wake that may not come.
    if (XEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = wakeWindow;
    wake.xclient.message_type = wakeType;
    wake.xclient.format = 32;
    XSendEvent(display, wakeWindow, False, NoEventMask, &wake);
    XFlush(display);
#endif
}
