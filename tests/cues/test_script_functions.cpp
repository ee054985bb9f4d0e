// The five functions scripts call, checked at the far end: MIDI bytes through
// the engine's MIDI seam, OSC messages decoded by a JUCE receiver, ArtDMX
// packets read off a loopback socket.
#include "cues/ScriptingEngine.h"

#include "TestSupport.h"
#include "showcontrol/OscPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Fixture giving each test a fresh ScriptingEngine whose log lines are collected under a mutex, so
// run() can return only what one script logged.
class ScriptFunctions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScriptingEngine::Options options;
        // With extensions off, no extension file is read, so the only log lines come from the
        // scripts each test runs.
        options.loadExtensions = false;
        // The engine may call this from its own threads, so each line is appended under the same
        // mutex that logged() and the MIDI sinks below take.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        engine = std::make_unique<ScriptingEngine>(options);
    }

    /** Runs a script to its end; returns what it logged (empty when it succeeded). */
    std::string run(const std::string& code)
    {
        // Counting the lines already logged lets the loop below return only this script's lines,
        // not those of earlier runs in the same test.
        const auto before = logged().size();
        engine->runScript(code);
        // A script that never goes idle fails the expectation, but the function still returns
        // whatever was logged up to then.
        EXPECT_TRUE(engine->waitForIdle(testing_support::generousWait));
        const auto all = logged();
        std::string text;
        for (size_t i = before; i < all.size(); ++i)
            text += all[i];
        return text;
    }

    std::vector<std::string> logged()
    {
        // Returns a copy taken under the lock, so callers can walk it while engine threads go on
        // appending.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Declared before engine, so it is constructed before the engine and destroyed after it.
    testing_support::TempHome home;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<ScriptingEngine> engine;
};

// One script call paired with either the exact bytes it must produce or a fragment of the Lua
// error it must raise instead.
struct Expectation
{
    const char* code;
    std::vector<uint8_t> bytes; // what arrives; empty when nothing may
    const char* error;          // part of the Lua error, or null
};

void checkError(const std::string& logged, const char* error)
{
    // A null error means the script must log nothing at all. Otherwise the log must begin with
    // "Lua error: " (rfind at position 0 is a prefix test) and contain the fragment.
    if (error == nullptr)
        EXPECT_EQ(logged, "");
    else
    {
        EXPECT_EQ(logged.rfind("Lua error: ", 0), 0u) << logged;
        EXPECT_NE(logged.find(error), std::string::npos) << logged;
    }
}
} // namespace

//==============================================================================
TEST_F(ScriptFunctions, MidiBytesThroughTheSeam)
{
    // Holds the raw bytes of every message the sink receives, concatenated, so a note's on and off
    // arrive as one six-byte sequence.
    std::vector<uint8_t> bytes;
    engine->setMidiSink([&](const juce::MidiMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), m.getRawData(), m.getRawData() + m.getRawDataSize());
    });

    // In these expectations the channel is clamped to 1..16: 0 gives 0x90, and both 17 and 300
    // give 0x9f, the same as 16. Note and controller numbers keep their low seven bits (200
    // becomes 0x48, which is 72, and 300 becomes 0x2c, which is 44). A note velocity of 200
    // becomes 0x7f, while a CC value of 200 becomes 0x48. Non-integers, strings, missing arguments
    // and 2^64 all raise errors and send nothing.
    const Expectation cases[] = {
        { "sendMidiNote(1, 60, 200)", { 0x90, 0x3c, 0x7f, 0x80, 0x3c, 0x00 }, nullptr },
        { "sendMidiNote(0, 60, 100)", { 0x90, 0x3c, 0x64, 0x80, 0x3c, 0x00 }, nullptr },
        { "sendMidiNote(17, 60, 100)", { 0x9f, 0x3c, 0x64, 0x8f, 0x3c, 0x00 }, nullptr },
        { "sendMidiNote(300, 60, 100)", { 0x9f, 0x3c, 0x64, 0x8f, 0x3c, 0x00 }, nullptr },
        { "sendMidiNote(-1, 200, 0)", { 0x9f, 0x48, 0x00, 0x8f, 0x48, 0x00 }, nullptr },
        { "sendMidiCC(2, 7, 200)", { 0xb1, 0x07, 0x48 }, nullptr },
        { "sendMidiCC(16, 300, 127)", { 0xbf, 0x2c, 0x7f }, nullptr },
        { "sendMidiNote(1, 60.5, 100)", {}, "stack index 2, expected number, received number: not a numeric type or numeric string" },
        { "sendMidiNote(1, '60', 100)", {}, "stack index 2, expected number, received string: not a numeric type (bad argument into 'sendMidiNote(" },
        { "sendMidiCC(1, 7)", {}, "stack index 3, expected number, received no value" },
        { "sendMidiCC(1, 7, 2^64)", {}, "outside the 64-bit integer range" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Cleared before each case. run() waits for the engine to go idle, so bytes holds only
        // what this case sent.
        bytes.clear();
        checkError(run(c.code), c.error);
        // The sink writes under this mutex, so the comparison has to hold it too.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(bytes, c.bytes);
    }

    // After the sink is removed, the same sends must still run without logging an error.
    engine->setMidiSink({});
    EXPECT_EQ(run("sendMidiNote(1, 60, 100) sendMidiCC(1, 1, 1)"), "");
}

TEST_F(ScriptFunctions, MidiSinkCanBeSwappedWhileAScriptSends)
{
    constexpr int sends = 20000;
    // The counter sits in a shared_ptr, so every copy of the lambda handed to setMidiSink adds to
    // the same atomic.
    auto total = std::make_shared<std::atomic<int>>(0);
    const auto counting = [total](const juce::MidiMessage&) { total->fetch_add(1); };
    engine->setMidiSink(counting);

    // runScript does not wait for the script to finish (run() waits afterwards), so the loop below
    // swaps the sink while the script is sending.
    engine->runScript("for i = 1, " + std::to_string(sends) + " do sendMidiCC(1, 1, 1) end");
    // Capped at 2000 swaps; the loop stops early once every send has been counted.
    for (int i = 0; i < 2000 && total->load() < sends; ++i)
    {
        engine->setMidiSink(counting);
        std::this_thread::yield();
    }
    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    // An exact count means no message was lost or delivered twice while the sink was being
    // swapped.
    EXPECT_EQ(total->load(), sends);
    EXPECT_TRUE(logged().empty());
}

//==============================================================================
namespace
{
// Listens on one UDP port with a JUCE OSCReceiver and turns each message into text: the address
// followed by typed arguments, such as "/light f:1 i:1 s:x". untilMarker then hands them out in
// batches, split by "/marker" messages.
class OscCollector final : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    explicit OscCollector(int port)
    {
        // Records whether the port could be bound; tests assert it before sending anything.
        ok = receiver.connect(port);
        receiver.addListener(this);
    }
    ~OscCollector() override
    {
        receiver.removeListener(this);
        receiver.disconnect();
    }

    // With the realtime callback this runs on the receiver's network thread, hence the lock around
    // the append.
    void oscMessageReceived(const juce::OSCMessage& message) override
    {
        juce::String text = message.getAddressPattern().toString();
        for (const auto& arg : message)
        {
            // Only float32, int32 and string arguments are named. Any other type shows as "?", so
            // an unexpected type fails the comparison.
            if (arg.isFloat32())
                text << " f:" << arg.getFloat32();
            else if (arg.isInt32())
                text << " i:" << arg.getInt32();
            else if (arg.isString())
                text << " s:" << arg.getString();
            else
                text << " ?";
        }
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(text.toStdString());
    }

    /** Every message up to and including the next "/marker", without the marker. */
    std::vector<std::string> untilMarker()
    {
        std::vector<std::string> result;
        // Waits up to five seconds for a marker. Markers carry no arguments, so their text is
        // exactly "/marker".
        const bool seen = testing_support::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return std::find(messages.begin(), messages.end(), "/marker") != messages.end();
            },
            5s);
        EXPECT_TRUE(seen) << "no marker arrived";
        std::lock_guard<std::mutex> lock(mutex);
        auto marker = std::find(messages.begin(), messages.end(), "/marker");
        result.assign(messages.begin(), marker);
        // Removes everything up to and including the first marker, so the next call begins after
        // it. If no marker arrived, everything collected so far is cleared.
        messages.erase(messages.begin(), marker == messages.end() ? marker : marker + 1);
        return result;
    }

    bool ok = false;

private:
    juce::OSCReceiver receiver;
    std::mutex mutex;
    std::vector<std::string> messages;
};
} // namespace

TEST_F(ScriptFunctions, OscMessagesAsAReceiverDecodesThem)
{
    // Port 9000 is the target set with connectOscSender; port 9100 is reached only through
    // sendOSCDest.
    OscCollector main(9000), other(9100);
    ASSERT_TRUE(main.ok && other.ok);

    // Never connected: nothing is sent and nothing fails.
    EXPECT_EQ(run("sendOSC('/early', 1)"), "");
    ASSERT_TRUE(engine->connectOscSender("127.0.0.1", 9000));

    struct Case
    {
        const char* code;
        std::vector<std::string> main, other;
        const char* error;
    };
    // Per these expectations, Lua numbers arrive as float32, booleans as int32 1 or 0, strings as
    // strings, and nil and tables are dropped. A trailing slash is removed from the address. An
    // address that is empty or lacks a leading slash raises an error that starts with the
    // function's name.
    const Case cases[] = {
        { "sendOSC('/light', 1, true, 'x', nil, {})", { "/light f:1 i:1 s:x" }, {}, nullptr },
        { "sendOSC('/a/b/', 2.5, false, 'Grüße')", { "/a/b f:2.5 i:0 s:Grüße" }, {}, nullptr },
        { "sendOSC('/ten', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", { "/ten f:1 f:2 f:3 f:4 f:5 f:6 f:7 f:8 f:9 f:10" }, {}, nullptr },
        // More than ten values: that call sends nothing and raises nothing, and the script goes on.
        { "sendOSC('/eleven', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) sendOSC('/after', 1)", { "/after f:1" }, {}, nullptr },
        { "sendOSC('/many', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 'x', true, nil) sendOSC('/after', 2)", { "/after f:2" }, {},
          nullptr },
        { "sendOSC('light', 1)", {}, {}, "sendOSC: " },
        { "sendOSC('', 1)", {}, {}, "sendOSC: " },
        { "sendOSC(5)", {}, {}, "stack index 1, expected string, received number: (bad argument into 'sendOSC(" },
        { "sendOSCDest('127.0.0.1', 9100, '/dest', 'y')", {}, { "/dest s:y" }, nullptr },
        { "sendOSCDest('127.0.0.1', 9100, '/ten', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", {},
          { "/ten f:1 f:2 f:3 f:4 f:5 f:6 f:7 f:8 f:9 f:10" }, nullptr },
        { "sendOSCDest('127.0.0.1', 9100, '/eleven', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) "
          "sendOSCDest('127.0.0.1', 9100, '/after', 3)",
          {}, { "/after f:3" }, nullptr },
        { "sendOSCDest('127.0.0.1', '9100', '/dest')", {}, {}, "stack index 2, expected number, received string" },
        { "sendOSCDest('127.0.0.1', 0, '/dest')", {}, {}, "port 0 outside 1 to 65535" },
        { "sendOSCDest('127.0.0.1', 9100, 'dest')", {}, {}, "sendOSCDest: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        checkError(run(c.code), c.error);
        // Sending a marker to both ports after each case lets untilMarker separate what this case
        // sent, including nothing at all, from the next case.
        ASSERT_EQ(run("sendOSC('/marker') sendOSCDest('127.0.0.1', 9100, '/marker')"), "");
        EXPECT_EQ(main.untilMarker(), c.main);
        EXPECT_EQ(other.untilMarker(), c.other);
    }

    // Reconnecting points the scripts' OSC at the new target.
    ASSERT_TRUE(engine->connectOscSender("127.0.0.1", 9100));
    EXPECT_EQ(run("sendOSC('/moved', 3) sendOSC('/marker')"), "");
    EXPECT_EQ(other.untilMarker(), (std::vector<std::string> { "/moved f:3" }));
}

// Address patterns are legal OSC for a sender (the receiver matches them):
// they leave as written, byte for byte, through both functions.
TEST_F(ScriptFunctions, AddressPatternsLeaveAsWritten)
{
    testing_support::UdpProbe receiver(9200);
    ASSERT_TRUE(engine->connectOscSender("127.0.0.1", 9200));
    // One slash plus maxSendableAddressLength - 1 characters is exactly the longest address
    // allowed; the next case adds one byte past it.
    const std::string longest = "/" + std::string(osc_in::maxSendableAddressLength - 1, 'x');

    struct Case
    {
        std::string address;
        const char* error; // part of the Lua error, or null when it must arrive unchanged
    };
    const Case cases[] = {
        { "/light/*/on", nullptr },
        { "/fader/?", nullptr },
        { "/light/{1,2}/on", nullptr },
        { "/fader/[1-4]", nullptr },
        { "/deck/[!a]/go", nullptr },
        { "/a/{,}/{,}/*?[!-]", nullptr },
        { "//wherever/*", nullptr },
        { longest, nullptr },
        { longest + "x", "longer than" },
        { "/", "no name" },
    };
    // Each address goes through both sendOSC and sendOSCDest, and each call must meet the same
    // expectation.
    for (const auto& c : cases)
        for (const std::string call : { "sendOSC('" + c.address + "', 1)",
                                        "sendOSCDest('127.0.0.1', 9200, '" + c.address + "', 1)" })
        {
            SCOPED_TRACE(call.substr(0, 80));
            checkError(run(call), c.error);
            if (c.error != nullptr)
                continue;
            const auto datagram = receiver.receive(testing_support::generousWait);
            ASSERT_TRUE(datagram.has_value()) << "nothing arrived";
            const auto& bytes = datagram->bytes;
            // An OSC packet starts with its address as a NUL-terminated string, so the bytes
            // before the first zero are the address exactly as it was sent.
            EXPECT_EQ(std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0)), c.address);
        }
    // Every accepted address has already been received, so any datagram still waiting could only
    // have come from a refused one.
    EXPECT_FALSE(receiver.receive(100ms).has_value()) << "a refused address was sent";
}

//==============================================================================
namespace
{
// Builds the exact packet expected: an 18-byte header with subUni at index 14 and net at index 15,
// zero-padded to 530 bytes (512 slots), with value at index 18 + slot. Slot 511 is therefore the
// last byte, index 529.
std::vector<uint8_t> artDmx(uint8_t subUni, uint8_t net, int slot, uint8_t value)
{
    std::vector<uint8_t> packet { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, 0, 0, subUni, net, 0x02, 0x00 };
    packet.resize(530, 0);
    packet[18 + static_cast<size_t>(slot)] = value;
    return packet;
}
} // namespace

TEST_F(ScriptFunctions, ArtDmxPacketsExactly)
{
    testing_support::UdpProbe probe(ScriptingEngine::artnetPort, juce::String());
    ASSERT_EQ(probe.port(), 6454);

    // Nothing is sent while no address is set.
    EXPECT_EQ(run("sendArtnet(1, 0, 255)"), "");
    engine->setArtnetHost("127.0.0.1");

    // Universe 258 is 0x0102, so it arrives as subUni 0x02 and net 0x01. 65537 keeps only its low
    // 16 bits, 0x0001. A value of 300 becomes 44, which is 300 - 256. Channels outside 0..511 and
    // non-integers raise errors.
    const Expectation cases[] = {
        { "sendArtnet(1, 0, 255)", artDmx(0x01, 0x00, 0, 0xff), nullptr },
        { "sendArtnet(258, 511, 7)", artDmx(0x02, 0x01, 511, 7), nullptr },
        { "sendArtnet(65537, 1, 300)", artDmx(0x01, 0x00, 1, 44), nullptr },
        { "sendArtnet(1, 512, 1)", {}, "sendArtnet: channel 512 outside 0 to 511" },
        { "sendArtnet(1, -1, 1)", {}, "sendArtnet: channel -1 outside 0 to 511" },
        { "sendArtnet(1, 0.5, 1)", {}, "not a numeric type or numeric string" },
    };
    // The packet that the marker call sendArtnet(0, 100, 66) must produce; 66 is 0x42.
    const auto marker = artDmx(0x00, 0x00, 100, 0x42);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        checkError(run(c.code), c.error);
        // After every case, a marker is sent. A refused case must leave the marker as the first
        // datagram; an accepted one must produce its own packet, then the marker, and nothing in
        // between.
        ASSERT_EQ(run("sendArtnet(0, 100, 66)"), "");
        auto first = probe.receive(testing_support::generousWait);
        ASSERT_TRUE(first.has_value());
        if (c.bytes.empty())
            EXPECT_EQ(first->bytes, marker);
        else
        {
            EXPECT_EQ(first->bytes, c.bytes);
            auto second = probe.receive(testing_support::generousWait);
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(second->bytes, marker);
        }
    }

    // The socket may broadcast: a broadcast destination is sent to, not refused.
    engine->setArtnetHost("255.255.255.255");
    // The broadcast packet must reach the probe exactly as a unicast one would.
    EXPECT_EQ(run("sendArtnet(3, 2, 1)"), "");
    auto broadcast = probe.receive(testing_support::generousWait);
    ASSERT_TRUE(broadcast.has_value());
    EXPECT_EQ(broadcast->bytes, artDmx(0x03, 0x00, 2, 1));
}

//==============================================================================
// Arguments that must be refused before they reach JUCE or the operating
// system, through every function, as a cue and in the extension file. Some
// once corrupted the heap, so each call runs in a fresh child process.

namespace
{
// One hostile script: name describes the argument, code is the whole script, and function is the
// name the error line must mention.
struct HostileCall
{
    const char* name;
    std::string code;
    const char* function; // named by the error line
};

std::vector<HostileCall> hostileCalls()
{
    struct Argument
    {
        const char* name;
        const char* address; // as an OSC address; null when it is one a script may send
        const char* host;    // as a host name
        const char* value;   // as an OSC string value; null when it is a fine value
    };
    // `long` is 128 KiB of text, made by the prelude below.
    const Argument arguments[] = {
        { "a byte outside ASCII", "'/\\175'", "'h\\175st'", "'\\175'" },
        { "UTF-8 outside ASCII", "'/caf\\195\\169'", "'caf\\195\\169.example'", nullptr },
        { "empty", "''", "''", nullptr },
        { "over-long", "'/' .. long", "long .. '.example'", "long" },
        { "an embedded NUL", "'/a\\0b'", "'127.0.0.1\\0x'", "'a\\0b'" },
        { "a star", nullptr, "'h*st'", nullptr },
        { "a question mark", nullptr, "'h?st'", nullptr },
        { "brackets", nullptr, "'[h]'", nullptr },
        { "braces and a comma", nullptr, "'{a,b}'", nullptr },
        { "a space", "'/a b'", "'a b'", nullptr },
        { "a hash", "'/a#b'", "'h#st'", nullptr },
        { "only slashes", "'//'", "'/'", nullptr },
    };
    // 'x' doubled 17 times is 2^17 = 131072 bytes, the 128 KiB long string.
    const std::string prelude = "local long = 'x' for i = 1, 17 do long = long .. long end\n";
    std::vector<HostileCall> calls;
    // Each argument yields up to four calls: its address through both OSC functions, its host
    // through sendOSCDest, and its value as a sendOSC string argument, each only where that field
    // is not null.
    for (const auto& a : arguments)
    {
        if (a.address != nullptr)
        {
            calls.push_back({ a.name, prelude + "sendOSC(" + a.address + ", 1)", "sendOSC" });
            calls.push_back({ a.name, prelude + "sendOSCDest('127.0.0.1', 9000, " + a.address + ", 1)", "sendOSCDest" });
        }
        calls.push_back({ a.name, prelude + "sendOSCDest(" + a.host + ", 9000, '/x', 1)", "sendOSCDest" });
        if (a.value != nullptr)
            calls.push_back({ a.name, prelude + "sendOSC('/x', " + a.value + ")", "sendOSC" });
    }
    // Numbers that are not numbers, or out of every range.
    for (const char* code : { "sendMidiNote(0/0, 60, 1)", "sendMidiNote(1, 1/0, 1)", "sendMidiNote(1, 60, -1/0)",
                              "sendMidiCC(1, 2^80, 1)", "sendMidiCC('\\175', 1, 1)", "sendArtnet(0/0, 0, 1)",
                              "sendArtnet(1, 2^40, 1)", "sendArtnet(1, 600, 1)", "sendOSCDest('127.0.0.1', 0/0, '/x')" })
        calls.push_back({ "a number out of range", code, "" });
    // The number cases were given an empty function name. Having no prelude, their code begins
    // with the function's name, so a prefix match fills it in; for example, "sendArtnet(1, 600,
    // 1)" gets sendArtnet.
    for (auto& call : calls)
        if (call.function[0] == '\0')
            for (const char* name : { "sendMidiNote", "sendMidiCC", "sendArtnet", "sendOSCDest" })
                if (call.code.rfind(name, 0) == 0)
                    call.function = name;
    return calls;
}

// Runs the call as a cue, then as the extension file; empty when each ended
// with its error line and the engine went on.
std::string survivesHostileCall(const HostileCall& call, const testing_support::TempHome& home)
{
    // Every engine in this child logs into lines and records MIDI into values, both under this
    // mutex.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<int> values;
    // The MIDI sink keeps only each message's third byte, which for sendMidiCC(1, 1, N) is N. That
    // value marks which follow-up script ran.
    const auto makeEngine = [&](bool extensions) {
        ScriptingEngine::Options options;
        options.loadExtensions = extensions;
        options.log = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        auto engine = std::make_unique<ScriptingEngine>(options);
        engine->selectDeck(1);
        engine->setMidiSink([&](const juce::MidiMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(m.getRawData()[2]);
        });
        // An OSC target and an Art-Net host are set, because unconnected sends return early
        // without sending (as the tests above show), and the hostile arguments must reach the real
        // sending path.
        engine->connectOscSender("127.0.0.1", 9000);
        engine->setArtnetHost("127.0.0.1");
        return engine;
    };
    // Passes only when exactly one line was logged, it starts with the expected prefix, and it
    // names the function, and when the follow-up script's marker arrived exactly once. It then
    // clears both lists for the next phase.
    const auto check = [&](const char* start, int marker) -> std::string {
        std::lock_guard<std::mutex> lock(mutex);
        if (lines.size() != 1 || lines[0].rfind(start, 0) != 0 || lines[0].find(call.function) == std::string::npos)
            return std::string("expected one line \"") + start + "...\" naming " + call.function + ", got "
                   + std::to_string(lines.size()) + (lines.empty() ? "" : ": " + lines[0]);
        if (values != std::vector<int> { marker })
            return "the next script did not run";
        lines.clear();
        values.clear();
        return {};
    };

    auto engine = makeEngine(false);
    engine->enabled = true;
    // The hostile cue sits at 10 s and a follow-up cue at 11 s on track T. Moving deck 1 from 9 s
    // to 12 s passes both cue times.
    engine->registerAll({ { call.code, 10.0, "T", "hostile" }, { "sendMidiCC(1, 1, 1)", 11.0, "T", "next" } });
    engine->setDeckTrack(1, "T");
    engine->checkTriggers(1, 9.0);
    engine->checkTriggers(1, 12.0);
    if (! engine->waitForIdle(testing_support::generousWait))
        return "as a cue: the engine did not become idle";
    if (auto why = check("Lua error: ", 1); ! why.empty())
        return "as a cue: " + why;
    // The first engine is destroyed before the extension file is written and a second engine is
    // made.
    engine.reset();

    // Second phase: the same code becomes extensions.lua in the support folder. An engine with
    // extensions on must report it with "Extension file not valid: " and then still run the marker
    // script, whose value is 2.
    const auto file = home.supportFolder().getChildFile("extensions.lua");
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText(call.code))
        return "the extension file could not be written";
    engine = makeEngine(true);
    engine->runScript("sendMidiCC(1, 1, 2)");
    if (! engine->waitForIdle(testing_support::generousWait))
        return "in extensions.lua: the engine did not become idle";
    if (auto why = check("Extension file not valid: ", 2); ! why.empty())
        return "in extensions.lua: " + why;
    return {};
}
} // namespace

TEST_F(ScriptFunctions, HostileArgumentsAreLuaErrorsAsCuesAndInTheExtensionFile)
{
    // The threadsafe style starts each child by re-running the test binary up to this statement,
    // rather than forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& call : hostileCalls())
    {
        // Calls without the prelude have no newline; find returns npos, and npos + 1 wraps to 0,
        // so the whole code is shown.
        SCOPED_TRACE(std::string(call.name) + ": " + call.code.substr(call.code.find('\n') + 1));
        // Any crash or abort in the child, including heap corruption, fails this expectation.
        // _Exit leaves without running destructors or atexit handlers, so the exit code alone
        // reports the outcome.
        EXPECT_EXIT(
            {
                const auto why = survivesHostileCall(call, home);
                if (! why.empty())
                    std::fprintf(stderr, "%s\n", why.c_str());
                std::_Exit(why.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

//==============================================================================
// A name server that answers some names at once, some late and some never:
// a silent name must not hold the cue that names it past the time limit, nor
// any other name's look-up, and a send waiting for a name goes out when the
// answer comes or is reported.

namespace
{
// Makes the calling thread, and the threads it starts from now on, see a
// resolv.conf naming 127.0.0.1 (in a mount namespace of their own), where the
// caller runs its name server. Empty on success.
std::string useNameServerOnLoopback(const juce::File& folder)
{
    // On Linux this gives the calling thread a mount namespace of its own. It needs privileges,
    // and any failure is returned as text.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Making / recursively private keeps the bind mount below from spreading back into the parent
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    const auto conf = folder.getChildFile("resolv.conf");
    // With a 30 s timeout and two attempts, a look-up of a name this server never answers can
    // block for about 60 s in the resolver.
    if (! conf.replaceWithText("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n"))
        return "resolv.conf not written";
    if (mount(conf.getFullPathName().toRawUTF8(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind-mounting resolv.conf: ") + std::strerror(errno);
    return {};
}

// A DNS server on 127.0.0.1:53 that answers the names it is given with
// 127.0.0.1, each after its delay, and reads every other query without ever
// replying.
class FakeNameServer
{
public:
    explicit FakeNameServer(std::map<std::string, std::chrono::milliseconds> answered) : delays(std::move(answered))
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            problem = std::string("binding 127.0.0.1:53: ") + std::strerror(errno);
        else
            thread = std::thread([this] { serve(); });
    }

    // serve polls with a 10 ms timeout, so it sees running go false quickly. It is joined before
    // the socket is closed, so serve never uses a closed descriptor.
    ~FakeNameServer()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }

    std::string problem;

private:
    struct Reply
    {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
        sockaddr_in to;
    };

    // Each pass first sends the replies that are due, then waits up to 10 ms for a query. A delay
    // is counted from now, which is taken before the poll, so a reply can fall due up to about 10
    // ms early.
    void serve()
    {
        std::vector<Reply> replies;
        while (running)
        {
            const auto now = std::chrono::steady_clock::now();
            for (auto it = replies.begin(); it != replies.end();)
            {
                if (it->due > now)
                {
                    ++it;
                    continue;
                }
                sendto(fd, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr*>(&it->to), sizeof(it->to));
                it = replies.erase(it);
            }
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 10) != 1)
                continue;
            uint8_t query[512];
            sockaddr_in from {};
            socklen_t fromLength = sizeof(from);
            const auto n = recvfrom(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Only datagrams longer than the 12-byte DNS header are parsed; an unknown or
            // malformed name gets no reply at all.
            if (n > 12)
                if (auto reply = answer(query, static_cast<size_t>(n)))
                    replies.push_back({ now + reply->first, std::move(reply->second), from });
        }
    }

    // The reply to one question: A gets 127.0.0.1, any other type no record.
    std::optional<std::pair<std::chrono::milliseconds, std::vector<uint8_t>>> answer(const uint8_t* q, size_t n) const
    {
        // The question name starts at offset 12 as length-prefixed labels joined with dots; for
        // example, 4 "good" 4 "test" 0 gives "good.test". A label running to or past the end of
        // the datagram stops parsing.
        std::string name;
        size_t at = 12;
        while (at < n && q[at] != 0)
        {
            const size_t length = q[at];
            if (at + 1 + length >= n)
                return std::nullopt;
            name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<const char*>(q) + at + 1, length);
            at += 1 + length;
        }
        // at points at the name's terminating zero; the 4 bytes of type and class after it must be
        // present.
        if (at + 5 > n)
            return std::nullopt;
        const auto delay = delays.find(name);
        if (delay == delays.end())
            return std::nullopt;
        const bool isA = q[at + 1] == 0 && q[at + 2] == 1;
        // Copying the header and question echoes the query's id and question, so the reply matches
        // what was asked.
        std::vector<uint8_t> reply(q, q + at + 5); // header and question
        reply[2] = 0x81, reply[3] = 0x80;          // a response, recursion available, no error
        // Only an A query gets an answer record; other types still receive a reply, with no
        // records.
        reply[6] = 0, reply[7] = isA ? 1 : 0;      // answers
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (isA)
            reply.insert(reply.end(), { 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1 });
        return std::make_pair(delay->second, std::move(reply));
    }

    // Names that are answered, each with its delay; every name missing from this map is never
    // answered.
    const std::map<std::string, std::chrono::milliseconds> delays;
    int fd = -1;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST_F(ScriptFunctions, NamesThatNeverResolveHoldNoCueAndNoOtherName)
{
    using Clock = std::chrono::steady_clock;
    // good.test answers at once and slow.test after 400 ms; h1.test to h6.test, which the first
    // cue uses, are silent.
    FakeNameServer nameServer({ { "good.test", 0ms }, { "slow.test", 400ms } });
    ASSERT_EQ(nameServer.problem, "");
    testing_support::UdpProbe receiver(9300);

    constexpr auto limit = 1000ms;
    std::string failure;
    std::vector<std::pair<int, Clock::time_point>> sends;
    std::vector<std::pair<std::string, Clock::time_point>> printed;
    std::vector<std::string> arrived;
    Clock::time_point started, nextDue;
    // Lists which of h1.test to h6.test appear in a line.
    const auto silentHosts = [](const std::string& line) {
        std::vector<std::string> named;
        for (int i = 1; i <= 6; ++i)
            if (line.find("h" + std::to_string(i) + ".test") != std::string::npos)
                named.push_back("h" + std::to_string(i) + ".test");
        return named;
    };

    // The engine lives on a thread of the namespace, so its threads see it too.
    std::thread([&] {
        // The namespace is set on this thread before the engine exists, so every thread the engine
        // starts sees the loopback resolver too.
        failure = useNameServerOnLoopback(home.home());
        if (! failure.empty())
            return;
        ScriptingEngine::Options options;
        options.scriptTimeLimit = limit;
        options.loadExtensions = false;
        options.log = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            printed.emplace_back(line, Clock::now());
        };
        auto engine = std::make_unique<ScriptingEngine>(options);
        engine->selectDeck(1);
        engine->setMidiSink([&](const juce::MidiMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            sends.emplace_back(m.getRawData()[2], Clock::now());
        });
        engine->connectOscSender("127.0.0.1", 9000);
        engine->enabled = true;
        // Each cue ends with a CC whose value (1, 2 or 3) marks which cue reached its end, and
        // when.
        engine->registerAll(
            { { "for i = 1, 6 do sendOSCDest('h' .. i .. '.test', 9300, '/silent', i) end sendMidiCC(1, 1, 1)",
                10.0, "T", "look-ups" },
              { "sendOSCDest('good.test', 9300, '/good', 1) sendMidiCC(1, 1, 2)", 20.0, "T", "next" },
              { "sendOSCDest('slow.test', 9300, '/slow', 2) sendMidiCC(1, 1, 3)", 30.0, "T", "last" } });
        engine->setDeckTrack(1, "T");
        engine->checkTriggers(1, 9.0);
        started = Clock::now();
        // Moving the deck from 9 s to 10.5 s fires only the look-up cue; started is taken just
        // before that.
        engine->checkTriggers(1, 10.5);

        // The deck reaches the next cues when the first one must be over.
        std::this_thread::sleep_until(started + limit + 1s);
        // Two seconds after the first cue started, the other two cues fire; the last send must
        // follow this time closely.
        nextDue = Clock::now();
        engine->checkTriggers(1, 20.5);
        engine->checkTriggers(1, 30.5);
        // Succeeds once the last cue's CC, value 3, has been sent.
        const bool nextRan = testing_support::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return ! sends.empty() && sends.back().first == 3;
            },
            10s);
        // Waits for two datagrams, from good.test and slow.test, and keeps each one's address.
        for (const auto& d : receiver.receiveCount(2, 10s))
            arrived.emplace_back(d.bytes.begin(), std::find(d.bytes.begin(), d.bytes.end(), 0));
        // Every send to a silent name is reported, within a few seconds.
        testing_support::waitUntil(
            [&] {
                // Counts the mentions of silent hosts across all printed lines; the wait ends once
                // all six sends are reported.
                std::lock_guard<std::mutex> lock(mutex);
                size_t named = 0;
                for (const auto& line : printed)
                    named += silentHosts(line.first).size();
                return named >= 6;
            },
            10s);
        if (! nextRan)
        {
            // The worker sits in the resolver for minutes: leave it there
            // rather than wait for it.
            engine.release();
            failure = "the next cues did not run within 10 s";
        }
    }).join();
    ASSERT_EQ(failure, "");

    // Sorted so that the order in which the two datagrams arrived does not matter.
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string> { "/good", "/slow" })) << "sends to names that were answered";

    std::lock_guard<std::mutex> lock(mutex);
    // One line for each silent host, naming it; no other line.
    std::map<std::string, int> reported;
    // Every printed line must name exactly one silent host, and each host must be named in exactly
    // one line.
    for (const auto& line : printed)
    {
        const auto named = silentHosts(line.first);
        EXPECT_EQ(named.size(), 1u) << line.first;
        for (const auto& host : named)
            ++reported[host];
    }
    EXPECT_EQ(reported.size(), 6u);
    for (const auto& [host, lines] : reported)
        EXPECT_EQ(lines, 1) << host;

    // The look-up cue ran to its end at once, and the next one was on time.
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    ASSERT_FALSE(sends.empty());
    // A first value of 1 shows the look-up cue ran past its six sends to its final CC.
    EXPECT_EQ(sends.front().first, 1) << "the look-up cue did not end its script";
    EXPECT_LT(sends.front().second - started, limit) << ms(sends.front().second - started) << " ms";
    // The last cue waits 400 ms for slow.test, yet its CC must come within 1 s of nextDue.
    EXPECT_LT(sends.back().second - nextDue, 1s) << "the last cue fired " << ms(sends.back().second - nextDue)
                                                 << " ms late";
}

namespace
{
// How many sends a line about sends not sent counts: "a send to", "N sends
// to", or a repeated line's "(N times since the last report)".
size_t sendsNotSentIn(const std::string& line)
{
    // A repeated line is checked first: "(12 times since the last report)" counts 12. Next, ": a
    // send to " counts 1. Otherwise, for "... 37 sends to ...", the number between the previous
    // space and " sends to " counts 37. Any other line counts 0.
    const auto times = line.rfind(" times since the last report)");
    if (times != std::string::npos)
    {
        const auto open = line.rfind('(', times);
        return static_cast<size_t>(std::stoul(line.substr(open + 1, times - open - 1)));
    }
    if (line.find(": a send to ") != std::string::npos)
        return 1;
    const auto sends = line.find(" sends to ");
    if (sends == std::string::npos)
        return 0;
    const auto start = line.rfind(' ', sends - 1);
    return static_cast<size_t>(std::stoul(line.substr(start + 1, sends - start - 1)));
}
} // namespace

// A cue that loops sendOSCDest over names the name server never answers: the
// output stays a few dozen lines, however many sends the script makes and
// however many names it uses, and every send not sent is counted in them.
TEST_F(ScriptFunctions, ACueSendingInALoopToSilentNamesWritesAFewLines)
{
    // An empty map: every name looked up is silent.
    FakeNameServer nameServer({}); // answers no name
    ASSERT_EQ(nameServer.problem, "");
    struct Case
    {
        const char* name;
        std::string code;
        size_t sends;
    };
    // Both cases make 10000 sends, 200 × 50 and 10 × 1000; they differ only in how many distinct
    // names are used.
    const Case cases[] = {
        { "50 names, 200 rounds",
          "for round = 1, 200 do for i = 1, 50 do sendOSCDest('n' .. i .. '.test', 9300, '/x', i) end end", 10000 },
        { "1000 names, 10 rounds",
          "for round = 1, 10 do for i = 1, 1000 do sendOSCDest('m' .. i .. '.test', 9300, '/x', i) end end", 10000 },
    };
    std::string failure;
    std::vector<std::pair<std::string, std::vector<std::string>>> results;
    // The engines live on a thread of the namespace, so their threads see it too.
    std::thread([&] {
        failure = useNameServerOnLoopback(home.home());
        if (! failure.empty())
            return;
        for (const auto& c : cases)
        {
            std::mutex printedLock;
            std::vector<std::string> printed;
            ScriptingEngine::Options options;
            options.loadExtensions = false;
            options.scriptTimeLimit = 10s;
            options.hostLookup.longestQueue = 500ms;
            options.hostLookup.reportEvery = 500ms;
            options.log = [&](const std::string& line) {
                std::lock_guard<std::mutex> lock(printedLock);
                printed.push_back(line);
            };
            // A snapshot taken under the lock, since the engine may still be logging.
            const auto copy = [&] {
                std::lock_guard<std::mutex> lock(printedLock);
                return printed;
            };
            const auto counted = [&] {
                size_t n = 0;
                for (const auto& line : copy())
                    n += sendsNotSentIn(line);
                return n;
            };
            {
                // Scoped per case: lines logged while the engine is destroyed are also in printed
                // before the copy below.
                ScriptingEngine engine(options);
                engine.connectOscSender("127.0.0.1", 9000);
                engine.runScript(c.code);
                // The failure is appended rather than returned, so the other case still runs.
                if (! engine.waitForIdle(20s))
                    failure += std::string(c.name) + ": the script did not end; ";
                // Waits up to 10 s for all sends to be counted before the engine is destroyed.
                testing_support::waitUntil([&] { return counted() >= c.sends; }, 10s);
            }
            results.emplace_back(c.name, copy());
        }
    }).join();
    ASSERT_EQ(failure, "");

    // Every line must come from sendOSCDest, the counts must add up to exactly the sends made, and
    // there may be at most 100 lines.
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& [name, lines] = results[i];
        SCOPED_TRACE(name);
        size_t counted = 0;
        for (const auto& line : lines)
        {
            EXPECT_NE(line.find("sendOSCDest: "), std::string::npos) << line;
            counted += sendsNotSentIn(line);
        }
        EXPECT_EQ(counted, cases[i].sends) << "every send not sent is counted";
        EXPECT_LE(lines.size(), 100u) << (lines.empty() ? std::string() : lines.front() + lines.back());
        // Records the line count as a property in the test report.
        RecordProperty(std::string("lines, ") + name, static_cast<int>(lines.size()));
    }
}
