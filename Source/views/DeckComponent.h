// One deck's pane in the main window: name, In and Out timecodes, tempo, beat
// counter, waveform with zoom, track metadata, the deck's cues and its buttons.
#pragma once

#include "cues/CueLoader.h"
#include "settings/Settings.h"
#include "views/BeatCounterComponent.h"
#include "views/CuelistComponent.h"
#include "views/WaveformComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ScriptingEngine;

/** Built once by the main component; everything here runs on the message
    thread. The pane keeps the four references for its whole life and uses
    none of them while it is destroyed. Callbacks are called only when set. */
class DeckComponent final : public juce::Component
{
public:
    /** Where each child sits for a pane size; see computeLayout. */
    struct Layout
    {
        juce::Rectangle<int> name, tempo, beatCounter, in, out;
        juce::Rectangle<int> zoomIn, zoomOut, zoomReset, waveform;
        juce::Rectangle<int> captions[3], values[3];
        juce::Rectangle<int> live, reload, toSetlist, recordCue, cueTable;
        juce::Justification nameJustification = juce::Justification::topRight;
        juce::Justification timeJustification = juce::Justification::topLeft;
    };

    /** Pure layout for a pane of the given size; mirrored panes (decks B and
        D) swap left and right so name and buttons face the other deck. */
    static Layout computeLayout(int width, int height, bool mirrored);

    /** The In or Out text for a time at a frame rate, counted and labelled as
        the timecode outputs do, e.g. "In:  00:01:05:12". */
    static juce::String timeText(const juce::String& prefix, double seconds, double fps);

    DeckComponent(juce::String name, unsigned char deck, bool mirrored, TCOffsetLoader& offsets, CueLoader& cues,
                  ScriptingEngine& engine, Settings& settings);
    ~DeckComponent() override;

    std::function<void(unsigned char deck)> onLive;
    std::function<void(unsigned char deck)> onReload;
    std::function<void()> onAddToSetlist;
    std::function<void(unsigned char deck, double position, const juce::String& title)> onCuesChanged;

    const unsigned char deck;
    /** Written by the owner, followed by repaint(). */
    bool selected = false;
    const bool mirrored;
    /** Last position given to setTimeCode, seconds. */
    double position = 0.0;
    /** Written by the owner every tick: the deck's beat-based position and normalised position. */
    double beatPosition = 0.0;
    double progress = 0.0;
    /** Frame rate of the In and Out labels; written by the owner. */
    double fps = 30.0;
    double lastBpm = 0.0;

    juce::Label nameLabel;
    juce::Label inLabel;
    juce::Label outLabel;
    /** The owner writes beat and repaints it. */
    BeatCounterComponent beatCounter;
    WaveformComponent waveform;
    float zoom = 1.0f;
    juce::TextButton zoomInButton, zoomOutButton, zoomResetButton;
    juce::Label trackCaption, artistCaption, albumCaption;
    juce::Label trackLabel;
    /** Written by the owner (without notification) when new metadata arrives. */
    juce::Label artistLabel;
    juce::Label albumLabel;
    juce::Label tempoLabel;
    /** The owner recolours it on deck selection. */
    juce::TextButton liveButton;
    juce::TextButton reloadButton;
    juce::TextButton recordCueButton;
    juce::TextButton toSetlistButton;
    std::unique_ptr<CueListComponent> cueList;
    juce::String title;

    /** When the title differs from the current one, or force is set: shows it,
        filters the cue table by it and loads its waveform cache file. */
    void setTrackName(juce::String newTitle, bool force);
    /** Shows position as In and position + offset as Out at fps, and moves the waveform. */
    void setTimeCode(double newPosition, double offset);
    /** Shows the tempo with two decimals when it changed. */
    void setBPM(double bpm);
    /** Re-reads the cue table from the store (through its track filter). */
    void externalUpdate();

    /** The button actions, also reachable without a click. */
    void recordCue();
    void addToSetlist();

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void notifyCuesChanged();

    TCOffsetLoader& offsetLoader;
    CueLoader& cueLoader;
    ScriptingEngine& scriptingEngine;
    Settings& settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeckComponent)
};
