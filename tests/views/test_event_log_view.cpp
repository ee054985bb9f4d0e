// The event log's view at the main window's size: the newest event is read in
// whole where it shows (from its beginning, the rest and the earlier events a
// scroll away), and the view stays where the operator scrolled it.
#include "views/EventLogView.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

namespace
{
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

// The size the main window gives the log.
constexpr int logWidth = 230;
constexpr int logHeight = 115;

// A skip report as the program writes one at start-up: it wraps to many lines.
const juce::String longEvent =
    "Skipped 6 cue records of /home/operator/.config/Application Support/TindrelViewer/last_cues.csv "
    "(line 2: \"abc\" is not a number; line 3: no position; line 4: \"12abc\" is not a number; line 5: "
    "\"0:0:1.5:0\" is not a position; line 6: \"99999999:0:0:0\" is beyond ten days; ...); it is kept as "
    "/home/operator/.config/Application Support/TindrelViewer/last_cues.csv.bak before it is next written";

/** Turns the wheel over the log, as the operator does, `notches` times (up when positive). */
void turnWheel(EventLogView& log, int notches)
{
    const auto centre = log.getLocalBounds().getCentre();
    auto* target = log.getComponentAt(centre);
    ASSERT_NE(target, nullptr);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = notches > 0 ? 0.5f : -0.5f;
    for (int i = 0; i < std::abs(notches); ++i)
        target->mouseWheelMove(testing_support::mouseEventAt(*target, log.getLocalPoint(target, centre).toFloat()),
                               wheel);
}

bool shows(const EventLogView& log, juce::Rectangle<int> part)
{
    return log.shownArea().contains(part);
}

/** The first line of event `index`, where it lies in the text. */
juce::Rectangle<int> firstLineOf(const EventLogView& log, int index)
{
    return log.eventArea(index).withHeight(EventLogView::lineHeight());
}
} // namespace

TEST(EventLogViewPlacement, theNewestEventShowsFromItsBeginningAtTheFootWhenItFits)
{
    struct Case
    {
        int content, newest, view, top;
    };
    const Case cases[] = {
        { 60, 15, 115, 0 },     // everything fits: nothing to scroll
        { 300, 15, 115, 185 },  // a short newest at the foot, earlier events above
        { 300, 115, 115, 185 }, // exactly the view's height: still at the foot
        { 300, 150, 115, 150 }, // taller than the view: its beginning at the top
        { 150, 150, 115, 0 },   // the only event, taller than the view
        { 0, 0, 115, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventLogView::viewTopForNewest(c.content, c.newest, c.view), c.top)
            << c.content << " high, newest " << c.newest << ", view " << c.view;
}

TEST(EventLogViewShown, aLongNewestEventIsReadFromItsBeginningAndTheWholeLogIsAScrollAway)
{
    EventLogView log;
    log.setSize(logWidth, logHeight);
    log.setVisible(true);
    std::vector<juce::String> events { "Play: 1", "Pause: 0", longEvent };
    log.setEvents(events);
    ASSERT_GT(log.eventArea(2).getHeight(), logHeight) << "the case needs an event taller than the log";
    EXPECT_TRUE(shows(log, firstLineOf(log, 2))) << log.eventArea(2).toString() << " in " << log.shownArea().toString();
    EXPECT_EQ(log.getText(), "Play: 1\nPause: 0\n" + longEvent + "\n");

    // The rest of it is a scroll on; the events before it a scroll back.
    turnWheel(log, -20);
    EXPECT_EQ(log.shownArea().getBottom(), log.eventArea(2).getBottom() + 1) << "the end of the newest event";
    turnWheel(log, 20);
    EXPECT_TRUE(shows(log, log.eventArea(0))) << "the oldest event";

    // The refresh giving the same events leaves the view where the operator put it.
    const auto scrolled = log.shownArea();
    log.setEvents(events);
    EXPECT_EQ(log.shownArea(), scrolled);

    // A short newest event shows whole at the foot, the one before it above.
    events.push_back("Play: 2");
    log.setEvents(events);
    EXPECT_TRUE(shows(log, log.eventArea(3)));
    EXPECT_EQ(log.shownArea().getBottom(), log.getHeight() > 0 ? log.eventArea(3).getBottom() + 1 : 0);
    EXPECT_TRUE(shows(log, log.eventArea(2).withTop(log.eventArea(3).getY() - EventLogView::lineHeight())));

    // Few short events sit at the foot, as the log always showed them.
    log.setEvents({ "Play: 1" });
    EXPECT_EQ(log.eventArea(0).getBottom() + 1, log.shownArea().getBottom());
    EXPECT_EQ(log.shownArea().getY(), 0);
}

// Every event wraps within the width, a path too long for a line included:
// nothing of it lies beyond the right edge where no scroll reaches.
TEST(EventLogViewShown, everyLineWrapsWithinTheWidth)
{
    EventLogView log;
    log.setSize(logWidth, logHeight);
    log.setEvents({ "/a/path/with/no/spaces/that/is/far/too/long/for/one/line/of/the/log/at/all/file.csv" });
    const auto shot = log.createComponentSnapshot(log.getLocalBounds());
    int lit = 0, litBeyond = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (shot.getPixelAt(x, y).getBrightness() > 0.5f)
            {
                ++lit;
                litBeyond += x >= logWidth - EventLogView::scrollBarThickness - 1 ? 1 : 0;
            }
    EXPECT_GT(lit, 0) << "the text shows";
    EXPECT_EQ(litBeyond, 0) << "text under the scroll bar's place or cut at the edge";
    EXPECT_GT(log.eventArea(0).getHeight(), EventLogView::lineHeight()) << "the path wraps";
}
