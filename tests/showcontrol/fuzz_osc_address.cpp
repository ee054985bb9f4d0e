// libFuzzer target for the addresses cue scripts send: any bytes the check
// accepts must make a JUCE address pattern without an exception or a heap
// fault, and that pattern must be the text as written (less the trailing
// slashes JUCE drops), a non-empty address beginning with '/'. Built and run
// by scripts/run-fuzz.
#include "showcontrol/OscPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (osc_in::sendableAddressProblem(data, size) != nullptr)
        return 0;
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try
    {
        const juce::OSCMessage message { juce::OSCAddressPattern(text) };
        const auto sent = message.getAddressPattern().toString();
        if (sent != text.trimCharactersAtEnd("/") || sent.isEmpty() || ! sent.startsWithChar('/'))
            std::abort();
    }
    catch (const juce::OSCFormatError&)
    {
        std::abort(); // the check let through what JUCE refuses
    }
    return 0;
}
