// Mini-deck tile: fixed-size rows cut from the top, so the monitor's 150-pixel
// tiles show name, timecodes and the track line without any scaling.
#include "views/MinideckComponent.h"

#include "views/Fonts.h"

// Rows of fixed pixel size are cut from the top and columns from the left; removeFromTop and
// removeFromLeft take no more than remains, so on a tile too small for them the later rows and
// columns come out zero-sized rather than overlapping. Negative sizes count as 0.
MinideckComponent::Layout MinideckComponent::computeLayout(int width, int height)
{
    Layout l;
    juce::Rectangle<int> area { 0, 0, std::max(0, width), std::max(0, height) };

    auto header = area.removeFromTop(40);
    l.name = header.removeFromLeft(100);
    // The 40-pixel header less 15 above and below leaves a 10-pixel strip, which is x 100..300, y
    // 15..25 on a wide tile.
    l.beatCounter = header.removeFromLeft(200).reduced(0, 15);

    auto timecodes = area.removeFromTop(40);
    auto times = timecodes.removeFromLeft(300);
    l.in = times.removeFromTop(20);
    l.out = times.removeFromTop(20);
    // The live button takes what lies right of x 300 in the second row, less 10 at each side; at
    // width 400 that is x 310..390, y 40..80.
    l.live = timecodes.reduced(10, 0);

    // The four columns need 500 pixels in all; on a narrower tile the artist label and then its
    // caption shrink to nothing.
    auto info = area.removeFromTop(100);
    l.trackCaption = info.removeFromLeft(50);
    l.trackLabel = info.removeFromLeft(200);
    l.artistCaption = info.removeFromLeft(50);
    l.artistLabel = info.removeFromLeft(200);
    return l;
}

MinideckComponent::MinideckComponent(juce::String name, unsigned char deckNumber)
    : deck(deckNumber),
      trackCaption({}, "Track:"),
      artistCaption({}, "Artist:"),
      trackLabel({}, "No Track"),
      artistLabel({}, "No Artist"),
      albumLabel({}, "No Album"),
      liveButton("Live")
{
    nameLabel.setText(name, juce::dontSendNotification);
    nameLabel.setFont(juce::Font(25.0f, juce::Font::plain));

    inLabel.setText("In: 00:00:00:00", juce::dontSendNotification);
    outLabel.setText("Out: 00:00:00:00", juce::dontSendNotification);
    for (auto* label : { &inLabel, &outLabel })
        label->setFont(Fonts::monospaced(20.0f));

    for (auto* label : { &trackCaption, &artistCaption, &trackLabel, &artistLabel, &albumLabel })
        label->setFont(juce::Font(17.0f, juce::Font::plain));

    liveButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff146432));
    // onLive is read at click time, so it may be assigned after construction; while it is empty, a
    // click does nothing.
    liveButton.onClick = [this] {
        if (onLive)
            onLive(deck);
    };

    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &nameLabel, &inLabel, &outLabel, &beatCounter, &trackCaption, &artistCaption, &trackLabel,
             &artistLabel, &albumLabel, &liveButton })
        addAndMakeVisible(child);
}

MinideckComponent::~MinideckComponent() = default;

void MinideckComponent::setTrackName(const juce::String& title)
{
    if (trackLabel.getText() == title)
        return;
    trackLabel.setText(title, juce::dontSendNotification);
}

void MinideckComponent::paint(juce::Graphics& g)
{
    // The fill is chosen by the `active` flag, so a change to it shows only after a repaint.
    g.fillAll(juce::Colour(active ? activeColour : inactiveColour));
}

void MinideckComponent::resized()
{
    const auto l = computeLayout(getWidth(), getHeight());
    nameLabel.setBounds(l.name);
    beatCounter.setBounds(l.beatCounter);
    inLabel.setBounds(l.in);
    outLabel.setBounds(l.out);
    liveButton.setBounds(l.live);
    trackCaption.setBounds(l.trackCaption);
    trackLabel.setBounds(l.trackLabel);
    artistCaption.setBounds(l.artistCaption);
    artistLabel.setBounds(l.artistLabel);
    // The album label is given an empty rectangle, so it stays a child yet never shows on the
    // tile.
    albumLabel.setBounds({});
}
