// A timer whose action is a callback, for owners that need a second timer.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

class BasicTimer final : public juce::Timer
{
public:
    BasicTimer() = default;
    ~BasicTimer() override { stopTimer(); }

    /** Called on the message thread at each tick while set. */
    std::function<void()> callback;

    void timerCallback() override
    {
        if (callback)
            callback();
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BasicTimer)
};
