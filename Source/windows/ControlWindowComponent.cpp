// Transport commands and the control window. The command map is packed here;
// the envelope around it is shared with the chat window.
#include "windows/ControlWindowComponent.h"

#include "link/DeckData.h"
#include "views/NoPaintLookAndFeel.h"
#include "windows/ChatWindowComponent.h"

#include <msgpack.hpp>

#include <algorithm>

namespace TransportCommand
{
// The map's keys go out in the fixed order Deck, Event, Value. msgpack picks the shortest header
// for each value. Example: deck 1, "play", value 1 packs as map header 0x83, fixstr "Deck", 0x01,
// fixstr "Event", fixstr "play", fixstr "Value", 0x01, which is 25 bytes.
std::vector<uint8_t> encode(unsigned char deck, const std::string& event, unsigned short value)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pk(&buffer);
    // Each string becomes a str header sized by its length, then its raw bytes. Short keys get a
    // one-byte fixstr header.
    const auto text = [&pk](const std::string& s) {
        pk.pack_str(static_cast<uint32_t>(s.size()));
        pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
    };
    pk.pack_map(3);
    text("Deck");
    pk.pack_uint8(deck);
    text("Event");
    text(event);
    text("Value");
    pk.pack_uint16(value);
    // The bytes are copied out because the sbuffer frees its memory when the function returns.
    const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data());
    return std::vector<uint8_t>(begin, begin + buffer.size());
}

std::vector<uint8_t> datagram(unsigned char deck, const std::string& event, unsigned short value,
                              const std::string& hash)
{
    // false sends the command map as str inside the envelope, with type "midi".
    return PeerMessage::envelopeDatagram(encode(deck, event, value), false, "midi", hash);
}
} // namespace TransportCommand

//==============================================================================
ControlWindowComponent::ControlWindowComponent(const std::set<juce::String>& p, bool fourDecks,
                                               const juce::String& hash)
    : peers(p), sourceHash(hash.toStdString())
{
    // The item ids are the deck numbers that are sent. An id of 0 means no deck is chosen.
    deckBox.addItem("Deck A", 1);
    deckBox.addItem("Deck B", 2);
    if (fourDecks)
    {
        deckBox.addItem("Deck C", 3);
        deckBox.addItem("Deck D", 4);
    }
    // The prompt matches no item, so the selected id stays 0 until the user picks a deck.
    deckBox.setText("Select Deck", juce::sendNotificationAsync);
    deckBox.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);

    // Ids follow the set's sorted order. sendEvent checks the box's text, not its id.
    int id = 1;
    for (const auto& peer : peers)
        destinationBox.addItem(peer, id++);
    destinationBox.setText("Select Destination");
    destinationBox.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);

    addAndMakeVisible(deckBox);
    addAndMakeVisible(destinationBox);

    struct Command
    {
        juce::TextButton* button;
        const char* name;
        const char* event;
        unsigned short value;
    };
    // Each entry ties a button to the event and value it sends. A null name marks a hot cue, whose
    // caption and name are built from its value.
    std::vector<Command> commands { { &playButton, "Play", "play", 1 },
                                    { &pauseButton, "Stop", "stop", 1 },
                                    { &cueButton, "Cue", "cue", 0 } };
    // Hot cue buttons 0 to 7 send "cue" with values 1 to 8. The plain Cue button sends value 0.
    for (unsigned short i = 0; i < hotCueButtons.size(); ++i)
        commands.push_back({ &hotCueButtons[i], nullptr, "cue", static_cast<unsigned short>(i + 1) });

    for (const auto& c : commands)
    {
        auto& b = *c.button;
        if (c.name == nullptr)
        {
            const auto caption = "Hot Cue " + juce::String(c.value);
            b.setButtonText(caption);
            b.setName(caption);
        }
        else
        {
            b.setName(c.name);
        }
        b.setLookAndFeel(&NoPaintLookAndFeel::getInstance());
        // The lambda keeps its own copies, because the commands vector and c are gone once the
        // constructor returns.
        const std::string event = c.event;
        const unsigned short value = c.value;
        // The deck is read when the button is clicked, so deck 0 goes out when none is chosen. The
        // max keeps a negative id from wrapping in the cast to unsigned char.
        b.onClick = [this, event, value] {
            sendEvent(event, static_cast<unsigned char>(std::max(0, deckBox.getSelectedId())), value);
        };
        addAndMakeVisible(b);
    }
    playButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff009933));
    pauseButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffcc0000));
    for (auto& b : hotCueButtons)
        b.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff000000));

    setSize(600, 400);
}

ControlWindowComponent::~ControlWindowComponent()
{
    // The buttons stop pointing at the shared look-and-feel before they are destroyed.
    // forEachButton visits the same eleven buttons the constructor set it on.
    forEachButton([](juce::TextButton& b) { b.setLookAndFeel(nullptr); });
}

void ControlWindowComponent::forEachButton(const std::function<void(juce::TextButton&)>& fn)
{
    fn(playButton);
    fn(pauseButton);
    fn(cueButton);
    for (auto& b : hotCueButtons)
        fn(b);
}

void ControlWindowComponent::sendEvent(std::string event, unsigned char deck, unsigned short value)
{
    // The destination is the box's current text, so a typed or prompt text that is not a peer is
    // dropped.
    const auto dest = destinationBox.getText();
    // Only the peers handed in are ever addressed; the box's prompt is not a host.
    if (peers.count(dest) == 0)
        return;
    const auto bytes = TransportCommand::datagram(deck, event, value, sourceHash);
    socket.write(dest, commandPort, bytes.data(), static_cast<int>(bytes.size()));
}

void ControlWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff282828));
}

void ControlWindowComponent::resized()
{
    // cut turns negative widths into 0 on very narrow windows. At 600 wide, inner is 560, so the
    // deck box is (560 - 8) / 2 = 276 wide.
    const auto cut = [](int amount) { return std::max(0, amount); };
    auto area = getLocalBounds().reduced(20);
    const int inner = area.getWidth();

    auto top = area.removeFromTop(32);
    deckBox.setBounds(top.removeFromLeft(cut((inner - 8) / 2)));
    top.removeFromLeft(8);
    destinationBox.setBounds(top);

    area.removeFromTop(8);
    auto transport = area.removeFromTop(48).reduced(40, 0);
    // 104 is the 80 pixels of the transport's side inset plus its two 12-pixel gaps. At inner 560
    // each button is 152 wide, and cue takes the remaining 152.
    const int transportWidth = cut((inner - 104) / 3);
    playButton.setBounds(transport.removeFromLeft(transportWidth));
    transport.removeFromLeft(12);
    pauseButton.setBounds(transport.removeFromLeft(transportWidth));
    transport.removeFromLeft(12);
    cueButton.setBounds(transport);

    area.removeFromTop(12);
    // Four hot cues and three gaps per row. At inner 560 each is 134 wide. The gap after the
    // fourth button only uses up spare strip width.
    const int hotCueWidth = cut((inner - 24) / 4);
    for (int row = 0; row < 2; ++row)
    {
        if (row == 1)
            area.removeFromTop(8);
        auto strip = area.removeFromTop(32);
        for (int i = 0; i < 4; ++i)
        {
            hotCueButtons[static_cast<size_t>(row * 4 + i)].setBounds(strip.removeFromLeft(hotCueWidth));
            strip.removeFromLeft(8);
        }
    }
}

//==============================================================================
ControlWindow::ControlWindow(juce::Colour background, std::set<juce::String> peers, bool fourDecks,
                             const juce::String& sourceHash)
    : ToolWindow("Control Window", background, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // The window owns and deletes the component. true sizes the window to the component's 600 by
    // 400 before it is centred.
    setContentOwned(new ControlWindowComponent(peers, fourDecks, sourceHash), true);
    setResizable(true, false);
    // It asks for no place of its own: centred, and cut to a small screen's work area.
    screenKeeper.placeCentred(getWidth(), getHeight());
    setVisible(true);
}

ControlWindowComponent* ControlWindow::content() const
{
    // Null if the content component has been replaced by something that is not a
    // ControlWindowComponent.
    return dynamic_cast<ControlWindowComponent*>(getContentComponent());
}
