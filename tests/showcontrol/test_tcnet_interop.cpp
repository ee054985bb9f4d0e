// The shipped program's TCNet node against an independent TCNet implementation
// (the npm package @arcanewizards/tcnet, pinned by tests/interop/package-lock.json
// and installed by scripts/install-deps): the deck source simulator plays deck 1,
// and a receiver that joined before the track loaded, then one that joins after,
// must parse every time packet, see layer 1 play at the deck's time and learn
// the title.
#include "link/DeckAssignments.h"
#include "settings/SettingsFile.h"
#include "showcontrol/TCNet.h"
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

TEST(TCNetInterop, independentReceiversFollowThePlayingDeckAndLearnItsTitle)
{
    const auto node = findOnPath("node");
    const bool installed = node.existsAsFile() && interopFolder().getChildFile("node_modules/@arcanewizards/tcnet").isDirectory();
    if (! installed)
    {
        if (std::getenv("CI") != nullptr)
            FAIL() << "Node.js or the TCNet receiver package is missing: scripts/install-deps installs them";
        GTEST_SKIP() << "Node.js or the TCNet receiver package is missing: run scripts/install-deps";
    }

    TempHome home;
    auto settings = SettingsFile::defaults();
    settings.fps = 29.97;
    settings.sendTCNet = true;
    settings.tcNetIP = "127.0.0.1";
    settings.oscPort = static_cast<uint16_t>(oscPort);
    ASSERT_TRUE(SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(settings)));
    ASSERT_TRUE(DeckAssignments::save(DeckAssignments::defaultFile(), { { 0, "127.0.0.1" }, { 1, "127.0.0.1" } }));

    SpawnedApp app({ TINDREL_APP_EXE });
    ASSERT_TRUE(app.started());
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
    // Time packets follow the selected deck.
    juce::OSCSender select;
    ASSERT_TRUE(select.connect("127.0.0.1", oscPort + 1));
    for (int i = 0; i < 3; ++i)
        select.send(juce::OSCMessage("/deck/select", 1));

    const auto logs = home.home().getChildFile("receivers");
    ASSERT_TRUE(logs.createDirectory());

    // An early receiver: registered before the track loads.
    Receiver early(node, logs.getChildFile("early.jsonl"));
    ASSERT_TRUE(early.started());
    const bool registered = early.logged(
        [](const std::vector<Entry>& log) {
            return std::any_of(log.begin(), log.end(),
                               [](const Entry& e) { return e.event() == "status" && e.v["port"] == "unicast"; });
        },
        15s);
    ASSERT_TRUE(registered) << "the program never answered the receiver's registration";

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

    const bool ended = waitUntil(
        [&] {
            app.requestClose();
            return app.waitForExit(300ms).has_value();
        },
        testing_support::processWait);
    EXPECT_TRUE(ended);
}
