// The strip of Add / Delete / Export / Import buttons under the editable
// tables, and the file choosers those buttons open.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace table_buttons
{
// Spelt out because the save dialog must also accept a folder.
constexpr int exportFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
constexpr int importFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

/** Captions the buttons, colours them black and shows them in `parent`. Message thread. */
inline void setUp(juce::Component& parent, std::initializer_list<std::pair<juce::TextButton*, const char*>> buttons)
{
    for (const auto& [button, text] : buttons)
    {
        button->setButtonText(text);
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff000000));
        parent.addAndMakeVisible(*button);
    }
}

/** Left to right, the spans of four buttons over `width`: a quarter of the
    width less the gaps each, 10 pixels apart, clipped at the right edge. */
inline std::array<juce::Range<int>, 4> spans(int width)
{
    std::array<juce::Range<int>, 4> result;
    const int nominal = (width - 10) / 4;
    int x = 0;
    int remaining = std::max(0, width);
    for (auto& span : result)
    {
        const int w = std::max(0, std::min(remaining, nominal));
        span = juce::Range<int>::withStartAndLength(x, w);
        x += w;
        remaining -= w;
        const int gap = std::min(remaining, 10);
        x += gap;
        remaining -= gap;
    }
    return result;
}

/** Opens `chooser` without blocking and hands the chosen file to
    `action(owner, file)`, unless `owner` is gone by then. Message thread. */
template <typename Owner, typename Action>
void launchChooser(juce::FileChooser& chooser, int flags, Owner& owner, Action action)
{
    juce::Component::SafePointer<Owner> self(&owner);
    chooser.launchAsync(flags, [self, action](const juce::FileChooser& c) {
        if (self != nullptr)
            action(*self, c.getResult());
    });
}
} // namespace table_buttons
