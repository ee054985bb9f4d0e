// Crash-safe file replacement: the new content goes to a temporary file in the
// same folder, is flushed, and is then renamed over the old file, so a reader
// or a crash never finds a missing or half-written file.
#pragma once

#include <juce_core/juce_core.h>

namespace AtomicFile
{
/** Writes bytes to `target` through a temporary sibling and a rename.
    `ownerOnly` creates the file with permissions 0600 (for files holding secrets).
    `syncToDisk` waits until the data is on the disk before the rename; files
    that can be fetched again skip that wait (the rename still keeps readers
    from ever seeing a half-written file).
    Returns false (and leaves any old file untouched) when any step fails. Any thread. */
bool write(const juce::File& target, const void* data, size_t size, bool ownerOnly = false, bool syncToDisk = true);

/** The same, saying why not: empty when the file was replaced, otherwise the
    reason, as the system gives it (e.g. "No space left on device"). Any thread. */
juce::String writeOrWhy(const juce::File& target, const void* data, size_t size, bool ownerOnly = false,
                        bool syncToDisk = true);

/** UTF-8 text without byte-order mark or terminating zero. */
bool writeText(const juce::File& target, const juce::String& text, bool ownerOnly = false);

/** True for the names write() gives its temporary files: ".<target>.tmp-<n>",
    where <n> is decimal digits, the first possibly an 'x'. */
bool isTemporaryName(const juce::String& fileName);

/** Deletes the temporary files in `folder` (not below it) that a process
    ended during a write left behind, once they are at least `minimumAge`
    old: a younger one may be a write that another running instance is
    making. Returns how many were deleted. Any thread. */
int removeStaleTemporaries(const juce::File& folder, juce::RelativeTime minimumAge = juce::RelativeTime::minutes(1));
} // namespace AtomicFile
