// The deck-assignment file (reading, exact text, disk cases) and the bounded
// set of known senders.
#include "link/DeckAssignments.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <map>

using testing_support::TempHome;
using DeckAssignments::Map;

namespace
{
// Copies the assignments into an ordered std::map, so EXPECT_EQ compares contents whatever order
// Map iterates in and prints a failing result in key order.
std::map<int, juce::String> sorted(const Map& m) { return { m.begin(), m.end() }; }

// Builds the exact text the writer must produce: CRLF line ends, a two-space indent, control first
// and then deck1 to deck4, no comma after the last member and no line end after the closing brace.
// An empty argument gives an empty quoted value, so all five members are always present.
juce::String fileText(const char* control, const char* d1, const char* d2, const char* d3, const char* d4)
{
    return juce::String("{\r\n")
         + "  \"control\": \"" + control + "\",\r\n"
         + "  \"deck1\": \"" + d1 + "\",\r\n"
         + "  \"deck2\": \"" + d2 + "\",\r\n"
         + "  \"deck3\": \"" + d3 + "\",\r\n"
         + "  \"deck4\": \"" + d4 + "\"\r\n"
         + "}";
}
} // namespace

TEST(DeckAssignmentsRead, membersToMap)
{
    struct Case
    {
        const char* json;
        std::map<int, juce::String> want;
    };
    // The cases show the reading rules. Only the exact lowercase names control and deck1 to deck4
    // count, and control goes under key 0. An empty value is dropped. Numbers become text (42
    // gives "42", 1.5 gives "1.5"). Null, arrays and objects give nothing. Any top level that is
    // not an object gives an empty map.
    const Case cases[] = {
        { R"({"deck2": "10.0.0.2"})", { { 2, "10.0.0.2" } } },
        { R"({"deck4": "d", "other": "x", "control": "c", "deck1": "a", "deck3": "", "deck2": "b"})",
          { { 0, "c" }, { 1, "a" }, { 2, "b" }, { 4, "d" } } },
        { R"({"deck1": 42, "deck2": 1.5, "deck3": null, "deck4": ["10.0.0.1"], "control": {"a": 1}})",
          { { 1, "42" }, { 2, "1.5" } } },
        { R"({"Deck1": "x", "deck5": "y", "deck0": "z"})", {} },
        { R"(["10.0.0.1"])", {} },
        { "not json", {} },
        { "", {} },
    };
    // Each result goes through sorted; the JSON text is streamed on failure so the failing case
    // can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(sorted(DeckAssignments::fromJson(juce::JSON::parse(juce::String(c.json)))), c.want) << c.json;
}

// Every member is written in fixed order whatever the map holds. A key outside 0 to 4, such as 7,
// is left out, and an empty value is written the same as a missing one.
TEST(DeckAssignmentsWrite, allFiveMembersInOrder)
{
    EXPECT_EQ(DeckAssignments::toJson({}), fileText("", "", "", "", ""));
    EXPECT_EQ(DeckAssignments::toJson({ { 2, "192.168.1.9" } }), fileText("", "", "192.168.1.9", "", ""));
    EXPECT_EQ(DeckAssignments::toJson({ { 4, "d" }, { 7, "ignored" }, { 0, "c" }, { 3, "" }, { 1, "a" } }),
              fileText("c", "a", "", "", "d"));
}

// accepts is true only when the key exists, its address is not empty and it equals the sender. An
// empty entry never matches, not even an empty sender, and unknown keys such as 4 or 9 are
// refused.
TEST(DeckAssignmentsRead, acceptsOnlyTheAssignedSender)
{
    const Map m { { 0, "10.0.0.1" }, { 2, "10.0.0.2" }, { 3, "" } };
    struct Case
    {
        int key;
        const char* sender;
        bool want;
    };
    for (const auto& c : { Case { 0, "10.0.0.1", true }, Case { 1, "10.0.0.1", false }, Case { 2, "10.0.0.2", true },
                           Case { 2, "10.0.0.20", false }, Case { 3, "", false }, Case { 4, "", false },
                           Case { 9, "10.0.0.1", false } })
        EXPECT_EQ(DeckAssignments::accepts(m, c.key, c.sender), c.want) << c.key << " " << c.sender;
    // Checks that the look-ups do not insert the keys they miss, as operator[] on a map would.
    EXPECT_EQ(m.size(), 3u); // look-ups add no key
}

// home is declared before file, so the temporary home exists before defaultFile() is evaluated;
// the test below asserts that the file sits in its support folder.
class DeckAssignmentsOnDisk : public ::testing::Test
{
protected:
    TempHome home;
    juce::File file = DeckAssignments::defaultFile();
};

// Loading with neither folder nor file gives no assignments and leaves the support folder created.
TEST_F(DeckAssignmentsOnDisk, missingFolderAndFile)
{
    ASSERT_EQ(file.getParentDirectory(), home.supportFolder());
    ASSERT_FALSE(home.supportFolder().exists());
    EXPECT_TRUE(DeckAssignments::load(file).empty());
    EXPECT_TRUE(home.supportFolder().isDirectory());
    EXPECT_FALSE(file.exists()); // loading writes nothing
}

// A second save replaces the whole content rather than merging. The folder then holds exactly one
// entry, so saving leaves no temporary or backup file beside it.
TEST_F(DeckAssignmentsOnDisk, saveCreatesFolderAndLoadReadsItBack)
{
    const Map m { { 0, "10.0.0.1" }, { 3, "192.168.1.10" } };
    ASSERT_TRUE(DeckAssignments::save(file, m));
    EXPECT_EQ(file.loadFileAsString(), fileText("10.0.0.1", "", "", "192.168.1.10", ""));
    EXPECT_EQ(sorted(DeckAssignments::load(file)), sorted(m));

    ASSERT_TRUE(DeckAssignments::save(file, { { 1, "a" } }));
    EXPECT_EQ(file.loadFileAsString(), fileText("", "a", "", "", ""));
    EXPECT_EQ(file.getParentDirectory().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// An unusable file assigns nothing and is moved aside to "<name>.bad" at
// once, with one line naming both.
TEST_F(DeckAssignmentsOnDisk, unusableFilesAssignNothing)
{
    // The folder is made by hand here, because replaceWithText writes the file directly.
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const juce::File bad(file.getFullPathName() + ".bad");
    // Four unusable contents: empty text, a top-level array, cut-off JSON and a bare number. The
    // same ".bad" name is reused each round, so each move must replace the previous copy for its
    // content to match.
    for (const auto* content : { "", "[\"10.0.0.1\"]", "{\"deck1\": ", "42" })
    {
        SCOPED_TRACE(content);
        ASSERT_TRUE(file.replaceWithText(content));
        // Only load's output is captured, so the newline count sees just its one line.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(DeckAssignments::load(file).empty());
        const auto printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(bad.loadFileAsString(), content);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find(bad.getFullPathName().toStdString()), std::string::npos) << printed;
    }

    ASSERT_TRUE(file.deleteFile());
    // A directory in place of the file: loading gives nothing, saving fails, and the directory is
    // not moved aside.
    ASSERT_TRUE(file.createDirectory());
    EXPECT_TRUE(DeckAssignments::load(file).empty());
    EXPECT_FALSE(DeckAssignments::save(file, { { 1, "a" } }));
    EXPECT_TRUE(file.isDirectory());
}

// Capacity 3. A repeated address or an empty one is not added. addresses() is a std::set ordered
// by text, so a last field of 10 sorts before one of 9.
TEST(KnownSources, orderedByTextAndKeepsTheMostRecentlyHeard)
{
    KnownSources known(3);
    const Map none;
    EXPECT_TRUE(known.heard("192.168.1.9", none).added);
    EXPECT_TRUE(known.heard("10.0.0.2", none).added);
    EXPECT_FALSE(known.heard("10.0.0.2", none).added);
    EXPECT_FALSE(known.heard("", none).added);
    EXPECT_TRUE(known.heard("192.168.1.10", none).added);
    EXPECT_EQ(known.addresses(), (std::set<juce::String> { "10.0.0.2", "192.168.1.10", "192.168.1.9" }));

    // Full: a new address pushes out the least recently heard one that is
    // not assigned; hearing an address again makes it recent.
    const Map assigned { { 2, "192.168.1.9" } };
    // touch makes a present address the most recent. The order from the oldest is then the
    // assigned .9, then .10, then the touched address, so the newcomer evicts .10: it is the least
    // recent entry with no assignment.
    EXPECT_TRUE(known.touch("10.0.0.2"));
    const auto change = known.heard("10.6.6.6", assigned);
    EXPECT_TRUE(change.added);
    EXPECT_EQ(change.forgotten, "192.168.1.10");
    EXPECT_TRUE(known.contains("192.168.1.9"));
    EXPECT_TRUE(known.contains("10.0.0.2"));
    EXPECT_EQ(known.size(), 3u);

    // Past the bound only through add(), and forget() takes one out.
    EXPECT_TRUE(known.add("10.8.8.8"));
    EXPECT_FALSE(known.add("10.8.8.8"));
    EXPECT_EQ(known.size(), 4u);
    EXPECT_TRUE(known.forget("10.8.8.8"));
    EXPECT_FALSE(known.forget("10.8.8.8"));

    // Every entry assigned: a stranger is refused.
    KnownSources tiny(1);
    EXPECT_TRUE(tiny.heard("10.1.1.1", none).added);
    EXPECT_FALSE(tiny.heard("10.2.2.2", { { 1, "10.1.1.1" } }).added);
}

// 300 spoofed senders, then the real one: it is listed, the assigned one is
// kept, and the set stays at its bound.
TEST(KnownSources, aSourceHeardAfterAFloodIsKept)
{
    KnownSources known;
    known.add("192.168.0.1");
    const Map assigned { { 1, "192.168.0.1" } };
    for (int i = 0; i < 300; ++i)
        known.heard("127.0." + juce::String(i / 256) + "." + juce::String(i % 256), assigned);
    EXPECT_TRUE(known.heard("192.168.0.77", assigned).added);
    EXPECT_TRUE(known.contains("192.168.0.77"));
    EXPECT_TRUE(known.contains("192.168.0.1"));
    EXPECT_EQ(known.size(), KnownSources::defaultCapacity);
}
