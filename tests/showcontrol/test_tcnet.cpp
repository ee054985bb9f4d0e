// TCNet node: exact packet bytes, parsing of hostile datagrams, and the node on
// loopback with a fake peer (registration, answers, time, metadata, restarts).
#include "showcontrol/TCNet.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using testing_support::UdpProbe;
using testing_support::waitUntil;

namespace
{
using Bytes = std::vector<uint8_t>;

struct Field
{
    size_t offset;
    Bytes bytes;
};

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes le16(uint16_t v) { return { uint8_t(v), uint8_t(v >> 8) }; }
Bytes le32(uint32_t v) { return { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) }; }

// A zero packet of `size` with the named fields written in: every other byte must be 0.
Bytes layout(size_t size, const std::vector<Field>& fields)
{
    Bytes out(size, 0);
    for (const auto& f : fields)
        std::copy(f.bytes.begin(), f.bytes.end(), out.begin() + static_cast<long>(f.offset));
    return out;
}

const TCNet::Header header { 0xBEEF, 0x42, 0x01020304 };

std::vector<Field> headerFields(uint8_t type)
{
    return { { 0, le16(0xBEEF) }, { 2, { 3, 5 } },   { 4, text("TCN") }, { 7, { type } },
             { 8, text("BRIDGE92") }, { 16, { 0x42 } }, { 17, { 2 } },     { 18, le16(7) },
             { 20, le32(0x01020304) } };
}

template <size_t N>
Bytes bytesOf(const std::array<uint8_t, N>& a)
{
    return Bytes(a.begin(), a.end());
}

uint32_t get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Bound by a plain socket without address reuse, so it fails while the node holds the port.
bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

Bytes optInFrom(uint16_t listenerPort, uint16_t peerNodeId = 7)
{
    auto p = bytesOf(TCNet::buildOptIn({ peerNodeId, 0, 0 }));
    p[26] = uint8_t(listenerPort);
    p[27] = uint8_t(listenerPort >> 8);
    return p;
}

// Skips datagrams until one of the given type (the node may send others meanwhile).
std::optional<UdpProbe::Datagram> receiveType(UdpProbe& probe, uint8_t type,
                                              std::chrono::milliseconds timeout = testing_support::generousWait)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
        if (auto d = probe.receive(100ms); d && d->bytes.size() > 7 && d->bytes[7] == type)
            return d;
    return std::nullopt;
}
} // namespace

//==============================================================================
TEST(TCNetPackets, fixedPacketsMatchTheirLayout)
{
    auto with = [](uint8_t type, std::vector<Field> body) {
        auto fields = headerFields(type);
        fields.insert(fields.end(), body.begin(), body.end());
        return fields;
    };
    Bytes vendor = text("PIONEER DJ CORP");
    vendor.push_back(0);

    const struct
    {
        const char* name;
        Bytes got, want;
    } cases[] = {
        { "OptIn", bytesOf(TCNet::buildOptIn(header)),
          layout(68, with(2, { { 24, le16(2) }, { 26, le16(65040) }, { 28, le16(10) }, { 32, vendor },
                               { 48, text("PRODJLINK BRIDGE") }, { 64, { 1, 1, 67 } } })) },
        { "Notification", bytesOf(TCNet::buildNotification(header)),
          layout(30, with(13, { { 24, { 0xFF, 0xFF, 0xFF, 0x00, 0x1E, 0x00 } } })) },
    };

    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(TCNetPackets, timeAndMetadataCarryTheirRecords)
{
    TCNet::TimeData t {};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint8_t(i + 1);
    auto time = bytesOf(TCNet::buildTime(header, t));
    EXPECT_EQ(time, layout(162, [&] {
                  auto f = headerFields(254);
                  f.push_back({ 24, Bytes(t.begin(), t.end()) });
                  return f;
              }()));

    TCNet::MetadataRecord r = TCNet::emptyMetadataRecord();
    TCNet::fillMetadataRecord(r, 3, "Ti", "Ar", 0xFFFF);
    EXPECT_EQ(bytesOf(r), layout(523, { { 0, { 4, 3 } },
                                        { 5, le32('A') },
                                        { 9, le32('r') },
                                        { 261, le32('T') },
                                        { 265, le32('i') },
                                        { 519, le32(0xFFFF) } }));
    auto meta = bytesOf(TCNet::buildMetadata(header, r));
    ASSERT_EQ(meta.size(), 547u);
    EXPECT_EQ(Bytes(meta.begin(), meta.begin() + 24), layout(24, headerFields(200)));
    EXPECT_EQ(Bytes(meta.begin() + 24, meta.end()), bytesOf(r));

    EXPECT_EQ(bytesOf(TCNet::emptyMetricsRecord()), layout(95, { { 0, { 2 } }, { 16, le32(0x8000) } }));
    TCNet::MetricsRecord m = TCNet::emptyMetricsRecord();
    TCNet::fillMetricsRecord(m, 2, 180000, -500, 77);
    EXPECT_EQ(bytesOf(m), layout(95, { { 0, { 2, 2 } },
                                       { 8, le32(180000) },
                                       { 12, le32(uint32_t(-500)) },
                                       { 16, le32(0x8000) },
                                       { 91, le32(77) } }));
}

// Status and TIME at every frame rate and layer state: the states of layers 1
// and 2 at Status 42-43 and TIME 96-97, the rate code at Status 83 and TIME 105.
TEST(TCNetPackets, statusAndTimeAtEachFrameRateAndLayerState)
{
    using TCNet::LayerState;
    using Rate = Timecode::Rate;
    const std::pair<Rate, uint8_t> rates[] = { { Rate::Fps24, 24 }, { Rate::Fps25, 25 }, { Rate::Fps2997, 29 },
                                               { Rate::Fps30, 30 } };
    const std::pair<LayerState, LayerState> states[] = { { LayerState::Idle, LayerState::Idle },
                                                         { LayerState::Playing, LayerState::Paused },
                                                         { LayerState::Paused, LayerState::Playing },
                                                         { LayerState::Playing, LayerState::Idle } };
    for (const auto& [rate, code] : rates)
        for (const auto& [state1, state2] : states)
        {
            TCNet::NodeReport r;
            r.smpteMode = TCNet::smpteModeOf(rate);
            r.layers[0] = { state1, 12345, 300000, 0x11223344 };
            r.layers[1] = { state2, -500, 1000, 0xAABBCCDD };
            const auto s1 = uint8_t(state1), s2 = uint8_t(state2);
            const auto why = "rate " + std::to_string(code) + " states " + std::to_string(s1) + "/" + std::to_string(s2);

            auto status = headerFields(5);
            status.insert(status.end(), { { 24, le16(2) }, { 26, le16(65040) }, { 34, { 1, 2 } }, { 42, { s1, s2 } },
                                          { 50, le32(0x11223344) }, { 54, le32(0xAABBCCDD) }, { 83, { code } },
                                          { 120, text("PRODJLINK BRIDGE") }, { 172, text("CDJ-2000NXS2") },
                                          { 188, text("CDJ-2000NXS2-2") } });
            EXPECT_EQ(bytesOf(TCNet::buildStatus(header, r)), layout(300, status)) << why;

            auto time = headerFields(254);
            time.insert(time.end(), { { 24, le32(12345) }, { 28, le32(uint32_t(-500)) }, { 56, le32(300000) },
                                      { 60, le32(1000) }, { 96, { s1, s2 } }, { 105, { code } } });
            EXPECT_EQ(bytesOf(TCNet::buildTime(header, TCNet::buildTimeData(r))), layout(162, time)) << why;
        }
}

TEST(TCNetPackets, metadataTextFields)
{
    const std::string seventy(70, 'x');
    const struct
    {
        const char* name;
        std::string first, second; // second overwrites first when set
        std::vector<uint32_t> want;
    } cases[] = {
        { "cut to 64", seventy, {}, std::vector<uint32_t>(64, 'x') },
        { "shorter title clears the rest", "Sixsix", "Hi", { 'H', 'i' } },
        { "accented", "Caf\xC3\xA9", {}, { 0x43, 0x61, 0x66, 0xE9 } },
        { "four-byte", "\xF0\x9F\x8E\xB5!", {}, { 0x1F3B5, '!' } },
        { "empty", "", {}, {} },
        { "malformed bytes", "a\xFF\xC3", {}, { 'a', 0xFFFD, 0xFFFD } },
        { "overlong and surrogate", "\xC0\xAF\xED\xA0\x80", {}, { 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD } },
        { "embedded zero", std::string("a\0b", 3), {}, { 'a', 0, 'b' } },
    };

    for (const auto& c : cases)
    {
        auto r = TCNet::emptyMetadataRecord();
        TCNet::fillMetadataRecord(r, 1, c.first, c.first, 1);
        if (! c.second.empty())
            TCNet::fillMetadataRecord(r, 1, c.second, c.second, 1);
        const auto got = bytesOf(r);
        for (size_t fieldStart : { size_t(5), size_t(261) })
            for (size_t i = 0; i < 64; ++i)
                EXPECT_EQ(get32(got, fieldStart + 4 * i), i < c.want.size() ? c.want[i] : 0u)
                    << c.name << " field " << fieldStart << " char " << i;
    }
}

TEST(TCNetPackets, millisecondsAndBroadcastAddress)
{
    const std::pair<double, int32_t> ms[] = {
        { 12.3456, 12345 },       { -0.5, -500 },          { 0.0009, 0 },
        { std::nan(""), 0 },      { 1e300, INT32_MAX },    { -1e300, INT32_MIN },
        { std::numeric_limits<double>::infinity(), INT32_MAX },
    };
    for (const auto& [s, want] : ms)
        EXPECT_EQ(TCNet::toMilliseconds(s), want) << s;

    const std::pair<const char*, const char*> addresses[] = {
        { "127.0.0.1", "127.0.0.1" }, { "192.168.1.20", "192.168.1.255" }, { "127.0.0.2", "127.0.0.255" },
        { "10.0.0", "10.0.255" },     { "", "255" },
    };
    for (const auto& [ip, want] : addresses)
        EXPECT_EQ(TCNet::broadcastAddressFor(ip), juce::String(want)) << ip;
}

TEST(TCNetPackets, incomingDatagramsAreBoundsChecked)
{
    using Kind = TCNet::Incoming::Kind;
    const struct
    {
        uint8_t type;
        size_t size;
        Kind want;
    } cases[] = {
        { 2, 28, Kind::OptIn },     { 2, 27, Kind::Ignored },   { 2, 8, Kind::Ignored },
        { 30, 34, Kind::AppData },  { 20, 34, Kind::AppData },  { 30, 33, Kind::Ignored },
        { 5, 300, Kind::Ignored },  { 254, 162, Kind::Ignored }, { 13, 30, Kind::Ignored },
        { 2, 1024, Kind::OptIn },
    };
    for (const auto& c : cases)
    {
        Bytes d(c.size, 0);
        d[7] = c.type;
        if (c.size >= 28)
            d[26] = 0x10, d[27] = 0x27; // 10000
        // Exactly-sized heap buffers let the address sanitizer catch any read past the end.
        EXPECT_EQ(TCNet::parseIncoming(d.data(), d.size()).kind, c.want) << int(c.type) << "/" << c.size;
    }

    for (size_t n = 0; n < 8; ++n)
    {
        auto tiny = std::make_unique<uint8_t[]>(n + 1);
        EXPECT_EQ(TCNet::parseIncoming(tiny.get(), n).kind, Kind::Ignored);
    }
    EXPECT_EQ(TCNet::parseIncoming(nullptr, 100).kind, Kind::Ignored);

    Bytes opt(28, 0);
    opt[7] = 2, opt[26] = 0x10, opt[27] = 0x27;
    EXPECT_EQ(TCNet::parseIncoming(opt.data(), opt.size()).peerListenerPort, 10000);

    Bytes app(34, 0);
    app[7] = 30, app[24] = 200, app[25] = 7;
    app[26] = 0xFF, app[27] = 0xFF, app[28] = 0xFF, app[29] = 0xFF, app[30] = 1;
    EXPECT_EQ(TCNet::appDataLine(TCNet::parseIncoming(app.data(), app.size())),
              "AppData Header: 200 7 4294967295 1\n");
}

TEST(TCNetPackets, nodeStartsIdleWithFreshRecords)
{
    TCNet::TCNetService node;
    EXPECT_FALSE(node.isConnected());
    EXPECT_FALSE(node.isRunning());
    EXPECT_TRUE(node.getBroadcastAddress().isEmpty());
    EXPECT_EQ(bytesOf(node.timeData()), layout(138, { { 81, { 25 } } })); // idle layers, 25 fps
    for (int deck = 1; deck <= 4; ++deck)
    {
        EXPECT_EQ(node.metadataRecord(deck), TCNet::emptyMetadataRecord());
        EXPECT_EQ(node.metricsRecord(deck), TCNet::emptyMetricsRecord());
    }

    node.setLayerTime(1, 12.3456, 200.0);
    node.setLayerTime(2, -0.5, 1.0);
    node.setLayerTime(3, 99.0, 99.0); // no layer 3 in the time packet
    // Lengths say tracks are there; nothing has moved yet, so both stand paused.
    EXPECT_EQ(bytesOf(node.timeData()),
              layout(138, { { 0, le32(12345) }, { 4, le32(uint32_t(-500)) }, { 32, le32(200000) }, { 36, le32(1000) },
                            { 72, { 5, 5 } }, { 81, { 25 } } }));

    // A reload of the same track still draws a new id (two equal draws in a row are 1 in 65536; allow one retry).
    node.setDeckMeta(1, "T", "A");
    const auto first = node.trackId(1);
    node.setDeckMeta(1, "T", "A");
    if (node.trackId(1) == first)
        node.setDeckMeta(1, "T", "A");
    EXPECT_NE(node.trackId(1), first);
    EXPECT_EQ(get32(bytesOf(node.metadataRecord(1)), 519), node.trackId(1));

    node.setDeckMeta(0, "x", "y");
    node.setDeckMeta(5, "x", "y");
    node.sendMeta(9); // ignored, and without a connection nothing is sent
    node.stop();      // a node that never connected has nothing to stop
}

//==============================================================================
class TCNetNode : public ::testing::Test
{
protected:
    std::mutex linesLock;
    std::vector<std::string> lines;
    // The node's clock: it moves only when a test moves it, so no peer falls
    // silent by accident on a slow machine.
    std::atomic<uint32_t> clockMs { 1000 };
    TCNet::TCNetService node { [this](const std::string& line) {
                                  std::lock_guard<std::mutex> hold(linesLock);
                                  lines.push_back(line);
                              },
                               [this] { return clockMs.load(); } };

    bool printed(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(linesLock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> linesStartingWith(const std::string& start)
    {
        std::lock_guard<std::mutex> hold(linesLock);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0)
                out.push_back(l);
        return out;
    }

    /** Registers a peer that announces the port it sends from, and waits for the node's answer. */
    void registerPeer(UdpProbe& peer, uint16_t peerNodeId = 7)
    {
        ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(peer.port()), peerNodeId)));
        ASSERT_TRUE(receiveType(peer, TCNet::MessageType::Notification)) << peer.port();
    }
};

TEST_F(TCNetNode, connectBindsBothPortsAndStopReleasesThemQuickly)
{
    node.connect("127.0.0.1");
    EXPECT_TRUE(node.isConnected());
    EXPECT_TRUE(node.isRunning());
    EXPECT_EQ(node.getBroadcastAddress(), "127.0.0.1");
    EXPECT_FALSE(portFree(TCNet::broadcastPort));
    EXPECT_FALSE(portFree(TCNet::listenerPort));

    node.connect("127.0.0.1"); // a second connect restarts on the same ports
    EXPECT_TRUE(node.isRunning());
    EXPECT_FALSE(portFree(TCNet::broadcastPort));

    const auto start = std::chrono::steady_clock::now();
    node.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_FALSE(node.isConnected());
    EXPECT_FALSE(node.isRunning());
    EXPECT_TRUE(portFree(TCNet::broadcastPort));
    EXPECT_TRUE(portFree(TCNet::listenerPort));
    EXPECT_EQ(node.getBroadcastAddress(), "127.0.0.1"); // kept for the announcements

    // Stopping right after starting, while the listeners may not have run yet, still returns.
    for (int i = 0; i < 5; ++i)
    {
        node.connect("127.0.0.1");
        node.stop();
    }
    EXPECT_FALSE(node.isRunning());
}

TEST_F(TCNetNode, addressThatCannotBeBoundLeavesTheNodeIdle)
{
    node.connect("10.200.0.1"); // not an address of this namespace
    EXPECT_FALSE(node.isConnected());
    EXPECT_FALSE(node.isRunning());
    EXPECT_TRUE(node.getBroadcastAddress().isEmpty());
    EXPECT_TRUE(portFree(TCNet::listenerPort));
}

TEST_F(TCNetNode, peerThatOptsInIsRegisteredAndServed)
{
    node.connect("127.0.0.1");
    UdpProbe peer;      // where the peer sends from
    UdpProbe peerListener; // the port the peer announces

    // An OptIn on either node socket is answered from that socket.
    for (int nodePort : { TCNet::listenerPort, TCNet::broadcastPort })
    {
        ASSERT_TRUE(peer.send("127.0.0.1", nodePort, optInFrom(uint16_t(peerListener.port()))));
        auto note = receiveType(peer, 13);
        ASSERT_TRUE(note) << nodePort;
        EXPECT_EQ(note->bytes.size(), 30u);
        EXPECT_EQ(note->senderPort, nodePort);
        auto status = receiveType(peerListener, 5);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->bytes.size(), 300u);
        EXPECT_EQ(status->senderPort, TCNet::listenerPort);
        EXPECT_EQ(status->bytes[0] | status->bytes[1] << 8, node.nodeId);
    }
    ASSERT_EQ(node.registeredNodes().size(), 1u); // same address and port: one entry
    EXPECT_TRUE(waitUntil([&] { return printed("Sent 300 bytes to 127.0.0.1:" + std::to_string(peerListener.port()) + "\n"); },
                          testing_support::generousWait));

    // The same address announcing a second port is a second peer. The Status
    // answers the one that registered only.
    UdpProbe secondListener;
    ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(secondListener.port()))));
    ASSERT_TRUE(receiveType(secondListener, 5));
    EXPECT_FALSE(receiveType(peerListener, 5, 300ms));
    EXPECT_EQ(node.registeredNodes().size(), 2u);

    // Types the node only sends, and cut-off OptIns, register nobody.
    for (Bytes junk : { layout(300, { { 7, { 5 } } }), layout(162, { { 7, { 254 } } }), Bytes { 0, 0, 0, 0, 0, 0, 0, 2 } })
        ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, junk));
    ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, layout(34, { { 7, { 30 } }, { 24, { 9, 8 } }, { 26, le32(7) }, { 30, le32(6) } })));
    EXPECT_TRUE(waitUntil([&] { return printed("AppData Header: 9 8 7 6\n"); }, testing_support::generousWait));
    EXPECT_EQ(node.registeredNodes().size(), 2u);

    // Metadata goes to every peer, with the record as filled.
    node.setDeckMeta(2, "Caf\xC3\xA9", "Artist");
    const auto seq = node.sequence();
    node.sendMeta(2);
    EXPECT_EQ(node.sequence(), uint16_t(seq + 1));
    for (UdpProbe* p : { &peerListener, &secondListener })
    {
        auto meta = receiveType(*p, 200);
        ASSERT_TRUE(meta);
        ASSERT_EQ(meta->bytes.size(), 547u);
        EXPECT_EQ(meta->bytes[16], uint8_t(seq));
        EXPECT_EQ(Bytes(meta->bytes.begin() + 24, meta->bytes.end()), bytesOf(node.metadataRecord(2)));
    }
    EXPECT_EQ(get32(bytesOf(node.metricsRecord(2)), 91), node.trackId(2));

    // The time packet goes to the broadcast address, port 60001, without
    // stepping the sequence (the node's own steady packets may come first).
    UdpProbe timeListener { TCNet::timePort };
    node.setLayerTime(1, 1.5, 300.0);
    const auto before = node.sequence();
    node.sendTime();
    std::optional<UdpProbe::Datagram> time;
    ASSERT_TRUE(waitUntil([&] {
        time = receiveType(timeListener, 254, 100ms);
        return time && get32(time->bytes, 24) == 1500u;
    }, testing_support::generousWait));
    EXPECT_EQ(time->bytes.size(), 162u);
    EXPECT_EQ(get32(time->bytes, 56), 300000u);
    EXPECT_EQ(node.sequence(), before);

    // A stopped node keeps its peers but sends them no metadata.
    node.stop();
    node.sendMeta(2);
    EXPECT_FALSE(peerListener.receive(300ms));
    EXPECT_EQ(node.registeredNodes().size(), 2u);
}

// One sender holds at most a few entries however many ports it names, and
// all senders together at most maxNodes; port 0 registers nobody.
TEST_F(TCNetNode, peersFromTheNetworkAreCapped)
{
    node.connect("127.0.0.1");
    std::vector<std::unique_ptr<UdpProbe>> senders;
    for (int i = 0; i < 80; ++i)
        senders.push_back(std::make_unique<UdpProbe>(0, "127.0.2." + juce::String(i + 1)));
    ASSERT_TRUE(senders[1]->send("127.0.0.1", TCNet::listenerPort, optInFrom(0)));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(senders[0]->send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(20000 + i))));
    for (auto& s : senders)
        ASSERT_TRUE(s->send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(s->port()))));
    // One thread reads them in order: the last one answered means all were read.
    ASSERT_TRUE(receiveType(*senders.back(), TCNet::MessageType::Notification));

    const auto held = node.registeredNodes();
    EXPECT_EQ(held.size(), TCNet::maxNodes);
    EXPECT_LE(std::count_if(held.begin(), held.end(), [](const TCNet::Node& n) { return n.first == "127.0.2.1"; }),
              long(TCNet::maxNodesPerAddress));
    EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](const TCNet::Node& n) { return n.second == 0; }));
}

TEST_F(TCNetNode, announcementsPairAndStepTheSequence)
{
    node.connect("127.0.0.1");
    {
        UdpProbe announce { TCNet::announcePort };
        node.announce();
        node.announce();
        const auto got = announce.receiveCount(4);
        ASSERT_EQ(got.size(), 4u);
        const uint8_t types[] = { 2, 5, 2, 5 };
        const uint8_t seqs[] = { 0, 0, 1, 1 };
        const size_t sizes[] = { 68, 300, 68, 300 };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(got[i].bytes[7], types[i]) << i;
            EXPECT_EQ(got[i].bytes[16], seqs[i]) << i;
            EXPECT_EQ(got[i].bytes.size(), sizes[i]) << i;
        }
    }
    for (int i = 2; i < 256; ++i)
        node.announce();
    UdpProbe announce { TCNet::announcePort };
    node.announce();
    auto wrapped = announce.receive(testing_support::generousWait);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->bytes[16], 0); // 256 cycles later the byte has wrapped
}

TEST_F(TCNetNode, keepAliveAnnouncesWhileEnabledAndStopsAtOnce)
{
    node.connect("127.0.0.1");
    UdpProbe announce { TCNet::announcePort };
    std::atomic<bool> enabled { false };
    {
        TCNet::KeepAlive keepAlive(node, [&] { return enabled.load(); }, 20ms);
        EXPECT_FALSE(announce.receive(200ms)); // switched off: silent
        enabled = true;
        EXPECT_TRUE(receiveType(announce, 2));
        EXPECT_TRUE(receiveType(announce, 5));
    }

    const auto start = std::chrono::steady_clock::now();
    {
        TCNet::KeepAlive slow(node, {}, 60s);
    } // must not sit out the minute's wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Meaningful under the thread sanitizer: sends from the socket thread and the
// keep-alive thread while the message thread reconnects and stops the node.
TEST_F(TCNetNode, sendsRaceSafelyWithConnectAndStop)
{
    UdpProbe peer;
    node.connect("127.0.0.1");
    ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(peer.port()))));
    ASSERT_TRUE(waitUntil([&] { return node.registeredNodes().size() == 1; }, testing_support::generousWait));

    std::atomic<bool> done { false };
    std::atomic<int> rounds { 0 };
    std::thread socketThread([&] {
        for (int i = 0; ! done; ++i)
        {
            node.setLayerTime(1 + i % 2, i * 0.04, 240.0);
            node.sendTime();
            node.setDeckMeta(1 + i % 4, "Title " + std::to_string(i), "Artist");
            node.sendMeta(1 + i % 4);
            node.registeredNodes();
            ++rounds;
        }
    });
    TCNet::KeepAlive keepAlive(node, {}, 1ms);

    for (int i = 0; i < 10; ++i)
    {
        if (i % 3 == 2)
            node.stop();
        else
            node.connect("127.0.0.1");
        peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(peer.port())));
        std::this_thread::yield();
    }
    EXPECT_TRUE(waitUntil([&] { return rounds.load() > 50; }, testing_support::generousWait));
    done = true;
    socketThread.join();
    keepAlive.stop();

    node.connect("127.0.0.1");
    EXPECT_TRUE(node.isRunning());
    EXPECT_FALSE(portFree(TCNet::broadcastPort));
}

TEST(TCNetLayers, statusAndTimeFollowTheDecksAndTheFrameRate)
{
    std::atomic<uint32_t> clockMs { 1000 };
    TCNet::TCNetService node { {}, [&] { return clockMs.load(); } };
    // The packets as the node builds them for its announcement and its time sends.
    auto status = [&] { return bytesOf(TCNet::buildStatus(header, node.report())); };
    auto time = [&] { return bytesOf(TCNet::buildTime(header, node.timeData())); };
    auto expectReport = [&](uint8_t layer1, uint8_t layer2, uint8_t rate, const char* when) {
        const auto s = status();
        const auto t = time();
        EXPECT_EQ(Bytes(s.begin() + 42, s.begin() + 44), (Bytes { layer1, layer2 })) << when;
        EXPECT_EQ(Bytes(t.begin() + 96, t.begin() + 98), (Bytes { layer1, layer2 })) << when;
        EXPECT_EQ(s[83], rate) << when;
        EXPECT_EQ(t[105], rate) << when;
    };

    expectReport(0, 0, 25, "nothing loaded, 25 fps until told");
    node.setDeckMeta(1, "Title", "Artist");
    node.setLayerTime(1, 10.0, 300.0);
    expectReport(5, 0, 25, "loaded, first position");
    node.setFrameRate(Timecode::Rate::Fps2997);
    clockMs += 40;
    node.setLayerTime(1, 10.04, 300.0);
    expectReport(3, 0, 29, "moving forward");
    clockMs += 40;
    node.setLayerTime(1, 10.04, 300.0); // a repeated record between moves
    clockMs += TCNet::stillAfterMs - 41;
    expectReport(3, 0, 29, "repeated position, still within the pause time");
    node.setLayerTime(2, 5.0, 200.0); // a length alone says a track is there
    clockMs += 1;
    expectReport(5, 5, 29, "standing still long enough");
    node.setLayerTime(1, 8.0, 300.0);
    expectReport(5, 5, 29, "cued back");
    node.setFrameRate(Timecode::Rate::Fps24);
    clockMs = 0xFFFFFFF0u; // across the clock's wrap
    node.setLayerTime(2, 5.5, 200.0);
    clockMs += 0x20;
    expectReport(5, 3, 24, "layer 2 moving across the clock wrap");
    node.setDeckMeta(1, "", "");
    node.setLayerTime(1, 0.0, 0.0);
    expectReport(0, 3, 24, "layer 1 ejected");
}

TEST_F(TCNetNode, peerThatRegistersLaterIsToldTheLoadedTracks)
{
    node.setDeckMeta(1, "First", "Artist");
    node.setDeckMeta(2, "", ""); // an empty deck has nothing to tell
    node.setDeckMeta(3, "Third", "");
    node.connect("127.0.0.1");

    UdpProbe peer;
    UdpProbe peerListener;
    // Waits for the records a registration should bring, then listens a while
    // longer, so one too many shows too (and a late one shows in the next call).
    auto metadataAfterOptIn = [&](uint16_t peerNodeId, size_t expected) {
        peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(peerListener.port()), peerNodeId));
        std::vector<Bytes> got;
        const auto keep = [&](const UdpProbe::Datagram& d) {
            if (d.bytes.size() > 7 && d.bytes[7] == 200)
                got.push_back(d.bytes);
        };
        testing_support::waitUntil(
            [&] {
                if (auto d = peerListener.receive(50ms))
                    keep(*d);
                return got.size() >= expected;
            },
            testing_support::generousWait);
        for (const auto& d : peerListener.receiveAll(500ms))
            keep(d);
        return got;
    };

    const auto first = metadataAfterOptIn(7, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(Bytes(first[0].begin() + 24, first[0].end()), bytesOf(node.metadataRecord(1)));
    EXPECT_EQ(Bytes(first[1].begin() + 24, first[1].end()), bytesOf(node.metadataRecord(3)));

    EXPECT_TRUE(metadataAfterOptIn(7, 0).empty()) << "a peer's repeated OptIn is no new registration";
    // The same address and port with a new node id: the peer restarted and knows nothing.
    EXPECT_EQ(metadataAfterOptIn(8, 2).size(), 2u);
    EXPECT_EQ(node.registeredNodes().size(), 1u);
}

// Another program holds the listener port without sharing it. The node says so
// once, keeps announcing and answering, and its threads stay idle even when
// datagrams reach the unbound socket (which the first send gave a random port).
TEST_F(TCNetNode, listenerPortTakenGivesOneLineAndNoBusyLoop)
{
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(TCNet::listenerPort));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);

    node.connect("127.0.0.1");
    EXPECT_TRUE(node.isConnected());
    {
        std::lock_guard<std::mutex> hold(linesLock);
        EXPECT_EQ(lines.size(), 1u);
        for (const auto& l : lines)
            EXPECT_NE(l.find(std::to_string(TCNet::listenerPort)), std::string::npos) << l;
    }

    // Sends still work: an OptIn on the broadcast socket is answered, and the
    // Status leaves from the listener socket, now on a port of its own.
    UdpProbe peer, peerListener, announcements { TCNet::announcePort };
    ASSERT_TRUE(peer.send("127.0.0.1", TCNet::broadcastPort, optInFrom(uint16_t(peerListener.port()))));
    ASSERT_TRUE(receiveType(peer, 13));
    const auto status = receiveType(peerListener, 5);
    ASSERT_TRUE(status);
    node.announce();
    EXPECT_TRUE(receiveType(announcements, 2));

    // Datagrams waiting on the unbound socket must not make a thread spin.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(peer.send("127.0.0.1", status->senderPort, optInFrom(1)));
    const auto cpu = [] {
        timespec t {};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double cpu0 = cpu();
    const auto wall0 = std::chrono::steady_clock::now();
    waitUntil([&] { return std::chrono::steady_clock::now() - wall0 >= 1s; }, 2s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_LT((cpu() - cpu0) / wall, 0.2) << "share of one core used while idle";

    node.stop();
    ::close(holder);
    std::lock_guard<std::mutex> hold(linesLock);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("65040") != std::string::npos; }), 1);
}

//==============================================================================
// Registrations from the network cost bounded memory, bounded replies and
// bounded log lines.

// Seventy OptIns from one sender, each naming another listener port, then a
// genuine peer: it must be registered and told the loaded track, whether the
// forger shares its address or not.
TEST_F(TCNetNode, forgedRegistrationsLeaveRoomForAGenuinePeer)
{
    node.setDeckMeta(1, "Genuine title", "Artist");
    node.connect("127.0.0.1");
    for (const char* forgerAddress : { "127.0.0.2", "127.0.0.1" })
    {
        SCOPED_TRACE(forgerAddress);
        UdpProbe forger { 0, forgerAddress };
        for (int i = 0; i < 70; ++i)
            ASSERT_TRUE(forger.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(20000 + i), 66)));

        UdpProbe genuine, genuineListener;
        ASSERT_TRUE(genuine.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(genuineListener.port()), 99)));
        const auto meta = receiveType(genuineListener, TCNet::MessageType::Metadata);
        ASSERT_TRUE(meta) << "the genuine peer never got the title; " << node.registeredNodes().size() << " peers held";
        EXPECT_EQ(Bytes(meta->bytes.begin() + 24, meta->bytes.end()), bytesOf(node.metadataRecord(1)));
    }
}

// What one OptIn makes the node send, with 63 peers registered and four decks
// loaded: a newcomer gets its answer and the loaded tracks, a repeat only its
// answer; neither makes the node write to the other peers.
TEST_F(TCNetNode, repliesToARegistrationAreBounded)
{
    for (int deck = 1; deck <= 4; ++deck)
        node.setDeckMeta(deck, "Title " + std::to_string(deck), "Artist");
    node.connect("127.0.0.1");

    // The node steps its sequence after its answer and after each record it
    // sends, and nothing else here makes it send: once it has made the steps
    // asked for so far, every reply is queued at the peers.
    uint16_t stepsAskedFor = node.sequence();
    const auto repliesSent = [&](int steps) {
        stepsAskedFor = uint16_t(stepsAskedFor + steps);
        return waitUntil([&] { return node.sequence() == stepsAskedFor; }, testing_support::generousWait);
    };

    // Each peer from an address of its own, announcing the port it sends from.
    // A newcomer's reply is the answer, a Status and the four records.
    std::vector<std::unique_ptr<UdpProbe>> peers;
    for (int i = 0; i < 64; ++i)
        peers.push_back(std::make_unique<UdpProbe>(0, "127.0.1." + juce::String(i + 1)));
    for (int i = 0; i < 63; ++i)
        registerPeer(*peers[size_t(i)]);
    ASSERT_TRUE(repliesSent(63 * 5)) << "the registrations were not all answered";

    // Only the reply to this one OptIn is counted: what earlier ones made the
    // node send is all queued, and taken away, before it goes out.
    const auto bytesBackAfterOptInFrom = [&](UdpProbe& sender, int steps) {
        for (auto& p : peers)
            p->receiveAll(0ms);
        EXPECT_TRUE(sender.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(sender.port()))));
        EXPECT_TRUE(repliesSent(steps)) << "the node made " << uint16_t(node.sequence() - stepsAskedFor + steps)
                                        << " of " << steps << " steps";
        size_t bytes = 0;
        for (auto& p : peers)
            for (const auto& d : p->receiveAll(0ms))
                bytes += d.bytes.size();
        return bytes;
    };

    const size_t newcomer = bytesBackAfterOptInFrom(*peers[63], 5);
    const size_t repeat = bytesBackAfterOptInFrom(*peers[0], 1);
    EXPECT_LE(newcomer, 4096u) << "bytes sent for a new registration";
    EXPECT_LE(repeat, 4096u) << "bytes sent for a repeated registration";
    EXPECT_GE(newcomer, 30u + 300u + 4 * 547u) << "the newcomer's answer, Status and four records";
}

// A peer that stops opting in (genuine ones repeat every second) is forgotten
// within a few seconds and gets nothing more; one that keeps opting in stays;
// a forgotten peer that returns is a newcomer again.
TEST_F(TCNetNode, peerThatStopsRegisteringIsForgotten)
{
    node.setDeckMeta(1, "Title", "Artist");
    node.connect("127.0.0.1");
    UdpProbe silent, steady;
    registerPeer(silent);
    registerPeer(steady);
    ASSERT_EQ(node.registeredNodes().size(), 2u);

    for (int second = 0; second < 10; ++second)
    {
        clockMs += 1000;
        registerPeer(steady);
    }
    const auto held = node.registeredNodes();
    ASSERT_EQ(held.size(), 1u) << "peers held 10 s after one of them fell silent";
    EXPECT_EQ(held[0].second, steady.port());

    silent.receiveAll(0ms);
    node.sendMeta(1);
    ASSERT_TRUE(receiveType(steady, TCNet::MessageType::Metadata));
    EXPECT_FALSE(receiveType(silent, TCNet::MessageType::Metadata, 300ms)) << "a forgotten peer still gets records";

    registerPeer(silent);
    EXPECT_TRUE(receiveType(silent, TCNet::MessageType::Metadata)) << "a returning peer is told the loaded track";
}

// Each OptIn and each AppData or Control datagram would print a line: a flood
// prints a few, and the held ones are counted in a later line.
TEST_F(TCNetNode, perDatagramLinesAreThrottled)
{
    node.connect("127.0.0.1");
    UdpProbe peer;
    constexpr int count = 50;
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, layout(34, { { 7, { uint8_t(i % 2 ? 30 : 20) } }, { 24, { 1, 2 } } })));
        ASSERT_TRUE(peer.send("127.0.0.1", TCNet::listenerPort, optInFrom(uint16_t(peer.port()))));
    }
    int answers = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (receiveType(peer, TCNet::MessageType::Notification, 100ms))
            ++answers;
        return answers == count;
    }, testing_support::generousWait));

    const auto shownDuringTheFlood = linesStartingWith("AppData Header").size() + linesStartingWith("Sent ").size();
    EXPECT_LE(shownDuringTheFlood, 10u) << "lines printed for " << 2 * count << " datagrams";

    // Every datagram is accounted for once the node has been quiet for a while.
    const auto accounted = [&](const std::string& start) {
        int total = 0;
        for (const auto& l : linesStartingWith(start))
        {
            const auto open = l.rfind(" (");
            total += open != std::string::npos && l.find("times since the last report") != std::string::npos
                         ? std::stoi(l.substr(open + 2))
                         : 1;
        }
        return total;
    };
    EXPECT_TRUE(waitUntil([&] { return accounted("AppData Header") == count && accounted("Sent ") == count; },
                          testing_support::generousWait))
        << accounted("AppData Header") << " AppData and " << accounted("Sent ") << " Sent lines accounted for";
}

//==============================================================================
// The TIME packet goes out steadily while the node runs, with the layers as
// they are now, so a receiver sees a pause or an unloaded track without any
// new frame; a change of layer state is announced in a Status at once.
TEST_F(TCNetNode, timePacketsGoOutSteadilyWithTheCurrentLayerStates)
{
    UdpProbe timeListener { TCNet::timePort };
    UdpProbe announcements { TCNet::announcePort };
    node.connect("127.0.0.1");

    // No frame is sent from outside, yet packets arrive at the frame pace (25 fps
    // until told): at least 20 of them, and not faster than the pace.
    const auto start = std::chrono::steady_clock::now();
    const auto paced = timeListener.receiveCount(20, testing_support::generousWait, 0ms);
    ASSERT_EQ(paced.size(), 20u) << "time packets without a new frame";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19 * 40ms * 9 / 10) << "faster than one a frame";

    const auto nextTime = [&](const std::function<bool(const Bytes&)>& wanted) {
        return waitUntil([&] {
            auto d = receiveType(timeListener, TCNet::MessageType::TIME, 100ms);
            return d && wanted(d->bytes);
        }, testing_support::generousWait);
    };
    const auto nextStatus = [&](uint8_t layer1State) {
        return waitUntil([&] {
            auto d = receiveType(announcements, TCNet::MessageType::Status, 100ms);
            return d && d->bytes[42] == layer1State;
        }, testing_support::generousWait);
    };

    node.setDeckMeta(1, "Title", "Artist");
    node.setLayerTime(1, 10.0, 300.0);
    clockMs += 40;
    node.setLayerTime(1, 10.04, 300.0);
    EXPECT_TRUE(nextTime([](const Bytes& t) { return t[96] == 3 && get32(t, 24) == 10040; })) << "playing";
    EXPECT_TRUE(nextStatus(3)) << "playing";

    clockMs += TCNet::stillAfterMs; // the deck stopped
    EXPECT_TRUE(nextTime([](const Bytes& t) { return t[96] == 5 && get32(t, 24) == 10040; })) << "paused";
    EXPECT_TRUE(nextStatus(5)) << "paused";

    node.setDeckMeta(1, "", "");
    node.setLayerTime(1, 0.0, 0.0);
    EXPECT_TRUE(nextTime([](const Bytes& t) { return t[96] == 0 && get32(t, 24) == 0 && get32(t, 56) == 0; }))
        << "unloaded";
    EXPECT_TRUE(nextStatus(0)) << "unloaded";
}
