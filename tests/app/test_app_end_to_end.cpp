// End-to-end runs of the viewer with its real sockets on loopback: the deck
// source simulator feeds the main component (in-process, or the shipped
// program where the process itself is the subject) and test receivers check
// Art-Net, OSC, the multicast relay, the deck model and the cache folder.
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "link/FileTransfer.h"
#include "settings/AppPaths.h"
#include "settings/SettingsFile.h"
#include "SpawnedApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_osc/juce_osc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

using namespace std::chrono_literals;
using testing_support::pumpUntil;
using testing_support::TempHome;
using testing_support::UdpProbe;

namespace
{
constexpr int dataPort = 3650;
constexpr int oscOutPort = 9100;
constexpr int fps = 25;

juce::File simulator() { return juce::File(TINDREL_TOOLS_DIR).getChildFile("deck_source_sim"); }

/** Runs the simulator to its end while the message loop keeps turning. */
testing_support::ProcessResult runSimulator(const juce::StringArray& options)
{
    juce::StringArray args { simulator().getFullPathName() };
    args.addArray(options);
    return testing_support::runProcess(args, 30s, [](juce::ChildProcess& p) {
        pumpUntil([&p] { return !p.isRunning(); }, 25s);
    });
}

void writeSetup(const Settings& settings, const DeckAssignments::Map& assignments)
{
    ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(settings)));
    ASSERT_TRUE(DeckAssignments::save(DeckAssignments::defaultFile(), assignments));
}

Settings liveOutputSettings()
{
    auto s = SettingsFile::defaults();
    s.fps = fps;
    s.sendArtNetTC = true;
    s.artnetIP = "127.0.0.1";
    s.sendOSC = true;
    s.oscIP = "127.0.0.1";
    s.oscPort = static_cast<uint16_t>(oscOutPort);
    return s;
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

juce::File writeSourceFile(const juce::File& folder, const std::vector<uint8_t>& bytes)
{
    auto f = folder.getChildFile("source.bin");
    f.replaceWithData(bytes.data(), bytes.size());
    return f;
}

bool fileHolds(const juce::File& f, const std::vector<uint8_t>& bytes)
{
    juce::MemoryBlock content;
    return f.existsAsFile() && f.loadFileAsData(content) && content.getSize() == bytes.size()
           && std::memcmp(content.getData(), bytes.data(), bytes.size()) == 0;
}

/** Frame count of an OpTimeCode packet (Type 1, 25 fps). */
int artnetFrameCount(const std::vector<uint8_t>& p)
{
    return ((p[17] * 60 + p[16]) * 60 + p[15]) * fps + p[14];
}

/** A relay receiver: bound to the group address on the relay port (the viewer
    holds 127.0.0.1 on the same port) and joined to the group on loopback. */
std::unique_ptr<UdpProbe> relayReceiver()
{
    auto probe = std::make_unique<UdpProbe>(DeckLink::relayPort, DeckLink::multicastGroup);
    if (probe->port() != DeckLink::relayPort)
        return nullptr;
    ip_mreq request {};
    request.imr_multiaddr.s_addr = ::inet_addr(DeckLink::multicastGroup);
    request.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(probe->socket().getRawSocketHandle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
        return nullptr;
    return probe;
}

class OscCollector final : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    void oscMessageReceived(const juce::OSCMessage& m) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(m);
    }
    std::optional<juce::OSCMessage> latest(const juce::String& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->getAddressPattern().toString() == address)
                return *it;
        return std::nullopt;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }
    /** The first string of every message to `address`, in arrival order. */
    std::vector<juce::String> strings(const juce::String& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<juce::String> found;
        for (const auto& m : messages)
            if (m.getAddressPattern().toString() == address && m.size() > 0 && m[0].isString())
                found.push_back(m[0].getString());
        return found;
    }

private:
    std::mutex mutex;
    std::vector<juce::OSCMessage> messages;
};

/** The main window with its component, built from the files in a fresh home. */
class AppInProcess : public ::testing::Test
{
protected:
    void start(const Settings& settings, const DeckAssignments::Map& assignments)
    {
        writeSetup(settings, assignments);
        // Not the program's own title: tests that close the program's window by
        // title on the shared display must not reach this in-process one.
        window = std::make_unique<KolmaroLTCApplication::MainWindow>("TindrelViewer (in-process)");
        app = &window->getMainComponent();
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(app->dataLink().isRunning()) << "data socket not bound";
    }

    void TearDown() override { window.reset(); }

    /** Hears, from now on, what the viewer and its scripts send over OSC. */
    void listenToOsc()
    {
        ASSERT_TRUE(oscIn.connect(oscOutPort));
        oscIn.addListener(&osc);
    }

    /** Once everything sent has been handled (`marker` as flushWith) and
        every fired script has run: how often each cue said its name. */
    std::map<juce::String, int> firings(const juce::String& marker)
    {
        std::map<juce::String, int> times;
        EXPECT_TRUE(flushWith(marker));
        EXPECT_TRUE(app->scripts().waitForIdle(5s));
        pumpUntil([] { return false; }, 200ms);
        for (const auto& label : osc.strings("/fired"))
            ++times[label];
        return times;
    }

    /** Sends one event from the control address and waits until the log shows
        it: everything sent before it has then been handled. */
    bool flushWith(const juce::String& marker)
    {
        DeckEvent e;
        e.Event = marker.toStdString();
        e.Value = 0;
        sender.send("127.0.0.1", dataPort, encodeDatagram(e));
        return pumpUntil(
            [&] {
                const auto log = app->modelView().eventLog;
                return !log.empty() && log.back() == marker + ": 0";
            },
            testing_support::generousWait);
    }

    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    UdpProbe sender { 0, "127.0.0.1" };
    OscCollector osc; // outlives the receiver that calls it
    juce::OSCReceiver oscIn;
    std::unique_ptr<KolmaroLTCApplication::MainWindow> window;
    MainComponent* app = nullptr;
};
} // namespace

TEST_F(AppInProcess, liveArtNetFollowsTheSimulatedDeckAndOscTimecodeMatchesIt)
{
    UdpProbe artnet(artnet::timecodePort, "127.0.0.1");
    ASSERT_EQ(artnet.port(), artnet::timecodePort);
    listenToOsc();

    start(liveOutputSettings(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    app->onDeckSelected(1);

    // Not live: the deck moves, the timecode advances, no Art-Net goes out.
    ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", "100", "--duration", "0.5" }).exitCode, 0);
    ASSERT_TRUE(flushWith("offline"));
    EXPECT_GT(app->timecode().current().load().frame + app->timecode().current().load().secs, 0);
    EXPECT_FALSE(artnet.receive(100ms).has_value()) << "Art-Net while not live";

    app->getGoLiveButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return app->live(); }, testing_support::generousWait)) << "Go Live did not take";
    const double playSeconds = 1.5;
    ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", "100", "--duration", juce::String(playSeconds) }).exitCode, 0);
    ASSERT_TRUE(flushWith("played"));
    const auto packets = artnet.receiveAll(200ms);

    const int expected = static_cast<int>(playSeconds * fps);
    ASSERT_GE(static_cast<int>(packets.size()), expected * 8 / 10);
    const std::vector<uint8_t> header { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0 };
    std::vector<int> frames;
    for (const auto& p : packets)
    {
        ASSERT_EQ(p.bytes.size(), artnet::timecodePacketSize);
        ASSERT_TRUE(std::equal(header.begin(), header.end(), p.bytes.begin()));
        EXPECT_EQ(p.bytes[18], 1) << "Type for 25 fps";
        EXPECT_EQ(p.senderPort, dataPort) << "sent through the data socket";
        frames.push_back(artnetFrameCount(p.bytes));
    }
    // The simulator starts at 0 s and plays `playSeconds`: one packet per frame,
    // in order. A descheduled simulator may skip a frame now and then.
    EXPECT_LE(frames.front(), 2);
    EXPECT_GE(frames.back(), static_cast<int>((playSeconds - 0.2) * fps));
    EXPECT_LE(frames.back(), expected);
    int singleSteps = 0;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        EXPECT_GT(frames[i], frames[i - 1]) << "frames out of order or repeated at " << i;
        singleSteps += frames[i] == frames[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_GE(singleSteps * 10, static_cast<int>(frames.size() - 1) * 8) << "too many skipped frames";

    // A control record makes the viewer mirror its state; "/tc" is the frame
    // last sent. Messages of the simulator's control records may still be on
    // their way, so the wait is for the values themselves.
    osc.clear();
    Control c;
    c.AppState = "Playing";
    sender.send("127.0.0.1", dataPort, encodeDatagram(c));
    const auto& last = packets.back().bytes;
    const auto tcIsLastFrame = [&] {
        const auto tc = osc.latest("/tc");
        if (!tc.has_value() || tc->size() != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            if (!(*tc)[i].isInt32() || (*tc)[i].getInt32() != last[size_t(17 - i)])
                return false;
        return true;
    };
    const auto metaIsTrack = [&] {
        const auto meta = osc.latest("/meta");
        return meta.has_value() && meta->size() == 1 && (*meta)[0].isString() && (*meta)[0].getString() == "Track 1";
    };
    EXPECT_TRUE(testing_support::waitUntil([&] { return osc.latest("/beat").has_value() && tcIsLastFrame() && metaIsTrack(); },
                                           testing_support::generousWait))
        << "/tc " << (osc.latest("/tc") ? osc.latest("/tc")->size() : 0) << " arguments, last Art-Net frame "
        << int(last[17]) << ":" << int(last[16]) << ":" << int(last[15]) << ":" << int(last[14]);

    // Off again: nothing more.
    app->getGoLiveButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !app->live(); }, testing_support::generousWait));
    ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", "100", "--duration", "0.5" }).exitCode, 0);
    ASSERT_TRUE(flushWith("stopped"));
    EXPECT_FALSE(artnet.receive(100ms).has_value()) << "Art-Net after going off-line";
}

TEST_F(AppInProcess, unicastRelayCarriesEveryDatagramUnchanged)
{
    auto relay = relayReceiver();
    ASSERT_NE(relay, nullptr);
    start(SettingsFile::defaults(), {});

    Control c;
    Deck d;
    d.Deck = 1;
    d.Position = 12.5;
    Meta m;
    m.Deck = 2;
    m.Title = "T";
    DeckEvent e;
    e.Event = "Play";
    e.Value = 1;
    const uint8_t payload[3] = { 1, 2, 3 };
    const std::vector<std::vector<uint8_t>> sent {
        encodeDatagram(c), encodeDatagram(d), encodeDatagram(m), encodeDatagram(e),
        buildFileChunk("x", 3, 0, payload, 3),
        { 7, 1, 2, 3 },  // a kind nobody handles
        { 1, 0xc1 },     // a body that does not decode
    };
    for (const auto& bytes : sent)
        ASSERT_TRUE(sender.send("127.0.0.1", dataPort, bytes));

    std::vector<std::vector<uint8_t>> relayed;
    testing_support::waitUntil(
        [&] {
            if (auto got = relay->receive(50ms))
            {
                EXPECT_EQ(got->senderPort, dataPort) << "relayed through the data socket";
                relayed.push_back(got->bytes);
            }
            return relayed.size() >= sent.size();
        },
        testing_support::generousWait);
    EXPECT_EQ(relayed, sent);
}

TEST_F(AppInProcess, onlyAssignedSendersChangeTheModelAndTheCacheFolder)
{
    start(SettingsFile::defaults(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    const auto content = randomBytes(50'000);
    const auto source = writeSourceFile(home.home(), content);

    // A host nobody assigned: seen, but none of its records, events or files count.
    ASSERT_EQ(runSimulator({ "--bind", "127.0.0.2", "--decks", "2", "--duration", "0.3", "--event", "Play:1",
                             "--file", source.getFullPathName(), "--file-id", "stranger.dat" })
                  .exitCode,
              0);
    ASSERT_TRUE(flushWith("marker"));
    {
        const auto sources = app->knownSourcesCopy();
        EXPECT_EQ(sources.count("127.0.0.2"), 1u);
        const auto v = app->modelView();
        EXPECT_EQ(v.control.AppState, "Disconnected");
        EXPECT_EQ(v.decks[0].Deck, 0);
        EXPECT_EQ(v.decks[0].Position, 0.0);
        EXPECT_EQ(v.metas[0].Title, "");
        EXPECT_EQ(v.eventLog, std::vector<juce::String> { "marker: 0" });
        EXPECT_FALSE(AppPaths::cacheFolder().getChildFile("stranger.dat").exists());
    }

    // The assigned host: deck 1 and control are taken, deck 2 (unassigned) is not;
    // fifteen events leave the last fourteen; the shuffled chunks make the file.
    juce::StringArray options { "--decks", "2", "--duration", "0.3", "--file", source.getFullPathName(),
                                "--file-id", "wave.dat", "--chunk", "1000", "--shuffle" };
    std::vector<juce::String> expectedLog;
    for (int i = 1; i <= 15; ++i)
    {
        options.addArray({ "--event", "E" + juce::String(i) + ":" + juce::String(i) });
        if (i > 1)
            expectedLog.push_back("E" + juce::String(i) + ": " + juce::String(i));
    }
    ASSERT_EQ(runSimulator(options).exitCode, 0);
    const auto cached = AppPaths::cacheFolder().getChildFile("wave.dat");
    EXPECT_TRUE(pumpUntil([&] { return fileHolds(cached, content); }, testing_support::generousWait))
        << "cache file missing or different";
    EXPECT_TRUE(pumpUntil([&] { return app->modelView().eventLog == expectedLog; }, testing_support::generousWait));
    const auto v = app->modelView();
    EXPECT_EQ(v.eventLog.size(), eventLogCapacity);
    EXPECT_EQ(v.control.AppState, "Playing");
    EXPECT_EQ(v.decks[0].Deck, 1);
    EXPECT_GT(v.decks[0].Position, 0.0);
    EXPECT_EQ(v.metas[0].Title, "Track 1");
    EXPECT_EQ(v.decks[1].Deck, 0) << "deck 2 has no source assigned";
    EXPECT_EQ(v.metas[1].Title, "");
}

// The shipped program, started as a process with a fresh home: it binds the
// data port, relays what it hears and assembles a file into its cache folder.
TEST(AppProcess, receivesRelaysAndCachesASimulatedFile)
{
    TempHome home;
    writeSetup(SettingsFile::defaults(), { { 0, "127.0.0.1" } });
    auto relay = relayReceiver();
    ASSERT_NE(relay, nullptr);
    const auto content = randomBytes(20'000);
    const auto source = writeSourceFile(home.home(), content);

    testing_support::SpawnedApp app({ TINDREL_APP_EXE });
    ASSERT_TRUE(app.started());

    // The socket is up once a probe datagram comes back through the relay.
    UdpProbe probe(0, "127.0.0.1");
    const std::vector<uint8_t> hello { 7, 'h', 'i' };
    const bool up = testing_support::waitUntil(
        [&] {
            probe.send("127.0.0.1", dataPort, hello);
            auto got = relay->receive(200ms);
            return got.has_value() && got->bytes == hello;
        },
        60s);
    ASSERT_TRUE(up) << "the program never relayed a datagram";

    auto sim = testing_support::runProcess({ simulator().getFullPathName(), "--duration", "0", "--file",
                                             source.getFullPathName(), "--file-id", "wave.dat", "--chunk", "4000" },
                                           20s);
    EXPECT_EQ(sim.exitCode, 0) << sim.output;
    const auto cached = home.supportFolder().getChildFile("cache").getChildFile("wave.dat");
    EXPECT_TRUE(testing_support::waitUntil([&] { return fileHolds(cached, content); }, testing_support::generousWait));

    // Every chunk is relayed before it is handled; count until all are in, then a while longer.
    const size_t chunks = (content.size() + 3999) / 4000;
    size_t relayedChunks = 0;
    testing_support::waitUntil(
        [&] {
            if (auto d = relay->receive(50ms))
                relayedChunks += !d->bytes.empty() && d->bytes[0] == 3 ? 1 : 0;
            return relayedChunks >= chunks;
        },
        testing_support::generousWait);
    for (const auto& d : relay->receiveAll(300ms))
        relayedChunks += !d.bytes.empty() && d.bytes[0] == 3 ? 1 : 0;
    EXPECT_EQ(relayedChunks, chunks);

    // Closed through its own window (found by process id, not by title).
    const bool ended = testing_support::waitUntil(
        [&] {
            app.requestClose();
            return app.waitForExit(300ms).has_value();
        },
        60s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(app.waitForExit(0ms), std::optional<int>(0));
}

namespace
{
/** Settings for the script and offset runs: scripts on, their OSC and the
    viewer's own OSC to the test's receiver. */
Settings scriptSettings()
{
    auto s = liveOutputSettings();
    s.sendArtNetTC = false;
    s.scriptingEnabled = true;
    return s;
}

/** A cue whose script says its own name to the test's OSC receiver. */
CueEntry firingCue(const juce::String& label, const juce::String& track, float position)
{
    return { label, track, position, "sendOSC(\"/fired\", \"" + track + "/" + label + "\")" };
}

void writeStores(const std::vector<CueEntry>& cues, const std::vector<std::pair<juce::String, double>>& offsets)
{
    AppPaths::supportFolder().createDirectory();
    CueLoader cueStore;
    for (const auto& c : cues)
        ASSERT_TRUE(cueStore.addCue(c.label, c.position, c.track, c.script));
    ASSERT_TRUE(cueStore.saveCues(CueLoader::defaultFile()));
    TCOffsetLoader offsetStore;
    for (const auto& [title, seconds] : offsets)
        ASSERT_TRUE(offsetStore.setOffset(title, seconds));
    ASSERT_TRUE(offsetStore.saveOffsets(TCOffsetLoader::defaultFile()));
}

/** Hours of the newest OSC "/tc", or -1 before there is one. */
int tcHours(OscCollector& osc)
{
    const auto tc = osc.latest("/tc");
    return tc.has_value() && tc->size() == 4 && (*tc)[0].isInt32() ? (*tc)[0].getInt32() : -1;
}

/** "/tc" goes out with each control record, as the timecode stands then:
    sends one and waits for the hours it carries. */
bool tcHoursBecome(UdpProbe& sender, OscCollector& osc, int hours)
{
    osc.clear();
    sender.send("127.0.0.1", dataPort, encodeDatagram(Control {}));
    return testing_support::waitUntil([&] { return tcHours(osc) == hours; }, testing_support::generousWait);
}

/** Runs the simulator in the background while the message loop turns and
    `meanwhile` is called about every 10 ms. */
testing_support::ProcessResult runSimulatorWhile(const juce::StringArray& options, const std::function<void()>& meanwhile)
{
    juce::StringArray args { simulator().getFullPathName() };
    args.addArray(options);
    return testing_support::runProcess(args, 60s, [&](juce::ChildProcess& p) {
        while (p.isRunning())
        {
            meanwhile();
            pumpUntil([] { return false; }, 10ms);
        }
    });
}
} // namespace

// A track's set-list offset belongs to the track, whichever deck plays it:
// decks C and D get theirs as A and B do, on every output and in the panes,
// and an edit of a loaded track's offset reaches the outputs at once.
TEST_F(AppInProcess, setListOffsetsFollowTheTrackOnEveryDeckAndEditsCountAtOnce)
{
    listenToOsc();
    writeStores({}, { { "Track 1", 3600.0 }, { "Track 2", 7200.0 }, { "Track 3", 3600.0 }, { "Track 4", 7200.0 } });
    auto settings = scriptSettings();
    settings.fourDecks = true;
    start(settings, { { 0, "127.0.0.1" }, { 1, "127.0.0.1" }, { 2, "127.0.0.1" }, { 3, "127.0.0.1" }, { 4, "127.0.0.1" } });

    struct Row
    {
        int deck, hours;
    };
    for (const auto [deck, hours] : { Row { 3, 1 }, Row { 4, 2 }, Row { 1, 1 }, Row { 2, 2 } })
    {
        SCOPED_TRACE("deck " + std::to_string(deck));
        app->onDeckSelected(static_cast<uint8_t>(deck));
        ASSERT_EQ(runSimulator({ "--decks", "4", "--rate", "50", "--duration", "0.4" }).exitCode, 0);
        ASSERT_TRUE(flushWith("played"));
        EXPECT_TRUE(tcHoursBecome(sender, osc, hours)) << "/tc hours " << tcHours(osc);
        EXPECT_EQ(app->modelView().deckTcOffset[static_cast<size_t>(deck - 1)], hours * 3600.0);
        app->refreshNow();
        const auto& pane = app->getDeckComponent(deck);
        const auto out = pane.outLabel.getText();
        EXPECT_TRUE(out.fromFirstOccurrenceOf(":", false, false).trim().startsWith(juce::String::formatted("%02d:", hours)))
            << out;
    }

    // Deck C again, then its track's offset edited while it plays: the next
    // records carry the new offset, with no selection or Reload.
    app->onDeckSelected(3);
    ASSERT_TRUE(app->offsets().setOffset("Track 3", 3.0 * 3600.0));
    ASSERT_EQ(runSimulator({ "--decks", "4", "--rate", "50", "--duration", "0.4" }).exitCode, 0);
    ASSERT_TRUE(flushWith("edited"));
    EXPECT_TRUE(tcHoursBecome(sender, osc, 3)) << "/tc hours " << tcHours(osc);
}

// The armed scripts are those of the selected deck's current track: a deck
// selected before its first track fires that track's cues, and a new track
// on it fires its own cues and never the old track's.
TEST_F(AppInProcess, scriptsFollowTheTrackOnTheSelectedDeck)
{
    listenToOsc();
    writeStores({ firingCue("Cue", "Old 1", 0.6f), firingCue("Cue", "New 1", 0.6f) }, {});
    start(scriptSettings(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    app->onDeckSelected(1); // before any track has arrived

    const auto fired = [&] { return osc.strings("/fired"); };
    ASSERT_EQ(runSimulator({ "--decks", "1", "--title", "Old", "--rate", "50", "--duration", "1.0" }).exitCode, 0);
    ASSERT_TRUE(flushWith("old played"));
    EXPECT_TRUE(testing_support::waitUntil([&] { return fired().size() >= 1; }, testing_support::generousWait));
    EXPECT_EQ(fired(), std::vector<juce::String> { "Old 1/Cue" }) << "the first track on a deck selected before it";

    // The same deck, a new track from its start: past the same time.
    ASSERT_EQ(runSimulator({ "--decks", "1", "--title", "New", "--rate", "50", "--duration", "1.0" }).exitCode, 0);
    ASSERT_TRUE(flushWith("new played"));
    EXPECT_TRUE(testing_support::waitUntil([&] { return fired().size() >= 2; }, testing_support::generousWait));
    ASSERT_TRUE(app->scripts().waitForIdle(5s));
    EXPECT_EQ(fired(), (std::vector<juce::String> { "Old 1/Cue", "New 1/Cue" }));
}

// One source sending four decks' records in turn, the selection changed
// through "/deck/select" a hundred times a second: a cue fires at most once
// for each time its deck passes it, and only where the deck has been.
TEST_F(AppInProcess, quickSelectionChangesFireEachPassedCueOnce)
{
    listenToOsc();
    // Deck d plays "Track d" from 10 (d - 1) s: a cue every 0.1 s of its run.
    constexpr double runSeconds = 3.0;
    std::vector<CueEntry> cues;
    for (int d = 1; d <= 4; ++d)
        for (int k = 1; k * 0.1 < runSeconds; ++k)
            cues.push_back(firingCue(juce::String(k), "Track " + juce::String(d),
                                     static_cast<float>(10.0 * (d - 1) + k * 0.1)));
    writeStores(cues, {});
    auto settings = scriptSettings();
    settings.fourDecks = true;
    start(settings, { { 0, "127.0.0.1" }, { 1, "127.0.0.1" }, { 2, "127.0.0.1" }, { 3, "127.0.0.1" }, { 4, "127.0.0.1" } });

    juce::OSCSender remote;
    ASSERT_TRUE(remote.connect("127.0.0.1", oscOutPort + 1));
    int next = 0;
    ASSERT_EQ(runSimulatorWhile({ "--decks", "4", "--rate", "50", "--duration", juce::String(runSeconds) },
                                [&] { remote.send("/deck/select", juce::int32(next++ % 4 + 1)); })
                  .exitCode,
              0);
    auto times = firings("played");
    int twice = 0;
    for (const auto& [label, n] : times)
        if (n > 1)
        {
            ++twice;
            ADD_FAILURE() << label << " fired " << n << " times";
        }
    EXPECT_GT(times.size(), 0u) << "no cue fired at all in " << next << " selections";
    EXPECT_EQ(twice, 0) << "of " << times.size() << " cues fired, over " << next << " selections";
}

// The deck plays at 100 records a second, one record in seven carrying a
// position 50 ms behind the record before it (what a record overtaken on its
// way looks like), and loops back once: each cue fires once for each time
// the deck passes it as the timecode outputs follow it.
TEST_F(AppInProcess, recordsOutOfOrderFireEachCueOncePerPassAndALoopFiresThemAgain)
{
    listenToOsc();
    // "Track 1" from 0 s: a cue every half second from 0.25 s; at 5 s into the
    // run the deck jumps 2.6 s back, to 2.4 s, and passes the cues from 2.75 s again.
    constexpr int cueCount = 10;
    constexpr double loopTo = 2.4;
    std::vector<CueEntry> cues;
    for (int k = 0; k < cueCount; ++k)
        cues.push_back(firingCue(juce::String(k), "Track 1", 0.25f + 0.5f * static_cast<float>(k)));
    writeStores(cues, {});
    start(scriptSettings(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    app->onDeckSelected(1);

    ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", "100", "--duration", "7.6", "--out-of-order", "7:50",
                             "--jump-back", "5:2.6" })
                  .exitCode,
              0);
    auto times = firings("played");
    int wrong = 0;
    for (int k = 0; k < cueCount; ++k)
    {
        const int passes = 0.25 + 0.5 * k > loopTo ? 2 : 1;
        const int n = times["Track 1/" + juce::String(k)];
        if (n != passes)
        {
            ++wrong;
            ADD_FAILURE() << "the cue at " << 0.25 + 0.5 * k << " s fired " << n << " times, passed " << passes;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << cueCount << " cues";
}

namespace
{
/** A deck from `start` at real speed that loops from `to` back to `from`,
    sending `rate` records a second for `seconds`: how many times its
    records pass `cue` going forward (a record at or past it after one
    before it). */
int passesOf(double cue, double start, double from, double to, int rate, double seconds)
{
    int passes = 0;
    double before = start;
    for (int n = 1; n < seconds * rate; ++n)
    {
        double p = start + static_cast<double>(n) / rate;
        if (p >= to - 1e-9)
            p = from + std::fmod(p - to + 1e-9, to - from);
        passes += before < cue && p >= cue;
        before = p;
    }
    return passes;
}
} // namespace

// The deck plays at 60 records a second round a 2 s loop (3.0 s back to
// 1.0 s), with one record in 5 carrying a position 50 ms behind the record
// before it, one in 3 100 ms behind, or one in 5 150 ms behind: each cue
// fires once for each time the deck passes it, the loop's cues on every
// pass. One run of the viewer, a track for each.
TEST_F(AppInProcess, recordsOutOfOrderUpTo150msBehindFireEachCueOncePerPassAndALoopFiresThemAgain)
{
    listenToOsc();
    struct Row
    {
        const char* title;
        const char* outOfOrder;
    };
    const std::vector<Row> rows { { "Behind50", "5:50" }, { "Behind100", "3:100" }, { "Behind150", "5:150" } };
    constexpr double loopFrom = 1.0, loopTo = 3.0, seconds = 4.6;
    constexpr int rate = 60, cueCount = 6;
    const auto cueAt = [](int k) { return 0.25 + 0.5 * k; };
    std::vector<CueEntry> cues;
    for (const auto& row : rows)
        for (int k = 0; k < cueCount; ++k)
            cues.push_back(firingCue(juce::String(k), juce::String(row.title) + " 1", static_cast<float>(cueAt(k))));
    writeStores(cues, {});
    start(scriptSettings(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    app->onDeckSelected(1);

    for (const auto& row : rows)
        ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", juce::String(rate), "--duration", juce::String(seconds),
                                 "--title", row.title, "--out-of-order", row.outOfOrder, "--loop",
                                 juce::String(loopFrom) + ":" + juce::String(loopTo) })
                      .exitCode,
                  0);
    auto times = firings("played");
    for (const auto& row : rows)
    {
        int wrong = 0;
        juce::String fired;
        for (int k = 0; k < cueCount; ++k)
        {
            const int passes = passesOf(cueAt(k), 0.0, loopFrom, loopTo, rate, seconds);
            const int n = times[juce::String(row.title) + " 1/" + juce::String(k)];
            fired << cueAt(k) << " s " << n << " of " << passes << "; ";
            wrong += n != passes;
        }
        EXPECT_EQ(wrong, 0) << "one record in " << row.outOfOrder << " ms behind, cues fired / passed: " << fired;
    }
}

// A loop of 0.3 s (10.4 s back to 10.1 s) at 60 records a second, at 25
// fps: the last record before each jump back (10.383 s) lies in the frame of
// the record before it. A cue there fires on every pass, as do the loop's
// other cues.
TEST_F(AppInProcess, aShortLoopFiresEachOfItsCuesOnEveryPassAlsoOneJustBeforeItsEnd)
{
    listenToOsc();
    constexpr double from = 9.9, loopFrom = 10.1, loopTo = 10.4, seconds = 3.6;
    constexpr int rate = 60;
    const std::vector<double> cueTimes { 10.15, 10.30, 10.38 };
    std::vector<CueEntry> cues;
    for (const double at : cueTimes)
        cues.push_back(firingCue(juce::String(at, 2), "Track 1", static_cast<float>(at)));
    writeStores(cues, {});
    start(scriptSettings(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } });
    app->onDeckSelected(1);

    ASSERT_EQ(runSimulator({ "--decks", "1", "--rate", juce::String(rate), "--duration", juce::String(seconds), "--start",
                             juce::String(from), "--loop", juce::String(loopFrom) + ":" + juce::String(loopTo) })
                  .exitCode,
              0);
    auto times = firings("played");
    for (const double at : cueTimes)
    {
        const int passes = passesOf(at, from, loopFrom, loopTo, rate, seconds);
        EXPECT_GT(passes, 10);
        EXPECT_EQ(times["Track 1/" + juce::String(at, 2)], passes) << "the cue at " << at << " s";
    }
}
