// The cue window: the current timecode in big digits and the next cue under
// it, flashing white when the cue is one count away. Passive: the owner's
// refresh writes the texts and starts the flash; painting fades it.
#pragma once

#include "views/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CueWindowComponent final : public juce::Component
{
public:
    CueWindowComponent();
    ~CueWindowComponent() override = default;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label timecodeLabel;
    juce::Label cueLabel;
    /** White flash of the cue line, 0 to 1: set to 1 by the owner, lowered by
        0.1 at each paint. Message thread. */
    float flashLevel = 0.0f;

    /** The cue line's colour for a flash level (red when not flashing). */
    static juce::Colour cueColour(float level) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CueWindowComponent)
};

class CueWindow final : public ToolWindow
{
public:
    /** Builds and shows the window. Message thread. */
    CueWindow();
    ~CueWindow() override;

    std::unique_ptr<CueWindowComponent> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CueWindow)
};
