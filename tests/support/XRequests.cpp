// Counts what the process's connection to the X server has sent. Kept apart
// from the test headers: the X headers' macros clash with GoogleTest's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
unsigned long xRequestsSent()
{
    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();
    return display != nullptr ? NextRequest(display) - 1 : 0;
}
} // namespace testing_support
