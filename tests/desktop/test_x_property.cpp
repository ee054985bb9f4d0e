// Window properties any client of the display may write, read as hostile
// input: type, format, count and every index checked, 32-bit values unsigned.
// And windows placed while the root window holds such values stay on the screen.
#include "DesktopFrame.h"
#include "GuiTest.h"
#include "TestSupport.h"
#include "desktop/DesktopView.h"
#include "desktop/ScreenFit.h"
#include "desktop/XProperty.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <X11/Xlib.h>

[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

namespace
{
constexpr unsigned long cardinal = 6; // XA_CARDINAL
constexpr unsigned long atom = 4;     // XA_ATOM

/** Items as the X library hands them back: each 32-bit value in a long, sign-extended. */
std::vector<long> asXlibGivesThem(const std::vector<uint32_t>& values)
{
    std::vector<long> items;
    for (const auto v : values)
        items.push_back(static_cast<long>(static_cast<int32_t>(v)));
    return items;
}
} // namespace

TEST(XPropertyValues, onlyFormat32ItemsOfTheWantedTypeAreRead)
{
    const auto items = asXlibGivesThem({ 0xFFFFFFFFu, 0x80000000u, 7u });
    const auto* data = reinterpret_cast<const unsigned char*>(items.data());
    const struct
    {
        const char* what;
        unsigned long type;
        int format;
        unsigned long count;
        const unsigned char* data;
        unsigned long wanted;
        size_t most;
        std::optional<std::vector<uint32_t>> want;
    } cases[] = {
        { "unsigned, as written", cardinal, 32, 3, data, cardinal, 8, std::vector<uint32_t> { 0xFFFFFFFFu, 0x80000000u, 7u } },
        { "no more than asked for", cardinal, 32, 3, data, cardinal, 2, std::vector<uint32_t> { 0xFFFFFFFFu, 0x80000000u } },
        { "any type when none is wanted", atom, 32, 1, data, 0, 8, std::vector<uint32_t> { 0xFFFFFFFFu } },
        { "empty", cardinal, 32, 0, nullptr, cardinal, 8, std::vector<uint32_t> {} },
        { "absent", 0, 0, 0, nullptr, cardinal, 8, std::nullopt },
        { "another type", atom, 32, 3, data, cardinal, 8, std::nullopt },
        { "format 8", cardinal, 8, 3, data, cardinal, 8, std::nullopt },
        { "format 16", cardinal, 16, 3, data, cardinal, 8, std::nullopt },
        { "items without data", cardinal, 32, 3, nullptr, cardinal, 8, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(XProperty::values32(c.type, c.format, c.count, c.data, c.wanted, c.most), c.want) << c.what;
}

TEST(XPropertyValues, aWorkAreaIsTakenOnlyInsideTheScreenElseTheLastGoodOneStands)
{
    const juce::Rectangle<int> screen { 0, 0, 1366, 768 };
    const juce::Rectangle<int> lastGood { 0, 30, 1366, 738 };
    const std::vector<uint32_t> two { 0, 0, 1366, 740, 10, 20, 800, 600 };
    using Area = std::optional<juce::Rectangle<int>>;
    const struct
    {
        const char* what;
        std::vector<uint32_t> desktop, areas;
        Area last, want;
    } cases[] = {
        { "first desktop", { 0 }, two, lastGood, juce::Rectangle<int> { 0, 0, 1366, 740 } },
        { "second desktop", { 1 }, two, lastGood, juce::Rectangle<int> { 10, 20, 800, 600 } },
        { "no desktop named: the first", {}, two, lastGood, juce::Rectangle<int> { 0, 0, 1366, 740 } },
        { "the whole screen", { 0 }, { 0, 0, 1366, 768 }, lastGood, screen },
        { "none announced", { 0 }, {}, lastGood, std::nullopt },
        { "desktop 0xFFFFFFFF", { 0xFFFFFFFFu }, two, lastGood, lastGood },
        { "desktop past the list", { 2 }, two, lastGood, lastGood },
        { "desktop 0x40000000 (times four wraps to 0)", { 0x40000000u }, two, lastGood, lastGood },
        { "desktop 0x80000000", { 0x80000000u }, two, lastGood, lastGood },
        { "a partial area", { 0 }, { 0, 0, 1366 }, lastGood, lastGood },
        { "second desktop's area partial", { 1 }, { 0, 0, 1366, 740, 10, 20, 800 }, lastGood, lastGood },
        { "zero size", { 0 }, { 0, 0, 0, 0 }, lastGood, lastGood },
        { "zero height", { 0 }, { 0, 0, 1366, 0 }, lastGood, lastGood },
        { "negative size", { 0 }, { 100, 50, 0xFFFFFF9Cu, 0xFFFFFF9Cu }, lastGood, lastGood },
        { "larger than the screen", { 0 }, { 0, 0, 100000, 100000 }, lastGood, lastGood },
        { "one pixel wider than the screen", { 0 }, { 0, 0, 1367, 768 }, lastGood, lastGood },
        { "all ones", { 0 }, { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu }, lastGood, lastGood },
        { "left of and above the screen", { 0 }, { 0xFFFFFF00u, 0xFFFFFF00u, 0x7FFFFFFFu, 0x7FFFFFFFu }, lastGood, lastGood },
        { "beyond the screen", { 0 }, { 2000, 0, 100, 100 }, lastGood, lastGood },
        { "partly beyond it", { 0 }, { 1300, 700, 500, 500 }, lastGood, lastGood },
        { "nonsense with nothing before", { 0 }, { 0, 0, 100000, 100000 }, std::nullopt, std::nullopt },
        { "the last good one kept to a screen that shrank", { 0 }, { 0, 0, 100000, 100000 },
          juce::Rectangle<int> { 0, 30, 1920, 1170 }, juce::Rectangle<int> { 0, 30, 1366, 738 } },
        { "the last good one off a screen that shrank", { 0 }, { 0, 0, 100000, 100000 },
          juce::Rectangle<int> { 1500, 0, 400, 1200 }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(XProperty::workArea(c.desktop, c.areas, screen, c.last), c.want) << c.what;
}

TEST(XPropertyValues, aFrameIsTakenOnlyWhenItFitsTheScreenAsAWholeElseTheLastGoodOneStands)
{
    using Frame = std::optional<juce::BorderSize<int>>;
    const juce::Rectangle<int> screen { 0, 0, 1920, 1200 };
    const juce::BorderSize<int> lastGood { 20, 1, 1, 1 };
    const struct
    {
        const char* what;
        std::vector<uint32_t> extents;
        Frame last, want;
    } cases[] = {
        { "left, right, top, bottom", { 1, 2, 20, 3 }, lastGood, juce::BorderSize<int> { 20, 1, 3, 2 } },
        { "one pixel of room left each way", { 960, 959, 600, 599 }, lastGood, juce::BorderSize<int> { 600, 960, 599, 959 } },
        { "none", {}, lastGood, std::nullopt },
        { "all zero: no frame", { 0, 0, 0, 0 }, lastGood, std::nullopt },
        { "three", { 1, 1, 20 }, lastGood, lastGood },
        { "five", { 1, 1, 20, 1, 1 }, lastGood, lastGood },
        { "negative", { 1, 1, 0xFFFFFFECu, 1 }, lastGood, lastGood },
        { "larger than the screen", { 1, 1, 5000, 1 }, lastGood, lastGood },
        { "each within the screen, their sums not", { 1900, 1900, 1000, 1000 }, lastGood, lastGood },
        { "as wide as the screen", { 960, 960, 20, 1 }, lastGood, lastGood },
        { "as high as the screen", { 1, 1, 600, 600 }, lastGood, lastGood },
        { "two values that wrap to a small sum", { 0x80000000u, 0x80000010u, 20, 1 }, lastGood, lastGood },
        { "nonsense with nothing before", { 1900, 1900, 1000, 1000 }, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(XProperty::frameExtents(c.extents, screen, c.last), c.want) << c.what;
}

namespace
{
/** A desktop window kept on the work area as the program's windows are. */
class Placed final : public juce::DocumentWindow
{
public:
    explicit Placed(int scrollBarThickness = 0)
        : juce::DocumentWindow("Placed", juce::Colours::grey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        keeper.scrollBarThickness = scrollBarThickness;
        keeper.place({ 100, 100, 600, 400 });
        setVisible(true);
    }
    ScreenFit::Keeper keeper { *this };
};

juce::String seen(const std::optional<testing_support::DesktopFrame>& f)
{
    return f ? f->outer().toString() + (f->extentsKnown ? "" : " unframed") : juce::String("nothing");
}
} // namespace

class RootProperties : public testing_support::GuiTest
{
protected:
    void SetUp() override
    {
        if (testing_support::screenWorkArea().isEmpty())
            GTEST_SKIP() << "needs an X display with a window manager";
        screen = testing_support::screenSize();
        announced = testing_support::screenWorkArea();
    }
    void TearDown() override
    {
        // The display is this test program's own; put the manager's values back all the same.
        testing_support::writeRootCardinals("_NET_CURRENT_DESKTOP", { 0 });
        writeWorkArea(announced);
    }
    static bool writeWorkArea(juce::Rectangle<int> area)
    {
        return testing_support::writeRootCardinals("_NET_WORKAREA",
                                                   { uint32_t(area.getX()), uint32_t(area.getY()),
                                                     uint32_t(area.getWidth()), uint32_t(area.getHeight()) });
    }
    /** Waits until the window is framed, and where it is on `area` (at
        `size`, if given), for three looks in a row. */
    static bool settlesOn(Placed& window, juce::Rectangle<int> area, std::optional<testing_support::DesktopFrame>& f,
                          std::optional<juce::Point<int>> size = juce::Point<int> { 600, 400 })
    {
        int sameFor = 0;
        return testing_support::pumpUntil([&] {
            const auto last = f;
            f = testing_support::desktopFrameOf(window);
            const bool on = f && f->viewable && f->extentsKnown && area.contains(f->outer())
                         && (!size || f->client.getWidth() == size->x && f->client.getHeight() == size->y);
            sameFor = on && last && last->outer() == f->outer() ? sameFor + 1 : 0;
            return sameFor >= 3;
        }, testing_support::generousWait);
    }
    juce::Rectangle<int> screen;
    /** The work area the window manager announced. */
    juce::Rectangle<int> announced;
};

// The current desktop and the work areas come from the root window, which
// any client may write: a window placed while they are out of range or
// nonsense is placed on the screen as if no work area were announced.
class HostileRootProperties : public RootProperties
{
};

TEST_F(HostileRootProperties, aWindowPlacedMeanwhileStaysOnTheScreen)
{
    const uint32_t w = uint32_t(screen.getWidth()), h = uint32_t(screen.getHeight());
    const struct
    {
        const char* what;
        std::vector<uint32_t> desktop, areas;
    } cases[] = {
        { "desktop 0xFFFFFFFF", { 0xFFFFFFFFu }, { 0, 0, w, h } },
        { "desktop 0x40000000", { 0x40000000u }, { 0, 0, w, h } },
        { "desktop past the list", { 3 }, { 0, 0, w, h } },
        { "a work area of zero size", { 0 }, { 0, 0, 0, 0 } },
        { "a work area of negative size", { 0 }, { 50, 50, 0xFFFFFF00u, 0xFFFFFF00u } },
        { "a work area larger than the screen", { 0 }, { 0, 0, 100000, 100000 } },
        { "a work area left of and above the screen", { 0 }, { 0xFFFFF000u, 0xFFFFF000u, 100, 100 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testing_support::writeRootCardinals("_NET_CURRENT_DESKTOP", c.desktop));
        ASSERT_TRUE(testing_support::writeRootCardinals("_NET_WORKAREA", c.areas));
        Placed window;
        std::optional<testing_support::DesktopFrame> f;
        const bool onScreen = testing_support::pumpUntil([&] {
            f = testing_support::desktopFrameOf(window);
            return f && f->viewable && f->extentsKnown && screen.contains(f->outer())
                && f->client.getWidth() == 600 && f->client.getHeight() == 400;
        }, testing_support::generousWait);
        EXPECT_TRUE(onScreen) << "last seen: "
                              << (f ? f->outer().toString() + (f->extentsKnown ? "" : " unframed") : juce::String("nothing"))
                              << " on a screen of " << screen.toString();
    }
}

// The view keeps the last work area and the last frame of each window it took
// while another client writes values that do not fit the screen: without
// that memory a hostile work area would publish none (and every keeper would
// fall back to the whole screen, under a task bar), and a hostile frame would
// leave the window unframed, out of its keeper's reach. Each hostile value is
// followed by a sensible change of the other, which the view hears after it
// on the same connection: once that shows, the hostile one has been read.
TEST_F(RootProperties, theViewKeepsTheLastGoodWorkAreaAndFrameThroughHostileOnes)
{
    Placed window;
    std::optional<testing_support::DesktopFrame> f;
    ASSERT_TRUE(settlesOn(window, announced, f)) << "never placed: " << seen(f);
    juce::SharedResourcePointer<DesktopView> view;
    auto* const handle = window.getPeer()->getNativeHandle();
    const auto real = f->extents;
    const auto writeExtents = [&](std::vector<uint32_t> e) {
        return testing_support::writeWindowCardinals(window, "_NET_FRAME_EXTENTS", e);
    };
    const auto frameSeen = [&]() -> std::optional<juce::BorderSize<int>> {
        const auto w = view->window(handle);
        return w ? w->frame : std::nullopt;
    };
    const auto w = uint32_t(screen.getWidth()), h = uint32_t(screen.getHeight());
    const juce::Rectangle<int> good { 0, 100, screen.getWidth(), screen.getHeight() - 100 };
    ASSERT_TRUE(writeWorkArea(good));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return view->workArea() == good; }, testing_support::generousWait))
        << "the view never took a sensible work area";

    const struct
    {
        const char* what;
        std::vector<uint32_t> area;
    } hostileAreas[] = {
        { "larger than the screen", { 0, 0, 100000, 100000 } },
        { "of no size", { 0, 0, 0, 0 } },
        { "off the screen", { w + 10, 0, 100, 100 } },
    };
    uint32_t marker = uint32_t(real.getTop());
    for (const auto& c : hostileAreas)
    {
        SCOPED_TRACE(std::string("a work area ") + c.what);
        ASSERT_TRUE(testing_support::writeRootCardinals("_NET_WORKAREA", c.area));
        const juce::BorderSize<int> next { int(++marker), real.getLeft(), real.getBottom(), real.getRight() };
        ASSERT_TRUE(writeExtents({ uint32_t(next.getLeft()), uint32_t(next.getRight()), uint32_t(next.getTop()),
                                   uint32_t(next.getBottom()) }));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return frameSeen() == next; }, testing_support::generousWait))
            << "the view never heard the frame written after it";
        EXPECT_EQ(view->workArea(), std::optional<juce::Rectangle<int>>(good)) << "the last sensible work area is gone";
    }

    const auto lastGood = frameSeen();
    const struct
    {
        const char* what;
        std::vector<uint32_t> extents;
    } hostileFrames[] = {
        { "wider and higher than the screen as a whole", { w - 20, w - 20, h - 200, h - 200 } },
        { "of three values", { 1, 1, 20 } },
        { "negative", { 1, 1, 0xFFFFFFECu, 1 } },
    };
    int areaMarker = 100;
    for (const auto& c : hostileFrames)
    {
        SCOPED_TRACE(std::string("a frame ") + c.what);
        ASSERT_TRUE(writeExtents(c.extents));
        const juce::Rectangle<int> next { 0, ++areaMarker, screen.getWidth(), screen.getHeight() - areaMarker };
        ASSERT_TRUE(writeWorkArea(next));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return view->workArea() == next; }, testing_support::generousWait))
            << "the view never heard the work area written after it";
        EXPECT_EQ(frameSeen(), lastGood) << "the window's last sensible frame is gone";
    }
}

// The frame around a window is a property of the window that any client may
// write: extents that do not fit the screen as a whole (each below its size,
// their sums not) are not taken, and a window shrunk to fit a frame that did
// fit grows back once the frame is smaller again.
class FrameExtents : public RootProperties
{
protected:
    static bool writeExtents(Placed& window, juce::BorderSize<int> frame)
    {
        return testing_support::writeWindowCardinals(
            window, "_NET_FRAME_EXTENTS",
            { uint32_t(frame.getLeft()), uint32_t(frame.getRight()), uint32_t(frame.getTop()), uint32_t(frame.getBottom()) });
    }
};

TEST_F(FrameExtents, thatDoNotFitTheScreenLeaveAWindowItsSizeAndOnesThatDidNotLetItGrowBack)
{
    using namespace std::chrono_literals;
    Placed window;
    std::optional<testing_support::DesktopFrame> f;
    ASSERT_TRUE(settlesOn(window, announced, f)) << "never placed: " << seen(f);
    const auto real = f->extents;
    const auto client = f->client;

    // 1900, 1900, 1000, 1000 on a screen of 1920 x 1200.
    const int w = screen.getWidth(), h = screen.getHeight();
    ASSERT_TRUE(writeExtents(window, { h - 200, w - 20, h - 200, w - 20 }));
    // Nothing to wait for: what matters is what does not happen.
    juce::Rectangle<int> smallest = client;
    testing_support::pumpUntil([&] {
        if (const auto now = testing_support::desktopFrameOf(window))
            if (now->client.getWidth() * now->client.getHeight() < smallest.getWidth() * smallest.getHeight())
                smallest = now->client;
        return false;
    }, 2s);
    EXPECT_EQ(smallest.getWidth(), 600) << "shrunk to " << smallest.toString() << " by a frame larger than the screen";
    EXPECT_EQ(smallest.getHeight(), 400) << "shrunk to " << smallest.toString() << " by a frame larger than the screen";
    ASSERT_TRUE(writeExtents(window, real));
    EXPECT_TRUE(settlesOn(window, announced, f)) << "frame put right: last seen at " << seen(f);

    // A frame that fits the screen but leaves room for less than the window.
    const juce::BorderSize<int> thick { announced.getHeight() - 200, (announced.getWidth() - 300) / 2,
                                        0, (announced.getWidth() - 300) / 2 };
    ASSERT_TRUE(writeExtents(window, thick));
    const bool cut = testing_support::pumpUntil([&] {
        f = testing_support::desktopFrameOf(window);
        return f && f->client.getWidth() <= 300 && f->client.getHeight() < 200;
    }, testing_support::generousWait);
    EXPECT_TRUE(cut) << "never fitted into a frame that fits the screen: last seen at " << seen(f);
    ASSERT_TRUE(writeExtents(window, real));
    EXPECT_TRUE(settlesOn(window, announced, f)) << "never grew back: last seen at " << seen(f);
}

// Windows come back onto the work area whenever it changes while they show
// (a task bar added, a panel, another window manager), long after they were
// placed, not only when they are placed.
class WorkAreaChanges : public RootProperties
{
};

TEST_F(WorkAreaChanges, windowsComeBackOntoIt)
{
    using namespace std::chrono_literals;
    Placed window;
    std::optional<testing_support::DesktopFrame> f;
    ASSERT_TRUE(settlesOn(window, screen, f)) << "never placed: " << seen(f);
    // Long after the placement.
    testing_support::pumpFor(6s);
    const int w = screen.getWidth(), h = screen.getHeight();
    const struct
    {
        const char* what;
        juce::Rectangle<int> area;
    } cases[] = {
        { "a task bar along the top", { 0, 300, w, h - 300 } },
        { "a panel down the left", { 800, 0, w - 800, h } },
        { "both", { 800, 300, w - 800, h - 300 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testing_support::writeRootCardinals(
            "_NET_WORKAREA", { uint32_t(c.area.getX()), uint32_t(c.area.getY()), uint32_t(c.area.getWidth()),
                               uint32_t(c.area.getHeight()) }));
        EXPECT_TRUE(settlesOn(window, c.area, f)) << "last seen at " << seen(f) << ", the work area " << c.area.toString();
    }
}

// A window cut to a smaller work area grows back to its own size when the
// area grows again (a task bar removed), and a window cut in one direction
// keeps the room for the scroll bar that then shows in the other, however
// long after its placement the area changes.
TEST_F(WorkAreaChanges, aWindowCutToASmallerOneGrowsBackAndKeepsRoomForItsScrollBar)
{
    using namespace std::chrono_literals;
    constexpr int bar = 8;
    Placed window(bar);
    std::optional<testing_support::DesktopFrame> f;
    ASSERT_TRUE(settlesOn(window, announced, f)) << "never placed: " << seen(f);
    testing_support::pumpFor(6s);
    const auto frame = f->extents;
    const auto narrow = announced.withWidth(400);
    ASSERT_TRUE(writeWorkArea(narrow));
    EXPECT_TRUE(settlesOn(window, narrow, f, juce::Point<int> { 400 - frame.getLeftAndRight(), 400 + bar }))
        << "cut across: last seen at " << seen(f) << ", the work area " << narrow.toString();
    const auto small = announced.withSize(400, 300);
    ASSERT_TRUE(writeWorkArea(small));
    EXPECT_TRUE(settlesOn(window, small, f, std::nullopt)) << "last seen at " << seen(f);
    EXPECT_LT(f->client.getHeight(), 400) << "cut to " << small.toString();
    ASSERT_TRUE(writeWorkArea(announced));
    EXPECT_TRUE(settlesOn(window, announced, f)) << "never grew back: last seen at " << seen(f);
}

TEST_F(WorkAreaChanges, windowsComeBackOntoItUnderAnotherWindowManager)
{
    using namespace std::chrono_literals;
    if (!juce::File("/usr/bin/icewm").existsAsFile())
        GTEST_SKIP() << "needs icewm";
    Placed window;
    std::optional<testing_support::DesktopFrame> f;
    ASSERT_TRUE(settlesOn(window, screen, f)) << "never placed: " << seen(f);
    // As high as the work area lets it be: a manager that frames it
    // differently, and whose task bar takes a strip of the screen, leaves its
    // title bar above the screen unless it is moved.
    window.keeper.place({ 100, 0, 600, screen.getHeight() });
    ASSERT_TRUE(settlesOn(window, screen, f, std::nullopt)) << "never placed at the top: " << seen(f);
    const auto firstFrame = f->extents;
    testing_support::pumpFor(6s);

    juce::ChildProcess replacement;
    ASSERT_TRUE(replacement.start(juce::StringArray { "icewm", "--replace" }, 0));
    // Framed anew by the new manager, and within its work area (its task bar left out).
    const bool reframed = testing_support::pumpUntil([&] {
        f = testing_support::desktopFrameOf(window);
        return f && f->extentsKnown && f->extents != firstFrame;
    }, testing_support::generousWait);
    // Its task bar takes a strip of the screen.
    testing_support::pumpUntil([&] { return testing_support::screenWorkArea() != screen; }, testing_support::generousWait);
    const auto area = testing_support::screenWorkArea();
    const bool on = reframed && settlesOn(window, area, f, std::nullopt);
    replacement.kill();
    ASSERT_TRUE(reframed) << "icewm never framed the window";
    EXPECT_TRUE(on) << "last seen at " << seen(f) << ", the work area " << area.toString();
}

// The view's thread asks about windows that may be gone by the time it asks
// (the program's own being closed, or ones that were never a window). The X
// server's error is an answer on the view's own connection, whatever error
// handler the process has: the toolkit, shutting down while the thread still
// runs, puts back the X library's own, which ends the process.
TEST_F(RootProperties, aQuestionAboutAWindowThatIsGoneEndsNothing)
{
    juce::SharedResourcePointer<DesktopView> view;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return view->workArea().has_value(); }, testing_support::generousWait))
        << "the view never read the work area";

    // A window id that was one a moment ago.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    XCloseDisplay(d);

    const auto toolkits = XSetErrorHandler(nullptr);
    view->watch(reinterpret_cast<void*>(gone));
    // Read after the thread has asked about the window.
    const juce::Rectangle<int> area { 0, 100, screen.getWidth(), screen.getHeight() - 100 };
    ASSERT_TRUE(testing_support::writeRootCardinals(
        "_NET_WORKAREA", { 0, 100, uint32_t(area.getWidth()), uint32_t(area.getHeight()) }));
    const bool heard = testing_support::pumpUntil([&] { return view->workArea() == area; }, testing_support::generousWait);
    XSetErrorHandler(toolkits);
    view->unwatch(reinterpret_cast<void*>(gone));
    EXPECT_TRUE(heard) << "the view stopped hearing the X server";
    EXPECT_FALSE(view->window(reinterpret_cast<void*>(gone)).has_value());
}
