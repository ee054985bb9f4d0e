// Art-Net OpTimeCode: the 19-byte packet and the rule for when the socket
// thread sends it (only while live and switched on).
#pragma once

#include <juce_core/juce_core.h>
#include <ltc.h>

#include <array>
#include <cstdint>
#include <functional>

namespace artnet
{
constexpr int timecodePort = 6454;
constexpr size_t timecodePacketSize = 19;
using TimecodePacket = std::array<uint8_t, timecodePacketSize>;

/** The packet's Type byte: 0 film (24), 1 EBU (25), 2 drop-frame (29.97),
    3 SMPTE (30); 0 for any other rate. Pure; any thread. */
uint8_t timecodeType(double fps) noexcept;

/** Builds the OpTimeCode packet for the label's hours, minutes, seconds and
    frames. Pure; any thread; does not allocate. */
TimecodePacket buildTimecodePacket(const SMPTETimecode& label, double fps) noexcept;
} // namespace artnet

/** Sends one OpTimeCode packet per new frame through a send function that the
    owner supplies (the data socket, which serialises its own writes). */
class ArtNetTimecodeSender final
{
public:
    /** Writes `size` bytes to host:port; its result is ignored. */
    using SendFunction = std::function<void(const juce::String& host, int port, const uint8_t* data, int size)>;

    explicit ArtNetTimecodeSender(SendFunction send);

    /** Called on the socket thread for every new frame. Sends nothing unless
        `live` and `enabled` are both set and the target is not empty.
        Returns whether a packet was handed to the send function. Does not
        block beyond the send function; does not allocate. */
    bool frame(const SMPTETimecode& label, double fps, bool live, bool enabled, const juce::String& target) const;

private:
    SendFunction sendFn;
};
