// Services the main component runs beside the data link: the monitor window
// (opening, the refresh into its tiles, deck selection), the video-feed thread
// and the TCNet node, started and stopped from the settings.
#include "DeckData.h"
#include "MainComponent.h"
#include "MainFixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::deckRecord;
using testing_support::metaRecord;

// Adds nothing to the shared fixture, so the tests below run with its setup and helpers under a
// suite name of their own.
class MainServices : public testing_support::MainFixture
{
};

TEST_F(MainServices, monitorOpensOnceFollowsTheDecksAndClosesThroughItsButton)
{
    auto s = testSettings();
    s.fps = 30.0;
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    m.onDeckSelected(2);

    m.getMonitorButton().triggerClick();
    // The window is not expected to exist at the moment of the click, so messages are pumped until
    // the pointer is set.
    ASSERT_TRUE(pumpUntil([&] { return m.getMonitorWindow() != nullptr; }));
    auto* window = m.getMonitorWindow();
    auto& content = *window->content;
    ASSERT_NE(content.tileFor(1), nullptr);
    EXPECT_EQ(content.tileFor(3), nullptr) << "two decks give two tiles";
    EXPECT_TRUE(content.tileFor(2)->active);
    EXPECT_FALSE(content.tileFor(1)->active);
    EXPECT_EQ(content.tileFor(1)->fps, 30.0);

    m.getMonitorButton().triggerClick();
    // A predicate that never holds makes pumpUntil run for the whole 100 ms, giving a second press
    // the time to make another window if it did.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(m.getMonitorWindow(), window) << "a second press brings the open window forward";

    feed(encodeDatagram(metaRecord(1, "Intro", "Someone", "Record")));
    feed(encodeDatagram(deckRecord(1, 61.0, 0.0, 7)));
    feed(encodeDatagram(deckRecord(2, 12.0, 0.0, 3)));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) {
        return v.metas[0].Title == "Intro" && v.decks[0].Position == 61.0 && v.decks[1].Beat == 3;
    }));
    // waitForModel proves only that the model changed, so the tiles are pushed from it here before
    // they are read.
    m.refreshNow();
    EXPECT_EQ(content.tileFor(2)->beatCounter.beat, 3);
    EXPECT_EQ(content.tileFor(1)->beatCounter.beat, 0) << "a beat of 5 or more lights nothing";
    EXPECT_EQ(content.lastTitles[0], "Intro");

    m.onDeckSelected(1);
    EXPECT_TRUE(content.tileFor(1)->active);
    EXPECT_FALSE(content.tileFor(2)->active);

    window->closeButtonPressed();
    EXPECT_EQ(m.getMonitorWindow(), nullptr);
}

TEST_F(MainServices, videoFeedWithoutItsRuntimeStopsAtOnceAndSavesStartNoSecondThread)
{
    auto s = testSettings();
    s.ndiEnabled = true;
    writeSettings(s);
    auto& m = start();
    // No runtime here: the thread ends by itself and the flag stays clear.
    EXPECT_FALSE(m.videoFeedRunning());

    auto next = m.currentSettings();
    // The same enabled settings are saved twice; neither save may leave a feed running or start
    // another thread.
    m.saveSettings(next);
    m.saveSettings(next);
    next.ndiEnabled = false;
    next.fourDecks = true;
    m.saveSettings(next);
    EXPECT_FALSE(m.videoFeedRunning());
    // Any feed thread that did start is joined here, before the fixture is torn down.
    quit(); // joins whatever ran
}

TEST_F(MainServices, tcnetNodeFollowsItsSwitchAndCarriesTheDeckTitles)
{
    auto s = testSettings();
    s.sendTCNet = true;
    s.tcNetIP = "127.0.0.1";
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    EXPECT_TRUE(m.tcnet().isConnected());

    feed(encodeDatagram(metaRecord(2, "Second", "Artist")));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[1].Title == "Second"; }));
    auto expected = TCNet::emptyMetadataRecord();
    // The expected record is built with the node's own track id for deck 2, so the comparison does
    // not depend on how that id is made.
    TCNet::fillMetadataRecord(expected, 2, "Second", "Artist", m.tcnet().trackId(2));
    EXPECT_EQ(m.tcnet().metadataRecord(2), expected) << "the node keeps the deck's title and artist";

    auto next = m.currentSettings();
    next.sendTCNet = false;
    // Switching sendTCNet off and on again through a settings save closes the node and then opens
    // it again.
    m.saveSettings(next);
    EXPECT_FALSE(m.tcnet().isConnected());
    next.sendTCNet = true;
    m.saveSettings(next);
    EXPECT_TRUE(m.tcnet().isConnected());
}
