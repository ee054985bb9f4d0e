// Keeps the toolkit's list of its desktop windows in the order the window
// manager stacks them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/DesktopView.h"

#include <utility>
#include <vector>

/** On Linux the toolkit decides which of its windows a click belongs to from
    its own list of desktop windows, front last (a window's hit test gives way
    to any window listed in front of it), and it reorders that list only when
    one of its windows is pressed, mapped or brought to the front by the
    program. A window the window manager raises on its own (a title-bar click,
    the task bar, the keyboard) or minimises stayed where it was in the list,
    so a window the operator could not see kept taking the clicks and the wheel
    over its rectangle. This listens to the window manager's stacking list
    (_NET_CLIENT_LIST_STACKING), to the frames of the program's windows being
    restacked, and to the program's own windows being mapped, unmapped and
    minimised, through DesktopView (which asks the X server on a thread and a
    connection of its own: the message thread waits on no answer), and, when
    the toolkit's order differs, reorders the toolkit's list to the stacking's
    order, minimised windows first. The list says which windows the manager
    has taken on; the X server's own stacking of their frames (the root's
    children) says their order: a manager may leave its list as it was when it
    raises a window (icewm on a click, and for good among windows kept above).
    No window of the program is always-on-top in the toolkit's sense
    (WindowStacking keeps windows above through the window manager), so the
    order taken is exactly the stacking. Windows the manager
    does not list (menus, tooltips, a window it has not taken on yet) stay in
    front of those it lists, as the X server shows them.

    The toolkit also moves a window to the front of its list on its own, with
    nothing restacked: whenever one of the window's native child windows is
    mapped, as an OpenGL view does each time it makes its surface again (shown
    again, resized from nothing, given a new native window). The window behind
    then took the wheel and the pointer over the window in front. So each such
    move is put back at once to the stacking last read, without asking the X
    server anything; only a window being pressed keeps its place in front (the
    X server gave it the press, and the window manager raises it next).

    A dialog that blocks input (a modal component's window) is kept in sight
    above the program's other windows: the window manager may open it under
    the window that has the focus, or the operator may raise another over it.
    Then, and only then, it asks the window manager once to raise the dialog,
    once for each stacking that hides it (a request sent from DesktopView's
    thread, which nothing answers).

    Otherwise it only reads the stacking: reordering the list asks the window
    manager for nothing (no raise, no activation, and not the toolkit's
    raising of a modal dialog that any "brought to front" does), so nothing
    the manager does in answer can wake it again. It follows once for each
    stacking DesktopView publishes: events that keep coming never hold the
    message thread, and it asks the X server nothing there.

    Create and destroy on the message thread, while the desktop exists; one per
    process is enough. Does nothing without an X display or a window manager
    that keeps the list. */
class DesktopOrder final : private juce::ComponentListener, private DesktopView::Listener
{
public:
    DesktopOrder();
    ~DesktopOrder() override;

    /** Brings the toolkit's order in line with the window manager's stacking
        now. Message thread. */
    void follow();

private:
    /** Moves `window` (on the desktop) to the front of the toolkit's list of
        desktop windows, and does nothing else: no native raise, no call-backs,
        no modal dialog brought forward. */
    static void moveToFrontOfList(juce::Component& window);

    /** Has DesktopView watch each window of the program, and none that has gone. */
    void watchEachWindowOfTheProgram();
    /** The program's windows the window manager lists, as DesktopView last
        read them: the minimised ones, and the shown ones bottom to top. */
    std::pair<std::vector<juce::ComponentPeer*>, std::vector<juce::ComponentPeer*>> windowsAsStacked();
    /** Puts the toolkit's list in the order of `stackingRead`, the windows it
        does not list in front in the order they had. Asks the X server nothing. */
    void orderListAsStacked();
    void componentBroughtToFront(juce::Component& window) override;
    /** Hears of the toolkit moving each of the program's windows from now on. */
    void hearMovesOf(const std::vector<juce::ComponentPeer*>& peers);

    void desktopViewChanged() override;
    /** `shown`: the program's windows the window manager shows, bottom to top. */
    void keepDialogInSight(const std::vector<juce::ComponentPeer*>& shown);

    juce::SharedResourcePointer<DesktopView> view;
    bool following = false;
    std::vector<void*> watched; // the program's windows DesktopView is asked to watch
    std::vector<void*> askedToShowDialogOver; // the stacking for which it last asked to raise a dialog
    std::vector<void*> stackingRead; // the program's listed windows as last read, minimised first, then bottom to top
    std::vector<juce::Component::SafePointer<juce::Component>> listenedTo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesktopOrder)
};
