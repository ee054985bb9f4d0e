// Dialogs under a window manager: each opens above every window of the
// program (tool windows kept above included) and stays there, as does a
// window the operator opens, which comes forward when clicked; and following
// the window manager's stacking never feeds on itself. And another X client's
// flood of window events leaves the program answering clicks.
#include "app/MainWindow.h"
#include "FileTestHelpers.h"
#include "GuiTest.h"
#include "MainFixture.h"
#include "views/CuelistComponent.h"
#include "views/DeckComponent.h"
#include "desktop/DesktopView.h"
#include "desktop/WindowStacking.h"
#include "windows/ControlWindowComponent.h"
#include "windows/CueWindowComponent.h"
#include "windows/MonitorWindowComponent.h"
#include "windows/SetlistComponent.h"
#include "windows/SettingsWindowComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
long residentMegabytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Every X request that waits on the server's reply passes through Xlib's
// _XReply; this one, in the test executable, takes Xlib's place and counts
// those made on the message thread on any connection but the toolkit's own.
std::atomic<bool> countingReplies { false };
std::atomic<void*> toolkitConnection { nullptr };
std::atomic<int> repliesAwaited { 0 };
} // namespace

extern "C" int _XReply(struct _XDisplay* display, void* reply, int extra, int discard)
{
    using Reply = int (*)(struct _XDisplay*, void*, int, int);
    static const auto xlib = reinterpret_cast<Reply>(::dlsym(RTLD_NEXT, "_XReply"));
    if (countingReplies && static_cast<void*>(display) != toolkitConnection.load())
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            ++repliesAwaited;
    return xlib(display, reply, extra, discard);
}

class DesktopWindows : public testing_support::MainFixture
{
protected:
    void SetUp() override
    {
        if (testing_support::screenWorkArea().isEmpty())
            GTEST_SKIP() << "needs an X display with a window manager";
        writeSettings(testSettings());
    }

    /** Waits until the window manager shows the window framed. */
    bool framed(const juce::Component& window)
    {
        return pumpUntil([&] {
            const auto f = testing_support::desktopFrameOf(window);
            return f && f->viewable && f->extentsKnown;
        });
    }

    /** Where a click of the operator's brings `window` forward, shown there
        (in root coordinates): its title bar, from the middle outwards (clear
        of the window manager's buttons and menu), else, where another window
        hides all of the title bar, a part of it that takes no input. */
    static std::optional<juce::Point<int>> placeToClick(juce::ResizableWindow& window)
    {
        const auto f = testing_support::desktopFrameOf(window);
        if (!f || !f->extentsKnown)
            return std::nullopt;
        const auto outer = f->outer();
        for (int step = 0; step < outer.getWidth() / 2 - 80; step += 10)
            for (const int x : { outer.getCentreX() - step, outer.getCentreX() + step })
                if (const juce::Point<int> p { x, outer.getY() + f->extents.getTop() / 2 };
                    testing_support::shownAt(window, p) == true)
                    return p;
        const auto passive = [&window](juce::Component* c) {
            if (auto* label = dynamic_cast<juce::Label*>(c))
                return !label->isEditable();
            auto* view = c != nullptr ? c->findParentComponentOfClass<juce::Viewport>() : nullptr;
            return c == &window || c == window.getContentComponent() || (view != nullptr && c == view->getViewedComponent());
        };
        for (int y = 10; y < f->client.getHeight() - 10; y += 10)
            for (int x = 10; x < f->client.getWidth() - 10; x += 10)
                if (const auto p = f->client.getPosition() + juce::Point<int>(x, y);
                    passive(window.getComponentAt(x, y)) && testing_support::shownAt(window, p) == true)
                    return p;
        return std::nullopt;
    }

    /** Clicks a tool button of the main window and waits for its window. */
    juce::ResizableWindow* openTool(juce::TextButton& button, const std::function<juce::ResizableWindow*()>& window)
    {
        button.triggerClick();
        if (!pumpUntil([&] { return window() != nullptr; }) || !framed(*window()))
            return nullptr;
        return window();
    }
};

// With the Monitor and the Setlist open (both kept above), the main window
// kept on top or not: each dialog the program opens shows above every window
// of it, in the X server's own stacking, and while it is open the window
// manager's stacking list rests.
TEST_F(DesktopWindows, eachDialogOpensAboveEveryWindowAndTheStackingRests)
{
    using Window = KolmaroLTCApplication::MainWindow;
    struct Dialog
    {
        const char* what;
        std::function<void(Window&)> open;
    };
    const auto chooser = [](juce::TextButton& (*button)(MainComponent&)) {
        return [button](Window& w) { button(w.getMainComponent()).triggerClick(); };
    };
    const Dialog dialogs[] = {
        { "deck A's cue-table export",
          chooser([](MainComponent& m) -> juce::TextButton& { return m.getDeckComponent(1).cueList->exportButton; }) },
        { "cue list's import",
          chooser([](MainComponent& m) -> juce::TextButton& {
              return dynamic_cast<CueListComponent&>(*m.getCuelistWindow()->getContentComponent()).importButton;
          }) },
        { "set list's export",
          chooser([](MainComponent& m) -> juce::TextButton& {
              return dynamic_cast<SetlistComponent&>(*m.getSetlistWindow()->getContentComponent()).exportButton;
          }) },
        { "quit question",
          [](Window& w) {
              // An edit of its own each time: the store keeps the last case's.
              static int edits = 0;
              ASSERT_TRUE(w.getMainComponent().cues().addCue("Cue " + juce::String(++edits), 1.0f, "Track", {}));
              testing_support::FileSizeLimit full(1);
              ASSERT_TRUE(full.active());
              w.closeButtonPressed();
          } },
    };

    for (const bool keptAbove : { false, true })
        for (const auto& d : dialogs)
        {
            SCOPED_TRACE(std::string(d.what) + (keptAbove ? ", main window kept on top" : ", ordinary main window"));
            Window window("TindrelViewer");
            auto& main = window.getMainComponent();
            ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
            if (keptAbove)
            {
                main.getAlwaysOnTopButton().triggerClick();
                ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == true; }));
            }
            std::vector<std::pair<const char*, juce::ResizableWindow*>> tools;
            tools.emplace_back("main window", &window);
            tools.emplace_back("monitor", openTool(main.getMonitorButton(), [&] { return main.getMonitorWindow(); }));
            tools.emplace_back("set list", openTool(main.getSetlistButton(), [&] { return main.getSetlistWindow(); }));
            tools.emplace_back("cue list", openTool(main.getCuelistButton(), [&] { return main.getCuelistWindow(); }));
            for (const auto& [name, tool] : tools)
                ASSERT_NE(tool, nullptr) << name << " never showed";

            d.open(window);
            ASSERT_TRUE(pumpUntil([&] {
                auto* modal = juce::Component::getCurrentlyModalComponent();
                return modal != nullptr && modal->isOnDesktop() && framed(*modal);
            })) << "no dialog showed";
            juce::Component::SafePointer<juce::Component> dialog(juce::Component::getCurrentlyModalComponent());

            for (const auto& [name, tool] : tools)
            {
                pumpUntil([&, w = tool] { return testing_support::stackedAbove(*dialog, *w) == true; });
                EXPECT_EQ(testing_support::stackedAbove(*dialog, *tool), std::optional<bool>(true))
                    << "the dialog is under the " << name << " (dialog kept above: "
                    << testing_support::keptAbove(*dialog).value_or(false) << ", " << name << " kept above: "
                    << testing_support::keptAbove(*tool).value_or(false) << ")";
            }

            // The operator raises the Monitor over it (its title bar, the task
            // bar): the dialog comes back above.
            ASSERT_TRUE(testing_support::askToActivate(*main.getMonitorWindow()));
            EXPECT_TRUE(pumpUntil([&] { return testing_support::stackedAbove(*dialog, *main.getMonitorWindow()) == true; }))
                << "the dialog stays under the Monitor raised over it";

            // Left alone, a window manager soon has nothing to restack: on a
            // busy machine the raise above may take a while to settle, so the
            // stacking is first given a quiet second (a restacking loop never
            // has one), then watched for 3 s.
            bool settled = false;
            for (const auto until = std::chrono::steady_clock::now() + testing_support::generousWait;
                 !settled && std::chrono::steady_clock::now() < until;)
            {
                testing_support::StackingChanges quiet;
                pumpUntil([] { return false; }, 1s);
                settled = quiet.count() == 0;
            }
            EXPECT_TRUE(settled) << "the stacking list never rested for a second with the dialog open";
            testing_support::StackingChanges changes;
            pumpUntil([] { return false; }, 3s);
            EXPECT_LE(changes.count(), 4) << "rewrites of the stacking list in 3 s with the dialog open";

            ASSERT_NE(dialog, nullptr);
            dialog->exitModalState(0);
            EXPECT_TRUE(pumpUntil([&] { return juce::Component::getCurrentlyModalComponent() == nullptr; }))
                << "the dialog did not close";
        }
}

// Other X clients map and unmap windows as fast as they can (hundreds of
// thousands a second): the message thread is never held for long meanwhile,
// within a second of the flood's end a click on Go Live takes, and neither
// the toolkit's connection nor the memory in use keeps anything of it.
TEST_F(DesktopWindows, aClickTakesRightAfterAnotherClientsFloodOfWindowEvents)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& main = window.getMainComponent();
    ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
    const auto frame = testing_support::desktopFrameOf(window);
    ASSERT_TRUE(frame.has_value());
    auto& goLive = main.getGoLiveButton();
    const auto at = frame->client.getPosition() + window.getLocalPoint(&goLive, goLive.getLocalBounds().getCentre());
    ASSERT_EQ(testing_support::shownAt(window, at), std::optional<bool>(true)) << "Go Live is hidden at " << at.toString();

    {
        // The flood's own clients live in this process: what they take for
        // themselves (their threads' heaps above all) is taken before the count.
        testing_support::MapFlood warmUp(4, { 0, 0, 1, 1 }, 200ms);
        ASSERT_TRUE(pumpUntil([&] { return warmUp.finished(); }));
    }
    const auto before = residentMegabytes();
    // Held while events kept coming, the loop was held for the whole flood
    // and more; on a machine busy with other work the loop may still wait
    // its turn for seconds now and then (4 s once beside 16 busy processes
    // and 15 other tests), never for the whole flood.
    constexpr auto floodFor = 8s;
    long operations = 0;
    std::chrono::steady_clock::time_point floodEnd;
    std::chrono::steady_clock::duration longestHold {};
    {
        testing_support::MapFlood flood(4, { 0, 0, 1, 1 }, floodFor);
        // The loop runs through the flood, as the program's does; each look
        // in between says how long the loop was held.
        auto lastLook = std::chrono::steady_clock::now();
        ASSERT_TRUE(pumpUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            longestHold = std::max(longestHold, now - lastLook);
            lastLook = now;
            return flood.finished();
        }, 120s)) << "the flood never ended";
        floodEnd = flood.endedAt();
        operations = flood.operations();
    }
    SCOPED_TRACE(std::to_string(operations) + " maps and unmaps in 8 s");
    EXPECT_LT(longestHold, floodFor * 3 / 4) << std::chrono::duration_cast<std::chrono::milliseconds>(longestHold).count()
                                         << " ms the message thread was held at once during the flood";

    ASSERT_TRUE(testing_support::clickOnScreen(at));
    // A loop held by a callback sees its deadline only once the callback returns: the time tells.
    EXPECT_TRUE(pumpUntil([&] { return main.live(); }, 20s)) << "the click on Go Live did not take";
    const auto tookAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - floodEnd);
    EXPECT_LT(tookAfter.count(), 1000) << "ms from the flood's end until the click took";
    EXPECT_LT(testing_support::toolkitQueueLength(), 1000) << "events waiting in the toolkit's connection";
    EXPECT_LT(residentMegabytes() - before, 20) << "MB more in use than before the flood";
    RecordProperty("operations", std::to_string(operations));
    RecordProperty("longestHoldMs", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longestHold).count()));
    RecordProperty("tookAfterMs", std::to_string(tookAfter.count()));
    RecordProperty("moreMegabytes", std::to_string(residentMegabytes() - before));
    // The program goes on answering: a second click takes too.
    ASSERT_TRUE(testing_support::clickOnScreen(at));
    EXPECT_TRUE(pumpUntil([&] { return !main.live(); })) << "the second click did not take";
}

// Following the stacking waits on no answer of the X server on the message
// thread (a wait that another client's flood makes last): a window opened,
// and a window raised by the window manager, are followed with no request on
// the message thread but the toolkit's own.
TEST_F(DesktopWindows, theStackingIsFollowedWithNoQuestionToTheServerOnTheMessageThread)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& main = window.getMainComponent();
    ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
    auto* const mainHandle = window.getPeer()->getNativeHandle();
    toolkitConnection = testing_support::toolkitDisplay();
    repliesAwaited = 0;
    countingReplies = true;
    main.getSettingsButton().triggerClick();
    const auto settingsShown = pumpUntil([&] {
        auto* settings = main.getSettingsWindow();
        return settings != nullptr && settings->isShowing()
            && juce::Desktop::getInstance().getComponent(juce::Desktop::getInstance().getNumComponents() - 1) == settings;
    });
    testing_support::pumpFor(1s);
    // The window manager raises the main window, asked by another client
    // (from another thread, whose requests are not counted).
    std::thread([mainHandle] { ASSERT_TRUE(testing_support::askToActivateNative(mainHandle)); }).join();
    const auto mainInFront = pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        return desktop.getComponent(desktop.getNumComponents() - 1) == &window;
    });
    testing_support::pumpFor(1s);
    countingReplies = false;
    EXPECT_TRUE(settingsShown) << "Settings never came to the front of the toolkit's list";
    EXPECT_TRUE(mainInFront) << "the main window raised never came to the front of the toolkit's list";
    RecordProperty("repliesAwaited", std::to_string(repliesAwaited.load()));
    EXPECT_EQ(repliesAwaited.load(), 0) << "replies awaited on the message thread outside the toolkit's connection";
}

// Keeping a shown window above, or letting it go (as the always-on-top button
// does), waits on no answer of the X server on the message thread, on any
// connection; the window manager keeps the window above, then lets it go.
TEST_F(DesktopWindows, keepingAShownWindowAboveWaitsOnNoAnswerOfTheServer)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
    juce::SharedResourcePointer<DesktopView> view;
    ASSERT_TRUE(pumpUntil([&] {
        const auto seen = view->window(window.getPeer()->getNativeHandle());
        return seen && seen->frame;
    })) << "the program never heard of the frame";
    toolkitConnection = nullptr;
    for (const bool above : { true, false })
    {
        SCOPED_TRACE(above ? "kept above" : "let go");
        repliesAwaited = 0;
        countingReplies = true;
        WindowStacking::keepAbove(window, above);
        countingReplies = false;
        EXPECT_EQ(repliesAwaited.load(), 0) << "replies awaited on the message thread";
        EXPECT_TRUE(pumpUntil([&] { return testing_support::keptAbove(window) == above; }))
            << "the window manager never changed the state";
    }
}

// A window the operator opens from an ordinary main window (Settings,
// Control) while a tool window kept above is open (the set list, the Cue
// Window): it shows in front of the tool window, and once the operator has
// raised the tool window over it, a click on it (its title bar) brings it
// forward again.
TEST_F(DesktopWindows, aWindowOpenedShowsInFrontOfWindowsKeptAboveAndComesForwardWhenClicked)
{
    using Find = std::function<juce::ResizableWindow*(MainComponent&)>;
    struct Opened
    {
        const char* what;
        juce::TextButton& (MainComponent::*button)();
        Find find;
    };
    const Opened setlist { "set list", &MainComponent::getSetlistButton, [](MainComponent& m) -> juce::ResizableWindow* { return m.getSetlistWindow(); } };
    const Opened cueWindow { "Cue Window", &MainComponent::getCueWindowButton, [](MainComponent& m) -> juce::ResizableWindow* { return m.getCueWindow(); } };
    const Opened settings { "Settings", &MainComponent::getSettingsButton, [](MainComponent& m) -> juce::ResizableWindow* { return m.getSettingsWindow(); } };
    const Opened control { "Control", &MainComponent::getControlButton, [](MainComponent& m) -> juce::ResizableWindow* { return m.getControlWindow(); } };
    const std::pair<const Opened&, const Opened&> cases[] = {
        { setlist, settings }, { setlist, control }, { cueWindow, settings }, { cueWindow, control },
    };
    // Whether `upper` comes to be stacked above `lower` and stays there for
    // five checks in a row (a busy window manager may restack more than once).
    const auto settlesAbove = [this](const juce::Component& upper, const juce::Component& lower) {
        int aboveFor = 0;
        return pumpUntil([&] {
            aboveFor = testing_support::stackedAbove(upper, lower) == true ? aboveFor + 1 : 0;
            return aboveFor >= 5;
        });
    };

    for (const auto& [tool, opened] : cases)
    {
        SCOPED_TRACE(std::string(opened.what) + " opened with the " + tool.what + " open");
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        auto& main = window.getMainComponent();
        ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
        auto* below = openTool((main.*tool.button)(), [&] { return tool.find(main); });
        ASSERT_NE(below, nullptr) << "the " << tool.what << " never showed";
        ASSERT_TRUE(pumpUntil([&] { return testing_support::keptAbove(*below) == true; }))
            << "the " << tool.what << " is not kept above";
        auto* shown = openTool((main.*opened.button)(), [&] { return opened.find(main); });
        ASSERT_NE(shown, nullptr) << opened.what << " never showed";
        EXPECT_TRUE(settlesAbove(*shown, *below))
            << "opened under the " << tool.what << " (kept above: " << testing_support::keptAbove(*shown).value_or(false)
            << ")";

        // The operator raises the tool window over it, then clicks it where it
        // shows: on its title bar, or where that is hidden, on the rest.
        ASSERT_TRUE(testing_support::askToActivate(*below));
        ASSERT_TRUE(settlesAbove(*below, *shown)) << "the window manager did not raise the " << tool.what;
        const auto at = placeToClick(*shown);
        ASSERT_TRUE(at.has_value()) << "the " << tool.what << " hides all of it";
        ASSERT_TRUE(testing_support::clickOnScreen(*at));
        EXPECT_TRUE(settlesAbove(*shown, *below))
            << "a click at " << at->toString() << " left it under the " << tool.what;
    }
}

// A window opened while other X clients flood the server (Settings, a second
// into the flood): placing it, and keeping it on the work area once it is
// framed, leaves the message thread as free as the flood alone does (the
// bound above), and the window is placed all the same.
TEST_F(DesktopWindows, aWindowPlacedDuringAnotherClientsFloodHoldsNothing)
{
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& main = window.getMainComponent();
    ASSERT_TRUE(framed(window)) << "the window manager never showed the main window";
    constexpr auto floodFor = 8s;
    std::chrono::steady_clock::duration longestHold {};
    bool opened = false;
    {
        testing_support::MapFlood flood(4, { 0, 0, 1, 1 }, floodFor);
        const auto start = std::chrono::steady_clock::now();
        auto lastLook = start;
        ASSERT_TRUE(pumpUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            longestHold = std::max(longestHold, now - lastLook);
            lastLook = now;
            if (!opened && now - start > 1s)
            {
                main.getSettingsButton().triggerClick();
                opened = true;
            }
            return flood.finished();
        }, 120s)) << "the flood never ended";
    }
    const auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestHold).count();
    RecordProperty("longestHoldMs", std::to_string(heldMs));
    EXPECT_LT(longestHold, floodFor * 3 / 4) << heldMs << " ms the message thread was held at once during the flood";
    ASSERT_NE(main.getSettingsWindow(), nullptr) << "Settings did not open";
    EXPECT_TRUE(framed(*main.getSettingsWindow())) << "Settings was never shown framed";
    const auto f = testing_support::desktopFrameOf(*main.getSettingsWindow());
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(testing_support::screenWorkArea().contains(f->outer())) << "Settings at " << f->outer().toString();
}
