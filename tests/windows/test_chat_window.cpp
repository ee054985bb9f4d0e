// The envelope bytes, sealing of chat lines, and the chat window sending to a
// peer on loopback, echoing and logging, and reporting its close.
#include "GuiTest.h"
#include "settings/SettingsFile.h"
#include "windows/ChatWindowComponent.h"

#include "ByteStrings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>

using namespace std::chrono_literals;
using PeerMessage::Bytes;

using testing_support::cat;
using testing_support::text;

namespace
{
// Turns a string of hex digit pairs into bytes; an odd trailing digit is dropped, and a non-hex
// pair makes std::stoi throw.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies at most the key's length of characters into a zeroed key, so a shorter string leaves the
// tail zero and a longer one is cut.
PeerMessage::Key keyOf(const std::string& s)
{
    PeerMessage::Key key {};
    std::copy(s.begin(), s.begin() + std::min<size_t>(s.size(), key.size()), key.begin());
    return key;
}

const PeerMessage::Key testKey = keyOf("0123456789abcdefghijklmnopqrstuv");
const juce::String testHash = SettingsFile::defaultSourceHash;

// Offset of Data's payload in a chat datagram: kind, map, "Data" key, bin8 header.
constexpr size_t chatBlobOffset = 1 + 1 + 5 + 2;
} // namespace

TEST(PeerEnvelope, bytesFollowTheFixedKeyOrderAndShortestEncodings)
{
    const std::string defaultHash = SettingsFile::defaultSourceHash;
    // The default hash must be 26 characters, 16 lowercase letters then ten digits; that length is
    // what the 0xba string header below encodes.
    ASSERT_EQ(defaultHash.size(), 26u);
    for (size_t i = 0; i < defaultHash.size(); ++i)
        EXPECT_TRUE(i < 16 ? std::islower(static_cast<unsigned char>(defaultHash[i])) != 0
                           : std::isdigit(static_cast<unsigned char>(defaultHash[i])) != 0)
            << "position " << i;

    struct Case
    {
        size_t size;
        bool binary;
        std::string type;
        Bytes dataHeader, total;
    };
    // Data's header grows with the payload: bin8 (0xc4) up to 255 bytes, bin16 (0xc5) for 300 =
    // 0x012c, bin32 (0xc6) for 70000 = 0x00011170; text payloads use a fixstr up to 31 bytes (0xa0
    // + 25 = 0xb9), then str8 (0xd9). Total is the size as the shortest MessagePack integer: one
    // byte below 128, then 0xcc, 0xcd, 0xce.
    const Case cases[] = {
        { 30, true, "chat", { 0xc4, 0x1e }, { 0x1e } },
        { 127, true, "chat", { 0xc4, 0x7f }, { 0x7f } },
        { 128, true, "chat", { 0xc4, 0x80 }, { 0xcc, 0x80 } },
        { 300, true, "chat", { 0xc5, 0x01, 0x2c }, { 0xcd, 0x01, 0x2c } },
        { 70000, true, "chat", { 0xc6, 0x00, 0x01, 0x11, 0x70 }, { 0xce, 0x00, 0x01, 0x11, 0x70 } },
        { 25, false, "midi", { 0xb9 }, { 0x19 } },
        { 31, false, "midi", { 0xbf }, { 0x1f } },
        { 32, false, "midi", { 0xd9, 0x20 }, { 0x20 } },
        { 0, false, "midi", { 0xa0 }, { 0x00 } },
    };
    // The Hash member is whatever the settings hold.
    for (const std::string hash : { defaultHash, std::string("abcdefghijklmnop0123456789") })
        for (const auto& c : cases)
        {
            // Payload bytes follow i * 7 cut to a byte, so any shift or slip in the copied data
            // shows as a mismatch.
            Bytes data(c.size);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 7);
            // The map header 0x85 holds five entries in the order Data, Hash, Order, Total, Type;
            // Hash is a 26-byte fixstr (0xa0 + 26 = 0xba), Order is 0, and Type is a fixstr of its
            // own length.
            const Bytes expected = cat({ { 0x85, 0xa4 }, text("Data"), c.dataHeader, data,
                                         { 0xa4 }, text("Hash"), { 0xba }, text(hash),
                                         { 0xa5 }, text("Order"), { 0x00 },
                                         { 0xa5 }, text("Total"), c.total,
                                         { 0xa4 }, text("Type"), { static_cast<uint8_t>(0xa0 + c.type.size()) }, text(c.type) });
            EXPECT_EQ(PeerMessage::encodeEnvelope(data, c.binary, c.type, hash), expected) << c.size << " " << c.type;
            // The datagram is the same envelope behind one leading 0x05 kind byte.
            EXPECT_EQ(PeerMessage::envelopeDatagram(data, c.binary, c.type, hash), cat({ { 0x05 }, expected }));
        }
}

TEST(PeerSeal, knownAnswersKeepIvThenCiphertextThenTag)
{
    // AES-256-GCM reference vector: zero key, zero IV, one zero block.
    const auto zeroBlob = PeerMessage::seal(PeerMessage::Key {}, PeerMessage::Iv {}, std::string(16, '\0'));
    ASSERT_TRUE(zeroBlob.has_value());
    // The sealed blob is the 12-byte IV, then ciphertext as long as the plaintext, then a 16-byte
    // tag.
    EXPECT_EQ(*zeroBlob, cat({ Bytes(12, 0), fromHex("cea7403d4d606b6e074ec5d3baf39d18"),
                               fromHex("d0d1c8a799996bf0265b98b5d48ab919") }));

    PeerMessage::Key key {};
    PeerMessage::Iv iv {};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i);
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<uint8_t>(100 + i);
    const auto blob = PeerMessage::seal(key, iv, "hi");
    ASSERT_TRUE(blob.has_value());
    // For the two-byte "hi" the hex holds two ciphertext bytes followed by the 16 tag bytes, after
    // the IV copied through as given.
    EXPECT_EQ(*blob, cat({ Bytes(iv.begin(), iv.end()), fromHex("2072a20352eec894a35b1f499a588ebd984a") }));
}

TEST(PeerSeal, roundTripsAndRefusesAnyAlteredByte)
{
    const std::string lines[] = { "", "hi", "Grüße aus der Kabine ♫", std::string(1000, 'x') };
    for (const auto& line : lines)
    {
        const auto iv = PeerMessage::randomIv();
        ASSERT_TRUE(iv.has_value());
        const auto blob = PeerMessage::seal(testKey, *iv, line);
        ASSERT_TRUE(blob.has_value());
        // Sealing adds 28 bytes whatever the line, 12 for the IV and 16 for the tag, so 1000
        // characters become 1028 bytes.
        ASSERT_EQ(blob->size(), line.size() + 28);
        EXPECT_EQ(PeerMessage::unseal(testKey, *blob), line);

        // First IV byte, first ciphertext byte (when any), last tag byte.
        for (size_t at : { size_t { 0 }, size_t { 12 }, blob->size() - 1 })
        {
            // An empty line has no ciphertext, so byte 12 is already the first tag byte and that
            // case is skipped.
            if (at == 12 && line.empty())
                continue;
            auto tampered = *blob;
            tampered[at] ^= 0x01;
            EXPECT_FALSE(PeerMessage::unseal(testKey, tampered).has_value()) << "byte " << at;
        }
        // This key differs from testKey only in its last character, which is enough for unseal to
        // refuse.
        EXPECT_FALSE(PeerMessage::unseal(keyOf("0123456789abcdefghijklmnopqrstuw"), *blob).has_value());
    }
    // 27 bytes is one short of IV plus tag, the least a sealed blob can hold, so it is refused.
    EXPECT_FALSE(PeerMessage::unseal(testKey, Bytes(27, 0)).has_value());
}

TEST(PeerSeal, everyLineGetsItsOwnIv)
{
    const auto a = PeerMessage::chatDatagram(testKey, "hi", testHash.toStdString());
    const auto b = PeerMessage::chatDatagram(testKey, "hi", testHash.toStdString());
    ASSERT_TRUE(a && b);
    // 95 bytes for "hi": 9 before the blob, the 30-byte blob (12 + 2 + 16) and 56 for the Hash,
    // Order, Total and Type entries.
    ASSERT_EQ(a->size(), 95u);
    ASSERT_EQ(b->size(), 95u);
    const Bytes blobA(a->begin() + chatBlobOffset, a->begin() + chatBlobOffset + 30);
    const Bytes blobB(b->begin() + chatBlobOffset, b->begin() + chatBlobOffset + 30);
    // Two datagrams of the same line differ in IV, ciphertext and tag, yet both open to the same
    // text.
    EXPECT_NE(Bytes(blobA.begin(), blobA.begin() + 12), Bytes(blobB.begin(), blobB.begin() + 12));
    EXPECT_NE(Bytes(blobA.begin() + 12, blobA.begin() + 14), Bytes(blobB.begin() + 12, blobB.begin() + 14));
    EXPECT_NE(Bytes(blobA.end() - 16, blobA.end()), Bytes(blobB.end() - 16, blobB.end()));
    EXPECT_EQ(PeerMessage::unseal(testKey, blobA), "hi");
    EXPECT_EQ(PeerMessage::unseal(testKey, blobB), "hi");
}

TEST(PeerLog, timeTextUsesTwelveHourClockAndRecordEndsWithZero)
{
    struct Case
    {
        int h, m, s;
        const char* expected;
    };
    const Case cases[] = {
        { 0, 5, 9, "12:05:09am" },  { 11, 59, 59, "11:59:59am" }, { 12, 0, 5, "12:00:05pm" },
        { 15, 7, 9, "3:07:09pm" },  { 23, 0, 0, "11:00:00pm" },   { 1, 2, 3, "1:02:03am" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeerMessage::timeText(juce::Time(2024, 5, 17, c.h, c.m, c.s, 0, true)), c.expected);

    // A record is the bracketed time, a tab, the line and a newline, closed by one NUL byte: 17
    // bytes in this example.
    EXPECT_EQ(PeerMessage::logRecord("12:05:09am", "hi"), std::string("[12:05:09am]\thi\n\0", 17));
}

class ChatWindowTest : public testing_support::GuiTest
{
protected:
    // Selects each item whose text equals `peer` without notifying the box's listeners; if none
    // matches, the selection stays as it was.
    static void selectPeer(ChatWindowComponent& c, const juce::String& peer)
    {
        for (int i = 0; i < c.destinationBox.getNumItems(); ++i)
            if (c.destinationBox.getItemText(i) == peer)
                c.destinationBox.setSelectedId(c.destinationBox.getItemId(i), juce::dontSendNotification);
    }

    // Reads the whole chat log file as raw bytes, keeping the NUL that ends each record.
    static std::string readLog()
    {
        juce::MemoryBlock block;
        ChatWindowComponent::chatLogFile().loadFileAsData(block);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }
};

TEST_F(ChatWindowTest, widgetsAndLayout)
{
    ChatWindowComponent c(testKey, { "127.0.0.1", "10.0.0.5" }, testHash);
    // At 400 by 500 the log takes the top 380 rows, and the three controls below sit 8 pixels in
    // from each side with 8-pixel gaps, ending 8 above the bottom.
    EXPECT_EQ(c.getWidth(), 400);
    EXPECT_EQ(c.getHeight(), 500);
    EXPECT_EQ(c.log.getBounds(), juce::Rectangle<int>(0, 0, 400, 380));
    EXPECT_EQ(c.destinationBox.getBounds(), juce::Rectangle<int>(8, 388, 384, 28));
    EXPECT_EQ(c.inputLine.getBounds(), juce::Rectangle<int>(8, 424, 384, 32));
    EXPECT_EQ(c.sendButton.getBounds(), juce::Rectangle<int>(8, 464, 384, 28));
    // At 10 by 100 nothing is left after the margins, so widths and the log's height fall to zero
    // rather than going negative.
    c.setSize(10, 100);
    EXPECT_EQ(c.destinationBox.getWidth(), 0);
    EXPECT_EQ(c.log.getHeight(), 0);

    ASSERT_EQ(c.destinationBox.getNumItems(), 2);
    EXPECT_EQ(c.destinationBox.getItemText(0), "10.0.0.5");
    EXPECT_EQ(c.destinationBox.getItemId(0), 1);
    EXPECT_EQ(c.destinationBox.getItemText(1), "127.0.0.1");
    EXPECT_EQ(c.destinationBox.getItemId(1), 2);
    EXPECT_EQ(c.destinationBox.getText(), "Destination IP");
    EXPECT_TRUE(c.log.isMultiLine() && c.log.isReadOnly());
    EXPECT_EQ(c.log.findColour(juce::TextEditor::textColourId), juce::Colour(0xfffac80a));
    EXPECT_EQ(c.inputLine.getTextToShowWhenEmpty(), "Type your message here");
    EXPECT_EQ(c.sendButton.getButtonText(), "Send");
    EXPECT_EQ(c.sendButton.findColour(juce::TextButton::buttonColourId), juce::Colour(0xff148214));
}

TEST_F(ChatWindowTest, sendSealsTheLineToThePeerEchoesAndLogs)
{
    // The probe listens on loopback port 7000, where the window sends.
    testing_support::UdpProbe peer(7000, "127.0.0.1");
    {
        ChatWindowComponent c(testKey, { "127.0.0.1" }, testHash);
        selectPeer(c, "127.0.0.1");

        c.inputLine.setText("hi");
        c.sendButton.triggerClick();
        std::optional<testing_support::UdpProbe::Datagram> got;
        // Each try waits 10 ms for a datagram, and pumpUntil keeps the message loop running
        // between tries until one arrives or the generous wait ends.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return (got = peer.receive(10ms)).has_value(); }, testing_support::generousWait));
        ASSERT_EQ(got->bytes.size(), 95u);
        EXPECT_EQ(got->bytes[0], 0x05);
        // The byte just before the blob is its bin8 length, 30 for "hi".
        EXPECT_EQ(got->bytes[chatBlobOffset - 1], 0x1e);
        const Bytes blob(got->bytes.begin() + chatBlobOffset, got->bytes.begin() + chatBlobOffset + 30);
        EXPECT_EQ(PeerMessage::unseal(testKey, blob), "hi");
        EXPECT_EQ(Bytes(got->bytes.begin() + chatBlobOffset + 30, got->bytes.end()),
                  cat({ { 0xa4 }, text("Hash"), { 0xba }, text(testHash.toStdString()), { 0xa5 }, text("Order"),
                        { 0x00 }, { 0xa5 }, text("Total"), { 0x1e }, { 0xa4 }, text("Type"), { 0xa4 }, text("chat") }));
        EXPECT_TRUE(c.inputLine.isEmpty());
        EXPECT_TRUE(c.log.getText().startsWith("\n\n["));
        EXPECT_TRUE(c.log.getText().endsWith("] > hi"));

        // Return in the input line sends like the button.
        c.inputLine.setText("second");
        c.inputLine.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return (got = peer.receive(10ms)).has_value(); }, testing_support::generousWait));
        // The datagram is four bytes longer because "second" seals to four more ciphertext bytes
        // than "hi".
        EXPECT_EQ(got->bytes.size(), 95u + 4u);
        EXPECT_TRUE(c.log.getText().endsWith("] > second"));

        // An empty line sends, echoes and logs nothing.
        const auto before = c.log.getText();
        c.sendMessage();
        EXPECT_EQ(c.log.getText(), before);
    }
    // Once the window is gone the probe must have nothing more, showing the empty line sent
    // nothing.
    EXPECT_TRUE(peer.receiveAll(200ms).empty());

    // The records reach the file when the window goes.
    const auto text = readLog();
    const auto first = text.find("]\thi\n");
    const auto second = text.find("]\tsecond\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text[0], '[');
    // `first` points at the ']' before the tab, so first + 5 is the NUL closing that record.
    EXPECT_EQ(text[first + 5], '\0');
    EXPECT_EQ(text.back(), '\0');
    // The key's bytes must never be written to the log.
    EXPECT_EQ(text.find(std::string(testKey.begin(), testKey.end())), std::string::npos);
}

TEST_F(ChatWindowTest, withoutAChosenPeerTheLineIsNotSentEchoedOrLoggedAndStaysToSend)
{
    testing_support::UdpProbe peer(7000, "127.0.0.1");
    {
        ChatWindowComponent c(testKey, { "127.0.0.1" }, testHash);
        c.inputLine.setText("hello booth");
        // With no peer selected the line stays in the input, and the log ends with a not-sent
        // notice instead of an echo.
        c.sendMessage();
        EXPECT_FALSE(c.log.getText().contains("> hello booth")) << c.log.getText();
        EXPECT_TRUE(c.log.getText().endsWith("] Not sent: choose a destination")) << c.log.getText();
        EXPECT_EQ(c.inputLine.getText(), "hello booth") << "kept to send once a destination is chosen";
        EXPECT_TRUE(peer.receiveAll(200ms).empty());

        selectPeer(c, "127.0.0.1");
        c.sendMessage();
        EXPECT_TRUE(peer.receive(testing_support::generousWait).has_value());
        EXPECT_TRUE(c.log.getText().endsWith("] > hello booth"));
    }
    const auto logged = readLog();
    const auto first = logged.find("hello booth");
    ASSERT_NE(first, std::string::npos) << "the line that was sent is logged";
    // Only the successful send reaches the file; the refused attempt left no record there.
    EXPECT_EQ(logged.find("hello booth", first + 1), std::string::npos) << "and only that one";
}

TEST_F(ChatWindowTest, aLineThatCannotBeSealedIsShownAsNotSentAndNeitherSentNorLogged)
{
    // A default LineSealer is the working pair: drawIv supplies the IV and sealLine seals; each
    // case swaps one of them for a function that returns nothing.
    const PeerMessage::LineSealer working;
    struct Case
    {
        const char* what;
        PeerMessage::LineSealer sealer;
    };
    const Case cases[] = {
        { "no random IV", { [] { return std::optional<PeerMessage::Iv>(); }, working.sealLine } },
        { "the cipher fails",
          { working.drawIv, [](const PeerMessage::Key&, const PeerMessage::Iv&, const std::string&) {
               return std::optional<Bytes>();
           } } },
    };

    testing_support::UdpProbe peer(7000, "127.0.0.1");
    {
        ChatWindowComponent c(testKey, { "127.0.0.1" }, testHash);
        selectPeer(c, "127.0.0.1");
        for (const auto& k : cases)
        {
            SCOPED_TRACE(k.what);
            c.sealer = k.sealer;
            c.inputLine.setText("meet at the desk");
            c.sendMessage();
            EXPECT_FALSE(c.log.getText().contains("> meet at the desk")) << c.log.getText();
            // Either failure ends the log with notSentText, keeps the line and sends nothing.
            EXPECT_TRUE(c.log.getText().endsWith(ChatWindowComponent::notSentText)) << c.log.getText();
            EXPECT_EQ(c.inputLine.getText(), "meet at the desk") << "kept to send again";
        }
        EXPECT_TRUE(peer.receiveAll(200ms).empty());

        // Once sealing works again the kept line goes out as usual.
        c.sealer = working;
        c.sendMessage();
        EXPECT_TRUE(peer.receive(testing_support::generousWait).has_value());
        EXPECT_TRUE(c.log.getText().endsWith("] > meet at the desk"));
    }
    const auto logged = readLog();
    const auto first = logged.find("meet at the desk");
    ASSERT_NE(first, std::string::npos) << "the line that was sent is logged";
    EXPECT_EQ(logged.find("meet at the desk", first + 1), std::string::npos) << "and only that one";
    // The not-sent notices show on screen only, never in the file.
    EXPECT_EQ(logged.find("Not sent"), std::string::npos);
}

TEST_F(ChatWindowTest, aLogThatCannotOpenLeavesChattingWorking)
{
    // The log path is made a folder so the file cannot be opened; sending and echoing must go on
    // regardless.
    ASSERT_TRUE(ChatWindowComponent::chatLogFile().createDirectory()); // a folder in the file's place
    testing_support::UdpProbe peer(7000, "127.0.0.1");
    ChatWindowComponent c(testKey, { "127.0.0.1" }, testHash);
    selectPeer(c, "127.0.0.1");
    c.inputLine.setText("still here");
    c.sendMessage();
    EXPECT_TRUE(peer.receive(testing_support::generousWait).has_value());
    EXPECT_TRUE(c.log.getText().endsWith("] > still here"));
}

TEST_F(ChatWindowTest, closeReportsToTheOwnerAndDeletingDoesNot)
{
    int closes = 0;
    auto window = std::make_unique<ChatWindow>(juce::Colours::lightgrey, testKey, std::set<juce::String> { "127.0.0.1" }, testHash);
    EXPECT_EQ(window->getName(), "Chat Window");
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    // The native title bar carries no minimise button.
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_TRUE(window->isResizable());
    ASSERT_NE(window->content(), nullptr);
    EXPECT_EQ(window->content()->getWidth(), 400);
    EXPECT_EQ(window->content()->getHeight(), 500);
    EXPECT_TRUE(window->isVisible());

    // Without onClose, closing leaves the window open.
    window->closeButtonPressed(); // unset: stays open
    EXPECT_TRUE(window->isVisible());
    // onClose may delete the window: the test frees it inside the callback, and the pointer is
    // null once closeButtonPressed returns.
    window->onClose = [&] {
        ++closes;
        window.reset();
    };
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(window, nullptr);

    auto other = std::make_unique<ChatWindow>(juce::Colours::lightgrey, testKey, std::set<juce::String> {}, testHash);
    other->onClose = [&] { ++closes; };
    // Destroying a window is not a close, so onClose stays uncalled.
    other.reset();
    EXPECT_EQ(closes, 1);
}
