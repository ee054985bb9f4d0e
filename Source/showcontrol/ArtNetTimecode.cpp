// Art-Net OpTimeCode packet and its send rule.
#include "showcontrol/ArtNetTimecode.h"

#include <cmath>

namespace artnet
{
namespace
{
// The 0.005 tolerance still tells 29.97 from 30, which are 0.03 apart, and 30000/1001 (29.97003)
// still counts as 29.97.
bool isRate(double fps, double rate) noexcept { return std::abs(fps - rate) < 0.005; }
} // namespace

uint8_t timecodeType(double fps) noexcept
{
    if (isRate(fps, 24.0))
        return 0;
    if (isRate(fps, 25.0))
        return 1;
    if (isRate(fps, 29.97))
        return 2;
    if (isRate(fps, 30.0))
        return 3;
    // Any rate that matches none of the four, such as 23.976 or 50, gets type 0.
    return 0;
}

TimecodePacket buildTimecodePacket(const SMPTETimecode& label, double fps) noexcept
{
    // Value-initialised, so every byte that is not set below stays zero.
    TimecodePacket p {};
    const char id[] = "Art-Net"; // the terminating NUL is part of the ID
    // sizeof(id) is 8, so bytes 0 to 7 take the seven letters and the NUL.
    for (size_t i = 0; i < sizeof(id); ++i)
        p[i] = static_cast<uint8_t>(id[i]);
    p[8] = 0x00; // OpCode 0x9700, low byte first
    p[9] = 0x97;
    // The version goes high byte first, unlike the OpCode.
    p[10] = 0;   // protocol version 14
    p[11] = 14;
    p[12] = 0;
    p[13] = 0;
    p[14] = label.frame;
    p[15] = label.secs;
    p[16] = label.mins;
    p[17] = label.hours;
    p[18] = timecodeType(fps);
    return p;
}
} // namespace artnet

ArtNetTimecodeSender::ArtNetTimecodeSender(SendFunction send) : sendFn(std::move(send)) {}

bool ArtNetTimecodeSender::frame(const SMPTETimecode& label, double fps, bool live, bool enabled,
                                 const juce::String& target) const
{
    // The packet is only built after every check passes, including that a send function was
    // supplied.
    if (! live || ! enabled || target.isEmpty() || ! sendFn)
        return false;

    const auto packet = artnet::buildTimecodePacket(label, fps);
    sendFn(target, artnet::timecodePort, packet.data(), static_cast<int>(packet.size()));
    return true;
}
