// Envelope packing, chat-line sealing and the chat window. This file and the
// control window's are the only places outside the deck-data decoder that use
// the MessagePack library.
#include "windows/ChatWindowComponent.h"

#include "link/DeckData.h"
#include "settings/AppPaths.h"

#include <msgpack.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace PeerMessage
{
namespace
{
// Writes a MessagePack str header with the byte length, then the raw bytes; nothing is re-encoded.
void packText(msgpack::packer<msgpack::sbuffer>& pk, const std::string& text)
{
    pk.pack_str(static_cast<uint32_t>(text.size()));
    pk.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
}

// Frees the OpenSSL context on every return path; the pointer is null when allocation failed,
// which each caller checks.
struct CipherContext
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};
} // namespace

// Packs a five-key map (Data, Hash, Order, Total, Type). Data goes in as bin or str, as the caller
// asks. Order is always 0, and Total is the byte count of data, so one envelope carries the whole
// payload.
Bytes encodeEnvelope(const Bytes& data, bool dataAsBinary, const std::string& type, const std::string& hash)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pk(&buffer);
    const auto size = static_cast<uint32_t>(data.size());
    const auto* bytes = reinterpret_cast<const char*>(data.data());

    pk.pack_map(5);
    packText(pk, "Data");
    if (dataAsBinary)
    {
        pk.pack_bin(size);
        pk.pack_bin_body(bytes, size);
    }
    else
    {
        pk.pack_str(size);
        pk.pack_str_body(bytes, size);
    }
    packText(pk, "Hash");
    packText(pk, hash);
    packText(pk, "Order");
    pk.pack_uint32(0);
    packText(pk, "Total");
    pk.pack_uint32(size);
    packText(pk, "Type");
    packText(pk, type);

    const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data());
    return Bytes(begin, begin + buffer.size());
}

Bytes envelopeDatagram(const Bytes& data, bool dataAsBinary, const std::string& type, const std::string& hash)
{
    // The datagram is one MessageKind::Envelope byte followed by the packed envelope.
    Bytes out { static_cast<uint8_t>(MessageKind::Envelope) };
    const auto envelope = encodeEnvelope(data, dataAsBinary, type, hash);
    out.insert(out.end(), envelope.begin(), envelope.end());
    return out;
}

// Output layout is IV, then ciphertext of the same length as the plaintext (AES-256-GCM), then the
// tag. unseal reads this same layout back.
std::optional<Bytes> seal(const Key& key, const Iv& iv, const std::string& plaintext)
{
    CipherContext c;
    if (c.ctx == nullptr)
        return std::nullopt;

    Bytes blob(ivSize + plaintext.size() + tagSize);
    std::copy(iv.begin(), iv.end(), blob.begin());
    auto* cipherOut = blob.data() + ivSize;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    int written = 0, finalWritten = 0;

    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivSize), nullptr) != 1
        || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, keyBytes, iv.data()) != 1)
        return std::nullopt;
    // The update call is skipped for an empty line, leaving written at 0, so the blob is just IV
    // and tag.
    if (!plaintext.empty()
        && EVP_EncryptUpdate(c.ctx, cipherOut, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                             static_cast<int>(plaintext.size()))
               != 1)
        return std::nullopt;
    // GCM adds no padding, so the final call must bring the total to exactly the plaintext size
    // before the tag is read into the bytes just past the ciphertext.
    if (EVP_EncryptFinal_ex(c.ctx, cipherOut + written, &finalWritten) != 1
        || static_cast<size_t>(written + finalWritten) != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), cipherOut + plaintext.size())
               != 1)
        return std::nullopt;
    return blob;
}

std::optional<std::string> unseal(const Key& key, const Bytes& blob)
{
    // Shorter than IV plus tag cannot be a sealed line; exactly that size decodes to an empty
    // string.
    if (blob.size() < ivSize + tagSize)
        return std::nullopt;
    CipherContext c;
    if (c.ctx == nullptr)
        return std::nullopt;

    const size_t textSize = blob.size() - ivSize - tagSize;
    std::string text(textSize, '\0');
    // The tag is copied out before decryption because it has to be handed to the context before
    // DecryptFinal_ex, which checks it.
    Bytes tag(blob.end() - static_cast<std::ptrdiff_t>(tagSize), blob.end());
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    auto* textOut = reinterpret_cast<unsigned char*>(text.data());
    int written = 0, finalWritten = 0;

    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivSize), nullptr) != 1
        || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, keyBytes, blob.data()) != 1)
        return std::nullopt;
    if (textSize > 0
        && EVP_DecryptUpdate(c.ctx, textOut, &written, blob.data() + ivSize, static_cast<int>(textSize)) != 1)
        return std::nullopt;
    // A bad tag or wrong key fails here after text already holds decrypted bytes, so those are
    // wiped before returning nothing.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(c.ctx, textOut + written, &finalWritten) != 1)
    {
        OPENSSL_cleanse(text.data(), text.size());
        return std::nullopt;
    }
    return text;
}

std::optional<Iv> randomIv()
{
    Iv iv {};
    try
    {
        // A new device per line, so no generator state is shared between lines.
        std::random_device device("/dev/urandom");
        for (auto& b : iv)
            b = static_cast<uint8_t>(device() & 0xffu);
        return iv;
    }
    catch (...)
    {
    }
    // Used when the device cannot be opened or throws. If both sources fail, there is no IV and
    // the caller sends nothing.
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) == 1)
        return iv;
    return std::nullopt;
}

// IV drawing and sealing go through the sealer object, and a failure in either yields no datagram.
// The sealed blob is sent as binary data with type "chat".
std::optional<Bytes> chatDatagram(const Key& key, const std::string& line, const std::string& hash,
                                  const LineSealer& sealer)
{
    const auto iv = sealer.drawIv();
    if (!iv)
        return std::nullopt;
    const auto blob = sealer.sealLine(key, *iv, line);
    if (!blob)
        return std::nullopt;
    return envelopeDatagram(*blob, true, "chat", hash);
}

juce::String timeText(const juce::Time& localTime)
{
    const int hours = localTime.getHours();
    // Converts to a 12-hour clock: hour 0 shows as 12am, 12 as 12pm, and 13:05:09 as "1:05:09pm".
    const int hours12 = hours % 12 == 0 ? 12 : hours % 12;
    return juce::String::formatted("%d:%02d:%02d", hours12, localTime.getMinutes(), localTime.getSeconds())
           + (hours >= 12 ? "pm" : "am");
}

std::string logRecord(const juce::String& time, const juce::String& line)
{
    std::string record = ("[" + time + "]\t" + line + "\n").toStdString();
    // The record ends with a NUL after the newline, and that NUL counts in size(), so it is
    // written to the log file too.
    record.push_back('\0');
    return record;
}
} // namespace PeerMessage

//==============================================================================
ChatWindowComponent::ChatWindowComponent(std::array<char, 32> k, const std::set<juce::String>& p,
                                         const juce::String& hash)
    : key(k), sourceHash(hash.toStdString()), peers(p)
{
    log.setMultiLine(true, true);
    log.setReadOnly(true);
    log.setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    log.setColour(juce::TextEditor::textColourId, juce::Colour(0xfffac80a));
    log.setFont(juce::Font("bold", 14.0f, juce::Font::plain));

    destinationBox.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
    // Combo box item ids start at 1, since JUCE reserves 0 for "no item".
    int id = 1;
    for (const auto& peer : peers)
        destinationBox.addItem(peer, id++);
    // The prompt is set as the box's text, so it reads back as a destination until a peer is
    // picked. sendMessage rejects it because it is not among the peers.
    destinationBox.setText("Destination IP", juce::sendNotificationAsync);

    inputLine.setMultiLine(false);
    inputLine.setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    inputLine.setTextToShowWhenEmpty("Type your message here", juce::Colours::grey);
    // Return and the button both end in sendMessage, so the two ways of sending behave the same.
    inputLine.onReturnKey = [this] { sendButton.triggerClick(); };

    sendButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff148214));
    sendButton.onClick = [this] { sendMessage(); };

    lines.add("\n");

    addAndMakeVisible(log);
    addAndMakeVisible(destinationBox);
    addAndMakeVisible(inputLine);
    addAndMakeVisible(sendButton);

    // A log file that fails to open leaves chatLog null; chatting still works and sendMessage then
    // skips the record.
    const auto file = chatLogFile();
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->openedOk())
    {
        chatLog = std::move(stream);
        std::fprintf(stderr, "Chat log file opened: %s\n", file.getFullPathName().toRawUTF8());
        std::fflush(stderr);
    }

    setSize(400, 500);
}

ChatWindowComponent::~ChatWindowComponent()
{
    // Wipes this window's copy of the key when the window goes.
    OPENSSL_cleanse(key.data(), key.size());
}

juce::File ChatWindowComponent::chatLogFile()
{
    return AppPaths::supportFolder().getChildFile("chatlog.txt");
}

void ChatWindowComponent::sendMessage()
{
    const auto line = inputLine.getText();
    // An empty line or destination is ignored without any message in the log.
    if (line.isEmpty())
        return;
    const auto dest = destinationBox.getText();
    if (dest.isEmpty())
        return;

    const auto time = PeerMessage::timeText(juce::Time::getCurrentTime());
    const auto show = [this](const juce::String& entry) {
        lines.add(entry);
        log.setText(lines.joinIntoString("\n"), false);
        log.moveCaretToEnd();
    };

    // Only the peers handed in are ever addressed; anything else (the box's
    // prompt included) is not looked up as a host name. Whatever stops a line,
    // nothing left the machine: say so, and keep the line to send again.
    if (peers.count(dest) == 0)
    {
        show("[" + time + "] " + noDestinationText);
        return;
    }
    const auto datagram = PeerMessage::chatDatagram(key, line.toStdString(), sourceHash, sealer);
    if (!datagram)
    {
        show("[" + time + "] " + notSentText);
        return;
    }
    // The input is cleared and the line shown only after the datagram is handed to the socket.
    socket.write(dest, commandPort, datagram->data(), static_cast<int>(datagram->size()));

    inputLine.clear();
    show("[" + time + "] > " + line);

    if (chatLog != nullptr)
    {
        const auto record = PeerMessage::logRecord(time, line);
        chatLog->write(record.data(), record.size());
    }
}

void ChatWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void ChatWindowComponent::resized()
{
    // The log takes all but the bottom 120 pixels; the three controls sit beneath it with 8-pixel
    // margins. At a height of 500 the log is 380 high, and the box, input and button start at 388,
    // 424 and 464.
    const int w = getWidth();
    const int h = getHeight();
    const int inner = std::max(0, w - 16);
    log.setBounds(0, 0, w, std::max(0, h - 120));
    destinationBox.setBounds(8, h - 112, inner, 28);
    inputLine.setBounds(8, h - 76, inner, 32);
    sendButton.setBounds(8, h - 36, inner, 28);
}

//==============================================================================
ChatWindow::ChatWindow(juce::Colour background, std::array<char, 32> key, std::set<juce::String> peers,
                       const juce::String& sourceHash)
    : ToolWindow("Chat Window", background, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // The window owns the content and takes its 400 × 500 size before being placed.
    setContentOwned(new ChatWindowComponent(key, peers, sourceHash), true);
    setResizable(true, false);
    // It asks for no place of its own: centred, and cut to a small screen's work area.
    screenKeeper.placeCentred(getWidth(), getHeight());
    setVisible(true);
}

ChatWindowComponent* ChatWindow::content() const
{
    // Null if the content component is not a ChatWindowComponent.
    return dynamic_cast<ChatWindowComponent*>(getContentComponent());
}
