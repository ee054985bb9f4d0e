// Four cells showing where a deck is within its bar; the owner writes the beat.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class BeatCounterComponent final : public juce::Component
{
public:
    static constexpr juce::uint32 litColour = 0xff33cc55;
    static constexpr juce::uint32 unlitColour = 0xff000000;

    BeatCounterComponent() = default;

    /** Beat to light, 1 to 4; any other value lights no cell. Written by the
        owner on the message thread, followed by repaint() when it wants it shown. */
    int32_t beat = 0;

    /** Bounds of cell 1..4 in a component of the given size: cells are w / 7
        wide (truncated) with gaps one pixel narrower. */
    static juce::Rectangle<int> cellBounds(int cell, int width, int height) noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BeatCounterComponent)
};
