// Quitting by signal: SIGTERM, SIGINT and SIGHUP end the program through the
// same orderly quit as its close button, so edits made while live (when the
// autosave rests) reach the store files.
#include "app/MainLayout.h"
#include "app/QuitSignals.h"
#include "link/DeckData.h"
#include "MainFixture.h"
#include "settings/SettingsFile.h"
#include "showcontrol/ArtNetTimecode.h"
#include "SpawnedApp.h"
#include "TestSupport.h"
#include "views/DeckComponent.h"

#include <gtest/gtest.h>
#include <juce_osc/juce_osc.h>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::TempHome;
using testing_support::UdpProbe;

namespace
{
constexpr int dataPort = 3650;
constexpr int oscPort = 9000;

/** A rectangle of deck A's pane, in main-window coordinates. */
juce::Rectangle<int> inDeckA(const MainLayout& main,
                             const std::function<juce::Rectangle<int>(const DeckComponent::Layout&)>& part)
{
    const auto pane = main.decks[0];
    return part(DeckComponent::computeLayout(pane.getWidth(), pane.getHeight(), false)) + pane.getPosition();
}

/** Waits until the program's main window has taken the component's size: it
    is mapped at a small size first, and takes the component's once the
    component, its sockets included, is built. */
bool mainWindowShown(const testing_support::SpawnedApp& app)
{
    return app.waitForWindowSize(1500, 700, testing_support::processWait);
}

/** The shipped program with default settings under the test's home, once its
    main window shows; null, with a failure, when it does not. */
std::unique_ptr<testing_support::SpawnedApp> startWithDefaults()
{
    if (!SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(SettingsFile::defaults())))
    {
        ADD_FAILURE() << "no settings file";
        return nullptr;
    }
    auto app = std::make_unique<testing_support::SpawnedApp>(juce::StringArray { TINDREL_APP_EXE });
    if (!app->started() || !mainWindowShown(*app))
    {
        ADD_FAILURE() << "no main window";
        return nullptr;
    }
    return app;
}
} // namespace

// The shipped program, live, with a cue and a set-list entry recorded after
// Go Live: each quit signal ends it with status 0 and both stores written.
TEST(QuitBySignal, liveEditsReachTheStoreFiles)
{
    struct Case
    {
        int signal;
        const char* name;
    };
    for (const auto& c : { Case { SIGTERM, "SIGTERM" }, Case { SIGINT, "SIGINT" }, Case { SIGHUP, "SIGHUP" } })
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto settings = SettingsFile::defaults();
        settings.sendArtNetTC = true;
        settings.oscPort = oscPort;
        settings.sendOSC = true;
        settings.oscIP = "127.0.0.1";
        ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(settings)));
        ASSERT_TRUE(DeckAssignments::save(DeckAssignments::defaultFile(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } }));
        const auto cuesFile = home.supportFolder().getChildFile("last_cues.csv");
        const auto offsetsFile = home.supportFolder().getChildFile("last_offsets.csv");

        UdpProbe artnet(artnet::timecodePort, "127.0.0.1");
        ASSERT_EQ(artnet.port(), artnet::timecodePort);
        UdpProbe oscOut(oscPort, "127.0.0.1");
        ASSERT_EQ(oscOut.port(), oscPort);
        testing_support::SpawnedApp app({ TINDREL_APP_EXE });
        ASSERT_TRUE(app.started());

        ASSERT_TRUE(mainWindowShown(app)) << "no main window";
        const auto layout = computeMainLayout(1500, 700, false);

        // Deck A plays "Track 1" and is selected; the operator goes live.
        // A source repeats its track records, so one lost early is sent again.
        UdpProbe source(0, "127.0.0.1");
        const auto meta = encodeDatagram(testing_support::metaRecord(1, "Track 1"));
        juce::OSCSender osc;
        ASSERT_TRUE(osc.connect("127.0.0.1", oscPort + 1));

        // Art-Net timecode goes out only while live. A click that comes while
        // the new window is still being set up is lost, so it is repeated
        // until Art-Net shows it took (within a few frames when it does).
        double position = 10.0;
        bool live = false;
        for (int attempt = 0; attempt < 5 && !live; ++attempt)
        {
            ASSERT_TRUE(osc.send("/deck/select", 1));
            app.sendClick(layout.goLive.getCentreX(), layout.goLive.getCentreY());
            live = testing_support::waitUntil(
                [&] {
                    position += 0.04;
                    source.send("127.0.0.1", dataPort, meta);
                    source.send("127.0.0.1", dataPort, encodeDatagram(testing_support::deckRecord(1, position)));
                    return artnet.receive(20ms).has_value();
                },
                4s);
        }
        ASSERT_TRUE(live) << "the program did not go live";

        // The edits below take deck A's title as its pane shows it: they are
        // made once it shows there. The OSC output tells the titles the
        // program holds; the pane takes them with its next refresh.
        const auto containsTitle = [](const std::vector<uint8_t>& bytes) {
            const std::string text(bytes.begin(), bytes.end());
            return text.find("Track 1") != std::string::npos;
        };
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                source.send("127.0.0.1", dataPort, meta);
                source.send("127.0.0.1", dataPort, encodeDatagram(Control {}));
                for (const auto& d : oscOut.receiveAll(50ms))
                    if (containsTitle(d.bytes))
                        return true;
                return false;
            },
            testing_support::generousWait))
            << "deck A never held its title";
        const auto title = inDeckA(layout, [](const DeckComponent::Layout& l) { return l.values[0]; });
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return app.showsMarksIn(title.getX(), title.getY(), title.getWidth(), title.getHeight()); },
            testing_support::generousWait))
            << "deck A's pane never showed its title";

        // Edits while live: a cue recorded on deck A and its track added to
        // the set list. The clicks reach the program in the order sent, so
        // once the window manager keeps the window above (the last click),
        // the program has taken the edits too.
        for (const auto part : { &DeckComponent::Layout::recordCue, &DeckComponent::Layout::toSetlist })
        {
            const auto at = inDeckA(layout, [part](const DeckComponent::Layout& l) { return l.*part; }).getCentre();
            ASSERT_TRUE(app.sendClick(at.x, at.y));
        }
        const auto onTop = layout.alwaysOnTopButton.getCentre();
        ASSERT_TRUE(app.sendClick(onTop.x, onTop.y));
        ASSERT_TRUE(testing_support::waitUntil([&] { return app.windowStates().contains("_NET_WM_STATE_ABOVE"); },
                                               testing_support::generousWait))
            << "the window manager does not keep the window above";

        ASSERT_EQ(::kill(app.processId(), c.signal), 0);
        const auto exitCode = app.waitForExit(testing_support::processWait);
        ASSERT_TRUE(exitCode.has_value()) << "the program did not quit";
        EXPECT_EQ(*exitCode, 0);
        EXPECT_TRUE(cuesFile.loadFileAsString().contains(",Track 1,")) << cuesFile.loadFileAsString();
        EXPECT_TRUE(offsetsFile.loadFileAsString().startsWith("Track 1,0")) << offsetsFile.loadFileAsString();
    }
}

// Why a quit by signal once left the set-list file empty: the click on To
// Setlist never reached its button. The test clicked through the server's
// input path, where a window manager busy under load holds a click it grabbed
// (to decide on the focus); the test's next click moved the pointer on, and
// every held event was then taken where the pointer went (To Setlist's click
// became a second one on the always-on-top button). The program saved what
// its store held. Clicks sent straight to the window arrive in order, each
// where it was aimed: here the window manager is held still while a place
// where a click does nothing, the always-on-top button and that place again
// are clicked, and the button must take its one click.
TEST(QuitBySignal, clicksLandWhereAimedWhileTheWindowManagerHoldsThePointer)
{
    TempHome home;
    const auto app = startWithDefaults();
    ASSERT_NE(app, nullptr);
    const auto layout = computeMainLayout(1500, 700, false);
    const auto onTop = layout.alwaysOnTopButton.getCentre();
    const auto elsewhere = layout.cueLabel.getCentre();
    {
        testing_support::WindowManagerPause busy([&] { return app->windowSize().has_value(); });
        ASSERT_TRUE(busy.holding()) << "no window manager to hold";
        for (const auto at : { elsewhere, onTop, elsewhere })
            ASSERT_TRUE(app->sendClick(at.x, at.y));
    }
    EXPECT_TRUE(testing_support::waitUntil([&] { return app->windowStates().contains("_NET_WM_STATE_ABOVE"); },
                                           testing_support::generousWait))
        << "the always-on-top button did not take its click";
}

// Tool windows open at the quit: the windows go before the stores they
// show, and the program ends in order. (A cue list that outlived the cue
// store used the freed store as it closed; ThreadSanitizer sees it.)
TEST(QuitBySignal, withToolWindowsOpenEndsInOrder)
{
    TempHome home;
    const auto app = startWithDefaults();
    ASSERT_NE(app, nullptr);
    const auto layout = computeMainLayout(1500, 700, false);

    // The cue list last: it stays on top of the main window.
    for (const auto& button : { layout.setlist, layout.cuelist })
    {
        const int before = app->windowCount();
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return app->clickAt(button.getCentreX(), button.getCentreY())
                         && testing_support::waitUntil([&] { return app->windowCount() > before; }, 2s); },
            testing_support::processWait))
            << "no tool window opened";
    }

    ASSERT_EQ(::kill(app->processId(), SIGTERM), 0);
    const auto exitCode = app->waitForExit(testing_support::processWait);
    ASSERT_TRUE(exitCode.has_value()) << "the program did not quit";
    EXPECT_EQ(*exitCode, 0);
}

// A hundred thousand cues and as many set-list entries (the most a show is
// expected to hold): a quit signal still ends the program in order, with
// every row written.
TEST(QuitBySignal, largeStoresAreWrittenInFull)
{
    TempHome home;
    ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(SettingsFile::defaults())));
    const auto cuesFile = home.supportFolder().getChildFile("last_cues.csv");
    const auto offsetsFile = home.supportFolder().getChildFile("last_offsets.csv");
    // In the order and form a save writes, so an intact save gives the same bytes.
    constexpr int rows = 100000;
    std::string cues, offsets;
    for (int i = 0; i < rows; ++i)
    {
        const auto n = std::to_string(i);
        cues += "Cue " + n + ",Artist " + std::to_string(i % 97) + " - Title " + std::to_string(i % 89) + "," + n
                + ",\"osc('/cue', " + n + ")\"\n";
        offsets += "Artist " + n + " - Title " + n + "," + n + "\n";
    }
    ASSERT_TRUE(cuesFile.replaceWithData(cues.data(), cues.size()));
    ASSERT_TRUE(offsetsFile.replaceWithData(offsets.data(), offsets.size()));

    testing_support::SpawnedApp app({ TINDREL_APP_EXE });
    ASSERT_TRUE(app.started());
    // The window takes the component's size once the component is built,
    // so both files are read by then; what the quit writes is what is left.
    ASSERT_TRUE(mainWindowShown(app)) << "no main window";

    ASSERT_TRUE(cuesFile.deleteFile());
    ASSERT_TRUE(offsetsFile.deleteFile());
    ASSERT_EQ(::kill(app.processId(), SIGTERM), 0);
    const auto exitCode = app.waitForExit(testing_support::processWait);
    ASSERT_TRUE(exitCode.has_value()) << "the program did not quit";
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(cuesFile.loadFileAsString().toStdString() == cues) << "not every cue was written";
    EXPECT_TRUE(offsetsFile.loadFileAsString().toStdString() == offsets) << "not every set-list entry was written";
}

// In the process itself: the first quit signal reaches the callback once, on
// the message thread; a second one within the grace time (a logout sends
// SIGTERM and SIGHUP together) changes nothing.
TEST(QuitSignals, firstSignalQuitsOnceOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    int calls = 0;
    bool onMessageThread = false;
    ASSERT_TRUE(QuitSignals::install(
        [&] {
            ++calls;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        },
        std::chrono::hours(1)));
    std::thread([] {
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGHUP);
    }).join();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return calls > 0; }, 5s));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMessageThread);
    QuitSignals::uninstall();
}

// A signal after the grace time finds the quit hung and ends the process at once.
TEST(QuitSignalsDeathTest, repeatAfterTheGraceTimeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QuitSignals::install([] {}, 0ms);
            ::raise(SIGTERM);
            ::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}
