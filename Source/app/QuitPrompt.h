// What the main window asks when the operator closes it and a store could not
// be saved: the edits since the last save would be lost with the quit, so the
// operator chooses between keeping the app open and quitting anyway.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace QuitPrompt
{
/** The question's texts. */
struct Text
{
    juce::String title;
    juce::String message;    ///< the lines of the failed saves (file and reason), then the choice
    juce::String keepOpen;   ///< the button that keeps the app open (the default answer)
    juce::String quitAnyway; ///< the button that quits without the edits
};

/** `problems`: the line of each store save that failed just now, naming the
    file and the reason; empty lines are ignored. Nothing to ask when no save
    failed. */
std::optional<Text> whenSavesFailed(const juce::StringArray& problems);
} // namespace QuitPrompt
