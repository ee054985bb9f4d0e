// Runs the Lua scripts of cues when the selected deck passes them, and offers
// scripts five functions that send MIDI, OSC and Art-Net DMX.
#pragma once

#include "cues/HostLookup.h"
#include "cues/LuaState.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/** One armed cue: the id of its compiled script and its time in seconds. */
struct ScriptTrigger
{
    uint32_t id = 0;
    double time = 0.0;
};

/** Decides which cues a moving position passes. Pure logic, no locking, no
    allocation in advance(). A cue is passed when the position moves forward from
    before its time to at or after it; every cue passed in one step is reported,
    in time order (equal times in the order they were armed). Moving backwards
    passes nothing but lets the cues be passed again: the positions are the
    deck as the timecode outputs follow it (TimecodeEngine::onCueTriggerCheck),
    which goes back only where the deck really did. */
class CueTriggerTracker final
{
public:
    /** Arms a new list and forgets the last position: the first position after
        arming only sets the starting point. A cue exactly there is passed when
        `startPasses` (a track that starts on its cue), not when the deck was
        already standing there before it was armed (a selection). */
    void arm(std::vector<ScriptTrigger> entries, bool startPasses = true);

    /** Replaces the list but keeps the last position, for a re-registration while
        the deck is where it was. */
    void replace(std::vector<ScriptTrigger> entries);

    /** Forgets the last position (as after arming). */
    void reset() noexcept { haveLast = false; }

    const std::vector<ScriptTrigger>& entries() const noexcept { return cues; }

    /** Moves to `position` and calls onPassed(const ScriptTrigger&) for each cue
        passed. Non-finite positions are ignored. */
    template <typename OnPassed>
    void advance(double position, OnPassed&& onPassed)
    {
        if (! std::isfinite(position))
            return;

        if (! haveLast)
        {
            if (startPasses)
                for (const auto& cue : cues)
                    if (cue.time == position)
                        onPassed(cue);
        }
        else if (position > last)
        {
            for (const auto& cue : cues)
            {
                if (cue.time > position)
                    break;
                if (cue.time > last)
                    onPassed(cue);
            }
        }
        last = position;
        haveLast = true;
    }

private:
    std::vector<ScriptTrigger> cues;
    double last = 0.0;
    bool haveLast = false;
    bool startPasses = true;
};

/** The engine's on/off switch, written by the settings and read by every
    thread. The timecode engine stops calling checkTriggers while scripting is
    off, so the switch itself remembers each switch from off to on: the next
    trigger check then starts from the position it is given, and cues passed
    while off never fire. Any thread. */
class ScriptingSwitch final
{
public:
    bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return on.load(order); }

    void store(bool value) noexcept
    {
        // Marked before `on` is set, so a check that sees the switch on also
        // sees that it has just been switched on.
        if (value && ! on.load())
            switchedOn.store(true);
        on.store(value);
    }

    ScriptingSwitch& operator=(bool value) noexcept
    {
        store(value);
        return *this;
    }

    /** True once after each switch from off to on. */
    bool takeSwitchedOn() noexcept { return switchedOn.exchange(false); }

private:
    std::atomic<bool> on { false };
    std::atomic<bool> switchedOn { false };
};

/** The scripting engine: one Lua state for every script, each distinct script
    text compiled once, a trigger list per track, one armed list for the
    selected deck's track, and a worker thread that runs the scripts of passed
    cues. */
class ScriptingEngine final
{
public:
    using MidiSink = std::function<void(const juce::MidiMessage&)>;
    using LogSink = std::function<void(const std::string&)>;

    struct Options
    {
        /** A script running longer than this is stopped with a "Lua error" line. */
        std::chrono::milliseconds scriptTimeLimit { 3000 };
        /** A script that would make the Lua state hold more than this is
            stopped the same way. */
        size_t scriptMemoryLimit = LuaState::defaultMemoryLimit;
        /** Where diagnostic lines go (each ends with a line feed); standard output when empty. */
        LogSink log;
        /** Load "extensions.lua" from the support folder. */
        bool loadExtensions = true;
        /** How the host names of OSC and Art-Net destinations are looked up. */
        HostLookup::Options hostLookup;
    };

    /** One cue to register: its script text, time in seconds, track title and label (UTF-8). */
    struct CueScript
    {
        std::string code;
        double time = 0.0;
        std::string track;
        std::string label;
    };

    static constexpr int artnetPort = 6454;
    /** Values one OSC call sends; a call with more sends nothing and raises no error. */
    static constexpr int maxOscValues = 10;
    static constexpr size_t artDmxSize = 530;
    /** The largest OSC message a script may send: what one UDP datagram carries. */
    static constexpr size_t maxOscMessageSize = 65507;

    /** Message thread. Builds the Lua state with the five script functions, runs
        "extensions.lua" when present and starts the worker. */
    ScriptingEngine();
    explicit ScriptingEngine(Options options);

    /** Message thread. Stops running scripts, joins the worker and every
        immediate run, then closes the Lua state. */
    ~ScriptingEngine();

    ScriptingEngine(const ScriptingEngine&) = delete;
    ScriptingEngine& operator=(const ScriptingEngine&) = delete;

    /** Message thread; may block while a script runs (at most the time limit).
        Replaces every trigger list with the given cues, compiling texts not seen
        before. The armed track is re-armed from the new lists at once, keeping
        its position, so deleted or moved cues stop firing. A cue whose script
        does not compile is left out with one line naming its track and label. */
    void registerAll(const std::vector<CueScript>& cues);

    /** Message thread; may block while a script runs. Appends one trigger for
        `key` (nothing for an empty key), compiling the text when it is new.
        Use registerAll() to replace the lists as a whole. */
    void addScript(const std::string& code, double time, const std::string& key, const std::string& label = {});

    /** Message thread. Empties every trigger list and the armed list. */
    void clearTriggers();

    /** The decks whose tracks the engine knows: 1 to 4, and 0 for positions
        given without a deck. */
    static constexpr int maxDeck = 4;

    /** Any thread: the socket thread on new metadata, the message thread on
        Reload (under the lock the deck's title is read under, so that it
        never hands over a title a newer Meta replaced). The track now on a
        deck. When the deck is the selected one and its track changed, that
        track's list is armed at once (its first position starts the count),
        so the old track's cues never fire on the new one. A deck outside 0
        to maxDeck is ignored. */
    void setDeckTrack(int deck, const juce::String& title);

    /** Any thread (deck selection, message thread). Arms the list of the
        track on `deck` and resets the trigger state: from then on only that
        deck's positions count, and the first one only sets the starting
        point, so a deck standing on a cue does not fire it again however
        often it is selected. A deck outside 0 to maxDeck disarms. */
    void selectDeck(int deck);

    /** Socket thread: the one way positions come in, from the timecode
        engine (TimecodeEngine::onCueTriggerCheck) on every new frame count of
        the deck its outputs follow, with that deck's own position as they
        follow it: a position behind the one before is a real jump back, and
        lets the cues behind it be passed again. A position of any other deck
        than the selected one (a record the timecode engine still follows
        while the selection changes) is ignored. Never waits for a compile or
        a running script; no allocation. */
    void checkTriggers(int deck, double position);

    /** Message thread; returns at once. Compiles and runs the text once on a
        thread of its own, whether or not the engine is enabled. */
    void runScript(const std::string& code);

    /** Scripts may fire. Any thread. */
    ScriptingSwitch enabled;

    /** Any thread. Points the scripts' OSC sender at host and port; a script
        sending meanwhile uses the old or the new target. */
    bool connectOscSender(const juce::String& host, int port);

    /** Any thread. The Art-Net destination of sendArtnet (a broadcast address is allowed). */
    void setArtnetHost(const juce::String& host);
    juce::String getArtnetHost() const;

    /** Any thread. Where the MIDI functions send; an empty sink sends nothing.
        A script using the old sink keeps it alive until its send is done. */
    void setMidiSink(MidiSink sink);

    /** Any thread. Sends to a MIDI output that the engine then shares the ownership of. */
    void setMidiOutput(std::shared_ptr<juce::MidiOutput> output);

    /** A sink that sends to a MIDI output now (nothing when null). */
    static MidiSink makeMidiSink(std::shared_ptr<juce::MidiOutput> output);

    /** The ArtDMX packet of sendArtnet: one slot set, the other 511 zero. */
    static std::array<uint8_t, artDmxSize> makeArtDmx(uint16_t universe, int channel, uint8_t value);

    /** Message thread; for tests and diagnostics. The armed list as it is now. */
    std::vector<ScriptTrigger> armedTriggers() const;

    struct MemoryUse
    {
        size_t held = 0;    // bytes the Lua state holds now
        size_t peak = 0;    // the most it held since the previous call (or construction)
        size_t ceiling = 0; // the most it may hold while a script runs
    };

    /** Message thread; for tests and diagnostics. What the Lua state holds;
        waits for a running script. */
    MemoryUse takeMemoryUse();

    /** Message thread; for tests and diagnostics. Waits until no passed cue is
        waiting or running and every immediate run has ended; false on timeout. */
    bool waitForIdle(std::chrono::milliseconds timeout);

private:
    struct Run;
    struct OscValue;
    struct MessageThreadLuaLock;

    static int luaSendMidiNote(lua_State* state);
    static int luaSendMidiCC(lua_State* state);
    static int luaSendOSC(lua_State* state);
    static int luaSendOSCDest(lua_State* state);
    static int luaSendArtnet(lua_State* state);
    static int sendOscFromLua(lua_State* state, bool withDestination);

    void sendMidi(const juce::MidiMessage& message);
    bool sendOsc(const char* host, size_t hostLength, int port, const char* address, size_t addressLength,
                 const OscValue* values, int count, size_t messageSize, char* error, size_t errorSize) noexcept;
    void sendArtDmx(uint16_t universe, int channel, uint8_t value) noexcept;

    uint32_t compiledId(const std::string& code, const std::string& track, const std::string& label);
    void pruneUnused();
    /** With scriptMutex held: arms the list of `title`. */
    void armLocked(const std::string& title, bool startPasses);
    void workerLoop();
    void runPending();
    void reapFinishedRuns();
    void waitForMessageThread() const;
    bool isIdle();
    void log(const std::string& line) const;

    // Lock order: luaMutex first, then scriptMutex. checkTriggers() takes only
    // scriptMutex, which is never held while Lua compiles or runs.
    mutable std::mutex scriptMutex;
    std::mutex luaMutex;
    std::atomic<int> messageThreadWaiting { 0 };

    Options options;
    uint32_t nextScriptId = 100;
    LuaState lua;

    // Guarded by both locks for writes; either for reads.
    std::unordered_map<uint32_t, LuaState::Chunk> scripts;
    std::unordered_map<std::string, uint32_t> scriptIdByHash;
    // Texts that did not compile (message thread only); bounded, since every
    // keystroke in the script editor may add one.
    std::unordered_set<std::string> failedHashes;
    static constexpr size_t maxFailedTexts = 1024;

    // Guarded by scriptMutex.
    std::map<std::string, std::vector<ScriptTrigger>> scriptCuesByKey;
    std::string armedKey;
    bool armed = false;
    std::array<std::string, maxDeck + 1> deckTracks;
    int selected = 0;
    CueTriggerTracker tracker;
    std::array<uint32_t, 256> pending {};
    size_t pendingHead = 0, pendingCount = 0, pendingDropped = 0;

    bool workerBusy = false;

    std::atomic<bool> hasPending { false };

    std::mutex oscMutex;
    juce::OSCSender oscSender;
    bool oscConnected = false;
    std::string oscHost;
    int oscPort = 0;

    // Guards artnetHost and every write on artnetSocket: a send queued for a
    // name goes out on the look-up's dispatch thread, and JUCE's socket frees
    // its cached destination when another thread writes to a new one.
    mutable std::mutex artnetMutex;
    juce::String artnetHost;
    juce::DatagramSocket artnetSocket { true };

    // Destinations are looked up here, never by JUCE's sockets, so a script
    // never waits for a name. Declared after the sockets it sends through, so
    // it ends (and no queued send runs) before they go.
    HostLookup hostLookup;

    std::mutex midiMutex;
    std::shared_ptr<const MidiSink> midiSink;

    std::mutex runsMutex;
    std::list<std::unique_ptr<Run>> runs;

    std::atomic<bool> running { true };
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread worker;
};
