// The five functions scripts call, checked at the far end: MIDI bytes through
// the engine's MIDI seam, OSC messages decoded by a JUCE receiver, ArtDMX
// packets read off a loopback socket.
#include "cues/ScriptingEngine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace
{
class ScriptFunctions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScriptingEngine::Options options;
        options.loadExtensions = false;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        engine = std::make_unique<ScriptingEngine>(options);
    }

    /** Runs a script to its end; returns what it logged (empty when it succeeded). */
    std::string run(const std::string& code)
    {
        const auto before = logged().size();
        engine->runScript(code);
        EXPECT_TRUE(engine->waitForIdle(testing_support::generousWait));
        const auto all = logged();
        std::string text;
        for (size_t i = before; i < all.size(); ++i)
            text += all[i];
        return text;
    }

    std::vector<std::string> logged()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    testing_support::TempHome home;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<ScriptingEngine> engine;
};

struct Expectation
{
    const char* code;
    std::vector<uint8_t> bytes; // what arrives; empty when nothing may
    const char* error;          // part of the Lua error, or null
};

void checkError(const std::string& logged, const char* error)
{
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
    std::vector<uint8_t> bytes;
    engine->setMidiSink([&](const juce::MidiMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), m.getRawData(), m.getRawData() + m.getRawDataSize());
    });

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
        bytes.clear();
        checkError(run(c.code), c.error);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(bytes, c.bytes);
    }

    engine->setMidiSink({});
    EXPECT_EQ(run("sendMidiNote(1, 60, 100) sendMidiCC(1, 1, 1)"), "");
}

TEST_F(ScriptFunctions, MidiSinkCanBeSwappedWhileAScriptSends)
{
    constexpr int sends = 20000;
    auto total = std::make_shared<std::atomic<int>>(0);
    const auto counting = [total](const juce::MidiMessage&) { total->fetch_add(1); };
    engine->setMidiSink(counting);

    engine->runScript("for i = 1, " + std::to_string(sends) + " do sendMidiCC(1, 1, 1) end");
    for (int i = 0; i < 2000 && total->load() < sends; ++i)
    {
        engine->setMidiSink(counting);
        std::this_thread::yield();
    }
    ASSERT_TRUE(engine->waitForIdle(testing_support::generousWait));
    EXPECT_EQ(total->load(), sends);
    EXPECT_TRUE(logged().empty());
}

//==============================================================================
namespace
{
class OscCollector final : public juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    explicit OscCollector(int port)
    {
        ok = receiver.connect(port);
        receiver.addListener(this);
    }
    ~OscCollector() override
    {
        receiver.removeListener(this);
        receiver.disconnect();
    }

    void oscMessageReceived(const juce::OSCMessage& message) override
    {
        juce::String text = message.getAddressPattern().toString();
        for (const auto& arg : message)
        {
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
    const Case cases[] = {
        { "sendOSC('/light', 1, true, 'x', nil, {})", { "/light f:1 i:1 s:x" }, {}, nullptr },
        { "sendOSC('/a/b/', 2.5, false, 'Grüße')", { "/a/b f:2.5 i:0 s:Grüße" }, {}, nullptr },
        { "sendOSC('/ten', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", { "/ten f:1 f:2 f:3 f:4 f:5 f:6 f:7 f:8 f:9 f:10" }, {}, nullptr },
        { "sendOSC('/eleven', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", {}, {}, "sendOSC: 11 values given, at most 10" },
        { "sendOSC('light', 1)", {}, {}, "sendOSC: " },
        { "sendOSC('', 1)", {}, {}, "sendOSC: " },
        { "sendOSC(5)", {}, {}, "stack index 1, expected string, received number: (bad argument into 'sendOSC(" },
        { "sendOSCDest('127.0.0.1', 9100, '/dest', 'y')", {}, { "/dest s:y" }, nullptr },
        { "sendOSCDest('127.0.0.1', '9100', '/dest')", {}, {}, "stack index 2, expected number, received string" },
        { "sendOSCDest('127.0.0.1', 0, '/dest')", {}, {}, "port 0 outside 1 to 65535" },
        { "sendOSCDest('127.0.0.1', 9100, 'dest')", {}, {}, "sendOSCDest: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        checkError(run(c.code), c.error);
        ASSERT_EQ(run("sendOSC('/marker') sendOSCDest('127.0.0.1', 9100, '/marker')"), "");
        EXPECT_EQ(main.untilMarker(), c.main);
        EXPECT_EQ(other.untilMarker(), c.other);
    }

    // Reconnecting points the scripts' OSC at the new target.
    ASSERT_TRUE(engine->connectOscSender("127.0.0.1", 9100));
    EXPECT_EQ(run("sendOSC('/moved', 3) sendOSC('/marker')"), "");
    EXPECT_EQ(other.untilMarker(), (std::vector<std::string> { "/moved f:3" }));
}

//==============================================================================
namespace
{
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

    const Expectation cases[] = {
        { "sendArtnet(1, 0, 255)", artDmx(0x01, 0x00, 0, 0xff), nullptr },
        { "sendArtnet(258, 511, 7)", artDmx(0x02, 0x01, 511, 7), nullptr },
        { "sendArtnet(65537, 1, 300)", artDmx(0x01, 0x00, 1, 44), nullptr },
        { "sendArtnet(1, 512, 1)", {}, "sendArtnet: channel 512 outside 0 to 511" },
        { "sendArtnet(1, -1, 1)", {}, "sendArtnet: channel -1 outside 0 to 511" },
        { "sendArtnet(1, 0.5, 1)", {}, "not a numeric type or numeric string" },
    };
    const auto marker = artDmx(0x00, 0x00, 100, 0x42);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        checkError(run(c.code), c.error);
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
    EXPECT_EQ(run("sendArtnet(3, 2, 1)"), "");
    auto broadcast = probe.receive(testing_support::generousWait);
    ASSERT_TRUE(broadcast.has_value());
    EXPECT_EQ(broadcast->bytes, artDmx(0x03, 0x00, 2, 1));
}
