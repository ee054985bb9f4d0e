// X events that a request waiting for the server's answer has read off the
// toolkit's socket (any window question, any GL swap does) are still handled
// at once, with nothing more arriving: a click on an idle window takes.
#include "GuiTest.h"
#include "desktop/InputQueueWatch.h"

#include <gtest/gtest.h>

namespace
{
class Pad final : public juce::Component
{
public:
    Pad() { setOpaque(true); }
    void mouseDown(const juce::MouseEvent&) override { ++presses; }
    void mouseUp(const juce::MouseEvent&) override { ++releases; }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::grey);
        ++paints;
    }
    int presses = 0, releases = 0, paints = 0;
};
} // namespace

class InputQueue : public testing_support::GuiTest
{
};

TEST_F(InputQueue, aClickLeftThereIsHandledWithoutMoreInputArriving)
{
    if (testing_support::screenWorkArea().isEmpty())
        GTEST_SKIP() << "needs an X display";
    Pad pad;
    pad.setBounds(100, 100, 200, 100);
    // A window the window manager leaves alone: nothing of the manager's
    // (focus, stacking, its late answers on a loaded machine) can reach the
    // toolkit's connection after the click and wake it.
    pad.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    pad.setVisible(true);
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        const auto f = testing_support::desktopFrameOf(pad);
        return f && f->viewable && pad.paints > 0;
    }, testing_support::generousWait)) << "the window never showed";
    // Made first, so that its own requests to the server are answered before the quiet is waited for.
    InputQueueWatch watch;
    // What the painting had to say about the new window is handled before
    // the click is left in the queue: any of it arriving later would wake
    // the toolkit and hide the wait. A loaded machine answers late.
    ASSERT_TRUE(testing_support::waitForQuietToolkitConnection(std::chrono::seconds(1), testing_support::generousWait))
        << "the toolkit's connection never fell quiet";

    ASSERT_TRUE(testing_support::leaveClickInTheToolkitsQueue(pad, 50, 50));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return pad.releases == 1; }, testing_support::generousWait))
        << pad.presses << " presses and " << pad.releases << " releases handled";
}
