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
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::TempHome;
using testing_support::UdpProbe;

namespace
{
constexpr int dataPort = 3650;
constexpr int oscPort = 9000;

/** Centre of a rectangle of deck A's pane, in main-window coordinates. */
juce::Point<int> inDeckA(const MainLayout& main, juce::Rectangle<int> DeckComponent::Layout::*part)
{
    const auto pane = main.decks[0];
    const auto layout = DeckComponent::computeLayout(pane.getWidth(), pane.getHeight(), false);
    return pane.getPosition() + (layout.*part).getCentre();
}

/** Waits until the program's main window has taken the component's size: it
    is mapped at a small size first, and takes the component's once the
    component, its sockets included, is built. */
bool mainWindowShown(const testing_support::SpawnedApp& app)
{
    return app.waitForWindowSize(1500, 700, testing_support::processWait);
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
            app.clickAt(layout.goLive.getCentreX(), layout.goLive.getCentreY());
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

        // The edits below take deck A's title: it must be in before they are
        // made. The OSC output tells the titles the program holds.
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

        // Edits while live: a cue recorded on deck A and its track added to
        // the set list. Going live showed that clicks land where they should.
        // Each click is handled before the pointer moves on: a button the
        // pointer has left by the time its release is handled takes no click.
        const auto idle = layout.timecodeLabel.getCentre();
        for (const auto part : { &DeckComponent::Layout::recordCue, &DeckComponent::Layout::toSetlist })
        {
            const auto at = inDeckA(layout, part);
            ASSERT_TRUE(app.clickUntilHandled(at.x, at.y, idle.x, idle.y, testing_support::generousWait))
                << "the click at " << at.toString() << " was not handled";
        }

        // The quit below finds the window kept above the others.
        const auto onTop = layout.alwaysOnTopButton.getCentre();
        ASSERT_TRUE(app.clickUntilHandled(onTop.x, onTop.y, idle.x, idle.y, testing_support::generousWait));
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

// Tool windows open at the quit: the windows go before the stores they
// show, and the program ends in order. (A cue list that outlived the cue
// store used the freed store as it closed; ThreadSanitizer sees it.)
TEST(QuitBySignal, withToolWindowsOpenEndsInOrder)
{
    TempHome home;
    ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(SettingsFile::defaults())));
    testing_support::SpawnedApp app({ TINDREL_APP_EXE });
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(mainWindowShown(app)) << "no main window";
    const auto layout = computeMainLayout(1500, 700, false);

    // The cue list last: it stays on top of the main window.
    for (const auto& button : { layout.setlist, layout.cuelist })
    {
        const int before = app.windowCount();
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return app.clickAt(button.getCentreX(), button.getCentreY())
                         && testing_support::waitUntil([&] { return app.windowCount() > before; }, 2s); },
            testing_support::processWait))
            << "no tool window opened";
    }

    ASSERT_EQ(::kill(app.processId(), SIGTERM), 0);
    const auto exitCode = app.waitForExit(testing_support::processWait);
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
