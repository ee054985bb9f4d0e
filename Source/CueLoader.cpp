// The cue store and the time-offset store with their CSV files.
#include "CueLoader.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "CsvFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Prints to stdout and flushes at once, so each skip message appears right away, even when output
// goes to a pipe.
void reportSkipped(const char* what, const juce::File& file, int line, const juce::String& why)
{
    std::printf("Skipping %s at line %d of %s: %s\n", what, line, file.getFullPathName().toRawUTF8(),
                why.toRawUTF8());
    std::fflush(stdout);
}

/** Reads a whole file; nothing when it is missing, a folder or unreadable. */
std::optional<juce::MemoryBlock> readWhole(const juce::File& file)
{
    // An empty path is refused before the file system is touched; existsAsFile is false for a
    // folder as well as for a missing file.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return std::nullopt;
    juce::MemoryBlock bytes;
    // A read failure also gives nothing rather than an empty block, so an unreadable file is never
    // taken as an empty store.
    if (!file.loadFileAsData(bytes))
        return std::nullopt;
    return bytes;
}

// Reads every record of a store file. `take` returns why it skipped a
// record, or nothing when it took it; the bytes of a file with skipped
// records are kept for the backup before its first overwrite.
template <typename Take>
void loadRecords(const juce::File& file, const char* what, SkippedRecordGuard& backups, Take&& take)
{
    const auto bytes = readWhole(file);
    if (!bytes)
        return;

    bool skippedAny = false;
    // The parser yields one record per CSV record, each with its own status and starting line, so
    // a bad record is reported on its own and the rest still load.
    const auto records = CsvFile::parse(static_cast<const char*>(bytes->getData()), bytes->getSize());
    for (const auto& record : records)
    {
        // Every record is offered to `take`, malformed ones included, so the caller decides how to
        // read or describe a bad status.
        if (const std::optional<juce::String> why = take(record))
        {
            reportSkipped(what, file, record.line, *why);
            skippedAny = true;
        }
    }

    // The whole original file is remembered, not just the skipped records, so the backup is
    // exactly what was on disk.
    if (skippedAny)
        backups.remember(file, *bytes);
}

// Replaces a store file with the text `makeText` returns: one save at a time,
// and never over a file whose unread records could not be backed up first.
template <typename MakeText>
bool saveRecords(const juce::File& file, std::mutex& fileLock, SkippedRecordGuard& backups, MakeText&& makeText)
{
    // An empty path or a folder at the path fails before any text is built or any lock is taken.
    if (file.getFullPathName().isEmpty() || file.isDirectory())
        return false;

    // The text is built before fileLock is taken, so a store lock taken inside makeText is
    // released before this call waits for another save.
    const juce::String text = makeText();

    const std::lock_guard<std::mutex> hold(fileLock);
    // A false here leaves the existing file untouched; saves keep failing until the backup can be
    // written.
    if (!backups.backUpBeforeOverwrite(file))
        return false;
    return AtomicFile::writeText(file, text);
}
} // namespace

//==============================================================================
void SkippedRecordGuard::remember(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A later load of the same path replaces the remembered bytes, so the backup holds the most
    // recently loaded copy.
    const std::lock_guard<std::mutex> hold(lock);
    pending[file.getFullPathName()] = bytes;
}

bool SkippedRecordGuard::backUpBeforeOverwrite(const juce::File& file)
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = pending.find(file.getFullPathName());
    // Nothing pending means the last load of this file read every record, so overwriting it loses
    // nothing.
    if (it == pending.end())
        return true;
    // The backup sits beside the file with ".bak" appended, so "last_cues.csv" is kept as
    // "last_cues.csv.bak".
    const juce::File backup(file.getFullPathName() + ".bak");
    if (!AtomicFile::write(backup, it->second.getData(), it->second.getSize()))
    {
        std::printf("Not overwriting %s: could not keep its unread records in %s\n",
                    file.getFullPathName().toRawUTF8(), backup.getFullPathName().toRawUTF8());
        std::fflush(stdout);
        return false;
    }
    // The bytes are dropped only after a successful backup, so after a failed backup the next save
    // tries again.
    pending.erase(it);
    return true;
}

//==============================================================================
CueLoader::~CueLoader()
{
    // Saving on destruction writes the current cues to the default file; its result is not passed
    // on to anyone.
    saveDefaults();
}

CueKey CueLoader::makeKey(const juce::String& label, const juce::String& track)
{
    // Keys are trimmed, so "Intro " on " Song" and "Intro" on "Song" are the same cue, while the
    // stored label and track keep the spacing they were given.
    return { label.trim(), track.trim() };
}

juce::File CueLoader::defaultFile()
{
    return AppPaths::supportFolder().getChildFile("last_cues.csv");
}

// index maps each key to the cue's place in `cues`, so it must be rebuilt after any step that
// moves or removes entries.
void CueLoader::reindex()
{
    index.clear();
    for (size_t i = 0; i < cues.size(); ++i)
        index[makeKey(cues[i].label, cues[i].track)] = i;
}

void CueLoader::sortAndReindex()
{
    // stable_sort keeps cues with equal positions in their previous order, so a cue added at an
    // existing time lands after the ones already there.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const CueEntry& a, const CueEntry& b) { return a.position < b.position; });
    reindex();
}

bool CueLoader::addCue(const juce::String& label, float position, const juce::String& track,
                       const juce::String& script)
{
    // NaN or infinite positions are refused before the lock, since NaN would break the ordering by
    // position.
    if (!std::isfinite(position))
        return false;
    const std::lock_guard<std::mutex> hold(mutex);
    // A key that already exists after trimming refuses the add and leaves the existing cue
    // unchanged.
    if (index.count(makeKey(label, track)) != 0)
        return false;
    cues.push_back({ label, track, position, script });
    sortAndReindex();
    return true;
}

void CueLoader::updateCueVal(const juce::String& label, float position, const juce::String& track)
{
    if (!std::isfinite(position))
        return;
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = index.find(makeKey(label, track));
    if (it == index.end())
        return;
    auto& cue = cues[it->second];
    // The label takes the caller's spelling, which matches the stored key only after trimming; the
    // track is left as stored.
    cue.label = label;
    cue.position = position;
    // A new position can change the cue's place in the order, so the index is rebuilt from the
    // sorted list.
    sortAndReindex();
}

std::optional<std::vector<CueEntry>> CueLoader::getAllCuesForTrack(const juce::String& track) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    // An empty track returns every cue; a named track with no cues gives nothing rather than an
    // empty list.
    if (track.isEmpty())
        return cues;
    std::vector<CueEntry> found;
    // The track is compared exactly here, without the trimming the key lookups apply.
    for (const auto& cue : cues)
        if (cue.track == track)
            found.push_back(cue);
    if (found.empty())
        return std::nullopt;
    return found;
}

std::vector<CueEntry> CueLoader::getCues() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    // A copy taken under the lock, in position order.
    return cues;
}

std::optional<CueEntry> CueLoader::findCue(const juce::String& label, const juce::String& track) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = index.find(makeKey(label, track));
    if (it == index.end())
        return std::nullopt;
    return cues[it->second];
}

bool CueLoader::changeKey(const juce::String& label, const juce::String& track, const juce::String& newLabel,
                          const juce::String& newTrack)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto oldKey = makeKey(label, track);
    const auto it = index.find(oldKey);
    if (it == index.end())
        return false;
    const auto place = it->second;
    const auto newKey = makeKey(newLabel, newTrack);
    // Changing a cue to the key it already has succeeds; only a clash with a different cue is
    // refused.
    if (newKey != oldKey && index.count(newKey) != 0)
        return false;

    // Only the key changes and the position stays, so the order still holds and just this one
    // index entry is replaced.
    cues[place].label = newLabel;
    cues[place].track = newTrack;
    index.erase(oldKey);
    index[newKey] = place;
    return true;
}

bool CueLoader::renameCue(const juce::String& label, const juce::String& track, const juce::String& newLabel)
{
    return changeKey(label, track, newLabel, track);
}

bool CueLoader::moveCueToTrack(const juce::String& label, const juce::String& track, const juce::String& newTrack)
{
    return changeKey(label, track, label, newTrack);
}

bool CueLoader::removeCue(const juce::String& label, const juce::String& track)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = index.find(makeKey(label, track));
    if (it == index.end())
        return false;
    // Erasing shifts every later cue down one place, which is why the whole index is rebuilt.
    cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex();
    return true;
}

bool CueLoader::setScript(const juce::String& label, const juce::String& track, const juce::String& script)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = index.find(makeKey(label, track));
    if (it == index.end())
        return false;
    auto& cue = cues[it->second];
    // As in updateCueVal, the label takes the caller's spelling while the key lookup was trimmed.
    cue.label = label;
    cue.script = script;
    return true;
}

void CueLoader::loadCues(const juce::File& file)
{
    loadRecords(file, "cue record", backups, [this](const CsvFile::Record& record) -> std::optional<juce::String> {
        if (record.status != CsvFile::Record::Status::ok)
            return CsvFile::describe(record.status);
        const auto& f = record.fields;
        // The fields are label, track, position and an optional script.
        if (f.size() < 3 || f.size() > 4)
            return "expected 3 or 4 fields, found " + juce::String(static_cast<int>(f.size()));
        juce::String problem;
        // When the position text cannot be read, readSeconds fills `problem`, which becomes the
        // skip reason.
        const auto position = CsvFile::readSeconds(f[2], &problem);
        if (!position)
            return problem;
        // A cue given as H:M:S:F never carries a script.
        const auto script = (f.size() == 4 && !CsvFile::isClockForm(f[2])) ? f[3] : juce::String();
        // The result of addCue is not checked: a record whose key is already loaded is dropped
        // without a skip report, so the first one in the file stays.
        addCue(f[0], *position, f[1], script);
        return std::nullopt;
    });
}

bool CueLoader::saveCues(const juce::File& file)
{
    return saveRecords(file, fileLock, backups, [this] {
        juce::String text;
        // The store lock is held only while the text is built and is released before saveRecords
        // takes fileLock.
        const std::lock_guard<std::mutex> hold(mutex);
        for (const auto& cue : cues)
            text << CsvFile::quoteField(cue.label) << ',' << CsvFile::quoteField(cue.track) << ','
                 << CsvFile::formatExact(cue.position) << ',' << CsvFile::quoteField(cue.script) << '\n';
        return text;
    });
}

void CueLoader::loadDefaults()
{
    loadCues(defaultFile());
}

bool CueLoader::saveDefaults()
{
    return saveCues(defaultFile());
}

//==============================================================================
TCOffsetLoader::~TCOffsetLoader()
{
    // As for cues, destruction saves the offsets to the default file and ignores the result.
    saveDefaults();
}

juce::File TCOffsetLoader::defaultFile()
{
    return AppPaths::supportFolder().getChildFile("last_offsets.csv");
}

float TCOffsetLoader::getOffset(const juce::String& title) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = offsets.find(title);
    // An unknown title reads as zero, the same as a title set to zero; hasTitle tells the two
    // apart.
    return it == offsets.end() ? 0.0f : it->second;
}

bool TCOffsetLoader::hasTitle(const juce::String& title) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return offsets.count(title) != 0;
}

std::vector<std::pair<juce::String, float>> TCOffsetLoader::getAllOffsets() const
{
    std::vector<std::pair<juce::String, float>> all;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        all.assign(offsets.begin(), offsets.end());
    }
    // Sorted by offset, then by title for equal offsets: {B: 0, A: 0, C: -1} comes out as C, A, B.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return all;
}

bool TCOffsetLoader::setOffset(const juce::String& title, float seconds)
{
    // NaN or infinite offsets are refused and the stored value stays as it was.
    if (!std::isfinite(seconds))
        return false;
    const std::lock_guard<std::mutex> hold(mutex);
    offsets[title] = seconds;
    return true;
}

void TCOffsetLoader::addTitle(const juce::String& title)
{
    const std::lock_guard<std::mutex> hold(mutex);
    // emplace leaves an existing title's offset as it is; only a new title starts at zero.
    offsets.emplace(title, 0.0f);
}

bool TCOffsetLoader::removeTitle(const juce::String& title)
{
    const std::lock_guard<std::mutex> hold(mutex);
    return offsets.erase(title) != 0;
}

void TCOffsetLoader::renameTitle(const juce::String& from, const juce::String& to)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = offsets.find(from);
    // Renaming an unknown title still creates `to` at zero, and an existing `to` is overwritten
    // with the value of `from`.
    const float value = it == offsets.end() ? 0.0f : it->second;
    if (it != offsets.end())
        offsets.erase(it);
    offsets[to] = value;
}

void TCOffsetLoader::loadOffsets(const juce::File& file)
{
    loadRecords(file, "offset line", backups, [this](const CsvFile::Record& record) -> std::optional<juce::String> {
        std::vector<juce::String> parts;
        if (record.status == CsvFile::Record::Status::ok)
        {
            parts = record.fields;
        }
        else
        {
            // Titles used to be written without any quoting, so a line that
            // does not read as quoted CSV is read the way it was written.
            const auto& raw = record.rawFirstLine;
            // Raw bytes that are not valid UTF-8 are skipped as bad text rather than converted.
            if (!juce::CharPointer_UTF8::isValidString(raw.data(), static_cast<int>(raw.size())))
                return CsvFile::describe(CsvFile::Record::Status::badText);
            parts = CsvFile::splitPlain(juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size())));
        }

        // Exactly two fields are taken: the title, then the offset.
        if (parts.size() != 2)
            return "expected 2 fields, found " + juce::String(static_cast<int>(parts.size()));
        juce::String problem;
        const auto offset = CsvFile::readSeconds(parts[1], &problem);
        if (!offset)
            return problem;
        // Unlike loadCues, which goes through addCue, this lambda inserts directly and so takes
        // the store lock itself.
        const std::lock_guard<std::mutex> hold(mutex);
        // emplace keeps the first offset the file gives for a title; a later line with the same
        // title is dropped without a report.
        offsets.emplace(parts[0], *offset);
        return std::nullopt;
    });
}

bool TCOffsetLoader::saveOffsets(const juce::File& file)
{
    return saveRecords(file, fileLock, backups, [this] {
        juce::String text;
        // getAllOffsets takes and releases the store lock itself, and its order is the order the
        // file is written in.
        for (const auto& [title, offset] : getAllOffsets())
            text << CsvFile::quoteField(title) << ',' << CsvFile::formatExact(offset) << '\n';
        return text;
    });
}

void TCOffsetLoader::loadDefaults()
{
    loadOffsets(defaultFile());
}

bool TCOffsetLoader::saveDefaults()
{
    return saveOffsets(defaultFile());
}
