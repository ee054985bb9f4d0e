// "/deck/select" input and the rebinding of the OSC input port.
#include "showcontrol/MOSCReceiver.h"

MOSCReceiver::~MOSCReceiver() = default;

std::optional<uint8_t> MOSCReceiver::deckFromMessage(const juce::OSCMessage& message)
{
    // Compared as text: the address of a message from the network is never
    // matched as a pattern.
    if (message.getAddressPattern().toString() != address || message.size() != 1 || ! message[0].isInt32())
        return std::nullopt;
    // The low 8 bits: 257 selects deck 1; 0 and 5 to 255 select no deck.
    return static_cast<uint8_t>(static_cast<uint32_t>(message[0].getInt32()) & 0xffu);
}

bool MOSCReceiver::selectsADeck(const juce::OSCMessage& message)
{
    return deckFromMessage(message).has_value();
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
