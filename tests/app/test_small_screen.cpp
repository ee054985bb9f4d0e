// The app's windows on a laptop-sized screen (1366 × 768, and the smallest
// they are made for, 1280 × 720) under a window manager: each stays on the work area with its title bar, no larger than it,
// and above the window it was opened from; the main window's controls keep
// their full-size places, reached by scrolling.
#include "app/MainLayout.h"
#include "app/MainWindow.h"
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

#include <functional>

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

juce::String text(const juce::Rectangle<int>& r)
{
    return r.toString();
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

    /** Waits until the window manager has framed the window and the window has
        settled inside the work area; returns the last frame seen either way. */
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
            return sameFor >= 3 && area.contains(last.outer());
        }, std::chrono::seconds(5));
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
    ASSERT_TRUE(window.isAlwaysOnTop());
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
            pumpUntil([&] { return testing_support::stackedAbove(shown, opener) == true; }, std::chrono::seconds(2));
            EXPECT_EQ(testing_support::stackedAbove(shown, opener), std::optional<bool>(true))
                << "not above the window it was opened from, which covers " << text(openerFrame->outer());
        }

        // The smallest size the window allows fits the smallest screen it is made for.
        if (auto* limits = shown.getConstrainer())
        {
            EXPECT_LE(limits->getMinimumWidth() + f.extents.getLeftAndRight(), 1280) << "narrowest";
            EXPECT_LE(limits->getMinimumHeight() + f.extents.getTopAndBottom(), 720) << "lowest";
        }
    }

    // The settings dialog's width is fixed: inside, or, once the manager has
    // told the frame, with the frame (as the window's size limits count it then).
    const auto dialog = testing_support::desktopFrameOf(*main.getSettingsWindow());
    ASSERT_TRUE(dialog.has_value());
    EXPECT_TRUE(dialog->client.getWidth() == 400 || dialog->outer().getWidth() == 400)
        << dialog->client.getWidth() << " inside, " << dialog->outer().getWidth() << " with the frame";
    EXPECT_GE(dialog->client.getHeight(), 400) << "and its height within its limits";
}
