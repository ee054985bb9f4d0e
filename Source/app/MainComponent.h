// The main window's content and the owner of the running system: settings,
// deck model, widgets, tool windows, data socket and threads, stores, the
// scripting engine and the output services. Its constructor is the whole
// start-up, its destructor the whole shut-down.
#pragma once

#include "base/BasicTimer.h"
#include "base/StandingProblems.h"
#include "cues/CueLoader.h"
#include "cues/ScriptingEngine.h"
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "link/DeckLink.h"
#include "settings/Settings.h"
#include "showcontrol/AbletonLink.h"
#include "showcontrol/ArtNetTimecode.h"
#include "showcontrol/LtcOutput.h"
#include "showcontrol/Metronome.h"
#include "showcontrol/MidiTimecode.h"
#include "showcontrol/MOSCReceiver.h"
#include "showcontrol/NDISender.h"
#include "showcontrol/OscOutput.h"
#include "showcontrol/TCNet.h"
#include "showcontrol/TimecodeEngine.h"
#include "views/CuelistComponent.h"
#include "views/DeckComponent.h"
#include "windows/ChatWindowComponent.h"
#include "windows/ControlWindowComponent.h"
#include "windows/CueWindowComponent.h"
#include "windows/MonitorWindowComponent.h"
#include "windows/SetlistComponent.h"
#include "windows/SettingsWindowComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

/** The per-deck state that the socket thread writes and the refresh shows.
    Slot n lives at index n - 1. Guarded by MainComponent's model lock. */
struct DeckModel
{
    std::array<Deck, 4> decks {};
    std::array<Meta, 4> metas {};
    Control control {};
    std::array<double, 4> deckTcOffset {};
    std::array<std::vector<CueEntry>, 4> deckCues {};
    juce::String cueName;
    int32_t cueCountdown = 0;
    std::vector<juce::String> eventLog;
};

/** What one refresh tick shows: a consistent copy taken under the model lock. */
struct DeckModelView
{
    std::array<Deck, 4> decks {};
    std::array<Meta, 4> metas {};
    Control control {};
    std::array<double, 4> deckTcOffset {};
    juce::String cueName;
    int32_t cueCountdown = 0;
    std::vector<juce::String> eventLog;
};

/** The next cue ahead of a position: the label and the countdown shown as
    "Next Cue %d : ". 32-bit float arithmetic, as the display has always
    counted. No cue ahead gives an empty name and 0. */
struct NextCue
{
    juce::String name;
    int32_t countdown = 0;
};
NextCue computeNextCue(float position, const std::vector<CueEntry>& cues, bool cuesFollowBeat);

class MainComponent final : public juce::AudioAppComponent,
                            private juce::Timer,
                            private juce::AsyncUpdater,
                            private DeckLinkSink
{
public:
    /** Message thread. Returns with the whole system running. */
    explicit MainComponent(std::function<void()> onToggleAlwaysOnTop);
    /** Message thread. Returns with every thread stopped and the stores saved. */
    ~MainComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Audio: prepareToPlay when the device starts, getNextAudioBlock on the
    // audio thread (never blocks or allocates).
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // Settings (message thread).
    void loadSettings();
    void saveSettings(const Settings& newSettings);

    // Data sources (message thread).
    void loadDeckAssignments();
    void saveDeckAssignments();

    // Data link (message thread): opens the data socket and its thread, and
    // reconnects the OSC output and input. Returns whether the socket is bound.
    bool connectSocket();
    /** Any thread: four join datagrams to the sources. */
    void sendJoinNotification();

    // Deck selection (message thread) and the deck model.
    void onDeckSelected(uint8_t deck);
    /** Message thread or socket thread. */
    void loadCues(int deck);
    void loadTCOffsets(int deck);
    /** Reads a store for the deck's title, then writes the result under the
        model lock, provided the deck still has that title. */
    template <typename Read, typename Write>
    void readForDeckTitle(int deck, Read read, Write write);
    /** Message thread (Reload): gives the scripting engine the deck's track
        again, under the model lock, and re-arms it when the deck is the
        selected one. */
    void loadScripts(int deck);
    /** Socket thread, and the message thread after an edit: the next cue
        ahead of `slot`, the selected deck as the record being handled read
        it. A selection made meanwhile takes effect with the next record. A
        `slot` that is no deck (none selected) leaves the values as they are. */
    void computeCueProgress(int slot);

    // Timecode and audio (see TimecodeEngine and LtcOutput).
    /** Socket thread. Returns whether the selected deck's frame changed (a
        hand-over to a newly selected deck counts). */
    bool setTimecode(int deck, double position, double offset);
    /** Socket thread. */
    void setBeat(uint8_t beat, double position2, double bpm);
    /** Message thread: rebuilds the LTC encoder for the device rate and fps. */
    void resetLTC();
    /** Message thread: drops the LTC frame being played. */
    void flushLTC();
    /** Socket thread: the five OSC control messages. */
    void sendControlOSC();

    void toggleLive();
    bool live() const noexcept { return isLive.load(); }

    // Views for tests and tools (message thread unless noted).
    const Settings& currentSettings() const noexcept { return settings; }
    /** Any thread. */
    std::shared_ptr<const Settings> settingsSnapshot() const { return std::atomic_load(&publishedSettings); }
    uint8_t currentDeckBase() const noexcept { return deckBase.load(); }
    uint8_t currentSelectedDeck() const noexcept { return selectedDeck.load(); }
    juce::String currentArtnetTarget() const;
    DeckModelView modelView() const;
    /** A copy of the cue list loaded for a slot (1 to 4). Any thread. */
    std::vector<CueEntry> deckCuesCopy(int deck) const;
    std::set<juce::String> knownSourcesCopy();
    DeckAssignments::Map deckAssignmentsCopy();
    TimecodeEngine& timecode() noexcept { return timecodeEngine; }
    CueLoader& cues() noexcept { return cueLoader; }
    TCOffsetLoader& offsets() noexcept { return tcOffsetLoader; }
    ScriptingEngine& scripts() noexcept { return scriptingEngine; }
    AbletonLink& link() noexcept { return abletonLink; }
    DeckLink& dataLink() noexcept { return deckLink; }
    TCNet::TCNetService& tcnet() noexcept { return tcnetService; }
    int32_t ticks() const noexcept { return tickCounter.load(); }
    bool videoFeedRunning() const noexcept { return ndiRunning.load(); }
    juce::Label& getStatusLabel() { return statusLabel; }
    juce::Label& getTimecodeLabel() { return timecodeLabel; }
    juce::Label& getCueLabel() { return cueLabel; }
    juce::Label& getEventLogLabel() { return eventLogLabel; }
    juce::TextButton& getGoLiveButton() { return goLiveButton; }
    juce::TextButton& getAlwaysOnTopButton() { return alwaysOnTopButton; }
    juce::ComboBox& getDeckSourceBox(int slot) { return deckSourceBox[static_cast<size_t>(slot - 1)]; }
    juce::ComboBox& getControlSourceBox() { return controlSourceBox; }
    DeckComponent& getDeckComponent(int slot) { return *deckComponents[static_cast<size_t>(slot - 1)]; }
    juce::TextButton& getCueWindowButton() { return cueWindowButton; }
    CueWindow* getCueWindow() { return cueWindow.get(); }
    juce::TextButton& getMonitorButton() { return monitorButton; }
    MonitorWindow* getMonitorWindow() { return monitorWindow.get(); }
    juce::TextButton& getChatButton() { return chatButton; }
    juce::TextButton& getSettingsButton() { return settingsButton; }
    juce::TextButton& getSetlistButton() { return setlistButton; }
    SetlistWindow* getSetlistWindow() { return setlistWindow.get(); }
    juce::TextButton& getCuelistButton() { return cuelistButton; }
    CuelistWindow* getCuelistWindow() { return cuelistWindow.get(); }
    SettingsWindow* getSettingsWindow() { return settingsWindow.get(); }
    ChatWindow* getChatWindow() { return chatWindow.get(); }
    juce::TextButton& getControlButton() { return controlButton; }
    ControlWindow* getControlWindow() { return controlWindow.get(); }
    /** Runs one refresh tick now (tests drive the refresh tick by tick). */
    void refreshNow() { timerCallback(); }
    /** New senders refill the source boxes at most once in this many ticks
        (about half a second): each refill reruns the handlers of the boxes
        that show a source, so a stream of spoofed senders would otherwise
        send join notifications and rewrite the file on every tick. */
    static constexpr int32_t refillEveryTicks = 30;
    /** Runs the autosave now and waits for its writes. */
    void autosaveNow();
    /** Waits for the background saves, then saves both stores now, also
        while live, as before a quit. Returns the line of each save that
        failed (empty: both saved); the event log says them, and says when a
        store that had failed saves again. Message thread. */
    juce::StringArray saveStoresNow();

private:
    void timerCallback() override;
    /** Message thread, after the cue or offset store changed: every deck's
        cues and offset, the armed scripts, the next-cue line and the tables. */
    void handleAsyncUpdate() override;
    void autosave();
    /** How a save of a store's file ended (`problem` empty: it worked): the
        event log says a failure once while it stands, and one line when the
        file saves again. Any thread (the stores' writer threads too): takes
        the model lock. */
    void storeSaveEnded(const juce::String& path, const juce::String& problem);
    /** A line for the operator in the event log. Any thread: takes the model lock. */
    void addEventLine(const juce::String& line);
    void buildControls();
    void buildSourceBoxes();
    void constructDeckComponents(bool fourDecks);
    void markSelectedPanes(uint8_t deck);
    void openCueWindow();
    void openMonitorWindow();
    void openChatWindow();
    /** Message thread: a cue was deleted from the store in one of the tables. */
    void cueDeleted();
    void openSettingsWindow();
    void openSetlistWindow();
    void openCuelistWindow();
    void openControlWindow();
    /** Destroys every open tool window without its onClose, as a quit does. */
    void closeToolWindows();
    void startNdi();
    void stopNdi();
    /** Body of ndiWorker. */
    void ndiThread(uint32_t ticket);
    void publishSettings();
    void setArtnetTarget(const juce::String& target);
    void onSourceBoxChanged(int key, juce::ComboBox& box, bool sendJoin);
    void refillSourceBoxes();
    void registerAllScripts();
    void applyDeckCount(bool fourDecks);
    void updateScriptingEngine();

    // DeckLinkSink: called on the socket thread.
    void linkStarted() override;
    void linkStopping() override;
    void sourceSeen(const juce::String& address) override;
    void sourceForgotten(const juce::String& address) override;
    void controlReceived(const Control&) override;
    void deckReceived(int slot, const Deck&) override;
    void metaReceived(int slot, const Meta&) override;
    void eventReceived(const DeckEvent&, const juce::String& line) override;
    void fileReceived(const juce::File&) override;

    // ---- members, in the order in which they are built ----------------------
    std::function<void()> onToggleAlwaysOnTop;
    juce::Label statusLabel { "Disconnected" };
    juce::TextButton alwaysOnTopButton { juce::String::fromUTF8("\xf0\x9f\xab\xa7") };
    juce::Label timecodeLabel { "0:00:00:00" };
    juce::Label cueLabel;
    std::array<std::unique_ptr<DeckComponent>, 4> deckComponents;
    std::array<juce::ComboBox, 4> deckSourceBox;
    juce::TextButton goLiveButton, settingsButton, chatButton, controlButton, setlistButton, cuelistButton,
        monitorButton, cueWindowButton;
    juce::ComboBox controlSourceBox;
    juce::Label eventLogLabel;

    Settings settings;
    // Other threads never read `settings`: they read this immutable snapshot,
    // replaced whole by publishSettings(); the audio callback reads the
    // lock-free routing table instead.
    std::shared_ptr<const Settings> publishedSettings;
    AudioRouting audioRouting;
    juce::String artnetTarget;
    mutable std::mutex artnetTargetMutex;
    std::atomic<uint8_t> selectedDeck { 0 };
    std::atomic<uint8_t> deckBase { 0 };
    // The node's layers' track lengths, from each deck's newest record
    // (socket thread only).
    std::array<double, 3> layerLength {};

    // currentTimecode, the two hand-over queues and the last frame count live here.
    TimecodeEngine timecodeEngine;
    std::atomic<int32_t> tickCounter { 0 };
    int32_t sourcesRefilledAtTick = -refillEveryTicks; // message thread

    // decks, metas, control, deckTcOffset, deckCues, cueName, cueCountdown, eventLog.
    DeckModel model;
    mutable std::mutex modelMutex;
    // Problems the event log says while they stand; guarded by modelMutex.
    StandingProblems standingProblems;
    float cueFlash = 0.0f;
    // Which store changed since the last handleAsyncUpdate (message thread).
    bool cuesEdited = false, offsetsEdited = false;
    std::atomic<bool> isLive { false };
    std::atomic<bool> metaChanged { false };
    std::atomic<bool> sourcesChanged { false };

    // ltcSamples, ltcEncoder, ltcMutex, ltcReadPos, ltcAvailable, ltcBuffer, clickBuffer.
    LtcOutput ltcOutput;
    Metronome metronome;

    KnownSources knownSources;
    DeckAssignments::Map deckAssignments;
    std::mutex knownSourcesMutex;

    OscOutput oscSender;
    OscInput oscReceiver; // checks every datagram before JUCE's OSC classes see it
    MOSCReceiver deckSelectReceiver;
    MidiOutputSlot midiOutput;
    MidiTimecode midiTimecode { [this](const juce::MidiMessage& m) { return midiOutput.send(m); } };
    ArtNetTimecodeSender artnetSender;

    TCOffsetLoader tcOffsetLoader;
    CueLoader cueLoader;
    ScriptingEngine scriptingEngine;
    BasicTimer autosaveTimer;

    // Tool windows: empty while closed. After the stores and the engine they
    // show and listen to, so that they go first; the destructor also closes
    // them before anything else stops.
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::unique_ptr<SetlistWindow> setlistWindow;
    std::unique_ptr<CuelistWindow> cuelistWindow;
    std::unique_ptr<MonitorWindow> monitorWindow;
    std::unique_ptr<CueWindow> cueWindow;
    std::unique_ptr<ChatWindow> chatWindow;
    std::unique_ptr<ControlWindow> controlWindow;

    TCNet::TCNetService tcnetService;
    // Announces the node while the socket thread runs; made and joined by that thread.
    std::unique_ptr<TCNet::KeepAlive> tcnetKeepAlive;

    // The video feed: its thread, run flag and runtime.
    std::thread ndiWorker;
    std::atomic<bool> ndiRunning { false };
    NDISender ndiSender;

    AbletonLink abletonLink;

    // The data socket, its thread and the pending file transfers. Built last so
    // that everything its thread calls exists before and outlives it.
    DeckLink deckLink { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
