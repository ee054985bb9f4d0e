// The control window: play, pause, cue and hot-cue commands for one deck of a
// chosen source, each sent in clear as one envelope datagram.
#pragma once

#include "views/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace TransportCommand
{
/** The command map {Deck, Event, Value}, keys in byte order, shortest
    encodings. Pure; any thread. */
std::vector<uint8_t> encode(unsigned char deck, const std::string& event, unsigned short value);

/** Kind byte 5 and an envelope of type "midi" whose Data is the command as
    str, carrying `hash` as its identification text. Pure; any thread. */
std::vector<uint8_t> datagram(unsigned char deck, const std::string& event, unsigned short value,
                              const std::string& hash);
} // namespace TransportCommand

class ControlWindowComponent final : public juce::Component
{
public:
    /** The peers are copied and are the only hosts the window sends to; every
        command carries `sourceHash`. Message thread. */
    ControlWindowComponent(const std::set<juce::String>& peers, bool fourDecks, const juce::String& sourceHash);
    ~ControlWindowComponent() override;

    /** Sends one command to the chosen peer's command port. With no peer chosen
        nothing leaves. Message thread; sends synchronously. */
    void sendEvent(std::string event, unsigned char deck, unsigned short value);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::ComboBox deckBox;
    juce::ComboBox destinationBox;
    juce::TextButton playButton { "Play" };
    juce::TextButton pauseButton { "Pause" };
    juce::TextButton cueButton { "Cue" };
    std::array<juce::TextButton, 8> hotCueButtons;

private:
    std::set<juce::String> peers;
    std::string sourceHash;
    juce::DatagramSocket socket { false };

    void forEachButton(const std::function<void(juce::TextButton&)>& fn);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlWindowComponent)
};

class ControlWindow final : public ToolWindow
{
public:
    /** Builds and shows the window around a new ControlWindowComponent. Message thread. */
    ControlWindow(juce::Colour background, std::set<juce::String> peers, bool fourDecks,
                  const juce::String& sourceHash);
    ~ControlWindow() override = default;

    ControlWindowComponent* content() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ControlWindow)
};
