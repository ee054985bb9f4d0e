// The always-on-top monitor: one row per deck with its scrolling waveform and
// its mini-deck tile, and zoom buttons that act on every waveform at once.
#pragma once

#include "views/MinideckComponent.h"
#include "views/ToolWindow.h"
#include "views/WaveformComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** The monitor's content. Everything here runs on the message thread; the
    waveform views hand position, zoom and files to their render thread
    themselves. The row count is fixed at construction. */
class MonitorWindowComponent final : public juce::Component
{
public:
    /** Where the buttons, tiles and waveform rows sit for a content size. */
    struct Layout
    {
        juce::Rectangle<int> zoomIn, zoomOut, resetZoom;
        std::array<juce::Rectangle<int>, 4> tiles, waveforms;
    };

    /** Pure; with two rows entries 3 and 4 stay empty. */
    static Layout computeLayout(int width, int height, bool fourDecks);

    explicit MonitorWindowComponent(bool fourDecks);
    ~MonitorWindowComponent() override;

    /** Every tile's Live button forwards here; only when set. */
    std::function<void(unsigned char deck)> deckSelected;

    juce::TextButton zoomInButton, zoomOutButton, resetZoomButton;
    /** Index = deck − 1; entries 3 and 4 only with four rows. */
    std::array<std::unique_ptr<MinideckComponent>, 4> miniDecks;
    /** Index = deck − 1; all four exist, views 3 and 4 are shown only with four rows. */
    WaveformComponent waveforms[4];
    /** The title each row's waveform was last loaded for. */
    std::array<juce::String, 4> lastTitles;
    const bool fourDecks;
    /** The operator's zoom, given to every shown view. */
    float zoom = 1.0f;

    /** The tile of a deck, or nullptr for a deck outside 1 to 4 or one this
        content has no row for. */
    MinideckComponent* tileFor(unsigned char deck) const noexcept;

    // The setters behind MonitorWindow's; each ignores a deck without a tile.
    void setTitleForDeck(unsigned char deck, const juce::String& title, bool force);
    void setArtistForDeck(unsigned char deck, const juce::String& artist);
    void setAlbumForDeck(unsigned char deck, const juce::String& album);
    void setTimecodeForDeck(unsigned char deck, double position, double offset);
    void setActiveDeck(unsigned char deck);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void applyZoom(float newZoom);
    int rowCount() const noexcept { return fourDecks ? 4 : 2; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MonitorWindowComponent)
};

/** The monitor window. Built, fed and deleted by the main component on the
    message thread; its close button only reports through onClose. */
class MonitorWindow final : public ToolWindow
{
public:
    /** Builds the window with two rows, or four, and shows it. Message thread. */
    explicit MonitorWindow(bool fourDecks);
    /** Destroys the content first; never calls onClose. */
    ~MonitorWindow() override;

    /** Called with a tile's deck number when its Live button is pressed; only when set. */
    std::function<void(unsigned char deck)> onDeckSelected;
    /** Shown by the window but owned here. */
    std::unique_ptr<MonitorWindowComponent> content;

    // Message thread. Each ignores a deck outside 1 to 4 and one without a tile.

    /** Shows the title; reloads the row's waveform when the title changed or force is set. */
    void setTitleForDeck(unsigned char deck, const juce::String& title, bool force);
    void setArtistForDeck(unsigned char deck, const juce::String& artist);
    void setAlbumForDeck(unsigned char deck, const juce::String& album);
    /** In = position, Out = position + offset, at the tile's fps; moves the row's waveform. */
    void setTimecodeForDeck(unsigned char deck, double position, double offset);
    /** Deck 1 to 4 marks that tile (and unmarks the others); any other value changes nothing. */
    void setActiveDeck(unsigned char deck);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MonitorWindow)
};
