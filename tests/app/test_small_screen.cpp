// The app's windows on a laptop-sized screen (1366 × 768, and the smallest
// they are made for, 1280 × 720) under a window manager (openbox; at 1366 × 768
// icewm too, whose task bar leaves a work area smaller than the screen): each
// stays on the work area with its title bar, no larger than it nor than its
// own limits, and above the window it was opened from; the main window's controls keep
// their full-size places, reached by scrolling. The always-on-top button is
// checked on a large screen (1920 × 1200) too.
#include "app/MainLayout.h"
#include "app/MainScroller.h"
#include "app/MainWindow.h"
#include "FileTestHelpers.h"
#include "GuiTest.h"
#include "MainFixture.h"
#include "views/CodeEditorComponent.h"
#include "views/CuelistComponent.h"
#include "windows/ChatWindowComponent.h"
#include "windows/ControlWindowComponent.h"
#include "windows/CueWindowComponent.h"
#include "windows/MonitorWindowComponent.h"
#include "windows/SetlistComponent.h"
#include "windows/SettingsWindowComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <vector>

namespace
{
MainComponent* findMain(juce::Component& c)
{
    if (auto* main = dynamic_cast<MainComponent*>(&c))
        return main;
    for (auto* child : c.getChildren())
        if (auto* main = findMain(*child))
            return main;
    return nullptr;
}

/** Where the toolkit has the window in its list of desktop windows, front last. */
int desktopIndex(const juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == &window)
            return i;
    return -1;
}

juce::String text(const juce::Rectangle<int>& r)
{
    return r.toString();
}

/** Whether the window's keeper counts it where it leaves it, fitted to its
    real frame (true for a window without one). */
bool keeperDone(const juce::Component& w)
{
    if (auto* tool = dynamic_cast<const ToolWindow*>(&w))
        return tool->getScreenKeeper().fittedToKnownFrame();
    if (auto* main = dynamic_cast<const KolmaroLTCApplication::MainWindow*>(&w))
        return main->getScreenKeeper().fittedToKnownFrame();
    return true;
}
} // namespace

class SmallScreen : public testing_support::MainFixture
{
protected:
    void SetUp() override
    {
        area = testing_support::screenWorkArea();
        if (area.isEmpty())
            GTEST_SKIP() << "needs an X display with a window manager";
        ASSERT_LT(area.getHeight(), 1100) << "run on a small screen (the test's own 1366x768 or 1280x720 display)";
    }

    /** Whether `upper` comes to be stacked above `lower` and stays there for
        five checks in a row (a busy window manager may take a while, and
        restack more than once on the way). */
    bool settlesAbove(const juce::Component& upper, const juce::Component& lower)
    {
        int aboveFor = 0;
        return pumpUntil([&] {
            aboveFor = testing_support::stackedAbove(upper, lower) == true ? aboveFor + 1 : 0;
            return aboveFor >= 5;
        }, testing_support::generousWait);
    }

    /** Waits until the window manager has framed the window and the window has
        settled inside the work area where its keeper leaves it (a busy
        machine shows the keeper's placement late); returns the last frame
        seen either way. */
    testing_support::DesktopFrame settledFrame(juce::Component& window)
    {
        testing_support::DesktopFrame last;
        int sameFor = 0;
        pumpUntil([&] {
            const auto f = testing_support::desktopFrameOf(window);
            if (!f || !f->extentsKnown)
                return false;
            sameFor = f->outer() == last.outer() ? sameFor + 1 : 0;
            last = *f;
            return sameFor >= 3 && area.contains(last.outer()) && keeperDone(window);
        });
        return last;
    }

    /** Returns the frame it checked. */
    testing_support::DesktopFrame expectOnTheWorkArea(juce::Component& window, const char* what)
    {
        const auto f = settledFrame(window);
        SCOPED_TRACE(std::string(what) + ": client " + text(f.client).toStdString() + " (the window's own bounds "
                     + text(window.getBounds()).toStdString() + "), frame extents top "
                     + std::to_string(f.extents.getTop()) + ", work area " + text(area).toStdString());
        EXPECT_TRUE(f.extentsKnown) << "framed by the window manager";
        EXPECT_GT(f.extents.getTop(), 0) << "with a title bar";
        EXPECT_GE(f.outer().getY(), area.getY()) << "title bar below the top of the work area";
        EXPECT_GE(f.outer().getX(), area.getX());
        EXPECT_LE(f.outer().getRight(), area.getRight());
        EXPECT_LE(f.outer().getBottom(), area.getBottom());
        return f;
    }

    juce::Rectangle<int> area;
};

TEST_F(SmallScreen, mainWindowStaysOnTheWorkAreaAndScrolls)
{
    for (const bool four : { false, true })
    {
        SCOPED_TRACE(four ? "four decks" : "two decks");
        auto s = testSettings();
        s.fourDecks = four;
        writeSettings(s);
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        auto* main = findMain(window);
        ASSERT_NE(main, nullptr);
        const auto f = expectOnTheWorkArea(window, "main window");

        // The layout is the full-size one: every control keeps its place and
        // size, and the window shows it through scroll bars.
        const int fullHeight = four ? 1100 : 700;
        EXPECT_GE(main->getWidth(), 1500);
        EXPECT_GE(main->getHeight(), fullHeight);
        const auto l = computeMainLayout(main->getWidth(), main->getHeight(), four);
        EXPECT_EQ(main->getGoLiveButton().getBounds(), l.goLive);
        EXPECT_EQ(l.goLive.getHeight(), 40);
        EXPECT_EQ(main->getCueWindowButton().getBounds(), l.cueWindow);
        EXPECT_EQ(l.eventLog.getHeight(), 115);
        EXPECT_EQ(main->getDeckComponent(four ? 4 : 2).getBounds(), l.decks[four ? 3 : 1]);
        EXPECT_EQ(l.decks[four ? 3 : 1].getHeight(), 400);
        if (auto* view = main->findParentComponentOfClass<juce::Viewport>())
        {
            EXPECT_TRUE(view->canScrollHorizontally()) << "1500 wide on a narrower screen";
            const bool fitsHigh = fullHeight + f.extents.getTopAndBottom() <= area.getHeight();
            EXPECT_EQ(view->canScrollVertically(), !fitsHigh) << fullHeight << " high on " << area.getHeight();
        }
        else
            ADD_FAILURE() << "the content does not scroll";
    }
}

TEST_F(SmallScreen, everyWindowStaysOnTheWorkAreaAboveTheWindowItWasOpenedFrom)
{
    auto s = testSettings();
    s.secret = juce::String::repeatedString("k", 32); // so that Chat opens
    writeSettings(s);
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto* mainComponent = findMain(window);
    ASSERT_NE(mainComponent, nullptr);
    auto& main = *mainComponent;
    // An operator who keeps the main window above everything else still sees
    // every window opened from it.
    window.toggleAlwaysOnTop();
    ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }))
        << "the window manager does not keep the main window above";
    settledFrame(window);

    using Open = std::function<void(MainComponent&)>;
    using Find = std::function<juce::ResizableWindow*(MainComponent&)>;
    const auto click = [](juce::TextButton& (MainComponent::*button)()) {
        return [button](MainComponent& m) { (m.*button)().triggerClick(); };
    };
    const Find fromMain = [&window](MainComponent&) { return &window; };
    const Find cuelist = [](MainComponent& m) { return m.getCuelistWindow(); };
    struct Case
    {
        const char* what;
        Open open;
        Find shown;
        Find opener;
    };
    // In the order the operator might open them; each stays open, so later
    // ones are checked beside the earlier ones. The editor needs its cue list.
    const Case cases[] = {
        { "settings dialog", click(&MainComponent::getSettingsButton), [](MainComponent& m) { return m.getSettingsWindow(); }, fromMain },
        { "monitor", click(&MainComponent::getMonitorButton), [](MainComponent& m) { return m.getMonitorWindow(); }, fromMain },
        { "cue list", click(&MainComponent::getCuelistButton), cuelist, fromMain },
        { "script editor",
          [](MainComponent& m) {
              if (auto* list = m.getCuelistWindow())
                  list->openEditor("Cue 1", "-- script", "Track");
          },
          [](MainComponent& m) -> juce::ResizableWindow* {
              auto* list = m.getCuelistWindow();
              return list != nullptr ? list->editor.get() : nullptr;
          },
          cuelist },
        { "set list", click(&MainComponent::getSetlistButton), [](MainComponent& m) { return m.getSetlistWindow(); }, fromMain },
        { "chat", click(&MainComponent::getChatButton), [](MainComponent& m) { return m.getChatWindow(); }, fromMain },
        { "control", click(&MainComponent::getControlButton), [](MainComponent& m) { return m.getControlWindow(); }, fromMain },
        { "cue window", click(&MainComponent::getCueWindowButton), [](MainComponent& m) { return m.getCueWindow(); }, fromMain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.open(main);
        ASSERT_TRUE(pumpUntil([&] { return c.shown(main) != nullptr; })) << "opens";
        auto& shown = *c.shown(main);
        auto& opener = *c.opener(main);
        const auto f = expectOnTheWorkArea(shown, c.what);

        // Where the two overlap, the new window is the one in front.
        const auto openerFrame = testing_support::desktopFrameOf(opener);
        ASSERT_TRUE(openerFrame.has_value());
        if (f.outer().intersects(openerFrame->outer()))
        {
            EXPECT_TRUE(settlesAbove(shown, opener))
                << "not above the window it was opened from, which covers " << text(openerFrame->outer());
        }

        // The smallest size the window allows fits the smallest screen it is
        // made for, and it opens no larger than it allows.
        if (auto* limits = shown.getConstrainer())
        {
            EXPECT_LE(limits->getMinimumWidth() + f.extents.getLeftAndRight(), 1280) << "narrowest";
            EXPECT_LE(limits->getMinimumHeight() + f.extents.getTopAndBottom(), 720) << "lowest";
            EXPECT_LE(f.client.getWidth(), limits->getMaximumWidth()) << "wider than its limit";
            EXPECT_LE(f.client.getHeight(), limits->getMaximumHeight()) << "higher than its limit";
        }
    }

    // The file choosers of the set list and the cue list, which the toolkit
    // makes itself, open above the window they were opened from too.
    const auto chooser = []() -> juce::ResizableWindow* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
                return dialog;
        return nullptr;
    };
    const struct
    {
        const char* what;
        juce::ResizableWindow* opener;
        juce::TextButton* import;
    } choosers[] = {
        { "set list's import", main.getSetlistWindow(),
          &dynamic_cast<SetlistComponent&>(*main.getSetlistWindow()->getContentComponent()).importButton },
        { "cue list's import", main.getCuelistWindow(),
          &dynamic_cast<CueListComponent&>(*main.getCuelistWindow()->getContentComponent()).importButton },
    };
    for (const auto& c : choosers)
    {
        SCOPED_TRACE(c.what);
        c.import->triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return chooser() != nullptr && chooser()->isShowing(); })) << "opens";
        auto& shown = *chooser();
        EXPECT_TRUE(settlesAbove(shown, *c.opener)) << "the chooser is not above the window it was opened from";
        shown.exitModalState(0);
        ASSERT_TRUE(pumpUntil([&] { return chooser() == nullptr; })) << "closes";
    }

    // The settings dialog's width is fixed: inside, or, once the manager has
    // told the frame, with the frame (as the window's size limits count it then).
    const auto dialog = testing_support::desktopFrameOf(*main.getSettingsWindow());
    ASSERT_TRUE(dialog.has_value());
    EXPECT_TRUE(dialog->client.getWidth() == 400 || dialog->outer().getWidth() == 400)
        << dialog->client.getWidth() << " inside, " << dialog->outer().getWidth() << " with the frame";
    EXPECT_GE(dialog->client.getHeight(), 400) << "and its height within its limits";
}

// Any client may write a window's frame extents: ones each within the
// screen but together larger than it (left 1900 + right 1900 across 1920)
// leave every window its size, and put right again, the windows are where
// and as large as they were.
TEST_F(SmallScreen, windowsKeepTheirSizeThroughFrameExtentsLargerThanTheScreen)
{
    using namespace std::chrono_literals;
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto* main = findMain(window);
    ASSERT_NE(main, nullptr);
    main->getControlButton().triggerClick();
    main->getSettingsButton().triggerClick();
    main->getMonitorButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] {
        return main->getControlWindow() != nullptr && main->getSettingsWindow() != nullptr
            && main->getMonitorWindow() != nullptr;
    })) << "the windows open";
    const struct
    {
        const char* what;
        juce::Component* window;
    } windows[] = {
        { "main", &window },
        { "control", main->getControlWindow() },
        { "settings", main->getSettingsWindow() },
        { "monitor", main->getMonitorWindow() },
    };
    std::vector<testing_support::DesktopFrame> before;
    for (const auto& w : windows)
        before.push_back(expectOnTheWorkArea(*w.window, w.what));

    const auto screen = testing_support::screenSize();
    const uint32_t across = uint32_t(screen.getWidth() - 20), down = uint32_t(screen.getHeight() - 200);
    for (const auto& w : windows)
        ASSERT_TRUE(testing_support::writeWindowCardinals(*w.window, "_NET_FRAME_EXTENTS", { across, across, down, down }));
    // Nothing to wait for: what matters is what does not happen.
    std::vector<juce::Rectangle<int>> smallest;
    for (const auto& f : before)
        smallest.push_back(f.client);
    pumpUntil([&] {
        for (size_t i = 0; i < std::size(windows); ++i)
            if (const auto f = testing_support::desktopFrameOf(*windows[i].window))
                if (f->client.getWidth() < smallest[i].getWidth() || f->client.getHeight() < smallest[i].getHeight())
                    smallest[i] = f->client;
        return false;
    }, 2s);
    for (size_t i = 0; i < std::size(windows); ++i)
    {
        const auto& b = before[i];
        EXPECT_EQ(smallest[i].getWidth(), b.client.getWidth()) << windows[i].what << " shrunk to " << text(smallest[i]);
        EXPECT_EQ(smallest[i].getHeight(), b.client.getHeight()) << windows[i].what << " shrunk to " << text(smallest[i]);
        const auto& e = b.extents;
        ASSERT_TRUE(testing_support::writeWindowCardinals(
            *windows[i].window, "_NET_FRAME_EXTENTS",
            { uint32_t(e.getLeft()), uint32_t(e.getRight()), uint32_t(e.getTop()), uint32_t(e.getBottom()) }));
    }
    for (size_t i = 0; i < std::size(windows); ++i)
    {
        const auto f = expectOnTheWorkArea(*windows[i].window, windows[i].what);
        EXPECT_EQ(f.client.getWidth(), before[i].client.getWidth()) << windows[i].what << " after the frame was put right";
        EXPECT_EQ(f.client.getHeight(), before[i].client.getHeight()) << windows[i].what << " after the frame was put right";
    }
}

// A window the keeper cut to fit a smaller work area (a panel, a task bar) or
// a larger frame grows back to its own size (the one it opened at, or the one
// the operator gave it) as soon as they leave room again, and never beyond it:
// under openbox, which sizes a window no smaller than its minimum and answers
// the program's own requests with sizes of its own, as under icewm. One such
// change costs each window a few resizes (one to fit, one to grow back), not a
// storm of them.
class GrowBack : public testing_support::MainFixture
{
protected:
    using Frame = testing_support::DesktopFrame;

    void SetUp() override
    {
        announced = testing_support::screenWorkArea();
        if (announced.isEmpty())
            GTEST_SKIP() << "needs an X display with a window manager";
        writeSettings(testSettings());
    }
    void TearDown() override
    {
        // The display is this test's own; the manager's work area put back all the same.
        writeWorkArea(announced);
    }

    static bool writeWorkArea(juce::Rectangle<int> a)
    {
        return testing_support::writeRootCardinals(
            "_NET_WORKAREA", { uint32_t(a.getX()), uint32_t(a.getY()), uint32_t(a.getWidth()), uint32_t(a.getHeight()) });
    }

    struct Shown
    {
        const char* what;
        juce::ResizableWindow* window;
    };

    /** Where each window shows once all of them have stood still, framed, for
        a second (the keeper done with them, where `askKeeper`); nothing for
        a window that never did. */
    std::vector<std::optional<Frame>> standing(const std::vector<Shown>& windows, bool askKeeper = true)
    {
        using namespace std::chrono;
        std::vector<std::optional<Frame>> last(windows.size());
        auto since = steady_clock::now();
        pumpUntil([&] {
            bool still = true;
            for (size_t i = 0; i < windows.size(); ++i)
            {
                const auto f = testing_support::desktopFrameOf(*windows[i].window);
                const bool framed = f && f->viewable && f->extentsKnown && (!askKeeper || keeperDone(*windows[i].window));
                if (!framed || !last[i] || last[i]->client != f->client || last[i]->extents != f->extents)
                {
                    still = false;
                    last[i] = framed ? f : std::nullopt;
                }
            }
            if (!still)
                since = steady_clock::now();
            return still && steady_clock::now() - since >= 1s;
        });
        return last;
    }

    /** Waits until every window shows at its size in `sizes` and stays there
        for a while, counting each one's resizes in `changes`; true when all
        came there. The failures name what each showed. */
    bool backAt(const std::vector<Shown>& windows, const std::vector<juce::Point<int>>& sizes,
                std::vector<std::unique_ptr<testing_support::SizeChanges>>& changes)
    {
        using namespace std::chrono;
        const auto at = [&](size_t i) {
            const auto f = testing_support::desktopFrameOf(*windows[i].window);
            return f && f->client.getWidth() == sizes[i].x && f->client.getHeight() == sizes[i].y;
        };
        const bool came = pumpUntil([&] {
            for (size_t i = 0; i < windows.size(); ++i)
                if (!at(i))
                    return false;
            return true;
        });
        // Resizes after it came back count too.
        testing_support::pumpFor(1500ms);
        bool all = came;
        for (size_t i = 0; i < windows.size(); ++i)
        {
            const auto f = testing_support::desktopFrameOf(*windows[i].window);
            all = all && at(i);
            EXPECT_TRUE(at(i)) << windows[i].what << " shows at " << (f ? text(f->client) : juce::String("nothing"))
                               << ", not at its own " << sizes[i].x << "x" << sizes[i].y
                               << "; sizes shown: " << changes[i]->sizes();
        }
        return all;
    }

    static std::vector<std::unique_ptr<testing_support::SizeChanges>> countResizes(const std::vector<Shown>& windows)
    {
        std::vector<std::unique_ptr<testing_support::SizeChanges>> changes;
        for (const auto& w : windows)
            changes.push_back(std::make_unique<testing_support::SizeChanges>(*w.window));
        return changes;
    }

    /** At most `most` resizes of each window. */
    static void expectFewResizes(const std::vector<Shown>& windows,
                                 std::vector<std::unique_ptr<testing_support::SizeChanges>>& changes, int most)
    {
        for (size_t i = 0; i < windows.size(); ++i)
            EXPECT_LE(changes[i]->count(), most) << windows[i].what << " resized through the sizes " << changes[i]->sizes();
    }

    /** Waits for the work area the window manager announces to leave `from`. */
    bool workAreaLeaves(juce::Rectangle<int> from)
    {
        return pumpUntil([&] { return testing_support::screenWorkArea() != from; });
    }

    static std::vector<juce::Point<int>> sizesOf(const std::vector<std::optional<Frame>>& frames)
    {
        std::vector<juce::Point<int>> sizes;
        for (const auto& f : frames)
            sizes.push_back(f ? juce::Point<int> { f->client.getWidth(), f->client.getHeight() } : juce::Point<int> {});
        return sizes;
    }

    /** The main window with the set list and the cue list open, each where the keeper leaves it. */
    std::vector<Shown> openWithLists(KolmaroLTCApplication::MainWindow& window)
    {
        auto& m = window.getMainComponent();
        m.getSetlistButton().triggerClick();
        m.getCuelistButton().triggerClick();
        if (!pumpUntil([&] { return m.getSetlistWindow() != nullptr && m.getCuelistWindow() != nullptr; }))
            return {};
        return { { "main window", &window }, { "set list", m.getSetlistWindow() }, { "cue list", m.getCuelistWindow() } };
    }

    /** Each window's frame as standing() found it; a failure for one that never stood. */
    static bool allStood(const std::vector<Shown>& windows, const std::vector<std::optional<Frame>>& frames)
    {
        bool all = true;
        for (size_t i = 0; i < windows.size(); ++i)
            if (!frames[i])
            {
                ADD_FAILURE() << windows[i].what << " never stood still, framed and fitted";
                all = false;
            }
        return all;
    }

    /** The window cut to the work area it found, its title bar on it. */
    static void expectCut(const Shown& w, const Frame& f, const Frame& before, juce::Rectangle<int> a)
    {
        SCOPED_TRACE(std::string(w.what) + " at " + text(f.outer()).toStdString() + " on the work area "
                     + text(a).toStdString());
        EXPECT_GE(f.outer().getY(), a.getY()) << "title bar above the work area";
        EXPECT_GE(f.outer().getX(), a.getX());
        if (before.outer().getWidth() > a.getWidth() || before.outer().getHeight() > a.getHeight())
            EXPECT_LT(f.client.getWidth() * f.client.getHeight(), before.client.getWidth() * before.client.getHeight())
                << "not cut";
    }

    /** One tool window opened from the main window, where the keeper leaves it. */
    std::vector<Shown> openOne(const char* what, juce::TextButton& button,
                               const std::function<juce::ResizableWindow*()>& shown)
    {
        button.triggerClick();
        if (!pumpUntil([&] { return shown() != nullptr; }))
            return {};
        return { { what, shown() } };
    }

    /** A panel 250 px high along the bottom comes, each window is cut to the
        room it leaves (from where it stood `before`), and the panel goes. */
    void panelComesAndGoes(const std::vector<Shown>& windows, const std::vector<std::optional<Frame>>& before)
    {
        {
            testing_support::Panel panel(250);
            ASSERT_TRUE(workAreaLeaves(announced)) << "the window manager took no room for the panel";
            const auto area = testing_support::screenWorkArea();
            const auto cut = standing(windows, false);
            ASSERT_TRUE(allStood(windows, cut));
            for (size_t i = 0; i < windows.size(); ++i)
                expectCut(windows[i], *cut[i], *before[i], area);
        }
        ASSERT_TRUE(pumpUntil([&] { return testing_support::screenWorkArea() == announced; })) << "the panel's room stayed";
    }

    juce::Rectangle<int> announced;
};

// A panel of 250 px along the bottom (at 1366 x 768) comes and goes.
TEST_F(GrowBack, afterAPanelCameAndWent)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    const auto windows = openWithLists(window);
    ASSERT_EQ(windows.size(), 3u) << "the lists never opened";
    const auto before = standing(windows);
    ASSERT_TRUE(allStood(windows, before));
    auto changes = countResizes(windows);
    ASSERT_NO_FATAL_FAILURE(panelComesAndGoes(windows, before));
    EXPECT_TRUE(backAt(windows, sizesOf(before), changes));
    expectFewResizes(windows, changes, 4);
}

// Another client writes a small work area, then puts the announced one back;
// the same for a frame that fits the screen but leaves a window little room.
TEST_F(GrowBack, afterASmallWorkAreaWasPutRight)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    const auto windows = openWithLists(window);
    ASSERT_EQ(windows.size(), 3u) << "the lists never opened";
    const auto before = standing(windows);
    ASSERT_TRUE(allStood(windows, before));
    for (const auto size : { juce::Point<int> { 640, 480 }, juce::Point<int> { 200, 100 } })
    {
        const auto small = announced.withSize(size.x, size.y);
        SCOPED_TRACE("a work area of " + text(small).toStdString());
        auto changes = countResizes(windows);
        ASSERT_TRUE(writeWorkArea(small));
        const auto cut = standing(windows, false);
        ASSERT_TRUE(allStood(windows, cut));
        for (size_t i = 0; i < windows.size(); ++i)
            expectCut(windows[i], *cut[i], *before[i], small);
        ASSERT_TRUE(writeWorkArea(announced));
        EXPECT_TRUE(backAt(windows, sizesOf(before), changes));
        expectFewResizes(windows, changes, 4);
    }
}

// Another client rewrites the work area a hundred times a second for three
// seconds, between the announced one and one a panel's height lower, then
// puts the announced one back: the windows wait for it to stand.
TEST_F(GrowBack, afterAWorkAreaRewrittenAHundredTimesASecond)
{
    using namespace std::chrono;
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    const auto windows = openWithLists(window);
    ASSERT_EQ(windows.size(), 3u) << "the lists never opened";
    const auto before = standing(windows);
    ASSERT_TRUE(allStood(windows, before));
    auto changes = countResizes(windows);
    const auto lower = announced.withTrimmedBottom(250);
    std::atomic<int> written { 0 };
    std::thread flood([&] {
        // Paced, as another client would write them.
        for (const auto end = steady_clock::now() + 3s; steady_clock::now() < end; std::this_thread::sleep_for(10ms))
            writeWorkArea(written++ % 2 == 0 ? lower : announced);
        writeWorkArea(announced);
    });
    testing_support::pumpFor(3s);
    flood.join();
    ASSERT_GE(written.load(), 100) << "the work area was rewritten too seldom to count as a flood";
    EXPECT_TRUE(backAt(windows, sizesOf(before), changes));
    expectFewResizes(windows, changes, 4);
}

TEST_F(GrowBack, afterATallFrameWasPutRight)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& m = window.getMainComponent();
    const auto windows = openOne("settings", m.getSettingsButton(), [&] { return m.getSettingsWindow(); });
    ASSERT_EQ(windows.size(), 1u) << "Settings never opened";
    const auto before = standing(windows);
    ASSERT_TRUE(allStood(windows, before));
    const auto real = before[0]->extents;
    // As tall as leaves a third of the screen below it: 800 px at 1080.
    const auto screen = testing_support::screenSize();
    const juce::BorderSize<int> tall { screen.getHeight() - 280, 1, 5, 1 };
    const auto write = [&](juce::BorderSize<int> e) {
        return testing_support::writeWindowCardinals(
            *windows[0].window, "_NET_FRAME_EXTENTS",
            { uint32_t(e.getLeft()), uint32_t(e.getRight()), uint32_t(e.getTop()), uint32_t(e.getBottom()) });
    };
    auto changes = countResizes(windows);
    ASSERT_TRUE(write(tall));
    const bool cut = pumpUntil([&] {
        const auto f = testing_support::desktopFrameOf(*windows[0].window);
        return f && f->client.getHeight() < before[0]->client.getHeight();
    });
    ASSERT_TRUE(cut) << "never cut by a frame " << tall.getTop() << " px high; sizes shown: " << changes[0]->sizes();
    standing(windows, false);
    ASSERT_TRUE(write(real));
    EXPECT_TRUE(backAt(windows, sizesOf(before), changes));
    expectFewResizes(windows, changes, 4);
}

// The operator resizes the set list by its frame's corner: that is its own
// size from then on, which a panel coming and going leaves it.
TEST_F(GrowBack, toTheSizeTheOperatorGaveAfterAPanelCameAndWent)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& m = window.getMainComponent();
    const auto windows = openOne("set list", m.getSetlistButton(), [&] { return m.getSetlistWindow(); });
    ASSERT_EQ(windows.size(), 1u) << "the set list never opened";
    const auto opened = standing(windows);
    ASSERT_TRUE(allStood(windows, opened));
    const auto corner = opened[0]->outer().getBottomRight() - juce::Point<int>(2, 2);
    ASSERT_TRUE(testing_support::dragOnScreen(corner, corner - juce::Point<int>(60, 50)));
    const auto given = standing(windows);
    ASSERT_TRUE(allStood(windows, given));
    ASSERT_NE(given[0]->client.getHeight(), opened[0]->client.getHeight())
        << "the drag at " << corner.toString() << " resized nothing";
    auto changes = countResizes(windows);
    ASSERT_NO_FATAL_FAILURE(panelComesAndGoes(windows, given));
    EXPECT_TRUE(backAt(windows, sizesOf(given), changes));
    expectFewResizes(windows, changes, 4);
}

// Windows opened while a panel takes room grow to the size they open at on
// the whole work area once it goes.
TEST_F(GrowBack, toTheSizeAWindowOpenedAtWhenItOpenedCut)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& m = window.getMainComponent();
    using Window = juce::ResizableWindow* (*)(MainComponent&);
    const struct
    {
        const char* what;
        juce::TextButton& button;
        Window window;
    } tools[] = {
        { "set list", m.getSetlistButton(), [](MainComponent& c) -> juce::ResizableWindow* { return c.getSetlistWindow(); } },
        { "cue list", m.getCuelistButton(), [](MainComponent& c) -> juce::ResizableWindow* { return c.getCuelistWindow(); } },
        { "settings", m.getSettingsButton(), [](MainComponent& c) -> juce::ResizableWindow* { return c.getSettingsWindow(); } },
    };
    const auto openAll = [&] {
        std::vector<Shown> shown;
        for (const auto& t : tools)
            t.button.triggerClick();
        if (pumpUntil([&] {
                for (const auto& t : tools)
                    if (t.window(m) == nullptr)
                        return false;
                return true;
            }))
            for (const auto& t : tools)
                shown.push_back({ t.what, t.window(m) });
        return shown;
    };
    const auto closeAll = [&] {
        for (const auto& t : tools)
            if (auto* w = dynamic_cast<ToolWindow*>(t.window(m)))
                w->closeButtonPressed();
        return pumpUntil([&] {
            for (const auto& t : tools)
                if (t.window(m) != nullptr)
                    return false;
            return true;
        });
    };
    // The size each opens at on the whole work area.
    auto windows = openAll();
    ASSERT_EQ(windows.size(), std::size(tools));
    const auto own = standing(windows);
    ASSERT_TRUE(allStood(windows, own));
    ASSERT_TRUE(closeAll());

    std::vector<std::unique_ptr<testing_support::SizeChanges>> changes;
    {
        testing_support::Panel panel(250);
        ASSERT_TRUE(workAreaLeaves(announced)) << "the window manager took no room for the panel";
        const auto area = testing_support::screenWorkArea();
        windows = openAll();
        ASSERT_EQ(windows.size(), std::size(tools));
        const auto cut = standing(windows);
        ASSERT_TRUE(allStood(windows, cut));
        for (size_t i = 0; i < windows.size(); ++i)
            expectCut(windows[i], *cut[i], *own[i], area);
        changes = countResizes(windows);
    }
    ASSERT_TRUE(pumpUntil([&] { return testing_support::screenWorkArea() == announced; })) << "the panel's room stayed";
    EXPECT_TRUE(backAt(windows, sizesOf(own), changes));
    expectFewResizes(windows, changes, 4);
}

// The main window's always-on-top button on whatever screen the test runs on
// (the suite runs it at 1280 × 720, 1366 × 768 and 1920 × 1200): a press
// changes only the stacking, so the window stays where the operator put it.
class AlwaysOnTopButton : public testing_support::MainFixture
{
protected:
    void SetUp() override
    {
        if (testing_support::screenWorkArea().isEmpty())
            GTEST_SKIP() << "needs an X display with a window manager";
        writeSettings(testSettings());
    }

    /** Waits until the window manager shows the window framed on the work
        area, at the size its screen keeper gave it with the frame the manager
        told, and there for three looks in a row (as the other window tests
        wait): where the keeper leaves it. A busy machine may show a move or
        a resize of the keeper's some while after it was asked for. */
    std::optional<testing_support::DesktopFrame> placed(KolmaroLTCApplication::MainWindow& window)
    {
        std::optional<testing_support::DesktopFrame> f;
        int sameFor = 0;
        const bool shown = pumpUntil([&] {
            const auto last = f;
            f = testing_support::desktopFrameOf(window);
            const bool there = f && f->viewable && f->extentsKnown && window.getScreenKeeper().fittedToKnownFrame()
                            && f->client.getWidth() == window.getWidth() && f->client.getHeight() == window.getHeight()
                            && testing_support::screenWorkArea().contains(f->outer());
            sameFor = there && last && last->client == f->client && last->extents == f->extents ? sameFor + 1 : 0;
            return sameFor >= 3;
        });
        if (!shown)
            ADD_FAILURE() << "last seen: " << (f ? text(f->client) + (f->viewable ? " viewable" : " unmapped")
                                                       + (f->extentsKnown ? ", framed" : ", no frame")
                                                 : juce::String("nothing"))
                          << "; the window's own bounds " << text(window.getBounds())
                          << (window.getScreenKeeper().fittedToKnownFrame() ? "" : "; not fitted to the real frame");
        return shown ? f : std::nullopt;
    }

    void press(KolmaroLTCApplication::MainWindow& window)
    {
        auto& button = window.getMainComponent().getAlwaysOnTopButton();
        const bool before = window.isAlwaysOnTopState();
        button.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return window.isAlwaysOnTopState() != before; })) << "the click was not handled";
    }
};

TEST_F(AlwaysOnTopButton, pressesChangeOnlyTheStacking)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    const auto start = placed(window);
    ASSERT_TRUE(start.has_value()) << "the window manager never showed the window";
    const auto area = testing_support::screenWorkArea();
    SCOPED_TRACE("work area " + text(area).toStdString() + ", window at " + text(start->client).toStdString());
    const auto inPlace = [&](const juce::Rectangle<int>& r) {
        const auto& s = start->client;
        return std::abs(r.getX() - s.getX()) <= 1 && std::abs(r.getY() - s.getY()) <= 1
            && std::abs(r.getWidth() - s.getWidth()) <= 1 && std::abs(r.getHeight() - s.getHeight()) <= 1;
    };

    for (int n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE("press " + std::to_string(n));
        const bool above = n % 2 == 1;
        press(window);
        // Watched until the window manager holds the new state and shows the
        // window framed; every place shown meanwhile counts.
        std::optional<juce::Rectangle<int>> misplaced, last;
        const bool taken = pumpUntil([&] {
            const auto f = testing_support::desktopFrameOf(window);
            if (!f || !f->viewable)
                return false;
            last = f->client;
            if (!misplaced && !inPlace(f->client))
                misplaced = f->client;
            return testing_support::keptAbove(window) == above && f->extentsKnown;
        });
        EXPECT_TRUE(taken) << "the window manager never showed the state " << (above ? "above" : "normal");
        EXPECT_EQ(window.isAlwaysOnTopState(), above);
        EXPECT_FALSE(misplaced.has_value()) << "shown at " << text(misplaced.value_or(juce::Rectangle<int>()))
                                            << ", last at " << text(last.value_or(juce::Rectangle<int>()));
    }
}

// The lists of a window opened a moment ago, on whatever screen the test runs on.
class ListsInANewWindow : public AlwaysOnTopButton
{
protected:
    /** Counts the moves and resizes a window goes through while it lives. */
    struct MovesSeen : private juce::ComponentListener
    {
        explicit MovesSeen(juce::Component& w) : window(w) { window.addComponentListener(this); }
        ~MovesSeen() override { window.removeComponentListener(this); }
        void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override
        {
            moved += wasMoved ? 1 : 0;
            resized += wasResized ? 1 : 0;
        }
        juce::Component& window;
        int moved = 0, resized = 0;
    };

    static bool anyWindowFocused()
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (juce::ComponentPeer::getPeer(i)->isFocused())
                return true;
        return false;
    }
};

// A list the operator presses open in a window just opened stays open until
// the operator closes it, from the moment the window shows where it is
// placed: the keeper's later checks (as the frame is told, or whether it
// still fits) never move it again. Settings is opened from the main window
// and its lists (the listening address, the TCNet address) are pressed open
// one after the other for its first 7 s, each watched for a second.
TEST_F(ListsInANewWindow, stayOpenFromTheMomentTheWindowShows)
{
    using namespace std::chrono_literals;
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& main = window.getMainComponent();
    ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
    main.getSettingsButton().triggerClick();
    // Shown where the window manager put it as it framed the window, which
    // may take one move of the keeper's within moments of the window showing
    // (a manager may put the frame, not the window, where it was asked).
    ASSERT_TRUE(pumpUntil([&] {
        auto* s = main.getSettingsWindow();
        const auto f = s != nullptr ? testing_support::desktopFrameOf(*s) : std::nullopt;
        return f && f->viewable && s->getScreenKeeper().fittedToKnownFrame();
    })) << "Settings never showed";
    const auto shown = std::chrono::steady_clock::now();
    const auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    };
    auto& settings = *main.getSettingsWindow();
    juce::ComboBox* const lists[] = { &settings.content->listenIpBox, &settings.content->tcNetIpBox };
    int opened = 0;
    std::ostringstream closed, missed;
    for (int n = 0; std::chrono::steady_clock::now() - shown < 7s; ++n)
    {
        auto& list = *lists[n % 2];
        // Where the X server has the window now, as the operator sees it.
        juce::Point<int> at;
        const auto where = [&] {
            const auto f = testing_support::desktopFrameOf(settings);
            if (f.has_value())
                at = f->client.getPosition() + settings.getLocalArea(&list, list.getLocalBounds()).getCentre();
            return f.has_value();
        };
        // Pressed where the operator sees it: a busy window manager may
        // take a while to raise the new window over the main one.
        if (!pumpUntil([&] { return where() && testing_support::shownAt(settings, at) == true; }))
        {
            missed << " " << since(shown) << " ms (hidden at " << at.toString() << ")";
            continue;
        }
        const auto pressedAt = since(shown);
        ASSERT_TRUE(testing_support::clickOnScreen(at));
        if (!pumpUntil([&] { return list.isPopupActive(); }, 3s))
        {
            missed << " " << pressedAt << " ms";
            continue;
        }
        ++opened;
        const auto openedAt = std::chrono::steady_clock::now();
        // What happened to the window meanwhile tells the keeper's moves from
        // the window manager's focus changes.
        MovesSeen moves(settings);
        bool focusLost = false;
        pumpUntil([&] {
            focusLost = focusLost || !anyWindowFocused();
            return !list.isPopupActive();
        }, 1s);
        if (!list.isPopupActive())
            closed << " pressed " << pressedAt << " ms after the window showed, closed " << since(openedAt)
                   << " ms after opening (" << moves.moved << " moves, " << moves.resized << " resizes"
                   << (focusLost ? ", no window of the program focused for a while" : "") << ");";
        list.hidePopup();
        pumpUntil([] { return false; }, 200ms);
    }
    EXPECT_GE(opened, 4) << "presses that opened a list; presses that did not, after the window showed:" << missed.str();
    EXPECT_EQ(closed.str(), "") << "lists that closed by themselves within a second";
}

// The toggle asks on the toolkit's own connection to the X server: a press
// still takes while the server takes no new connection, as under load.
TEST_F(AlwaysOnTopButton, aPressTakesWhileTheServerTakesNoNewConnection)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
    {
        testing_support::XConnectionsTaken taken;
        ASSERT_TRUE(taken.full()) << "the X server kept taking connections";
        press(window);
    }
    EXPECT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }))
        << "the press was dropped: the window manager does not keep the window above";
}

// A question asked over the window while it is kept above (closing while a
// save fails) shows above it, where the operator sees it.
TEST_F(AlwaysOnTopButton, aQuestionOnClosingShowsAboveTheWindow)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
    press(window);
    ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }));

    ASSERT_TRUE(window.getMainComponent().cues().addCue("Cue", 1.0f, "Track", {}));
    {
        testing_support::FileSizeLimit full(1);
        ASSERT_TRUE(full.active());
        window.closeButtonPressed();
    }
    juce::AlertWindow* question = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); alert != nullptr && alert->isVisible())
            question = alert;
    ASSERT_NE(question, nullptr) << "no question";
    EXPECT_TRUE(pumpUntil([&] { return testing_support::stackedAbove(*question, window) == true; }))
        << "the question is under the window";
    juce::Component::SafePointer<juce::AlertWindow> asked(question);
    question->triggerButtonClick("Keep open");
    EXPECT_TRUE(pumpUntil([&] { return asked == nullptr; })) << "the answer was not taken";
}

// The main window wakes the toolkit for input already read off its X
// connection: a press left in the toolkit's queue (as any request that waits
// for the server's answer leaves it) takes with nothing more arriving.
TEST_F(AlwaysOnTopButton, aClickLeftInTheToolkitsQueueTakes)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
    ASSERT_TRUE(testing_support::pumpPosted());
    auto& button = window.getMainComponent().getAlwaysOnTopButton();
    // Scrolled into view on a screen narrower than the window's content.
    window.getScroller().setViewPosition(window.getMainComponent().getWidth(), 0);
    ASSERT_TRUE(testing_support::pumpPosted());
    const auto at = window.getLocalPoint(&button, button.getLocalBounds().getCentre());
    // Once the window manager has focused the window it has nothing more to
    // say about it: any event it sent later would wake the toolkit and hide
    // the wait this is about.
    ASSERT_TRUE(pumpUntil([&] { return testing_support::isActiveWindow(window) == true; }));
    ASSERT_TRUE(testing_support::waitForQuietToolkitConnection(std::chrono::milliseconds(300), testing_support::generousWait))
        << "the window manager never fell quiet";
    ASSERT_TRUE(testing_support::leaveClickInTheToolkitsQueue(window, at.x, at.y));
    EXPECT_TRUE(pumpUntil([&] { return window.isAlwaysOnTopState(); })) << "the click waits in the queue";
}

// Where a tool window overlaps the main window, a click goes to the window the
// operator sees there, in each stacking the window manager shows: the main
// window kept on top and raised over the tool window (by the window manager,
// or by another client past it, which leaves the manager's list, the window's
// state and the focus as they were: only the frame's restacking tells), the
// tool window raised over it, the tool window minimised, and the tool window
// above an ordinary main window. The main window's controls take clicks
// wherever they show. The same holds after the window behind makes one of its
// waveform views anew (shown again, as a view is when a layout or the deck
// count changes), which maps a native window inside it and nothing more.
class ClicksOverToolWindows : public AlwaysOnTopButton
{
protected:
    /** Counts presses and wheel turns that reach a component or any of its children. */
    struct Presses final : juce::MouseListener
    {
        void mouseDown(const juce::MouseEvent& e) override
        {
            ++count;
            where << " press:" << describe(e);
        }
        void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails&) override
        {
            ++wheels;
            where << " wheel:" << describe(e);
        }
        static std::string describe(const juce::MouseEvent& e)
        {
            return std::string(typeid(*e.eventComponent).name()) + "@" + e.getScreenPosition().toString().toStdString();
        }
        int count = 0, wheels = 0;
        std::ostringstream where; // what got each event, for a failure's message
    };

    /** Waits until the window shows, fitted to the screen with the frame the
        window manager told, and still: a click aimed at a window still being
        placed or moved lands elsewhere. After a move, `movedFrom` (where it
        was): until the X server shows the move, the window stands as still as
        after it. */
    bool framedAndSettled(ToolWindow& w, std::optional<juce::Rectangle<int>> movedFrom = std::nullopt)
    {
        std::optional<juce::Rectangle<int>> last;
        int sameFor = 0;
        return pumpUntil([&] {
            const auto f = testing_support::desktopFrameOf(w);
            if (!f || !f->viewable || !f->extentsKnown || !w.getScreenKeeper().fittedToKnownFrame()
                || f->client == movedFrom)
                return false;
            sameFor = last == f->client ? sameFor + 1 : 0;
            last = f->client;
            return sameFor >= 3;
        });
    }
};

TEST_F(ClicksOverToolWindows, reachTheWindowShownThere)
{
    enum class Stacking { mainRaised, mainRaisedByAnotherClient, toolRaised, toolMinimised };
    using Open = juce::TextButton& (MainComponent::*)();
    using Find = ToolWindow* (*)(MainComponent&);
    struct Tool
    {
        const char* name;
        Open button;
        Find window;
    };
    const Tool setlist { "set list", &MainComponent::getSetlistButton,
                         [](MainComponent& m) -> ToolWindow* { return m.getSetlistWindow(); } };
    const Tool monitor { "monitor", &MainComponent::getMonitorButton,
                         [](MainComponent& m) -> ToolWindow* { return m.getMonitorWindow(); } };
    struct Case
    {
        const Tool& tool;
        bool keptAbove;
        Stacking stacking;
        bool mainShown; // whose window the operator sees at the click
        bool viewBehindMadeAgain = false;
    };
    const Case cases[] = {
        { setlist, true, Stacking::mainRaised, true },     { setlist, true, Stacking::toolRaised, false },
        { setlist, true, Stacking::mainRaisedByAnotherClient, true },
        { setlist, true, Stacking::toolMinimised, true },  { setlist, false, Stacking::toolRaised, false },
        { setlist, false, Stacking::toolMinimised, true }, { monitor, true, Stacking::mainRaised, true },
        { monitor, true, Stacking::toolRaised, false },    { monitor, false, Stacking::toolRaised, false },
        { monitor, false, Stacking::toolMinimised, true },
        { monitor, true, Stacking::mainRaised, true, true },  { monitor, true, Stacking::toolRaised, false, true },
        { setlist, false, Stacking::toolRaised, false, true },
    };
    const char* stackingNames[] = { "main window raised", "main window raised by another client", "tool window raised",
                                    "tool window minimised" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.tool.name) + (c.keptAbove ? ", main window kept on top, " : ", ordinary main window, ")
                     + stackingNames[static_cast<int>(c.stacking)]
                     + (c.viewBehindMadeAgain ? ", a waveform view of the window behind made anew" : ""));
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        auto& main = window.getMainComponent();
        ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
        if (c.keptAbove)
        {
            press(window);
            ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }));
        }
        (main.*c.tool.button)().triggerClick();
        ASSERT_TRUE(pumpUntil([&] {
            auto* w = c.tool.window(main);
            const auto f = w != nullptr ? testing_support::desktopFrameOf(*w) : std::nullopt;
            return f && f->viewable && f->extentsKnown;
        })) << "the tool window never showed";
        auto& tool = *c.tool.window(main);
        // Where the tool window settles (a minimised one is nowhere to be
        // asked): where its keeper leaves it: under load the window manager may show
        // it for a while at the sizes the toolkit gave it as it was built
        // (128 x 128 in the screen's corner, then its limits) before the
        // keeper has placed it, and a control found under those would not
        // lie under the window placed.
        ASSERT_TRUE(framedAndSettled(tool)) << "the tool window was never placed";
        const auto toolFrame = testing_support::desktopFrameOf(tool);
        ASSERT_TRUE(toolFrame.has_value());

        switch (c.stacking)
        {
            case Stacking::mainRaised:
                ASSERT_TRUE(testing_support::askToActivate(window));
                ASSERT_TRUE(pumpUntil([&] { return testing_support::stackedAbove(window, tool) == true; }))
                    << "the window manager did not raise the main window";
                break;
            case Stacking::mainRaisedByAnotherClient:
                ASSERT_TRUE(testing_support::raiseFrameAsAnotherClient(window));
                ASSERT_EQ(testing_support::stackedAbove(window, tool), std::optional<bool>(true))
                    << "the X server did not raise the main window";
                break;
            case Stacking::toolRaised:
                ASSERT_TRUE(testing_support::askToActivate(tool));
                ASSERT_TRUE(pumpUntil([&] { return testing_support::stackedAbove(tool, window) == true; }))
                    << "the window manager did not raise the tool window";
                break;
            case Stacking::toolMinimised:
                ASSERT_TRUE(testing_support::askToMinimise(tool));
                ASSERT_TRUE(pumpUntil([&] {
                    const auto f = testing_support::desktopFrameOf(tool);
                    return f && !f->viewable && !f->frameMapped;
                })) << "the window manager did not minimise the tool window";
                break;
        }

        // A control of the main window inside the tool window's rectangle and
        // inside the main window's visible part, found where the X server has
        // the windows (the toolkit's own idea of them is what is tested).
        const auto mainFrame = testing_support::desktopFrameOf(window);
        ASSERT_TRUE(mainFrame.has_value());
        const auto overlap = mainFrame->client.getIntersection(toolFrame->client);
        juce::Component* control = nullptr;
        juce::Point<int> at;
        for (auto* candidate : std::initializer_list<juce::Component*> {
                 &main.getSettingsButton(), &main.getControlButton(), &main.getGoLiveButton(),
                 &main.getDeckSourceBox(1), &main.getDeckSourceBox(2) })
        {
            const auto& scroller = window.getScroller();
            const auto inWindow = window.getLocalArea(candidate, candidate->getLocalBounds())
                                      .getIntersection(window.getLocalArea(&scroller, scroller.getLocalBounds()));
            const auto onScreen = (inWindow + mainFrame->client.getPosition()).getIntersection(overlap).reduced(2);
            if (!onScreen.isEmpty())
            {
                control = candidate;
                at = onScreen.getCentre();
                break;
            }
        }
        ASSERT_NE(control, nullptr) << "no control of the main window lies under the tool window at "
                                    << text(toolFrame->client) << " (main window at " << text(mainFrame->client) << ")";
        ASSERT_EQ(testing_support::shownAt(window, at), std::optional<bool>(c.mainShown))
            << "the X server shows another window at " << at.toString();

        // The toolkit's own order of its windows is the one the X server shows
        // (a minimised window behind the others).
        EXPECT_TRUE(pumpUntil([&] { return (desktopIndex(window) > desktopIndex(tool)) == c.mainShown; },
                              std::chrono::seconds(5)))
            << "the toolkit counts the " << (c.mainShown ? "tool" : "main") << " window in front";

        if (c.viewBehindMadeAgain)
        {
            // The set list has no view of its own to make anew.
            ASSERT_TRUE(!c.mainShown || &tool == main.getMonitorWindow());
            auto& view = c.mainShown ? main.getMonitorWindow()->content->waveforms[0] : main.getDeckComponent(1).waveform;
            struct BroughtToFront final : juce::ComponentListener
            {
                void componentBroughtToFront(juce::Component&) override { told = true; }
                bool told = false;
            } heard;
            auto& behind = *view.getTopLevelComponent();
            behind.addComponentListener(&heard);
            view.setVisible(false);
            view.setVisible(true);
            // The toolkit takes the view's new native window for its window
            // coming to the front.
            const bool told = pumpUntil([&] { return heard.told; }, testing_support::generousWait);
            behind.removeComponentListener(&heard);
            ASSERT_TRUE(told) << "the toolkit never heard of the view's window";
            ASSERT_TRUE(testing_support::pumpPosted());
            EXPECT_EQ(desktopIndex(window) > desktopIndex(tool), c.mainShown)
                << "the toolkit counts the " << (c.mainShown ? "tool" : "main") << " window in front";
        }

        Presses onControl, onTool, onMain;
        control->addMouseListener(&onControl, true);
        tool.addMouseListener(&onTool, true);
        window.addMouseListener(&onMain, true);
        // A wheel notch first: the toolkit brings a pressed window to the
        // front of its order before it routes the press, so only input
        // without a press shows that the order it had was right. Upwards, so
        // the main window, scrolled to its top, stays where it is.
        ASSERT_TRUE(testing_support::clickOnScreen(at, 4));
        pumpUntil([&] { return onControl.wheels + onTool.wheels > 0; }, testing_support::generousWait);
        ASSERT_TRUE(testing_support::pumpPosted());
        EXPECT_EQ(onControl.wheels, c.mainShown ? 1 : 0)
            << "wheel notches on the main window's control at " << at.toString() << "; the main window had"
            << onMain.where.str() << ", the tool window" << onTool.where.str();
        EXPECT_EQ(onTool.wheels, c.mainShown ? 0 : 1) << "wheel notches on the tool window";
        const bool heldBefore = juce::Desktop::getInstance().getMainMouseSource().isDragging();
        ASSERT_TRUE(testing_support::clickOnScreen(at));
        pumpUntil([&] { return onControl.count + onTool.count > 0; }, testing_support::generousWait);
        ASSERT_TRUE(testing_support::pumpPosted());
        control->removeMouseListener(&onControl);
        tool.removeMouseListener(&onTool);
        window.removeMouseListener(&onMain);
        EXPECT_EQ(onControl.count, c.mainShown ? 1 : 0)
            << "presses on the main window's control at " << at.toString() << "; the main window had" << onMain.where.str()
            << ", the tool window" << onTool.where.str() << "; a button held down before: " << heldBefore;
        EXPECT_EQ(onTool.count, c.mainShown ? 0 : 1) << "presses on the tool window";
    }
}

// The Control window's deck box where it lies over the main window, in the
// layouts where a click on it once opened nothing: the main window kept on
// top with the set list and the cue list opened before it (under icewm the
// window manager's list then names the main window as the one in front for
// good, while the X server shows the Control window there), and the Control
// window moved. A click that opens nothing says which of two things went
// wrong: the toolkit counting another window in front of the one shown, or a
// press lost (or its list closed again) with the toolkit's order right.
TEST_F(ClicksOverToolWindows, openTheControlWindowsDeckBoxWhereItLiesOverTheMainWindow)
{
    struct Case
    {
        const char* what;
        bool keptAbove;
        bool listsOpen; // the set list and the cue list opened first
        bool mainRaised; // over them, before the Control window opens
        bool moved;
    };
    const Case cases[] = {
        { "main window kept on top, set list and cue list open, main window raised", true, true, true, false },
        { "main window kept on top", true, false, false, false },
        { "ordinary main window, set list and cue list open", false, true, false, false },
        { "main window kept on top, the Control window moved", true, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        auto& main = window.getMainComponent();
        ASSERT_TRUE(placed(window).has_value()) << "the window manager never showed the window";
        if (c.keptAbove)
        {
            press(window);
            ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }));
        }
        const auto open = [&](juce::TextButton& button, const std::function<ToolWindow*()>& shown) {
            button.triggerClick();
            return pumpUntil([&] { return shown() != nullptr; }) && framedAndSettled(*shown());
        };
        if (c.listsOpen)
        {
            ASSERT_TRUE(open(main.getSetlistButton(), [&] { return main.getSetlistWindow(); })) << "no set list";
            ASSERT_TRUE(open(main.getCuelistButton(), [&] { return main.getCuelistWindow(); })) << "no cue list";
        }
        if (c.mainRaised)
        {
            // As the operator's click on the main window's Control button does.
            ASSERT_TRUE(testing_support::askToActivate(window));
            ASSERT_TRUE(pumpUntil([&] { return testing_support::stackedAbove(window, *main.getCuelistWindow()) == true; }))
                << "the window manager did not raise the main window";
        }
        ASSERT_TRUE(open(main.getControlButton(), [&] { return main.getControlWindow(); }))
            << "the Control window never showed";
        auto& control = *main.getControlWindow();
        if (c.moved)
        {
            const auto before = testing_support::desktopFrameOf(control);
            ASSERT_TRUE(before.has_value());
            // Towards the middle of the work area: a window moved off it is
            // brought back, to where it was when it stood in a corner.
            const auto middle = testing_support::screenWorkArea().getCentre();
            const auto centre = before->client.getCentre();
            control.setTopLeftPosition(control.getPosition()
                                       + juce::Point<int>(centre.x > middle.x ? -60 : 60, centre.y > middle.y ? -40 : 40));
            const bool shown = framedAndSettled(control, before->client);
            const auto after = testing_support::desktopFrameOf(control);
            ASSERT_TRUE(shown) << "the move never showed: the Control window at " << text(before->client) << " before, "
                               << (after ? text(after->client) : std::string("nowhere")) << " after, its own bounds "
                               << text(control.getBounds()) << ", the work area " << text(testing_support::screenWorkArea());
        }
        auto& box = control.content()->deckBox;

        // Where the box shows over the main window, as the X server has the windows.
        const auto mainFrame = testing_support::desktopFrameOf(window);
        auto controlFrame = testing_support::desktopFrameOf(control);
        ASSERT_TRUE(mainFrame.has_value() && controlFrame.has_value());
        const auto boxOver = [&] {
            const auto onScreen = control.getLocalArea(&box, box.getLocalBounds()) + controlFrame->client.getPosition();
            return std::pair(onScreen, onScreen.getIntersection(mainFrame->outer()).reduced(2));
        };
        // A window manager may place it clear of the main window (openbox now
        // and then puts it in the corner): the operator then moves it over.
        if (boxOver().second.isEmpty())
        {
            control.setCentrePosition(mainFrame->outer().getCentre());
            ASSERT_TRUE(framedAndSettled(control, controlFrame->client)) << "the move never showed";
            controlFrame = testing_support::desktopFrameOf(control);
            ASSERT_TRUE(controlFrame.has_value());
        }
        const auto [boxOnScreen, over] = boxOver();
        ASSERT_FALSE(over.isEmpty()) << "the deck box at " << text(boxOnScreen) << " does not lie over the main window at "
                                     << text(mainFrame->outer()) << " (the Control window at "
                                     << text(controlFrame->client) << ", its own bounds " << text(control.getBounds())
                                     << ")";
        const auto at = over.getCentre();
        ASSERT_EQ(testing_support::shownAt(control, at), std::optional<bool>(true))
            << "the X server shows another window at " << at.toString();

        // The toolkit's order of its windows first: the one shown is in front.
        const bool orderRight = pumpUntil([&] { return desktopIndex(control) > desktopIndex(window); },
                                          std::chrono::seconds(5));
        EXPECT_TRUE(orderRight) << "the toolkit counts the main window in front of the Control window shown at "
                                << at.toString();

        Presses onBox, onControl, onMain;
        box.addMouseListener(&onBox, true);
        control.addMouseListener(&onControl, true);
        window.addMouseListener(&onMain, true);
        ASSERT_TRUE(testing_support::clickOnScreen(at));
        pumpUntil([&] { return onControl.count + onMain.count > 0; }, testing_support::generousWait);
        const bool listOpened = pumpUntil([&] { return box.isPopupActive(); }, std::chrono::seconds(2));
        // Open for a moment the operator can see, not closed again at once.
        const bool closedAgain = listOpened && pumpUntil([&] { return !box.isPopupActive(); }, std::chrono::seconds(1));
        box.removeMouseListener(&onBox);
        control.removeMouseListener(&onControl);
        window.removeMouseListener(&onMain);
        const auto controlAfter = testing_support::desktopFrameOf(control);
        const std::string order =
            (orderRight ? "the toolkit's order was right, so the press was lost elsewhere"
                        : "the toolkit counted the main window in front")
            + std::string(controlAfter && controlAfter->client != controlFrame->client
                              ? " (the Control window moved meanwhile, to " + text(controlAfter->client).toStdString() + ")"
                              : "");
        EXPECT_EQ(onBox.count, 1) << "presses on the deck box at " << at.toString() << "; the Control window had"
                                  << onControl.where.str() << ", the main window" << onMain.where.str() << "; " << order;
        EXPECT_EQ(onMain.count, 0) << "presses on the main window; " << order;
        EXPECT_TRUE(listOpened) << "the deck box's list did not open; " << order;
        EXPECT_FALSE(closedAgain) << "the deck box's list opened and closed again within a second";
        box.hidePopup();
        ASSERT_TRUE(pumpUntil([&] { return !box.isPopupActive(); }));
    }
}
