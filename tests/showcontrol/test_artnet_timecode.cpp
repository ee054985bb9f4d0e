// Art-Net timecode: packet layout, Type per frame rate, and the send rule,
// checked on the wire through a real loopback socket.
#include "showcontrol/ArtNetTimecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
SMPTETimecode label(int h, int m, int s, int f)
{
    SMPTETimecode tc {};
    tc.hours = static_cast<unsigned char>(h);
    tc.mins = static_cast<unsigned char>(m);
    tc.secs = static_cast<unsigned char>(s);
    tc.frame = static_cast<unsigned char>(f);
    return tc;
}

// Builds the 19-byte packet a frame should produce: the fixed header, then the label's fields in
// reverse order (frame at index 14, hours at 17) and the Type byte at index 18.
std::vector<uint8_t> expectedPacket(int h, int m, int s, int f, uint8_t type)
{
    return { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0x00, 0x0E, 0x00, 0x00,
             static_cast<uint8_t>(f), static_cast<uint8_t>(s), static_cast<uint8_t>(m), static_cast<uint8_t>(h), type };
}
} // namespace

TEST(ArtNetTimecodePacket, bytesAt25fps)
{
    const auto p = artnet::buildTimecodePacket(label(1, 2, 3, 4), 25.0);
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), expectedPacket(1, 2, 3, 4, 0x01));
}

// Rates outside 24, 25, 29.97 and 30 (here 23.976, 50 and 0) fall back to Type 0, the same as 24
// fps.
TEST(ArtNetTimecodePacket, typePerFrameRate)
{
    const struct
    {
        double fps;
        uint8_t type;
    } cases[] = { { 24.0, 0 }, { 25.0, 1 }, { 29.97, 2 }, { 30.0, 3 }, { 23.976, 0 }, { 50.0, 0 }, { 0.0, 0 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ(artnet::timecodeType(c.fps), c.type) << c.fps;
        // Index 18 is the Type byte, so the packet must carry the same Type that timecodeType
        // reports.
        EXPECT_EQ(artnet::buildTimecodePacket(label(23, 59, 59, 29), c.fps)[18], c.type) << c.fps;
    }
}

// Sends through a real datagram socket, as the data socket does, and receives
// on the Art-Net port on loopback.
class ArtNetTimecodeWire : public ::testing::Test
{
protected:
    // SetUp asserts the probe really holds the Art-Net port, so a busy port fails loudly instead
    // of hiding every packet.
    testing_support::UdpProbe receiver { artnet::timecodePort };
    juce::DatagramSocket socket { true };
    // The sender only writes through this callback, so every byte it emits goes out on the real
    // socket.
    ArtNetTimecodeSender sender { [this](const juce::String& host, int port, const uint8_t* data, int size) {
        socket.write(host, port, data, size);
    } };

    void SetUp() override
    {
        ASSERT_EQ(receiver.port(), artnet::timecodePort);
        ASSERT_TRUE(socket.bindToPort(0, "127.0.0.1"));
    }
};

TEST_F(ArtNetTimecodeWire, onlyLiveAndSwitchedOnFramesReachTheWire)
{
    const struct
    {
        bool live, enabled;
    } gated[] = { { false, false }, { false, true }, { true, false } };

    for (const auto& g : gated)
        EXPECT_FALSE(sender.frame(label(0, 0, 1, g.live * 2 + g.enabled), 25.0, g.live, g.enabled, "127.0.0.1"));
    // An empty host is refused even when the frame is live and switched on.
    EXPECT_FALSE(sender.frame(label(0, 0, 2, 0), 25.0, true, true, {}));

    // Loopback keeps order: had a gated frame gone out it would arrive first.
    const std::pair<SMPTETimecode, double> sent[] = { { label(1, 2, 3, 4), 25.0 },
                                                      { label(10, 0, 0, 2), 29.97 },
                                                      { label(0, 59, 59, 23), 24.0 } };
    for (const auto& [tc, fps] : sent)
        ASSERT_TRUE(sender.frame(tc, fps, true, true, "127.0.0.1"));

    for (const auto& [tc, fps] : sent)
    {
        const auto got = receiver.receive(testing_support::generousWait);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->bytes, expectedPacket(tc.hours, tc.mins, tc.secs, tc.frame, artnet::timecodeType(fps)));
    }
    // A quiet 100 ms after the three expected packets shows that nothing gated or duplicated
    // followed.
    EXPECT_TRUE(receiver.receiveAll(100ms).empty());
}
