// The scripting engine: registration, arming, the trigger check, the worker,
// immediate runs, and the five functions scripts use to reach the outside.
#include "cues/ScriptingEngine.h"

#include "settings/AppPaths.h"
#include "showcontrol/OscPacket.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace
{
// Upper bound on how long the worker sleeps between checks. checkTriggers stores hasPending and
// notifies without taking wakeMutex, so a notify can fall between the predicate check and the
// wait; the timeout caps that delay at 8 ms.
constexpr auto workerPoll = std::chrono::milliseconds(8);

// Script channels count from 1. Channel 0 and channel 1 both map to nibble 0, and anything past 16
// clamps to 15. For example, 10 gives 9, and 200 gives min(199, 15) = 15.
int midiChannelNibble(uint8_t channel) noexcept
{
    return channel == 0 ? 0 : std::min(channel - 1, 15);
}

// Lines about sends dropped for want of an address go where the engine's own lines go.
HostLookup::Options lookUpOptions(const ScriptingEngine::Options& engine)
{
    // A copy of the engine's host-lookup options. The engine's log is filled in only when the
    // lookup options have no log of their own.
    auto options = engine.hostLookup;
    if (! options.log)
        options.log = engine.log;
    return options;
}

// snprintf writes at most size - 1 bytes and always ends them with a NUL, so a long message is cut
// to fit the caller's buffer. With size 0 nothing is written.
void copyText(char* target, size_t size, const juce::String& text) noexcept
{
    if (size == 0)
        return;
    const auto utf8 = text.toRawUTF8();
    std::snprintf(target, size, "%s", utf8);
}
} // namespace

// One immediate run from runScript. The thread stores done as its very last step, so
// reapFinishedRuns and isIdle can tell a finished run without joining it.
struct ScriptingEngine::Run
{
    std::thread thread;
    std::atomic<bool> done { false };
};

// One OSC argument read off the Lua stack. For Text, `text` points into a Lua string that stays on
// the stack for the whole of sendOsc; it is not owned here.
struct ScriptingEngine::OscValue
{
    enum Kind { Int, Float, Text } kind = Int;
    int32_t i = 0;
    float f = 0.0f;
    const char* text = nullptr;
    size_t length = 0;
};

//==============================================================================
void CueTriggerTracker::arm(std::vector<ScriptTrigger> entries, bool passesAtStart)
{
    // replace only swaps the list, while arm also forgets the last position (haveLast) and records
    // passesAtStart.
    replace(std::move(entries));
    haveLast = false;
    startPasses = passesAtStart;
}

void CueTriggerTracker::replace(std::vector<ScriptTrigger> entries)
{
    // A stable sort keeps cues that share a time in the order they were given.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ScriptTrigger& a, const ScriptTrigger& b) { return a.time < b.time; });
    cues = std::move(entries);
}

//==============================================================================
ScriptingEngine::ScriptingEngine() : ScriptingEngine(Options {}) {}

// The initialisers read `options` after it has been moved into the member. This needs `options`
// declared before `lua` and `hostLookup`.
ScriptingEngine::ScriptingEngine(Options opts)
    : options(std::move(opts)), lua(options.scriptTimeLimit, options.scriptMemoryLimit),
      hostLookup(lookUpOptions(options))
{
    // Each entry point gets `this` as its context and reads it back through LuaState::context.
    lua.registerFunction("sendMidiNote", &ScriptingEngine::luaSendMidiNote, this);
    lua.registerFunction("sendOSC", &ScriptingEngine::luaSendOSC, this);
    lua.registerFunction("sendOSCDest", &ScriptingEngine::luaSendOSCDest, this);
    lua.registerFunction("sendMidiCC", &ScriptingEngine::luaSendMidiCC, this);
    lua.registerFunction("sendArtnet", &ScriptingEngine::luaSendArtnet, this);

    // Extensions run once in the shared state, so the globals they leave behind are seen by every
    // later script. A run stopped by a limit loses the globals it created.
    if (options.loadExtensions)
    {
        // Run once so that what it defines is there for every cue script.
        const auto file = AppPaths::supportFolder().getChildFile("extensions.lua");
        if (file.existsAsFile())
        {
            std::string error;
            auto chunk = lua.loadFile(file.getFullPathName().toStdString(), error);
            if (! chunk.valid() || ! lua.call(chunk, error))
                log("Extension file not valid: " + error + "\n");
            // Only the chunk's registry slot is freed; globals the extension defined stay in the
            // state.
            lua.release(chunk);
        }
    }

    // The worker starts last, so it never sees a half-registered state.
    worker = std::thread([this] { workerLoop(); });
}

// The order matters. Clearing `running` ends the worker loop and runPending, and makes new
// immediate runs skip their script. interrupt() stops any script in progress, so the joins do not
// wait out its time limit. The notify wakes a worker that is waiting.
ScriptingEngine::~ScriptingEngine()
{
    running.store(false);
    lua.interrupt();
    wake.notify_all();
    if (worker.joinable())
        worker.join();

    // Immediate runs still alive either see running false or are interrupted, so these joins end.
    std::lock_guard<std::mutex> lock(runsMutex);
    for (auto& run : runs)
        if (run->thread.joinable())
            run->thread.join();
    runs.clear();
}

//==============================================================================
// The message thread waits for at most the script that holds the Lua state
// now: scripts that are due next let it go first.
struct ScriptingEngine::MessageThreadLuaLock
{
    // The counter goes up before the lock is taken. Worker and run threads then see it in
    // waitForMessageThread and hold back, so only the script holding luaMutex now is waited for.
    explicit MessageThreadLuaLock(ScriptingEngine& e) : engine(e)
    {
        engine.messageThreadWaiting.fetch_add(1);
        engine.luaMutex.lock();
    }
    ~MessageThreadLuaLock()
    {
        engine.luaMutex.unlock();
        engine.messageThreadWaiting.fetch_sub(1);
    }
    ScriptingEngine& engine;
};

// Polls every millisecond. Gives up once the engine is shutting down, so no thread spins on a
// waiting message thread forever.
void ScriptingEngine::waitForMessageThread() const
{
    while (messageThreadWaiting.load() > 0 && running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Without a log callback, each line goes to stdout and is flushed at once.
void ScriptingEngine::log(const std::string& line) const
{
    if (options.log)
    {
        options.log(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Identical texts share one compiled chunk and id, keyed by MD5 of the text. 0 means "not
// compiled". Compiling happens outside scriptMutex, under the Lua lock that every caller holds
// through MessageThreadLuaLock.
uint32_t ScriptingEngine::compiledId(const std::string& code, const std::string& track, const std::string& label)
{
    const auto hash = juce::MD5(code.data(), code.size()).toHexString().toStdString();
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        if (auto it = scriptIdByHash.find(hash); it != scriptIdByHash.end())
            return it->second;
    }

    // A text that did not compile is not tried again: every edit registers
    // the whole store anew, and a half-typed script in the editor would
    // otherwise say the same line again at every change of any cue.
    if (failedHashes.count(hash) != 0)
        return 0;
    std::string error;
    const auto chunk = lua.load(code, "chunk", error);
    if (! chunk.valid())
    {
        log("Cue \"" + label + "\" of track \"" + track + "\" not registered, its script does not compile: "
            + error + "\n");
        // The set is emptied when full rather than trimmed, so a text that failed long ago may be
        // logged once more.
        if (failedHashes.size() >= maxFailedTexts)
            failedHashes.clear();
        failedHashes.insert(hash);
        return 0;
    }

    // The chunk was compiled without scriptMutex held; only publishing it in both maps needs the
    // lock.
    std::lock_guard<std::mutex> lock(scriptMutex);
    const uint32_t id = nextScriptId++;
    scripts[id] = chunk;
    scriptIdByHash[hash] = id;
    return id;
}

// Chunks are gathered under scriptMutex and released after it is let go. Releasing touches the Lua
// state, which the callers hold. An id still in the trigger queue whose chunk was pruned is found
// missing in runPending and skipped.
void ScriptingEngine::pruneUnused()
{
    // Texts that no cue uses any more (edited or deleted scripts) are freed, so
    // a long session of edits does not keep every old version compiled.
    std::vector<LuaState::Chunk> unused;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        std::unordered_set<uint32_t> used;
        for (const auto& [key, list] : scriptCuesByKey)
            for (const auto& trigger : list)
                used.insert(trigger.id);

        for (auto it = scripts.begin(); it != scripts.end();)
        {
            if (used.count(it->first) == 0)
            {
                unused.push_back(it->second);
                it = scripts.erase(it);
            }
            else
                ++it;
        }
        // Hashes whose id is gone are dropped too, so that text compiles again under a fresh id if
        // it comes back.
        for (auto it = scriptIdByHash.begin(); it != scriptIdByHash.end();)
            it = used.count(it->second) == 0 ? scriptIdByHash.erase(it) : std::next(it);
    }
    for (auto& chunk : unused)
        lua.release(chunk);
}

void ScriptingEngine::registerAll(const std::vector<CueScript>& cues)
{
    // Held across the compiles and pruneUnused, so neither runs while a script is using the state.
    const MessageThreadLuaLock luaLock(*this);

    std::map<std::string, std::vector<ScriptTrigger>> lists;
    for (const auto& cue : cues)
    {
        const auto id = compiledId(cue.code, cue.track, cue.label);
        // Cues without a track are still compiled, and their errors logged, but never listed.
        if (id != 0 && ! cue.track.empty())
            lists[cue.track].push_back({ id, cue.time });
    }

    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        // swap installs the new lists. The old ones are destroyed when `lists` leaves the
        // function, after the lock is gone.
        scriptCuesByKey.swap(lists);
        // replace keeps the tracker's remembered position, unlike arm, so re-registering during
        // playback does not make it forget where it was.
        if (armed)
        {
            auto it = scriptCuesByKey.find(armedKey);
            tracker.replace(it != scriptCuesByKey.end() ? it->second : std::vector<ScriptTrigger> {});
        }
    }
    pruneUnused();
}

// Appends to the stored lists only. The armed tracker does not see the new cue until the next arm
// or registerAll.
void ScriptingEngine::addScript(const std::string& code, double time, const std::string& key, const std::string& label)
{
    const MessageThreadLuaLock luaLock(*this);
    const auto id = compiledId(code, key, label);
    if (id == 0 || key.empty())
        return;

    std::lock_guard<std::mutex> lock(scriptMutex);
    scriptCuesByKey[key].push_back({ id, time });
}

// Empties the armed list as well, but leaves `armed` and `armedKey` as they are, so a later
// registerAll fills the tracker again for the same key.
void ScriptingEngine::clearTriggers()
{
    const MessageThreadLuaLock luaLock(*this);
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        scriptCuesByKey.clear();
        tracker.replace({});
    }
    pruneUnused();
}

// The caller holds scriptMutex. The tracker gets its own copy of the key's list, or an empty one
// when the key has no cues.
void ScriptingEngine::armLocked(const std::string& title, bool startPasses)
{
    auto it = scriptCuesByKey.find(title);
    tracker.arm(it != scriptCuesByKey.end() ? it->second : std::vector<ScriptTrigger> {}, startPasses);
    armedKey = title;
    armed = true;
}

// An unchanged title returns early, so the tracker keeps its position. A deck that is not selected
// only has its title remembered.
void ScriptingEngine::setDeckTrack(int deck, const juce::String& title)
{
    if (deck < 0 || deck > maxDeck)
        return;
    auto text = title.toStdString();
    std::lock_guard<std::mutex> lock(scriptMutex);
    auto& track = deckTracks[static_cast<size_t>(deck)];
    if (track == text)
        return;
    track = std::move(text);
    if (deck == selected)
        armLocked(track, true);
}

// Any deck outside 0..maxDeck deselects. The tracker is armed with an empty key and no cues.
void ScriptingEngine::selectDeck(int deck)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    if (deck < 0 || deck > maxDeck)
    {
        selected = -1;
        armLocked({}, false);
        return;
    }
    selected = deck;
    armLocked(deckTracks[static_cast<size_t>(deck)], false);
}

std::vector<ScriptTrigger> ScriptingEngine::armedTriggers() const
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    return tracker.entries();
}

// Called with a deck's play position. Only the selected deck advances the tracker.
void ScriptingEngine::checkTriggers(int deck, double position)
{
    if (! enabled.load())
        return;

    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        if (deck != selected)
            return;
        // Positions passed while off must not fire in a burst now.
        if (enabled.takeSwitchedOn())
            tracker.reset();

        // Due ids go into a fixed ring. For example, with 8 slots, head 6 and count 3, the next id
        // goes to slot (6 + 3) % 8 = 1. When the ring is full, ids are only counted, and
        // runPending reports them.
        tracker.advance(position, [this, &queued](const ScriptTrigger& trigger) {
            if (pendingCount < pending.size())
            {
                pending[(pendingHead + pendingCount) % pending.size()] = trigger.id;
                ++pendingCount;
                queued = true;
            }
            else
                ++pendingDropped;
        });
        // hasPending is set under scriptMutex before the notify, so the worker's wait predicate
        // can see it.
        if (queued)
            hasPending.store(true);
    }
    // Notified after scriptMutex is released, so the worker does not wake into a held lock.
    if (queued)
        wake.notify_one();
}

//==============================================================================
void ScriptingEngine::workerLoop()
{
    juce::Thread::setCurrentThreadName("script-worker");
    while (running.load())
    {
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            // Returns on notify, on timeout, or once shutdown or pending work shows in the
            // predicate.
            wake.wait_for(lock, workerPoll, [this] { return ! running.load() || hasPending.load(); });
        }
        if (! running.load())
            break;

        // Any exception from runPending is caught here.
        try
        {
            if (hasPending.load())
                runPending();
        }
        catch (...)
        {
            // Out of memory while logging or copying: keep the worker alive.
        }
    }
}

// Runs one queued script per pass and takes luaMutex for each one, so the message thread can get
// in between scripts. For example, with one id queued: the first pass sets workerBusy, dequeues
// and runs it; the second finds the ring empty, clears workerBusy and hasPending, and returns.
void ScriptingEngine::runPending()
{
    while (running.load())
    {
        waitForMessageThread();
        std::lock_guard<std::mutex> luaLock(luaMutex);

        uint32_t id = 0;
        size_t dropped = 0;
        LuaState::Chunk chunk;
        {
            std::lock_guard<std::mutex> lock(scriptMutex);
            dropped = std::exchange(pendingDropped, 0);
            // workerBusy stays true from dequeue until the queue is seen empty, so isIdle counts a
            // script that has left the ring but not finished.
            workerBusy = pendingCount > 0;
            if (pendingCount == 0)
                hasPending.store(false);
            else
            {
                id = pending[pendingHead];
                pendingHead = (pendingHead + 1) % pending.size();
                --pendingCount;
                if (auto it = scripts.find(id); it != scripts.end())
                    chunk = it->second;
            }
        }

        // Drops are reported even on the pass that finds the ring empty.
        if (dropped > 0)
            log("Cue scripts dropped, too many waiting: " + std::to_string(dropped) + "\n");
        // id stays 0 here only when the ring was empty, which ends this batch.
        if (id == 0)
            return;
        // Scripts dequeued while disabled, or whose chunk was pruned, are consumed without
        // running.
        if (! enabled.load() || ! chunk.valid())
            continue;

        std::string error;
        if (! lua.call(chunk, error))
            log("Lua error: " + error + "\n");
    }
}

// Idle means every immediate run has stored `done`, no trigger is queued and the worker holds
// none.
bool ScriptingEngine::isIdle()
{
    {
        std::lock_guard<std::mutex> lock(runsMutex);
        for (const auto& run : runs)
            if (! run->done.load())
                return false;
    }
    std::lock_guard<std::mutex> lock(scriptMutex);
    return pendingCount == 0 && ! workerBusy;
}

bool ScriptingEngine::waitForIdle(std::chrono::milliseconds timeout)
{
    // Checked between 1 ms sleeps, so a timeout can overshoot by about that much.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! isIdle())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads and resets under the Lua lock, so each report's peak covers exactly the span since the
// previous report.
ScriptingEngine::MemoryUse ScriptingEngine::takeMemoryUse()
{
    MessageThreadLuaLock lock(*this);
    MemoryUse use { lua.memoryInUse(), lua.peakMemory(), lua.memoryCeiling() };
    lua.resetPeakMemory();
    return use;
}

// `done` is the thread's last store, so the join here returns almost at once.
void ScriptingEngine::reapFinishedRuns()
{
    std::lock_guard<std::mutex> lock(runsMutex);
    for (auto it = runs.begin(); it != runs.end();)
    {
        if ((*it)->done.load())
        {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = runs.erase(it);
        }
        else
            ++it;
    }
}

// Reaping first keeps `runs` from growing with finished threads across many calls.
void ScriptingEngine::runScript(const std::string& code)
{
    reapFinishedRuns();

    // The compile happens on the run's own thread too, so the caller never waits
    // for a script that is running now.
    auto run = std::make_unique<Run>();
    // `self` stays valid after the move below: the unique_ptr changes owner, not the Run object,
    // and a Run is erased only after `done` and a join.
    Run* const self = run.get();
    // runsMutex is held from before the thread exists until it is in `runs`, so the destructor's
    // join loop cannot miss it.
    std::lock_guard<std::mutex> lock(runsMutex);
    try
    {
        // `code` is copied into the thread. `running` is checked after taking the Lua lock, so a
        // run that starts during shutdown does nothing. The chunk is released on both paths; an
        // invalid one is passed to release as well.
        self->thread = std::thread([this, code, self] {
            try
            {
                juce::Thread::setCurrentThreadName("script-run");
                waitForMessageThread();
                std::lock_guard<std::mutex> luaLock(luaMutex);
                if (running.load())
                {
                    std::string error;
                    auto chunk = lua.load(code, "chunk", error);
                    if (! chunk.valid())
                        log("Script not run, it does not compile: " + error + "\n");
                    else if (! lua.call(chunk, error))
                        log("Lua error: " + error + "\n");
                    lua.release(chunk);
                }
            }
            catch (...)
            {
            }
            self->done.store(true);
        });
    }
    catch (const std::system_error& e)
    {
        log(std::string("Script not run, no thread: ") + e.what() + "\n");
        return;
    }
    runs.push_back(std::move(run));
}

//==============================================================================
bool ScriptingEngine::connectOscSender(const juce::String& host, int port)
{
    std::lock_guard<std::mutex> lock(oscMutex);
    // The sender only makes its socket here; every send names its numeric
    // destination, so JUCE never looks a name up on a script's thread.
    oscConnected = oscSender.connect(host, port);
    // Host and port are kept even when connect fails. Sends then see oscConnected false and do
    // nothing.
    oscHost = host.toStdString();
    oscPort = port;
    return oscConnected;
}

void ScriptingEngine::setArtnetHost(const juce::String& host)
{
    // An empty host turns Art-Net sends off; sendArtDmx returns before any lookup.
    std::lock_guard<std::mutex> lock(artnetMutex);
    artnetHost = host;
}

juce::String ScriptingEngine::getArtnetHost() const
{
    std::lock_guard<std::mutex> lock(artnetMutex);
    return artnetHost;
}

void ScriptingEngine::setMidiSink(MidiSink sink)
{
    // An empty sink is stored as a null pointer. The sink is const behind a shared_ptr, so senders
    // copy the pointer under the lock and call it outside.
    std::shared_ptr<const MidiSink> next;
    if (sink)
        next = std::make_shared<const MidiSink>(std::move(sink));

    // The old sink dies outside the lock, after any send that still holds it.
    std::lock_guard<std::mutex> lock(midiMutex);
    midiSink.swap(next);
}

void ScriptingEngine::setMidiOutput(std::shared_ptr<juce::MidiOutput> output)
{
    setMidiSink(output != nullptr ? makeMidiSink(std::move(output)) : MidiSink {});
}

ScriptingEngine::MidiSink ScriptingEngine::makeMidiSink(std::shared_ptr<juce::MidiOutput> output)
{
    // The lambda holds its own shared_ptr, so the output stays alive as long as any copy of the
    // sink does.
    return [output](const juce::MidiMessage& message) {
        if (output != nullptr)
            output->sendMessageNow(message);
    };
}

std::array<uint8_t, ScriptingEngine::artDmxSize> ScriptingEngine::makeArtDmx(uint16_t universe, int channel,
                                                                            uint8_t value)
{
    // Zero-initialised, so every slot but the chosen channel is sent as 0.
    std::array<uint8_t, artDmxSize> packet {};
    std::memcpy(packet.data(), "Art-Net", 8); // with its terminating zero
    packet[8] = 0x00;                         // OpDmx 0x5000, little-endian
    packet[9] = 0x50;
    packet[10] = 0;  // protocol version 14
    packet[11] = 14;
    packet[12] = 0;  // no sequencing
    packet[13] = 0;
    // Universe low byte first: 0x0102 gives 0x02 then 0x01.
    packet[14] = static_cast<uint8_t>(universe & 0xff);
    packet[15] = static_cast<uint8_t>(universe >> 8);
    packet[16] = 0x02; // 512 slots, big-endian
    packet[17] = 0x00;
    // A channel outside 0..511 leaves all 512 slots at zero.
    if (channel >= 0 && channel < 512)
        packet[18 + static_cast<size_t>(channel)] = value;
    return packet;
}

//==============================================================================
void ScriptingEngine::sendMidi(const juce::MidiMessage& message)
{
    // Copied under midiMutex and called outside it, so a slow device never blocks setMidiSink.
    // Anything the sink throws is swallowed, and that message is lost.
    std::shared_ptr<const MidiSink> sink;
    {
        std::lock_guard<std::mutex> lock(midiMutex);
        sink = midiSink;
    }
    if (sink != nullptr && *sink)
    {
        try
        {
            (*sink)(message);
        }
        catch (...)
        {
        }
    }
}

// Reports failure through a plain char buffer instead of throwing. The caller can then raise the
// Lua error once every C++ object in this frame is gone. Returns true, sending nothing, while not
// connected.
bool ScriptingEngine::sendOsc(const char* host, size_t hostLength, int port, const char* address,
                              size_t addressLength, const OscValue* values, int count, size_t messageSize,
                              char* error, size_t errorSize) noexcept
{
    const char* const name = host != nullptr ? "sendOSCDest" : "sendOSC";
    try
    {
        // Checked by the caller: printable ASCII, so safe for JUCE's tokeniser.
        juce::OSCMessage message { juce::OSCAddressPattern(juce::String::fromUTF8(address, (int) addressLength)) };
        for (int i = 0; i < count; ++i)
        {
            const auto& value = values[i];
            switch (value.kind)
            {
                case OscValue::Int: message.addInt32(value.i); break;
                case OscValue::Float: message.addFloat32(value.f); break;
                case OscValue::Text: message.addString(juce::String::fromUTF8(value.text, (int) value.length)); break;
            }
        }

        std::string target;
        {
            std::lock_guard<std::mutex> lock(oscMutex);
            if (! oscConnected)
                return true;
            // A named host brings its own port; otherwise host and port both come from
            // connectOscSender.
            target = host != nullptr ? std::string(host, hostLength) : oscHost;
            if (host == nullptr)
                port = oscPort;
        }
        // The callback takes oscMutex itself and checks oscConnected again before sending.
        hostLookup.sendTo(target, name, messageSize, [this, port, message = std::move(message)](const std::string& to) {
            std::lock_guard<std::mutex> lock(oscMutex);
            if (oscConnected)
                oscSender.sendToIPAddress(juce::String(to), port, message);
        });
        return true;
    }
    catch (const juce::OSCFormatError& e)
    {
        copyText(error, errorSize, juce::String(name) + ": " + e.description);
    }
    catch (...)
    {
        copyText(error, errorSize, juce::String(name) + ": the message could not be built");
    }
    return false;
}

void ScriptingEngine::sendArtDmx(uint16_t universe, int channel, uint8_t value) noexcept
{
    try
    {
        // An empty host returns before any lookup.
        const auto packet = makeArtDmx(universe, channel, value);
        const auto host = getArtnetHost().toStdString();
        if (host.empty())
            return;
        hostLookup.sendTo(host, "sendArtnet", packet.size(), [this, packet](const std::string& to) {
            std::lock_guard<std::mutex> lock(artnetMutex);
            artnetSocket.write(juce::String(to), artnetPort, packet.data(), (int) packet.size());
        });
    }
    catch (...)
    {
        // Out of memory: the packet is lost, like any failed send.
    }
}

//==============================================================================
// The Lua entry points. Every argument check comes first: a failed check
// unwinds with a Lua error, so no C++ object may be alive in these frames
// until the checks are done.

int ScriptingEngine::luaSendMidiNote(lua_State* state)
{
    // Each value is cut to 8 bits: 300 becomes 44. Then the note is masked and velocity clamped:
    // note 200 gives 72, velocity 255 gives 127. A note-off follows the note-on at once.
    static constexpr const char* signature = "sendMidiNote(channel: uint8, note: uint8, velocity: uint8)";
    auto* const self = static_cast<ScriptingEngine*>(LuaState::context(state));
    const auto channel = static_cast<uint8_t>(LuaArgs::integer(state, 1, signature));
    const auto note = static_cast<uint8_t>(LuaArgs::integer(state, 2, signature));
    const auto velocity = static_cast<uint8_t>(LuaArgs::integer(state, 3, signature));

    const int nibble = midiChannelNibble(channel);
    self->sendMidi(juce::MidiMessage(0x90 | nibble, note & 0x7f, std::min<int>(velocity, 127)));
    self->sendMidi(juce::MidiMessage(0x80 | nibble, note & 0x7f, 0));
    return 0;
}

int ScriptingEngine::luaSendMidiCC(lua_State* state)
{
    static constexpr const char* signature = "sendMidiCC(channel: uint8, controller: uint8, value: uint8)";
    auto* const self = static_cast<ScriptingEngine*>(LuaState::context(state));
    const auto channel = static_cast<uint8_t>(LuaArgs::integer(state, 1, signature));
    const auto controller = static_cast<uint8_t>(LuaArgs::integer(state, 2, signature));
    const auto value = static_cast<uint8_t>(LuaArgs::integer(state, 3, signature));

    // Controller and value are masked to 7 bits, so a value of 200 is sent as 72.
    self->sendMidi(juce::MidiMessage(0xb0 | midiChannelNibble(channel), controller & 0x7f, value & 0x7f));
    return 0;
}

int ScriptingEngine::luaSendOSC(lua_State* state)
{
    return sendOscFromLua(state, false);
}

int ScriptingEngine::luaSendOSCDest(lua_State* state)
{
    return sendOscFromLua(state, true);
}

int ScriptingEngine::sendOscFromLua(lua_State* state, bool withDestination)
{
    // Both checks in this function come before any object with a destructor.
    const char* const signature = withDestination
                                      ? "sendOSCDest(host: string, port: int32, address: string, values...)"
                                      : "sendOSC(address: string, values...)";
    const char* const name = withDestination ? "sendOSCDest" : "sendOSC";
    auto* const self = static_cast<ScriptingEngine*>(LuaState::context(state));

    const char* host = nullptr;
    size_t hostLength = 0;
    int port = 0;
    int addressIndex = 1;
    if (withDestination)
    {
        host = LuaArgs::string(state, 1, signature, &hostLength);
        // Read as a 64-bit integer, cut to 32 bits, then range-checked: -1 stays -1 and fails.
        port = static_cast<int32_t>(static_cast<uint32_t>(LuaArgs::integer(state, 2, signature)));
        if (port < 1 || port > 65535)
            LuaArgs::fail(state, "sendOSCDest: port %d outside 1 to 65535", port);
        // The host is checked before the address, so a call with both wrong reports the host.
        if (! HostLookup::isValidHostName(std::string(host, hostLength)))
            LuaArgs::fail(state, "sendOSCDest: the host is not a host name or numeric address");
        addressIndex = 3;
    }

    size_t addressLength = 0;
    const char* const address = LuaArgs::string(state, addressIndex, signature, &addressLength);
    // A non-null result is the reason the address cannot be sent.
    if (const char* why = osc_in::sendableAddressProblem(reinterpret_cast<const uint8_t*>(address), addressLength))
        LuaArgs::fail(state, "%s: %s", name, why);

    // Too many values: this call sends nothing but raises no error either, so
    // the sends that follow it in the script still go out.
    const int given = lua_gettop(state) - addressIndex;
    if (given > maxOscValues)
        return 0;

    // The encoded size: address and type tags, each NUL-terminated and padded
    // to 4 bytes, then the values.
    const auto padded = [](size_t length) { return (length / 4 + 1) * 4; };
    // Type tags are counted as the comma plus one per given argument, even for ones skipped later.
    // For example, address "/a/b" (4 bytes) pads to 8, and 2 values give ",ff" (3 bytes) padded to
    // 4; each float then adds 4, for 8 + 4 + 8 = 20.
    size_t messageSize = padded(addressLength) + padded(1 + static_cast<size_t>(std::max(given, 0)));

    OscValue values[maxOscValues];
    int count = 0;
    for (int index = addressIndex + 1; index <= lua_gettop(state); ++index)
    {
        OscValue& value = values[count];
        switch (lua_type(state, index))
        {
            case LUA_TBOOLEAN:
                value.kind = OscValue::Int;
                value.i = lua_toboolean(state, index) ? 1 : 0;
                break;
            case LUA_TNUMBER:
            {
                const double number = lua_tonumber(state, index);
                value.kind = OscValue::Float;
                // Out-of-range numbers become infinities, so the narrowing cast never sees a value
                // outside float's range.
                if (number > FLT_MAX)
                    value.f = HUGE_VALF;
                else if (number < -FLT_MAX)
                    value.f = -HUGE_VALF;
                else
                    value.f = static_cast<float>(number);
                break;
            }
            case LUA_TSTRING:
                value.kind = OscValue::Text;
                value.text = lua_tolstring(state, index, &value.length);
                // An OSC string ends at its first NUL, and JUCE reads text as UTF-8.
                if (std::memchr(value.text, 0, value.length) != nullptr
                    || ! osc_in::isUtf8(reinterpret_cast<const uint8_t*>(value.text), value.length))
                    LuaArgs::fail(state, "%s: value %d is not UTF-8 text without NUL bytes", name,
                                  index - addressIndex);
                // Together with the 4 added below, a string counts as padded(length): "hello"
                // takes 8.
                messageSize += padded(value.length) - 4;
                break;
            default:
                continue; // nil, tables, functions: not representable, left out
        }
        messageSize += 4;
        ++count;
    }
    // The size limit is checked before anything is built or sent.
    if (messageSize > maxOscMessageSize)
        LuaArgs::fail(state, "%s: the message would be %zu bytes, more than one datagram carries (%zu)", name,
                      messageSize, maxOscMessageSize);

    // A plain char array, so luaL_error below unwinds with nothing to destroy.
    char error[256] = {};
    if (! self->sendOsc(host, hostLength, port, address, addressLength, values, count, messageSize, error,
                        sizeof(error)))
        return luaL_error(state, "%s", error);
    return 0;
}

int ScriptingEngine::luaSendArtnet(lua_State* state)
{
    static constexpr const char* signature = "sendArtnet(universe: uint16, channel: uint16, value: uint8)";
    auto* const self = static_cast<ScriptingEngine*>(LuaState::context(state));
    // All three values are read as 64-bit integers. Only the channel is range-checked below.
    const auto universe = LuaArgs::integer(state, 1, signature);
    const auto channel = LuaArgs::integer(state, 2, signature);
    const auto value = LuaArgs::integer(state, 3, signature);
    if (channel < 0 || channel > 511)
        LuaArgs::fail(state, "sendArtnet: channel %lld outside 0 to 511", static_cast<long long>(channel));

    // Universe and value are cut silently: universe 65537 becomes 1, and value 256 becomes 0.
    self->sendArtDmx(static_cast<uint16_t>(universe), static_cast<int>(channel), static_cast<uint8_t>(value));
    return 0;
}
