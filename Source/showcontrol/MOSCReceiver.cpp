// "/deck/select" input and the rebinding of the OSC input port.
#include "showcontrol/MOSCReceiver.h"

MOSCReceiver::~MOSCReceiver() = default;

std::optional<uint8_t> MOSCReceiver::deckFromMessage(const juce::OSCMessage& message)
{
    if (message.getAddressPattern().toString() != address || message.size() != 1 || ! message[0].isInt32())
        return std::nullopt;

    // Wrapping to 8 bits would let 257 select deck A: out-of-range values are dropped.
    const auto value = message[0].getInt32();
    if (value < 0 || value > 4)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

void MOSCReceiver::oscMessageReceived(const juce::OSCMessage& message)
{
    if (const auto deck = deckFromMessage(message))
        if (onDeckSelected)
            onDeckSelected(*deck);
}

bool connectDeckSelectInput(OscInput& receiver, int oscPort)
{
    const int inputPort = oscPort + 1;
    if (inputPort < 1 || inputPort > 65535)
    {
        receiver.disconnect();
        return false;
    }
    return receiver.connect(inputPort);
}
