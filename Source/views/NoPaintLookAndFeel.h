// The process-wide flat button look: rounded rectangles in the button's own
// colour, a little brighter under the mouse, and symbol captions drawn as paths.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class NoPaintLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** The one instance, built on first use and destroyed at exit. Components
        are handed it and never own it. Message thread. */
    static NoPaintLookAndFeel& getInstance();

    /** The fill of a button background: brighter by 0.2 when highlighted, i.e.
        each of red, green and blue becomes 255 − (255 − c) ÷ 1.2, truncated;
        alpha unchanged. The down flag plays no part. */
    static juce::Colour fillColour(juce::Colour background, bool highlighted) noexcept;

    static constexpr float cornerSize = 3.0f;

    ~NoPaintLookAndFeel() override = default;

    /** Message thread (painting). */
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Symbol captions become paths; any other caption is drawn as the base draws it. */
    void drawButtonText(juce::Graphics& g, juce::TextButton& button,
                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    NoPaintLookAndFeel() = default;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NoPaintLookAndFeel)
};
