// The application shell: its fixed identity, the always-on-top toggle, and a
// start and quit of the real program with an empty home folder.
#include "app/MainComponent.h"
#include "app/MainScroller.h"
#include "app/MainWindow.h"
#include "app/UpdateMac.h"
#include "SpawnedApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;
using testing_support::TempHome;

TEST(Shell, identityValues)
{
    KolmaroLTCApplication app;
    struct Case
    {
        const char* what;
        juce::String got, want;
    };
    const Case cases[] = {
        { "name", app.getApplicationName(), "TindrelViewer" },
        { "version", app.getApplicationVersion(), "1.11.1" },
        { "several instances", app.moreThanOneInstanceAllowed() ? "yes" : "no", "yes" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

class ShellWindow : public ::testing::Test
{
protected:
    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(ShellWindow, windowShapeAndAlwaysOnTopToggle)
{
    const int checksBefore = UpdateHandlerObjC::checksIssued();
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    EXPECT_EQ(window.getName(), "TindrelViewer");
    EXPECT_TRUE(window.isUsingNativeTitleBar());
    EXPECT_EQ(window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_NE(window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_TRUE(window.isResizable());
    EXPECT_EQ(UpdateHandlerObjC::checksIssued(), checksBefore + 1) << "one update check per start-up";

    // The main component is shown through a scroller that fills the window;
    // on this large screen nothing needs scrolling.
    auto* content = &window.getMainComponent();
    EXPECT_EQ(window.getContentComponent(), &window.getScroller());
    EXPECT_EQ(window.getScroller().getViewedComponent(), content);
    EXPECT_EQ(window.getWidth(), 1500);
    EXPECT_EQ(window.getHeight(), 700);
    EXPECT_EQ(content->getWidth(), 1500);
    EXPECT_EQ(content->getHeight(), 700);
    EXPECT_FALSE(window.getScroller().canScrollHorizontally() || window.getScroller().canScrollVertically());

    EXPECT_FALSE(window.isAlwaysOnTopState());
    content->getAlwaysOnTopButton().triggerClick();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return window.isAlwaysOnTopState(); }, testing_support::generousWait));
    content->getAlwaysOnTopButton().triggerClick();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !window.isAlwaysOnTopState(); }, testing_support::generousWait));
    EXPECT_FALSE(window.isAlwaysOnTop());
}

TEST_F(ShellWindow, firstStartCreatesSupportFolderAndQuitLeavesNoThread)
{
    // Warm-up cycle: JUCE keeps a few process-wide threads (timer, device scans).
    {
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        testing_support::pumpFor(100ms);
    }
    const int baseline = testing_support::threadCount();
    {
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        testing_support::pumpFor(200ms);
        EXPECT_TRUE(home.supportFolder().isDirectory());
    }
    EXPECT_TRUE(testing_support::waitUntil([&] { return testing_support::threadCount() <= baseline; }, testing_support::generousWait))
        << "threads before: " << baseline << ", after: " << testing_support::threadCount();
}

TEST_F(ShellWindow, quittingDestroysOpenToolWindowsWithoutTheirCloseCallback)
{
    int closeCalls = 0;
    std::vector<juce::Component::SafePointer<juce::Component>> toolWindows;
    {
        KolmaroLTCApplication::MainWindow window("TindrelViewer");
        auto* content = &window.getMainComponent();
        for (auto* button : { &content->getCueWindowButton(), &content->getMonitorButton(),
                              &content->getControlButton(), &content->getSettingsButton(),
                              &content->getSetlistButton(), &content->getCuelistButton() })
            button->triggerClick();
        const auto open = [content]() -> std::vector<ToolWindow*> {
            return { content->getCueWindow(), content->getMonitorWindow(), content->getControlWindow(),
                     content->getSettingsWindow(), content->getSetlistWindow(), content->getCuelistWindow() };
        };
        ASSERT_TRUE(testing_support::pumpUntil(
            [&] {
                const auto windows = open();
                return std::all_of(windows.begin(), windows.end(), [](auto* w) { return w != nullptr; });
            },
            5s));
        for (auto* toolWindow : open())
        {
            toolWindows.emplace_back(toolWindow);
            auto owners = toolWindow->onClose;
            toolWindow->onClose = [&closeCalls, owners] {
                ++closeCalls;
                owners();
            };
        }
    }
    for (auto& w : toolWindows)
        EXPECT_EQ(w.getComponent(), nullptr) << "a tool window outlived the main window";
    EXPECT_EQ(closeCalls, 0);
}

TEST(ShellProcess, startsAndQuitsWithEmptyHome)
{
    TempHome home;
    testing_support::SpawnedApp app({ TINDREL_APP_EXE });
    ASSERT_TRUE(app.started());
    // Close the main window the way its close button does. A request that
    // arrives while the window is still being set up is lost, so repeat it.
    std::optional<int> exitCode;
    testing_support::waitUntil(
        [&] {
            app.requestClose();
            exitCode = app.waitForExit(300ms);
            return exitCode.has_value();
        },
        testing_support::processWait);
    ASSERT_TRUE(exitCode.has_value()) << "the app did not quit";
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(home.supportFolder().isDirectory());
}

TEST(ShellProcess, withoutDisplayPrintsOneLineAndFails)
{
    TempHome home;
    const auto display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    unsetenv("DISPLAY");
    auto result = testing_support::runProcess({ TINDREL_APP_EXE }, testing_support::processWait);
    setenv("DISPLAY", display.toRawUTF8(), 1);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.exitCode, -1) << "must exit, not hang";
    EXPECT_TRUE(result.output.containsIgnoreCase("display")) << result.output;
}
