// The deck-data link's socket thread on loopback (inside a private network
// namespace): sender filter and slots, relay, join notification, event log,
// flags, oversize datagrams, stop time, and a run of the source simulator.
#include "link/DeckLink.h"
#include "settings/AppPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <set>

using namespace std::chrono_literals;
using testing_support::UdpProbe;
using testing_support::waitUntil;

namespace
{
// Records every sink callback under one mutex. The socket thread appends to these fields while the
// test thread reads them through read().
struct RecordingSink final : DeckLinkSink
{
    // This is mutable so that the const read() can still lock it.
    mutable std::mutex m;
    int started = 0, stopping = 0;
    std::vector<juce::String> sources;
    std::vector<Control> controls;
    std::vector<std::pair<int, Deck>> decks;
    std::vector<std::pair<int, Meta>> metas;
    std::vector<juce::String> eventLog;
    int events = 0;
    std::vector<juce::File> files;

    void linkStarted() override { std::lock_guard<std::mutex> l(m); ++started; }
    void linkStopping() override { std::lock_guard<std::mutex> l(m); ++stopping; }
    void sourceSeen(const juce::String& a) override { std::lock_guard<std::mutex> l(m); sources.push_back(a); }
    void controlReceived(const Control& c) override { std::lock_guard<std::mutex> l(m); controls.push_back(c); }
    void deckReceived(int s, const Deck& d) override { std::lock_guard<std::mutex> l(m); decks.emplace_back(s, d); }
    void metaReceived(int s, const Meta& d) override { std::lock_guard<std::mutex> l(m); metas.emplace_back(s, d); }
    // Counts every event, but the line goes through appendEventLine. The events test shows that
    // this keeps only the newest fourteen lines: after fifteen events it holds "Play: 2" to "Play:
    // 15".
    void eventReceived(const DeckEvent&, const juce::String& line) override
    {
        std::lock_guard<std::mutex> l(m);
        ++events;
        appendEventLine(eventLog, line);
    }
    void fileReceived(const juce::File& f) override { std::lock_guard<std::mutex> l(m); files.push_back(f); }

    // Runs f while holding m and returns its result. A fatal gtest assertion inside f returns only
    // from f, and the guard still unlocks.
    template <typename F>
    auto read(F f) const
    {
        std::lock_guard<std::mutex> l(m);
        return f();
    }
};

// Only the wire deck number and position are set. The slot tests pass wire * 10 as the position so
// they can tell which record was delivered.
Deck deckRecord(int wire, double position)
{
    Deck d;
    d.Deck = wire;
    d.Position = position;
    return d;
}

Meta metaRecord(int wire, const std::string& title, const std::string& path = "/p")
{
    Meta m;
    m.Deck = wire;
    m.Title = title;
    m.Artist = "Artist";
    m.FilePath = path;
    return m;
}

// Each test gets a temporary home, a sink, a link that prints into lines, and four sender probes
// on distinct loopback addresses.
class LinkTest : public ::testing::Test
{
protected:
    // Remembers the port in dataPort so that send() and fence() aim at the same socket. Calling
    // this on a running link restarts it, and the sink then sees linkStopping before the new
    // linkStarted.
    bool start(int port = 4000, bool multicast = false)
    {
        DeckLink::Config c;
        c.address = "127.0.0.1";
        c.port = port;
        c.listenMulticast = multicast;
        dataPort = port;
        return link.start(c);
    }

    void send(UdpProbe& from, const std::vector<uint8_t>& d) { ASSERT_TRUE(from.send("127.0.0.1", dataPort, d)); }

    // Every datagram sent before this one has been handled once it returns:
    // one socket, one thread, loopback keeps the order.
    void fence()
    {
        const juce::String address = "127.0.1." + juce::String(++fences);
        UdpProbe probe(0, address);
        send(probe, { 7 });
        ASSERT_TRUE(waitUntil([&] { return sink.read([&] { return !sink.sources.empty() && sink.sources.back() == address; }); },
                              testing_support::generousWait));
    }

    /** Join datagrams (the single byte 9) that reach `command`: waits for
        `expected` of them, then a while longer for any more; anything else
        counts 100. */
    static int joins(UdpProbe& command, int expected)
    {
        // Worked numbers: with expected 4, four { 9 } datagrams give 4 and a fifth gives 5. Any
        // other datagram adds 100, so every surplus or stray datagram makes the count mismatch.
        int n = 0;
        for (const auto& d : command.receiveCount(size_t(expected), testing_support::generousWait, 250ms))
            n += d.bytes == std::vector<uint8_t> { 9 } ? 1 : 100;
        return n;
    }

    // Returns a copy taken under linesLock, because the print callback runs on the socket thread.
    std::vector<std::string> printed() const
    {
        std::lock_guard<std::mutex> l(linesLock);
        return lines;
    }

    // This stays alive for the whole test. The file tests read their output back from
    // AppPaths::cacheFolder() under it.
    testing_support::TempHome home;
    RecordingSink sink;
    mutable std::mutex linesLock;
    std::vector<std::string> lines;
    // link is declared after sink, linesLock and lines. It is therefore built after them and
    // destroyed before them, so its thread never calls into a destroyed sink or list.
    DeckLink link { sink, [this](const std::string& l) {
                       std::lock_guard<std::mutex> g(linesLock);
                       lines.push_back(l);
                   } };
    int dataPort = 4000;
    int fences = 0;
    // Port 0 lets each probe take any free port. Only the source address matters: .2, .3 and .5
    // match the assignments the tests make, and .9 is never assigned.
    UdpProbe sourceA { 0, "127.0.0.2" }, sourceB { 0, "127.0.0.3" }, sourceD { 0, "127.0.0.5" },
        stranger { 0, "127.0.0.9" };
};

// Which of a burst of deck and metadata records reach which slot.
struct SlotCase
{
    const char* name;
    // Wire decks are shifted by this base before being mapped to a slot. For example, with base 2,
    // wire 3 goes to slot 1 and wire 4 to slot 2, while wires 1 and 2 map to no slot and are
    // refused.
    int deckBase;
    std::vector<std::pair<int, int>> sends; // (wire deck, source 0=A 1=B 2=D 3=stranger)
    std::vector<std::pair<int, int>> slots; // (slot, wire deck) accepted, in order
};
// Names the parameter by its case name in gtest failure output.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class LinkSlots : public LinkTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(LinkSlots, acceptOnlyTheSourceAssignedToTheSlot)
{
    const auto& c = GetParam();
    // Maps slots 1, 2 and 4 to sources A, B and D. Slots 0 and 3 have no source.
    link.setAssignments({ { 1, "127.0.0.2" }, { 2, "127.0.0.3" }, { 4, "127.0.0.5" } });
    link.setDeckBase(c.deckBase);
    ASSERT_TRUE(start());
    UdpProbe* from[] = { &sourceA, &sourceB, &sourceD, &stranger };
    for (const auto& [wire, who] : c.sends)
    {
        // Each step sends a deck record and a meta record with the same wire deck. Accepted decks
        // and metas therefore line up index by index with c.slots.
        send(*from[who], encodeDatagram(deckRecord(wire, wire * 10.0)));
        send(*from[who], encodeDatagram(metaRecord(wire, "t" + std::to_string(wire))));
    }
    fence();
    sink.read([&] {
        ASSERT_EQ(sink.decks.size(), c.slots.size());
        ASSERT_EQ(sink.metas.size(), c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i)
        {
            EXPECT_EQ(sink.decks[i].first, c.slots[i].first);
            EXPECT_EQ(sink.decks[i].second.Deck, c.slots[i].second);
            EXPECT_EQ(sink.decks[i].second.Position, c.slots[i].second * 10.0);
            EXPECT_EQ(sink.metas[i].first, c.slots[i].first);
            EXPECT_EQ(sink.metas[i].second.Title, "t" + std::to_string(c.slots[i].second));
        }
    });
}

// Traced for noShift: A's wire 1 is accepted into slot 1. A's wire 2 is refused because slot 2 is
// B's, and B's wire 2 is accepted. A's wire 3 is refused because slot 3 has no source, D's wire 4
// is accepted, and the stranger's wire 1 is refused. A's wire 0 and D's wire 5 also come out
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkSlots,
    ::testing::Values(
        SlotCase { "noShift", 0, { { 1, 0 }, { 2, 0 }, { 2, 1 }, { 3, 0 }, { 4, 2 }, { 1, 3 }, { 0, 0 }, { 5, 2 } },
                   { { 1, 1 }, { 2, 2 }, { 4, 4 } } },
        SlotCase { "shiftTwoDecks", 2, { { 1, 0 }, { 2, 1 }, { 3, 0 }, { 4, 1 }, { 3, 1 }, { 5, 0 } },
                   { { 1, 3 }, { 2, 4 } } },
        SlotCase { "shiftFourDecks", 4, { { 4, 2 }, { 5, 0 }, { 6, 1 }, { 7, 0 }, { 8, 2 }, { 9, 0 } },
                   { { 1, 5 }, { 2, 6 }, { 4, 8 } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, controlAndEventsOnlyFromAssignedSourcesAndTheLogKeepsFourteen)
{
    // Source B holds slot 0 and receives control records; source A holds deck slot 1.
    link.setAssignments({ { 0, "127.0.0.3" }, { 1, "127.0.0.2" } });
    ASSERT_TRUE(start());
    Control c;
    c.AppState = "Playing";
    send(sourceA, encodeDatagram(c)); // a deck source is not the control source
    send(sourceB, encodeDatagram(c));
    // The stranger's event is dropped, which is why the count below is 15 and not 16.
    send(stranger, encodeDatagram(DeckEvent { "Stranger", 1 }));
    // Odd i comes from A and even i from B, so events are taken from both assigned sources.
    for (int i = 1; i <= 15; ++i)
        send(i % 2 ? sourceA : sourceB, encodeDatagram(DeckEvent { "Play", static_cast<uint8_t>(i) }));
    fence();
    sink.read([&] {
        ASSERT_EQ(sink.controls.size(), 1u);
        EXPECT_EQ(sink.controls[0].AppState, "Playing");
        EXPECT_EQ(sink.events, 15);
        // All fifteen events are counted, but the log keeps only the newest fourteen lines, so
        // "Play: 1" has gone.
        ASSERT_EQ(sink.eventLog.size(), 14u);
        EXPECT_EQ(sink.eventLog.front(), "Play: 2");
        EXPECT_EQ(sink.eventLog.back(), "Play: 15");
    });
}

TEST_F(LinkTest, startsSourcesAndMetadataChangesAreAnnounced)
{
    link.setAssignments({ { 1, "127.0.0.2" } });
    ASSERT_TRUE(start());
    send(sourceA, encodeDatagram(metaRecord(1, "One", "/a")));
    send(sourceA, encodeDatagram(metaRecord(1, "One", "/moved"))); // same track: nothing to tell
    send(stranger, { 7 });
    send(stranger, { 7 });
    send(sourceA, encodeDatagram(metaRecord(1, "Two")));
    fence();
    sink.read([&] {
        EXPECT_EQ(sink.started, 1);
        // Only "One" at "/a" and "Two" are passed on. The "/moved" repeat is swallowed, so the
        // first record keeps its original path.
        ASSERT_EQ(sink.metas.size(), 2u);
        EXPECT_EQ(sink.metas[0].second.FilePath, "/a");
        EXPECT_EQ(sink.metas[1].second.Title, "Two");
        // Each address is reported once however many datagrams it sends: twice for the stranger,
        // three times for A.
        EXPECT_EQ(std::count(sink.sources.begin(), sink.sources.end(), "127.0.0.9"), 1);
        EXPECT_EQ(std::count(sink.sources.begin(), sink.sources.end(), "127.0.0.2"), 1);
    });
    // Starting a running link stops it first, so the counts become two starts and one stop.
    ASSERT_TRUE(start());
    fence();
    sink.read([&] {
        EXPECT_EQ(sink.started, 2);
        EXPECT_EQ(sink.stopping, 1);
    });
}

TEST_F(LinkTest, unicastRelaysEveryDatagramToTheGroupOnPort3650)
{
    // Binds the relay port on every address and joins the group, so it receives whatever the link
    // relays.
    UdpProbe relay(3650, "0.0.0.0");
    ASSERT_TRUE(relay.socket().joinMulticast(DeckLink::multicastGroup));
    ASSERT_TRUE(start(4000)); // relay port stays 3650
    const std::vector<std::vector<uint8_t>> datagrams = {
        encodeDatagram(deckRecord(1, 2.5)),               // unassigned sender: relayed all the same
        { 0, 0xc1 },                                      // undecodable
        buildFileChunk("id", 3, 0, "abc", 3), { 5, 1 }, { 7 }, { 9 }, { 255, 1, 2, 3 },
        std::vector<uint8_t>(maxDatagramSize, 7),         // the largest accepted
    };
    for (const auto& d : datagrams)
        send(stranger, d);
    fence(); // relayed after it is noted, so its relay may still be on the way
    // One more than sent, because the fence's own datagram is relayed too and arrives last.
    const auto got = relay.receiveCount(datagrams.size() + 1);
    ASSERT_EQ(got.size(), datagrams.size() + 1); // and the fence
    for (size_t i = 0; i < datagrams.size(); ++i)
        EXPECT_EQ(got[i].bytes, datagrams[i]) << i;
    // Of all the datagrams relayed, only the undecodable { 0, 0xc1 } printed a line.
    EXPECT_EQ(printed(), std::vector<std::string> { "Error: parse error\n" });
}

TEST_F(LinkTest, multicastModeListensOnTheGroupAndRelaysNothing)
{
    UdpProbe relay(3650, "0.0.0.0");
    ASSERT_TRUE(relay.socket().joinMulticast(DeckLink::multicastGroup));
    link.setAssignments({ { 1, "127.0.0.2" } });
    ASSERT_TRUE(start(4000, true));
    // Sent to the group on the data port. The unicast record on the next line reaches the same
    // socket, so both decks count.
    ASSERT_TRUE(sourceA.send(DeckLink::multicastGroup, 4000, encodeDatagram(deckRecord(1, 1.0))));
    send(sourceA, encodeDatagram(deckRecord(1, 2.0)));
    fence();
    EXPECT_EQ(sink.read([&] { return sink.decks.size(); }), 2u);
    // Nothing reaches the relay port in multicast mode, not even the fence.
    EXPECT_TRUE(relay.receiveAll(200ms).empty());
}

TEST_F(LinkTest, oversizeDatagramsAreDroppedWithALine)
{
    UdpProbe relay(3650, "0.0.0.0");
    relay.socket().joinMulticast(DeckLink::multicastGroup);
    link.setAssignments({ { 1, "127.0.0.2" } });
    ASSERT_TRUE(start());
    auto big = encodeDatagram(deckRecord(1, 9.0));
    // This is one byte over the accepted maximum.
    big.resize(maxDatagramSize + 1, 0);
    send(sourceA, big);
    fence();
    EXPECT_EQ(sink.read([&] { return sink.decks.size(); }), 0u);
    const auto out = printed();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("more than 8192 bytes"), std::string::npos);
    // The oversize datagram is not relayed either; the only datagram that arrives is the fence's.
    EXPECT_EQ(relay.receiveCount(1, testing_support::generousWait, 200ms).size(), 1u); // only the fence
}

TEST_F(LinkTest, fourJoinDatagramsAfterEachStartAndOnRequest)
{
    // The command port is bound on all addresses, which is where the link's join datagrams arrive.
    UdpProbe command(commandPort, "0.0.0.0");
    const auto joins = [&](int expected) { return LinkTest::joins(command, expected); };
    ASSERT_TRUE(start());
    // The start alone sends nothing. The four joins go out only once a datagram has been received.
    EXPECT_EQ(joins(0), 0); // only once the first datagram is there
    send(stranger, { 7 });
    EXPECT_EQ(joins(4), 4);
    send(stranger, { 7 });
    // The fence makes sure the second datagram has been handled before the check, so its lack of
    // joins is real and not just late.
    fence();
    EXPECT_EQ(joins(0), 0);
    // This sends four joins on demand, with no datagram needed.
    link.sendJoinNotification();
    EXPECT_EQ(joins(4), 4);
    // A restart rearms the notice, so the next first datagram again brings four joins.
    ASSERT_TRUE(start());
    send(stranger, { 7 });
    EXPECT_EQ(joins(4), 4);
}

// A link that has received nothing sends no join as it ends, however it
// ends: its own wake-up datagram is not a source's. The next link still
// sends the join at its first datagram.
TEST_F(LinkTest, aQuietLinkSendsNoJoinAsItEnds)
{
    UdpProbe command(commandPort, "0.0.0.0");
    const auto joins = [&](int expected) { return LinkTest::joins(command, expected); };
    struct Case
    {
        const char* name;
        std::function<void()> end;
    };
    // Ends the link three ways: stopping it, closing it, or restarting it over itself.
    const Case cases[] = {
        { "stop", [&] { link.stop(); } },
        { "close", [&] { link.close(); } },
        { "start again (a settings save)", [&] { ASSERT_TRUE(start()); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken before the start so the wait below can see this start's own linkStarted call.
        const int starts = sink.read([&] { return sink.started; });
        ASSERT_TRUE(start());
        // Quiet and waiting for a datagram, as a link between records is.
        ASSERT_TRUE(waitUntil([&] { return sink.read([&] { return sink.started; }) > starts
                                           && testing_support::threadsAsleep("deck-link"); },
                              testing_support::generousWait));
        c.end();
        EXPECT_EQ(joins(0), 0);
        // After stop or close the link is not running and needs a start. A restart leaves it
        // running.
        if (!link.isRunning())
            ASSERT_TRUE(start());
        send(stranger, { 7 });
        EXPECT_EQ(joins(4), 4) << "a running link's first datagram";
        link.stop();
        // Stopping after the first datagram sends no further join.
        EXPECT_EQ(joins(0), 0) << "after its first datagram";
    }
}

TEST_F(LinkTest, stopsWithinTwoHundredMilliseconds)
{
    ASSERT_TRUE(start());
    send(stranger, { 7 });
    fence();
    for (int i = 0; i < 3; ++i)
    {
        // The pauses are 0, 37 and 74 ms, so each stop lands at a different point of the thread's
        // wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * i)); // vary the phase of the idle cycle
        const auto t0 = std::chrono::steady_clock::now();
        link.stop();
        // 210 ms leaves a little timing slack over the 200 ms in the test name.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 210ms);
        EXPECT_FALSE(link.isRunning());
        ASSERT_TRUE(start());
    }
}

TEST_F(LinkTest, bindFailureLeavesTheLinkStopped)
{
    DeckLink::Config c;
    c.address = "10.1.2.3"; // not an address of this namespace
    c.port = 4000;
    EXPECT_FALSE(link.start(c));
    EXPECT_FALSE(link.isRunning());
    EXPECT_EQ(sink.read([&] { return sink.started; }), 0);
    // A failed start does not stop a later start from working.
    ASSERT_TRUE(start());
    EXPECT_TRUE(link.isRunning());
}

TEST_F(LinkTest, simulatedSourceFillsEveryRecordAndWritesItsFile)
{
    juce::MemoryBlock content;
    // Appends the first byte of each int, giving a 20000-byte file.
    for (int i = 0; i < 20000; ++i)
        content.append(&i, 1);
    const auto file = home.home().getChildFile("wave.bin");
    ASSERT_TRUE(file.replaceWithData(content.getData(), content.getSize()));

    link.setAssignments({ { 0, "127.0.0.1" }, { 1, "127.0.0.1" }, { 2, "127.0.0.1" } });
    ASSERT_TRUE(start());
    const auto r = testing_support::runProcess(
        { juce::String(TINDREL_TOOLS_DIR) + "/deck_source_sim", "--port", "4000", "--duration", "0.5", "--rate", "100",
          "--bpm", "120", "--decks", "2", "--title", "Song", "--event", "Play:1", "--file", file.getFullPathName(),
          "--file-id", "d41d8cd98f00b204e9800998ecf8427e", "--chunk", "3000", "--shuffle" },
        testing_support::processWait);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    fence();
    sink.read([&] {
        ASSERT_EQ(sink.controls.size(), 1u);
        EXPECT_EQ(sink.controls[0].AppState, "Playing");
        ASSERT_EQ(sink.metas.size(), 2u);
        // With --decks 2 there are two meta records. The second is delivered to slot 2 titled
        // "Song 2".
        EXPECT_EQ(sink.metas[1].first, 2);
        EXPECT_EQ(sink.metas[1].second.Title, "Song 2");
        ASSERT_EQ(sink.eventLog.size(), 1u);
        EXPECT_EQ(sink.eventLog[0], "Play: 1");
        // This is a lower bound rather than an exact count, since the number of records depends on
        // timing.
        ASSERT_GT(sink.decks.size(), 40u);
        double last = -1.0;
        for (const auto& [slot, d] : sink.decks)
            if (slot == 1)
            {
                EXPECT_GE(d.Position, last);
                EXPECT_GE(d.Beat, 1);
                EXPECT_LE(d.Beat, 4);
                last = d.Position;
            }
        ASSERT_EQ(sink.files.size(), 1u);
        // The finished file is named by --file-id inside the cache folder, and its bytes must
        // equal the source file.
        EXPECT_EQ(sink.files[0], AppPaths::cacheFolder().getChildFile("d41d8cd98f00b204e9800998ecf8427e"));
        juce::MemoryBlock written;
        ASSERT_TRUE(sink.files[0].loadFileAsData(written));
        EXPECT_EQ(written, content);
    });
}

// A source on a fast network sends a whole file back to back. While the socket
// thread is held up (here by a sink that blocks on the control record), the
// burst has to wait in the socket's receive buffer.
TEST(LinkBurst, fortyEightChunksBackToBackArriveByteExact)
{
    // controlReceived blocks the socket thread for up to 10 s until release is signalled. It sets
    // holding first so the test knows the thread is stuck before it sends the burst.
    struct BlockingSink final : DeckLinkSink
    {
        // Manual reset: once signalled, the event stays signalled, so a later control record would
        // not block.
        juce::WaitableEvent release { true };
        std::atomic<bool> holding { false };
        std::mutex m;
        std::vector<juce::File> files;
        void controlReceived(const Control&) override
        {
            holding = true;
            release.wait(10000);
        }
        void fileReceived(const juce::File& f) override { std::lock_guard<std::mutex> l(m); files.push_back(f); }
    };
    testing_support::TempHome home;
    BlockingSink sink;
    std::vector<std::string> lines;
    DeckLink link { sink, [&](const std::string& l) { lines.push_back(l); } };
    link.setAssignments({ { 0, "127.0.0.2" } });
    DeckLink::Config c;
    c.port = 4000;
    ASSERT_TRUE(link.start(c));

    // Each chunk carries this much payload, so every chunk, header included, is exactly
    // maxDatagramSize bytes.
    constexpr size_t step = maxDatagramSize - fileChunkHeaderSize;
    std::vector<uint8_t> content(48 * step);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
    UdpProbe source { 0, "127.0.0.2" };
    // A control record from slot 0's source makes the thread block inside controlReceived.
    ASSERT_TRUE(source.send("127.0.0.1", 4000, encodeDatagram(Control {})));
    ASSERT_TRUE(waitUntil([&] { return sink.holding.load(); }, 3s));
    for (uint32_t i = 0; i < 48; ++i)
        ASSERT_TRUE(source.send("127.0.0.1", 4000,
                                buildFileChunk("burst", content.size(), i, content.data() + i * step, step)));
    // Released only after all 48 chunks have been sent, so they must all be held in the socket's
    // buffer.
    sink.release.signal();

    ASSERT_TRUE(waitUntil([&] { std::lock_guard<std::mutex> l(sink.m); return !sink.files.empty(); }, 5s))
        << "chunks lost in the socket's receive buffer";
    juce::MemoryBlock written;
    ASSERT_TRUE(AppPaths::cacheFolder().getChildFile("burst").loadFileAsData(written));
    EXPECT_EQ(written, juce::MemoryBlock(content.data(), content.size()));
    link.close();
}

// The senders remembered are bounded, and the sink's own list, following
// the seen and forgotten calls, is the same bounded set: the assigned source
// and the most recently heard ones.
TEST(DispatcherSenders, manyDistinctSendersKeepMemoryBoundedAndTheLatestListed)
{
    // Mirrors sourceSeen and sourceForgotten in a set, so the sink's view of the senders can be
    // compared with the dispatcher's.
    struct Mirror final : DeckLinkSink
    {
        std::set<juce::String> known;
        void sourceSeen(const juce::String& a) override { known.insert(a); }
        void sourceForgotten(const juce::String& a) override { known.erase(a); }
    } sink;
    // The dispatcher is driven directly, without a socket or thread.
    DeckDispatcher dispatcher(sink, [](const std::string&) {});
    dispatcher.setAssignments({ { 1, "10.9.9.9" } });
    // The assigned address is heard first; it must survive the 100000 later senders.
    dispatcher.noteSender("10.9.9.9");
    // glibc's count of heap bytes in use, read before and after to measure growth.
    const auto heldBefore = ::mallinfo2().uordblks;
    const auto address = [](int i) {
        return "10." + juce::String(i >> 16) + "." + juce::String((i >> 8) & 255) + "." + juce::String(i & 255);
    };
    for (int i = 0; i < 100000; ++i)
        dispatcher.noteSender(address(i));
    const auto grown = ::mallinfo2().uordblks - heldBefore;
    EXPECT_EQ(sink.known.size(), KnownSources::defaultCapacity);
    EXPECT_EQ(dispatcher.sendersHeard(), KnownSources::defaultCapacity);
    EXPECT_EQ(sink.known.count("10.9.9.9"), 1u);
    // The newest sender is kept and the oldest forgotten, and the sink's set is the same size as
    // the dispatcher's.
    EXPECT_EQ(sink.known.count(address(99999)), 1u);
    EXPECT_EQ(sink.known.count(address(0)), 0u);
    // Growth must stay under 1 MiB for 100000 distinct senders.
    EXPECT_LT(grown, size_t(1) << 20) << "bytes kept for 100000 senders";
}

// Lines about refused datagrams: the first at once, then at most one a second
// carrying the count of those held back, also when the flood stops.
TEST(DispatcherLines, refusedDatagramsPrintAboutOnceASecondWithACount)
{
    RecordingSink sink;
    int64_t now = 0;
    std::vector<std::string> lines;
    // The injected clock returns now, which this test advances in steps of 1000 per second.
    DeckDispatcher dispatcher(sink, [&](const std::string& l) { lines.push_back(l); }, [&] { return now; });
    const uint8_t bad[] = { 1, 0xc1 }; // 0xc1 is never valid MessagePack
    for (int i = 0; i < 10000; ++i)
        dispatcher.dispatch(bad, sizeof(bad), "127.0.0.2");
    // Ten thousand refusals print only one line, the first.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u);

    now += 1000;
    dispatcher.tick();
    ASSERT_EQ(lines.size(), 2u);
    // 9999 is the 10000 refusals minus the one already printed.
    EXPECT_NE(lines[1].find("9999"), std::string::npos) << lines[1];
    now += 5000;
    // With nothing held back, a tick prints nothing.
    dispatcher.tick();
    EXPECT_EQ(lines.size(), 2u);
    // After the quiet interval, the next refusal prints at once and carries no held-back count.
    dispatcher.dispatch(bad, sizeof(bad), "127.0.0.2");
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].find("times since"), std::string::npos) << lines[2];
}

// Stale transfers go on any datagram, not only on a chunk of their own.
TEST(DispatcherFiles, staleTransfersExpireOnAnyDatagramAndOnTheTick)
{
    testing_support::TempHome home;
    RecordingSink sink;
    int64_t now = 0;
    DeckDispatcher dispatcher(sink, [](const std::string&) {}, [&] { return now; });
    dispatcher.setAssignments({ { 1, "127.0.0.2" } });
    const uint8_t byte = 0;
    // The chunk announces a 10-byte file but carries only 1 byte at offset 0, so the transfer
    // stays pending.
    const auto chunk = buildFileChunk("left", 10, 0, &byte, 1);
    dispatcher.dispatch(chunk.data(), chunk.size(), "127.0.0.2");
    ASSERT_EQ(dispatcher.files().pending().size(), 1u);
    now += 31000;
    const uint8_t other[] = { 7 };
    // 31 s later, a datagram from an unassigned sender still removes the unrelated stale transfer.
    dispatcher.dispatch(other, 1, "127.0.0.9");
    EXPECT_TRUE(dispatcher.files().pending().empty());

    dispatcher.dispatch(chunk.data(), chunk.size(), "127.0.0.2");
    now += 31000;
    // With no datagram at all, the tick alone also removes the transfer after 31 s.
    dispatcher.tick();
    EXPECT_TRUE(dispatcher.files().pending().empty());
}
} // namespace
