// The backups of store files whose records a load could not all take.
#include "cues/SkippedRecordGuard.h"

#include "base/AtomicFile.h"

void SkippedRecordGuard::remember(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A later load of the same path replaces what an earlier one remembered, so the backup holds
    // the bytes read last.
    const std::lock_guard<std::mutex> hold(lock);
    pending[file.getFullPathName()] = bytes;
}

void SkippedRecordGuard::rememberUnreadable(const juce::File& file)
{
    const std::lock_guard<std::mutex> hold(lock);
    pending[file.getFullPathName()] = std::nullopt;
}

bool SkippedRecordGuard::backUpBeforeOverwrite(const juce::File& file, juce::String& problem)
{
    const std::lock_guard<std::mutex> hold(lock);
    // No entry means the last load skipped nothing from this file, so the overwrite may go ahead
    // without a backup.
    const auto it = pending.find(file.getFullPathName());
    if (it == pending.end())
        return true;
    // For example, /x/cues.txt is kept as /x/cues.txt.bak.
    const juce::File backup(file.getFullPathName() + ".bak");
    if (it->second.has_value())
    {
        if (!AtomicFile::write(backup, it->second->getData(), it->second->getSize()))
        {
            problem = "Not overwriting " + file.getFullPathName() + ": could not keep its unread records in "
                      + backup.getFullPathName();
            return false;
        }
    }
    // Gone meanwhile: there is nothing left to keep.
    else if (file.exists() && !file.moveFileTo(backup))
    {
        problem = "Not overwriting " + file.getFullPathName() + ": it could not be read and could not be kept as "
                  + backup.getFullPathName();
        return false;
    }
    // Erased only once the backup is made, so a failed attempt is tried again on the next
    // overwrite, and a backup that worked is never made twice for one load.
    pending.erase(it);
    return true;
}
