// Common shape of the tool windows: the close button hands the decision to the
// owner through onClose; deleting a window closes it without calling onClose.
// Every tool window stays on the screen's work area and above the window it
// was opened from.
#pragma once

#include "views/ScreenFit.h"
#include "views/WindowStacking.h"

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

    /** Brings the window to the front, and keeps it above `opener`'s window
        when that one is always on top: otherwise the window would be hidden
        under it. Message thread. */
    void stayAbove(const juce::Component& opener)
    {
        WindowStacking::followOpener(*this, opener);
        toFront(true);
    }

protected:
    /** Each window places itself through this once its size is set, so it
        fits the work area of small screens with its title bar. */
    ScreenFit::Keeper screenKeeper { *this };
};
