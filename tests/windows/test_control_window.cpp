// The control window: command bytes, what each button sends to a loopback
// peer, its widgets and layout, and its close.
#include "GuiTest.h"
#include "settings/SettingsFile.h"
#include "views/NoPaintLookAndFeel.h"
#include "windows/ChatWindowComponent.h"
#include "windows/ControlWindowComponent.h"

#include "ByteStrings.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using testing_support::cat;
using testing_support::text;

namespace
{
// Prefixes the string with the MessagePack fixstr header, 0xa0 plus its length, so this helper
// only fits strings of at most 31 bytes.
Bytes fixstr(const std::string& s)
{
    return cat({ { static_cast<uint8_t>(0xa0 + s.size()) }, text(s) });
}

/** A command as the source expects it, written out by hand. */
Bytes command(uint8_t deck, const std::string& event, uint8_t value)
{
    // The leading 0x83 opens a map of three pairs, Deck, Event and Value; deck and value go in as
    // bare single bytes, which stand for themselves as MessagePack integers only while below 128.
    return cat({ { 0x83 }, fixstr("Deck"), { deck }, fixstr("Event"), fixstr(event), fixstr("Value"), { value } });
}

const std::string defaultHash = SettingsFile::defaultSourceHash;

Bytes datagramFor(const Bytes& cmd, const std::string& hash = defaultHash)
{
    // Wraps the command in a five-pair map after the leading 0x05: Data carries the command bytes
    // as a fixstr, Hash sits behind a fixed 0xba header, a fixstr of 26 bytes, so the hash passed
    // here must be exactly 26 characters, and Total repeats the command length.
    return cat({ { 0x05, 0x85 }, fixstr("Data"), { static_cast<uint8_t>(0xa0 + cmd.size()) }, cmd,
                 fixstr("Hash"), { 0xba }, text(hash),
                 fixstr("Order"), { 0x00 }, fixstr("Total"), { static_cast<uint8_t>(cmd.size()) },
                 fixstr("Type"), fixstr("midi") });
}
} // namespace

TEST(TransportCommandBytes, playOnDeckAIsTwentyFiveBytesInAnEightyNineByteDatagram)
{
    // Worked size: 1 map byte, 5 for "Deck", 1 deck byte, 6 for "Event", 5 for "play", 6 for
    // "Value" and 1 value byte make 25.
    const Bytes play = TransportCommand::encode(1, "play", 1);
    EXPECT_EQ(play, command(1, "play", 1));
    EXPECT_EQ(play.size(), 25u);
    const Bytes datagram = TransportCommand::datagram(1, "play", 1, defaultHash);
    // Around the 25 command bytes and their 1-byte header the datagram adds 2 leading bytes, 5 for
    // the Data key, 5 + 1 + 26 for the hash pair, 6 + 1 for Order, 6 + 1 for Total and 5 + 5 for
    // Type, giving 89.
    EXPECT_EQ(datagram.size(), 89u);
    EXPECT_EQ(datagram, datagramFor(play));
    // Bytes 0 and 1 are 0x05 and 0x85 and bytes 2 to 6 hold the Data key, so byte 7 is the
    // command's header, 0xa0 + 25.
    EXPECT_EQ(datagram[7], 0xb9); // after kind, map and the "Data" key
    const std::string otherHash = "zyxwvutsrqponmlk9876543210";
    // A second 26-character hash shows the hash is taken from the argument rather than fixed.
    EXPECT_EQ(TransportCommand::datagram(1, "play", 1, otherHash), datagramFor(play, otherHash));
}

using ControlWindowTest = testing_support::GuiTest;

TEST_F(ControlWindowTest, eachButtonSendsItsCommandToTheChosenPeer)
{
    // The test relies on the window sending to port 7000 of whichever address is chosen.
    testing_support::UdpProbe peer(7000, "127.0.0.1");
    const std::string hash = "qwertyuiopasdfgh1029384756"; // every command carries the window's hash
    // Four decks are enabled, so deck ids up to 4 exist for the cases below.
    ControlWindowComponent c({ "127.0.0.1", "10.0.0.9" }, true, hash);

    // triggerClick posts the click, so the helper pumps messages and polls the socket in 10 ms
    // slices until a datagram arrives or the generous wait runs out; on timeout it returns an
    // empty vector, so the comparison fails with a readable difference instead of reading an empty
    // optional.
    const auto clickAndReceive = [&](juce::TextButton& b) {
        b.triggerClick();
        std::optional<testing_support::UdpProbe::Datagram> got;
        testing_support::pumpUntil([&] { return (got = peer.receive(10ms)).has_value(); }, testing_support::generousWait);
        return got ? got->bytes : Bytes {};
    };

    // Before a destination is chosen nothing leaves.
    c.playButton.triggerClick();
    // Pumping first lets the posted click actually run, so the empty receive proves it sent
    // nothing rather than that it had not run yet.
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_TRUE(peer.receiveAll(200ms).empty());

    // No change notification is sent, so the window must read the selected destination when a
    // button is clicked.
    c.destinationBox.setSelectedId(2, juce::dontSendNotification); // "127.0.0.1" sorts after "10.0.0.9"
    ASSERT_EQ(c.destinationBox.getText(), "127.0.0.1");

    // No deck chosen: the command carries deck 0.
    EXPECT_EQ(clickAndReceive(c.cueButton), datagramFor(command(0, "cue", 0), hash));

    struct Case
    {
        juce::TextButton* button;
        int deck;
        const char* event;
        uint8_t value;
    };
    // Pause sends the event "stop" rather than "pause", and Cue sends value 0.
    std::vector<Case> cases { { &c.playButton, 1, "play", 1 },
                              { &c.pauseButton, 2, "stop", 1 },
                              { &c.cueButton, 3, "cue", 0 } };
    // Each hot cue sends "cue" with its one-based index as the value, 1 to 8, all on deck 4.
    for (uint8_t i = 0; i < 8; ++i)
        cases.push_back({ &c.hotCueButtons[i], 4, "cue", static_cast<uint8_t>(i + 1) });

    for (const auto& k : cases)
    {
        // Deck ids equal deck numbers, 1 for Deck A up to 4 for Deck D.
        c.deckBox.setSelectedId(k.deck, juce::dontSendNotification);
        EXPECT_EQ(clickAndReceive(*k.button), datagramFor(command(static_cast<uint8_t>(k.deck), k.event, k.value), hash))
            << k.button->getButtonText();
    }
    // A second datagram from any of the clicks would show up here.
    EXPECT_TRUE(peer.receiveAll(200ms).empty()) << "one datagram per click";
}

TEST_F(ControlWindowTest, widgetsNamesAndColours)
{
    struct Case
    {
        bool fourDecks;
        int items;
    };
    // Without the four-deck flag the deck box holds two items, with it four.
    for (const auto k : { Case { false, 2 }, Case { true, 4 } })
    {
        // Destinations are given out of order and must come out sorted, "a" before "b".
        ControlWindowComponent c({ "b", "a" }, k.fourDecks, defaultHash);
        ASSERT_EQ(c.deckBox.getNumItems(), k.items);
        const char* decks[] = { "Deck A", "Deck B", "Deck C", "Deck D" };
        for (int i = 0; i < k.items; ++i)
        {
            EXPECT_EQ(c.deckBox.getItemText(i), decks[i]);
            EXPECT_EQ(c.deckBox.getItemId(i), i + 1);
        }
        // Id 0 means nothing is selected, which is why the first command in the sending test
        // carries deck 0.
        EXPECT_EQ(c.deckBox.getSelectedId(), 0);
        EXPECT_EQ(c.destinationBox.getText(), "Select Destination");
        ASSERT_EQ(c.destinationBox.getNumItems(), 2);
        EXPECT_EQ(c.destinationBox.getItemText(0), "a");
        EXPECT_EQ(c.destinationBox.getItemText(1), "b");
        // The deck box's prompt is set asynchronously.
        EXPECT_TRUE(testing_support::pumpUntil([&] { return c.deckBox.getText() == "Select Deck"; },
                                               testing_support::generousWait))
            << c.deckBox.getText();
    }

    ControlWindowComponent c({}, false, defaultHash);
    struct Button
    {
        juce::TextButton* button;
        const char* text;
        const char* name;
        std::optional<juce::uint32> colour;
    };
    // Pause's component name is "Stop" while its text is "Pause"; Cue has no colour of its own, so
    // isColourSpecified must be false for it.
    std::vector<Button> buttons { { &c.playButton, "Play", "Play", 0xff009933u },
                                  { &c.pauseButton, "Pause", "Stop", 0xffcc0000u },
                                  { &c.cueButton, "Cue", "Cue", std::nullopt } };
    // All texts are pushed before any c_str pointer is taken, so growing the vector cannot leave
    // those pointers dangling.
    std::vector<std::string> hotCueTexts;
    for (int i = 0; i < 8; ++i)
        hotCueTexts.push_back("Hot Cue " + std::to_string(i + 1));
    for (size_t i = 0; i < 8; ++i)
        buttons.push_back({ &c.hotCueButtons[i], hotCueTexts[i].c_str(), hotCueTexts[i].c_str(), 0xff000000u });
    for (const auto& b : buttons)
    {
        EXPECT_EQ(b.button->getButtonText(), b.text);
        EXPECT_EQ(b.button->getName(), b.name);
        EXPECT_EQ(&b.button->getLookAndFeel(), &NoPaintLookAndFeel::getInstance()) << b.text;
        EXPECT_EQ(b.button->isColourSpecified(juce::TextButton::buttonColourId), b.colour.has_value()) << b.text;
        if (b.colour)
            EXPECT_EQ(b.button->findColour(juce::TextButton::buttonColourId), juce::Colour(*b.colour)) << b.text;
    }
}

TEST_F(ControlWindowTest, layoutAtTheInitialSizeAndWhenSqueezed)
{
    ControlWindowComponent c({}, true, defaultHash);
    ASSERT_EQ(c.getBounds().getWidth(), 600);
    ASSERT_EQ(c.getBounds().getHeight(), 400);
    using R = juce::Rectangle<int>;
    // The two boxes split the 600 width: a 20 margin, 276, an 8 gap, 276 and a 20 margin.
    EXPECT_EQ(c.deckBox.getBounds(), R(20, 20, 276, 32));
    EXPECT_EQ(c.destinationBox.getBounds(), R(304, 20, 276, 32));
    // Transport buttons are 152 wide with 12 gaps from x 60, the last ending at 540, so 60 is left
    // on either side.
    EXPECT_EQ(c.playButton.getBounds(), R(60, 60, 152, 48));
    EXPECT_EQ(c.pauseButton.getBounds(), R(224, 60, 152, 48));
    EXPECT_EQ(c.cueButton.getBounds(), R(388, 60, 152, 48));
    // Hot cues form two rows of four, 134 wide with 8 gaps, the last ending at 580; rows sit at y
    // 120 and 160, each 32 high.
    const int xs[] = { 20, 162, 304, 446 };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(c.hotCueButtons[i].getBounds(), R(xs[i % 4], i < 4 ? 120 : 160, 134, 32)) << i;

    // Smaller than the margins: nothing gets a negative size.
    c.setSize(30, 30);
    // Every child is checked, not only the named widgets.
    for (juce::Component* child : c.getChildren())
    {
        EXPECT_GE(child->getWidth(), 0);
        EXPECT_GE(child->getHeight(), 0);
    }
}

TEST_F(ControlWindowTest, closeReportsToTheOwnerAndDeletingDoesNot)
{
    int closes = 0;
    // Without four decks the content's deck box has two items.
    auto window = std::make_unique<ControlWindow>(juce::Colours::lightgrey, std::set<juce::String> { "127.0.0.1" }, false, defaultHash);
    EXPECT_EQ(window->getName(), "Control Window");
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isResizable());
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->content(), nullptr);
    EXPECT_EQ(window->content()->getWidth(), 600);
    EXPECT_EQ(window->content()->deckBox.getNumItems(), 2);

    // The callback deletes the very window it was called from, so closeButtonPressed must not
    // touch the window after calling it; the null check shows the delete happened.
    window->onClose = [&] {
        ++closes;
        window.reset();
    };
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(window, nullptr);

    // Destroying a window without pressing close must not call onClose, so the count stays at one.
    auto other = std::make_unique<ControlWindow>(juce::Colours::lightgrey, std::set<juce::String> {}, true, defaultHash);
    other->onClose = [&] { ++closes; };
    other.reset();
    EXPECT_EQ(closes, 1);
}
