// Linked into every test program: makes JUCE behave as in the real app, which
// runs as a standalone application (X error handlers, threaded Xlib). Without
// it a window-manager race during a window re-creation ends the test process.
#include <juce_events/juce_events.h>

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

const bool standalone = [] {
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return true;
}();
} // namespace
