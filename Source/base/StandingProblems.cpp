// Standing problems of the event log: said once, their end said once.
#include "base/StandingProblems.h"

bool StandingProblems::failed(const juce::String& topic, const juce::String& line)
{
    auto& said = standing[topic];
    if (said == line)
        return false;
    said = line;
    return true;
}

bool StandingProblems::succeeded(const juce::String& topic)
{
    return standing.erase(topic) != 0;
}
