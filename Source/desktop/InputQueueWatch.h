// Input that the X connection has already read is handled at once, not when
// the next event happens to arrive.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** On Linux the toolkit handles X events only when its connection's socket
    has data. A request that waits for the server's answer, on any thread (a
    window asking the server a question, a GL swap), reads every event that
    came before the answer into the connection's queue, and those events then
    wait there until the server sends something else: a click on an idle
    window did nothing until the mouse moved again. This looks at the queue a
    hundred times a second and, when events wait there, sends the connection
    an empty message of its own, which wakes the toolkit to handle them all.
    It also stops the toolkit's connection hearing of other programs' windows
    on the root window (made, mapped, moved, unmapped), of which the toolkit
    needs nothing its own windows do not tell it anyway: a program that maps and unmaps windows by the
    hundred thousand a second would otherwise keep the toolkit reading them
    and fill its queue.
    Create and destroy on the message thread, while the desktop exists; one
    per process is enough. Does nothing without an X display. */
class InputQueueWatch final : private juce::Timer
{
public:
    InputQueueWatch();
    ~InputQueueWatch() override;

private:
    void timerCallback() override;

    unsigned long wakeWindow = 0; // a window of the toolkit's connection that nothing else uses
    unsigned long wakeType = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputQueueWatch)
};
