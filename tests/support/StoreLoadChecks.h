// Checks both stores' file loads share: a record taken or skipped with its
// reason, every stored time of the shared table, and a skip report that names
// each of the first skipped lines with its own reason.
#pragma once

#include "StoredTimeCases.h"
#include "cues/CueLoader.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

namespace testing_support
{
/** What sets the two stores' files apart for these checks. */
template <typename Store>
struct StoreFile;

template <>
struct StoreFile<CueLoader>
{
    static constexpr const char* records = "cue record";
    static StoreLoadResult load(CueLoader& store, const juce::File& f) { return store.loadCues(f); }
};

template <>
struct StoreFile<TCOffsetLoader>
{
    static constexpr const char* records = "offset line";
    static StoreLoadResult load(TCOffsetLoader& store, const juce::File& f) { return store.loadOffsets(f); }
};

/** What one load printed on standard output, told the store's owner and returned. */
struct SeenLoad
{
    std::string printed;
    juce::StringArray told;
    StoreLoadResult result;
};

template <typename Store>
SeenLoad loadSeeing(Store& store, const juce::File& f)
{
    SeenLoad seen;
    auto& told = seen.told;
    store.onLoadReport = [&told](const juce::String& line) { told.add(line); };
    testing::internal::CaptureStdout();
    seen.result = StoreFile<Store>::load(store, f);
    seen.printed = testing::internal::GetCapturedStdout();
    store.onLoadReport = nullptr;
    return seen;
}

/** What a start-up load of the store's own file and the next save did. */
struct OwnFileRound
{
    std::string printed; ///< by the load
    std::string saved;   ///< the file after the save
    std::optional<std::string> kept; ///< its ".bak", when there is one
};

/** Lays `onDisk` out as the store's own file, loads it as at start-up and
    saves as the autosave does. */
template <typename Store>
OwnFileRound loadAndSaveTheOwnFile(Store& store, const std::string& onDisk)
{
    const auto own = Store::defaultFile();
    EXPECT_TRUE(own.replaceWithData(onDisk.data(), onDisk.size()));
    OwnFileRound round;
    testing::internal::CaptureStdout();
    store.loadDefaults();
    round.printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(store.saveDefaults());
    const auto bytesOf = [](const juce::File& f) {
        juce::MemoryBlock bytes;
        f.loadFileAsData(bytes);
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    };
    round.saved = bytesOf(own);
    if (const auto bak = own.getSiblingFile(own.getFileName() + ".bak"); bak.existsAsFile())
        round.kept = bytesOf(bak);
    return round;
}

/** Some tools write a NUL as C0 80. The store's own file holding such a
    record, then the same record without those bytes, written as
    `recordOf(name, time)` records: the first is refused whole, never cut at
    the NUL, so it cannot shadow the second as "already stored", and the
    file as written is kept before the next save. */
template <typename Store>
void expectTextNotUtf8RefusedAndTheOwnFileKept(
    const std::function<std::string(const std::string& name, const std::string& time)>& recordOf)
{
    const auto original = recordOf("abc\xC0\x80" "def", "6") + "\n" + recordOf("abc", "7") + "\n";
    Store store;
    const auto round = loadAndSaveTheOwnFile(store, original);
    const auto path = Store::defaultFile().getFullPathName().toStdString();
    EXPECT_EQ(round.printed, "Skipped 1 " + std::string(StoreFile<Store>::records) + " of " + path
                                 + " (line 1: text that is not UTF-8); it is kept as " + path
                                 + ".bak before it is next written\n");
    EXPECT_EQ(round.saved, recordOf("abc", "7") + "\n");
    EXPECT_EQ(round.kept, original);
}

/** Writes `bytes` to `f` and loads it into `store`. A record `refused` is
    null for is taken with nothing said; any other is skipped with one line,
    printed, told and returned alike, that names line 1 and a reason holding
    `refused`. True when the record was taken. */
template <typename Store>
bool expectOneRecordTakenOrSkipped(const juce::File& f, const std::string& bytes, const char* refused, Store& store)
{
    EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
    const auto seen = loadSeeing(store, f);
    if (refused == nullptr)
    {
        EXPECT_EQ(seen.printed, "");
        EXPECT_EQ(seen.result.added, 1);
        EXPECT_EQ(seen.result.skipped, 0);
        return true;
    }
    const auto start = "Skipped 1 " + std::string(StoreFile<Store>::records) + " of "
                       + f.getFullPathName().toStdString() + " (line 1: ";
    EXPECT_EQ(seen.printed.rfind(start, 0), 0u) << seen.printed;
    EXPECT_NE(seen.printed.find(refused, start.size()), std::string::npos) << seen.printed;
    EXPECT_EQ(std::count(seen.printed.begin(), seen.printed.end(), '\n'), 1) << seen.printed;
    EXPECT_EQ(seen.told.size(), 1) << "the operator is told too";
    EXPECT_EQ(seen.told[0].toStdString() + "\n", seen.printed);
    EXPECT_EQ(seen.result.report, seen.told[0]);
    EXPECT_EQ(seen.result.added, 0);
    EXPECT_EQ(seen.result.skipped, 1);
    return false;
}

/** Every stored time of the shared table, as the record `recordOf(text)` in a
    file of its own at `f`: taken (`expectHeld` then checks the store holds
    its seconds), or skipped with its reason. */
template <typename Store>
void expectEveryStoredTimeTakenOrSkipped(const juce::File& f, const std::function<std::string(const char*)>& recordOf,
                                         const std::function<void(const Store&, double seconds)>& expectHeld)
{
    for (const auto& time : storedTimeCases)
    {
        SCOPED_TRACE(std::string("time \"") + time.text + "\"");
        Store store;
        if (expectOneRecordTakenOrSkipped(f, recordOf(time.text) + "\n", time.refused, store))
            expectHeld(store, time.seconds);
    }
}

/** A file of several kinds of bad line, written as `recordOf(name, time)`
    records, at `f`: its one line names each of the first five skipped lines
    with its own reason, a huge field quoted cut short, and counts the rest. */
template <typename Store>
void expectEachSkippedLineNamedWithItsReason(
    const juce::File& f, const std::function<std::string(const std::string& name, const std::string& time)>& recordOf)
{
    const std::string huge(1 << 20, '7');
    const std::string bytes = recordOf("Good", "1") + "\n"           // 1
                              + recordOf("A", "90s") + "\n"          // 2
                              + recordOf("B", "") + "\n"             // 3
                              + recordOf("C", huge + "x") + "\n"     // 4
                              + recordOf("D\xC0\x80", "2") + "\n"    // 5: over-long NUL
                              + recordOf("E", "12abc") + "\n"        // 6
                              + recordOf("F", "abc") + "\n"          // 7
                              + recordOf("G\xED\xA0\x80", "3") + "\n"; // 8: a surrogate
    Store store;
    EXPECT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
    const auto seen = loadSeeing(store, f);
    const auto expected = "Skipped 7 " + std::string(StoreFile<Store>::records) + "s of "
                          + f.getFullPathName().toStdString()
                          + " (line 2: \"90s\" is not a number; line 3: it is empty; line 4: \"" + huge.substr(0, 40)
                          + "\xE2\x80\xA6\" is not a number; line 5: text that is not UTF-8; line 6: \"12abc\" is not a "
                            "number; and 2 more)";
    EXPECT_EQ(seen.printed, expected + "\n");
    EXPECT_EQ(seen.result.report.toStdString(), expected);
    EXPECT_EQ(seen.result.added, 1);
    EXPECT_EQ(seen.result.skipped, 7);
}
} // namespace testing_support
