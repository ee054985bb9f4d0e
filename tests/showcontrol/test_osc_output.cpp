// OSC output and "/deck/select" input, checked on the wire: every message is
// received on loopback by a JUCE OSC receiver and compared by address,
// argument types and values.
#include "ByteStrings.h"
#include "showcontrol/MOSCReceiver.h"
#include "showcontrol/OscOutput.h"
#include "showcontrol/OscPacket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include <malloc.h>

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
namespace
{
using testing_support::ByteString;
using testing_support::cat;
using testing_support::text;

ByteString be32(uint32_t v)
{
    return ByteString { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}

// An OSC string: the text, its NUL and zero padding to a multiple of 4.
ByteString oscString(const std::string& s)
{
    auto out = text(s);
    out.resize((s.size() / 4 + 1) * 4, 0);
    return out;
}

ByteString intMessage(const std::string& address, uint32_t value)
{
    return cat({ oscString(address), oscString(",i"), be32(value) });
}

ByteString selectMessage(uint32_t deck)
{
    return intMessage("/deck/select", deck);
}

ByteString bundleOf(const std::vector<ByteString>& elements)
{
    ByteString out = cat({ text(std::string("#bundle\0", 8)), ByteString(8, 0) });
    for (const auto& e : elements)
        out = cat({ out, be32(uint32_t(e.size())), e });
    return out;
}

std::string repeated(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// CPU time of the calling thread: what the message thread spends, whatever
// else the machine is doing.
std::chrono::microseconds threadCpuTime()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(t.tv_nsec));
}

// Heap bytes in use in this process, mapped blocks included.
size_t heapInUse()
{
    const auto m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Ends the process with a clear line when a step holds the message thread
// past its deadline: the step cannot be interrupted, and a hung test tells nothing.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : thread([this, limit, what] {
              std::unique_lock<std::mutex> lock(m);
              if (!cv.wait_for(lock, limit, [this] { return done; }))
              {
                  std::fprintf(stderr, "FAILED: %s: the message thread is still busy after %lld s\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};
} // namespace

// The deck a "/deck/select" message selects: the low 8 bits of its one int32.
TEST(DeckSelectMessage, lowEightBitsOfExactlyOneInt32)
{
    const juce::String addr = MOSCReceiver::address;
    const struct
    {
        juce::OSCMessage message;
        std::optional<uint8_t> deck;
    } cases[] = {
        { { addr, juce::int32(2) }, 2 },
        { { addr, juce::int32(0) }, 0 },
        { { addr, juce::int32(5) }, 5 },
        { { addr, juce::int32(255) }, 255 },
        { { addr, juce::int32(256) }, 0 },
        { { addr, juce::int32(257) }, 1 },
        { { addr, juce::int32(-1) }, 255 },
        { { addr, 2.0f }, std::nullopt },
        { { addr, juce::String("2") }, std::nullopt },
        { { addr, juce::int32(1), juce::int32(2) }, std::nullopt },
        { juce::OSCMessage(juce::OSCAddressPattern(addr)), std::nullopt },
        { { "/deck/selection", juce::int32(1) }, std::nullopt },
        { { "/deck/*", juce::int32(1) }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MOSCReceiver::deckFromMessage(c.message), c.deck) << describe(c.message);
}

class DeckSelectInput : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<int> selected;
    MOSCReceiver deckSelect; // outlives the receiver that calls it
    OscInput receiver;
    testing_support::UdpProbe remote;

    void SetUp() override
    {
        deckSelect.onDeckSelected = [this](uint8_t d) { selected.push_back(d); };
        receiver.addListener(&deckSelect, MOSCReceiver::address, MOSCReceiver::selectsADeck);
        ASSERT_TRUE(connectDeckSelectInput(receiver, 9000)); // listens on 9001
    }

    void send(const ByteString& datagram) { remote.send("127.0.0.1", 9001, datagram); }
};

TEST_F(DeckSelectInput, eachValueSelectsItsLowEightBits)
{
    juce::OSCSender sender;
    ASSERT_TRUE(sender.connect("127.0.0.1", 9001));
    const struct
    {
        juce::int32 value;
        int deck;
    } cases[] = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 0, 0 }, { 5, 5 }, { 257, 1 }, { -1, 255 }, { 256, 0 } };
    for (const auto& c : cases)
    {
        const auto before = selected.size();
        ASSERT_TRUE(sender.send(MOSCReceiver::address, c.value));
        ASSERT_TRUE(pumpUntil([&] { return selected.size() > before; }, testing_support::generousWait)) << c.value;
        EXPECT_EQ(selected.back(), c.deck) << c.value;
    }
}

TEST_F(DeckSelectInput, noCallbackSetIsHarmlessAndTopPortLeavesInputOff)
{
    deckSelect.onDeckSelected = nullptr;
    deckSelect.oscMessageReceived(juce::OSCMessage(MOSCReceiver::address, static_cast<juce::int32>(2)));
    EXPECT_FALSE(connectDeckSelectInput(receiver, 65535));
    EXPECT_TRUE(connectDeckSelectInput(receiver, 9000));
}

// Hostile datagrams on the input port, each followed by a valid selection:
// none may crash the receiver, select anything itself, or hold the message
// thread. An address is compared as text, so one holding pattern characters
// is simply another address, however it would match as a pattern.
TEST_F(DeckSelectInput, hostileDatagramsCostTheMessageThreadLittleAndTheNextSelectionWorks)
{
    const ByteString select = oscString("/deck/select");
    const ByteString noTypes = oscString(",");
    ByteString deepBundle = selectMessage(9);
    for (int i = 0; i < 40; ++i)
        deepBundle = bundleOf({ deepBundle });
    std::vector<ByteString> manyPatterns;
    for (int i = 0; i < 200; ++i)
        manyPatterns.push_back(intMessage("/" + repeated("{,}", 40) + "x/select", 9));

    const struct
    {
        const char* what;
        ByteString datagram;
    } junk[] = {
        { "slash and a lone continuation byte", { 0x2f, 0xaf, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00 } },
        { "continuation byte inside the address", cat({ text(std::string("/a\xaf/b", 6)), ByteString(2, 0), noTypes }) },
        { "overlong slash", cat({ text(std::string("/\xc0\xaf\0", 4)), noTypes }) },
        { "blob size past the end", cat({ select, oscString(",b"), be32(0x7fffffff), be32(0) }) },
        { "negative blob size", cat({ select, oscString(",b"), be32(0xfffffffc), be32(0) }) },
        { "blob size one past the end", cat({ select, oscString(",b"), be32(5), be32(0) }) },
        { "type tags without terminator", cat({ select, text(",iii") }) },
        { "type tag without its argument", cat({ select, oscString(",i") }) },
        { "argument of three bytes", cat({ select, oscString(",i"), ByteString(3, 0) }) },
        { "unpadded address", cat({ text(std::string("/deck/select\0", 13)), oscString(",i"), be32(9) }) },
        { "padding that is not zero", cat({ text(std::string("/deck/select\0x\0\0", 16)), oscString(",i"), be32(9) }) },
        { "no type tag string", select },
        { "unknown type tag", cat({ select, oscString(",x"), be32(9) }) },
        { "string argument of bad UTF-8", cat({ select, text(std::string(",s\0\0\xff\xfe\0\0", 8)) }) },
        { "bytes after the arguments", cat({ selectMessage(9), be32(7) }) },
        { "bundle element larger than the datagram", cat({ bundleOf({}), be32(0x7ffffff0), selectMessage(9) }) },
        { "bundle element size negative", cat({ bundleOf({}), be32(0xfffffff0), selectMessage(9) }) },
        { "bundle element size too small", cat({ bundleOf({}), be32(3), selectMessage(9) }) },
        { "bundle nested too deep", deepBundle },
        { "truncated bundle header", text(std::string("#bundle\0\0\0", 10)) },
        { "empty datagram", {} },
        { "one zero byte", ByteString(1, 0) },
        { "random bytes", { 0x2f, 0xc3, 0x28, 0xa0, 0xa1, 0xe2, 0x28, 0xa1, 0xf0, 0x90, 0x28, 0xbc, 0x00, 0x2c, 0x69, 0x00 } },
        // Patterns: as patterns these would match "/deck/select" or make a matcher backtrack.
        { "{,} forty times (140 bytes)", intMessage("/" + repeated("{,}", 40) + "x/select", 9) },
        { "{,,,,,,,,,} twelve times (152 bytes)", intMessage("/" + repeated("{,,,,,,,,,}", 12) + "x/select", 9) },
        { "200 brace patterns in one bundle", bundleOf(manyPatterns) },
        { "alternatives naming the address", intMessage("/deck/{select,x}", 9) },
        { "star", intMessage("/deck/*", 9) },
        { "eight stars", intMessage("/*e*e*e*e*e*e*e*x", 9) },
        { "question marks", intMessage("/deck/sel??t", 9) },
        { "character classes", intMessage("/deck/[r-t]elect", 9) },
        { "forty character classes", intMessage("/" + repeated("[!x]", 40) + "/select", 9) },
        { "unbalanced brace and bracket", intMessage("/deck/{select/[", 9) },
    };

    int deck = 0;
    for (const auto& j : junk)
    {
        SCOPED_TRACE(j.what);
        const Watchdog watchdog(testing_support::generousWait, j.what);
        deck = deck % 4 + 1;
        const auto before = selected.size();
        const auto cpu = threadCpuTime();
        send(j.datagram);
        send(selectMessage(uint32_t(deck)));
        EXPECT_TRUE(pumpUntil([&] { return selected.size() > before && selected.back() == deck; },
                              testing_support::generousWait));
        const auto spent = threadCpuTime() - cpu;
        std::printf("%-45s message thread %lld us\n", j.what, static_cast<long long>(spent.count()));
        EXPECT_EQ(std::vector<int>(selected.begin() + long(before), selected.end()), std::vector<int> { deck })
            << "the hostile datagram selected something";
        // Two datagrams' worth of work: generous for a loaded machine, far
        // from the minutes a backtracking matcher takes.
        EXPECT_LT(spent, 250ms);
    }
    // A selection inside a well-formed bundle still counts.
    send(bundleOf({ selectMessage(3) }));
    EXPECT_TRUE(pumpUntil([&] { return selected.back() == 3; }, testing_support::generousWait));
}

// Bundles of 256 selections as fast as one sender can: the hand-off to the
// message thread keeps only the latest, so while the message thread is busy
// neither posted callbacks nor held messages pile up, and once it runs the
// latest selection is applied and the memory is back.
TEST_F(DeckSelectInput, aFloodOfSelectionBundlesLeavesNoBacklog)
{
    std::vector<ByteString> messages;
    for (uint32_t i = 0; i < osc_in::maxMessages; ++i)
        messages.push_back(selectMessage(i % 4 + 1));
    const auto bundle = bundleOf(messages);

    const auto heapBefore = heapInUse();
    const auto acceptedBefore = receiver.acceptedCount();
    constexpr uint64_t floodDatagrams = 400;
    const auto deadline = std::chrono::steady_clock::now() + testing_support::generousWait;
    // The message thread is not run meanwhile: it stands for one that is busy.
    while (receiver.acceptedCount() - acceptedBefore < floodDatagrams && std::chrono::steady_clock::now() < deadline)
    {
        send(bundle);
        std::this_thread::yield();
    }
    ASSERT_GE(receiver.acceptedCount() - acceptedBefore, floodDatagrams);
    const auto backlog = receiver.pendingHandOffs();
    const auto grown = static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore);
    std::printf("after %llu flood datagrams: %zu hand-offs pending, heap +%lld bytes\n",
                static_cast<unsigned long long>(receiver.acceptedCount() - acceptedBefore), backlog, grown);
    EXPECT_LE(backlog, 1u);
    EXPECT_LT(grown, 4ll << 20);

    send(selectMessage(2));
    ASSERT_TRUE(pumpUntil([&] { return !selected.empty() && selected.back() == 2 && receiver.pendingHandOffs() == 0; },
                          testing_support::generousWait));
    // Datagrams still queued when the flood stopped may each be handed over.
    EXPECT_LE(selected.size(), receiver.acceptedCount() - acceptedBefore)
        << "at most one selection per datagram, not one per message";
    const auto after = static_cast<long long>(heapInUse()) - static_cast<long long>(heapBefore);
    std::printf("after the flood was handled: heap +%lld bytes\n", after);
    EXPECT_LT(after, 1ll << 20);
}
