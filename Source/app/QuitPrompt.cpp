// The question before quitting with unsaved edits.
#include "app/QuitPrompt.h"

namespace QuitPrompt
{
std::optional<Text> whenSavesFailed(const juce::StringArray& problems)
{
    // Blank lines are dropped first, so an empty list, or one that holds only empty strings, asks
    // nothing and returns nullopt.
    juce::StringArray said;
    for (const auto& line : problems)
        if (line.isNotEmpty())
            said.add(line);
    if (said.isEmpty())
        return std::nullopt;

    Text text;
    text.title = "Not saved";
    // The count of non-empty lines picks the wording: with one failure the message ends "the file
    // keeps what it held at the last save".
    const bool one = said.size() == 1;
    text.message = said.joinIntoString("\n")
                   + "\n\nThe changes since the last save are only in memory. Keep the app open, solve the problem"
                     " and close it again (closing saves again), or quit anyway: "
                   + (one ? "the file keeps what it" : "the files keep what they") + " held at the last save.";
    text.keepOpen = "Keep open";
    text.quitAnyway = "Quit anyway";
    return text;
}
} // namespace QuitPrompt
