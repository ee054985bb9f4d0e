// Keeping a desktop window above the ordinary ones, or letting it go back,
// without making its native window again: the window keeps its place, size
// and contents; only the stacking changes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace WindowStacking
{
/** Asks the window manager to keep `window` (a component on the desktop)
    above ordinary windows, or to stop doing so. On Linux the toolkit's own
    always-on-top switch makes a new native window, which the window manager
    then places anew (moved by its frame), and puts the window in front of all
    others in the toolkit's desktop order; this asks for the state on the
    window there is, and every window of the program is kept above this way
    only, so the toolkit's order can follow the stacking (DesktopOrder). Uses
    the toolkit's display connection, so it never fails for want of a new one,
    and asks the X server nothing for a window shown and framed (only a window
    not shown yet has its own list of states read and written); without a
    window manager the state waits on the window for one that comes.
    Without a native window (off the desktop) only isKeptAbove changes.
    Message thread. */
void keepAbove(juce::Component& window, bool above);

/** Whether `window` is kept above: as keepAbove last asked, else as the
    toolkit's always-on-top flag says. Message thread. */
bool isKeptAbove(const juce::Component& window);

/** Keeps a window the operator opens (a tool window, an editor, a dialog) in
    front of every window of the program: kept above as well while any other
    of them is, since the window manager stacks windows kept above over every
    ordinary one. An ordinary window opened then would open underneath them
    (under a set list, say, that is always kept above), and neither a click
    on its title bar nor the task bar would bring it forward; kept above with
    them, it opens in front and comes forward when clicked, as among ordinary
    windows. A dialog (a window that blocks the others' input while it shows)
    hidden under a tool window leaves the program looking frozen: call it as
    the dialog goes on the desktop, before it shows where the toolkit allows.
    It stays kept above once asked. Message thread. */
void keepInFront(juce::Component& window);
} // namespace WindowStacking
