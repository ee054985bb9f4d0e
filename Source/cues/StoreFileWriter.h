// The writing side of a store's file: one save at a time, the backup of what
// a load could not take before the first overwrite, the line of the last
// failed save, and the store's own writer thread for the autosave.
#pragma once

#include "base/BackgroundWriter.h"
#include "cues/SkippedRecordGuard.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <string>

/** Writes a store's file text, built by the store, through a temporary file,
    so a failed write leaves the old file as it was. Not copyable. */
class StoreFileWriter final
{
public:
    /** Told how a background save ended: the line it printed, or empty when it worked. */
    using ResultCallback = std::function<void(const juce::String& problem)>;

    /** `onResult` is the store's own callback, told how each background save
        ended, on the writer thread; it is read after every such save, so it
        must outlive this writer. */
    explicit StoreFileWriter(const ResultCallback& onResult) : onResult(onResult) {}

    StoreFileWriter(const StoreFileWriter&) = delete;
    StoreFileWriter& operator= (const StoreFileWriter&) = delete;

    /** What the store's loads could not take, backed up before the next
        overwrite. Message thread, as the loads. */
    SkippedRecordGuard& backups() { return guard; }

    /** Replaces `file` with `text` now, on the calling thread; never over a
        file whose unread records could not be backed up first. False when
        nothing was written: one line on standard output then names the file
        and the reason (see lastProblem). Any thread but the writer's. */
    bool save(const juce::File& file, const std::string& text);

    /** Writes `text` to `file` as save does, on the writer thread, so the
        caller never waits for the disk; a save still waiting there is
        replaced. A failure is printed; the result callback is told how it
        ended. Any thread but the writer's; allocates. */
    void saveInBackground(const juce::File& file, std::string text);

    /** Returns once the background save asked for before has run. Any thread
        but the writer's. */
    void finish();

    /** The line the last failed save printed; empty when the last save worked. Any thread. */
    juce::String lastProblem() const;

private:
    /** save, giving the line it printed; empty when the file was written. */
    juce::String saveOrWhy(const juce::File& file, const std::string& text);

    const ResultCallback& onResult;
    SkippedRecordGuard guard;
    mutable std::mutex fileLock; // one save at a time
    juce::String problem;        // guarded by fileLock
    BackgroundWriter writer;     // last: its jobs use the members above
};
