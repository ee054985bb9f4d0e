// Which problems the event log shows as standing, per topic (a store's file,
// the chat), so that a problem is said once while it stands and its end is
// said in one line: the log's last line then tells the current state.
#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Not thread-safe: the caller holds the lock that guards the event log. */
class StandingProblems final
{
public:
    /** `topic` failed with `line`. True when the line is to be said: unless
        this very line already stands for the topic (an autosave failing the
        same way every 10 s says it once). */
    bool failed(const juce::String& topic, const juce::String& line);

    /** `topic` worked. True when a problem stood for it, which is now over
        and to be said; a success with nothing standing says nothing. */
    bool succeeded(const juce::String& topic);

    /** True while a problem stands for `topic`. */
    bool stands(const juce::String& topic) const { return standing.count(topic) != 0; }

private:
    std::map<juce::String, juce::String> standing; // topic -> the line said
};
