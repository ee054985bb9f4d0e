// The time-offset store: its CSV file (old unquoted lines, quoted titles,
// times, precision, unreadable lines), look-ups, and saves that lose nothing.
#include "cues/CueLoader.h"
#include "FileTestHelpers.h"
#include "SaveWorkCheck.h"
#include "StoreLoadChecks.h"
#include "showcontrol/TimecodeEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

namespace
{
class OffsetStore : public testing_support::SaveWorkTest {};
} // namespace

TEST_F(OffsetStore, LinesOfTheFile)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string line;
        const char* refused; // the reason a refused line is skipped for; nullptr: it loads
        std::string title;   // UTF-8
        double offset;
    };
    const Case cases[] = {
        { "Intro,10", nullptr, "Intro", 10.0 },
        { "Intro,0:1:2:15", nullptr, "Intro", 62.5 },
        { "Intro,0:1:2", "not a time in H:M:S:F", "", 0 },
        { ",5", nullptr, "", 5.0 },
        { " Padded ,1", nullptr, " Padded ", 1.0 },
        { "Intro, 90.5 ", nullptr, "Intro", 90.5 },
        { "NoComma", "expected 2 fields", "", 0 },
        { "A,B,C", "expected 2 fields", "", 0 },
        { "Don't \"Stop\",7", nullptr, "Don't \"Stop\"", 7.0 }, // written unquoted by older versions
        { "\"Open quote,8", nullptr, "\"Open quote", 8.0 },
        { "\"Comma, inside\",9", nullptr, "Comma, inside", 9.0 },
        { "Caf\xc3\xa9,11", nullptr, "Caf\xc3\xa9", 11.0 },
        { "Bytes\xff,1", "not UTF-8", "", 0 },
        { "Intro,0:1:2x:15", "not a number", "", 0 },
        // A NUL is a character no title can hold, never a line end.
        { "nul\0inside,5"s, "NUL", "", 0 },
        { "\"nu\0l\",5"s, "NUL", "", 0 },
        { "Don't \"Stop\",7\0"s, "NUL", "", 0 }, // also in a line read the old way
        // Text that is not UTF-8 is refused whole, never cut or changed.
        { "abc\xC0\x80" "def,6", "not UTF-8", "", 0 }, // an over-long NUL
        { "x\xE0\x80\x80y,6", "not UTF-8", "", 0 },
        { "z\xC1\xBFq,6", "not UTF-8", "", 0 },
        { "s\xED\xA0\x80,6", "not UTF-8", "", 0 },    // a surrogate
        { "cut\xE2\x82,6", "not UTF-8", "", 0 },       // a sequence cut short
        { "Don't \"St\xC0\x80op\",7", "not UTF-8", "", 0 }, // also in a line read the old way
        { "Don't \"Stop\xF0\x9F\",7", "not UTF-8", "", 0 },
        // A byte-order mark is not part of the first title.
        { "\xEF\xBB\xBF" "BOM Track,5", nullptr, "BOM Track", 5.0 },
        { "\xEF\xBB\xBF\"BOM, quoted\",5", nullptr, "BOM, quoted", 5.0 },
        { "\xEF\xBB\xBF" "Don't \"Stop\",7", nullptr, "Don't \"Stop\"", 7.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        TCOffsetLoader store;
        if (!testing_support::expectOneRecordTakenOrSkipped(file("lines.csv"), c.line + "\r\n", c.refused, store))
        {
            EXPECT_TRUE(store.getAllOffsets().empty());
            continue;
        }
        const auto all = store.getAllOffsets();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].first, juce::String::fromUTF8(c.title.c_str()));
        EXPECT_EQ(all[0].second, c.offset);
    }

    // An offset is taken as written or not at all, as a cue's position is.
    testing_support::expectEveryStoredTimeTakenOrSkipped<TCOffsetLoader>(
        file("time.csv"), [](const char* time) { return std::string("T,") + time; },
        [](const TCOffsetLoader& store, double seconds) {
            ASSERT_TRUE(store.hasTitle("T"));
            EXPECT_EQ(store.getOffset("T"), seconds);
        });
}

// Spreadsheet programs save CSV with a byte-order mark: it is not part of the
// first title, so that track's offset is found, and the next save writes none.
TEST_F(OffsetStore, AByteOrderMarkIsNeitherReadNorWrittenBack)
{
    TCOffsetLoader store;
    const auto round = testing_support::loadAndSaveTheOwnFile(store, "\xEF\xBB\xBF" "BOM Track,5\nNext,6\n");
    EXPECT_EQ(round.printed, "");
    EXPECT_TRUE(store.hasTitle("BOM Track"));
    EXPECT_EQ(store.getOffset("BOM Track"), 5.0);
    EXPECT_EQ(round.saved, "BOM Track,5\nNext,6\n");
    EXPECT_EQ(round.kept, std::nullopt) << "nothing was lost";

    // A title of its own that starts with that character keeps it.
    const auto marked = juce::String::fromUTF8("\xEF\xBB\xBF" "Mark");
    ASSERT_TRUE(store.setOffset(marked, -1.0));
    ASSERT_TRUE(store.saveDefaults());
    TCOffsetLoader reread;
    reread.loadDefaults();
    EXPECT_EQ(reread.getAllOffsets(), store.getAllOffsets());
}

TEST_F(OffsetStore, TextThatIsNotUtf8IsRefusedAndTheFileKept)
{
    testing_support::expectTextNotUtf8RefusedAndTheOwnFileKept<TCOffsetLoader>(
        [](const std::string& title, const std::string& time) { return title + "," + time; });
}

// One line for a file's skipped lines names each of the first five with
// its own reason, quotes a huge field cut short, and counts the others.
TEST_F(OffsetStore, EachSkippedLineIsNamedWithItsReason)
{
    testing_support::expectEachSkippedLineNamedWithItsReason<TCOffsetLoader>(
        file("kinds.csv"), [](const std::string& title, const std::string& time) { return title + "," + time; });
}

// Ten days is 2^19 to 2^20 seconds, where a float's step is a sixteenth of
// a second: more than a frame at 25 fps. Any offset the store takes reaches
// the timecode to the frame, set, saved, read back or read from a file.
TEST_F(OffsetStore, AnOffsetNearTenDaysReachesTheTimecodeExactToTheFrame)
{
    const auto label = [](double offset) {
        TimecodeEngine engine;
        TimecodeEngine::Params params;
        params.fps = 25.0;
        engine.setTimecode(100.0, offset, params);
        const auto tc = engine.current().load();
        char text[16];
        std::snprintf(text, sizeof(text), "%02d:%02d:%02d:%02d", int(tc.hours), int(tc.mins), int(tc.secs),
                      int(tc.frame));
        return std::string(text);
    };
    // 863999.96 + 100 s is 864099.96 s: frame 24 of second 99 past ten days.
    const auto f = write("far.csv", "Far,863999.96\nBack,-863999.96\n");
    TCOffsetLoader store;
    store.loadOffsets(f);
    EXPECT_EQ(store.getOffset("Far"), 863999.96);
    EXPECT_EQ(label(store.getOffset("Far")), "00:01:39:24");
    EXPECT_EQ(store.getOffset("Back"), -863999.96);

    ASSERT_TRUE(store.setOffset("Set", 863999.96));
    ASSERT_TRUE(store.saveOffsets(f));
    EXPECT_EQ(read(f), "Back,-863999.96\nFar,863999.96\nSet,863999.96\n") << "written as typed, read back exactly";
    TCOffsetLoader reread;
    reread.loadOffsets(f);
    EXPECT_EQ(reread.getOffset("Set"), 863999.96);
    EXPECT_EQ(label(reread.getOffset("Set")), "00:01:39:24");
}

TEST_F(OffsetStore, TitlesAndOffsetsReadBackUnchanged)
{
    const std::vector<std::pair<juce::String, double>> entries = {
        { "Plain", 0.0 },
        { "Comma, title", 90.5 },
        { "Quote \"q\"", 3723.25 },
        { "\"Whole\"", 3723.456f }, // as an older store held it
        { "Line\nbreak\r\nand\rCR", 12345.678 },
        { juce::String::fromUTF8(u8"東京 ▶️"), -5.0 },
        { "  spaces  ", 0.1 },
        { "", 86399.99 },
        { "Third", 1.0 / 3.0 },
        { "Tiny", 1e-300 },
        { "Limit", -864000.0 },
    };
    TCOffsetLoader saved;
    for (const auto& [title, offset] : entries)
        ASSERT_TRUE(saved.setOffset(title, offset));
    const auto f = file("round.csv");
    ASSERT_TRUE(saved.saveOffsets(f));

    TCOffsetLoader loaded;
    testing::internal::CaptureStdout();
    loaded.loadOffsets(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(loaded.offsets.size(), entries.size());
    for (const auto& [title, offset] : entries)
    {
        SCOPED_TRACE(title);
        ASSERT_TRUE(loaded.hasTitle(title));
        EXPECT_EQ(loaded.getOffset(title), offset);
    }

    const auto first = read(f);
    ASSERT_TRUE(loaded.saveOffsets(f));
    EXPECT_EQ(read(f), first) << "saving a loaded store changes nothing";
}

TEST_F(OffsetStore, PlainTitlesAreWrittenAsBefore)
{
    TCOffsetLoader store;
    store.setOffset("Intro", 90.5f);
    store.setOffset("Outro", 3723.25f);
    store.setOffset("Opener", 0.0f);
    const auto f = file("plain.csv");
    ASSERT_TRUE(store.saveOffsets(f));
    EXPECT_EQ(read(f), "Opener,0\nIntro,90.5\nOutro,3723.25\n");

    TCOffsetLoader empty;
    ASSERT_TRUE(empty.saveOffsets(f));
    EXPECT_EQ(read(f), "");
}

TEST_F(OffsetStore, LookupsAndEdits)
{
    TCOffsetLoader store;
    EXPECT_TRUE(store.getAllOffsets().empty());
    EXPECT_EQ(store.getOffset("Missing"), 0.0f);
    EXPECT_TRUE(store.offsets.empty()) << "a look-up never inserts";

    store.setOffset("c", 30.0f);
    store.setOffset("a", 10.0f);
    store.setOffset("b", 20.0f);
    const auto all = store.getAllOffsets();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].second, 10.0f);
    EXPECT_EQ(all[1].second, 20.0f);
    EXPECT_EQ(all[2].second, 30.0f);

    EXPECT_FALSE(store.setOffset("a", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.setOffset("a", std::numeric_limits<double>::infinity()));
    // Ten days either way, as the global offset.
    EXPECT_FALSE(store.setOffset("a", 864000.04));
    EXPECT_FALSE(store.setOffset("a", -1e12));
    EXPECT_EQ(store.getOffset("a"), 10.0f);
    EXPECT_TRUE(store.setOffset("edge", 864000.0));
    EXPECT_TRUE(store.setOffset("edge", -864000.0));
    EXPECT_EQ(store.getOffset("edge"), -864000.0);
    EXPECT_TRUE(store.removeTitle("edge"));

    store.addTitle("a");
    store.addTitle("new");
    EXPECT_EQ(store.getOffset("a"), 10.0f) << "an existing offset stays";
    EXPECT_TRUE(store.hasTitle("new"));

    EXPECT_FALSE(store.renameTitle("a", "b")) << "another title's offset is never overwritten";
    EXPECT_EQ(store.getOffset("a"), 10.0f);
    EXPECT_EQ(store.getOffset("b"), 20.0f);
    EXPECT_TRUE(store.renameTitle("a", "z"));
    EXPECT_FALSE(store.hasTitle("a"));
    EXPECT_EQ(store.getOffset("z"), 10.0f);
    EXPECT_TRUE(store.renameTitle("ghost", "made"));
    EXPECT_TRUE(store.hasTitle("made"));
    EXPECT_TRUE(store.renameTitle("made", "made"));
    EXPECT_TRUE(store.hasTitle("made"));

    EXPECT_TRUE(store.removeTitle("made"));
    EXPECT_FALSE(store.removeTitle("made"));
}

TEST_F(OffsetStore, ImportMergesAndTheFirstLineWins)
{
    const auto f = write("import.csv", "Intro,10\nIntro,20\nStored,99\nOther,0:0:1:15");
    TCOffsetLoader store;
    juce::StringArray told;
    store.onLoadReport = [&](const juce::String& line) { told.add(line); };
    store.setOffset("Stored", 1.0f);
    testing::internal::CaptureStdout();
    const auto result = store.loadOffsets(f);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.getOffset("Intro"), 10.0f);
    EXPECT_EQ(store.getOffset("Stored"), 1.0f);
    EXPECT_EQ(store.getOffset("Other"), 1.5f);

    // The load says what it did, with the line it printed and told.
    EXPECT_EQ(result.added, 2);
    EXPECT_EQ(result.skipped, 2);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(result.report, told[0]);
    EXPECT_EQ(result.report, "Skipped 2 offset lines of " + f.getFullPathName()
                                 + " (line 2: same title as line 1; line 3: this title is already stored)");

    for (const auto& none : { store.loadOffsets(file("missing.csv")), store.loadOffsets(home.supportFolder()) })
    {
        EXPECT_EQ(none.added, 0);
        EXPECT_EQ(none.skipped, 0);
        EXPECT_EQ(none.report, "");
    }
    EXPECT_EQ(store.offsets.size(), 3u);
}

TEST_F(OffsetStore, UnreadLinesAreKeptInBackupBeforeTheFirstOverwrite)
{
    const std::string original = "Good,1\nno comma here\nA,B,C\nAlso good,2\nT,inf\nTrack 9,abc\nTrack 8,12abc\n"
                                 "Far,1e12\n";
    const auto f = write("last_offsets.csv", original);
    TCOffsetLoader store;
    testing::internal::CaptureStdout();
    store.loadOffsets(f);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.offsets.size(), 2u);
    const auto path = f.getFullPathName().toStdString();
    EXPECT_EQ(out, "Skipped 6 offset lines of " + path
                       + " (line 2: expected 2 fields, found 1; line 3: expected 2 fields, found 3; line 5: \"inf\" is not a number; line 6: \"abc\" is "
                         "not a number; line 7: \"12abc\" is not a number; and 1 more); it is kept as "
                       + path + ".bak before it is next written\n");

    const auto bak = f.getSiblingFile("last_offsets.csv.bak");
    ASSERT_TRUE(store.saveOffsets(f));
    EXPECT_EQ(read(bak), original);
    EXPECT_EQ(read(f), "Good,1\nAlso good,2\n");
    ASSERT_TRUE(bak.deleteFile());
    ASSERT_TRUE(store.saveOffsets(f));
    EXPECT_FALSE(bak.exists()) << "kept once";
}

TEST_F(OffsetStore, FailedWritesLeaveTheOldFile)
{
    const auto f = write("last_offsets.csv", "Keep,1\n");
    TCOffsetLoader store;
    for (int i = 0; i < 200; ++i)
        store.setOffset("A long track title number " + juce::String(i), static_cast<float>(i));

    bool saved = true;
    {
        testing_support::FileSizeLimit limit(512); // the disk fills up in the middle of the write
        saved = store.saveOffsets(f);
    }

    EXPECT_FALSE(saved);
    EXPECT_EQ(read(f), "Keep,1\n");
    EXPECT_EQ(home.supportFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no stray temporary file";
    EXPECT_FALSE(store.saveOffsets(f.getChildFile("x.csv"))) << "parent path is a file";
    EXPECT_FALSE(store.saveOffsets(juce::File()));
}

TEST_F(OffsetStore, DestructorSavesAndLookupsRunBesideEdits)
{
    EXPECT_EQ(TCOffsetLoader::defaultFile(), home.supportFolder().getChildFile("last_offsets.csv"));
    {
        TCOffsetLoader store;
        store.setOffset("Song", 62.5f);

        // The socket thread reads while the message thread edits.
        std::atomic<bool> stop { false };
        std::atomic<int> reads { 0 };
        std::thread reader([&] {
            while (!stop)
            {
                const float v = store.getOffset("Song");
                EXPECT_TRUE(v == 62.5f || v == 1.0f);
                ++reads;
            }
        });
        for (int i = 0; i < 2000; ++i)
        {
            store.addTitle("T" + juce::String(i)); // rehashes the map under the reader
            store.setOffset("Song", (i % 2) != 0 ? 1.0f : 62.5f);
        }
        store.setOffset("Song", 62.5f);
        EXPECT_TRUE(testing_support::waitUntil([&] { return reads > 0; }, std::chrono::seconds(5)));
        stop = true;
        reader.join();
    }
    TCOffsetLoader next;
    next.loadDefaults();
    EXPECT_EQ(next.getOffset("Song"), 62.5f);
    EXPECT_EQ(next.offsets.size(), 2001u);
}

TEST_F(OffsetStore, LoadEdgeCasesAndTheFileAfterTheNextSave)
{
    struct Case
    {
        StoreRound round;
        std::vector<std::pair<const char*, double>> loaded; // in getAllOffsets order
    };
    const std::string dup = "Intro,10\nOutro,20\nIntro,30\n\"Intro\",40\n";
    const Case cases[] = {
        { { "clean", "Intro,10\nOutro,20\n", false, false, {}, true, "Intro,10\nOutro,20\n", "" },
          { { "Intro", 10.0 }, { "Outro", 20.0 } } },
        { { "unreadable file", "Intro,10\n", true, false, {}, true, "", "Intro,10\n" }, {} },
        { { "unreadable file, nowhere to keep it", "Intro,10\n", true, true, {}, false, "Intro,10\n", "" }, {} },
        { { "duplicate titles", dup, false, false, { 3, 4 }, true, "Intro,10\nOutro,20\n", dup },
          { { "Intro", 10.0 }, { "Outro", 20.0 } } },
        { { "duplicate titles, nowhere to keep them", dup, false, true, { 3, 4 }, false, dup, "" },
          { { "Intro", 10.0 }, { "Outro", 20.0 } } },
        { { "unreadable lines", "Intro,10\nno comma\nOutro,nan\n", false, false, { 2, 3 }, true, "Intro,10\n",
            "Intro,10\nno comma\nOutro,nan\n" },
          { { "Intro", 10.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.round.name);
        TCOffsetLoader store; // its destructor saves again; each case starts from a fresh file
        runStoreRound(
            "last_offsets.csv", c.round, [&](const juce::File& f) { store.loadOffsets(f); },
            [&](const juce::File& f) { return store.saveOffsets(f); });

        const auto all = store.getAllOffsets();
        ASSERT_EQ(all.size(), c.loaded.size());
        for (size_t i = 0; i < all.size(); ++i)
        {
            EXPECT_EQ(all[i].first, c.loaded[i].first);
            EXPECT_EQ(all[i].second, c.loaded[i].second);
        }
    }
}

// A load's line names the file and what it skipped. Only the store's own
// file, which the program writes next, is promised a backup: an imported
// file is never written by the program.
TEST_F(OffsetStore, OnlyTheStoresOwnFileIsPromisedABackup)
{
    const auto load = [](const juce::File& f) {
        TCOffsetLoader store;
        store.loadOffsets(f);
    };
    expectOnlyTheOwnFileIsPromisedABackup(TCOffsetLoader::defaultFile(), "Good,1\nbroken\n",
                                          "Skipped 1 offset line of ", " (line 2: expected 2 fields, found 1)", load);
}

TEST_F(OffsetStore, SaveWorkGrowsWithTheFileNotItsSquare)
{
    expectSaveWorkGrowsWithTheFile<TCOffsetLoader>(
        [](int i) { return "Track " + std::to_string(i) + "," + std::to_string(i) + "\n"; }, &TCOffsetLoader::loadOffsets,
        &TCOffsetLoader::saveOffsets, [](const TCOffsetLoader& store) { return store.getAllOffsets().size(); });
}
