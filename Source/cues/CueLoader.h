// The cue store (every cue of every track, sorted by position) and the
// per-track time-offset store, each with its CSV file in the support folder.
#pragma once

#include "cues/StoreFileWriter.h"
#include "cues/StoreTime.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

/** What a load of a store file did, for whoever asked for it (an Import
    that says its result in its own window). */
struct StoreLoadResult
{
    int added = 0;       ///< records taken into the store
    int skipped = 0;     ///< records not taken, those already stored included
    juce::String report; ///< the line the load printed and told onLoadReport; empty when it printed none
};

/** One cue: a named time in a track and the Lua script it fires. */
struct CueEntry
{
    juce::String label;
    juce::String track; ///< title of the track; empty for a cue of no track
    float position = 0.0f; ///< seconds, within StoreTime::maxSeconds either way
    juce::String script;
};

/** What identifies a cue: its trimmed label and trimmed track, kept apart so
    that "Cue1"/"0Intro" and "Cue10"/"Intro" stay different cues. */
struct CueKey
{
    juce::String label;
    juce::String track;

    bool operator== (const CueKey& other) const { return label == other.label && track == other.track; }
    bool operator!= (const CueKey& other) const { return !(*this == other); }
};

struct CueKeyHash
{
    size_t operator() (const CueKey& key) const noexcept
    {
        const auto a = key.label.hash();
        return a ^ (key.track.hash() + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

/** The cue store. One mutex guards `cues` and `index`: every member function
    takes it, and code outside that touches the two members directly holds it
    too. Changes, loads and saves run on the message thread; the read-only
    functions may be called from any thread. Not copyable. */
class CueLoader final
{
public:
    /** Told when a cue's label or track changes, so that whoever holds the old
        pair (an open script editor) can follow the cue. Called on the message
        thread after the change, with the store's lock released. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void cueRenamed(const CueKey& oldKey, const juce::String& newLabel, const juce::String& newTrack) = 0;
    };

    CueLoader() = default;
    /** Waits for a background save, then saves to the default file, also while live. */
    ~CueLoader();

    CueLoader(const CueLoader&) = delete;
    CueLoader& operator= (const CueLoader&) = delete;

    /** The key for a label and track as any caller passes them. Any thread. */
    static CueKey makeKey(const juce::String& label, const juce::String& track);

    /** "last_cues.csv" in the support folder. */
    static juce::File defaultFile();

    /** Inserts a cue unless its key is taken or the position is not one the
        cue file holds (StoreTime::holds). Label and track are stored exactly
        as passed. Message thread. */
    bool addCue(const juce::String& label, float position, const juce::String& track, const juce::String& script);

    /** Moves the cue with this key to a new position; it takes `label` as
        passed. Nothing happens for an unknown key or a position StoreTime::holds
        refuses. Message thread. */
    void updateCueVal(const juce::String& label, float position, const juce::String& track);

    /** Copies of the cues of `track` (exact, case-sensitive) in position
        order, or nothing when it has none; an empty `track` gives every cue,
        possibly an empty list. Any thread (the socket thread too); allocates. */
    std::optional<std::vector<CueEntry>> getAllCuesForTrack(const juce::String& track) const;

    /** A copy of every cue in store order. Any thread; allocates. */
    std::vector<CueEntry> getCues() const;

    /** The cue with this key, if stored. Any thread. */
    std::optional<CueEntry> findCue(const juce::String& label, const juce::String& track) const;

    /** Gives the cue of (label, track) the label `newLabel`. Refused (false)
        when no such cue exists or another cue holds the new key. Message thread. */
    bool renameCue(const juce::String& label, const juce::String& track, const juce::String& newLabel);

    /** The same for the track title. Message thread. */
    bool moveCueToTrack(const juce::String& label, const juce::String& track, const juce::String& newTrack);

    /** Removes the cue of (label, track); false when none is stored. Message thread. */
    bool removeCue(const juce::String& label, const juce::String& track);

    /** Replaces the script of the cue of (label, track), which also takes
        `label` as passed; false when none is stored. Message thread. */
    bool setScript(const juce::String& label, const juce::String& track, const juce::String& script);

    /** Merges a cue file: cues whose key is already stored keep their
        stored values, and the first record of a key wins; a cue keeps its
        script whichever form its position is written in. Unreadable records
        (text that is not UTF-8 among them), positions StoreTime::read
        refuses and records whose key is taken are skipped, told in one
        summary line (each of the first five lines with its own reason) on
        standard output and to onLoadReport, and the file as read is kept aside before the program
        next writes it; a file that exists but cannot be read gives one line
        there. A missing file or folder does nothing. Sorts once, so the order
        is as if each record had been added in turn. Returns how many records
        it took and skipped, with that line. Message thread. */
    StoreLoadResult loadCues(const juce::File& file);

    /** Replaces the file with every cue, through a temporary file, so a failed
        write leaves the old file as it was. The text is built once, in time
        proportional to the store. False when nothing was written: one line on
        standard output then names the file and the reason (see
        lastSaveProblem), and the store is unchanged. Message thread. */
    bool saveCues(const juce::File& file);

    /** The line the last failed save printed; empty when the last save worked. Any thread. */
    juce::String lastSaveProblem() const { return files.lastProblem(); }

    /** loadCues on the default file. Message thread. */
    void loadDefaults();
    /** saveCues on the default file. Message thread. */
    bool saveDefaults();

    /** The autosave: builds the default file's text now and writes it on the
        store's own writer thread, so the caller never waits for the disk; a
        save still waiting there is replaced. A failure is printed as by
        saveCues; onSaveResult is told how it ended. Message thread. */
    void saveDefaultsInBackground() { files.saveInBackground(defaultFile(), fileText()); }
    /** Returns once the background save asked for before has run. Message thread. */
    void finishBackgroundSave() { files.finish(); }
    /** Told how each background save ended, on the writer thread: the line it
        printed, or empty when it worked. Set it before the first background
        save; whatever it touches must outlive the store or be guarded. */
    std::function<void(const juce::String& problem)> onSaveResult;
    /** Told each line a load prints, after printing, on the loading thread,
        so the operator sees it too. Set it before the load. */
    std::function<void(const juce::String& line)> onLoadReport;

    /** Told after every change of the stored cues (an add, an edit, a rename,
        a delete, a script, an import that took something), on the thread that
        made it (the message thread) with the store's lock released, so that
        whatever shows or arms the cues can follow at once. */
    std::function<void()> onChanged;

    /** Message thread; the listener must be removed before it is destroyed. */
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    std::vector<CueEntry> cues; ///< sorted by position, ascending
    std::unordered_map<CueKey, size_t, CueKeyHash> index; ///< key -> place in `cues`
    mutable std::mutex mutex;

private:
    /** Told the line and reason of each record a merge does not take. */
    using RefuseLine = std::function<void(int line, const juce::String& why)>;

    /** Takes the cues read from a file, each with its line, unless their
        key is stored or came earlier in the file; gives how many it took. */
    int mergeCues(std::vector<std::pair<CueEntry, int>> read, const RefuseLine& refuse);
    void changed();
    void sortAndReindex();
    void reindex();
    bool changeKey(const juce::String& label, const juce::String& track,
                   const juce::String& newLabel, const juce::String& newTrack);
    std::string fileText() const;

    juce::ListenerList<Listener> listeners;
    // Last, so its writer thread stops before the members above go. Its file
    // lock is never held with `mutex`: the text is built before a save.
    StoreFileWriter files { onSaveResult };
};

/** The per-track time offsets (the set list). One mutex guards `offsets`:
    every member function takes it, and code outside that reads or changes the
    map directly holds it too. Changes, loads and saves run on the message
    thread. Not copyable.

    An offset is held as taken, in double precision, and only within ten days
    either way (the global offset's limit): so every offset it holds reaches
    the timecode exact to the frame. What it cannot hold as written is
    refused, never changed into something else. */
class TCOffsetLoader final
{
public:
    /** The furthest an offset may lie from zero, in seconds: ten days. */
    static constexpr double maxOffset = StoreTime::maxSeconds;

    TCOffsetLoader() = default;
    /** Waits for a background save, then saves to the default file, also while live. */
    ~TCOffsetLoader();

    TCOffsetLoader(const TCOffsetLoader&) = delete;
    TCOffsetLoader& operator= (const TCOffsetLoader&) = delete;

    /** "last_offsets.csv" in the support folder. */
    static juce::File defaultFile();

    /** True for a finite number of seconds no further from zero than maxOffset. Pure. */
    static bool isOffset(double seconds) noexcept { return StoreTime::holds(seconds); }

    /** The title's offset, 0 when absent; never inserts. Called on the socket
        thread: holds the lock for one hash look-up and does not allocate. */
    double getOffset(const juce::String& title) const;

    /** True when the title has an entry. Any thread. */
    bool hasTitle(const juce::String& title) const;

    /** Every entry, ascending by offset (equal offsets by title). Any thread; allocates. */
    std::vector<std::pair<juce::String, double>> getAllOffsets() const;

    /** Sets a title's offset, inserting it; refuses (false, nothing changed)
        what isOffset refuses. Message thread. */
    bool setOffset(const juce::String& title, double seconds);

    /** Inserts the title with 0 unless it is already there. Message thread. */
    void addTitle(const juce::String& title);

    /** Removes the title; false when absent. Message thread. */
    bool removeTitle(const juce::String& title);

    /** Moves the offset of `from` (0 when absent) to `to`; `from` is gone
        afterwards unless equal to `to`. Refused (false, nothing changed) when
        `to` is another title that already has an offset. Message thread. */
    bool renameTitle(const juce::String& from, const juce::String& to);

    /** Merges an offset file: titles already stored keep their offsets, and
        the first line for a title wins. Unreadable lines (text that is not
        UTF-8 among them), offsets StoreTime::read refuses and lines whose
        title is taken are skipped, told in one summary line (each of the
        first five lines with its own reason) on standard output and to
        onLoadReport, and the file as
        read is kept aside before the program next writes it; a file that
        exists but cannot be read gives one line there. Returns how many lines
        it took and skipped, with that line. Message thread. */
    StoreLoadResult loadOffsets(const juce::File& file);

    /** Replaces the file with every entry through a temporary file; a failed
        write leaves the old file as it was. The text is built once, in time
        proportional to the store; each offset is written so that it reads
        back exactly. False when nothing was written: one line on
        standard output then names the file and the reason (see
        lastSaveProblem). Message thread. */
    bool saveOffsets(const juce::File& file);

    /** The line the last failed save printed; empty when the last save worked. Any thread. */
    juce::String lastSaveProblem() const { return files.lastProblem(); }

    /** loadOffsets on the default file. Message thread. */
    void loadDefaults();
    /** saveOffsets on the default file. Message thread. */
    bool saveDefaults();

    /** As CueLoader::saveDefaultsInBackground, for the offsets. Message thread. */
    void saveDefaultsInBackground() { files.saveInBackground(defaultFile(), fileText()); }
    void finishBackgroundSave() { files.finish(); }

    /** A line about input refused on its way into the store (a set-list
        edit): printed on standard output and told to onLoadReport, as a
        load's lines are. Message thread. */
    void sayRefused(const juce::String& line) const;

    /** As CueLoader's. */
    std::function<void(const juce::String& problem)> onSaveResult;
    /** Told each line a load prints and each line sayRefused prints, after
        printing, on the message thread, so the operator sees it too. */
    std::function<void(const juce::String& line)> onLoadReport;
    /** Told after every change of an offset (set, rename, remove, an import
        that took something), on the thread that made it (the message thread)
        with the store's lock released. */
    std::function<void()> onChanged;

    std::unordered_map<juce::String, double> offsets;
    mutable std::mutex mutex;

private:
    using RefuseLine = std::function<void(int line, const juce::String& why)>;

    /** Takes the title, offset and line of each line read from a file unless
        the title is stored or came earlier in the file; gives how many it took. */
    int mergeOffsets(const std::vector<std::tuple<juce::String, double, int>>& read, const RefuseLine& refuse);
    void changed();
    std::string fileText() const;

    StoreFileWriter files { onSaveResult }; // last: its writer thread stops first
};
