// libFuzzer target for the OSC input's dispatch: any bytes go through the
// receive thread's handling (checks, the exact-address routing, the hand-off)
// and then the message thread's delivery to the "/deck/select" listener.
// Each datagram must cost bounded work and leave at most one selection.
// Built and run by scripts/run-fuzz.
#include "showcontrol/MOSCReceiver.h"
#include "showcontrol/OscInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Dispatch
{
    Dispatch()
    {
        juce::MessageManager::getInstance(); // the hand-off posts to it; nothing runs it
        listener.onDeckSelected = [this](uint8_t) { ++selections; };
        input.addListener(&listener, MOSCReceiver::address, MOSCReceiver::selectsADeck);
    }

    MOSCReceiver listener;
    OscInput input { [](const std::string&) {} };
    uint64_t selections = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Dispatch d;
    const auto before = d.selections;
    const auto seen = d.input.acceptedCount() + d.input.refusedCount();
    d.input.handleDatagram(data, size, "fuzz");
    if (d.input.acceptedCount() + d.input.refusedCount() != seen + 1)
        std::abort();
    d.input.deliverPending();
    if (d.selections > before + 1)
        std::abort();
    d.input.deliverPending(); // nothing is delivered twice
    if (d.selections > before + 1)
        std::abort();
    return 0;
}
