/*
 * Shows a timecode line and a cue line in large monospaced text centred in a black window. The
 * owner writes both label texts and sets flashLevel to 1. Each paint then colours the cue line
 * white at an alpha taken from that level and lowers the level by 0.1, so it turns red again after
 * about ten paints. Nothing here asks for another paint, so the fade moves only as fast as paints
 * arrive. CueWindow keeps the component in its own unique_ptr and shows it non-owned.
 */
#include "windows/CueWindowComponent.h"

#include "views/Fonts.h"

#include <algorithm>
#include <cmath>

CueWindowComponent::CueWindowComponent()
{
    addAndMakeVisible(timecodeLabel);
    timecodeLabel.setFont(Fonts::monospaced(100.0f));
    timecodeLabel.setJustificationType(juce::Justification::centred);
    timecodeLabel.setText("00:00:00:00", juce::dontSendNotification);
    timecodeLabel.setColour(juce::Label::textColourId, juce::Colours::white);

    addAndMakeVisible(cueLabel);
    cueLabel.setFont(Fonts::monospaced(80.0f));
    cueLabel.setJustificationType(juce::Justification::centred);
    cueLabel.setText("Cue Name", juce::dontSendNotification);
    cueLabel.setColour(juce::Label::textColourId, juce::Colours::red);
}

juce::Colour CueWindowComponent::cueColour(float level) noexcept
{
    // Written as a negation so that a NaN level also falls back to red, the same as zero or a
    // negative level.
    if (!(level > 0.0f))
        return juce::Colours::red;
    // The alpha scales linearly and is rounded: level 0.5 gives lround(127.5) = 128, and any level
    // of 1 or more gives full white.
    const int alpha = level >= 1.0f ? 255 : static_cast<int>(std::lround(level * 255.0f));
    return juce::Colours::white.withAlpha(static_cast<juce::uint8>(alpha));
}

void CueWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    cueLabel.setColour(juce::Label::textColourId, cueColour(flashLevel));
    // The fade goes by paints, not by time: from 1 it reaches 0 after about ten paints, and max
    // keeps it from going below 0.
    if (flashLevel > 0.0f)
        flashLevel = std::max(0.0f, flashLevel - 0.1f);
}

void CueWindowComponent::resized()
{
    auto area = getLocalBounds();
    // The pair is centred by eye around the middle: a 400-pixel window gives skip = 120, so the
    // timecode sits at y 120 and the cue at y 220. A 100-pixel window gives skip = -30.
    const int skip = getHeight() / 2 - 80;
    // A negative skip moves the labels up, above the top edge.
    area = area.withY(area.getY() + skip).withHeight(area.getHeight() - skip);
    // Each label gets its font height, 100 or 80, or whatever is left of the area if that is less,
    // and never a negative height.
    timecodeLabel.setBounds(area.removeFromTop(std::min(100, std::max(0, area.getHeight()))));
    cueLabel.setBounds(area.removeFromTop(std::min(80, std::max(0, area.getHeight()))));
}

CueWindow::CueWindow()
    : ToolWindow("Cue Window", juce::Colours::lightgrey, juce::DocumentWindow::allButtons)
{
    setTitle("Cue Window");
    setUsingNativeTitleBar(true);
    content = std::make_unique<CueWindowComponent>();
    content->setSize(600, 400);
    // Non-owned because the unique_ptr member owns the component, and true resizes the window to
    // the component's 600 by 400.
    setContentNonOwned(content.get(), true);
    setResizable(true, true);
    setBounds(500, 200, 600, 400);
    setResizeLimits(200, 100, 1000, 500);
    // A transparent, non-opaque window, so only the black paint of the content is seen.
    setBackgroundColour(juce::Colours::transparentBlack);
    setOpaque(false);
    WindowStacking::keepAbove(*this, true);
    screenKeeper.place(getBounds());
    setVisible(true);
}

CueWindow::~CueWindow()
{
    // The window lets go of the content before the unique_ptr deletes it, so it never holds a
    // pointer to a deleted component.
    clearContentComponent();
    content.reset();
}
