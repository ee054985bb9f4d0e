// OSC output and "/deck/select" input, checked on the wire: every message is
// received on loopback by a JUCE OSC receiver and compared by address,
// argument types and values.
#include "ByteStrings.h"
#include "showcontrol/MOSCReceiver.h"
#include "showcontrol/OscOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testing_support::pumpUntil;

namespace
{
// "/addr i:1 f:0.25 s:text" — types and values of every argument.
juce::String describe(const juce::OSCMessage& m)
{
    juce::String out = m.getAddressPattern().toString();
    for (const auto& a : m)
    {
        if (a.isInt32())
            out << " i:" << a.getInt32();
        else if (a.isFloat32())
            out << " f:" << juce::String::formatted("%.9g", static_cast<double>(a.getFloat32()));
        else if (a.isString())
            out << " s:" << a.getString();
        else
            out << " ?";
    }
    return out;
}

struct Collector final : juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
    juce::StringArray got;
    void oscMessageReceived(const juce::OSCMessage& m) override { got.add(describe(m)); }
};

SMPTETimecode label(int h, int m, int s, int f)
{
    SMPTETimecode tc {};
    tc.hours = static_cast<unsigned char>(h);
    tc.mins = static_cast<unsigned char>(m);
    tc.secs = static_cast<unsigned char>(s);
    tc.frame = static_cast<unsigned char>(f);
    return tc;
}

class OscWire : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    Collector collector; // outlives the receiver that calls it
    juce::OSCReceiver receiver;
    OscOutput out;

    void SetUp() override
    {
        ASSERT_TRUE(receiver.connect(9000));
        receiver.addListener(&collector);
        ASSERT_TRUE(out.connect("127.0.0.1", 9000));
    }

    juce::StringArray receive(int count)
    {
        pumpUntil([&] { return collector.got.size() >= count; }, testing_support::generousWait);
        return collector.got;
    }
};
} // namespace

TEST_F(OscWire, controlRoundSendsFiveMessagesInOrder)
{
    osc_out::ControlState s;
    s.upfaderA = 0.25;
    s.upfaderB = 1.0;
    s.crossfader = 0.1; // narrowed to float
    s.timecode = label(1, 2, 3, 4);
    s.cueCountdown = 3;
    s.cueName = "Drop";
    s.selectedDeck = 1;
    s.titleA = "Caf\xc3\xa9 \xce\xa9";
    s.titleB = "Other";
    s.beatA = 3;
    s.beatB = 4;
    out.sendAll(osc_out::controlMessages(s));

    const juce::StringArray want { "/control f:0.25 f:1 f:0.100000001", "/tc i:1 i:2 i:3 i:4", "/cue i:3 s:Drop",
                                   juce::String::fromUTF8("/meta s:Caf\xc3\xa9 \xce\xa9"), "/beat i:3" };
    EXPECT_EQ(receive(want.size()), want);
}

TEST_F(OscWire, metaAndBeatFollowTheSelectedDeck)
{
    const struct
    {
        int deck;
        const char* meta;
        const char* beat;
    } cases[] = { { 1, "/meta s:Title A", "/beat i:2" }, { 2, "/meta s:Title B", "/beat i:4" },
                  { 0, "/meta", "/beat" },               { 3, "/meta", "/beat" },
                  { 4, "/meta", "/beat" },               { 255, "/meta", "/beat" } };

    juce::StringArray want;
    for (const auto& c : cases)
    {
        out.send(osc_out::meta(c.deck, "Title A", "Title B"));
        out.send(osc_out::beat(c.deck, 2, 4));
        want.add(c.meta);
        want.add(c.beat);
    }
    EXPECT_EQ(receive(want.size()), want);
}

TEST_F(OscWire, eventAndEmptyCue)
{
    out.send(osc_out::event("Sync", 255));
    out.send(osc_out::cue(0, {}));
    out.send(osc_out::timecode(label(23, 59, 59, 29)));
    const juce::StringArray want { "/event s:Sync i:255", "/cue i:0 s:", "/tc i:23 i:59 i:59 i:29" };
    EXPECT_EQ(receive(want.size()), want);
}

TEST_F(OscWire, reconnectMovesTheTargetAndDisconnectSilences)
{
    Collector otherCollector;
    juce::OSCReceiver other;
    ASSERT_TRUE(other.connect(9100));
    other.addListener(&otherCollector);

    ASSERT_TRUE(out.connect("127.0.0.1", 9100));
    out.send(osc_out::event("moved", 1));
    out.disconnect();
    EXPECT_FALSE(out.send(osc_out::event("dropped", 2)));
    ASSERT_TRUE(out.connect("127.0.0.1", 9000));
    out.send(osc_out::event("back", 3));

    EXPECT_TRUE(pumpUntil([&] { return otherCollector.got.size() >= 1 && collector.got.size() >= 1; }, testing_support::generousWait));
    EXPECT_EQ(otherCollector.got, juce::StringArray { "/event s:moved i:1" });
    EXPECT_EQ(collector.got, juce::StringArray { "/event s:back i:3" });
    EXPECT_FALSE(out.connect("127.0.0.1", 70000));
}

// A sender thread keeps sending while the message thread reconnects; a send
// through a sender being replaced would touch freed memory.
TEST(OscOutputThreads, reconnectWhileAnotherThreadSends)
{
    OscOutput out;
    ASSERT_TRUE(out.connect("127.0.0.1", 9000));
    std::atomic<bool> run { true };
    std::atomic<int> sent { 0 };
    std::thread sender([&] {
        while (run.load())
        {
            out.sendAll({ osc_out::event("x", 1), osc_out::beat(1, 2, 3) });
            sent.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        out.connect("127.0.0.1", i % 2 ? 9000 : 9100);
        if (i % 50 == 0)
            out.disconnect();
    }
    EXPECT_TRUE(testing_support::waitUntil([&] { return sent.load() > 10; }, testing_support::generousWait));
    run = false;
    sender.join();
}

//==============================================================================
class DeckSelectInput : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<int> selected;
    MOSCReceiver deckSelect; // outlives the receiver that calls it
    OscInput receiver;

    void SetUp() override
    {
        deckSelect.onDeckSelected = [this](uint8_t d) { selected.push_back(d); };
        receiver.addListener(&deckSelect, MOSCReceiver::address);
        ASSERT_TRUE(connectDeckSelectInput(receiver, 9000)); // listens on 9001
    }
};

TEST_F(DeckSelectInput, acceptsOnlyOneInt32FromZeroToFour)
{
    juce::OSCSender remote;
    ASSERT_TRUE(remote.connect("127.0.0.1", 9001));
    const juce::String addr = MOSCReceiver::address;

    for (int v : { 1, 2, 3, 4, 0, 5, 257, -1, 256 })
        remote.send(addr, static_cast<juce::int32>(v));
    remote.send(addr, 2.0f);
    remote.send(juce::OSCMessage(juce::OSCAddressPattern(addr)));
    remote.send(addr, static_cast<juce::int32>(1), static_cast<juce::int32>(2));
    remote.send(addr, juce::String("2"));
    remote.send("/deck/other", static_cast<juce::int32>(1));
    remote.send(addr, static_cast<juce::int32>(3)); // last: loopback keeps order

    EXPECT_TRUE(pumpUntil([&] { return selected.size() >= 6; }, testing_support::generousWait));
    EXPECT_EQ(selected, (std::vector<int> { 1, 2, 3, 4, 0, 3 }));
}

TEST_F(DeckSelectInput, noCallbackSetIsHarmlessAndTopPortLeavesInputOff)
{
    deckSelect.onDeckSelected = nullptr;
    deckSelect.oscMessageReceived(juce::OSCMessage(MOSCReceiver::address, static_cast<juce::int32>(2)));
    EXPECT_FALSE(connectDeckSelectInput(receiver, 65535));
    EXPECT_TRUE(connectDeckSelectInput(receiver, 9000));
}

// Hostile datagrams on the input port, each followed by a valid selection:
// none may crash the receiver or keep the next selection from arriving.
TEST_F(DeckSelectInput, malformedDatagramsAreDroppedAndTheNextSelectionWorks)
{
    using testing_support::ByteString;
    using testing_support::cat;
    using testing_support::text;
    const auto be32 = [](uint32_t v) {
        return ByteString { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
    };
    const ByteString select = text(std::string("/deck/select\0\0\0\0", 16));
    const ByteString noTypes = text(std::string(",\0\0\0", 4));
    const ByteString bundleHead = cat({ text(std::string("#bundle\0", 8)), ByteString(8, 0) });
    const auto selectMessage = [&](uint32_t deck) { return cat({ select, text(std::string(",i\0\0", 4)), be32(deck) }); };
    ByteString deepBundle = selectMessage(1);
    for (int i = 0; i < 40; ++i)
        deepBundle = cat({ bundleHead, be32(uint32_t(deepBundle.size())), deepBundle });

    const struct
    {
        const char* what;
        ByteString datagram;
    } junk[] = {
        { "slash and a lone continuation byte", { 0x2f, 0xaf, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00 } },
        { "continuation byte inside the address", cat({ text(std::string("/a\xaf/b", 6)), ByteString(2, 0), noTypes }) },
        { "overlong slash", cat({ text(std::string("/\xc0\xaf\0", 4)), noTypes }) },
        { "blob size past the end", cat({ select, text(std::string(",b\0\0", 4)), be32(0x7fffffff), be32(0) }) },
        { "negative blob size", cat({ select, text(std::string(",b\0\0", 4)), be32(0xfffffffc), be32(0) }) },
        { "blob size one past the end", cat({ select, text(std::string(",b\0\0", 4)), be32(5), be32(0) }) },
        { "type tags without terminator", cat({ select, text(",iii") }) },
        { "type tag without its argument", cat({ select, text(std::string(",i\0\0", 4)) }) },
        { "argument of three bytes", cat({ select, text(std::string(",i\0\0", 4)), ByteString(3, 0) }) },
        { "unpadded address", cat({ text(std::string("/deck/select\0", 13)), text(std::string(",i\0\0", 4)), be32(2) }) },
        { "padding that is not zero", cat({ text(std::string("/deck/select\0x\0\0", 16)), text(std::string(",i\0\0", 4)), be32(2) }) },
        { "no type tag string", select },
        { "unknown type tag", cat({ select, text(std::string(",x\0\0", 4)), be32(2) }) },
        { "string argument of bad UTF-8", cat({ select, text(std::string(",s\0\0\xff\xfe\0\0", 8)) }) },
        { "bytes after the arguments", cat({ selectMessage(2), be32(7) }) },
        { "bundle element larger than the datagram", cat({ bundleHead, be32(0x7ffffff0), selectMessage(2) }) },
        { "bundle element size negative", cat({ bundleHead, be32(0xfffffff0), selectMessage(2) }) },
        { "bundle element size too small", cat({ bundleHead, be32(3), selectMessage(2) }) },
        { "bundle nested too deep", deepBundle },
        { "truncated bundle header", text(std::string("#bundle\0\0\0", 10)) },
        { "empty datagram", {} },
        { "one zero byte", ByteString(1, 0) },
        { "random bytes", { 0x2f, 0xc3, 0x28, 0xa0, 0xa1, 0xe2, 0x28, 0xa1, 0xf0, 0x90, 0x28, 0xbc, 0x00, 0x2c, 0x69, 0x00 } },
    };

    testing_support::UdpProbe remote;
    std::vector<int> want;
    int deck = 0;
    for (const auto& j : junk)
    {
        remote.send("127.0.0.1", 9001, j.datagram);
        deck = deck % 4 + 1;
        remote.send("127.0.0.1", 9001, selectMessage(uint32_t(deck)));
        want.push_back(deck);
    }
    // A selection inside a well-formed bundle still counts.
    remote.send("127.0.0.1", 9001, cat({ bundleHead, be32(uint32_t(selectMessage(3).size())), selectMessage(3) }));
    want.push_back(3);

    EXPECT_TRUE(pumpUntil([&] { return selected.size() >= want.size(); }, 5s));
    EXPECT_EQ(selected, want);
}
