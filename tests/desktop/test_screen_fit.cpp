// The window keeper's pure rules: where a cut window grows back to, whether
// the window manager shows a window as the keeper asked, and which sizes a
// window shows are the operator's (its own from then on) rather than the
// keeper's or the window manager's answer to the keeper.
#include "desktop/ScreenFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;
using Size = juce::Point<int>;

/** The set list's limits as a window manager keeps its client area to them:
    at least 500 x 575, at most 700 x 675. */
Size setListLimits(Size s)
{
    return { std::clamp(s.x, 500, 700), std::clamp(s.y, 575, 675) };
}
} // namespace

// A window cut to fit a smaller work area or a larger frame goes back towards
// its own size, never beyond it, when they leave room again: where it is,
// moved only as far as needed, and with the scroll bar's room wherever it is
// cut in one direction only.
TEST(ScreenFitTest, aCutWindowGrowsBackTowardsItsOwnSize)
{
    const juce::BorderSize<int> frame(24, 1, 1, 1), thick(300, 400, 1, 400);
    const Rect laptop(0, 0, 1366, 768), panelLeft(600, 0, 766, 768);
    const juce::Point<int> own { 1000, 600 };
    struct Case
    {
        const char* what;
        Rect shown, area;
        juce::BorderSize<int> frame;
        int bar;
        Rect want;
    };
    const Case cases[] = {
        { "the area grown back: its own size", { 601, 24, 764, 600 }, laptop, frame, 0, { 365, 24, 1000, 600 } },
        { "grown where it is, moved in only as needed", { 700, 100, 400, 300 }, laptop, frame, 0, { 365, 100, 1000, 600 } },
        { "the frame smaller again", { 401, 300, 565, 467 }, laptop, frame, 0, { 365, 167, 1000, 600 } },
        { "at its own size: unchanged", { 10, 30, 1000, 600 }, laptop, frame, 0, { 10, 30, 1000, 600 } },
        { "still too little room across: cut, with the bar's room below", { 601, 24, 764, 600 }, panelLeft, frame, 8,
          { 601, 24, 764, 608 } },
        { "a frame that still leaves less room", { 401, 300, 300, 300 }, laptop, thick, 0, { 400, 300, 566, 466 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenFit::refit(own, c.shown, c.frame, c.area, c.bar), c.want) << c.what;
}

// The window manager answers a request with the size asked, or with that size
// kept to the window's limits (openbox grows a window asked below its least
// size back to it), and a window held to its limits stands where the manager
// puts it; any other answer is not what the keeper asked for.
TEST(ScreenFitTest, aWindowShowsAsAskedThereOrHeldToItsLimits)
{
    const struct
    {
        const char* what;
        Rect shown, asked;
        bool limitsKnown, want;
    } cases[] = {
        { "where and as large as asked", { 50, 20, 600, 493 }, { 50, 20, 600, 493 }, true, true },
        { "grown to its least size where asked", { 50, 20, 600, 575 }, { 50, 20, 600, 493 }, true, true },
        { "grown to its least size and moved onto the screen", { 50, 100, 600, 575 }, { 50, 300, 600, 493 }, true, true },
        { "narrowed to its most width", { 50, 20, 700, 600 }, { 50, 20, 900, 600 }, true, true },
        { "the size asked, elsewhere", { 51, 40, 600, 493 }, { 50, 20, 600, 493 }, true, false },
        { "a size the limits do not give", { 50, 20, 600, 600 }, { 50, 20, 600, 493 }, true, false },
        { "larger than asked where the limits allow the size asked", { 50, 20, 600, 675 }, { 50, 20, 600, 600 }, true,
          false },
        { "grown, with no limits known", { 50, 20, 600, 575 }, { 50, 20, 600, 493 }, false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenFit::showsAsAsked(c.shown, c.asked, c.limitsKnown ? setListLimits : nullptr), c.want) << c.what;
}

// A window's own size is the placement's until the operator gives it another;
// the sizes it shows because of the keeper (the ones asked, answered late or
// not at all, and the window manager's versions of them within the window's
// limits) never become its own, so a window cut to fit grows back to it.
TEST(ScreenFitTest, theOwnSizeIsThePlacementsOrTheOperatorsNeverTheKeepers)
{
    enum class Step
    {
        placed, asked, stood, shown
    };
    struct Event
    {
        Step step;
        Size size;
        Size given = {}; // placed: the size given it
        bool operators = false; // shown: taken for the operator's
    };
    const Size own { 600, 675 };
    const struct
    {
        const char* what;
        std::vector<Event> events;
        Size want;
    } cases[] = {
        { "cut below its least size: the manager's answer, in two steps",
          { { Step::placed, own, own },
            { Step::asked, { 600, 493 } },
            { Step::shown, { 600, 493 } },
            { Step::stood, { 600, 493 } },
            { Step::shown, { 600, 575 } } },
          own },
        { "placed cut, shown at its least size", { { Step::placed, own, { 600, 492 } }, { Step::shown, { 600, 575 } } }, own },
        { "a request unanswered, asked again and answered late",
          { { Step::placed, own, own },
            { Step::asked, { 600, 493 } },
            { Step::shown, own },
            { Step::asked, { 600, 493 } },
            { Step::shown, { 600, 493 } } },
          own },
        { "grown back after a cut",
          { { Step::placed, own, own },
            { Step::asked, { 600, 493 } },
            { Step::stood, { 600, 575 } },
            { Step::asked, own },
            { Step::shown, own },
            { Step::stood, own } },
          own },
        { "the operator resizes it", { { Step::placed, own, own }, { Step::shown, { 540, 625 }, {}, true } }, { 540, 625 } },
        { "the operator resizes it while it is cut",
          { { Step::placed, own, own },
            { Step::asked, { 600, 493 } },
            { Step::stood, { 600, 575 } },
            { Step::shown, { 560, 575 }, {}, true } },
          { 560, 575 } },
        { "the operator resizes it once it grew back",
          { { Step::placed, own, own },
            { Step::asked, { 600, 493 } },
            { Step::stood, { 600, 575 } },
            { Step::asked, own },
            { Step::stood, own },
            { Step::shown, { 650, 675 }, {}, true } },
          { 650, 675 } },
        { "a size asked before the window last stood is no longer the keeper's",
          { { Step::placed, own, own },
            { Step::asked, { 600, 600 } },
            { Step::stood, { 600, 600 } },
            { Step::asked, { 600, 493 } },
            { Step::stood, { 600, 575 } },
            { Step::shown, { 600, 600 }, {}, true } },
          { 600, 600 } },
        { "placed again: the new placement's", { { Step::placed, { 540, 625 }, { 540, 625 } }, { Step::placed, own, own } },
          own },
    };
    for (const auto& c : cases)
    {
        ScreenFit::OwnSize size(setListLimits);
        for (size_t i = 0; i < c.events.size(); ++i)
        {
            const auto& e = c.events[i];
            switch (e.step)
            {
                case Step::placed: size.placed(e.size, e.given); break;
                case Step::asked: size.asked(e.size); break;
                case Step::stood: size.stood(e.size); break;
                case Step::shown:
                    EXPECT_EQ(size.shown(e.size), e.operators) << c.what << ", step " << i << ": shown at " << e.size.toString();
                    break;
            }
        }
        EXPECT_EQ(size.own(), c.want) << c.what;
    }
}
