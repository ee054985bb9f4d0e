// Keeps the toolkit's list of its desktop windows in the order the window
// manager stacks them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** On Linux the toolkit decides which of its windows a click belongs to from
    its own list of desktop windows, front last (a window's hit test gives way
    to any window listed in front of it), and it reorders that list only when
    one of its windows is pressed, mapped or brought to the front by the
    program. A window the window manager raises on its own (a title-bar click,
    the task bar, the keyboard) or minimises stayed where it was in the list,
    so a window the operator could not see kept taking the clicks and the wheel
    over its rectangle. This listens to the window manager's stacking list
    (_NET_CLIENT_LIST_STACKING) and to windows being mapped and unmapped, on a
    connection of its own, and, when the
    toolkit's order differs, brings the toolkit's windows to the front in the
    stacking's order, minimised windows first. No window of the program is
    always-on-top in the toolkit's sense (WindowStacking keeps windows above
    through the window manager), so the order taken is exactly the stacking.
    Create and destroy on the message thread, while the desktop exists; one per
    process is enough. Does nothing without an X display or a window manager
    that keeps the list; while the X server takes no new connection it tries
    again every second. */
class DesktopOrder final : private juce::Timer
{
public:
    DesktopOrder();
    ~DesktopOrder() override;

    /** Brings the toolkit's order in line with the window manager's stacking
        now. Message thread. */
    void follow();

private:
    void timerCallback() override;
    bool connect();
    void readEvents();

    void* display = nullptr; // the connection of its own
    unsigned long stackingAtom = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesktopOrder)
};
