// The settings file: what each kind of member text reads as, the exact text
// written, round trips, the start-up cases and crash-safe replacement.
#include "FileTestHelpers.h"
#include "settings/SettingsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using testing_support::FileSizeLimit;
using testing_support::TempHome;

namespace
{
// Every field, named, so a mismatch says which one.
void expectSameRecord(const Settings& got, const Settings& want, const std::string& context)
{
    // Doubles match within a relative 1e-15, with an absolute floor of 1e-15 near zero, so a round
    // trip through text that moves the last bit still passes; for want 29.97 the allowed
    // difference is about 3.0e-14.
    SCOPED_TRACE(context);
    const auto real = [](double a, double b) { return std::abs(a - b) <= 1.0e-15 * std::max(1.0, std::abs(b)); };
    EXPECT_PRED2(real, got.fps, want.fps);
    EXPECT_PRED2(real, got.sampleRate, want.sampleRate);
    EXPECT_EQ(got.ipAddress, want.ipAddress);
    EXPECT_EQ(got.listenMulticast, want.listenMulticast);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.oscPort, want.oscPort);
    EXPECT_EQ(got.sendArtNetTC, want.sendArtNetTC);
    EXPECT_EQ(got.sendMIDITC, want.sendMIDITC);
    EXPECT_EQ(got.sendOSC, want.sendOSC);
    EXPECT_EQ(got.sendTCNet, want.sendTCNet);
    EXPECT_EQ(got.ndiEnabled, want.ndiEnabled);
    EXPECT_EQ(got.abletonlinkEnabled, want.abletonlinkEnabled);
    EXPECT_EQ(got.dualTCMode, want.dualTCMode);
    EXPECT_EQ(got.fourDecks, want.fourDecks);
    EXPECT_EQ(got.deckShift, want.deckShift);
    EXPECT_EQ(got.cuesFollowBeat, want.cuesFollowBeat);
    EXPECT_EQ(got.hideCues, want.hideCues);
    EXPECT_EQ(got.scriptingEnabled, want.scriptingEnabled);
    EXPECT_EQ(got.artnetIP, want.artnetIP);
    EXPECT_EQ(got.oscIP, want.oscIP);
    EXPECT_EQ(got.tcNetIP, want.tcNetIP);
    EXPECT_EQ(got.midiDevice, want.midiDevice);
    EXPECT_EQ(got.audioDevice, want.audioDevice);
    EXPECT_EQ(got.secret, want.secret);
    EXPECT_EQ(got.sourceHash, want.sourceHash);
    EXPECT_PRED2(real, got.tcGain, want.tcGain);
    EXPECT_PRED2(real, got.mtGain, want.mtGain);
    EXPECT_PRED2(real, got.mainOffset, want.mainOffset);
    // Routing is compared as a whole, so channels and types must all match.
    EXPECT_EQ(got.routing, want.routing);
}

// JUCE parses first; text it cannot parse becomes a void var, which the reader handles like any
// value that is not an object.
Settings parse(const char* json)
{
    return SettingsFile::fromJson(juce::JSON::parse(juce::String::fromUTF8(json)));
}

// Joins with CRLF, the line ending the writer uses, and adds none after the last part.
juce::String lines(std::initializer_list<const char*> parts)
{
    juce::StringArray a;
    for (auto* p : parts)
        a.add(p);
    return a.joinIntoString("\r\n");
}

// Only the permission bits, for example 0600, or -1 when stat fails.
int modeOf(const juce::File& f)
{
    struct stat st {};
    return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Sorted with case counted, so comparing with a fixed list does not depend on the order the
// directory returns.
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    // Hidden files included: a temporary file left behind would start with a dot.
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}
} // namespace

// Each case starts from the defaults and applies its edit, so any field a case leaves alone is
// checked to have kept its default.
TEST(SettingsRead, membersToRecord)
{
    using Edit = std::function<void(Settings&)>;
    struct Case
    {
        const char* json;
        Edit edit; // applied to the defaults to give the expected record
    };
    // Numbers written as text may carry leading space, a sign and trailing junk ("44100Hz" reads
    // 44100, "2e" reads 2); unreadable or infinite values keep the default; gains above 16 become
    // 16 while negatives are rejected; ports keep the leading integer and reject anything outside
    // 1..65535 instead of wrapping.
    const Case cases[] = {
        // missing members keep their defaults, never 0 / false / empty
        { "{}", [](Settings&) {} },
        { R"({"fps": 30, "sampleRate": 44100, "ipAddress": "10.0.0.5", "listenMulticast": true,
              "port": 4000, "artnetIP": "2.0.0.1", "oscIP": "10.0.0.9", "oscPort": 8000,
              "tcNetIP": "10.0.0.7", "sendArtNetTC": true, "sendMIDITC": true, "sendOSC": true,
              "sendTCNet": true, "ndiEnabled": true, "abletonlinkEnabled": true, "dualTCMode": true,
              "fourDecks": true, "deckShift": true, "cuesFollowBeat": true, "hideCues": true,
              "scriptingEnabled": true, "mainOffset": -1.5, "tcGain": 0.5, "mtGain": 0.25,
              "secret": "k", "audioDevice": "<x/>", "midiDevice": "m1", "unknown": 5})",
          [](Settings& s) {
              // Every member is set here, and the member "unknown" is ignored without changing
              // anything.
              s.fps = 30;
              s.sampleRate = 44100;
              s.ipAddress = "10.0.0.5";
              s.listenMulticast = true;
              s.port = 4000;
              s.artnetIP = "2.0.0.1";
              s.oscIP = "10.0.0.9";
              s.oscPort = 8000;
              s.tcNetIP = "10.0.0.7";
              s.sendArtNetTC = s.sendMIDITC = s.sendOSC = s.sendTCNet = s.ndiEnabled = true;
              s.abletonlinkEnabled = s.dualTCMode = s.fourDecks = s.deckShift = true;
              s.cuesFollowBeat = s.hideCues = s.scriptingEnabled = true;
              s.mainOffset = -1.5;
              s.tcGain = 0.5;
              s.mtGain = 0.25;
              s.secret = "k";
              s.audioDevice = "<x/>";
              s.midiDevice = "m1";
          } },
        // numbers given as text
        { R"({"fps": "29.97", "port": "3651", "oscPort": " +9001", "tcGain": " .5e1", "sampleRate": "44100Hz", "mtGain": "2e"})",
          [](Settings& s) { s.fps = 29.97; s.port = 3651; s.oscPort = 9001; s.tcGain = 5.0; s.sampleRate = 44100; s.mtGain = 2.0; } },
        // unreadable numbers keep their defaults
        { R"({"tcGain": "loud", "mtGain": null, "mainOffset": [1], "sampleRate": {}, "fps": "1e999"})", [](Settings&) {} },
        // gains: negative ones keep the default, the loudest is 16
        { R"({"tcGain": -1, "mtGain": 17})", [](Settings& s) { s.mtGain = 16; } },
        { R"({"tcGain": "-0.5", "mtGain": "1e300"})", [](Settings& s) { s.mtGain = 16; } },
        { R"({"tcGain": 16, "mtGain": 0})", [](Settings& s) { s.tcGain = 16; s.mtGain = 0; } },
        { R"({"tcGain": "nan", "mtGain": "-inf"})", [](Settings&) {} },
        // frame rates: only the four in use
        { R"({"fps": 24})", [](Settings& s) { s.fps = 24; } },
        { R"({"fps": 29.97})", [](Settings& s) { s.fps = 29.97; } },
        { R"({"fps": 23.976})", [](Settings&) {} },
        { R"({"fps": 0})", [](Settings&) {} },
        { R"({"fps": -30})", [](Settings&) {} },
        // ports: leading integer, range 1..65535, no wrap-around
        { R"({"port": 3650.9, "oscPort": 65535})", [](Settings& s) { s.port = 3650; s.oscPort = 65535; } },
        { R"({"port": 70000, "oscPort": -1})", [](Settings&) {} },
        { R"({"port": 0, "oscPort": "none"})", [](Settings&) {} },
        { R"({"port": "99999999999999999999999", "oscPort": 1e300})", [](Settings&) {} },
        { R"({"port": 1, "oscPort": "  77 tail"})", [](Settings& s) { s.port = 1; s.oscPort = 77; } },
        // switches: true or a non-zero integer
        { R"({"sendOSC": 2, "sendTCNet": -1, "ndiEnabled": "1", "fourDecks": "99999999999999999999"})",
          [](Settings& s) { s.sendOSC = s.sendTCNet = s.ndiEnabled = s.fourDecks = true; } },
        { R"({"sendOSC": false, "sendTCNet": 0, "ndiEnabled": 0.5, "fourDecks": "true", "deckShift": "yes", "hideCues": [true]})",
          [](Settings&) {} },
        // texts: numbers as their text, null and containers keep the default, "" is kept
        { R"({"ipAddress": 10, "oscIP": null, "tcNetIP": ["x"], "artnetIP": "", "secret": "a \"q\" é"})",
          [](Settings& s) { s.ipAddress = "10"; s.artnetIP = ""; s.secret = juce::String::fromUTF8("a \"q\" \xc3\xa9"); } },
        // routing: channel a whole number 0..255, type 0, 1 or 2
        { R"({"routing": {"0": 1, "1": 2, "2": 0}})",
          [](Settings& s) { s.routing = { { 0, AudioType::Timecode }, { 1, AudioType::Metronome }, { 2, AudioType::None } }; } },
        { R"({"routing": {"1": 1, "257": 2, "256": 1, "-1": 1, "1.5": 2, "x": 1, " 7": 2, "255": 1}})",
          [](Settings& s) { s.routing = { { 1, AudioType::Timecode }, { 7, AudioType::Metronome }, { 255, AudioType::Timecode } }; } },
        { R"({"routing": {"3": "2", "4": 2.0, "5": 7, "6": -1, "8": 1.5, "9": true, "10": "1x", "11": null}})",
          [](Settings& s) { s.routing = { { 3, AudioType::Metronome }, { 4, AudioType::Metronome } }; } },
        { R"({"routing": [1, 2]})", [](Settings&) {} },
        { R"({"routing": "0"})", [](Settings&) {} },
    };

    // The JSON text serves as the trace context, so a failure names its case.
    for (const auto& c : cases)
    {
        auto want = SettingsFile::defaults();
        c.edit(want);
        expectSameRecord(parse(c.json), want, c.json);
    }
}

TEST(SettingsRead, sourceHashMustBeSixteenLettersThenTenDigits)
{
    // Expected values use the constant itself, so no case depends on its text.
    const juce::String fallback = SettingsFile::defaultSourceHash;
    EXPECT_EQ(SettingsFile::defaults().sourceHash, fallback);
    EXPECT_TRUE(SettingsFile::isSourceHash(fallback));

    struct Case
    {
        const char* json;
        juce::String expected;
        bool complains;
    };
    const Case cases[] = {
        { R"({"sourceHash": "abcdefghijklmnop0123456789"})", "abcdefghijklmnop0123456789", false },
        { R"({})", fallback, false }, // older files have no such member
        { R"({"sourceHash": "abcdefghijklmno0123456789"})", fallback, true },    // 25
        { R"({"sourceHash": "abcdefghijklmnop01234567890"})", fallback, true },  // 27
        { R"({"sourceHash": "Abcdefghijklmnop0123456789"})", fallback, true },   // capital
        { R"({"sourceHash": "abcdefghijklmno10123456789"})", fallback, true },   // digit among the letters
        { R"({"sourceHash": "abcdefghijklmnop012345678x"})", fallback, true },   // letter among the digits
        { R"({"sourceHash": " abcdefghijklmnop012345678"})", fallback, true },   // white space
        { R"({"sourceHash": "abcdefghijklmnöp012345678"})", fallback, true },    // not ASCII
        { R"({"sourceHash": ""})", fallback, true },
        { R"({"sourceHash": 12345678901234567890})", fallback, true },
        { R"({"sourceHash": null})", fallback, true },
        { R"({"sourceHash": ["abcdefghijklmnop0123456789"]})", fallback, true },
    };
    for (const auto& c : cases)
    {
        // The reader reports a rejected hash by printing, so stdout is captured around the parse
        // and flushed first so that buffered output lands in the capture.
        testing::internal::CaptureStdout();
        const auto got = parse(c.json);
        std::fflush(stdout);
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got.sourceHash, c.expected) << c.json;
        // A missing member is silent; every member that is present but invalid, including an empty
        // text, a number, null or an array, prints exactly this one line.
        if (c.complains)
            EXPECT_EQ(out, "Ignoring sourceHash in settings.json: not 16 lowercase letters followed by 10 digits; "
                           "using the default\n")
                << c.json;
        else
            EXPECT_EQ(out, "") << c.json;
    }
}

// A global offset beyond ten days would make every position a damaged one
// that reaches no output: the file's value gives way to no offset, with a line.
TEST(SettingsRead, aGlobalOffsetBeyondTenDaysGivesNoOffsetAndALine)
{
    // The limit is 864000 seconds, ten days, inclusive on both sides: plus and minus 864000 pass,
    // and 864000.5 is rejected.
    const struct
    {
        const char* json;
        double expected;
        bool complains;
    } cases[] = {
        { R"({"mainOffset": 864000})", 864000.0, false },
        { R"({"mainOffset": "-864000"})", -864000.0, false },
        { R"({"mainOffset": -2.5})", -2.5, false },
        { R"({"mainOffset": 864000.5})", 0.0, true },
        { R"({"mainOffset": "-1e6"})", 0.0, true },
        { R"({"mainOffset": 1e300})", 0.0, true },
        { R"({"mainOffset": "loud"})", 0.0, false }, // unreadable: the default, as for every number
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStdout();
        const auto got = parse(c.json);
        std::fflush(stdout);
        const auto out = testing::internal::GetCapturedStdout();
        // Exact comparison: accepted values are read without change, and rejected ones become 0.
        EXPECT_EQ(got.mainOffset, c.expected) << c.json;
        EXPECT_EQ(out, c.complains ? "Ignoring mainOffset in settings.json: beyond ten days either way; using no offset\n" : "")
            << c.json;
    }
}

// Includes the empty text, which JUCE cannot parse at all.
TEST(SettingsRead, notAnObjectGivesDefaults)
{
    for (const auto* text : { "[1, 2]", "42", "\"x\"", "null", "" })
        expectSameRecord(parse(text), SettingsFile::defaults(), text);
}

// The base is 0 without the shift; with the shift it is 2 for two decks and 4 for four.
TEST(SettingsRead, deckBaseFromShiftAndDeckCount)
{
    struct Case
    {
        bool shift, four;
        uint8_t base;
    };
    for (const auto& c : { Case { false, false, 0 }, Case { false, true, 0 }, Case { true, false, 2 }, Case { true, true, 4 } })
    {
        auto s = SettingsFile::defaults();
        s.deckShift = c.shift;
        s.fourDecks = c.four;
        EXPECT_EQ(SettingsFile::deckBaseFor(s), c.base) << c.shift << c.four;
    }
}

// The whole written text is compared, so member order, indentation, escaping and the form of the
// doubles are all fixed by these cases.
TEST(SettingsWrite, exactText)
{
    // Holds quotes and a CRLF, so the expected text shows them written as escapes.
    const juce::String xml = "<?xml version=\"1.0\"?>\r\n<DEVICESETUP/>";
    const juce::String midi = "midi-7";

    auto full = SettingsFile::defaults();
    full.fps = 29.97;
    full.port = 4000;
    full.sendOSC = true;
    full.scriptingEnabled = true;
    full.mainOffset = -0.5;
    full.secret = "s3cr\"t";
    full.sourceHash = "abcdefghijklmnop0123456789";
    full.midiDevice = "ignored: the writer takes the device texts it is given";
    // Given out of order and with a None entry: the writer lists channels in ascending order and
    // writes None as 0.
    full.routing = { { 12, AudioType::Metronome }, { 0, AudioType::Timecode }, { 3, AudioType::None } };

    struct Case
    {
        const char* what;
        Settings record;
        const juce::String* audio;
        const juce::String* midi;
        juce::String want;
    };
    // With both device pointers null, neither device member is written at all, and whole-number
    // doubles keep ".0".
    const Case cases[] = {
        { "defaults, no device open", SettingsFile::defaults(), nullptr, nullptr,
          lines({ "{",
                  "  \"fps\": 25.0,",
                  "  \"sampleRate\": 48000.0,",
                  "  \"ipAddress\": \"127.0.0.1\",",
                  "  \"listenMulticast\": false,",
                  "  \"port\": 3650,",
                  "  \"artnetIP\": \"127.0.0.1\",",
                  "  \"oscIP\": \"127.0.0.1\",",
                  "  \"oscPort\": 9000,",
                  "  \"tcNetIP\": \"127.0.0.1\",",
                  "  \"sendArtNetTC\": false,",
                  "  \"sendMIDITC\": false,",
                  "  \"sendOSC\": false,",
                  "  \"sendTCNet\": false,",
                  "  \"ndiEnabled\": false,",
                  "  \"abletonlinkEnabled\": false,",
                  "  \"dualTCMode\": false,",
                  "  \"fourDecks\": false,",
                  "  \"deckShift\": false,",
                  "  \"cuesFollowBeat\": false,",
                  "  \"hideCues\": false,",
                  "  \"scriptingEnabled\": false,",
                  "  \"mainOffset\": 0.0,",
                  "  \"tcGain\": 1.0,",
                  "  \"mtGain\": 1.0,",
                  "  \"secret\": \"\",",
                  "  \"sourceHash\": \"tindrelviewerapp2023040101\",",
                  "  \"routing\": {", // the writer's form of an empty object
                  "  }",
                  "}" }) },
        { "device open, routing by channel", full, &xml, &midi,
          lines({ "{",
                  "  \"fps\": 29.97,",
                  "  \"sampleRate\": 48000.0,",
                  "  \"ipAddress\": \"127.0.0.1\",",
                  "  \"listenMulticast\": false,",
                  "  \"port\": 4000,",
                  "  \"artnetIP\": \"127.0.0.1\",",
                  "  \"oscIP\": \"127.0.0.1\",",
                  "  \"oscPort\": 9000,",
                  "  \"tcNetIP\": \"127.0.0.1\",",
                  "  \"sendArtNetTC\": false,",
                  "  \"sendMIDITC\": false,",
                  "  \"sendOSC\": true,",
                  "  \"sendTCNet\": false,",
                  "  \"ndiEnabled\": false,",
                  "  \"abletonlinkEnabled\": false,",
                  "  \"dualTCMode\": false,",
                  "  \"fourDecks\": false,",
                  "  \"deckShift\": false,",
                  "  \"cuesFollowBeat\": false,",
                  "  \"hideCues\": false,",
                  "  \"scriptingEnabled\": true,",
                  "  \"mainOffset\": -0.5,",
                  "  \"tcGain\": 1.0,",
                  "  \"mtGain\": 1.0,",
                  "  \"secret\": \"s3cr\\\"t\",",
                  "  \"sourceHash\": \"abcdefghijklmnop0123456789\",",
                  "  \"audioDevice\": \"<?xml version=\\\"1.0\\\"?>\\r\\n<DEVICESETUP/>\",",
                  "  \"midiDevice\": \"midi-7\",",
                  "  \"routing\": {",
                  "    \"0\": 1,",
                  "    \"3\": 0,",
                  "    \"12\": 2",
                  "  }",
                  "}" }) },
    };
    // The device texts come from the pointers, not from the record, as the midiDevice value in
    // full shows.
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFile::toJson(c.record, c.audio, c.midi), c.want) << c.what;

    // A device text alone is written alone, after the secret and the source hash.
    const auto midiOnly = SettingsFile::toJson(SettingsFile::defaults(), nullptr, &midi);
    EXPECT_FALSE(midiOnly.contains("audioDevice"));
    EXPECT_TRUE(midiOnly.contains("\"sourceHash\": \"tindrelviewerapp2023040101\",\r\n  \"midiDevice\": \"midi-7\",\r\n  \"routing\""));
}

// Values sit at the edges: port 65535, oscPort 1, channel 255, a tiny gain, long-fraction doubles,
// non-ASCII, tab, backslash and CRLF; addresses such as "10.0.0" come back unchanged.
TEST(SettingsWrite, roundTrip)
{
    Settings s;
    s.fps = 29.97;
    s.sampleRate = 44100.0;
    s.ipAddress = "192.168.1.20";
    s.listenMulticast = true;
    s.port = 65535;
    s.oscPort = 1;
    s.sendArtNetTC = s.sendTCNet = s.abletonlinkEnabled = s.fourDecks = s.cuesFollowBeat = s.scriptingEnabled = true;
    s.artnetIP = "10.0.0";
    s.oscIP = "::1";
    s.tcNetIP = "";
    s.midiDevice = juce::String::fromUTF8("id:\xc3\xbc");
    s.audioDevice = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DEVICESETUP deviceType=\"ALSA\"\r\n    audioOutputDeviceName=\"hw:0\"/>\r\n";
    s.secret = juce::String::fromUTF8("0123456789abcdef0123456789abcd\xe2\x82\xac\t\\");
    s.sourceHash = "zzzzzzzzzzzzzzzz0000000000";
    s.tcGain = 0.7071067811865476;
    s.mtGain = 1.0e-7;
    s.mainOffset = -3601.123456789012;
    s.routing = { { 0, AudioType::Timecode }, { 1, AudioType::Metronome }, { 255, AudioType::None } };

    // Written with both device texts passed, so they must come back as they were.
    const auto text = SettingsFile::toJson(s, &s.audioDevice, &s.midiDevice);
    expectSameRecord(SettingsFile::fromJson(juce::JSON::parse(text)), s, "with devices");

    auto withoutDevices = s;
    withoutDevices.audioDevice = withoutDevices.midiDevice = {};
    // Written without device pointers, so the device members are missing and read back as empty.
    expectSameRecord(SettingsFile::fromJson(juce::JSON::parse(SettingsFile::toJson(s))), withoutDevices, "no device open");
}

// Each test gets its own TempHome, and file is the default settings path inside its support
// folder.
class SettingsOnDisk : public ::testing::Test
{
protected:
    TempHome home;
    juce::File file = SettingsFile::defaultFile();

    // Stdout is captured because load prints a line when it reads a file.
    SettingsFile::LoadResult loadCapturing(std::string& printed)
    {
        ::testing::internal::CaptureStdout();
        auto r = SettingsFile::load(file);
        printed = ::testing::internal::GetCapturedStdout();
        return r;
    }
};

// On first start load creates the folder, prints nothing and returns defaults not from a file; the
// first save writes the defaults' text, owner-only, with no other file left beside it.
TEST_F(SettingsOnDisk, firstStartWithoutFolder)
{
    ASSERT_FALSE(home.supportFolder().exists());
    ASSERT_EQ(file.getParentDirectory(), home.supportFolder());

    std::string printed;
    const auto r = loadCapturing(printed);
    EXPECT_TRUE(home.supportFolder().isDirectory());
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(r.fromFile);
    expectSameRecord(r.settings, SettingsFile::defaults(), "first start");

    ASSERT_TRUE(SettingsFile::save(file, SettingsFile::toJson(r.settings)));
    EXPECT_EQ(file.loadFileAsString(), SettingsFile::toJson(SettingsFile::defaults()));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(namesIn(home.supportFolder()), juce::StringArray("settings.json"));
}

// Truncated, empty, array, string and lone byte-order-mark contents each print the loading line
// yet give defaults with fromFile false, and the next save replaces the file.
TEST_F(SettingsOnDisk, unusableFileGivesDefaultsAndIsReplaced)
{
    for (const auto* content : { "{ \"fps\": 30", "", "[{\"fps\": 30}]", "\"fps\"", "\xef\xbb\xbf" })
    {
        SCOPED_TRACE(content);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(content));

        std::string printed;
        const auto r = loadCapturing(printed);
        EXPECT_EQ(printed, "Loading settings from " + file.getFullPathName().toStdString() + "\n");
        EXPECT_FALSE(r.fromFile);
        expectSameRecord(r.settings, SettingsFile::defaults(), content);

        ASSERT_TRUE(SettingsFile::save(file, SettingsFile::toJson(r.settings)));
        EXPECT_EQ(file.loadFileAsString(), SettingsFile::toJson(SettingsFile::defaults()));
    }
}

// deckShift written as 1 counts as on, so with fourDecks the base is 4; a missing port keeps 3650;
// load leaves the file's text as it was.
TEST_F(SettingsOnDisk, validFileIsReadAndLeftAsItIs)
{
    const juce::String content = "{\"fourDecks\": true, \"deckShift\": 1, \"secret\": \"TOPSECRETKEY\"}";
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(content));

    std::string printed;
    const auto r = loadCapturing(printed);
    EXPECT_EQ(printed, "Loading settings from " + file.getFullPathName().toStdString() + "\n");
    EXPECT_TRUE(r.fromFile);
    EXPECT_EQ(r.settings.secret, "TOPSECRETKEY");
    EXPECT_EQ(SettingsFile::deckBaseFor(r.settings), 4);
    EXPECT_EQ(r.settings.port, 3650);
    EXPECT_EQ(file.loadFileAsString(), content);

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(SettingsFile::save(file, SettingsFile::toJson(r.settings)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A directory at the file's path: load prints nothing and gives defaults, save fails and the
// directory stays; the loop checks that a second start behaves the same and leaves nothing behind.
TEST_F(SettingsOnDisk, folderNamedLikeTheFileIsLeftAlone)
{
    ASSERT_TRUE(file.createDirectory());
    for (int start = 0; start < 2; ++start)
    {
        std::string printed;
        const auto r = loadCapturing(printed);
        EXPECT_EQ(printed, "");
        EXPECT_FALSE(r.fromFile);
        expectSameRecord(r.settings, SettingsFile::defaults(), "directory");
        EXPECT_FALSE(SettingsFile::save(file, SettingsFile::toJson(r.settings)));
        EXPECT_TRUE(file.isDirectory());
    }
    EXPECT_EQ(namesIn(home.supportFolder()), juce::StringArray("settings.json"));
}

// A write that runs out of space must leave the previous file whole. Running
// as root defeats permission tricks, so the space runs out through the
// process's file-size limit instead, which fails the write with EFBIG.
TEST_F(SettingsOnDisk, failedWriteKeepsOldFileAndNewFileIsOwnerOnly)
{
    // The old file is made 0644, so the later 0600 shows that save sets the mode itself instead of
    // keeping the old one.
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    const auto old = SettingsFile::toJson(SettingsFile::defaults());
    ASSERT_TRUE(file.replaceWithText(old));
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0644), 0);

    auto bigger = SettingsFile::defaults();
    // 4096 characters of secret make the text larger than the 1024-byte limit, so the write has to
    // fail.
    bigger.secret = juce::String::repeatedString("x", 4096);
    const auto text = SettingsFile::toJson(bigger);

    bool ok = true;
    {
        // The block limits the file size for this one save only.
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        ok = SettingsFile::save(file, text);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(file.loadFileAsString(), old);
    // No temporary file is left beside the old one after the failed save.
    EXPECT_EQ(namesIn(home.supportFolder()), juce::StringArray("settings.json"));

    // Once the block ends, the same text saves, replacing the 0644 file with an owner-only one.
    ASSERT_TRUE(SettingsFile::save(file, text));
    EXPECT_EQ(file.loadFileAsString(), text);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(namesIn(home.supportFolder()), juce::StringArray("settings.json"));
}
