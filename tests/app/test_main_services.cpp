// Services the main component runs beside the data link: the monitor window
// (opening, the refresh into its tiles, deck selection), the video-feed thread
// and the TCNet node, started and stopped from the settings.
#include "app/MainComponent.h"
#include "desktop/DesktopView.h"
#include "HostileScripts.h"
#include "link/DeckData.h"
#include "MainFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using testing_support::deckRecord;
using testing_support::metaRecord;

class MainServices : public testing_support::MainFixture
{
protected:
    /** Arms a track's scripts the program's way (deck 1 selected, its
        metadata naming the track) and waits until `triggers` are armed. */
    bool armOnDeck1(MainComponent& m, const std::string& title, size_t triggers)
    {
        m.onDeckSelected(1);
        feed(encodeDatagram(metaRecord(1, title)));
        return testing_support::waitUntil([&] { return m.scripts().armedTriggers().size() == triggers; },
                                          testing_support::generousWait);
    }

    /** Starts with scripts on at 25 fps and one cue in the store, whose script
        sends MIDI: fired() counts its runs. */
    MainComponent& startWithCue(const juce::String& label, float position, const juce::String& track)
    {
        auto settings = testSettings();
        settings.scriptingEnabled = true;
        settings.fps = 25.0;
        writeSettings(settings);
        assignEverythingTo("127.0.0.1");
        {
            CueLoader store;
            EXPECT_TRUE(store.addCue(label, position, track, "sendMidiCC(1, 1, 7)"));
            EXPECT_TRUE(store.saveCues(cuesFile()));
        }
        auto& m = start();
        // The sink holds the count: the component outlives this class's members.
        m.scripts().setMidiSink([count = firedCount](const juce::MidiMessage&) { ++*count; });
        return m;
    }

    /** Sends an event after records: once the log shows it, the socket thread
        has finished with every record before it. */
    bool settle(const std::string& marker)
    {
        DeckEvent e;
        e.Event = marker;
        feed(encodeDatagram(e));
        return waitForModel([&](const DeckModelView& v) {
            return !v.eventLog.empty() && v.eventLog.back() == juce::String(marker + ": 0");
        });
    }

    int fired() const { return firedCount->load(); }

private:
    std::shared_ptr<std::atomic<int>> firedCount = std::make_shared<std::atomic<int>>(0);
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
    ASSERT_TRUE(pumpUntil([&] { return m.getMonitorWindow() != nullptr; }));
    auto* window = m.getMonitorWindow();
    auto& content = *window->content;
    ASSERT_NE(content.tileFor(1), nullptr);
    EXPECT_EQ(content.tileFor(3), nullptr) << "two decks give two tiles";
    EXPECT_TRUE(content.tileFor(2)->active);
    EXPECT_FALSE(content.tileFor(1)->active);
    EXPECT_EQ(content.tileFor(1)->fps, 30.0);

    m.getMonitorButton().triggerClick();
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.getMonitorWindow(), window) << "a second press brings the open window forward";

    feed(encodeDatagram(metaRecord(1, "Intro", "Someone", "Record")));
    feed(encodeDatagram(deckRecord(1, 61.0, 0.0, 7)));
    feed(encodeDatagram(deckRecord(2, 12.0, 0.0, 3)));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) {
        return v.metas[0].Title == "Intro" && v.decks[0].Position == 61.0 && v.decks[1].Beat == 3;
    }));
    ASSERT_TRUE(refreshUntil([&] { return content.lastTitles[0] == "Intro"; }));
    EXPECT_EQ(content.tileFor(2)->beatCounter.beat, 3);
    EXPECT_EQ(content.tileFor(1)->beatCounter.beat, 0) << "a beat of 5 or more lights nothing";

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
    m.saveSettings(next);
    m.saveSettings(next);
    next.ndiEnabled = false;
    next.fourDecks = true;
    m.saveSettings(next);
    EXPECT_FALSE(m.videoFeedRunning());
    quit(); // joins whatever ran
}

TEST_F(MainServices, tcnetNodeFollowsItsSwitchAndCarriesTheDeckTitles)
{
    auto s = testSettings();
    s.sendTCNet = true;
    s.tcNetIP = "127.0.0.1";
    s.fps = 24.0;
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    EXPECT_TRUE(m.tcnet().isConnected());
    // Receivers read the frame rate from the node's status before any deck moves.
    EXPECT_EQ(m.tcnet().report().smpteMode, 24);

    // The socket thread fills the node's record after the deck model, so the
    // wait is on the record itself.
    feed(encodeDatagram(metaRecord(2, "Second", "Artist")));
    const auto recordHoldsTheTrack = [&] {
        auto expected = TCNet::emptyMetadataRecord();
        TCNet::fillMetadataRecord(expected, 2, "Second", "Artist", m.tcnet().trackId(2));
        return m.tcnet().metadataRecord(2) == expected;
    };
    EXPECT_TRUE(testing_support::waitUntil(recordHoldsTheTrack, testing_support::generousWait))
        << "the node keeps the deck's title and artist";

    auto next = m.currentSettings();
    next.sendTCNet = false;
    m.saveSettings(next);
    EXPECT_FALSE(m.tcnet().isConnected());
    next.sendTCNet = true;
    next.fps = 29.97;
    m.saveSettings(next);
    EXPECT_TRUE(m.tcnet().isConnected());
    EXPECT_EQ(m.tcnet().report().smpteMode, 29) << "the node follows a saved frame rate";
}

// The TIME packet that a deck record's new frame sends carries that record's
// position, not the one before it.
TEST_F(MainServices, timePacketOfANewFrameCarriesTheRecordJustReceived)
{
    auto s = testSettings();
    s.sendTCNet = true;
    s.tcNetIP = "127.0.0.1";
    s.fps = 25.0;
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    m.onDeckSelected(1);

    // What layer 1 holds at the moment each frame's packet is sent.
    std::mutex sentLock;
    std::vector<int32_t> sent;
    auto send = m.timecode().onTcNet;
    m.timecode().onTcNet = [&, send](const SMPTETimecode& tc, Timecode::Rate rate) {
        {
            std::lock_guard<std::mutex> hold(sentLock);
            sent.push_back(m.tcnet().report().layers[0].positionMs);
        }
        send(tc, rate);
    };
    m.modelView(); // the socket thread takes the model's lock before it calls the hook

    const std::vector<int32_t> positions { 10000, 10500, 11250, 12000 };
    for (size_t i = 0; i < positions.size(); ++i)
    {
        feed(encodeDatagram(deckRecord(1, positions[i] / 1000.0)));
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(sentLock);
                return sent.size() == i + 1;
            },
            testing_support::generousWait))
            << "no frame sent for the record at " << positions[i] << " ms";
    }
    std::lock_guard<std::mutex> hold(sentLock);
    EXPECT_EQ(sent, positions) << "layer 1 when each frame's packet was sent";
}

#if JUCE_LINUX
// Each thread the services start carries a name of its own, so a hung or busy
// one can be told apart in a thread list, a debugger or a sanitizer report; so
// does the thread of the view of the desktop every window of the program shares.
TEST_F(MainServices, serviceThreadsCarryTheirNames)
{
    juce::SharedResourcePointer<DesktopView> desktopView;
    auto s = testSettings();
    s.sendTCNet = true;
    s.tcNetIP = "127.0.0.1";
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    start();
    const std::vector<std::string> wanted { "deck-link", "tcnet-listen", "tcnet-bcast", "tcnet-keepalive",
                                            "tcnet-time", "script-worker", "osc-input", "mtc-pacer",
                                            "store-writer", "desktop-view" };
    const auto missing = [&] {
        const auto names = testing_support::threadNames();
        std::string absent;
        for (const auto& name : wanted)
            if (std::find(names.begin(), names.end(), name) == names.end())
                absent += name + " ";
        return absent;
    };
    EXPECT_TRUE(testing_support::waitUntil([&] { return missing().empty(); }, testing_support::generousWait))
        << "missing: " << missing();
}
#endif

TEST_F(MainServices, chatOpensOnlyWithAThirtyTwoByteSecret)
{
    struct Case
    {
        const char* secret;
        bool opens;
    };
    const Case cases[] = {
        { "", false },
        { "0123456789abcdef0123456789abcde", false },   // 31 bytes
        { "0123456789abcdef0123456789abcdef", true },   // 32 bytes
        { "0123456789abcdef0123456789abcdef0", false }, // 33 bytes
    };
    auto s = testSettings();
    writeSettings(s);
    auto& m = start();
    for (const auto& c : cases)
    {
        auto next = m.currentSettings();
        next.secret = c.secret;
        m.saveSettings(next);
        m.getChatButton().triggerClick();
        pumpUntil([&] { return m.getChatWindow() != nullptr; }, c.opens ? testing_support::generousWait : 300ms);
        EXPECT_EQ(m.getChatWindow() != nullptr, c.opens) << std::strlen(c.secret) << " bytes";
        // A button that cannot open its window says why where the operator looks.
        const auto said = [&m] { return m.getEventLogView().getText().contains("Chat cannot open: the Encryption Secret"); };
        if (!c.opens)
        {
            EXPECT_TRUE(pumpUntil(said)) << std::strlen(c.secret) << " bytes: " << m.getEventLogView().getText();
            EXPECT_TRUE(m.getEventLogView().getText().contains(c.secret[0] == 0 ? "is empty" : "must be exactly 32"))
                << m.getEventLogView().getText();
        }
        if (auto* w = m.getChatWindow())
            w->closeButtonPressed();
        EXPECT_EQ(m.getChatWindow(), nullptr);
    }
}

TEST_F(MainServices, controlAndSettingsWindowsOpenOnceAndSavingAppliesTheRecord)
{
    writeSettings(testSettings());
    auto& m = start();

    m.getControlButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getControlWindow() != nullptr; }));
    auto* control = m.getControlWindow();
    m.getControlButton().triggerClick();
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.getControlWindow(), control);
    control->closeButtonPressed();
    EXPECT_EQ(m.getControlWindow(), nullptr);

    m.getSettingsButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getSettingsWindow() != nullptr; }));
    auto* window = m.getSettingsWindow();
    ASSERT_TRUE(window->onSave);
    auto record = m.currentSettings();
    record.deckShift = true;
    record.artnetIP = "192.168.1.20";
    window->onSave(record);
    EXPECT_EQ(m.currentDeckBase(), 2);
    EXPECT_EQ(m.currentArtnetTarget(), "192.168.1.255");
    EXPECT_TRUE(settingsFile().loadFileAsString().contains("192.168.1.20"));
    EXPECT_EQ(m.getSettingsWindow(), window) << "the dialog stays open after a save";
    window->closeButtonPressed();
    EXPECT_EQ(m.getSettingsWindow(), nullptr);
}

TEST_F(MainServices, setListSelectionFiltersTheOpenCueListAndScriptsCountWhenEdited)
{
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    ASSERT_TRUE(m.cues().addCue("Drop", 10.0f, "Track T", "local x = 1"));
    m.offsets().addTitle("Track T");
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_TRUE(armOnDeck1(m, "Track T", 1)) << "a cue added counts at once";

    m.getSetlistButton().triggerClick();
    m.getCuelistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getSetlistWindow() != nullptr && m.getCuelistWindow() != nullptr; }));
    ASSERT_TRUE(m.getSetlistWindow()->onTrackSelected);
    m.getSetlistWindow()->onTrackSelected("Nothing here");
    EXPECT_EQ(m.getCuelistWindow()->cueList->getTrackFilter(), "Nothing here");
    m.getSetlistWindow()->onTrackSelected({});
    EXPECT_EQ(m.getCuelistWindow()->cueList->getTrackFilter(), "");

    ASSERT_TRUE(m.cues().addCue("Break", 20.0f, "Track T", "local y = 2"));
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.scripts().armedTriggers().size(), 2u) << "with the cue list open, too";
    m.getCuelistWindow()->closeButtonPressed();
    EXPECT_EQ(m.getCuelistWindow(), nullptr);
    EXPECT_EQ(m.scripts().armedTriggers().size(), 2u);

    m.getSetlistWindow()->closeButtonPressed();
    EXPECT_EQ(m.getSetlistWindow(), nullptr);
}

// A cue added or edited in the cue list (open) or in a deck pane counts when
// it is made: the panes' tables, the deck's cues, the next-cue line and the
// armed scripts have it on the next turn of the message loop.
TEST_F(MainServices, cueEditsReachTablesNextCueAndScriptsAtOnce)
{
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    feed(encodeDatagram(metaRecord(2, "Song")));
    feed(encodeDatagram(deckRecord(2, 300.0)));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[1].Title == "Song" && v.decks[1].Position == 300.0; }));
    m.refreshNow();
    m.onDeckSelected(2);

    m.getCuelistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getCuelistWindow() != nullptr; }));
    auto& table = *m.getCuelistWindow()->cueList;
    table.filterCues("Song");
    ASSERT_TRUE(table.addNewCue());
    const int row = table.getNumRows() - 1;
    const auto label = table.cellText(row, CueListComponent::labelCell);
    ASSERT_TRUE(table.editCell(row, CueListComponent::positionColumn, "320"));
    ASSERT_TRUE(testing_support::pumpPosted());

    const auto deckCues = m.deckCuesCopy(2);
    ASSERT_EQ(deckCues.size(), 1u) << "the deck's cues, with the window open";
    EXPECT_EQ(deckCues[0].position, 320.0f);
    EXPECT_EQ(m.modelView().cueName, label) << "the next-cue line";
    ASSERT_EQ(m.scripts().armedTriggers().size(), 1u);
    EXPECT_EQ(m.scripts().armedTriggers()[0].time, 320.0);
    auto& pane = *m.getDeckComponent(2).cueList;
    ASSERT_EQ(pane.getNumRows(), 1) << "the deck pane's table";
    EXPECT_EQ(pane.cellText(0, CueListComponent::positionCell), "320");

    // The pane's own Add: a cue on the deck's track, in every table at once.
    m.getDeckComponent(2).cueList->addButton.onClick();
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.deckCuesCopy(2).size(), 2u);
    EXPECT_EQ(m.cues().getAllCuesForTrack("Song").value_or(std::vector<CueEntry> {}).size(), 2u)
        << "Add in a deck pane makes a cue of the deck's track";
    EXPECT_EQ(table.getNumRows(), 2) << "the open cue list";
    m.getCuelistWindow()->closeButtonPressed();
}

// The selection changes while the socket thread is still handling a record
// of the deck before: that record's position must not count for the deck
// now selected, or its cues passed long ago fire as if passed now.
TEST_F(MainServices, aRecordOfTheDeckBeforeASelectionFiresNoCueOfTheNewDeck)
{
    auto& m = startWithCue("Passed", 10.5f, "Two");

    feed(encodeDatagram(metaRecord(1, "One")));
    feed(encodeDatagram(metaRecord(2, "Two")));
    feed(encodeDatagram(deckRecord(2, 11.0))); // deck 2 is already past its cue
    feed(encodeDatagram(deckRecord(1, 0.0)));
    ASSERT_TRUE(settle("heard"));
    ASSERT_TRUE(testing_support::pumpPosted());
    m.onDeckSelected(1);
    feed(encodeDatagram(deckRecord(1, 0.04)));
    ASSERT_TRUE(settle("deck 1 selected"));

    // Hold the socket thread inside deck 1's cue check while deck 2 is selected.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, entered = false, released = false;
    auto check = m.timecode().onCueTriggerCheck;
    m.timecode().onCueTriggerCheck = [&, check](int deck, double position) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (holding && deck == 1)
            {
                holding = false;
                entered = true;
                changed.notify_all();
                changed.wait_for(lock, testing_support::generousWait, [&] { return released; });
            }
        }
        check(deck, position);
    };
    // The socket thread takes the model lock before each record's timecode:
    // taking it here hands it the new hook (a datagram alone orders nothing).
    (void) m.modelView();
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = true;
    }
    feed(encodeDatagram(deckRecord(1, 0.2)));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, testing_support::generousWait, [&] { return entered; }));
    }
    m.onDeckSelected(2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    feed(encodeDatagram(deckRecord(2, 11.04)));
    feed(encodeDatagram(deckRecord(2, 11.08)));
    ASSERT_TRUE(settle("deck 2 played"));
    m.timecode().onCueTriggerCheck = check;
    (void) m.modelView();
    ASSERT_TRUE(m.scripts().waitForIdle(testing_support::generousWait));
    EXPECT_EQ(fired(), 0) << "deck 2's cue behind it fired at its selection";

    // Deck 2 going back and passing its cue again fires it once.
    feed(encodeDatagram(deckRecord(2, 10.0)));
    feed(encodeDatagram(deckRecord(2, 10.6)));
    ASSERT_TRUE(settle("deck 2 passed its cue"));
    ASSERT_TRUE(m.scripts().waitForIdle(testing_support::generousWait));
    EXPECT_EQ(fired(), 1);
    m.scripts().setMidiSink({});
}

TEST_F(MainServices, deckPaneButtonsReachTheMainComponent)
{
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    feed(encodeDatagram(metaRecord(1, "Song")));
    feed(encodeDatagram(deckRecord(1, 5.0)));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[0].Title == "Song" && v.decks[0].Position == 5.0; }));
    m.refreshNow(); // the pane takes the title
    m.onDeckSelected(1);

    // Reload: a cue added since the selection becomes the next cue.
    ASSERT_TRUE(m.cues().addCue("Hit", 9.0f, "Song", ""));
    m.getDeckComponent(1).reloadButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] {
        m.computeCueProgress(1);
        return m.modelView().cueName == "Hit";
    }));
    EXPECT_EQ(m.modelView().cueCountdown, 5);

    // To Setlist: the open set list lists the title at once.
    m.getSetlistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getSetlistWindow() != nullptr; }));
    const auto rowsBefore = m.getSetlistWindow()->content->getRows().size();
    m.getDeckComponent(1).toSetlistButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getSetlistWindow()->content->getRows().size() == rowsBefore + 1; }));

    // Recording a cue on pane A refreshes pane B's table (which lists every cue
    // while it has no track) and the open cue list.
    m.getCuelistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getCuelistWindow() != nullptr; }));
    const auto before = m.cues().getCues().size();
    m.getDeckComponent(1).recordCue();
    ASSERT_EQ(m.cues().getCues().size(), before + 1);
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.getCuelistWindow()->cueList->getRows().size(), before + 1);
    EXPECT_EQ(m.getDeckComponent(2).cueList->getRows().size(), before + 1);
}

TEST_F(MainServices, theSourceHashSettingReachesControlAndTheDialogRefusesWithoutWriting)
{
    auto s = testSettings();
    s.sourceHash = "mnbvcxzlkjhgfdsa5647382910";
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    ASSERT_EQ(m.currentSettings().sourceHash, s.sourceHash);

    testing_support::UdpProbe source(commandPort, "127.0.0.1");
    const auto playSentWithHash = [&](const juce::String& hash) {
        m.getControlButton().triggerClick();
        if (!pumpUntil([&] { return m.getControlWindow() != nullptr; }))
            return false;
        auto& control = *m.getControlWindow()->content();
        control.destinationBox.setSelectedId(1, juce::dontSendNotification);
        control.playButton.triggerClick();
        // Skip anything else arriving on the command port (the link's join notices).
        std::optional<testing_support::UdpProbe::Datagram> got;
        pumpUntil([&] { return (got = source.receive(10ms)).has_value() && !got->bytes.empty() && got->bytes[0] == 0x05; });
        m.getControlWindow()->closeButtonPressed();
        return got.has_value() && got->bytes == TransportCommand::datagram(0, "play", 1, hash.toStdString());
    };
    EXPECT_TRUE(playSentWithHash(s.sourceHash));

    m.getSettingsButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.getSettingsWindow() != nullptr; }));
    auto& dialog = *m.getSettingsWindow()->content;
    EXPECT_EQ(dialog.sourceHashEditor.getText(), s.sourceHash);
    const auto fileBefore = settingsFile().loadFileAsString();

    struct Case
    {
        juce::TextEditor* editor;
        const char* text;
    };
    for (const auto& c : { Case { &dialog.portEditor, "0" }, Case { &dialog.portEditor, "70000" },
                           Case { &dialog.oscPortEditor, "-1" }, Case { &dialog.tcGainEditor, "inf" },
                           Case { &dialog.sourceHashEditor, "tooshort1" } })
    {
        const auto kept = c.editor->getText();
        c.editor->setText(c.text, false);
        dialog.saveButton.triggerClick();
        EXPECT_TRUE(pumpUntil([&] { return dialog.noticeLabel.isVisible(); })) << c.text;
        EXPECT_EQ(settingsFile().loadFileAsString(), fileBefore) << c.text;
        EXPECT_EQ(m.currentSettings().port, s.port) << c.text;
        EXPECT_EQ(m.currentSettings().oscPort, s.oscPort) << c.text;
        EXPECT_EQ(m.currentSettings().tcGain, s.tcGain) << c.text;
        EXPECT_EQ(m.currentSettings().sourceHash, s.sourceHash) << c.text;
        c.editor->setText(kept, false);
    }

    // A good hash is saved, applied, and used by the next control window.
    const juce::String next = "poiuytrewqlkjhgf0192837465";
    dialog.sourceHashEditor.setText(next, false);
    dialog.saveButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return m.currentSettings().sourceHash == next; }));
    EXPECT_FALSE(dialog.noticeLabel.isVisible());
    EXPECT_TRUE(settingsFile().loadFileAsString().contains("\"sourceHash\": \"" + next + "\""));
    EXPECT_TRUE(playSentWithHash(next));
}

// Closing the cue list registers every script again, which needs the Lua
// state a running script holds: the message thread may wait for the script's
// time limit, never longer; quitting stops the script at once.
TEST_F(MainServices, closingTheCueListOrQuittingWhileAHostileScriptRunsWaitsAtMostTheTimeLimit)
{
    using Clock = std::chrono::steady_clock;
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    ASSERT_TRUE(m.cues().addCue("Drop", 10.0f, "Track T", "local x = 1"));
    const auto limit = ScriptingEngine::Options {}.scriptTimeLimit;
    const auto baseline = testing_support::peakResidentBytes();

    for (const auto& hostile : testing_support::hostileScripts)
    {
        SCOPED_TRACE(hostile.name);
        m.getCuelistButton().triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return m.getCuelistWindow() != nullptr; }));
        ASSERT_TRUE(m.getCuelistWindow()->onTrigger);
        m.getCuelistWindow()->onTrigger(hostile.code); // the run button's path

        const auto start = Clock::now();
        m.getCuelistWindow()->closeButtonPressed();
        const auto took = Clock::now() - start;
        EXPECT_EQ(m.getCuelistWindow(), nullptr);
        EXPECT_LT(took, limit + 2000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        ASSERT_TRUE(m.scripts().waitForIdle(limit + 5s));
        if (testing_support::residentSizeIsTheProgramsOwn)
            EXPECT_LT(testing_support::peakResidentBytes() - baseline, int64_t(96 * testing_support::mebibyte));
    }
    EXPECT_TRUE(armOnDeck1(m, "Track T", 1));

    m.scripts().runScript("local n = 0 while true do n = n + 1 local s = 'x' .. n end");
    m.scripts().runScript(testing_support::hostileScripts[0].code);
    const auto start = Clock::now();
    quit();
    EXPECT_LT(Clock::now() - start, limit);
}

// Each kind of cue edit, made alone in a turn of its own after the cue was
// armed, reaches the armed scripts on the next turn: an edited script is armed
// with its new text, a moved position at its new time, a cue moved to another
// track no longer on the old one.
TEST_F(MainServices, eachCueEditAloneReachesTheArmedScripts)
{
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    const auto armedAt = [&](double time) {
        std::vector<uint32_t> ids;
        for (const auto& trigger : m.scripts().armedTriggers())
            if (trigger.time == time)
                ids.push_back(trigger.id);
        return ids;
    };
    ASSERT_TRUE(m.cues().addCue("Script", 10.0f, "Track T", "local edited = 0"));
    ASSERT_TRUE(m.cues().addCue("Position", 20.0f, "Track T", "local moved = 0"));
    ASSERT_TRUE(m.cues().addCue("Track", 30.0f, "Track T", "local elsewhere = 0"));
    ASSERT_TRUE(testing_support::pumpPosted());
    ASSERT_TRUE(armOnDeck1(m, "Track T", 3));
    const auto scriptBefore = armedAt(10.0);
    ASSERT_EQ(scriptBefore.size(), 1u);

    struct Edit
    {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> armed;
    };
    const Edit edits[] = {
        { "a script edit", [&] { return m.cues().setScript("Script", "Track T", "local edited = 1"); },
          [&] { return armedAt(10.0).size() == 1 && armedAt(10.0) != scriptBefore; } },
        { "a Position edit",
          [&] {
              m.cues().updateCueVal("Position", 25.0f, "Track T");
              return true;
          },
          [&] { return armedAt(20.0).empty() && armedAt(25.0).size() == 1; } },
        { "a move to another track", [&] { return m.cues().moveCueToTrack("Track", "Track T", "Track U"); },
          [&] { return armedAt(30.0).empty(); } },
    };
    for (const auto& edit : edits)
    {
        SCOPED_TRACE(edit.name);
        ASSERT_TRUE(edit.make());
        ASSERT_TRUE(testing_support::pumpPosted());
        EXPECT_TRUE(edit.armed());
    }
}

// Renaming a set-list title to the track a deck plays gives the deck that
// title's offset at once, not at the track's next metadata.
TEST_F(MainServices, aSetListTitleRenamedToTheDecksTrackGivesItsOffsetAtOnce)
{
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    auto& m = start();
    feed(encodeDatagram(metaRecord(1, "Song")));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[0].Title == "Song"; }));
    ASSERT_TRUE(m.offsets().setOffset("Song (edit)", 3600.0));
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.modelView().deckTcOffset[0], 0.0);

    ASSERT_TRUE(m.offsets().renameTitle("Song (edit)", "Song"));
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(m.modelView().deckTcOffset[0], 3600.0);
}

// A source sends a track's metadata again when any field of it changes (here
// the artist, once known): the same title is no new track, and a cue the deck
// passes across the repeat fires.
TEST_F(MainServices, metadataRepeatingTheTitleKeepsTheCueCountGoing)
{
    auto& m = startWithCue("Drop", 10.0f, "T");
    m.onDeckSelected(1);
    feed(encodeDatagram(metaRecord(1, "T")));
    for (const double position : { 9.9, 9.94, 9.98 })
        feed(encodeDatagram(deckRecord(1, position)));
    feed(encodeDatagram(metaRecord(1, "T", "Artist")));
    for (const double position : { 10.02, 10.06 })
        feed(encodeDatagram(deckRecord(1, position)));
    ASSERT_TRUE(settle("played"));
    ASSERT_TRUE(m.scripts().waitForIdle(testing_support::generousWait));
    EXPECT_EQ(fired(), 1);
}
