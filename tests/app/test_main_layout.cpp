// Placement of the main window's controls as a pure function of its size:
// the full-size layout for two and four decks, odd widths, rows that shrink
// and windows too small for any band.
#include "app/MainLayout.h"
#include "app/MainScroller.h"
#include "desktop/ScreenFit.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

struct Placed
{
    const char* name;
    Rect MainLayout::* member;
    Rect want;
};

std::vector<std::pair<const char*, Rect>> everyRect(const MainLayout& l)
{
    std::vector<std::pair<const char*, Rect>> all {
        { "status", l.statusLabel },   { "alwaysOnTop", l.alwaysOnTopButton },
        { "timecode", l.timecodeLabel }, { "cue", l.cueLabel },
        { "column", l.buttonColumn },  { "goLive", l.goLive },
        { "setlist", l.setlist },      { "cuelist", l.cuelist },
        { "control", l.control },      { "settings", l.settings },
        { "chat", l.chat },            { "monitor", l.monitor },
        { "cueWindow", l.cueWindow },  { "controlSource", l.controlSource },
        { "eventLog", l.eventLog },
    };
    const char* boxes[] = { "sourceA", "sourceB", "sourceC", "sourceD" };
    const char* panes[] = { "paneA", "paneB", "paneC", "paneD" };
    for (size_t i = 0; i < 4; ++i)
    {
        all.emplace_back(boxes[i], l.sourceBoxes[i]);
        all.emplace_back(panes[i], l.decks[i]);
    }
    return all;
}
} // namespace

// Full size at width 1500: the top rows and the button column are the same
// for both deck counts; only the second source and deck rows differ.
TEST(MainLayout, fullSizeAtWidth1500)
{
    const Placed common[] = {
        { "status", &MainLayout::statusLabel, { 0, 0, 200, 30 } },
        { "alwaysOnTop", &MainLayout::alwaysOnTopButton, { 1470, 0, 30, 30 } },
        { "timecode", &MainLayout::timecodeLabel, { 0, 30, 1500, 100 } },
        { "cue", &MainLayout::cueLabel, { 0, 130, 1500, 90 } },
        { "column", &MainLayout::buttonColumn, { 635, 270, 230, 400 } },
        { "goLive", &MainLayout::goLive, { 635, 270, 230, 40 } },
        { "setlist", &MainLayout::setlist, { 635, 320, 110, 40 } },
        { "cuelist", &MainLayout::cuelist, { 755, 320, 110, 40 } },
        { "control", &MainLayout::control, { 635, 370, 230, 40 } },
        { "settings", &MainLayout::settings, { 635, 420, 110, 40 } },
        { "chat", &MainLayout::chat, { 755, 420, 110, 40 } },
        { "monitor", &MainLayout::monitor, { 635, 470, 110, 40 } },
        { "cueWindow", &MainLayout::cueWindow, { 755, 470, 110, 40 } },
        { "controlSource", &MainLayout::controlSource, { 635, 520, 230, 25 } },
        { "eventLog", &MainLayout::eventLog, { 635, 555, 230, 115 } },
    };
    for (const bool four : { false, true })
    {
        SCOPED_TRACE(four ? "four decks" : "two decks");
        const auto l = computeMainLayout(1500, four ? 1100 : 700, four);
        for (const auto& p : common)
            EXPECT_EQ(l.*(p.member), p.want) << p.name;
        EXPECT_EQ(l.sourceBoxes[0], Rect(0, 242, 200, 26));
        EXPECT_EQ(l.sourceBoxes[1], Rect(1300, 242, 200, 26));
        EXPECT_EQ(l.decks[0], Rect(0, 270, 625, 400));
        EXPECT_EQ(l.decks[1], Rect(875, 270, 625, 400));
        if (four)
        {
            EXPECT_EQ(l.sourceBoxes[2], Rect(0, 672, 200, 26));
            EXPECT_EQ(l.sourceBoxes[3], Rect(1300, 672, 200, 26));
            EXPECT_EQ(l.decks[2], Rect(0, 700, 625, 400));
            EXPECT_EQ(l.decks[3], Rect(875, 700, 625, 400));
        }
        else
        {
            // Nothing is placed below the first deck row.
            for (const auto& [name, r] : everyRect(l))
                EXPECT_LE(r.getBottom(), 670) << name;
            EXPECT_TRUE(l.decks[2].isEmpty() && l.decks[3].isEmpty());
            EXPECT_TRUE(l.sourceBoxes[2].isEmpty() && l.sourceBoxes[3].isEmpty());
        }
    }
}

// D = (W - 250) / 2 truncates: with W - 250 odd both panes are D wide and the
// rightmost pixel column of the deck rows stays empty.
TEST(MainLayout, oddAndEvenWidths)
{
    struct Case
    {
        int width, d;
    };
    for (const auto c : { Case { 1500, 625 }, Case { 1501, 625 }, Case { 1499, 624 }, Case { 251, 0 } })
    {
        SCOPED_TRACE(c.width);
        const auto l = computeMainLayout(c.width, 1100, true);
        for (size_t row : { 0u, 2u })
        {
            EXPECT_EQ(l.decks[row].getX(), 0);
            EXPECT_EQ(l.decks[row].getWidth(), c.d);
            EXPECT_EQ(l.decks[row + 1].getX(), c.d + 250);
            EXPECT_EQ(l.decks[row + 1].getWidth(), c.d);
            EXPECT_EQ(l.decks[row + 1].getRight(), c.width - (c.width - 250) % 2);
        }
        EXPECT_EQ(l.buttonColumn.getX(), c.d + 10);
        EXPECT_EQ(l.cuelist.getX(), c.d + 130);
        // The right-hand source boxes hug the right edge whatever the parity.
        EXPECT_EQ(l.sourceBoxes[1].getRight(), c.width);
        EXPECT_EQ(l.alwaysOnTopButton.getRight(), c.width);
    }
}

// A deck row shorter than 400 takes height from the bottom of the button
// column first: the event log, then the control source box, and so on up.
TEST(MainLayout, shortDeckRowShrinksTheColumnFromTheBottom)
{
    struct Case
    {
        int rowHeight;
        int goLive, setlist, control, settings, monitor, controlSource, eventLog;
    };
    const Case cases[] = {
        { 400, 40, 40, 40, 40, 40, 25, 115 },
        { 300, 40, 40, 40, 40, 40, 25, 15 },
        { 285, 40, 40, 40, 40, 40, 25, 0 },
        { 260, 40, 40, 40, 40, 40, 10, 0 },
        { 230, 40, 40, 40, 40, 30, 0, 0 },
        { 100, 40, 40, 0, 0, 0, 0, 0 },
        { 45, 40, 0, 0, 0, 0, 0, 0 },
        { 10, 10, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rowHeight);
        const auto l = computeMainLayout(1500, 270 + c.rowHeight, false);
        EXPECT_EQ(l.buttonColumn.getHeight(), c.rowHeight);
        EXPECT_EQ(l.decks[0].getHeight(), c.rowHeight);
        EXPECT_EQ(l.goLive.getHeight(), c.goLive);
        EXPECT_EQ(l.setlist.getHeight(), c.setlist);
        EXPECT_EQ(l.cuelist.getHeight(), c.setlist);
        EXPECT_EQ(l.control.getHeight(), c.control);
        EXPECT_EQ(l.settings.getHeight(), c.settings);
        EXPECT_EQ(l.chat.getHeight(), c.settings);
        EXPECT_EQ(l.monitor.getHeight(), c.monitor);
        EXPECT_EQ(l.cueWindow.getHeight(), c.monitor);
        EXPECT_EQ(l.controlSource.getHeight(), c.controlSource);
        EXPECT_EQ(l.eventLog.getHeight(), c.eventLog);
    }
}

// Windows too small for the bands: every cell shrinks or empties, none has a
// negative size, and nothing leaves the window.
TEST(MainLayout, tinyWindowsNeverGiveNegativeSizes)
{
    const int widths[] = { -5, 0, 1, 19, 30, 199, 229, 249, 250, 251, 260, 400, 649 };
    const int heights[] = { -5, 0, 1, 29, 30, 129, 219, 241, 269, 270, 300, 669, 671, 699, 1099 };
    for (const bool four : { false, true })
        for (const int w : widths)
            for (const int h : heights)
            {
                const auto l = computeMainLayout(w, h, four);
                const Rect window(0, 0, std::max(0, w), std::max(0, h));
                for (const auto& [name, r] : everyRect(l))
                {
                    ASSERT_GE(r.getWidth(), 0) << name << " at " << w << "x" << h << (four ? " four" : " two");
                    ASSERT_GE(r.getHeight(), 0) << name << " at " << w << "x" << h;
                    if (!r.isEmpty())
                        ASSERT_TRUE(window.contains(r)) << name << " " << r.toString() << " at " << w << "x" << h;
                }
            }
}

// The top bar: the status label takes up to 200, the always-on-top button up
// to 30 of what remains.
TEST(MainLayout, narrowTopBar)
{
    struct Case
    {
        int width;
        Rect status, button;
    };
    const Case cases[] = {
        { 230, { 0, 0, 200, 30 }, { 200, 0, 30, 30 } },
        { 215, { 0, 0, 200, 30 }, { 200, 0, 15, 30 } },
        { 150, { 0, 0, 150, 30 }, { 150, 0, 0, 30 } },
    };
    for (const auto& c : cases)
    {
        const auto l = computeMainLayout(c.width, 700, false);
        EXPECT_EQ(l.statusLabel, c.status) << c.width;
        EXPECT_EQ(l.alwaysOnTopButton.getWidth(), c.button.getWidth()) << c.width;
        if (c.button.getWidth() > 0)
            EXPECT_EQ(l.alwaysOnTopButton, c.button) << c.width;
    }
}

// On a screen smaller than the window asks for: the window is cut to the work
// area, frame included, moved in only as far as needed, and the content keeps
// its asked-for size (growing only to fill a larger view).
TEST(ScreenFitTest, windowsFitTheWorkAreaAndContentKeepsItsSize)
{
    const juce::BorderSize<int> frame(24, 1, 1, 1);
    const Rect laptop(0, 0, 1366, 768);
    struct Case
    {
        const char* what;
        Rect wanted, area;
        int bar;
        Rect want;
    };
    const Case cases[] = {
        { "fits: unchanged", { 100, 100, 400, 300 }, laptop, 0, { 100, 100, 400, 300 } },
        // One row short of the whole area: a frame the size of the screen is
        // taken for a full-screen window and placed without its title bar.
        { "centred 1500x1100: cut, title bar on screen", ScreenFit::centred({ 1500, 1100 }, frame, laptop), laptop, 0,
          { 1, 24, 1364, 742 } },
        { "cut across makes room for the bar below", ScreenFit::centred({ 1500, 700 }, frame, laptop), laptop, 8,
          { 1, 45, 1364, 708 } },
        { "bottom off the screen: moved up", { 500, 200, 400, 700 }, laptop, 0, { 500, 67, 400, 700 } },
        { "left of a second screen's area", { 1300, 10, 800, 400 }, { 1366, 0, 1920, 1080 }, 0, { 1367, 24, 800, 400 } },
        { "nothing fits: the title bar wins", { -50, -50, 5000, 5000 }, { 0, 0, 10, 10 }, 0, { 1, 24, 8, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenFit::fit(c.wanted, frame, c.area, c.bar), c.want) << c.what;

    struct Sized
    {
        juce::Point<int> wanted, view, want;
    };
    const Sized sizes[] = {
        { { 1500, 700 }, { 1500, 700 }, { 1500, 700 } },   // exact: no bars
        { { 1500, 700 }, { 1920, 1100 }, { 1920, 1100 } }, // larger view: filled
        { { 1500, 700 }, { 1364, 708 }, { 1500, 700 } },   // cut across: the bar fits below
        { { 1500, 700 }, { 1364, 704 }, { 1500, 700 } },   // no room for the bar: both bars
        { { 1500, 1100 }, { 1364, 743 }, { 1500, 1100 } },
        { { 1500, 1100 }, { 1600, 743 }, { 1592, 1100 } }, // only down: fills across less the bar
    };
    for (const auto& c : sizes)
        EXPECT_EQ(MainScroller::contentSizeFor(c.wanted, c.view, 8), c.want) << c.view.toString();
}
