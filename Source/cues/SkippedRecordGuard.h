// Keeps what a load of a store file could not take until that file is next
// written, so a save never silently drops records the program could not read.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <optional>

/** What a load could not take is kept: when records were skipped (unreadable
    or a key already taken) the bytes of that file are copied beside it as
    "<name>.bak" once, before its first overwrite; a file that could not be
    read at all is moved to that name instead. */
class SkippedRecordGuard final
{
public:
    /** Remembers the bytes as read from `file` (message thread). */
    void remember(const juce::File& file, const juce::MemoryBlock& bytes);
    /** Remembers that `file` exists but could not be read (message thread). */
    void rememberUnreadable(const juce::File& file);
    /** Writes the pending backup for `file`, if any. False when that fails,
        in which case the caller must not overwrite `file`; `problem` then
        holds the line that says so. */
    bool backUpBeforeOverwrite(const juce::File& file, juce::String& problem);

private:
    std::mutex lock;
    // No bytes: the file itself is moved aside, as its bytes could not be read.
    std::map<juce::String, std::optional<juce::MemoryBlock>> pending;
};
