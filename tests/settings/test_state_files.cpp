// The program's JSON state files under hostile content (deep nesting, binary
// bytes, wrong types): what the running program makes of them, and what lies
// on disk afterwards. Also the clean-up of temporaries a crash left behind.
#include "base/JsonStateFile.h"
#include "MainFixture.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace std::chrono_literals;

namespace
{
std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string binaryBytes()
{
    std::mt19937 rng(13);
    std::string bytes(4096, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    bytes[0] = '{'; // looks like an object at first glance
    bytes[7] = '\0';
    return bytes;
}

// JUCE's parser also reads single-quoted strings: a double quote inside one
// must not hide the nesting that follows it.
std::string quoteHiddenNesting(const char* member)
{
    return "{\"" + std::string(member) + "\": 25.0, \"x\": ['\"', " + repeated("[", 100'000)
           + repeated("]", 100'000) + "]}";
}

// Well-formed, but larger than any file the program writes.
std::string overOneMiB(const char* member)
{
    return "{\"" + std::string(member) + "\": \"30\", \"pad\": \"" + std::string(1 << 20, 'x') + "\"}";
}

std::string bytesOf(const juce::File& f)
{
    juce::MemoryBlock data;
    if (!f.loadFileAsData(data))
        return {};
    return std::string(static_cast<const char*>(data.getData()), data.getSize());
}

void writeBytes(const juce::File& f, const std::string& bytes)
{
    ASSERT_TRUE(f.getParentDirectory().createDirectory());
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
}

/** True when one printed line names `kept` and, apart from that, `file`. */
bool saysKept(const std::string& printed, const juce::File& file, const juce::File& kept)
{
    for (const auto& line : juce::StringArray::fromLines(juce::String(printed)))
        if (line.contains(kept.getFullPathName())
            && line.replace(kept.getFullPathName(), {}).contains(file.getFullPathName()))
            return true;
    return false;
}

juce::File sibling(const juce::File& f, const char* suffix)
{
    return juce::File(f.getFullPathName() + suffix);
}

class StateFiles : public testing_support::MainFixture
{
protected:
    /** Starts the program and returns what it printed meanwhile. */
    std::string startCapturing()
    {
        ::testing::internal::CaptureStdout();
        start();
        return ::testing::internal::GetCapturedStdout();
    }
};
} // namespace

// settings.json: an unusable file leaves the program on its defaults, and the
// file is kept as "settings.json.bad" before the defaults are written over it;
// wrong-typed members take their defaults (or, for a listen address, are said
// to be unusable) and the file stays as it is.
TEST_F(StateFiles, hostileSettingsFiles)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool usable; // read as an object
    };
    const Case cases[] = {
        { "a million open brackets", repeated("[", 1'000'000), false },
        { "a member opening a million arrays", "{\"routing\": " + repeated("[", 1'000'000), false },
        { "objects nested 200,000 deep", repeated("{\"a\":", 200'000), false },
        { "nesting too deep inside a valid object", "{\"x\": " + std::string(1000, '[') + std::string(1000, ']') + "}", false },
        { "binary bytes", binaryBytes(), false },
        { "nesting hidden behind a quote in a single-quoted string", quoteHiddenNesting("fps"), false },
        { "a valid object larger than 1 MiB", overOneMiB("fps"), false },
        { "wrong types", R"({"fps": [25], "port": "none", "oscPort": {}, "tcGain": "loud", "secret": ["k"],
                            "fourDecks": "yes", "routing": [1, 2], "artnetIP": null})",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bad = sibling(settingsFile(), ".bad");
        bad.deleteFile();
        writeBytes(settingsFile(), c.bytes);

        const auto printed = startCapturing();
        const auto& s = main->currentSettings();
        EXPECT_EQ(s.fps, 25.0);
        EXPECT_EQ(s.port, 3650);
        EXPECT_EQ(s.oscPort, 9000);
        EXPECT_EQ(s.tcGain, 1.0);
        EXPECT_EQ(s.secret, "");
        EXPECT_FALSE(s.fourDecks);
        EXPECT_TRUE(s.routing.empty());
        EXPECT_EQ(s.artnetIP, "127.0.0.1");
        EXPECT_EQ(s.ipAddress, "127.0.0.1");
        EXPECT_TRUE(main->dataLink().isRunning()) << "no data socket";
        quit();

        if (c.usable)
        {
            EXPECT_EQ(bytesOf(settingsFile()), c.bytes) << "a readable file is not rewritten at start";
            EXPECT_FALSE(bad.exists());
        }
        else
        {
            EXPECT_EQ(settingsFile().loadFileAsString(), SettingsFile::toJson(SettingsFile::defaults()));
            EXPECT_EQ(bytesOf(bad), c.bytes) << "the unusable file was not kept";
            EXPECT_TRUE(saysKept(printed, settingsFile(), bad)) << printed;
        }
    }
}

// A listen address of the wrong type reads as its text ("5", "1"), which names
// no address of this machine: nothing can be bound, and the program says so.
TEST_F(StateFiles, listenAddressThatCannotBeBoundIsReported)
{
    for (const auto* address : { "5", "true" })
    {
        SCOPED_TRACE(address);
        writeSettingsText(juce::String("{\"ipAddress\": ") + address + "}");
        const auto printed = startCapturing();
        EXPECT_FALSE(main->dataLink().isRunning());
        EXPECT_NE(printed.find("port 3650"), std::string::npos) << printed;
        quit();
    }
}

// deck_assignments.json: an unusable file assigns nothing; at start it is
// moved aside to "deck_assignments.json.bad" with one line naming both, and
// the next write of the assignments starts a fresh file. Wrong-typed members
// assign their text or nothing, and such a file stays as it is.
TEST_F(StateFiles, hostileAssignmentFiles)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        DeckAssignments::Map assigned; // at start
    };
    const Case cases[] = {
        { "a million open brackets", repeated("[", 1'000'000), {} },
        { "a member opening a million arrays", "{\"deck1\": " + repeated("[", 1'000'000), {} },
        { "objects nested 200,000 deep", repeated("{\"deck1\":", 200'000), {} },
        { "binary bytes", binaryBytes(), {} },
        { "nesting hidden behind a quote in a single-quoted string", quoteHiddenNesting("deck1"), {} },
        { "a valid object larger than 1 MiB", overOneMiB("deck1"), {} },
        { "wrong types", R"({"control": null, "deck1": 5, "deck2": true, "deck3": ["10.0.0.1"], "deck4": {"a": "b"}})",
          { { 1, "5" }, { 2, "1" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bad = sibling(assignmentsFile(), ".bad");
        bad.deleteFile();
        writeBytes(assignmentsFile(), c.bytes);

        const auto atStart = startCapturing();
        const auto assigned = main->deckAssignmentsCopy();
        using Sorted = std::map<int, juce::String>;
        EXPECT_EQ(Sorted(assigned.begin(), assigned.end()), Sorted(c.assigned.begin(), c.assigned.end()));
        int naming = 0;
        for (const auto& line : juce::StringArray::fromLines(juce::String(atStart)))
            naming += line.contains(assignmentsFile().getFullPathName()) ? 1 : 0;
        if (c.assigned.empty())
        {
            EXPECT_EQ(bytesOf(bad), c.bytes) << "the unusable file was not kept";
            EXPECT_TRUE(saysKept(atStart, assignmentsFile(), bad)) << atStart;
            EXPECT_EQ(naming, 1) << atStart;
            EXPECT_FALSE(assignmentsFile().exists()) << "nothing is written at start";
        }
        else
        {
            EXPECT_EQ(bytesOf(assignmentsFile()), c.bytes) << "a readable file is not rewritten at start";
            EXPECT_FALSE(bad.exists());
            EXPECT_EQ(naming, 0) << atStart;
        }

        // The operator picks a source: the file is written.
        ::testing::internal::CaptureStdout();
        main->saveDeckAssignments();
        const auto printed = ::testing::internal::GetCapturedStdout();
        quit();

        EXPECT_EQ(assignmentsFile().loadFileAsString(), DeckAssignments::toJson(c.assigned));
        EXPECT_EQ(printed, "");
        if (c.assigned.empty())
            EXPECT_EQ(bytesOf(bad), c.bytes) << "the kept file was overwritten";
    }
}

// A process killed during a write leaves ".<name>.tmp-<n>" beside the
// target. The next start removes those that are not fresh (a fresh one may
// belong to another running instance); other files stay.
TEST_F(StateFiles, startRemovesStaleTemporaries)
{
    const auto support = home.supportFolder();
    const auto cache = support.getChildFile("cache");
    ASSERT_TRUE(cache.createDirectory());
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    const auto make = [&](const juce::File& f, bool stale) {
        EXPECT_TRUE(f.replaceWithText("partial"));
        if (stale)
            EXPECT_TRUE(f.setLastModificationTime(old));
        return f;
    };
    const juce::File stale[] = {
        make(support.getChildFile(".settings.json.tmp-123456789"), true),
        make(support.getChildFile(".last_cues.csv.tmp-x987654321"), true),
        make(support.getChildFile(".deck_assignments.json.tmp-42"), true),
        make(cache.getChildFile(".0123456789abcdef0123456789abcdef.tmp-77"), true),
    };
    const juce::File kept[] = {
        make(support.getChildFile(".last_offsets.csv.tmp-5555"), false), // fresh
        make(support.getChildFile("notes.tmp-1"), true),
        make(support.getChildFile(".hidden"), true),
        make(support.getChildFile(".settings.json.tmp-"), true),
        make(support.getChildFile(".settings.json.tmp-12ab"), true),
        make(support.getChildFile("settings.json.bad"), true),
    };

    start();
    for (const auto& f : stale)
        EXPECT_FALSE(f.exists()) << f.getFileName();
    for (const auto& f : kept)
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
}

// The nesting bound counts only brackets outside strings, and the limit itself
// still passes.
TEST(JsonNesting, boundCountsBracketsOutsideStrings)
{
    struct Case
    {
        juce::String text;
        bool within;
    };
    const juce::String atLimit = juce::String::repeatedString("[", 64) + juce::String::repeatedString("]", 64);
    const Case cases[] = {
        { "{\"routing\": {\"0\": 1}}", true },
        { atLimit, true },
        { "[" + atLimit + "]", false },
        { "{\"secret\": \"" + juce::String::repeatedString("[{", 500) + "\"}", true },
        { "{\"secret\": \"\\\"" + juce::String::repeatedString("[", 100) + "\"}", true },
        { "{\"a\": \"\\\\\"" + juce::String::repeatedString("[", 100) + "}", false },
        { juce::String::repeatedString("]", 100) + juce::String::repeatedString("[", 64), true },
        // Single-quoted strings are strings too, with either quote inside.
        { "{\"a\": ['\"', " + juce::String::repeatedString("[", 100) + "]}", false },
        { "{\"a\": '" + juce::String::repeatedString("[", 100) + "'}", true },
        { "{\"a\": '\\'\"" + juce::String::repeatedString("[", 100) + "'}", true },
        { "{\"a\": \"'\", \"b\": " + juce::String::repeatedString("[", 100) + "}", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonStateFile::nestingWithin(c.text, JsonStateFile::maxNesting), c.within) << c.text;
}
