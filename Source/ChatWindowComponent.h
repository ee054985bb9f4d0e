// Messages to a deck-data source (the envelope, sealed chat lines) and the chat
// window that sends them. The control window reuses the envelope.
#pragma once

#include "ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace PeerMessage
{
using Bytes = std::vector<uint8_t>;
using Key = std::array<char, 32>;
using Iv = std::array<uint8_t, 12>;

constexpr size_t ivSize = 12;
constexpr size_t tagSize = 16;

/** The identification text every envelope carries; the sources check it, so it
    must match their configuration: 16 lowercase letters, then 10 digits. */
extern const char* const hashText;

/** One MessagePack map {Data, Hash, Order 0, Total = data size, Type}, keys in
    byte order, shortest encodings. Data goes out as bin when `dataAsBinary`,
    else as str. No kind byte. Pure; any thread. */
Bytes encodeEnvelope(const Bytes& data, bool dataAsBinary, const std::string& type);

/** Kind byte 5 followed by the envelope: one whole datagram. Pure; any thread. */
Bytes envelopeDatagram(const Bytes& data, bool dataAsBinary, const std::string& type);

/** AES-256-GCM, no associated data: IV (12) ‖ ciphertext ‖ tag (16). Pure; any
    thread. Returns nothing only when the cipher library fails. */
std::optional<Bytes> seal(const Key& key, const Iv& iv, const std::string& plaintext);

/** The reverse of seal: nothing when the blob is short or does not authenticate. */
std::optional<std::string> unseal(const Key& key, const Bytes& blob);

/** A fresh IV from the system's random device, or nothing when no secure source
    answers. Any thread; may block briefly on the device. */
std::optional<Iv> randomIv();

/** The whole chat datagram for a line, with a fresh IV; nothing when no IV or
    no cipher is available. Any thread. */
std::optional<Bytes> chatDatagram(const Key& key, const std::string& line);

/** Local wall-clock text of a chat line: 12-hour clock without leading zero,
    two-digit minutes and seconds, "am"/"pm" attached ("3:07:09pm", "12:00:05am"). */
juce::String timeText(const juce::Time& localTime);

/** One record of the chat log: "[" time "]\t" line "\n" and a zero byte. */
std::string logRecord(const juce::String& time, const juce::String& line);
} // namespace PeerMessage

class ChatWindowComponent final : public juce::Component
{
public:
    /** The key stays with the component; the peers are copied and are the only
        hosts it ever sends to. Opens the chat log for appending. Message thread. */
    ChatWindowComponent(std::array<char, 32> key, const std::set<juce::String>& peers);
    ~ChatWindowComponent() override;

    /** The Send button's action: seal the input line, send it to the chosen peer
        on the command port, echo it and log it. Message thread; sends synchronously. */
    void sendMessage();

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The chat log file, in the support folder. */
    static juce::File chatLogFile();

    juce::TextEditor log;
    juce::ComboBox destinationBox;
    juce::TextEditor inputLine;
    juce::TextButton sendButton { "Send" };

private:
    std::array<char, 32> key;
    std::set<juce::String> peers;
    juce::DatagramSocket socket { false };
    juce::StringArray lines;
    std::unique_ptr<juce::FileOutputStream> chatLog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatWindowComponent)
};

class ChatWindow final : public ToolWindow
{
public:
    /** Builds and shows the window around a new ChatWindowComponent. Message thread. */
    ChatWindow(juce::Colour background, std::array<char, 32> key, std::set<juce::String> peers);
    ~ChatWindow() override = default;

    ChatWindowComponent* content() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatWindow)
};
