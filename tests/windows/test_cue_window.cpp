// The cue window: layout at its sizes, the flash fade, and its life as a tool
// window of the main component.
#include "app/MainComponent.h"
#include "GuiTest.h"
#include "windows/CueWindowComponent.h"
#include "desktop/WindowStacking.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

using CueWindowTest = testing_support::GuiTest;

TEST_F(CueWindowTest, labelsSitAroundTheMiddle)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> timecode, cue;
    };
    // The timecode label's top is half the height minus 80 and it is always 100 high, even above
    // the top edge; the cue label follows below, at most 80 high and cut at the bottom: at 600x100
    // the timecode spans -30 to 70 and the cue only 70 to 100.
    const Case cases[] = {
        { 600, 400, { 0, 120, 600, 100 }, { 0, 220, 600, 80 } },
        { 600, 100, { 0, -30, 600, 100 }, { 0, 70, 600, 30 } },
        { 1000, 500, { 0, 170, 1000, 100 }, { 0, 270, 1000, 80 } },
        { 200, 150, { 0, -5, 200, 100 }, { 0, 95, 200, 55 } },
    };
    CueWindowComponent c;
    for (const auto& k : cases)
    {
        c.setSize(k.w, k.h);
        EXPECT_EQ(c.timecodeLabel.getBounds(), k.timecode) << k.w << "x" << k.h;
        EXPECT_EQ(c.cueLabel.getBounds(), k.cue) << k.w << "x" << k.h;
    }
}

TEST_F(CueWindowTest, flashFadesOverTenPaintsThenTurnsRed)
{
    CueWindowComponent c;
    c.setSize(600, 400);
    EXPECT_EQ(c.timecodeLabel.getText(), "00:00:00:00");
    EXPECT_EQ(c.cueLabel.getText(), "Cue Name");

    juce::Image image(juce::Image::ARGB, 600, 400, true);
    juce::Graphics g(image);
    c.flashLevel = 1.0f;
    // Each paint shows white at about 255 times the level, then lowers the level by 0.1: 1.0 gives
    // 255 and 0.9 gives 229.5, seen as 230, which the tolerance of 1 absorbs.
    const int expected[] = { 255, 230, 204, 178, 153, 127, 102, 76, 51, 25 };
    for (int alpha : expected)
    {
        c.paint(g);
        const auto colour = c.cueLabel.findColour(juce::Label::textColourId);
        EXPECT_EQ(colour.withAlpha(1.0f), juce::Colours::white);
        EXPECT_NEAR(colour.getAlpha(), alpha, 1);
    }
    // The eleventh paint, after ten steps of 0.1, finds the fade over and shows solid red.
    c.paint(g);
    EXPECT_EQ(c.cueLabel.findColour(juce::Label::textColourId), juce::Colours::red);

    c.flashLevel = 3.0f; // above 1 still paints full white
    c.paint(g);
    EXPECT_EQ(c.cueLabel.findColour(juce::Label::textColourId), juce::Colours::white);
    // A level above 1 still drops by exactly 0.1 per paint.
    EXPECT_FLOAT_EQ(c.flashLevel, 2.9f);
}

TEST_F(CueWindowTest, theButtonOpensOneWindowAndTheCloseButtonEmptiesTheSlot)
{
    MainComponent main({});
    EXPECT_EQ(main.getCueWindow(), nullptr);
    main.getCueWindowButton().triggerClick();
    // The click is posted, so the window appears only once the message loop runs.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return main.getCueWindow() != nullptr; }, testing_support::generousWait));
    auto* first = main.getCueWindow();
    EXPECT_EQ(first->getName(), "Cue Window");
    EXPECT_TRUE(WindowStacking::isKeptAbove(*first));
    EXPECT_EQ(first->getBounds().getWidth(), 600);

    main.getCueWindowButton().triggerClick();
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(main.getCueWindow(), first) << "a second press brings the open window forward";

    // With no deck data the refresh writes a zero timecode and a cue text with index 0 and nothing
    // after the colon.
    main.refreshNow();
    EXPECT_EQ(first->content->timecodeLabel.getText(), "00:00:00:00");
    EXPECT_EQ(first->content->cueLabel.getText(), "Next Cue 0 : ");

    first->closeButtonPressed();
    // Closing empties the main component's slot at once, with no message pumping.
    EXPECT_EQ(main.getCueWindow(), nullptr);
}
