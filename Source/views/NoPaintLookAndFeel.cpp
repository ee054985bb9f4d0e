// Flat button look shared by the main window, the deck panes and the tool windows.
#include "views/NoPaintLookAndFeel.h"

#include "views/Fonts.h"

// A function-local static, so the look is built on the first call and destroyed at program exit;
// with the constructor private, this is the only way to reach one.
NoPaintLookAndFeel& NoPaintLookAndFeel::getInstance()
{
    static NoPaintLookAndFeel instance;
    return instance;
}

juce::Colour NoPaintLookAndFeel::fillColour(juce::Colour background, bool highlighted) noexcept
{
    return highlighted ? background.brighter(0.2f) : background;
}

void NoPaintLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // An empty button or a transparent background colour draws no fill at all, so the parent shows
    // through; the highlight brightening is skipped too.
    if (bounds.isEmpty() || backgroundColour.isTransparent())
        return;

    g.setColour(fillColour(backgroundColour, shouldDrawButtonAsHighlighted));
    g.fillRoundedRectangle(bounds, cornerSize);
}

void NoPaintLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Symbol captions are drawn as paths in the text colour for the toggle state, at half alpha
    // when the button is disabled.
    if (Symbols::isSymbol(button.getButtonText()))
    {
        const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                      : juce::TextButton::textColourOffId)
                                .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
        // Roughly the box a text caption of the base look would occupy.
        const auto bounds = button.getLocalBounds().toFloat();
        // Sixty percent of the height, but no wider than the width less 4: a 100 by 30 button
        // gives min(18, 96) = 18, an 18-pixel square at the centre.
        const float side = std::min(bounds.getHeight() * 0.6f, bounds.getWidth() - 4.0f);
        Symbols::draw(g, button.getButtonText(), bounds.withSizeKeepingCentre(side, side), colour);
        return;
    }
    // Any other caption is drawn by the base look unchanged.
    LookAndFeel_V4::drawButtonText(g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
