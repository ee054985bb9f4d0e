// libFuzzer target for the OSC datagram checks: any bytes must either be
// refused, or give messages that JUCE's OSC classes can read as the
// "/deck/select" listener does (addresses compared as text, never matched as
// patterns). Built and run by scripts/run-fuzz.
#include "showcontrol/OscPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<juce::OSCMessage> messages;
    std::string why;
    if (!osc_in::decodePacket(data, size, messages, why))
    {
        if (!messages.empty() || why.empty())
            std::abort();
        return 0;
    }
    if (size % 4 != 0 || messages.size() > osc_in::maxMessages)
        std::abort();

    static const juce::String select { "/deck/select" };
    size_t seen = 0;
    for (const auto& m : messages)
    {
        if (m.getAddressPattern().toString() == select && m.size() == 1 && m[0].isInt32())
            seen += static_cast<size_t>(m[0].getInt32() & 7);
        for (const auto& a : m)
        {
            if (a.isString())
                seen += static_cast<size_t>(a.getString().length());
            else if (a.isBlob())
                seen += a.getBlob().getSize();
        }
    }
    return seen == SIZE_MAX ? 1 : 0;
}
