// The compact tile of one deck in the monitor window: name, beat counter, In
// and Out timecodes, a Live button, and the track's title and artist.
#pragma once

#include "views/BeatCounterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A passive view: the monitor window and the main component's refresh write
    its members directly. Everything here runs on the message thread. */
class MinideckComponent final : public juce::Component
{
public:
    static constexpr juce::uint32 activeColour = 0xff1c7f2d;
    static constexpr juce::uint32 inactiveColour = 0xff555555;

    /** Where each child sits in a tile of the given size. The album label has
        no place: it keeps its text but shows nothing. */
    struct Layout
    {
        juce::Rectangle<int> name, beatCounter, in, out, live;
        juce::Rectangle<int> trackCaption, trackLabel, artistCaption, artistLabel;
    };

    /** Pure; cuts shrink to what is left, so small tiles get empty rectangles. */
    static Layout computeLayout(int width, int height);

    MinideckComponent(juce::String name, unsigned char deck);
    ~MinideckComponent() override;

    /** Called by the Live button with `deck`; only when set. */
    std::function<void(unsigned char deck)> onLive;

    const unsigned char deck;
    /** Marks the selected deck; written by the monitor window, followed by repaint(). */
    bool active = false;
    /** Frame rate of the In and Out texts; written by the owner. */
    double fps = 30.0;

    juce::Label nameLabel;
    juce::Label inLabel;
    juce::Label outLabel;
    /** The owner's refresh writes its beat. */
    BeatCounterComponent beatCounter;
    juce::Label trackCaption;
    juce::Label artistCaption;
    juce::Label trackLabel;
    juce::Label artistLabel;
    juce::Label albumLabel;
    juce::TextButton liveButton;

    /** Shows the title when it differs from what the title label shows. */
    void setTrackName(const juce::String& title);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MinideckComponent)
};
