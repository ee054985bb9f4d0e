// The shipped program's TCNet node against an independent TCNet implementation
// (the npm package @arcanewizards/tcnet, pinned by tests/interop/package-lock.json
// and installed by scripts/install-deps). The deck source simulator plays deck 1,
// and a receiver that joined before the track loaded, then one that joins after,
// must parse every time packet, see layer 1 play at the deck's time and learn
// the title. A deck driven record by record must reach a receiver as it goes:
// each record's position, a pause and an unloaded track. The implementation's
// own parser reads every packet the node builds.
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "settings/SettingsFile.h"
#include "showcontrol/TCNet.h"
#include "LoopbackCapture.h"
#include "SpawnedApp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_osc/juce_osc.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using testing_support::SpawnedApp;
using testing_support::TempHome;
using testing_support::UdpProbe;
using testing_support::waitUntil;

namespace
{
constexpr int oscPort = 9300; // deck selection arrives on the port above it
const juce::String trackTitle = "Interop 1", trackArtist = "Artist 1"; // the simulator's deck 1

juce::File interopFolder() { return juce::File(TINDREL_SOURCE_DIR).getChildFile("tests/interop"); }

juce::File findOnPath(const juce::String& name)
{
    const char* path = std::getenv("PATH");
    for (const auto& dir : juce::StringArray::fromTokens(path != nullptr ? path : "", ":", ""))
        if (auto f = juce::File::isAbsolutePath(dir) ? juce::File(dir).getChildFile(name) : juce::File();
            f.existsAsFile())
            return f;
    return {};
}

int64_t num(const juce::var& v) { return static_cast<juce::int64>(v); }

/** One JSON line of the receiver's log. */
struct Entry
{
    juce::var v;
    juce::String event() const { return v["event"].toString(); }
    int64_t at() const { return num(v["at"]); }
    juce::var layer1() const { return v["layers"][0]; }
};

bool isPlayingTime(const Entry& e) { return e.event() == "time" && e.layer1()["state"].toString() == "PLAYING"; }

bool monitorPlaysTheTitle(const Entry& e)
{
    return e.event() == "timecode" && e.v["layerId"].toString().endsWith(":0") && e.v["state"].toString() == "playing"
           && e.v["title"].toString() == trackTitle;
}

/** The receiver program, logging into a file until it is stopped (or its
    upper time bound passes). */
class Receiver
{
public:
    Receiver(const juce::File& node, const juce::File& log, double seconds = 40.0)
        : logFile(log), process({ node.getFullPathName(), interopFolder().getChildFile("tcnet_receiver.mjs").getFullPathName(),
                                  "--interface", "lo", "--seconds", juce::String(seconds), "--out",
                                  log.getFullPathName() })
    {
    }

    bool started() const { return process.started(); }

    std::vector<Entry> entries() const
    {
        std::vector<Entry> out;
        for (const auto& line : juce::StringArray::fromLines(logFile.loadFileAsString()))
            if (line.isNotEmpty())
                out.push_back({ juce::JSON::parse(line) });
        return out;
    }

    /** Waits until the log holds what `done` asks for (read a few times a second). */
    bool logged(const std::function<bool(const std::vector<Entry>&)>& done, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (done(entries()))
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    /** Until layer 1 has played for a while and the monitor shows its title. */
    bool heardTheDeckPlay(std::chrono::milliseconds timeout) const
    {
        return logged(
            [](const std::vector<Entry>& log) {
                return std::count_if(log.begin(), log.end(), isPlayingTime) >= 60
                       && std::any_of(log.begin(), log.end(), monitorPlaysTheTitle);
            },
            timeout);
    }

    /** Holds it still, as a machine too busy to run it would, and lets it go
        on: what arrived meanwhile waits on its ports. */
    void freeze(bool frozen)
    {
        if (process.started())
            ::kill(process.processId(), frozen ? SIGSTOP : SIGCONT);
    }

    /** Asks it to leave the network and waits for it to end. */
    bool stop()
    {
        if (process.started())
            ::kill(process.processId(), SIGTERM);
        return process.waitForExit(testing_support::processWait).has_value();
    }

private:
    juce::File logFile;
    SpawnedApp process;
};

/** Everything one receiver must have seen while the simulated deck played. */
void expectReceiverFollowedTheDeck(const std::vector<Entry>& log, int64_t simulatorStart, const char* who)
{
    SCOPED_TRACE(who);

    // The notification is a type the library does not handle; nothing else may fail to parse.
    juce::StringArray failures;
    for (const auto& e : log)
        if ((e.event() == "warn" || e.event() == "error")
            && ! e.v["message"].toString().endsWith("Library support for ERROR not implemented"))
            failures.add(e.v["message"].toString());
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " packets rejected, the first: " << failures[0];

    std::vector<Entry> times, playing;
    for (const auto& e : log)
        if (e.event() == "time")
        {
            times.push_back(e);
            EXPECT_EQ(static_cast<int>(e.v["framerate"]), 29);
            if (isPlayingTime(e))
                playing.push_back(e);
        }
    ASSERT_GE(playing.size(), 60u) << times.size() << " time packets parsed";

    // Layer 1's time follows the deck: it moves with the wall clock from the
    // simulator's start, never backwards and never far behind.
    int64_t lastMs = -1, minLag = INT64_MAX, maxLag = INT64_MIN;
    for (const auto& e : playing)
    {
        const auto ms = num(e.layer1()["currentMs"]);
        EXPECT_GE(ms, lastMs);
        lastMs = ms;
        EXPECT_EQ(num(e.layer1()["totalMs"]), 300000);
        const int64_t lag = (e.at() - simulatorStart) - ms;
        minLag = std::min(minLag, lag);
        maxLag = std::max(maxLag, lag);
    }
    EXPECT_GE(num(playing.back().layer1()["currentMs"])
                  - num(playing.front().layer1()["currentMs"]),
              1000);
    EXPECT_GT(minLag, -100) << "layer 1 ahead of the deck";
    EXPECT_LT(maxLag, 1500) << "layer 1 behind the deck";
    EXPECT_LT(maxLag - minLag, 600) << "layer 1 does not keep the deck's pace";

    const bool statusPlaying = std::any_of(log.begin(), log.end(), [](const Entry& e) {
        return e.event() == "status" && e.layer1()["state"].toString() == "PLAYING"
               && static_cast<int>(e.v["smpteMode"]) == 29;
    });
    EXPECT_TRUE(statusPlaying);

    const bool metadata = std::any_of(log.begin(), log.end(), [](const Entry& e) {
        return e.event() == "metadata" && static_cast<int>(e.v["layer"]) == 1 && e.v["title"].toString() == trackTitle
               && e.v["artist"].toString() == trackArtist;
    });
    EXPECT_TRUE(metadata) << "no title for layer 1";

    // The monitor puts it together: layer 1 playing, with its title.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), monitorPlaysTheTitle));
}
} // namespace

class TCNetInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const bool installed = node.existsAsFile()
                               && interopFolder().getChildFile("node_modules/@arcanewizards/tcnet").isDirectory();
        if (! installed)
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Node.js or the TCNet receiver package is missing: scripts/install-deps installs them";
            GTEST_SKIP() << "Node.js or the TCNet receiver package is missing: run scripts/install-deps";
        }
    }

    /** Starts the program with TCNet on loopback at 29.97 fps, waits for its
        node to announce itself and selects deck 1 (time packets follow the
        selected deck). */
    void startApp()
    {
        auto settings = SettingsFile::defaults();
        settings.fps = 29.97;
        settings.sendTCNet = true;
        settings.tcNetIP = "127.0.0.1";
        settings.oscPort = static_cast<uint16_t>(oscPort);
        dataPort = settings.port;
        ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(settings)));
        ASSERT_TRUE(DeckAssignments::save(DeckAssignments::defaultFile(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } }));

        app = std::make_unique<SpawnedApp>(juce::StringArray { TINDREL_APP_EXE });
        ASSERT_TRUE(app->started());
        {
            // The node is up once it announces itself; the port is the receivers' afterwards.
            UdpProbe announce { TCNet::announcePort };
            const bool announced = waitUntil(
                [&] {
                    auto d = announce.receive(200ms);
                    return d && d->bytes.size() > 7 && d->bytes[7] == TCNet::MessageType::OptIn;
                },
                testing_support::processWait);
            ASSERT_TRUE(announced) << "the program's TCNet node never announced itself";
        }
        juce::OSCSender select;
        ASSERT_TRUE(select.connect("127.0.0.1", oscPort + 1));
        for (int i = 0; i < 3; ++i)
            select.send(juce::OSCMessage("/deck/select", 1));

        logs = home.home().getChildFile("receivers");
        ASSERT_TRUE(logs.createDirectory());
    }

    /** Waits until the receiver has had the node's answer to its registration. */
    static bool registered(const Receiver& receiver)
    {
        return receiver.logged(
            [](const std::vector<Entry>& log) {
                return std::any_of(log.begin(), log.end(),
                                   [](const Entry& e) { return e.event() == "status" && e.v["port"] == "unicast"; });
            },
            15s);
    }

    void quitApp()
    {
        const bool ended = waitUntil(
            [&] {
                app->requestClose();
                return app->waitForExit(300ms).has_value();
            },
            testing_support::processWait);
        EXPECT_TRUE(ended);
    }

    const juce::File node = findOnPath("node");
    TempHome home;
    int dataPort = 0;
    std::unique_ptr<SpawnedApp> app;
    juce::File logs;
};

TEST_F(TCNetInterop, independentReceiversFollowThePlayingDeckAndLearnItsTitle)
{
    startApp();

    // An early receiver: registered before the track loads.
    Receiver early(node, logs.getChildFile("early.jsonl"));
    ASSERT_TRUE(early.started());
    ASSERT_TRUE(registered(early)) << "the program never answered the receiver's registration";

    // The simulator loads its track once, at its start, then plays deck 1.
    const auto simulatorStart = juce::Time::currentTimeMillis();
    SpawnedApp simulator({ juce::File(TINDREL_TOOLS_DIR).getChildFile("deck_source_sim").getFullPathName(), "--decks",
                           "1", "--rate", "100", "--duration", "40", "--title", "Interop" });
    ASSERT_TRUE(simulator.started());
    EXPECT_TRUE(early.heardTheDeckPlay(15s));
    ASSERT_TRUE(early.stop());
    expectReceiverFollowedTheDeck(early.entries(), simulatorStart, "receiver registered before the track loaded");

    // A late receiver: the track loaded long before it joined.
    Receiver late(node, logs.getChildFile("late.jsonl"));
    ASSERT_TRUE(late.started());
    EXPECT_TRUE(late.heardTheDeckPlay(15s));
    ASSERT_TRUE(late.stop());
    expectReceiverFollowedTheDeck(late.entries(), simulatorStart, "receiver that joined after the track loaded");

    quitApp();
}

// The test is the deck source: deck 1 plays at four records a second, stands
// still (the same position repeated, as a paused player reports it), then its
// track is unloaded. Each time packet must carry the record sent before it,
// and the pause and the unload must be in the next packets after the node
// knows them, with no new frame to carry them, and in a Status at once (a
// receiver's monitor takes a layer's state from the Status).
//
// What the node sent is judged in the order the packets were on the wire
// (captured from loopback, read by the independent parser), not in the order
// a receiver happens to read its two ports, which nothing orders between
// them and a busy machine shuffles. The receiver must still read all of it.
TEST_F(TCNetInterop, receiversSeeEachRecordAPauseAndAnUnloadAtOnce)
{
    startApp();
    Receiver receiver(node, logs.getChildFile("driven.jsonl"));
    ASSERT_TRUE(receiver.started());
    ASSERT_TRUE(registered(receiver)) << "the program never answered the receiver's registration";
    testing_support::LoopbackCapture capture;
    ASSERT_TRUE(capture.started()) << "no packet socket on loopback (the tests need root)";

    UdpProbe source;
    const auto sendRecord = [&](const auto& record) { ASSERT_TRUE(source.send("127.0.0.1", dataPort, encodeDatagram(record))); };
    Meta meta;
    meta.Deck = 1;
    meta.Title = trackTitle.toStdString();
    meta.Artist = trackArtist.toStdString();
    sendRecord(meta);

    // Positions are whole quarter seconds, so each record is exactly its milliseconds.
    std::vector<int64_t> sentMs;
    const auto period = 250ms;
    auto next = std::chrono::steady_clock::now();
    const auto deckRecord = [&](int64_t ms, double length) {
        Deck d;
        d.Deck = 1;
        d.Position = double(ms) / 1000.0;
        d.Length = length;
        d.BPM = 120.0;
        d.Beat = 1;
        sentMs.push_back(ms);
        sendRecord(d);
        next += period;
        std::this_thread::sleep_until(next); // the source's own pace
    };
    constexpr size_t playingRecords = 16, stillRecords = 10;
    for (size_t k = 0; k < playingRecords; ++k) // 4 s playing
        deckRecord(10000 + 250 * int64_t(k), 300.0);
    const int64_t lastMs = sentMs.back();
    // The receiver is held still over the moments the layer pauses and goes
    // idle, so it reads what piled up on its two ports in an order of its own.
    for (size_t k = 0; k < stillRecords; ++k) // 2.5 s standing still
    {
        receiver.freeze(k >= 1 && k < 6);
        deckRecord(lastMs, 300.0);
    }
    meta.Title.clear();
    meta.Artist.clear();
    receiver.freeze(true);
    sendRecord(meta);
    for (int k = 0; k < 6; ++k) // 1.5 s without a track
    {
        receiver.freeze(k < 3);
        deckRecord(0, 0.0);
    }
    const auto wire = capture.stop();
    ASSERT_TRUE(receiver.stop());
    const auto log = receiver.entries();

    // The wire in order: the test's records, and the node's Status and TIME
    // packets read by the independent parser.
    struct Event
    {
        enum Kind { Record, Unload, Status, Time } kind;
        int64_t at;
        size_t record = 0; // Record: its index in sentMs
        juce::String state;  // Status, Time: layer 1's state
        int64_t currentMs = 0, totalMs = 0;
    };
    std::vector<Event> events;
    juce::StringArray hex;
    std::vector<size_t> decodedAt; // the event each hex packet fills in
    size_t records = 0;
    bool loaded = false;
    for (const auto& d : wire)
    {
        // (The program relays what it receives to a multicast group: not from the source.)
        const bool fromSource = d.sourcePort == source.port() && d.destinationPort == dataPort && ! d.bytes.empty();
        if (fromSource && d.bytes[0] == uint8_t(MessageKind::Deck))
            events.push_back({ Event::Record, d.atMs, records++ });
        else if (fromSource && d.bytes[0] == uint8_t(MessageKind::Meta))
        {
            if (loaded) // the second Meta is the unload
                events.push_back({ Event::Unload, d.atMs });
            loaded = true;
        }
        else if (d.sourcePort == TCNet::broadcastPort && d.bytes.size() > 7
                 && ((d.destinationPort == TCNet::announcePort && d.bytes[7] == TCNet::MessageType::Status)
                     || (d.destinationPort == TCNet::timePort && d.bytes[7] == TCNet::MessageType::TIME)))
        {
            events.push_back({ d.bytes[7] == TCNet::MessageType::Status ? Event::Status : Event::Time, d.atMs });
            hex.add(juce::String::toHexString(d.bytes.data(), int(d.bytes.size()), 0));
            decodedAt.push_back(events.size() - 1);
        }
    }
    ASSERT_EQ(records, sentMs.size()) << "records captured";
    juce::StringArray decode { node.getFullPathName(), interopFolder().getChildFile("tcnet_decode.mjs").getFullPathName() };
    decode.addArray(hex);
    const auto decoded = testing_support::runProcess(decode, testing_support::processWait);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const auto lines = juce::StringArray::fromLines(decoded.output.trim());
    ASSERT_EQ(lines.size(), hex.size());
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto parsed = juce::JSON::parse(lines[i]);
        ASSERT_TRUE(bool(parsed["ok"])) << "a packet the independent parser refused: " << lines[i];
        auto& e = events[decodedAt[size_t(i)]];
        const auto layer = parsed["packet"]["layers"][0];
        e.state = (e.kind == Event::Status ? layer["status"] : layer["state"]).toString();
        e.currentMs = num(layer["currentTimeMillis"]);
        e.totalMs = num(layer["totalTimeMillis"]);
    }

    // Where the phases begin on the wire.
    const auto recordEvent = [&](size_t k) {
        return size_t(std::find_if(events.begin(), events.end(),
                                   [&](const Event& e) { return e.kind == Event::Record && e.record == k; })
                      - events.begin());
    };
    const size_t pauseFrom = recordEvent(playingRecords);
    const size_t unloadAt = size_t(std::find_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Unload; })
                                   - events.begin());
    ASSERT_LT(unloadAt, events.size()) << "the unload was not captured";

    // While playing, a packet carries the record sent last before it (one
    // sent within the same moment may not have been read yet).
    int current = 0, playing = 0;
    const Event* newest = nullptr;
    for (size_t i = 0; i < pauseFrom; ++i)
    {
        const auto& e = events[i];
        if (e.kind == Event::Record)
            newest = &e;
        if (e.kind != Event::Time || e.state != "PLAYING")
            continue;
        ++playing;
        current += newest != nullptr && e.currentMs == sentMs[newest->record];
    }
    ASSERT_GE(playing, 10) << events.size() << " packets and records on the wire";
    EXPECT_GE(current * 2, playing) << current << " of " << playing
                                    << " packets while playing carry the record sent last before them";

    // The pause: packets keep coming at the frame pace (33.4 ms) with no new
    // frame, and once one says PAUSED none says PLAYING again. The Status says
    // PAUSED with the first PAUSED packet, or just after it when the node's
    // state turned between the two.
    std::vector<size_t> paused;
    int standingStill = 0;
    for (size_t i = pauseFrom; i < unloadAt; ++i)
        if (events[i].kind == Event::Time)
        {
            ++standingStill;
            if (events[i].state == "PAUSED")
                paused.push_back(i);
            else
                EXPECT_TRUE(paused.empty()) << events[i].state << " after PAUSED, wire event " << i;
        }
    const int64_t stillFor = events[unloadAt].at - events[pauseFrom].at;
    EXPECT_GE(standingStill * 334, stillFor * 10 / 2) << standingStill << " time packets in " << stillFor << " ms standing still";
    ASSERT_GE(paused.size(), 2u) << "PAUSED packets during the pause";
    EXPECT_EQ(events[paused.front()].currentMs, lastMs);
    const auto statusSays = [&](size_t from, size_t to, const char* state) {
        return std::any_of(events.begin() + long(from), events.begin() + long(to),
                           [&](const Event& e) { return e.kind == Event::Status && e.state == state; });
    };
    EXPECT_TRUE(statusSays(pauseFrom, paused[1], "PAUSED")) << "no Status said PAUSED by the second PAUSED packet";

    // The unload: once the node has read it, the next packet says IDLE with
    // no time, and so does every later one; a Status says so too. Packets the
    // node sent before it had read the unload may still say PAUSED: on a
    // loaded machine that can be a few frame periods, not seconds.
    std::vector<size_t> after;
    for (size_t i = unloadAt; i < events.size(); ++i)
        if (events[i].kind == Event::Time)
            after.push_back(i);
    ASSERT_GE(after.size(), 3u) << "time packets after the unload";
    const auto idle = [&](size_t i) { return events[i].state == "IDLE" && events[i].currentMs == 0 && events[i].totalMs == 0; };
    size_t firstIdle = 0;
    while (firstIdle < after.size() && ! idle(after[firstIdle]))
        ++firstIdle;
    ASSERT_LT(firstIdle + 1, after.size()) << "no two time packets said IDLE after the unload";
    EXPECT_LT(events[after[firstIdle]].at - events[unloadAt].at, 1000) << "the first IDLE packet came late";
    for (size_t k = firstIdle; k < after.size(); ++k)
        EXPECT_TRUE(idle(after[k])) << "packet " << k << " after the unload says " << events[after[k]].state << " at "
                                    << events[after[k]].currentMs << " ms";
    EXPECT_TRUE(statusSays(unloadAt, after[firstIdle + 1], "IDLE")) << "no Status said IDLE by the second IDLE packet after the unload";

    // The receiver read the same: every packet parsed, layer 1 paused and
    // then idle in its time packets and Status, and its monitor showed the
    // layer stopped.
    const auto logged = [&](const char* event, const char* state) {
        return std::any_of(log.begin(), log.end(), [&](const Entry& e) {
            return e.event() == event && e.layer1()["state"].toString() == state;
        });
    };
    for (const auto& [event, state] : { std::pair { "time", "PAUSED" }, std::pair { "status", "PAUSED" },
                                        std::pair { "time", "IDLE" }, std::pair { "status", "IDLE" } })
        EXPECT_TRUE(logged(event, state)) << "the receiver logged no " << event << " saying " << state;
    // (The Notification answering its registration is a type it does not handle.)
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const Entry& e) {
        return (e.event() == "warn" || e.event() == "error")
               && ! e.v["message"].toString().endsWith("Library support for ERROR not implemented");
    })) << "the receiver refused a packet";
    const auto monitorSays = [](const char* state) {
        return [state](const Entry& e) {
            return e.event() == "timecode" && e.v["layerId"].toString().endsWith(":0") && e.v["state"].toString() == state;
        };
    };
    const auto played = std::find_if(log.begin(), log.end(), monitorSays("playing"));
    EXPECT_NE(played, log.end()) << "the monitor never showed the layer play";
    EXPECT_TRUE(std::any_of(played, log.end(), monitorSays("stopped"))) << "the monitor never showed the pause";

    quitApp();
}

// The independent parser reads every packet the node builds as the node
// means it. The type-13 answer to an OptIn is the one it refuses: it has no
// parser for that type at all, whatever the bytes.
TEST_F(TCNetInterop, independentParserReadsTheNodesPackets)
{
    const TCNet::Header header { 0x1234, 9, 777 };
    TCNet::NodeReport report;
    report.smpteMode = 29;
    report.layers[0] = { TCNet::LayerState::Playing, 12345, 300000, 4321 };
    report.layers[1] = { TCNet::LayerState::Paused, 500, 1000, 8765 };
    auto record = TCNet::emptyMetadataRecord();
    TCNet::fillMetadataRecord(record, 2, "Title", "Artist", 8765);

    const auto hex = [](const auto& packet) { return juce::String::toHexString(packet.data(), int(packet.size()), 0); };
    const auto result = testing_support::runProcess(
        { node.getFullPathName(), interopFolder().getChildFile("tcnet_decode.mjs").getFullPathName(),
          hex(TCNet::buildOptIn(header)), hex(TCNet::buildStatus(header, report)),
          hex(TCNet::buildTime(header, TCNet::buildTimeData(report))), hex(TCNet::buildMetadata(header, record)),
          hex(TCNet::buildNotification(header)) },
        testing_support::processWait);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto lines = juce::StringArray::fromLines(result.output.trim());
    ASSERT_EQ(lines.size(), 5) << result.output;
    std::vector<juce::var> parsed;
    for (const auto& line : lines)
        parsed.push_back(juce::JSON::parse(line));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(bool(parsed[size_t(i)]["ok"])) << lines[i];

    const auto optIn = parsed[0]["packet"];
    EXPECT_EQ(num(optIn["header"]["nodeId"]), 0x1234);
    EXPECT_EQ(optIn["header"]["nodeType"].toString(), "MASTER");
    EXPECT_EQ(num(optIn["nodeCount"]), 2);
    EXPECT_EQ(num(optIn["nodeListenerPort"]), TCNet::listenerPort);
    EXPECT_EQ(num(optIn["uptime"]), 10);
    EXPECT_EQ(optIn["vendorName"].toString(), "PIONEER DJ CORP");
    EXPECT_EQ(optIn["applicationName"].toString(), "PRODJLINK BRIDGE");

    const auto status = parsed[1]["packet"];
    EXPECT_EQ(num(status["nodeCount"]), 2);
    EXPECT_EQ(num(status["nodeListenerPort"]), TCNet::listenerPort);
    EXPECT_EQ(num(status["smpteMode"]), 29);
    EXPECT_EQ(status["layers"][0]["status"].toString(), "PLAYING");
    EXPECT_EQ(status["layers"][1]["status"].toString(), "PAUSED");
    EXPECT_EQ(num(status["layers"][1]["trackId"]), 8765);

    const auto time = parsed[2]["packet"];
    EXPECT_EQ(num(time["generalSmpteFramerate"]), 29);
    EXPECT_EQ(num(time["layers"][0]["currentTimeMillis"]), 12345);
    EXPECT_EQ(num(time["layers"][0]["totalTimeMillis"]), 300000);
    EXPECT_EQ(time["layers"][0]["state"].toString(), "PLAYING");
    EXPECT_EQ(time["layers"][1]["state"].toString(), "PAUSED");

    const auto meta = parsed[3]["packet"];
    EXPECT_EQ(num(meta["layer"]), 2);
    EXPECT_EQ(meta["trackTitle"].toString(), "Title");
    EXPECT_EQ(meta["trackArtist"].toString(), "Artist");
    EXPECT_EQ(num(meta["trackId"]), 8765);

    EXPECT_FALSE(bool(parsed[4]["ok"]));
    EXPECT_TRUE(parsed[4]["message"].toString().endsWith("Library support for ERROR not implemented")) << lines[4];
}
