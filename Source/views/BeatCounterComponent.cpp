// Beat counter cells: lit green for the current beat of the bar, black otherwise.
#include "views/BeatCounterComponent.h"

juce::Rectangle<int> BeatCounterComponent::cellBounds(int cell, int width, int height) noexcept
{
    const int c = std::max(0, width) / 7;
    return { (cell - 1) * (2 * c - 1), 0, c, std::max(0, height) };
}

void BeatCounterComponent::paint(juce::Graphics& g)
{
    for (int cell = 1; cell <= 4; ++cell)
    {
        g.setColour(juce::Colour(beat == cell ? litColour : unlitColour));
        g.fillRoundedRectangle(cellBounds(cell, getWidth(), getHeight()).toFloat(), 2.0f);
    }
}
