// Common shape of the tool windows: the close button hands the decision to the
// owner through onClose; deleting a window closes it without calling onClose.
// Every tool window stays on the screen's work area and opens in front of the
// program's other windows.
#pragma once

#include "desktop/ScreenFit.h"
#include "desktop/WindowStacking.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ToolWindow : public juce::DocumentWindow
{
public:
    using juce::DocumentWindow::DocumentWindow;

    /** Called on the message thread as the close handler's last act; the owner
        may delete the window inside the call. While unset, closing does nothing. */
    std::function<void()> onClose;

    void closeButtonPressed() override
    {
        if (onClose)
            onClose();
    }

    /** Brings the window to the front of the program's windows, the ones
        kept above included (and so above the window it was opened from): kept
        above too while any of them is, as otherwise it would be hidden under
        them for good. Message thread. */
    void bringToFront()
    {
        WindowStacking::keepInFront(*this);
        toFront(true);
    }

    /** Where the window stands in being fitted to the screen. Message thread. */
    const ScreenFit::Keeper& getScreenKeeper() const noexcept { return screenKeeper; }

protected:
    /** Each window places itself through this once its size is set, so it
        fits the work area of small screens with its title bar. */
    ScreenFit::Keeper screenKeeper { *this };
};
