// The application shell: its fixed identity, the always-on-top toggle, and a
// start and quit of the real program with an empty home folder.
#include "app/MainComponent.h"
#include "app/MainScroller.h"
#include "app/MainWindow.h"
#include "app/QuitPrompt.h"
#include "app/UpdateMac.h"
#include "FileTestHelpers.h"
#include "SpawnedApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace
{
/** Stands in for the running application: counts the quits the main window
    asks for instead of ending the test. */
class QuitCountingApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "TindrelViewer"; }
    const juce::String getApplicationVersion() override { return "test"; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override { ++quits; }
    int quits = 0;
};

/** The question on the screen, if any. */
juce::AlertWindow* shownQuestion()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); alert != nullptr && alert->isVisible())
            return alert;
    return nullptr;
}

juce::StringArray buttonTexts(juce::Component& window)
{
    juce::StringArray texts;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            texts.add(button->getButtonText());
    return texts;
}
} // namespace

// The question before quitting: none while every store saved; otherwise
// each failed save's line (file and reason) in order, then the choice.
TEST(QuitQuestion, saysEachFailedSaveAndOffersTheChoice)
{
    const juce::String cues = "Could not save /s/last_cues.csv: No space left on device";
    const juce::String offsets = "Could not save /s/last_offsets.csv: Permission denied";
    struct Case
    {
        const char* name;
        juce::StringArray problems;
        juce::StringArray said; // empty: no question
    };
    const Case cases[] = {
        { "both saved", {}, {} },
        { "empty lines only", { "", "" }, {} },
        { "cue list failed", { cues }, { cues } },
        { "set list failed", { "", offsets }, { offsets } },
        { "both failed", { cues, offsets }, { cues, offsets } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto question = QuitPrompt::whenSavesFailed(c.problems);
        ASSERT_EQ(question.has_value(), !c.said.isEmpty());
        if (!question)
            continue;
        const auto lines = juce::StringArray::fromLines(question->message);
        for (int i = 0; i < c.said.size(); ++i)
            EXPECT_EQ(lines[i], c.said[i]);
        EXPECT_EQ(lines[c.said.size()], "") << "the lines stand apart from the choice";
        for (const char* word : { "Keep the app open", "quit anyway", "last save" })
            EXPECT_TRUE(question->message.contains(word)) << word;
        EXPECT_EQ(question->keepOpen, "Keep open");
        EXPECT_EQ(question->quitAnyway, "Quit anyway");
        EXPECT_FALSE(question->title.isEmpty());
    }
}

// Closing the main window while the cue list cannot be saved (writes fail as
// on a full disk): the window says so, naming the file and the reason, and
// offers to keep the app open or quit anyway. Keeping it open keeps the
// newest cue; once a save works, closing quits without a question and the cue
// is on disk. Quitting anyway leaves the old file as it was.
TEST_F(ShellWindow, closingWhileTheLastSaveFailsAsksFirst)
{
    QuitCountingApp app;
    KolmaroLTCApplication::MainWindow window("TindrelViewer");
    auto& main = window.getMainComponent();
    const auto cues = CueLoader::defaultFile();
    ASSERT_TRUE(main.cues().addCue("Old", 1.0f, "Track", {}));
    main.autosaveNow();
    ASSERT_TRUE(main.cues().addCue("Newest", 2.0f, "Track", {}));
    const auto reason = juce::String(std::strerror(EFBIG));

    // Each close asks while the disk is full, and the answer decides.
    const auto closeOnAFullDisk = [&](const char* answer) {
        const auto onDisk = cues.loadFileAsString();
        const int quitsBefore = app.quits;
        {
            testing_support::FileSizeLimit full(static_cast<rlim_t>(onDisk.getNumBytesAsUTF8() + 1));
            ASSERT_TRUE(full.active());
            window.closeButtonPressed();
        }
        auto* question = shownQuestion();
        ASSERT_NE(question, nullptr) << "no question; quits asked for: " << app.quits - quitsBefore;
        EXPECT_EQ(app.quits, quitsBefore) << "quit before the answer";
        EXPECT_TRUE(question->getDescription().contains(cues.getFullPathName())) << question->getDescription();
        EXPECT_TRUE(question->getDescription().contains(reason)) << question->getDescription();
        EXPECT_EQ(buttonTexts(*question), juce::StringArray("Keep open", "Quit anyway"));
        question->triggerButtonClick(answer);
        ASSERT_TRUE(testing_support::pumpUntil([] { return shownQuestion() == nullptr; }, testing_support::generousWait));
        EXPECT_EQ(cues.loadFileAsString(), onDisk) << "the old file stays as it was";
    };

    closeOnAFullDisk("Keep open");
    EXPECT_EQ(app.quits, 0);
    EXPECT_TRUE(window.isShowing());
    EXPECT_TRUE(main.cues().findCue("Newest", "Track").has_value());
    EXPECT_FALSE(cues.loadFileAsString().contains("Newest"));

    // Room again: the close saves and quits without asking.
    window.closeButtonPressed();
    EXPECT_EQ(shownQuestion(), nullptr);
    EXPECT_EQ(app.quits, 1);
    EXPECT_TRUE(cues.loadFileAsString().contains("Newest"));

    ASSERT_TRUE(main.cues().addCue("Later", 3.0f, "Track", {}));
    closeOnAFullDisk("Quit anyway");
    EXPECT_EQ(app.quits, 2);
    EXPECT_FALSE(cues.loadFileAsString().contains("Later"));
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
