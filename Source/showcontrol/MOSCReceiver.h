// "/deck/select" input: lets a remote controller choose the selected deck.
#pragma once

#include "showcontrol/OscInput.h"

#include <juce_osc/juce_osc.h>

#include <cstdint>
#include <functional>
#include <optional>

class MOSCReceiver final : public juce::OSCReceiver::ListenerWithOSCAddress<juce::OSCReceiver::MessageLoopCallback>
{
public:
    static constexpr const char* address = "/deck/select";

    ~MOSCReceiver() override;

    /** Message thread. Calls onDeckSelected for "/deck/select" with exactly one
        int32 argument, passing its low 8 bits (1 to 4 a deck, any other byte
        no deck); anything else is ignored. */
    void oscMessageReceived(const juce::OSCMessage& message) override;

    /** The byte a message selects, if it is a selection. Pure; any thread. */
    static std::optional<uint8_t> deckFromMessage(const juce::OSCMessage& message);
    /** Whether a message is a selection: the filter OscInput applies on its
        receive thread, so a malformed message never supersedes a selection
        waiting for the message thread. Pure; any thread. */
    static bool selectsADeck(const juce::OSCMessage& message);

    std::function<void(uint8_t)> onDeckSelected;
};

/** (Re)binds the OSC input to oscPort + 1 on all local addresses: stops the old
    receive thread, and starts a new one only when the bind succeeds. An output
    port of 65535 leaves the input off. Message thread; may block up to 10 s
    while the old receive thread ends. Returns whether the input is listening. */
bool connectDeckSelectInput(OscInput& receiver, int oscPort);
