// The cue store and the time-offset store with their CSV files.
#include "cues/CueLoader.h"

#include "base/CsvFile.h"
#include "settings/AppPaths.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

namespace
{
using LoadReport = std::function<void(const juce::String& line)>;

/** A line of a load: on standard output, and to the store's owner. Gives
    the line back, for the load's result. */
juce::String sayLine(const juce::String& text, const LoadReport& tell)
{
    std::printf("%s\n", text.toRawUTF8());
    std::fflush(stdout);
    if (tell)
        tell(text);
    return text;
}

/** Where a store's own file as read is kept. Only the store's own file is
    written by the program (the autosave, the quit), so a load's line
    promises this backup for it alone; an imported file is never written. */
juce::String keptAs(const juce::File& file)
{
    return file.getFullPathName() + ".bak before it is next written";
}

/** The whole store file; nothing when it is missing or a folder, or when it
    exists but cannot be read, which is reported (into `said` too) and
    remembered so that the file is moved aside before anything is written
    over it. */
std::optional<juce::MemoryBlock> readStoreFile(const juce::File& file, bool ownFile, SkippedRecordGuard& backups,
                                               const LoadReport& tell, juce::String& said)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        juce::String text = "Could not read " + file.getFullPathName();
        if (ownFile)
            text << ": it will be kept as " << keptAs(file);
        said = sayLine(text, tell);
        backups.rememberUnreadable(file);
        return std::nullopt;
    }
    return bytes;
}

/** The records a load skipped, with their reasons, told in one line in
    line order once the load is done; the file's bytes are then kept for the
    backup. */
class SkipReport final
{
public:
    SkipReport(const juce::File& fileRead, bool storesOwnFile, const char* whatRecords, const LoadReport& tellOwner)
        : file(fileRead), ownFile(storesOwnFile), what(whatRecords), tell(tellOwner)
    {
    }

    void add(int line, const juce::String& why) { skipped.emplace_back(line, why); }

    int count() const { return static_cast<int>(skipped.size()); }

    /** One line for the whole file, however many records it lost: how
        many, each of the first few lines with its own reason, how many more
        and, for the store's own file, where the file as read is kept. Gives
        that line; nothing when no record was skipped. */
    juce::String finish(SkippedRecordGuard& backups, const juce::MemoryBlock& bytes)
    {
        if (skipped.empty())
            return {};
        std::stable_sort(skipped.begin(), skipped.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const auto count = static_cast<int>(skipped.size());
        juce::String text;
        text << "Skipped " << count << ' ' << what << (count == 1 ? "" : "s") << " of " << file.getFullPathName()
             << " (" << linesAndReasons() << ')';
        if (ownFile)
            text << "; it is kept as " << keptAs(file);
        backups.remember(file, bytes);
        return sayLine(text, tell);
    }

private:
    /** The first lines shown, each as many as fit a line one can read. */
    static constexpr size_t shown = 5;

    /** "line 2: why; lines 3, 5: why; and 4 more": each shown line with its
        reason, neighbours in the list that share one reason together. */
    juce::String linesAndReasons() const
    {
        const auto end = std::min(skipped.size(), shown);
        juce::StringArray parts;
        for (size_t first = 0; first < end;)
        {
            auto last = first;
            while (last + 1 < end && skipped[last + 1].second == skipped[first].second)
                ++last;
            parts.add(lineNumbers(first, last) + ": " + skipped[first].second);
            first = last + 1;
        }
        if (skipped.size() > shown)
            parts.add("and " + juce::String(static_cast<int>(skipped.size() - shown)) + " more");
        return parts.joinIntoString("; ");
    }

    /** "line 2", or "lines 3, 5" for the skipped records first to last. */
    juce::String lineNumbers(size_t first, size_t last) const
    {
        juce::String text(first == last ? "line " : "lines ");
        for (auto i = first; i <= last; ++i)
            text << (i == first ? "" : ", ") << skipped[i].first;
        return text;
    }

    juce::File file;
    bool ownFile;
    const char* what;
    const LoadReport& tell;
    std::vector<std::pair<int, juce::String>> skipped;
};

/** Tells the report of each record a merge refuses. */
std::function<void(int, const juce::String&)> refuseInto(SkipReport& report)
{
    return [&report](int line, const juce::String& why) { report.add(line, why); };
}

/** One load of a store file: reads it, lets `take` take what it can of its
    records (telling the report of the others) and give how many it took,
    then says in one line what was skipped. */
template <typename Take>
StoreLoadResult loadStoreFile(const juce::File& file, bool ownFile, const char* what, const LoadReport& tell,
                              SkippedRecordGuard& backups, Take&& take)
{
    StoreLoadResult result;
    const auto bytes = readStoreFile(file, ownFile, backups, tell, result.report);
    if (!bytes)
        return result;
    SkipReport report(file, ownFile, what, tell);
    result.added = take(CsvFile::parse(static_cast<const char*>(bytes->getData()), bytes->getSize()), report);
    result.skipped = report.count();
    result.report = report.finish(backups, *bytes);
    return result;
}

/** A cue of a cue file's record, or nothing with `why`. A cue keeps its
    script whichever form its position is written in. */
std::optional<CueEntry> cueOf(const CsvFile::Record& record, juce::String& why)
{
    if (record.status != CsvFile::Record::Status::ok)
    {
        why = CsvFile::describe(record.status);
        return std::nullopt;
    }
    const auto& f = record.fields;
    if (f.size() < 3 || f.size() > 4)
    {
        why = "expected 3 or 4 fields, found " + juce::String(static_cast<int>(f.size()));
        return std::nullopt;
    }
    const auto position = StoreTime::read(f[2], &why);
    if (!position)
        return std::nullopt;
    return CueEntry { f[0], f[1], static_cast<float>(*position), f.size() == 4 ? f[3] : juce::String() };
}

/** The cues of a cue file's records, each with the line it starts on; the
    report is told of every other record. */
std::vector<std::pair<CueEntry, int>> cuesOf(const std::vector<CsvFile::Record>& records, SkipReport& report)
{
    std::vector<std::pair<CueEntry, int>> read;
    read.reserve(records.size());
    for (const auto& record : records)
    {
        juce::String why;
        if (auto cue = cueOf(record, why))
            read.emplace_back(std::move(*cue), record.line);
        else
            report.add(record.line, why);
    }
    return read;
}

/** The fields of a set-list line, or nothing with `why`. Titles used to be
    written without any quoting, so a line that does not read as quoted CSV
    is read the way it was written; a NUL or text that is not UTF-8 no title
    can hold, in either form. */
std::optional<std::vector<juce::String>> offsetFieldsOf(const CsvFile::Record& record, juce::String& why)
{
    using Status = CsvFile::Record::Status;
    if (record.status == Status::ok)
        return record.fields;
    const auto& raw = record.rawFirstLine;
    if (record.status == Status::nulCharacter || raw.find('\0') != std::string::npos)
        why = CsvFile::describe(Status::nulCharacter);
    else if (record.status == Status::badText || !CsvFile::isUtf8(raw.data(), raw.size()))
        why = CsvFile::describe(Status::badText);
    else
        return CsvFile::splitPlain(juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size())));
    return std::nullopt;
}

/** A set-list line's title and offset, or nothing with `why`. */
std::optional<std::pair<juce::String, double>> offsetOf(const CsvFile::Record& record, juce::String& why)
{
    const auto fields = offsetFieldsOf(record, why);
    if (!fields)
        return std::nullopt;
    if (fields->size() != 2)
    {
        why = "expected 2 fields, found " + juce::String(static_cast<int>(fields->size()));
        return std::nullopt;
    }
    const auto offset = StoreTime::read((*fields)[1], &why);
    if (!offset)
        return std::nullopt;
    return std::make_pair((*fields)[0], *offset);
}

/** The title, offset and line of each of a set-list file's lines that reads;
    the report is told of every other line. */
std::vector<std::tuple<juce::String, double, int>> offsetsOf(const std::vector<CsvFile::Record>& records,
                                                             SkipReport& report)
{
    std::vector<std::tuple<juce::String, double, int>> read;
    read.reserve(records.size());
    for (const auto& record : records)
    {
        juce::String why;
        if (const auto offset = offsetOf(record, why))
            read.emplace_back(offset->first, offset->second, record.line);
        else
            report.add(record.line, why);
    }
    return read;
}

// Room for a typical record, so the buffer rarely grows.
constexpr size_t bytesPerRecordGuess = 48;
} // namespace

//==============================================================================
CueLoader::~CueLoader()
{
    // A background save still running finishes first; this one is the last word.
    files.finish();
    saveDefaults();
}

CueKey CueLoader::makeKey(const juce::String& label, const juce::String& track)
{
    return { label.trim(), track.trim() };
}

juce::File CueLoader::defaultFile()
{
    return AppPaths::supportFolder().getChildFile("last_cues.csv");
}

void CueLoader::changed()
{
    if (onChanged)
        onChanged();
}

void CueLoader::reindex()
{
    index.clear();
    index.reserve(cues.size());
    for (size_t i = 0; i < cues.size(); ++i)
        index[makeKey(cues[i].label, cues[i].track)] = i;
}

void CueLoader::sortAndReindex()
{
    std::stable_sort(cues.begin(), cues.end(),
                     [](const CueEntry& a, const CueEntry& b) { return a.position < b.position; });
    reindex();
}

bool CueLoader::addCue(const juce::String& label, float position, const juce::String& track,
                       const juce::String& script)
{
    if (!StoreTime::holds(static_cast<double>(position)))
        return false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (index.count(makeKey(label, track)) != 0)
            return false;
        cues.push_back({ label, track, position, script });
        sortAndReindex();
    }
    changed();
    return true;
}

void CueLoader::updateCueVal(const juce::String& label, float position, const juce::String& track)
{
    if (!StoreTime::holds(static_cast<double>(position)))
        return;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto it = index.find(makeKey(label, track));
        if (it == index.end())
            return;
        auto& cue = cues[it->second];
        cue.label = label;
        cue.position = position;
        sortAndReindex();
    }
    changed();
}

std::optional<std::vector<CueEntry>> CueLoader::getAllCuesForTrack(const juce::String& track) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (track.isEmpty())
        return cues;
    std::vector<CueEntry> found;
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
    const auto oldKey = makeKey(label, track);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto it = index.find(oldKey);
        if (it == index.end())
            return false;
        const auto place = it->second;
        const auto newKey = makeKey(newLabel, newTrack);
        if (newKey != oldKey && index.count(newKey) != 0)
            return false;

        cues[place].label = newLabel;
        cues[place].track = newTrack;
        index.erase(oldKey);
        index[newKey] = place;
    }
    listeners.call([&](Listener& l) { l.cueRenamed(oldKey, newLabel, newTrack); });
    changed();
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
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto it = index.find(makeKey(label, track));
        if (it == index.end())
            return false;
        cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(it->second));
        reindex();
    }
    changed();
    return true;
}

bool CueLoader::setScript(const juce::String& label, const juce::String& track, const juce::String& script)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto it = index.find(makeKey(label, track));
        if (it == index.end())
            return false;
        auto& cue = cues[it->second];
        cue.label = label;
        cue.script = script;
    }
    changed();
    return true;
}

StoreLoadResult CueLoader::loadCues(const juce::File& file)
{
    const auto result = loadStoreFile(file, file == defaultFile(), "cue record", onLoadReport, files.backups(),
                                      [this](const std::vector<CsvFile::Record>& records, SkipReport& report) {
                                          return mergeCues(cuesOf(records, report), refuseInto(report));
                                      });
    if (result.added > 0)
        changed();
    return result;
}

int CueLoader::mergeCues(std::vector<std::pair<CueEntry, int>> read, const RefuseLine& refuse)
{
    // Appended in file order and sorted once, stably: the order adding
    // them one by one would give, without a sort per record.
    const std::lock_guard<std::mutex> hold(mutex);
    std::unordered_map<CueKey, int, CueKeyHash> fromThisFile;
    fromThisFile.reserve(read.size());
    const auto before = cues.size();
    cues.reserve(before + read.size());
    for (auto& [cue, line] : read)
    {
        const auto key = makeKey(cue.label, cue.track);
        if (index.count(key) != 0)
        {
            refuse(line, "a cue with this label and track is already stored");
            continue;
        }
        const auto [first, isNew] = fromThisFile.emplace(key, line);
        if (!isNew)
        {
            refuse(line, "same label and track as line " + juce::String(first->second));
            continue;
        }
        cues.push_back(std::move(cue));
    }
    const auto added = static_cast<int>(cues.size() - before);
    if (added > 0)
        sortAndReindex();
    return added;
}

std::string CueLoader::fileText() const
{
    // A copy shares the strings' buffers, so the lock is held only briefly
    // and a reader on the socket thread never waits for the formatting. The
    // text is built once, in a buffer that grows geometrically: time in
    // proportion to the file.
    const auto all = getCues();
    std::string text;
    text.reserve(all.size() * bytesPerRecordGuess);
    for (const auto& cue : all)
    {
        CsvFile::appendField(text, cue.label);
        text += ',';
        CsvFile::appendField(text, cue.track);
        text += ',';
        CsvFile::appendExact(text, cue.position);
        text += ',';
        CsvFile::appendField(text, cue.script);
        text += '\n';
    }
    return text;
}

bool CueLoader::saveCues(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
    return files.save(file, fileText());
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
    files.finish();
    saveDefaults();
}

juce::File TCOffsetLoader::defaultFile()
{
    return AppPaths::supportFolder().getChildFile("last_offsets.csv");
}

double TCOffsetLoader::getOffset(const juce::String& title) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto it = offsets.find(title);
    return it == offsets.end() ? 0.0 : it->second;
}

bool TCOffsetLoader::hasTitle(const juce::String& title) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return offsets.count(title) != 0;
}

std::vector<std::pair<juce::String, double>> TCOffsetLoader::getAllOffsets() const
{
    std::vector<std::pair<juce::String, double>> all;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        all.assign(offsets.begin(), offsets.end());
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return all;
}

bool TCOffsetLoader::setOffset(const juce::String& title, double seconds)
{
    if (!isOffset(seconds))
        return false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        offsets[title] = seconds;
    }
    changed();
    return true;
}

void TCOffsetLoader::addTitle(const juce::String& title)
{
    const std::lock_guard<std::mutex> hold(mutex);
    offsets.emplace(title, 0.0);
}

bool TCOffsetLoader::removeTitle(const juce::String& title)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (offsets.erase(title) == 0)
            return false;
    }
    changed();
    return true;
}

bool TCOffsetLoader::renameTitle(const juce::String& from, const juce::String& to)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (from != to && offsets.count(to) != 0)
            return false;
        const auto it = offsets.find(from);
        const double value = it == offsets.end() ? 0.0 : it->second;
        if (it != offsets.end())
            offsets.erase(it);
        offsets[to] = value;
    }
    changed();
    return true;
}

void TCOffsetLoader::changed()
{
    if (onChanged)
        onChanged();
}

StoreLoadResult TCOffsetLoader::loadOffsets(const juce::File& file)
{
    const auto result = loadStoreFile(file, file == defaultFile(), "offset line", onLoadReport, files.backups(),
                                      [this](const std::vector<CsvFile::Record>& records, SkipReport& report) {
                                          return mergeOffsets(offsetsOf(records, report), refuseInto(report));
                                      });
    if (result.added > 0)
        changed();
    return result;
}

int TCOffsetLoader::mergeOffsets(const std::vector<std::tuple<juce::String, double, int>>& read,
                                 const RefuseLine& refuse)
{
    const std::lock_guard<std::mutex> hold(mutex);
    std::unordered_map<juce::String, int> fromThisFile;
    fromThisFile.reserve(read.size());
    offsets.reserve(offsets.size() + read.size());
    int added = 0;
    for (const auto& [title, offset, line] : read)
    {
        if (const auto first = fromThisFile.find(title); first != fromThisFile.end())
        {
            refuse(line, "same title as line " + juce::String(first->second));
            continue;
        }
        if (!offsets.emplace(title, offset).second)
        {
            refuse(line, "this title is already stored");
            continue;
        }
        fromThisFile.emplace(title, line);
        ++added;
    }
    return added;
}

std::string TCOffsetLoader::fileText() const
{
    const auto all = getAllOffsets();
    std::string text;
    text.reserve(all.size() * bytesPerRecordGuess);
    for (const auto& [title, offset] : all)
    {
        CsvFile::appendField(text, title);
        text += ',';
        CsvFile::appendExact(text, offset);
        text += '\n';
    }
    return text;
}

bool TCOffsetLoader::saveOffsets(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
    return files.save(file, fileText());
}

void TCOffsetLoader::sayRefused(const juce::String& line) const
{
    sayLine(line, onLoadReport);
}

void TCOffsetLoader::loadDefaults()
{
    loadOffsets(defaultFile());
}

bool TCOffsetLoader::saveDefaults()
{
    return saveOffsets(defaultFile());
}
