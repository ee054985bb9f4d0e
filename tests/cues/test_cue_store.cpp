// The cue store: its CSV file (quoting, times, precision, unreadable
// records), the key and sort rules, and that saving never loses data.
#include "base/CsvFile.h"
#include "cues/CueLoader.h"
#include "FileTestHelpers.h"
#include "SaveWorkCheck.h"
#include "StoreLoadChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace
{
using testing_support::FileSizeLimit;

class CueStore : public testing_support::SaveWorkTest {};

void expectSame(const std::vector<CueEntry>& expected, const std::vector<CueEntry>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("cue " + std::to_string(i));
        EXPECT_EQ(expected[i].label, actual[i].label);
        EXPECT_EQ(expected[i].track, actual[i].track);
        EXPECT_EQ(expected[i].position, actual[i].position);
        EXPECT_EQ(expected[i].script, actual[i].script);
    }
}

/** Loads the file into the store; returns what the load printed. */
std::string loadPrinting(CueLoader& store, const juce::File& f)
{
    testing::internal::CaptureStdout();
    store.loadCues(f);
    return testing::internal::GetCapturedStdout();
}

std::vector<juce::String> labelsOf(const CueLoader& store)
{
    std::vector<juce::String> labels;
    for (const auto& c : store.getCues())
        labels.push_back(c.label);
    return labels;
}

void expectIndexConsistent(const CueLoader& store)
{
    ASSERT_EQ(store.index.size(), store.cues.size());
    for (size_t i = 0; i < store.cues.size(); ++i)
    {
        const auto it = store.index.find(CueLoader::makeKey(store.cues[i].label, store.cues[i].track));
        ASSERT_NE(it, store.index.end());
        EXPECT_EQ(it->second, i);
        if (i > 0)
            EXPECT_LE(store.cues[i - 1].position, store.cues[i].position);
    }
}
} // namespace

TEST_F(CueStore, FieldsOfEveryKindReadBackUnchanged)
{
    const std::vector<CueEntry> cases = {
        { "Drop, big", "Song, The", 1.0f, "midi(1, 2)" },
        { "\"Intro\"", "Say \"hi\"", 2.0f, "\"quoted\"" },
        { "Two\nlines", "CR\rand CRLF\r\n", 3.0f, "a = 1\nb = 2\r\nc = 3\rd = 4\n" },
        { juce::String::fromUTF8(u8"Ünïcødé ✏️"), juce::String::fromUTF8(u8"Café del Mar — 東京"), 4.0f,
          juce::String::fromUTF8(u8"-- ▶️ ✓") },
        { "Empty script", "Song", 5.0f, "" },
        { "  padded  ", " Song ", 6.0f, "  x  " },
        { "\"", "", 7.0f, "\"\"" },
        { "", "no label", 8.0f, "," },
        { "CR only", "Song", 9.0f, "x\ry" },
    };

    CueLoader saved;
    for (const auto& c : cases)
        ASSERT_TRUE(saved.addCue(c.label, c.position, c.track, c.script)) << c.label;
    const auto f = file("round.csv");
    ASSERT_TRUE(saved.saveCues(f));

    CueLoader loaded;
    EXPECT_EQ(loadPrinting(loaded, f), "");
    expectSame(cases, loaded.getCues());
    EXPECT_FALSE(f.getSiblingFile("round.csv.bak").exists());
}

TEST_F(CueStore, PlainFieldsAreWrittenAsBefore)
{
    CueLoader store;
    store.addCue("Intro", 12.5f, "Song", "");
    store.addCue("Drop", 90.0f, "Song", "send(1)");
    store.addCue("Out, late", 6000.1235f, "Song", "a\nb");
    store.addCue("Big", 654321.0f, "Song", "");
    const auto f = file("plain.csv");
    ASSERT_TRUE(store.saveCues(f));
    EXPECT_EQ(read(f), "Intro,Song,12.5,\n"
                       "Drop,Song,90,send(1)\n"
                       "\"Out, late\",Song,6000.1235,\"a\nb\"\n"
                       "Big,Song,654321,\n");

    CueLoader empty;
    ASSERT_TRUE(empty.saveCues(f));
    EXPECT_EQ(read(f), "");
}

// A cue's position is read as the set list's offsets are and as the cue
// table takes a typed Position: the whole field a number of seconds or
// H:M:S:F within ten days, or the record is skipped with the reason.
TEST_F(CueStore, RecordsOfTheFile)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string record;
        const char* refused; // the reason a refused record is skipped for; nullptr: it loads
        const char* label;
        double position;
        const char* script;
    };
    const Case cases[] = {
        // A clock time keeps its script as a number of seconds does.
        { "Intro,Song,1:2:3:15,x", nullptr, "Intro", 3723.5, "x" },
        { "Drop,Track A,0:1:30:0,\"sendOSC(\"\"/x\"\", 1)\"", nullptr, "Drop", 90.0, "sendOSC(\"/x\", 1)" },
        { "Drop,Song,12.5,go()", nullptr, "Drop", 12.5, "go()" },
        { "Intro,Song", "expected 3 or 4 fields, found 2", "", 0, "" },
        { "A,B,1,s,extra", "expected 3 or 4 fields, found 5", "", 0, "" },
        // A NUL is a character no field can hold, never a line end.
        { "Cue\0X,Song,1"s, "NUL", "", 0, "" },
        { "\"Cu\0e\",Song,1"s, "NUL", "", 0, "" },
        { "Cue,Song,1,\"a\nb\0\""s, "NUL", "", 0, "" },
        // Text that is not UTF-8 is refused whole, never cut or changed.
        { "abc\xC0\x80" "def,T,6,", "not UTF-8", "", 0, "" },           // an over-long NUL
        { "x\xE0\x80\x80y,T,6,", "not UTF-8", "", 0, "" },             // over-long, three bytes
        { "z\xC1\xBFq,T,6,", "not UTF-8", "", 0, "" },                  // over-long '?'
        { "s\xED\xA0\x80,T,6,", "not UTF-8", "", 0, "" },              // a surrogate
        { "big\xF4\x90\x80\x80,T,6,", "not UTF-8", "", 0, "" },       // beyond U+10FFFF
        { "cut\xE2\x82,T,6,", "not UTF-8", "", 0, "" },                 // a sequence cut short
        { "T,S,6,\"end\xF0\x9F\x98\"", "not UTF-8", "", 0, "" },      // cut short at a field's end
        { "lone\x80,T,6,", "not UTF-8", "", 0, "" },                     // a continuation byte alone
        { "\xEF\xBB\xBF" "Bad\xFF,T,6,", "not UTF-8", "", 0, "" },
        // A byte-order mark is not part of the first field.
        { "\xEF\xBB\xBF" "Intro,Song,1,go()", nullptr, "Intro", 1.0, "go()" },
        { "\xEF\xBB\xBF\"Intro, quoted\",Song,2", nullptr, "Intro, quoted", 2.0, "" },
        { "\xF0\x9F\xAB\xA7 Bubbles,Song,3", nullptr, "\xF0\x9F\xAB\xA7 Bubbles", 3.0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.record);
        CueLoader store;
        if (!testing_support::expectOneRecordTakenOrSkipped(file("record.csv"), c.record + "\n", c.refused, store))
        {
            EXPECT_TRUE(store.getCues().empty());
            continue;
        }
        const auto cues = store.getCues();
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].label, juce::String::fromUTF8(c.label));
        EXPECT_EQ(cues[0].position, static_cast<float>(c.position));
        EXPECT_EQ(cues[0].script, juce::String(c.script));
    }

    testing_support::expectEveryStoredTimeTakenOrSkipped<CueLoader>(
        file("time.csv"), [](const char* time) { return std::string("Cue,Song,") + time + ",go()"; },
        [](const CueLoader& store, double seconds) {
            const auto cues = store.getCues();
            ASSERT_EQ(cues.size(), 1u);
            EXPECT_EQ(cues[0].position, static_cast<float>(seconds));
            EXPECT_EQ(cues[0].script, "go()") << "a script whatever form its time is written in";
        });
}

// The files' reader takes as text exactly what Unicode calls UTF-8: every
// scalar value in its shortest form, and no over-long form, surrogate, value
// beyond U+10FFFF, sequence cut short or byte out of place.
TEST(CsvFileText, IsUtf8ExactlyForEveryScalarValueInItsShortestForm)
{
    const auto encode = [](uint32_t value, int length) {
        static constexpr unsigned char leads[] = { 0, 0x00, 0xC0, 0xE0, 0xF0 };
        std::string bytes(static_cast<size_t>(length), '\0');
        for (int i = length - 1; i > 0; --i, value >>= 6)
            bytes[static_cast<size_t>(i)] = static_cast<char>(0x80 | (value & 0x3F));
        bytes[0] = static_cast<char>(leads[length] | value);
        return bytes;
    };
    const auto shortest = [](uint32_t value) { return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4; };
    std::vector<std::string> wrong;
    const auto expect = [&](const std::string& bytes, bool utf8) {
        if (CsvFile::isUtf8(bytes.data(), bytes.size()) != utf8 && wrong.size() < 10)
            wrong.push_back(juce::String::toHexString(bytes.data(), static_cast<int>(bytes.size())).toStdString());
    };

    for (uint32_t value = 0; value <= 0x10FFFF; ++value)
    {
        const auto bytes = encode(value, shortest(value));
        expect(bytes, value < 0xD800 || value > 0xDFFF);
        expect("a" + bytes + "b", value < 0xD800 || value > 0xDFFF);
        for (int longer = shortest(value) + 1; longer <= 4; ++longer)
            expect(encode(value, longer), false);
        if (bytes.size() > 1)
            expect(bytes.substr(0, bytes.size() - 1) + "x", false);
    }
    for (uint32_t value = 0x110000; value <= 0x1FFFFF; value += 0x1001)
        expect(encode(value, 4), false);
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        if (byte <= 0xC1 || byte >= 0xF5)
            expect(std::string(1, static_cast<char>(byte)) + "\x80\x80\x80", false);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

TEST_F(CueStore, UnreadableRecordsAreSkippedReportedAndKeptInBackup)
{
    const std::string original = "Good1,Song,1,a()\n"        // 1
                                 "Short,Song\n"               // 2: too few fields
                                 "Bad,So\"ng,2\n"             // 3: stray quote
                                 "Good2,Song,3\r\n"           // 4
                                 "X,\"Y\"z,4\n"               // 5: text after the closing quote
                                 "\n"                         // 6: blank, ignored
                                 "\"Open,Song,5\n"            // 7: the quote closes on line 8, text follows it
                                 "Good3,Song,6,\"multi\nline\"\n" // 8-9
                                 "Nan,Song,nan\n"             // 10
                                 "Bytes,\xff\xfe,7\n";        // 11: not UTF-8
    const auto f = write("last_cues.csv", original);

    CueLoader store;
    const auto out = loadPrinting(store, f);
    EXPECT_EQ(labelsOf(store), (std::vector<juce::String> { "Good1", "Good2", "Good3" }));
    EXPECT_EQ(store.findCue("Good3", "Song")->script, "multi\nline");

    const auto path = f.getFullPathName().toStdString();
    EXPECT_EQ(out, "Skipped 6 cue records of " + path
                       + " (line 2: expected 3 or 4 fields, found 2; lines 3, 5, 7: a stray double quote; line 10: \"nan\" is not a number; and 1 more); it is kept as "
                       + path + ".bak before it is next written\n");

    const auto bak = f.getSiblingFile("last_cues.csv.bak");
    EXPECT_FALSE(bak.exists()) << "nothing is written before the first save";
    ASSERT_TRUE(store.saveCues(f));
    EXPECT_EQ(read(bak), original);
    EXPECT_NE(read(f), original);

    // Kept once: later saves leave the backup alone.
    ASSERT_TRUE(bak.deleteFile());
    ASSERT_TRUE(store.saveCues(f));
    EXPECT_FALSE(bak.exists());
}

// Positions the program cannot take as written are skipped, never saved
// changed: the other cues load, and the file as written is kept aside before
// the next save writes the store's own file.
TEST_F(CueStore, HostilePositionsAreSkippedAndTheFileKeptBeforeTheNextSave)
{
    using namespace std::string_literals;
    const auto original = "Good1,Song,1,a()\n"       // 1
                          "Empty,Song,\n"             // 2
                          "Letters,Song,abc\n"        // 3
                          "Tail,Song,12abc,b()\n"     // 4
                          "Frames,Song,0:0:1.5:0\n"   // 5
                          "Huge,Song,99999999:0:0:0\n" // 6
                          "Wraps,Song,1193047:0:0:0\n" // 7
                          "Good2,Song,0:0:2:0\n"      // 8
                          "nul\0inside,Song,5\n"      // 9
                          "Multi,Song,4,\"x\n\0y\"\n"  // 10-11: skipped whole
                          "Good3,Song,3,c()\n"s;      // 12
    const auto f = write("last_cues.csv", original);
    CueLoader store;
    const auto out = loadPrinting(store, f);
    EXPECT_EQ(labelsOf(store), (std::vector<juce::String> { "Good1", "Good2", "Good3" }));
    const auto path = f.getFullPathName().toStdString();
    EXPECT_EQ(out, "Skipped 8 cue records of " + path
                       + " (line 2: it is empty; line 3: \"abc\" is not a number; line 4: \"12abc\" is not a number; "
                         "line 5: \"0:0:1.5:0\" is not a time in H:M:S:F with whole numbers; line 6: \"99999999:0:0:0\" "
                         "is beyond ten days; and 3 more); it is kept as "
                       + path + ".bak before it is next written\n");

    ASSERT_TRUE(store.saveCues(f));
    EXPECT_EQ(read(f.getSiblingFile("last_cues.csv.bak")), original);
    EXPECT_EQ(read(f), "Good1,Song,1,a()\nGood2,Song,2,\nGood3,Song,3,c()\n");
}

TEST_F(CueStore, TextThatIsNotUtf8IsRefusedAndTheFileKept)
{
    testing_support::expectTextNotUtf8RefusedAndTheOwnFileKept<CueLoader>(
        [](const std::string& label, const std::string& time) { return label + ",T," + time + ",go()"; });
}

// Spreadsheet programs save CSV with a byte-order mark: it is not part of the
// first label, and the next save writes none.
TEST_F(CueStore, AByteOrderMarkIsNeitherReadNorWrittenBack)
{
    CueLoader store;
    const auto round = testing_support::loadAndSaveTheOwnFile(store, "\xEF\xBB\xBF" "Intro,Song,1,go()\nOutro,Song,2\n");
    EXPECT_EQ(round.printed, "");
    EXPECT_EQ(labelsOf(store), (std::vector<juce::String> { "Intro", "Outro" }));
    EXPECT_EQ(round.saved, "Intro,Song,1,go()\nOutro,Song,2,\n");
    EXPECT_EQ(round.kept, std::nullopt) << "nothing was lost";

    // A label of its own that starts with that character keeps it.
    const auto marked = juce::String::fromUTF8("\xEF\xBB\xBF" "Mark");
    ASSERT_TRUE(store.addCue(marked, 0.0f, "Song", ""));
    ASSERT_TRUE(store.saveDefaults());
    CueLoader reread;
    reread.loadDefaults();
    EXPECT_EQ(labelsOf(reread), (std::vector<juce::String> { marked, "Intro", "Outro" }));
}

// A cue written H:M:S:F keeps its script from the start-up load through the
// next save, as one written in seconds does.
TEST_F(CueStore, AClockFormCueKeepsItsScriptThroughStartUpAndSave)
{
    CueLoader store;
    const auto round = testing_support::loadAndSaveTheOwnFile(store, "Drop,Track A,0:1:30:0,\"sendOSC(\"\"/drop\"\", 1)\"\n"
                                                                     "Late,Track A,1:0:0:15,\"a = 1\nb = 2\"\n");
    EXPECT_EQ(round.printed, "");
    ASSERT_EQ(store.getCues().size(), 2u);
    EXPECT_EQ(store.findCue("Drop", "Track A")->script, "sendOSC(\"/drop\", 1)");
    EXPECT_EQ(store.findCue("Drop", "Track A")->position, 90.0f);
    EXPECT_EQ(store.findCue("Late", "Track A")->script, "a = 1\nb = 2");
    EXPECT_EQ(round.saved, "Drop,Track A,90,\"sendOSC(\"\"/drop\"\", 1)\"\nLate,Track A,3600.5,\"a = 1\nb = 2\"\n");
    EXPECT_EQ(round.kept, std::nullopt);
}

// One line for a file's skipped records names each of the first five with
// its own reason, quotes a huge field cut short, and counts the others.
TEST_F(CueStore, EachSkippedLineIsNamedWithItsReason)
{
    int n = 0;
    testing_support::expectEachSkippedLineNamedWithItsReason<CueLoader>(
        file("kinds.csv"), [&n](const std::string& label, const std::string& time) {
            return label + ",Song," + time + ",go(" + std::to_string(++n) + ")";
        });
}

TEST_F(CueStore, NoOverwriteWhenTheBackupCannotBeKept)
{
    const std::string original = "Good,Song,1\nbroken\n";
    const auto f = write("last_cues.csv", original);
    ASSERT_TRUE(f.getSiblingFile("last_cues.csv.bak").createDirectory());

    CueLoader store;
    testing::internal::CaptureStdout();
    store.loadCues(f);
    EXPECT_FALSE(store.saveCues(f));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read(f), original);
}

// The store holds only what its file reads back: a finite position within
// ten days either way.
TEST_F(CueStore, PositionsTheFileCannotHoldAreRefused)
{
    CueLoader store;
    EXPECT_FALSE(store.addCue("A", std::numeric_limits<float>::quiet_NaN(), "Song", ""));
    EXPECT_FALSE(store.addCue("A", std::numeric_limits<float>::infinity(), "Song", ""));
    EXPECT_FALSE(store.addCue("A", 864000.0625f, "Song", ""));
    EXPECT_FALSE(store.addCue("A", -1e7f, "Song", ""));
    ASSERT_TRUE(store.addCue("A", 5.0f, "Song", ""));
    store.updateCueVal("A", -std::numeric_limits<float>::infinity(), "Song");
    store.updateCueVal("A", 1e12f, "Song");
    EXPECT_EQ(store.findCue("A", "Song")->position, 5.0f);
    EXPECT_TRUE(store.addCue("Edge", -864000.0f, "Song", ""));
    store.updateCueVal("Edge", 864000.0f, "Song");
    EXPECT_EQ(store.findCue("Edge", "Song")->position, 864000.0f);
}

TEST_F(CueStore, PositionsSurviveSavesExactly)
{
    const float positions[] = { 3723.456f, 12345.678f, 0.1f, 1e-7f, 86399.99f, 863999.94f, -863999.94f, -2.5f, 0.0f };
    CueLoader store;
    int n = 0;
    for (float p : positions)
        store.addCue("C" + juce::String(n++), p, "Song", "");

    const auto f = file("precision.csv");
    ASSERT_TRUE(store.saveCues(f));
    EXPECT_NE(read(f).find(",3723.456,"), std::string::npos) << "shortest exact form";

    CueLoader reloaded;
    reloaded.loadCues(f);
    expectSame(store.getCues(), reloaded.getCues());

    const auto first = read(f);
    ASSERT_TRUE(reloaded.saveCues(f));
    EXPECT_EQ(read(f), first) << "saving a loaded store changes nothing";

    EXPECT_EQ(CsvFile::formatGeneral(12345.678), "12345.7");
    EXPECT_EQ(CsvFile::formatGeneral(6000.1234), "6000.12");
    EXPECT_EQ(CsvFile::formatGeneral(1234567), "1.23457e+06");
    EXPECT_EQ(CsvFile::formatGeneral(90), "90");
}

TEST_F(CueStore, KeysAreTrimmedLabelAndTrackKeptApart)
{
    CueLoader store;
    EXPECT_TRUE(store.addCue("Cue1", 1.0f, "0Intro", ""));
    EXPECT_TRUE(store.addCue("Cue10", 2.0f, "Intro", ""));
    EXPECT_FALSE(store.addCue("  Cue1 ", 3.0f, "0Intro", "")) << "same key once trimmed";
    EXPECT_FALSE(store.addCue("Cue1", 3.0f, " 0Intro\t", ""));
    EXPECT_TRUE(store.addCue("cue1", 3.0f, "0Intro", "")) << "keys are case-sensitive";
    EXPECT_EQ(store.cues.size(), 3u);
    EXPECT_EQ(store.cues[0].label, "Cue1") << "stored as passed";

    // Renames keep the key unique and move the index entry.
    EXPECT_FALSE(store.renameCue("Cue1", "0Intro", "cue1"));
    EXPECT_TRUE(store.renameCue("Cue1", "0Intro", " Cue1 ")) << "its own key is not another cue's";
    EXPECT_TRUE(store.moveCueToTrack(" Cue1", "0Intro", "Outro"));
    EXPECT_FALSE(store.findCue("Cue1", "0Intro").has_value());
    EXPECT_FALSE(store.moveCueToTrack("Nope", "Intro", "Outro"));
    EXPECT_TRUE(store.setScript("Cue10", "Intro", "go()"));
    EXPECT_EQ(store.findCue("Cue10", " Intro ")->script, "go()");
    EXPECT_TRUE(store.removeCue("Cue1", "Outro"));
    EXPECT_FALSE(store.removeCue("Cue1", "Outro"));
    expectIndexConsistent(store);
}

TEST_F(CueStore, SortedByPositionAndCopiedPerTrack)
{
    CueLoader store;
    const auto none = store.getAllCuesForTrack("");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    store.addCue("c", 30.0f, "Song", "");
    store.addCue("a", 10.0f, "Song", "");
    store.addCue("x", 20.0f, "song", "");
    store.addCue("b", 20.0f, "Song", "");
    store.addCue("t", 20.0f, "Song", "") ; // same position: both kept
    store.updateCueVal("c", 5.0f, "Song");
    expectIndexConsistent(store);
    EXPECT_EQ(store.cues.front().label, "c");

    const auto song = store.getAllCuesForTrack("Song");
    ASSERT_TRUE(song.has_value());
    ASSERT_EQ(song->size(), 4u);
    EXPECT_EQ((*song)[0].label, "c");
    EXPECT_EQ((*song)[1].label, "a");
    EXPECT_EQ((*song)[3].position, 20.0f);
    EXPECT_EQ(store.getAllCuesForTrack("song")->size(), 1u);
    EXPECT_FALSE(store.getAllCuesForTrack(" Song").has_value()) << "tracks compare untrimmed";
    EXPECT_FALSE(store.getAllCuesForTrack("Other").has_value());
    EXPECT_EQ(store.getAllCuesForTrack("")->size(), 5u);
}

TEST_F(CueStore, ImportMergesAndStoredCuesWin)
{
    const auto f = write("import.csv", "Intro,Song,99,new()\nFresh,Song,3,f()\nIntro,Song,50\n");
    CueLoader store;
    juce::StringArray told;
    store.onLoadReport = [&](const juce::String& line) { told.add(line); };
    store.addCue("Intro", 1.0f, "Song", "old()");
    testing::internal::CaptureStdout();
    const auto first = store.loadCues(f);
    const auto again = store.loadCues(f); // a second pass adds nothing
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(store.cues.size(), 2u);
    EXPECT_EQ(store.findCue("Intro", "Song")->position, 1.0f);
    EXPECT_EQ(store.findCue("Intro", "Song")->script, "old()");
    EXPECT_EQ(store.findCue("Fresh", "Song")->script, "f()");

    // The load says what it did, with the line it printed and told.
    EXPECT_EQ(first.added, 1);
    EXPECT_EQ(first.skipped, 2);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.skipped, 3);
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(first.report, told[0]);
    EXPECT_EQ(again.report, told[1]);
    // Each line it did not take, and why.
    const auto skipped = "Skipped 3 cue records of " + f.getFullPathName();
    const juce::String stored = ": a cue with this label and track is already stored)";
    EXPECT_EQ(first.report, "Skipped 2 cue records of " + f.getFullPathName() + " (lines 1, 3" + stored);
    EXPECT_EQ(again.report, skipped + " (lines 1, 2, 3" + stored);

    const auto clean = store.loadCues(write("clean.csv", "New,Song,4\n"));
    EXPECT_EQ(clean.added, 1);
    EXPECT_EQ(clean.skipped, 0);
    EXPECT_EQ(clean.report, "") << "nothing skipped, nothing said";

    for (const auto& none : { store.loadCues(file("missing.csv")), store.loadCues(home.supportFolder()) })
    {
        EXPECT_EQ(none.added, 0);
        EXPECT_EQ(none.skipped, 0);
        EXPECT_EQ(none.report, "");
    }
    EXPECT_EQ(store.cues.size(), 3u);
}

TEST_F(CueStore, FailedWritesLeaveTheOldFile)
{
    const auto f = file("last_cues.csv");
    {
        CueLoader first;
        first.addCue("Keep", 1.0f, "Song", "");
        ASSERT_TRUE(first.saveCues(f));
    }
    const auto before = read(f);

    CueLoader big;
    for (int i = 0; i < 200; ++i)
        big.addCue("Cue " + juce::String(i), static_cast<float>(i), "A rather long track title", "");
    {
        FileSizeLimit limit(512); // the disk fills up in the middle of the write
        EXPECT_FALSE(big.saveCues(f));
    }
    EXPECT_EQ(read(f), before);
    EXPECT_EQ(home.supportFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
        << "no stray temporary file";
    EXPECT_EQ(home.supportFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);

    EXPECT_FALSE(big.saveCues(f.getChildFile("inside-a-file.csv"))) << "parent path is a file";
    EXPECT_FALSE(big.saveCues(juce::File())) << "a cancelled file chooser";
    EXPECT_FALSE(big.saveCues(home.supportFolder()));
    EXPECT_EQ(read(f), before);
}

TEST_F(CueStore, DestructorSavesToTheSupportFolder)
{
    EXPECT_EQ(CueLoader::defaultFile(), home.supportFolder().getChildFile("last_cues.csv"));
    {
        CueLoader store;
        store.addCue("Bye", 42.25f, "Song", "x = 1");
    }
    CueLoader next;
    next.loadDefaults();
    ASSERT_EQ(next.cues.size(), 1u);
    EXPECT_EQ(next.cues[0].position, 42.25f);
    EXPECT_EQ(next.cues[0].script, "x = 1");
}

TEST_F(CueStore, LoadEdgeCasesAndTheFileAfterTheNextSave)
{
    struct Case
    {
        StoreRound round;
        std::vector<const char*> labels; // loaded, in store order
    };
    const std::string dup = "A,Song,1,a()\nB,Song,2\nA,Song,3,dup()\n A ,Song ,4\nA,Other,5\n";
    const Case cases[] = {
        { { "clean", "A,Song,1,a()\nB,Song,2\n", false, false, {}, true, "A,Song,1,a()\nB,Song,2,\n", "" },
          { "A", "B" } },
        { { "unreadable file", "A,Song,1,a()\n", true, false, {}, true, "", "A,Song,1,a()\n" }, {} },
        { { "unreadable file, nowhere to keep it", "A,Song,1,a()\n", true, true, {}, false, "A,Song,1,a()\n", "" },
          {} },
        { { "duplicate keys", dup, false, false, { 3, 4 }, true, "A,Song,1,a()\nB,Song,2,\nA,Other,5,\n", dup },
          { "A", "B", "A" } },
        { { "duplicate keys, nowhere to keep them", dup, false, true, { 3, 4 }, false, dup, "" }, { "A", "B", "A" } },
        { { "unreadable records", "A,Song,1\nbroken\nB,Song,\"2\n", false, false, { 2, 3 }, true, "A,Song,1,\n",
            "A,Song,1\nbroken\nB,Song,\"2\n" },
          { "A" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.round.name);
        CueLoader store; // its destructor saves again; each case starts from a fresh file
        runStoreRound(
            "last_cues.csv", c.round, [&](const juce::File& f) { store.loadCues(f); },
            [&](const juce::File& f) { return store.saveCues(f); });

        std::vector<juce::String> labels;
        for (const auto& cue : store.getCues())
            labels.push_back(cue.label);
        EXPECT_EQ(labels, std::vector<juce::String>(c.labels.begin(), c.labels.end()));
        expectIndexConsistent(store);
    }
}

// A file of nothing but bad records says so in one line: how many, the first
// few line numbers, and where the file as read is kept.
TEST_F(CueStore, ManyBadRecordsGiveOneSummaryLine)
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "broken record " + std::to_string(i) + "\n";
    const auto f = write("last_cues.csv", bytes);

    CueLoader store;
    const auto out = loadPrinting(store, f);
    EXPECT_TRUE(store.getCues().empty());
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out.substr(0, 500);
    const auto path = f.getFullPathName().toStdString();
    EXPECT_EQ(out, "Skipped 20000 cue records of " + path
                       + " (lines 1, 2, 3, 4, 5: expected 3 or 4 fields, found 1; and 19995 more); it is kept as " + path
                       + ".bak before it is next written\n");
}

// A load's line names the file and what it skipped. Only the store's own
// file, which the program writes next, is promised a backup: an imported
// file is never written by the program.
TEST_F(CueStore, OnlyTheStoresOwnFileIsPromisedABackup)
{
    const auto load = [](const juce::File& f) {
        CueLoader store;
        store.loadCues(f);
    };
    expectOnlyTheOwnFileIsPromisedABackup(CueLoader::defaultFile(), "Good,Song,1\nbroken\n", "Skipped 1 cue record of ",
                                          " (line 2: expected 3 or 4 fields, found 1)", load);
}

TEST_F(CueStore, SaveWorkGrowsWithTheFileNotItsSquare)
{
    expectSaveWorkGrowsWithTheFile<CueLoader>(
        [](int i) {
            return "Cue " + std::to_string(i) + ",Track " + std::to_string(i % 97) + "," + std::to_string(i) + ",go()\n";
        },
        &CueLoader::loadCues, &CueLoader::saveCues, [](const CueLoader& store) { return store.getCues().size(); });
}

// The autosave writes on the store's own thread: the file is there once the
// background save is done, and onSaveResult is told it worked (an empty line);
// a failed one is printed, its line told to onSaveResult, and leaves the old
// file and the cues in memory as they were.
TEST_F(CueStore, BackgroundSaveWritesOrTellsWhy)
{
    const auto f = CueLoader::defaultFile();
    CueLoader store;
    std::mutex toldLock;
    std::vector<juce::String> told;
    store.onSaveResult = [&](const juce::String& line) {
        const std::lock_guard<std::mutex> hold(toldLock);
        told.push_back(line);
    };
    store.addCue("A", 1.0f, "Song", "");
    store.saveDefaultsInBackground();
    store.finishBackgroundSave();
    EXPECT_EQ(read(f), "A,Song,1,\n");

    for (int i = 0; i < 200; ++i)
        store.addCue("Cue " + juce::String(i), 2.0f + float(i), "A rather long track title", "");
    std::string out;
    {
        FileSizeLimit limit(512); // the disk fills up in the middle of the write
        testing::internal::CaptureStdout();
        store.saveDefaultsInBackground();
        store.finishBackgroundSave();
        out = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(read(f), "A,Song,1,\n");
    EXPECT_EQ(store.getCues().size(), 201u);
    const std::lock_guard<std::mutex> hold(toldLock);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "") << "the first save worked";
    EXPECT_TRUE(told[1].startsWith("Could not save " + f.getFullPathName() + ": ")) << told[1];
    EXPECT_EQ(out, told[1].toStdString() + "\n");
    EXPECT_EQ(store.lastSaveProblem(), told[1]);
}
