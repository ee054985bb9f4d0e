// The real main component fed by a source on loopback: deck selection, the
// refresh driven tick by tick, the source boxes and their join notification,
// and the autosave of the cue and offset stores.
#include "app/MainLayout.h"
#include "base/StandingProblems.h"
#include "FileTestHelpers.h"
#include "showcontrol/ArtNetTimecode.h"
#include "MainFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>

using namespace std::chrono_literals;
using testing_support::deckRecord;
using testing_support::metaRecord;
using testing_support::UdpProbe;

namespace
{
std::vector<uint8_t> controlDatagram(const std::string& appState)
{
    Control c;
    c.AppState = appState;
    return encodeDatagram(c);
}

std::vector<uint8_t> eventDatagram(const std::string& event, uint8_t value)
{
    DeckEvent e;
    e.Event = event;
    e.Value = value;
    return encodeDatagram(e);
}

std::vector<juce::String> items(juce::ComboBox& box)
{
    std::vector<juce::String> all;
    for (int i = 0; i < box.getNumItems(); ++i)
        all.push_back(box.getItemText(i));
    return all;
}

/** Join datagrams (the single byte 9) that arrive: waits for `expected` of
    them, then a while longer for any more; anything else counts 100. */
int joinsAfter(UdpProbe& command, int expected)
{
    int n = 0;
    for (const auto& d : command.receiveCount(size_t(expected), testing_support::generousWait, 300ms))
        n += d.bytes == std::vector<uint8_t> { 9 } ? 1 : 100;
    return n;
}
} // namespace

class MainComponentTest : public testing_support::MainFixture
{
protected:
    /** Starts with every source assigned to 127.0.0.1 and the given cue file. */
    MainComponent& startFed(const std::vector<CueEntry>& storedCues = {}, bool fourDecks = false)
    {
        if (!storedCues.empty())
        {
            home.supportFolder().createDirectory();
            CueLoader store;
            for (const auto& c : storedCues)
                store.addCue(c.label, c.position, c.track, c.script);
            EXPECT_TRUE(store.saveCues(cuesFile()));
        }
        auto s = testSettings();
        s.fourDecks = fourDecks;
        writeSettings(s);
        assignEverythingTo("127.0.0.1");
        return start();
    }

    /** Sends a track title for a wire deck and waits until the model holds it. */
    void loadTrack(int deck, const std::string& title)
    {
        feed(encodeDatagram(metaRecord(deck, title)));
        ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.metas[size_t(deck - 1)].Title == title; }));
    }

    /** Sends a position for a wire deck and waits until the next cue was computed from it. */
    void moveTo(int deck, double position, int wantCountdown)
    {
        feed(encodeDatagram(deckRecord(deck, position)));
        ASSERT_TRUE(waitForModel([&](const DeckModelView& v) {
            return v.decks[size_t(deck - 1)].Position == position && v.cueCountdown == wantCountdown;
        })) << "position " << position << ": countdown " << main->modelView().cueCountdown;
    }

    /** Starts with every source assigned to 127.0.0.1 and the files as they
        are on disk; returns what the start printed on standard output. */
    juce::String startPrinting()
    {
        writeSettings(testSettings());
        assignEverythingTo("127.0.0.1");
        testing::internal::CaptureStdout();
        start();
        std::fflush(stdout);
        return juce::String(testing::internal::GetCapturedStdout());
    }

    juce::String cueText() { return main->getCueLabel().getText(); }
    juce::Colour cueColour() { return main->getCueLabel().findColour(juce::Label::textColourId); }
};

//==============================================================================
// Deck selection

// Selecting the deck already selected reloads its time offset and nothing
// else: the cues and the armed scripts stay; another deck reloads them.
TEST_F(MainComponentTest, sameDeckOnlyReloadsTheOffset)
{
    startFed({ { "Intro", "Track", 10.0f, "local x = 1" },
               { "Other1", "Other", 30.0f, "local y = 1" },
               { "Other2", "Other", 40.0f, "local y = 2" } });
    loadTrack(1, "Track");
    loadTrack(2, "Other");
    main->onDeckSelected(1);
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);
    moveTo(1, 5.0, 6);

    main->offsets().setOffset("Track", 2.5f);
    main->cues().addCue("Early", 7.0f, "Track", {});
    main->onDeckSelected(1);
    EXPECT_EQ(main->modelView().deckTcOffset[0], 2.5f);
    moveTo(1, 5.5, 5); // still counting to Intro: the cue list was not reloaded
    EXPECT_EQ(main->modelView().cueName, "Intro");
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);

    main->onDeckSelected(2);
    EXPECT_EQ(main->scripts().armedTriggers().size(), 2u) << "deck B's track is armed";
    main->onDeckSelected(1);
    moveTo(1, 5.75, 2); // reloaded: Early is next
    EXPECT_EQ(main->modelView().cueName, "Early");
}

// Every slot 1 to 4 can be selected with either deck count, and only the
// selected slot drives the next cue. 0 deselects and freezes the cue values;
// values above 4 are ignored.
TEST_F(MainComponentTest, selectionOfEachSlotAndOfNone)
{
    for (const bool four : { false, true })
    {
        SCOPED_TRACE(four ? "four decks" : "two decks");
        std::vector<CueEntry> cues;
        for (int n = 1; n <= 4; ++n)
            cues.push_back({ "Cue" + juce::String(n), "T" + juce::String(n), 10.0f * float(n), {} });
        startFed(cues, four);
        for (int n = 1; n <= 4; ++n)
            loadTrack(n, ("T" + juce::String(n)).toStdString());

        for (int n = 1; n <= 4; ++n)
        {
            main->onDeckSelected(uint8_t(n));
            EXPECT_EQ(main->currentSelectedDeck(), n);
            moveTo(n, 1.0, 10 * n); // 10n - 1 + 1
            EXPECT_EQ(main->modelView().cueName, "Cue" + juce::String(n));
        }

        // A deck that is not selected does not move the cue values.
        feed(encodeDatagram(deckRecord(1, 2.0)));
        ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[0].Position == 2.0; }));
        EXPECT_EQ(main->modelView().cueCountdown, 40);

        main->onDeckSelected(0);
        EXPECT_EQ(main->currentSelectedDeck(), 0);
        feed(encodeDatagram(deckRecord(4, 3.0)));
        ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[3].Position == 3.0; }));
        EXPECT_EQ(main->modelView().cueCountdown, 40) << "frozen while no deck is selected";
        EXPECT_EQ(main->modelView().cueName, "Cue4");

        // Any other byte is stored too, and no deck drives the outputs. Each
        // round moves deck 2 to a countdown the line did not show yet, so the
        // wait ends only once its record has been handled in full.
        for (const auto& [none, position, countdown] : { std::tuple { 5, 1.5, 19 }, std::tuple { 7, 2.5, 18 },
                                                          std::tuple { 255, 3.5, 17 } })
        {
            main->onDeckSelected(2);
            moveTo(2, position, countdown);
            main->onDeckSelected(uint8_t(none));
            EXPECT_EQ(main->currentSelectedDeck(), none);
            feed(encodeDatagram(deckRecord(2, 4.0)));
            ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[1].Position == 4.0; }));
            EXPECT_EQ(main->modelView().cueCountdown, countdown) << none << ": frozen while no deck is selected";
        }
        quit();
    }
}

// A deselection made while the socket thread handles a record of the
// selected deck freezes the next cue as well: the record, taken as the
// deck's before the selection went, may move the line, never clear it.
TEST_F(MainComponentTest, deselectionDuringARecordOfTheSelectedDeckFreezesTheNextCue)
{
    startFed({ { "Cue2", "T2", 20.0f, {} } });
    loadTrack(2, "T2");
    main->onDeckSelected(2);
    moveTo(2, 1.5, 19);

    // The socket thread waits inside the next record's timecode step (MIDI
    // timecode hears of every record from there) until the test lets it go.
    struct Hold
    {
        std::atomic<bool> armed { false };
        std::promise<void> entered, released;
        std::shared_future<void> go = released.get_future().share();
    };
    auto hold = std::make_shared<Hold>();
    auto entered = hold->entered.get_future();
    auto follow = main->timecode().onMidi;
    main->timecode().onMidi = [hold, follow](const DeckMotion& motion, Timecode::Rate rate, bool send) {
        if (hold->armed.exchange(false))
        {
            hold->entered.set_value();
            hold->go.wait_for(testing_support::generousWait);
        }
        follow(motion, rate, send);
    };
    main->modelView(); // the socket thread takes the model's lock before it calls the hook
    hold->armed = true;

    // 1.75 s counts down 19 as 1.5 s did: either record may be the last one
    // the line shows.
    feed(encodeDatagram(deckRecord(2, 1.75)));
    ASSERT_EQ(entered.wait_for(testing_support::generousWait), std::future_status::ready);
    main->onDeckSelected(0);
    hold->released.set_value();
    feed(encodeDatagram(deckRecord(2, 4.0))); // stored only once the held one was fully handled
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[1].Position == 4.0; }));
    EXPECT_EQ(main->modelView().cueCountdown, 19) << "frozen while no deck is selected";
    EXPECT_EQ(main->modelView().cueName, "Cue2");
}

// Records of a deck that is not selected reach the timecode too, so that
// selecting it hands the outputs a deck already in step. Whichever record
// the hand-over comes with (deck 2's own is sent first here), the first
// motion the outputs get of deck 2 shows it playing, which no single record
// of a deck whose clock never heard of it can show.
TEST_F(MainComponentTest, aDeckThatIsNotSelectedIsFollowedSoThatSelectingItHandsOverItsMotion)
{
    startFed();
    main->onDeckSelected(1);
    // The motion each record hands to the outputs, as MIDI timecode hears of it.
    std::mutex heardLock;
    std::vector<DeckMotion> heard;
    auto follow = main->timecode().onMidi;
    main->timecode().onMidi = [&, follow](const DeckMotion& motion, Timecode::Rate rate, bool send) {
        {
            std::lock_guard<std::mutex> hold(heardLock);
            heard.push_back(motion);
        }
        follow(motion, rate, send);
    };
    main->modelView(); // the socket thread takes the model's lock before it calls the hook

    // Both decks play, deck 2 from 200 s, each sending 60 records a second;
    // deck 1 is selected.
    const auto deck1 = [](int i) { return 10.0 + i / 60.0; };
    const auto deck2 = [](int i) { return 200.0 + 1.05 * i / 60.0; };
    const auto sendAt = [t0 = std::chrono::steady_clock::now()](int i) {
        return t0 + std::chrono::microseconds(1000000 * i / 60);
    };
    int i = 0;
    for (; i < 30; ++i)
    {
        std::this_thread::sleep_until(sendAt(i)); // the source's pace
        feed(encodeDatagram(deckRecord(1, deck1(i))));
        feed(encodeDatagram(deckRecord(2, deck2(i))));
    }
    feed(encodeDatagram(deckRecord(1, deck1(i)))); // handled only after deck 2's last one
    ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.decks[0].Position == deck1(i); }));
    uint32_t oldSelection = 0;
    {
        std::lock_guard<std::mutex> hold(heardLock);
        ASSERT_FALSE(heard.empty());
        oldSelection = heard.back().selection;
    }

    main->onDeckSelected(2);
    ++i;
    std::this_thread::sleep_until(sendAt(i));
    feed(encodeDatagram(deckRecord(2, deck2(i))));
    feed(encodeDatagram(deckRecord(1, deck1(i))));
    std::optional<DeckMotion> handedOver;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            std::lock_guard<std::mutex> hold(heardLock);
            for (const auto& m : heard)
                if (m.selection != oldSelection)
                {
                    handedOver = m;
                    return true;
                }
            return false;
        },
        testing_support::generousWait))
        << "no motion of the new selection reached the outputs";
    EXPECT_TRUE(handedOver->valid);
    EXPECT_TRUE(handedOver->moving) << "deck 2 handed over standing, at " << handedOver->position
                                    << " s: its records before the selection never reached its clock";
    EXPECT_GT(handedOver->speed, 0.0);
    EXPECT_GE(handedOver->position, deck2(0)) << "not deck 2's time";
    EXPECT_LE(handedOver->position, deck2(i) + 0.5) << "not deck 2's time";
}

// "/deck/select" gives the low 8 bits of its value to the selection: 257
// selects deck 1, and a value of 0 or 5 to 255 selects no deck, stored as it
// is, so a following selection of deck 1 is a new selection that reloads the cues.
TEST_F(MainComponentTest, selectionFromOscTakesTheLowEightBits)
{
    startFed({ { "Intro", "Track", 10.0f, {} } });
    loadTrack(1, "Track");
    juce::OSCSender remote;
    ASSERT_TRUE(remote.connect("127.0.0.1", main->currentSettings().oscPort + 1));
    ASSERT_TRUE(remote.send("/deck/select", juce::int32(257)));
    ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 1; }));
    moveTo(1, 5.0, 6);

    // Edits count at once, for the deck selected.
    main->cues().addCue("Early", 7.0f, "Track", {});
    main->offsets().setOffset("Track", 4.0f);
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(main->modelView().deckTcOffset[0], 4.0f);
    EXPECT_EQ(main->modelView().cueName, "Early");
    EXPECT_EQ(main->modelView().cueCountdown, 3);

    ASSERT_TRUE(remote.send("/deck/select", juce::int32(7)));
    ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 7; }));
    feed(encodeDatagram(deckRecord(1, 3.0)));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[0].Position == 3.0; }));
    EXPECT_EQ(main->modelView().cueCountdown, 3) << "deck 1 no longer drives the outputs";

    ASSERT_TRUE(remote.send("/deck/select", juce::int32(1)));
    ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 1; }));
    moveTo(1, 5.75, 2);
    EXPECT_EQ(main->modelView().cueName, "Early") << "7 was stored, so 1 counted as a new selection";

    ASSERT_TRUE(remote.send("/deck/select", juce::int32(2)));
    ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 2; }));
    ASSERT_TRUE(remote.send("/deck/select", juce::int32(0)));
    ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 0; }));
}

//==============================================================================
// The 16 ms refresh, one tick at a time

TEST_F(MainComponentTest, refreshTickByTick)
{
    startFed({ { "Intro", "Track", 10.0f, {} }, { "Drop", "Track", 20.0f, {} } });

    main->refreshNow();
    EXPECT_EQ(main->getStatusLabel().getText(), "Disconnected");
    EXPECT_EQ(main->getTimecodeLabel().getText(), "00:00:00:00");
    EXPECT_EQ(cueText(), "Next Cue 0 : ");
    EXPECT_EQ(cueColour(), juce::Colours::red);
    EXPECT_EQ(main->getEventLogView().getText(), "");

    loadTrack(1, "Track");
    main->onDeckSelected(1);

    feed(controlDatagram("Playing"));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.control.AppState == "Playing"; }));
    // 1 h 2 min 3 s 4 frames at 25 fps, a little past the frame's start.
    moveTo(1, 3723.17, 0);
    // The four fields are published one by one: wait for the whole label.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            const auto tc = main->timecode().current().load();
            return tc.hours == 1 && tc.mins == 2 && tc.secs == 3 && tc.frame == 4;
        },
        testing_support::generousWait));
    main->refreshNow();
    EXPECT_EQ(main->getStatusLabel().getText(), "Playing");
    EXPECT_EQ(main->getTimecodeLabel().getText(), "01:02:03:04");
    EXPECT_EQ(cueText(), "Next Cue 0 : ") << "every cue is behind";

    moveTo(1, 12.5, 8);
    main->refreshNow();
    EXPECT_EQ(cueText(), "Next Cue 8 : Drop");
    EXPECT_EQ(cueColour(), juce::Colours::red);

    // Countdown 1: white at falling alphas over six ticks, then armed again.
    moveTo(1, 19.2, 1);
    std::vector<int> alphas;
    for (int tick = 0; tick < 7; ++tick)
    {
        main->refreshNow();
        EXPECT_EQ(cueText(), "Next Cue 1 : Drop");
        EXPECT_EQ(cueColour().withAlpha(uint8_t(255)), juce::Colours::white) << "tick " << tick;
        alphas.push_back(cueColour().getAlpha());
    }
    EXPECT_EQ(alphas, (std::vector<int> { 255, 204, 153, 102, 51, 0, 255 }));
    for (int tick = 0; tick < 5; ++tick)
        main->refreshNow(); // the armed flash runs out
    moveTo(1, 12.5, 8);
    main->refreshNow();
    EXPECT_EQ(cueColour(), juce::Colours::red) << "another countdown is red again";

    feed(eventDatagram("Play", 1));
    feed(eventDatagram("Pause", 0));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.eventLog.size() == 2; }));
    const auto ticksBefore = main->ticks();
    main->refreshNow();
    EXPECT_EQ(main->getEventLogView().getText(), "Play: 1\nPause: 0\n");
    EXPECT_EQ(main->ticks(), ticksBefore + 1);
}

//==============================================================================
// Damaged positions

namespace
{
/** A MessagePack float (marker 0xcb for 64 bits, 0xca for 32), big-endian. */
template <typename Float>
std::vector<uint8_t> packed(Float v)
{
    using Bits = std::conditional_t<sizeof(Float) == 8, uint64_t, uint32_t>;
    Bits bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    std::vector<uint8_t> b { static_cast<uint8_t>(sizeof(Float) == 8 ? 0xcb : 0xca) };
    for (int i = static_cast<int>(sizeof(Bits)) - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return b;
}

/** A deck record whose Position and Position2 are the given MessagePack
    number, as a source with a fault would send it (the encoder writes only
    64-bit floats), and whose Pitch tells it from the records before. */
std::vector<uint8_t> deckDatagramWithTimes(int wireDeck, const std::vector<uint8_t>& number, double pitch = 0.0)
{
    std::vector<uint8_t> d { static_cast<uint8_t>(MessageKind::Deck), 0x84, 0xa4, 'D', 'e', 'c', 'k',
                             static_cast<uint8_t>(wireDeck) };
    const auto add = [&](const std::string& key, const std::vector<uint8_t>& value) {
        d.push_back(static_cast<uint8_t>(0xa0 | key.size()));
        d.insert(d.end(), key.begin(), key.end());
        d.insert(d.end(), value.begin(), value.end());
    };
    add("Position", number);
    add("Position2", number);
    add("Pitch", packed(pitch));
    return d;
}

/** Frame count of an OpTimeCode packet at 25 fps. */
int artnetFrames(const std::vector<uint8_t>& p)
{
    return ((p[17] * 60 + p[16]) * 60 + p[15]) * 25 + p[14];
}
} // namespace

// A record whose position is not a number (64- or 32-bit NaN), infinite or
// beyond ten days reaches no output: Art-Net, the timecode the LTC and MIDI
// outputs follow, the TCNet layer, the cue countdown and the deck's time on
// its pane, the monitor and the video feed keep the last good record's
// values, and the next good record goes on from there; its other fields
// are taken as they come.
TEST_F(MainComponentTest, damagedPositionsReachNoOutputAndTheLastGoodFrameHolds)
{
    home.supportFolder().createDirectory();
    {
        CueLoader store;
        store.addCue("Drop", 110.0f, "Track", {});
        ASSERT_TRUE(store.saveCues(cuesFile()));
    }
    auto s = testSettings();
    s.fps = 25.0;
    s.sendArtNetTC = true;
    s.artnetIP = "127.0.0.1";
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    UdpProbe artnet(artnet::timecodePort, "127.0.0.1");
    ASSERT_EQ(artnet.port(), artnet::timecodePort);
    start();
    loadTrack(1, "Track");
    main->onDeckSelected(1);
    main->toggleLive();
    ASSERT_TRUE(main->live());

    const std::vector<std::vector<uint8_t>> damaged { packed(std::nan("")), packed(std::nanf("")),
                                                      packed(-std::nan("")), packed(HUGE_VAL), packed(-HUGE_VALF),
                                                      packed(1e7) };
    // A deck playing from 100 s, a record a frame, every third one damaged.
    int good = 0;
    double last = 0.0;
    for (int i = 0; i < 60; ++i)
    {
        if (i % 3 == 1)
            feed(deckDatagramWithTimes(1, damaged[size_t(i / 3) % damaged.size()]));
        else
        {
            last = 100.02 + 0.04 * i;
            feed(encodeDatagram(deckRecord(1, last, last)));
            ++good;
        }
    }
    ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.decks[0].Position == last; }));
    const auto packets = artnet.receiveCount(size_t(good));
    EXPECT_EQ(packets.size(), size_t(good)) << "one Art-Net packet for each good record, none for a damaged one";
    int previous = 0;
    for (const auto& p : packets)
    {
        ASSERT_EQ(p.bytes.size(), artnet::timecodePacketSize);
        EXPECT_GT(artnetFrames(p.bytes), previous) << "a packet went back (00:00:00:00 is frame 0)";
        previous = artnetFrames(p.bytes);
    }
    EXPECT_EQ(previous, static_cast<int>(last * 25));

    // Nothing but damaged records now: everything holds the last good frame.
    const auto before = main->modelView();
    ASSERT_EQ(before.cueName, "Drop");
    const auto label = main->timecode().current().load();
    const int32_t layer = main->tcnet().report().layers[0].positionMs;
    double pitch = 1.0;
    for (const auto& number : damaged)
    {
        SCOPED_TRACE(testing::PrintToString(number));
        pitch += 1.0;
        feed(deckDatagramWithTimes(1, number, pitch));
        ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.decks[0].Pitch == pitch; }));
        EXPECT_EQ(main->modelView().decks[0].Position, last) << "the deck's time on its pane and the feed";
        EXPECT_EQ(main->modelView().decks[0].Position2, last);
        const auto now = main->timecode().current().load();
        EXPECT_EQ(std::make_tuple(now.hours, now.mins, now.secs, now.frame),
                  std::make_tuple(label.hours, label.mins, label.secs, label.frame));
        EXPECT_EQ(main->tcnet().report().layers[0].positionMs, layer) << "TCNet layer 1";
        const auto view = main->modelView();
        EXPECT_EQ(view.cueCountdown, before.cueCountdown);
        EXPECT_EQ(view.cueName, before.cueName);
        feed(encodeDatagram(deckRecord(1, last, last))); // back to the last good position, which sends nothing
        ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.decks[0].Position == last; }));
    }
    EXPECT_TRUE(artnet.receiveAll(200ms).empty()) << "Art-Net from a damaged record";
}

//==============================================================================
// Source boxes

// The file fills and selects its boxes at start; the first refresh after the
// socket thread starts refills every box in address order and keeps each
// selection, without running any box's handler.
TEST_F(MainComponentTest, sourceBoxesFromFileAndRefill)
{
    UdpProbe command(commandPort, "0.0.0.0");
    writeSettings(testSettings());
    writeAssignments({ { 0, "127.0.0.1" }, { 2, "10.0.0.7" } });
    start();

    auto& boxB = main->getDeckSourceBox(2);
    auto& control = main->getControlSourceBox();
    EXPECT_EQ(items(boxB), std::vector<juce::String> { "10.0.0.7" });
    EXPECT_EQ(boxB.getSelectedId(), 1);
    EXPECT_EQ(items(control), std::vector<juce::String> { "127.0.0.1" });
    EXPECT_EQ(control.getSelectedId(), 1);
    for (const int slot : { 1, 3, 4 })
    {
        EXPECT_EQ(main->getDeckSourceBox(slot).getNumItems(), 0) << slot;
        EXPECT_EQ(main->getDeckSourceBox(slot).getTextWhenNothingSelected(),
                  "Deck " + juce::String::charToString(juce::juce_wchar('A' + slot - 1)) + " Source");
    }
    EXPECT_EQ(control.getTextWhenNothingSelected(), "Control Source");
    EXPECT_EQ(main->knownSourcesCopy(), (std::set<juce::String> { "10.0.0.7", "127.0.0.1" }));

    const std::vector<juce::String> both { "10.0.0.7", "127.0.0.1" };
    ASSERT_TRUE(pumpUntil([&] { return items(main->getDeckSourceBox(1)) == both; }));
    for (const int slot : { 1, 2, 3, 4 })
        EXPECT_EQ(items(main->getDeckSourceBox(slot)), both) << slot;
    EXPECT_EQ(items(control), both);
    EXPECT_EQ(boxB.getSelectedId(), 1);
    EXPECT_EQ(control.getSelectedId(), 2);
    for (const int slot : { 1, 3, 4 })
        EXPECT_EQ(main->getDeckSourceBox(slot).getSelectedId(), 0) << slot;
    // No handler ran again: no join notification.
    EXPECT_EQ(joinsAfter(command, 0), 0);

    // A new sender: listed everywhere, every selection kept.
    feed(eventDatagram("Play", 1), "127.0.0.2");
    const std::vector<juce::String> three { "10.0.0.7", "127.0.0.1", "127.0.0.2" };
    ASSERT_TRUE(pumpUntil([&] { return items(control) == three; }));
    for (const int slot : { 1, 2, 3, 4 })
        EXPECT_EQ(items(main->getDeckSourceBox(slot)), three) << slot;
    EXPECT_EQ(boxB.getText(), "10.0.0.7");
    EXPECT_EQ(control.getText(), "127.0.0.1");
    EXPECT_EQ(main->getDeckSourceBox(1).getSelectedId(), 0);
    ASSERT_TRUE(pumpUntil([&] { return DeckAssignments::load(assignmentsFile()).size() == 2; }));
    const auto saved = DeckAssignments::load(assignmentsFile());
    EXPECT_EQ(saved.at(0), "127.0.0.1");
    EXPECT_EQ(saved.at(2), "10.0.0.7");
}

// Spoofed senders cannot crowd out a real one: the known sources keep the
// most recently heard (and every assigned one), so a source heard after 300
// spoofed ones is listed and can be chosen.
TEST_F(MainComponentTest, aSourceHeardAfterManySpoofedSendersIsListed)
{
    writeSettings(testSettings());
    writeAssignments({ { 2, "10.0.0.7" } });
    start();
    for (int i = 0; i < 300; ++i)
        feed(eventDatagram("Play", 1), "127.0." + juce::String(1 + i / 250) + "." + juce::String(1 + i % 250));
    feed(eventDatagram("Play", 1), "127.0.9.9");

    auto& control = main->getControlSourceBox();
    const auto listed = [&](const juce::String& address) {
        const auto all = items(control);
        return std::find(all.begin(), all.end(), address) != all.end();
    };
    EXPECT_TRUE(pumpUntil([&] { return listed("127.0.9.9"); })) << control.getNumItems() << " sources listed";
    EXPECT_TRUE(listed("10.0.0.7")) << "an assigned source is always kept";
    EXPECT_EQ(main->getDeckSourceBox(2).getText(), "10.0.0.7");
    // The senders heard, at their bound, and the assigned one that never sent.
    EXPECT_EQ(size_t(control.getNumItems()), KnownSources::defaultCapacity + 1);
}

// A stream of new (spoofed) senders, one per refresh tick, refills the boxes
// at a bounded rate.
TEST_F(MainComponentTest, aStreamOfNewSendersRefillsTheBoxesAtABoundedRate)
{
    writeSettings(testSettings());
    writeAssignments({ { 1, "10.0.0.7" } });
    start();
    auto& box = main->getDeckSourceBox(1);
    for (int i = 0; i < MainComponent::refillEveryTicks; ++i)
        main->refreshNow(); // the start-up refill, and its interval over

    constexpr int senders = 40;
    int refills = 0;
    for (int i = 0; i < senders; ++i)
    {
        const juce::String from = "127.0.3." + juce::String(i + 1);
        feed(eventDatagram("Play", 1), from);
        ASSERT_TRUE(testing_support::waitUntil([&] { return main->knownSourcesCopy().count(from) == 1; },
                                               testing_support::generousWait));
        const int before = box.getNumItems();
        main->refreshNow();
        refills += box.getNumItems() != before;
    }
    std::printf("%d new senders on %d ticks: %d refills\n", senders, senders, refills);
    EXPECT_LE(refills, senders / MainComponent::refillEveryTicks + 1);
    // Later ticks list the last sender; the selection stays.
    for (int i = 0; i < MainComponent::refillEveryTicks; ++i)
        main->refreshNow();
    EXPECT_EQ(box.getNumItems(), senders + 1);
    EXPECT_EQ(box.getText(), "10.0.0.7");
}

// Refills that keep every box's selection as it was (the first after the
// link starts, then a stream of new senders) write no file and send no join
// notification; a choice in a box still does both, once.
TEST_F(MainComponentTest, refillsThatKeepTheSelectionsWriteNothingAndSendNoJoin)
{
    UdpProbe command(commandPort, "0.0.0.0");
    writeSettings(testSettings());
    writeAssignments({ { 0, "127.0.0.1" }, { 1, "10.0.0.7" }, { 2, "127.0.0.1" } });
    start();
    feed(eventDatagram("Play", 1), "127.0.0.1");
    ASSERT_EQ(joinsAfter(command, 4), 4) << "the link's own join on its first datagram";

    // Each tick's effect: how many times the file was written and how many
    // join datagrams went out.
    int writes = 0, refills = 0;
    const auto tick = [&] {
        assignmentsFile().deleteFile();
        const int before = main->getControlSourceBox().getNumItems();
        main->refreshNow();
        ASSERT_TRUE(testing_support::pumpPosted()); // the boxes' change notifications, if any
        refills += main->getControlSourceBox().getNumItems() != before;
        writes += assignmentsFile().existsAsFile();
    };
    constexpr int senders = 3 * MainComponent::refillEveryTicks;
    for (int i = 0; i < senders; ++i)
    {
        const juce::String from = "127.0.4." + juce::String(i + 1);
        feed(eventDatagram("Play", 1), from);
        ASSERT_TRUE(testing_support::waitUntil([&] { return main->knownSourcesCopy().count(from) == 1; },
                                               testing_support::generousWait));
        tick();
    }
    EXPECT_GE(refills, 3);
    EXPECT_EQ(writes, 0) << "file writes in " << refills << " refills";
    EXPECT_EQ(joinsAfter(command, 0), 0) << "join datagrams in " << refills << " refills";
    EXPECT_EQ(main->getDeckSourceBox(1).getText(), "10.0.0.7");
    EXPECT_EQ(main->getDeckSourceBox(2).getText(), "127.0.0.1");
    EXPECT_EQ(main->getControlSourceBox().getText(), "127.0.0.1");
    EXPECT_EQ(main->getDeckSourceBox(3).getSelectedId(), 0);

    // Choosing another source for deck A: one write, one join notification.
    auto& box = main->getDeckSourceBox(1);
    const int last = box.getNumItems();
    box.setSelectedId(last, juce::sendNotificationAsync);
    const auto chosen = box.getItemText(last - 1);
    ASSERT_NE(chosen, "10.0.0.7");
    assignmentsFile().deleteFile();
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_TRUE(assignmentsFile().existsAsFile());
    EXPECT_EQ(DeckAssignments::load(assignmentsFile()).at(1), chosen);
    EXPECT_EQ(joinsAfter(command, 4), 4);
    EXPECT_EQ(main->deckAssignmentsCopy().at(1), chosen);
}

// Picking a source sets the assignment and writes the file; a deck box also
// sends the join notification (four datagrams), the control box none.
TEST_F(MainComponentTest, pickingASourceInEachKindOfBox)
{
    UdpProbe command(commandPort, "0.0.0.0");
    writeSettings(testSettings());
    start();
    feed(eventDatagram("Play", 1), "127.0.0.5");
    ASSERT_TRUE(pumpUntil([&] { return main->getControlSourceBox().getNumItems() == 1; }));
    joinsAfter(command, 4); // the socket thread's own join on its first datagram

    struct Case
    {
        const char* what;
        int key;
        int joins;
    };
    for (const auto& c : { Case { "deck A", 1, 4 }, Case { "deck C (hidden)", 3, 4 }, Case { "control", 0, 0 } })
    {
        auto& box = c.key == 0 ? main->getControlSourceBox() : main->getDeckSourceBox(c.key);
        box.setSelectedId(1, juce::sendNotificationAsync);
        ASSERT_TRUE(pumpUntil([&] { return DeckAssignments::load(assignmentsFile()).count(c.key) == 1; })) << c.what;
        EXPECT_EQ(main->deckAssignmentsCopy().at(c.key), "127.0.0.5") << c.what;
        EXPECT_EQ(joinsAfter(command, c.joins), c.joins) << c.what;
    }
    const auto text = assignmentsFile().loadFileAsString();
    const auto parsed = juce::JSON::parse(text);
    ASSERT_NE(parsed.getDynamicObject(), nullptr);
    EXPECT_EQ(parsed.getDynamicObject()->getProperties().size(), 5);
    EXPECT_EQ(parsed["deck2"].toString(), "");
    EXPECT_EQ(parsed["deck3"].toString(), "127.0.0.5");
}

//==============================================================================
// Go Live and the autosave

TEST_F(MainComponentTest, goLiveToggleAndAutosaveOnlyWhileNotLive)
{
    startFed();
    main->cues().addCue("Saved", 3.0f, "Track", {});
    main->offsets().setOffset("Track", 1.5f);
    const auto removeBoth = [&] {
        cuesFile().deleteFile();
        offsetsFile().deleteFile();
    };

    auto& button = main->getGoLiveButton();
    struct Step
    {
        bool live;
        const char* text;
        juce::uint32 colour;
    };
    for (const auto& step : { Step { true, "Stop", 0xff800080 }, Step { false, "Go Live", 0xff00008b } })
    {
        removeBoth();
        button.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return main->live() == step.live; }));
        EXPECT_EQ(button.getButtonText(), step.text);
        EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId).getARGB(), step.colour);
        main->autosaveNow();
        EXPECT_EQ(cuesFile().existsAsFile(), !step.live) << step.text;
        EXPECT_EQ(offsetsFile().existsAsFile(), !step.live) << step.text;
    }
    EXPECT_TRUE(cuesFile().loadFileAsString().contains("Saved"));
    EXPECT_TRUE(offsetsFile().loadFileAsString().contains("Track"));
}

TEST_F(MainComponentTest, quittingWhileLiveStillWritesTheStores)
{
    startFed();
    main->cues().addCue("AtQuit", 3.0f, "Track", {});
    main->offsets().setOffset("Track", 2.0f);
    main->toggleLive();
    cuesFile().deleteFile();
    offsetsFile().deleteFile();
    quit();
    EXPECT_TRUE(cuesFile().loadFileAsString().contains("AtQuit"));
    EXPECT_TRUE(offsetsFile().loadFileAsString().contains("Track"));
}

// A full disk (here: writes beyond 2 KiB fail): the autosave
// says so on standard output and in the window's event log, naming the file
// and the reason; the edits stay in memory and the next autosave writes them
// once there is room. At quit the failed save is said before the program
// ends, and the file on disk stays as it was.
TEST_F(MainComponentTest, fullDiskIsReportedAndLosesNothing)
{
    startFed({ { "Old", "Track", 1.0f, "" } });
    const auto onDisk = cuesFile().loadFileAsString();
    const auto path = cuesFile().getFullPathName();
    const auto linesNaming = [&](const juce::String& text) {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines(text))
            if (line.contains(path))
                found.add(line);
        return found;
    };
    const auto addCues = [&](const char* label, int count) {
        for (int i = 0; i < count; ++i)
            main->cues().addCue(label + juce::String(i), 10.0f + float(i), "A track with a rather long title", {});
    };
    addCues("New ", 100);

    // The limit also holds for the file that captures standard output: room
    // for what is printed, not for the cue file.
    constexpr rlim_t room = 2048;
    juce::String printed;
    {
        testing_support::FileSizeLimit full(room);
        ASSERT_TRUE(full.active());
        testing::internal::CaptureStdout();
        main->autosaveNow();
        printed = testing::internal::GetCapturedStdout();
    }
    const auto said = linesNaming(printed);
    ASSERT_EQ(said.size(), 1) << printed;
    const auto reason = juce::String(std::strerror(EFBIG));
    EXPECT_TRUE(said[0].contains(reason)) << said[0];
    main->refreshNow();
    const auto shown = linesNaming(main->getEventLogView().getText());
    ASSERT_EQ(shown.size(), 1) << main->getEventLogView().getText();
    EXPECT_TRUE(shown[0].contains(reason)) << shown[0];
    EXPECT_EQ(cuesFile().loadFileAsString(), onDisk);
    EXPECT_EQ(main->cues().getCues().size(), 101u) << "the edits stay in memory";

    // Room again: the next autosave writes every cue.
    main->autosaveNow();
    {
        CueLoader reread;
        reread.loadCues(cuesFile());
        EXPECT_EQ(reread.getCues().size(), 101u);
    }

    // Full again at quit: said before the end, and the file stays as it was.
    const auto beforeQuit = cuesFile().loadFileAsString();
    addCues("Later ", 50);
    {
        testing_support::FileSizeLimit full(room);
        testing::internal::CaptureStdout();
        quit();
        printed = testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(linesNaming(printed).size(), 1) << printed;
    EXPECT_TRUE(linesNaming(printed)[0].contains(reason));
    EXPECT_EQ(cuesFile().loadFileAsString(), beforeQuit);
}

// Standing problems, per topic: a failure is said unless the same line
// already stands; a success is said only when it ends a standing problem.
TEST(StandingProblemsTable, saysEachProblemOnceAndItsEndOnce)
{
    struct Step
    {
        const char* topic;
        const char* failure; // nullptr: a success
        bool said;
    };
    const Step steps[] = {
        { "a", nullptr, false },     // nothing stood
        { "a", "full", true },
        { "a", "full", false },      // the same, again
        { "b", "full", true },       // another topic stands apart
        { "a", "denied", true },     // another reason
        { "a", nullptr, true },      // over
        { "a", nullptr, false },
        { "a", "full", true },       // back again
        { "b", nullptr, true },
    };
    StandingProblems problems;
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const auto& step = steps[i];
        const bool said = step.failure != nullptr ? problems.failed(step.topic, step.failure)
                                                  : problems.succeeded(step.topic);
        EXPECT_EQ(said, step.said) << "step " << i;
        EXPECT_EQ(problems.stands(step.topic), step.failure != nullptr) << "step " << i;
    }
}

// The event log's last line tells the current state: a save or a chat
// opening that works after a failure says so in one line; one that works
// with nothing failing before adds nothing (not a line per autosave); the
// same failure coming back is said again.
TEST_F(MainComponentTest, theEventLogSaysWhenAProblemIsOver)
{
    startFed({ { "Old", "Track", 1.0f, "" } });
    const auto path = cuesFile().getFullPathName();
    main->cues().addCue("New", 2.0f, "A track with a rather long title", {});
    const auto fullDisk = [&] {
        testing_support::FileSizeLimit full(16);
        ASSERT_TRUE(full.active());
        main->autosaveNow();
    };
    const auto chatWith = [&](const char* secret) {
        auto next = main->currentSettings();
        next.secret = secret;
        main->saveSettings(next);
        main->getChatButton().triggerClick();
        ASSERT_TRUE(testing_support::pumpPosted());
        if (auto* w = main->getChatWindow())
            w->closeButtonPressed();
    };
    struct Round
    {
        const char* name;
        std::function<void()> fail, work;
        juce::String failedLineStart, recoveredLine;
    };
    const Round rounds[] = {
        { "save", fullDisk, [&] { main->autosaveNow(); }, "Could not save " + path + ": ",
          "Saved " + path + " now." },
        { "chat", [&] { chatWith(""); }, [&] { chatWith("0123456789abcdef0123456789abcdef"); },
          "Chat cannot open: the Encryption Secret in Settings is empty.", "Chat opened: the Encryption Secret is set now." },
    };
    const auto log = [&] {
        main->refreshNow();
        return juce::StringArray::fromLines(main->getEventLogView().getText().trimEnd());
    };
    const auto lastLine = [&] { return log()[log().size() - 1]; };
    for (const auto& round : rounds)
    {
        SCOPED_TRACE(round.name);
        round.work();
        const auto before = log();
        round.work();
        EXPECT_EQ(log(), before) << "a success with no failure before says nothing";
        for (const char* time : { "first", "again" })
        {
            SCOPED_TRACE(time);
            round.fail();
            ASSERT_TRUE(lastLine().startsWith(round.failedLineStart)) << log().joinIntoString("\n");
            round.work();
            EXPECT_EQ(lastLine(), round.recoveredLine) << log().joinIntoString("\n");
            const auto recovered = log();
            round.work();
            EXPECT_EQ(log(), recovered) << "a second success says nothing more";
        }
    }
}

// An Import says its result in the window it was started from (the cue list
// and the set list can cover the event log): how many it added, and how many
// it skipped, which lines and why. The event log keeps the skip line, as the
// start-up load says it on standard output, with no word of a backup, as the
// program never writes an imported file.
TEST_F(MainComponentTest, anImportSaysItsResultInItsOwnWindowAndTheEventLog)
{
    startFed({ { "Kept", "Track", 5.0f, "" } });
    main->offsets().setOffset("Kept", 7.0);
    struct Case
    {
        const char* name;
        std::string text, clean;
        std::function<CueListComponent*()> cueTable;
        std::function<SetlistComponent*()> setList;
        const char* word;
        const char* things;
        const char* skipped;
    };
    const auto cuelist = [&]() -> CueListComponent* {
        main->getCuelistButton().triggerClick();
        return pumpUntil([&] { return main->getCuelistWindow() != nullptr; })
                   ? main->getCuelistWindow()->cueList.get() : nullptr;
    };
    const auto setlist = [&]() -> SetlistComponent* {
        main->getSetlistButton().triggerClick();
        return pumpUntil([&] { return main->getSetlistWindow() != nullptr; })
                   ? main->getSetlistWindow()->content.get() : nullptr;
    };
    const Case cases[] = {
        { "cue list", "Kept,Track,1,\nIntro,Track,1,\nbroken\n", "A,T,1,\nB,T,2,\n", cuelist, nullptr,
          "Imported 1 cue from ", "2 cues", "Skipped 2 cue records of " },
        { "deck pane", "Kept,Track,1,\nPane,Track,1,\nbroken\n", "C,T,1,\nD,T,2,\n",
          [&] { return main->getDeckComponent(1).cueList.get(); }, nullptr, "Imported 1 cue from ", "2 cues",
          "Skipped 2 cue records of " },
        { "set list", "Kept,2\nTrack,2\nbroken\n", "A,1\nB,2\n", nullptr, setlist, "Imported 1 title from ",
          "2 titles", "Skipped 2 offset lines of " },
    };
    const auto lastLogLine = [&] {
        main->refreshNow();
        const auto lines = juce::StringArray::fromLines(main->getEventLogView().getText().trimEnd());
        return lines[lines.size() - 1];
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = home.home().getChildFile(juce::String(c.name).replace(" ", "_") + ".csv");
        const auto clean = home.home().getChildFile(juce::String(c.name).replace(" ", "_") + "_clean.csv");
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
        ASSERT_TRUE(clean.replaceWithData(c.clean.data(), c.clean.size()));
        auto* cues = c.cueTable ? c.cueTable() : nullptr;
        auto* offsets = c.setList ? c.setList() : nullptr;
        ASSERT_TRUE(cues != nullptr || offsets != nullptr);
        auto& notice = cues != nullptr ? cues->notice : offsets->notice;
        const auto import = [&](const juce::File& f) {
            if (cues != nullptr)
                cues->importFrom(f);
            else
                offsets->importFrom(f);
        };

        import(file);
        const auto said = lastLogLine();
        EXPECT_TRUE(said.startsWith(c.skipped + file.getFullPathName() + " (line 1: ")) << said;
        EXPECT_TRUE(said.contains("; line 3: ")) << said;
        EXPECT_FALSE(said.contains(".bak")) << said;
        EXPECT_TRUE(notice.isVisible());
        EXPECT_EQ(notice.getText(), c.word + file.getFileName() + ". " + said);
        EXPECT_TRUE(notice.getParentComponent()->getLocalBounds().contains(notice.getBounds()))
            << notice.getBounds().toString();

        import(clean);
        EXPECT_TRUE(notice.isVisible());
        EXPECT_EQ(notice.getText(), "Imported " + juce::String(c.things) + " from " + clean.getFileName() + ".");
    }
}

//==============================================================================
// Deck panes

// Selection marks: deck 3 or 4 marks all four panes (hidden ones too); deck 1
// or 2 marks C and D only with four decks; 0, values above 4 and the deck
// already selected leave every mark as it is.
TEST_F(MainComponentTest, selectionMarksThePanes)
{
    const juce::uint32 selectedColour = 0xffbe8214, otherColour = 0xff148214;
    for (const bool four : { false, true })
    {
        SCOPED_TRACE(four ? "four decks" : "two decks");
        startFed({}, four);
        const auto marks = [&] {
            std::vector<int> m;
            for (int slot = 1; slot <= 4; ++slot)
                m.push_back(main->getDeckComponent(slot).selected ? 1 : 0);
            return m;
        };
        const auto colourOf = [&](int slot) {
            return main->getDeckComponent(slot).liveButton.findColour(juce::TextButton::buttonColourId).getARGB();
        };

        main->onDeckSelected(3);
        EXPECT_EQ(marks(), (std::vector<int> { 0, 0, 1, 0 }));
        for (int slot = 1; slot <= 4; ++slot)
            EXPECT_EQ(colourOf(slot), slot == 3 ? selectedColour : otherColour) << slot;

        main->onDeckSelected(1);
        EXPECT_EQ(marks(), four ? (std::vector<int> { 1, 0, 0, 0 }) : (std::vector<int> { 1, 0, 1, 0 }))
            << "without four decks panes C and D keep their marks";
        EXPECT_EQ(colourOf(3), four ? otherColour : selectedColour);

        const auto before = marks();
        for (const int value : { 1, 0, 9 })
        {
            main->onDeckSelected(uint8_t(value));
            EXPECT_EQ(marks(), before) << value;
        }

        // A pane's Live button selects its deck.
        main->getDeckComponent(2).liveButton.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return main->currentSelectedDeck() == 2; }));
        EXPECT_TRUE(main->getDeckComponent(2).selected);
        quit();
    }
}

// One tick copies each deck record into its pane; new metadata reaches the
// panes' titles, artists and albums. Panes C and D are left alone with two decks.
TEST_F(MainComponentTest, refreshFillsThePanes)
{
    for (const bool four : { false, true })
    {
        SCOPED_TRACE(four ? "four decks" : "two decks");
        startFed({}, four);
        for (int deck = 1; deck <= 4; ++deck)
        {
            const auto n = std::to_string(deck);
            feed(encodeDatagram(metaRecord(deck, "Title " + n, "Artist " + n, "Album " + n)));
            auto record = deckRecord(deck, 10.0 * deck, 2.5 * deck, deck, 120.0 + deck);
            feed(encodeDatagram(record));
        }
        ASSERT_TRUE(waitForModel([](const DeckModelView& v) {
            for (int i = 0; i < 4; ++i)
                if (v.metas[size_t(i)].Album.empty() || v.decks[size_t(i)].Position == 0.0)
                    return false;
            return true;
        }));
        // The panes' artist and album follow a flag the socket thread raises
        // after the model: tick until the last pane shown has them.
        const int lastShown = four ? 4 : 2;
        ASSERT_TRUE(refreshUntil([&] {
            return main->getDeckComponent(lastShown).albumLabel.getText() == "Album " + juce::String(lastShown);
        }));
        for (int slot = 1; slot <= 4; ++slot)
        {
            SCOPED_TRACE(slot);
            const auto& pane = main->getDeckComponent(slot);
            const bool shown = four || slot <= 2;
            const auto n = juce::String(slot);
            EXPECT_EQ(pane.title, shown ? "Title " + n : juce::String());
            EXPECT_EQ(pane.artistLabel.getText(), shown ? "Artist " + n : juce::String());
            EXPECT_EQ(pane.albumLabel.getText(), shown ? "Album " + n : juce::String());
            EXPECT_EQ(pane.position, shown ? 10.0 * slot : 0.0);
            EXPECT_EQ(pane.beatPosition, shown ? 2.5 * slot : 0.0);
            EXPECT_EQ(pane.progress, shown ? 10.0 * slot / 300.0 : 0.0);
            EXPECT_EQ(pane.beatCounter.beat, shown ? slot : 0);
        }

        // The beat counter: a beat of 5 or more clears it.
        struct Step
        {
            int beat, shown;
        };
        for (const auto step : { Step { 3, 3 }, Step { 7, 0 }, Step { 2, 2 }, Step { -1, -1 } })
        {
            feed(encodeDatagram(deckRecord(1, 50.0 + step.beat, 0.0, step.beat)));
            ASSERT_TRUE(waitForModel([&](const DeckModelView& v) { return v.decks[0].Beat == step.beat; }));
            main->refreshNow();
            EXPECT_EQ(main->getDeckComponent(1).beatCounter.beat, step.shown) << step.beat;
        }
        quit();
    }
}

//==============================================================================
// Controls as built

TEST_F(MainComponentTest, controlsAsBuilt)
{
    for (const bool hideCues : { false, true })
    {
        SCOPED_TRACE(hideCues ? "cues hidden" : "cues shown");
        auto s = testSettings();
        s.hideCues = hideCues;
        writeSettings(s);
        start();

        EXPECT_EQ(main->getStatusLabel().getText(), "Disconnected");
        EXPECT_EQ(main->getTimecodeLabel().getText(), "0:00:00:00") << "until the first tick";
        EXPECT_EQ(main->getTimecodeLabel().getFont().getHeight(), hideCues ? 120.0f : 90.0f);
        EXPECT_EQ(main->getCueLabel().getParentComponent() == main.get(), !hideCues);
        EXPECT_EQ(main->getCueLabel().isVisible(), !hideCues);
        const auto& onTop = main->getAlwaysOnTopButton();
        EXPECT_EQ(onTop.getButtonText(), juce::String::fromUTF8("\xf0\x9f\xab\xa7"));
        EXPECT_EQ(onTop.findColour(juce::TextButton::buttonColourId).getAlpha(), 0);
        EXPECT_EQ(onTop.findColour(juce::TextButton::buttonOnColourId).getAlpha(), 0);
        EXPECT_EQ(main->getGoLiveButton().getButtonText(), "Go Live");
        EXPECT_EQ(main->getGoLiveButton().findColour(juce::TextButton::buttonColourId).getARGB(), 0xff00008bu);
        {
            auto& log = main->getEventLogView();
            const auto shot = log.createComponentSnapshot(log.getLocalBounds());
            EXPECT_EQ(shot.getPixelAt(log.getWidth() / 2, log.getHeight() / 2), juce::Colours::black);
        }
        for (int slot = 1; slot <= 4; ++slot)
            EXPECT_EQ(main->getDeckSourceBox(slot).findColour(juce::ComboBox::backgroundColourId),
                      juce::Colours::black);

        // The layout is the pure one at the component's size.
        const auto l = computeMainLayout(main->getWidth(), main->getHeight(), false);
        EXPECT_EQ(main->getGoLiveButton().getBounds(), l.goLive);
        EXPECT_EQ(main->getControlSourceBox().getBounds(), l.controlSource);
        EXPECT_EQ(main->getDeckSourceBox(2).getBounds(), l.sourceBoxes[1]);
        EXPECT_EQ(main->getDeckComponent(2).getBounds(), l.decks[1]);
        EXPECT_EQ(main->getEventLogView().getBounds(), l.eventLog);
        quit();
    }
}

// The stored cues are read once at start: a record that cannot be read is
// reported once, and the readable ones arm for their track.
TEST_F(MainComponentTest, cueFileIsReadOnceAtStart)
{
    home.supportFolder().createDirectory();
    {
        CueLoader store;
        store.addCue("Intro", 10.0f, "Track", "local x = 1");
        ASSERT_TRUE(store.saveCues(cuesFile()));
    }
    ASSERT_TRUE(cuesFile().appendText("broken\n"));
    const auto out = startPrinting();
    int skipped = 0;
    for (const auto& line : juce::StringArray::fromLines(out))
        skipped += line.contains("Skipped 1 cue record of") ? 1 : 0;
    EXPECT_EQ(skipped, 1) << out;
    loadTrack(1, "Track");
    main->onDeckSelected(1);
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);
}

// A cue file with positions the program cannot take as written (not wholly
// a number, fields that do not fit, beyond ten days) loads the other cues;
// the skipped lines are named with why in the event log and on standard
// output, at start-up and at Import alike; the store's own file as written
// is kept aside before the next save writes over it.
TEST_F(MainComponentTest, hostileCuePositionsAreSkippedAtStartAndAtImport)
{
    const std::string hostile = "Intro,Track,10,local x = 1\n" // 1
                                "Letters,Track,abc\n"          // 2
                                "Empty,Track,\n"               // 3
                                "Tail,Track,12abc\n"           // 4
                                "Frames,Track,0:0:1.5:0\n"     // 5
                                "Huge,Track,99999999:0:0:0\n"  // 6
                                "Wraps,Track,1193047:0:0:0\n"; // 7
    const auto skippedLine = [](const juce::File& f) {
        return "Skipped 6 cue records of " + f.getFullPathName()
               + " (line 2: \"abc\" is not a number; line 3: it is empty; line 4: \"12abc\" is not a number; line 5: "
                 "\"0:0:1.5:0\" is not a time in H:M:S:F with whole numbers; line 6: \"99999999:0:0:0\" is beyond ten "
                 "days; and 1 more)";
    };
    const auto lastLogLine = [&] {
        main->refreshNow();
        const auto lines = juce::StringArray::fromLines(main->getEventLogView().getText().trimEnd());
        return lines[lines.size() - 1];
    };
    const auto labels = [&] {
        juce::StringArray all;
        for (const auto& cue : main->cues().getCues())
            all.add(cue.label);
        return all.joinIntoString(",");
    };

    // At start-up, from the store's own file.
    ASSERT_TRUE(home.supportFolder().createDirectory());
    ASSERT_TRUE(cuesFile().replaceWithData(hostile.data(), hostile.size()));
    const auto out = startPrinting();
    const auto atStart = skippedLine(cuesFile()) + "; it is kept as " + cuesFile().getFullPathName()
                         + ".bak before it is next written";
    EXPECT_TRUE(juce::StringArray::fromLines(out).contains(atStart)) << out;
    EXPECT_EQ(lastLogLine(), atStart);
    {
        // Read where it shows, from its beginning, though it takes more lines than the log.
        const auto& log = main->getEventLogView();
        const auto report = log.eventArea(0);
        EXPECT_GT(report.getHeight(), log.getHeight());
        EXPECT_TRUE(log.shownArea().contains(report.withHeight(EventLogView::lineHeight())))
            << report.toString() << " shown " << log.shownArea().toString();
    }
    EXPECT_EQ(labels(), "Intro");
    loadTrack(1, "Track");
    main->onDeckSelected(1);
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);

    main->autosaveNow();
    EXPECT_EQ(cuesFile().getSiblingFile("last_cues.csv.bak").loadFileAsString().toStdString(), hostile);
    EXPECT_EQ(cuesFile().loadFileAsString(), "Intro,Track,10,local x = 1\n");

    // At Import, from a file the program never writes: no backup promised.
    const auto imported = home.home().getChildFile("hostile.csv");
    const auto renamed = juce::String(hostile).replace("Intro", "Imported").toStdString();
    ASSERT_TRUE(imported.replaceWithData(renamed.data(), renamed.size()));
    main->getCuelistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->getCuelistWindow() != nullptr; }));
    main->getCuelistWindow()->cueList->importFrom(imported);
    EXPECT_EQ(lastLogLine(), skippedLine(imported));
    EXPECT_EQ(labels(), "Intro,Imported");
    EXPECT_EQ(imported.loadFileAsString().toStdString(), renamed) << "an imported file is never written";
}

// A cue written H:M:S:F is armed with its script at start-up, a script that
// does not compile says so as any other, and the next save writes both back.
TEST_F(MainComponentTest, clockFormCuesKeepTheirScriptsFromStartUpToTheNextSave)
{
    const std::string written = "Drop,Track,0:0:1:0,\"x = 1\"\n"
                                "Broken,Track,0:0:2:15,\"this is not lua\"\n";
    ASSERT_TRUE(home.supportFolder().createDirectory());
    ASSERT_TRUE(cuesFile().replaceWithData(written.data(), written.size()));
    const auto out = startPrinting();
    EXPECT_TRUE(out.contains("Cue \"Broken\" of track \"Track\" not registered, its script does not compile")) << out;
    EXPECT_FALSE(out.contains("Skipped")) << out;
    loadTrack(1, "Track");
    main->onDeckSelected(1);
    ASSERT_EQ(main->scripts().armedTriggers().size(), 1u);
    EXPECT_EQ(main->scripts().armedTriggers()[0].time, 1.0);

    main->autosaveNow();
    EXPECT_EQ(cuesFile().loadFileAsString(), "Drop,Track,1,x = 1\nBroken,Track,2.5,this is not lua\n");
    EXPECT_FALSE(cuesFile().getSiblingFile("last_cues.csv.bak").exists());
}

// Pictures of the main window for a person to look at (written under
// "artefacts" in the working folder, never compared): two and four decks,
// live and not live, after one refresh with a little deck data.
TEST_F(MainComponentTest, screenshotsForReview)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("artefacts");
    ASSERT_TRUE(folder.createDirectory());
    for (const bool four : { false, true })
    {
        startFed({ { "Drop", "Title 1", 20.0f, {} } }, four);
        for (int deck = 1; deck <= (four ? 4 : 2); ++deck)
        {
            const auto n = std::to_string(deck);
            feed(encodeDatagram(metaRecord(deck, "Title " + n, "Artist " + n, "Album " + n)));
            feed(encodeDatagram(deckRecord(deck, 12.5 * deck, 3.0 * deck, deck, 124.0)));
        }
        feed(controlDatagram("Playing"));
        feed(eventDatagram("Play", 1));
        ASSERT_TRUE(waitForModel([&](const DeckModelView& v) {
            return v.metas[four ? 3 : 1].Title.size() > 0 && v.decks[four ? 3 : 1].Position > 0.0
                && !v.eventLog.empty() && v.control.AppState == "Playing";
        }));
        main->onDeckSelected(1);
        feed(encodeDatagram(deckRecord(1, 12.5, 3.0, 1, 124.0)));
        ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.cueCountdown == 8; }));
        for (const bool live : { false, true })
        {
            if (main->live() != live)
                main->toggleLive();
            main->refreshNow();
            const auto image = main->createComponentSnapshot(main->getLocalBounds());
            const auto file = folder.getChildFile(juce::String("main-") + (four ? "four" : "two") + "-decks-"
                                                  + (live ? "live" : "not-live") + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
            EXPECT_EQ(image.getHeight(), four ? 1100 : 700);
        }
        quit();
    }
}

// A deck that has had no track title has no cues, not every cue of the store.
TEST_F(MainComponentTest, deckWithoutTitleHasNoCues)
{
    startFed({ { "Intro", "Track", 10.0f, {} } });
    main->onDeckSelected(1);
    feed(encodeDatagram(deckRecord(1, 5.0)));
    feed(encodeDatagram(deckRecord(1, 6.0))); // stored only once the first one was fully handled
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.decks[0].Position == 6.0; }));
    EXPECT_EQ(main->modelView().cueCountdown, 0);
    EXPECT_EQ(main->modelView().cueName, "");
    loadTrack(1, "Track");
    main->onDeckSelected(2);
    main->onDeckSelected(1);
    moveTo(1, 5.5, 5);
}

// A cue deleted in the cue-list window leaves the deck pane showing its track,
// the next-cue countdown and the armed scripts at once, and stays gone after
// the window closes and after the pane's Reload.
TEST_F(MainComponentTest, cueDeletedInTheCueListIsGoneFromThePaneAndNeverFires)
{
    startFed({ { "Intro", "Track", 10.0f, "local x = 1" }, { "Confetti 95", "Track", 95.0f, "local y = 2" } });
    loadTrack(1, "Track");
    main->onDeckSelected(1);
    auto& pane = main->getDeckComponent(1);
    const auto paneLabels = [&pane] {
        juce::StringArray labels;
        for (const auto& row : pane.cueList->getRows())
            labels.add(row[CueListComponent::labelCell]);
        return labels.joinIntoString(",");
    };
    ASSERT_TRUE(refreshUntil([&] { return paneLabels() == "Intro,Confetti 95"; })) << paneLabels();
    ASSERT_EQ(main->scripts().armedTriggers().size(), 2u);
    moveTo(1, 50.0, 46);
    EXPECT_EQ(main->modelView().cueName, "Confetti 95");

    main->getCuelistButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->getCuelistWindow() != nullptr; }));
    auto& table = *main->getCuelistWindow()->cueList;
    table.refresh();
    int row = -1;
    for (int r = 0; r < int(table.getRows().size()); ++r)
        if (table.cellText(r, CueListComponent::labelCell) == "Confetti 95")
            row = r;
    ASSERT_GE(row, 0);
    table.table.selectRow(row);
    table.deleteButton.onClick();

    EXPECT_FALSE(main->cues().getAllCuesForTrack("Track")->size() != 1u) << "the store lost it";
    EXPECT_EQ(paneLabels(), "Intro") << "the pane shows it while the window is open";
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u) << "its script is still armed";
    moveTo(1, 51.0, 0);
    EXPECT_EQ(main->modelView().cueName, "") << "still counted down to";

    main->getCuelistWindow()->closeButtonPressed();
    main->refreshNow();
    EXPECT_EQ(paneLabels(), "Intro") << "after the window closed";
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);

    pane.reloadButton.onClick();
    main->refreshNow();
    EXPECT_EQ(paneLabels(), "Intro") << "after Reload";
    EXPECT_EQ(main->scripts().armedTriggers().size(), 1u);
    moveTo(1, 52.0, 0);
}
