// Common shape of the tool windows: the close button hands the decision to the
// owner through onClose; deleting a window closes it without calling onClose.
#pragma once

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
};
