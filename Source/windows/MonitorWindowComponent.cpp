// Monitor window and its content. The views here feed no video output, so their
// snapshots stay off and each frame costs the shared GL thread only the picture.
#include "windows/MonitorWindowComponent.h"

#include "link/WaveformFile.h"
#include "showcontrol/Timecode.h"
#include "views/DeckComponent.h"
#include "views/NoPaintLookAndFeel.h"

namespace
{
const juce::Colour background { 0xff282828 };
const char* const deckNames[] = { "Deck A", "Deck B", "Deck C", "Deck D" };
} // namespace

// Example at 1280 by 800 with four decks. The top strip is 1240 by 40 at x 20. Its left third
// (413) is skipped and the three cells are 275 wide, each inset 5. The tile column is the right
// third (426 wide, at x 854). Tiles sit at y 60, 260, 460 and 660. The last tile is only 140 high,
// because removeFromTop stops at the bottom edge.
MonitorWindowComponent::Layout MonitorWindowComponent::computeLayout(int width, int height, bool fourDecks)
{
    Layout l;
    juce::Rectangle<int> area { 0, 0, std::max(0, width), std::max(0, height) };

    auto strip = area.removeFromTop(60).reduced(20, 10);
    strip.removeFromLeft(strip.getWidth() / 3);
    const int cell = strip.getWidth() / 3;
    l.zoomIn = strip.removeFromLeft(cell).reduced(5, 0);
    l.zoomOut = strip.removeFromLeft(cell).reduced(5, 0);
    l.resetZoom = strip.removeFromLeft(cell).reduced(5, 0);

    auto column = area.removeFromRight(area.getWidth() / 3);
    // This gap separates the waveforms from the tiles. The waveforms start at x 0 and are area's
    // width wide, 844 in the example.
    area.removeFromRight(10);
    const int rows = fourDecks ? 4 : 2;
    for (int i = 0; i < rows; ++i)
    {
        if (i > 0)
            column.removeFromTop(50);
        l.tiles[size_t(i)] = column.removeFromTop(150);
        // Each waveform row has exactly its tile's y and height, so the row and its tile line up
        // even when the tile was cut short.
        l.waveforms[size_t(i)] = { 0, l.tiles[size_t(i)].getY(), area.getWidth(), l.tiles[size_t(i)].getHeight() };
    }
    return l;
}

MonitorWindowComponent::MonitorWindowComponent(bool withFourDecks)
    : zoomInButton(juce::String::fromUTF8("\xe2\x9e\x95")),
      zoomOutButton(juce::String::fromUTF8("\xe2\x9e\x96")),
      resetZoomButton(juce::String::fromUTF8("\xf0\x9f\x94\x84")),
      fourDecks(withFourDecks)
{
    for (auto* button : { &zoomInButton, &zoomOutButton, &resetZoomButton })
    {
        // The flat look draws the symbol captions as paths; no font here has them.
        button->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::black);
        addAndMakeVisible(button);
    }
    // Zoom multiplies and is not bounded here. In then out gives 1.2 × 0.75 = 0.9, not the start,
    // and only reset returns exactly to 1.
    zoomInButton.onClick = [this] { applyZoom(zoom * 1.2f); };
    zoomOutButton.onClick = [this] { applyZoom(zoom * 0.75f); };
    resetZoomButton.onClick = [this] { applyZoom(1.0f); };

    for (auto& view : waveforms)
        view.snapshotEnabled = false;

    // Only rowCount tiles are made, with deck numbers starting at 1. With two rows, slots 3 and 4
    // stay null.
    for (int i = 0; i < rowCount(); ++i)
    {
        auto tile = std::make_unique<MinideckComponent>(deckNames[i], static_cast<unsigned char>(i + 1));
        // deckSelected is read at each click, so the window can set it after construction.
        tile->onLive = [this](unsigned char deck) {
            if (deckSelected)
                deckSelected(deck);
        };
        miniDecks[size_t(i)] = std::move(tile);
    }
    // Added in pairs. rowCount is 2 or 4, so first + 1 is always in range.
    for (int first = 0; first < rowCount(); first += 2)
    {
        addAndMakeVisible(miniDecks[size_t(first)].get());
        addAndMakeVisible(miniDecks[size_t(first + 1)].get());
        addAndMakeVisible(waveforms[first]);
        addAndMakeVisible(waveforms[first + 1]);
    }
}

MonitorWindowComponent::~MonitorWindowComponent()
{
    // The tiles go first, then the views' rendering ends before the views themselves are
    // destroyed.
    for (auto& tile : miniDecks)
        tile.reset();
    // End every render before the views and their siblings go.
    for (auto& view : waveforms)
        view.shutdownOpenGL();
    // The buttons let go of the shared look-and-feel that they were given in the constructor.
    for (auto* button : { &zoomInButton, &zoomOutButton, &resetZoomButton })
        button->setLookAndFeel(nullptr);
}

MinideckComponent* MonitorWindowComponent::tileFor(unsigned char deck) const noexcept
{
    // With two rows, decks 3 and 4 pass this check but their slots are null, so callers still test
    // the result.
    if (deck < 1 || deck > 4)
        return nullptr;
    return miniDecks[size_t(deck - 1)].get();
}

void MonitorWindowComponent::setTitleForDeck(unsigned char deck, const juce::String& title, bool force)
{
    auto* tile = tileFor(deck);
    if (tile == nullptr)
        return;
    // The tile gets the title on every call, even when the waveform is not reloaded.
    tile->setTrackName(title);
    // Safe as an index because a tile exists only for decks 1 to 4.
    const auto i = size_t(deck - 1);
    if (title == lastTitles[i] && ! force)
        return;
    // Forced after every metadata change, so a file that arrives after its title still shows.
    lastTitles[i] = title;
    waveforms[i].loadFromFile(WaveformFile::fileNameForTitle(title));
    tile->repaint();
}

void MonitorWindowComponent::setArtistForDeck(unsigned char deck, const juce::String& artist)
{
    // The text is written only when it differs, so a repeated metadata update changes nothing.
    if (auto* tile = tileFor(deck); tile != nullptr && tile->artistLabel.getText() != artist)
        tile->artistLabel.setText(artist, juce::dontSendNotification);
}

void MonitorWindowComponent::setAlbumForDeck(unsigned char deck, const juce::String& album)
{
    if (auto* tile = tileFor(deck); tile != nullptr && tile->albumLabel.getText() != album)
        tile->albumLabel.setText(album, juce::dontSendNotification);
}

void MonitorWindowComponent::setTimecodeForDeck(unsigned char deck, double position, double offset)
{
    auto* tile = tileFor(deck);
    if (tile == nullptr)
        return;
    // Counted as the deck panes count, so tile and pane never disagree.
    tile->inLabel.setText(DeckComponent::timeText("In:  ", position, tile->fps), juce::dontSendNotification);
    tile->outLabel.setText(
        DeckComponent::timeText("Out: ", Timecode::offsetTime(position, offset, 0.0), tile->fps),
        juce::dontSendNotification);
    // The same index as the tile. A waveform exists for every deck that has a tile.
    waveforms[deck - 1].setPosition(position);
}

void MonitorWindowComponent::setActiveDeck(unsigned char deck)
{
    if (deck < 1 || deck > 4)
        return;
    // All four slots are visited. With two rows, the null ones are skipped.
    for (auto& tile : miniDecks)
        if (tile != nullptr)
        {
            // Exactly one tile ends up active, because deck is already known to be 1 to 4.
            tile->active = tile->deck == deck;
            tile->repaint();
        }
}

void MonitorWindowComponent::applyZoom(float newZoom)
{
    zoom = newZoom;
    // Only shown views get the zoom. Views 3 and 4 keep 1 in a two-row window.
    for (int i = 0; i < rowCount(); ++i)
        waveforms[i].userZoom = zoom;
}

void MonitorWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
}

void MonitorWindowComponent::resized()
{
    // Only rowCount rows are placed. Hidden tiles and views get no bounds.
    const auto l = computeLayout(getWidth(), getHeight(), fourDecks);
    zoomInButton.setBounds(l.zoomIn);
    zoomOutButton.setBounds(l.zoomOut);
    resetZoomButton.setBounds(l.resetZoom);
    for (int i = 0; i < rowCount(); ++i)
    {
        miniDecks[size_t(i)]->setBounds(l.tiles[size_t(i)]);
        waveforms[i].setBounds(l.waveforms[size_t(i)]);
    }
}

MonitorWindow::MonitorWindow(bool fourDecks)
    : ToolWindow("Monitor", juce::Colours::lightgrey,
                 juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                     | juce::DocumentWindow::closeButton,
                 true),
      content(std::make_unique<MonitorWindowComponent>(fourDecks))
{
    setUsingNativeTitleBar(true);
    // onDeckSelected is read at each press, so it can be set after construction.
    content->deckSelected = [this](unsigned char deck) {
        if (onDeckSelected)
            onDeckSelected(deck);
    };
    content->setSize(1280, 800);
    setBounds(50, 50, 1280, 800);
    // Non-owned because the member unique_ptr owns the component. true sizes the window to the
    // 1280 by 800 content.
    setContentNonOwned(content.get(), true);
    setResizable(true, true);
    setResizeLimits(800, 400, 1920, 1080);
    WindowStacking::keepAbove(*this, true);
    // On a screen smaller than the window it stays on the work area, title bar included.
    screenKeeper.place(getBounds());
    setVisible(true);
}

MonitorWindow::~MonitorWindow()
{
    // The window lets go of the content before it is deleted, so it never holds a pointer to a
    // freed component.
    clearContentComponent();
    content.reset();
}

void MonitorWindow::setTitleForDeck(unsigned char deck, const juce::String& title, bool force)
{
    // content is set in the constructor and freed only in the destructor, so these forwards never
    // meet a null.
    content->setTitleForDeck(deck, title, force);
}

void MonitorWindow::setArtistForDeck(unsigned char deck, const juce::String& artist)
{
    content->setArtistForDeck(deck, artist);
}

void MonitorWindow::setAlbumForDeck(unsigned char deck, const juce::String& album)
{
    content->setAlbumForDeck(deck, album);
}

void MonitorWindow::setTimecodeForDeck(unsigned char deck, double position, double offset)
{
    content->setTimecodeForDeck(deck, position, offset);
}

void MonitorWindow::setActiveDeck(unsigned char deck)
{
    content->setActiveDeck(deck);
}
