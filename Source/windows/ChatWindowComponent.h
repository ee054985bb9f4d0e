// Messages to a deck-data source (the envelope, sealed chat lines) and the chat
// window that sends them. The control window reuses the envelope.
#pragma once

#include "views/ToolWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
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

/** One MessagePack map {Data, Hash, Order 0, Total = data size, Type}, keys in
    byte order, shortest encodings. Data goes out as bin when `dataAsBinary`,
    else as str. `hash` is the identification text the sources check (the
    settings' sourceHash). No kind byte. Pure; any thread. */
Bytes encodeEnvelope(const Bytes& data, bool dataAsBinary, const std::string& type, const std::string& hash);

/** Kind byte 5 followed by the envelope: one whole datagram. Pure; any thread. */
Bytes envelopeDatagram(const Bytes& data, bool dataAsBinary, const std::string& type, const std::string& hash);

/** AES-256-GCM, no associated data: IV (12) ‖ ciphertext ‖ tag (16). Pure; any
    thread. Returns nothing only when the cipher library fails. */
std::optional<Bytes> seal(const Key& key, const Iv& iv, const std::string& plaintext);

/** The reverse of seal: nothing when the blob is short or does not authenticate. */
std::optional<std::string> unseal(const Key& key, const Bytes& blob);

/** A fresh IV from the system's random device, or nothing when no secure source
    answers. Any thread; may block briefly on the device. */
std::optional<Iv> randomIv();

/** The two steps of sealing a chat line that can fail, as the chat window
    uses them; a test puts failing ones in their place. */
struct LineSealer
{
    std::function<std::optional<Iv>()> drawIv = randomIv;
    std::function<std::optional<Bytes>(const Key&, const Iv&, const std::string&)> sealLine = seal;
};

/** The whole chat datagram for a line, with a fresh IV; nothing when no IV or
    no cipher is available. Any thread. */
std::optional<Bytes> chatDatagram(const Key& key, const std::string& line, const std::string& hash,
                                  const LineSealer& sealer = {});

/** Local wall-clock text of a chat line: 12-hour clock without leading zero,
    two-digit minutes and seconds, "am"/"pm" attached ("3:07:09pm", "12:00:05am"). */
juce::String timeText(const juce::Time& localTime);

/** One record of the chat log: "[" time "]\t" line "\n" and a zero byte. */
std::string logRecord(const juce::String& time, const juce::String& line);
} // namespace PeerMessage

class ChatWindowComponent final : public juce::Component
{
public:
    /** The key and the source hash stay with the component for its life; the
        peers are copied and are the only hosts it ever sends to. Opens the
        chat log for appending. Message thread. */
    ChatWindowComponent(std::array<char, 32> key, const std::set<juce::String>& peers,
                        const juce::String& sourceHash);
    ~ChatWindowComponent() override;

    /** The Send button's action: seal the input line, send it to the chosen peer
        on the command port, echo it and log it. A line with no destination
        chosen, or that cannot be sealed, is not sent, echoed or logged: it
        stays in the input line and the log view says why it was not sent. Message thread; sends synchronously. */
    void sendMessage();

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The chat log file, in the support folder. */
    static juce::File chatLogFile();

    juce::TextEditor log;
    juce::ComboBox destinationBox;
    juce::TextEditor inputLine;
    juce::TextButton sendButton { "Send" };
    /** How lines are sealed; replaceable so a test can make it fail. */
    PeerMessage::LineSealer sealer;

    /** What the log view shows after a line that could not be sealed. */
    static inline const juce::String notSentText { "Not sent: the line could not be encrypted." };
    /** What the log view shows after a line sent with no destination chosen. */
    static inline const juce::String noDestinationText { "Not sent: choose a destination" };

private:
    std::array<char, 32> key;
    std::string sourceHash;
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
    ChatWindow(juce::Colour background, std::array<char, 32> key, std::set<juce::String> peers,
               const juce::String& sourceHash);
    ~ChatWindow() override = default;

    ChatWindowComponent* content() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatWindow)
};
