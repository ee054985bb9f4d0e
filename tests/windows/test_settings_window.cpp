// The settings dialog: number forms, the routing grid and its clicks, widgets
// filled from a record, the record Save builds, and the window's fixed values.
#include "windows/SettingsWindowComponent.h"

#include "settings/SettingsFile.h"
#include "desktop/DesktopView.h"

#include "GuiTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <tuple>

using namespace std::chrono_literals;

namespace
{
// Tests the settings dialog and its helpers. SettingsForm turns texts into frame rates, ports,
// gains and offsets. ChannelSourceMatrix routes each output channel to timecode, metronome or
// nothing. SettingsWindowComponent is filled from a Settings record and builds one back on Save. A
// Save either hands a complete record to onSave or hands nothing and shows a notice under the Save
// button naming every refused field. FakeDeviceType offers an eight-output device, so the grid's
// response to output changes can be driven without hardware. The dialog tests skip when no X
// display is set.
[[maybe_unused]] const bool guiReady = testing_support::installGuiEnvironment();

using Routing = ChannelSourceMatrix::RoutingMap;
// Short names keep the routing tables in the cases readable.
constexpr auto T = AudioType::Timecode;
constexpr auto M = AudioType::Metronome;
constexpr auto N = AudioType::None;

// Drives the grid with just a mouse-down at a point in its own coordinates.
void press(ChannelSourceMatrix& matrix, float x, float y)
{
    matrix.mouseDown(testing_support::mouseEventAt(matrix, { x, y }));
}

// Rows of the grid as strings of '.', 'T' and 'M' per column, for short expectations.
std::string columns(const ChannelSourceMatrix& matrix)
{
    // Row 0 is timecode and row 1 metronome; '!' would mark a channel claimed by both, which no
    // case expects.
    std::string s;
    for (int c = 0; c < matrix.getChannelCount(); ++c)
        s += matrix.isMarked(0, c) ? (matrix.isMarked(1, c) ? '!' : 'T') : (matrix.isMarked(1, c) ? 'M' : '.');
    return s;
}

// Sets every field the dialog shows, so the fill and save tests can compare field by field.
// Routing sends channel 0 to timecode, leaves 1 silent and sends 2 to the metronome.
Settings sampleRecord()
{
    Settings s;
    s.fps = 29.97;
    s.sampleRate = 44100.0;
    s.ipAddress = "127.0.0.1";
    s.listenMulticast = true;
    s.port = 3650;
    s.oscPort = 9000;
    s.sendArtNetTC = true;
    s.sendMIDITC = false;
    s.sendOSC = true;
    s.sendTCNet = false;
    s.ndiEnabled = true;
    s.abletonlinkEnabled = false;
    s.dualTCMode = true;
    s.fourDecks = true;
    s.deckShift = false;
    s.cuesFollowBeat = true;
    s.hideCues = false;
    s.scriptingEnabled = true;
    s.artnetIP = "10.0.0.255";
    s.oscIP = "192.168.1.20";
    s.tcNetIP = "127.0.0.1";
    s.midiDevice = "midi-id";
    s.audioDevice = "<DEVICESETUP/>";
    // 32 characters, the length the dialog accepts for the secret.
    s.secret = "0123456789abcdef0123456789abcdef";
    s.sourceHash = "abcdefghijklmnop0123456789";
    s.tcGain = 0.5;
    s.mtGain = 2.0;
    // More digits than the editor shows; after a Save it comes back as 0.123457.
    s.mainOffset = 0.123456789;
    s.routing = { { 0, T }, { 1, N }, { 2, M } };
    return s;
}

// A sound card stand-in with eight outputs, so the device-change path runs
// without hardware. It never calls back into the audio callback.
class FakeOutputDevice final : public juce::AudioIODevice
{
public:
    // The device name and type name match what FakeDeviceType lists and creates.
    FakeOutputDevice() : juce::AudioIODevice("Fake Out", "Fake") {}
    // Eight outputs, so a setup may ask for any of channels 0 to 7.
    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 1; i <= 8; ++i)
            names.add("Out " + juce::String(i));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    // Keeps the requested outputs below 8 as active: setRange clears bits 8 up to the highest set
    // bit, and jmax keeps the count at 0 when none is set that high. For example, outputs 0 to 9
    // give 9 + 1 - 8 = 2 bits cleared from 8, leaving 0 to 7.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
    {
        active = outputs;
        active.setRange(8, juce::jmax(0, active.getHighestBit() + 1 - 8), false);
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    // Tells the callback the device is starting and then never calls it with audio.
    void start(juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        if (callback != nullptr)
            callback->audioDeviceAboutToStart(this);
    }
    // Tells the callback it stopped and forgets it, so isPlaying turns false.
    void stop() override
    {
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // The outputs open() kept; the grid tests expect the dialog's column count to follow them.
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger active;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// Offers one output-only device, Fake Out, so an AudioDeviceManager can open it by name.
class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    FakeDeviceType() : juce::AudioIODeviceType("Fake") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputs) const override
    {
        return wantInputs ? juce::StringArray() : juce::StringArray("Fake Out");
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // Any device asked about as an output is index 0, the one device listed.
    int getIndexOfDevice(juce::AudioIODevice* d, bool asInput) const override
    {
        return d != nullptr && !asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String&) override
    {
        return out == "Fake Out" ? new FakeOutputDevice() : nullptr;
    }
};
} // namespace

//==============================================================================
TEST(SettingsFormTest, frameRatePortAndNumberTexts)
{
    // frameRateFromText falls back to 30 for empty, non-numeric, zero and negative texts, and also
    // for 23. 23.5 and 120 pass as typed, and " 25fps" reads its leading number.
    const std::pair<const char*, double> rates[] = {
        { "23", 30 }, { "23.5", 23.5 }, { "24", 24 }, { "25", 25 }, { "29.97", 29.97 }, { "30", 30 },
        { "", 30 },   { "abc", 30 },    { "0", 30 },  { "-5", 30 }, { "120", 120 },     { " 25fps", 25 },
    };
    for (const auto& [text, expected] : rates)
        EXPECT_DOUBLE_EQ(SettingsForm::frameRateFromText(text), expected) << '"' << text << '"';

    // Ports: the whole text a whole number, refused outside 1..65535 rather than wrapped.
    const std::pair<const char*, std::optional<int>> ports[] = {
        { "3650", 3650 },          { "3650abc", std::nullopt }, { " 42", 42 },   { "+7", 7 },
        { "42.0", 42 },            { "4.2e1", 42 },       { "42.5", std::nullopt },
        { "1", 1 },                { "65535", 65535 },    { "0", std::nullopt }, { "65536", std::nullopt },
        { "70000", std::nullopt }, { "-1", std::nullopt }, { "abc", std::nullopt }, { "", std::nullopt },
        { "99999999999999999999999", std::nullopt },
    };
    // Leading space, a plus sign and whole values written as 42.0 or 4.2e1 are accepted. 42.5,
    // text after the digits and a 23-digit number are refused.
    for (const auto& [text, expected] : ports)
    {
        const auto got = SettingsForm::portFromText(text);
        // The result is turned into optional<int> first, so the comparison is by value whatever
        // integer type portFromText returns.
        EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, expected) << '"' << text << '"';
    }

    // Gains: the whole text a number; anything else, not finite or negative is refused; above 16 is 16.
    const std::pair<const char*, std::optional<double>> gains[] = {
        { "1", 1.0 },   { "0.5", 0.5 },          { "16", 16.0 },          { "17", 16.0 },         { "1e6", 16.0 },
        { "0", 0.0 },   { "-0", 0.0 },           { " 2x", std::nullopt }, { " 2 ", 2.0 },          { "x", std::nullopt },  { "abc", std::nullopt },
        { "", std::nullopt }, { "  ", std::nullopt }, { "nan", std::nullopt },
        { "inf", std::nullopt }, { "-inf", std::nullopt }, { "1e999", std::nullopt }, { "-1", std::nullopt },
        { " -0.001", std::nullopt },
    };
    // Gains above 16 become 16 instead of being refused. "-0" counts as 0 and is accepted, while "
    // -0.001" is refused.
    for (const auto& [text, expected] : gains)
        EXPECT_EQ(SettingsForm::gainFromText(text), expected) << '"' << text << '"';

    // parseNumber is lenient, unlike the forms above: it reads a leading number, so "0.5x" is 0.5,
    // and gives 0 when there is none.
    const std::pair<const char*, double> numbers[] = {
        { "1.5", 1.5 }, { "abc", 0 }, { "", 0 }, { " -2.25", -2.25 }, { "1.23457e+06", 1234570 }, { "0.5x", 0.5 },
    };
    for (const auto& [text, expected] : numbers)
        EXPECT_DOUBLE_EQ(SettingsForm::parseNumber(text), expected) << '"' << text << '"';

    // Up to six significant digits are shown: 0.123456789 becomes 0.123457, and 1234567 switches
    // to 1.23457e+06, which parseNumber reads back as 1234570.
    const std::pair<double, const char*> shown[] = {
        { 25, "25" }, { 29.97, "29.97" }, { 0.123456789, "0.123457" }, { 1234567, "1.23457e+06" }, { 0, "0" }, { -1.5, "-1.5" },
    };
    for (const auto& [value, expected] : shown)
        EXPECT_EQ(SettingsForm::formatNumber(value), expected) << value;

    // Each rate maps to one of the texts 24, 25, 29.97 or 30: 23.5 goes to 24 and 28 to 29.97,
    // while 0, 23, negatives and 120 go to 30.
    const std::pair<double, const char*> choices[] = {
        { 24, "24" }, { 25, "25" }, { 29.97, "29.97" }, { 30, "30" }, { 0, "30" }, { 23, "30" }, { -5, "30" },
        { 23.5, "24" }, { 28, "29.97" }, { 120, "30" },
    };
    for (const auto& [fps, expected] : choices)
        EXPECT_EQ(SettingsForm::frameRateChoiceFor(fps), expected) << fps;
}

//==============================================================================
TEST(ChannelMatrixTest, loadsFromRoutingMapAndWritesItBack)
{
    struct Case
    {
        const char* what;
        Routing map;
        std::string shown;
        Routing saved;
    };
    // A map with a gap is cut to as many channels as it has entries. {0, 5} gives two columns, and
    // channel 5's metronome is lost, not moved to 1. An unknown AudioType shows unmarked and saves
    // as None.
    const Case cases[] = {
        { "one source each", { { 0, T }, { 1, M } }, "TM", { { 0, T }, { 1, M } } },
        { "a silent channel", { { 0, T }, { 1, N } }, "T.", { { 0, T }, { 1, N } } },
        { "empty", {}, "", {} },
        { "gap cut to entry count", { { 0, T }, { 5, M } }, "T.", { { 0, T }, { 1, N } } },
        { "unknown value shows nothing", { { 0, static_cast<AudioType>(7) }, { 1, M } }, ".M", { { 0, N }, { 1, M } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChannelSourceMatrix matrix(c.map);
        // One column per map entry, so the grid shape follows the case's map.
        matrix.resetChannelCount(static_cast<int>(c.map.size()));
        EXPECT_EQ(columns(matrix), c.shown);
        EXPECT_EQ(matrix.routingMap(), c.saved);
        // Width is an 80-pixel label column plus 60 per channel; height 84 is a 24-pixel header
        // and two 30-pixel rows.
        EXPECT_EQ(matrix.getWidth(), 80 + 60 * matrix.getChannelCount());
        EXPECT_EQ(matrix.getHeight(), 84);
    }
    ChannelSourceMatrix matrix({});
    // Row 0 is Timecode and row 1 Metronome, both in the names shown and in sourceOfRow.
    EXPECT_EQ(matrix.getSourceNames(), juce::StringArray("Timecode", "Metronome"));
    EXPECT_EQ(matrix.sourceOfRow(0), T);
    EXPECT_EQ(matrix.sourceOfRow(1), M);
}

// Column c spans x from 80 + 60c to 140 + 60c, and row r spans y from 24 + 30r to 54 + 30r. A
// press on an empty cell marks that source for the channel, taking it from the other row; a press
// on a mark clears it.
TEST(ChannelMatrixTest, pressesMoveOrClearAChannel)
{
    ChannelSourceMatrix matrix({ { 0, T }, { 1, M }, { 2, N } });
    struct Step
    {
        const char* what;
        float x, y;
        std::string after;
    };
    // (81, 55) is channel 0 in the metronome row, and (200, 25) is (200 - 80) / 60 = channel 2 in
    // the timecode row. x of exactly 80 and y of exactly 24 fall outside the grid.
    const Step steps[] = {
        { "metronome row takes channel 1 from timecode", 81, 55, "MM." },
        { "pressing a mark clears it", 81, 55, ".M." },
        { "timecode row on an empty channel", 200, 25, ".MT" },
        { "bottom-right corner of the grid", 259.9f, 83.9f, ".MM" },
        { "x exactly 80 is the label column", 80, 40, ".MM" },
        { "y exactly 24 is the header row", 100, 24, ".MM" },
        { "header row", 150, 10, ".MM" },
        { "label column", 40, 60, ".MM" },
        { "right of the last column", 261, 40, ".MM" },
        { "below the last row", 100, 85, ".MM" },
    };
    for (const auto& s : steps)
    {
        press(matrix, s.x, s.y);
        EXPECT_EQ(columns(matrix), s.after) << s.what;
    }
    EXPECT_EQ(matrix.routingMap(), (Routing { { 0, N }, { 1, M }, { 2, M } }));
}

// resetChannelCount ignores counts below 1 and above 256. A smaller count drops the extra columns
// and their marks, and a larger one adds silent columns, so the marks dropped at 2 do not return
// at 4.
TEST(ChannelMatrixTest, channelCountLimitsAndSize)
{
    ChannelSourceMatrix matrix({ { 0, T }, { 1, M }, { 2, T }, { 3, M } });
    for (const int ignored : { 0, -1, 257 })
    {
        matrix.resetChannelCount(ignored);
        EXPECT_EQ(columns(matrix), "TMTM") << ignored;
    }
    matrix.resetChannelCount(2);
    EXPECT_EQ(columns(matrix), "TM");
    matrix.resetChannelCount(4);
    EXPECT_EQ(columns(matrix), "TM..");
    matrix.resetChannelCount(8);
    // Eight channels give 80 + 8 × 60 = 560 pixels wide.
    EXPECT_EQ(matrix.getBounds(), juce::Rectangle<int>(0, 0, 560, 84));
    matrix.resetChannelCount(256);
    // 256 is accepted, and routingMap lists every channel, silent ones included.
    EXPECT_EQ(matrix.routingMap().size(), 256u);
}

// Paints into a transparent image and counts non-transparent pixels in a 40 by 18 patch of each
// cell, 10 in from its left edge and 6 down from its top.
TEST(ChannelMatrixTest, marksDrawAndEmptyCellsStayClear)
{
    ChannelSourceMatrix matrix({ { 0, T }, { 1, N } });
    juce::Image image(juce::Image::ARGB, matrix.getWidth(), matrix.getHeight(), true);
    {
        // Scoped so the Graphics is destroyed before the image is read.
        juce::Graphics g(image);
        matrix.paint(g);
    }
    const auto inkIn = [&image](int x0, int y0) {
        int ink = 0;
        for (int y = y0 + 6; y < y0 + 24; ++y)
            for (int x = x0 + 10; x < x0 + 50; ++x)
                ink += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        return ink;
    };
    // (80, 24) is channel 0's timecode cell, which is marked.
    EXPECT_GT(inkIn(80, 24), 20) << "marked cell";
    // (80, 54) is channel 0's metronome cell, which is empty.
    EXPECT_EQ(inkIn(80, 54), 0) << "unmarked cell";
    // (140, 24) is channel 1's timecode cell; channel 1 is silent, so nothing is drawn.
    EXPECT_EQ(inkIn(140, 24), 0) << "silent channel";
    // (140, 0) lies in the header above channel 1 and (0, 24) in the timecode row's label column;
    // ink in either counts.
    EXPECT_GT(inkIn(140, 0) + inkIn(0, 24), 0) << "header and row label";
}

//==============================================================================
TEST(DeviceSelectorStyleTest, chevronIgnoresStateAndSitsInTheArrowArea)
{
    // The style is a single shared instance: every call returns the same object.
    auto& style = AudioDeviceSelectorStyle::getInstance();
    EXPECT_EQ(&style, &AudioDeviceSelectorStyle::getInstance());

    juce::ComboBox box;
    box.setSize(200, 30);
    // Draws a 200 by 30 box whose arrow area is the 30-pixel square at x 170, in the given pressed
    // and enabled states.
    const auto draw = [&](bool down, bool enabled) {
        box.setEnabled(enabled);
        juce::Image image(juce::Image::ARGB, 200, 30, true);
        juce::Graphics g(image);
        style.drawComboBox(g, 200, 30, down, 170, 0, 30, 30, box);
        return image;
    };
    const auto released = draw(false, true);
    // Pressed and disabled drawings must match the released one pixel for pixel.
    for (const auto& other : { draw(true, true), draw(false, false) })
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ(other.getPixelAt(x, y), released.getPixelAt(x, y)) << x << "," << y;

    // A pixel counts as chevron when its brightness is above 0.8.
    const auto white = [&](int x, int y) { return released.getPixelAt(x, y).getBrightness() > 0.8f; };
    // At the box's centre, away from the chevron, the background is opaque black.
    EXPECT_EQ(released.getPixelAt(100, 15), juce::Colours::black);
    EXPECT_TRUE(white(185, 19)) << "chevron tip at the arrow area's centre, 2 below the middle";
    EXPECT_TRUE(white(182, 16) && white(188, 16)) << "arms";
    EXPECT_FALSE(white(185, 12) || white(185, 22)) << "spans 14 to 20 only";
    EXPECT_FALSE(white(175, 17) || white(195, 17)) << "10 wide";
}

//==============================================================================
class SettingsDialogTest : public ::testing::Test
{
protected:
    // Without DISPLAY set, the dialog tests are skipped rather than failed.
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }

    testing_support::TempHome home;
    // Every dialog here is built on it; unopened, it has no current device, which the layout test
    // relies on when it calls changeListenerCallback.
    juce::AudioDeviceManager devices; // never opened: there is no sound card
};

// Each widget must show the record's value in the dialog's text form. The offset 0.123456789 shows
// as 0.123457, the metronome gain 2.0 as 2, and the routing as a three-column grid T.M. The secret
// is masked and the source hash is not.
TEST_F(SettingsDialogTest, widgetsAreFilledFromTheRecord)
{
    const auto record = sampleRecord();
    SettingsWindowComponent dialog(record, devices);

    struct Case
    {
        const char* what;
        // juce::var lets texts, flags and numbers share one table, compared by var equality.
        juce::var actual, expected;
    };
    const Case cases[] = {
        { "listen address", dialog.listenIpBox.getText(), "127.0.0.1" },
        { "multicast", dialog.multicastToggle.getToggleState(), true },
        { "port", dialog.portEditor.getText(), "3650" },
        { "artnet", dialog.artnetIpEditor.getText(), "10.0.0.255" },
        { "osc ip", dialog.oscIpEditor.getText(), "192.168.1.20" },
        { "osc port", dialog.oscPortEditor.getText(), "9000" },
        { "tcnet address", dialog.tcNetIpBox.getText(), "127.0.0.1" },
        { "artnet tc", dialog.sendArtNetToggle.getToggleState(), true },
        { "midi tc", dialog.sendMidiToggle.getToggleState(), false },
        { "osc", dialog.sendOscToggle.getToggleState(), true },
        { "tcnet", dialog.sendTCNetToggle.getToggleState(), false },
        { "ndi", dialog.ndiToggle.getToggleState(), true },
        { "link", dialog.linkToggle.getToggleState(), false },
        { "four decks", dialog.fourDecksToggle.getToggleState(), true },
        { "deck shift", dialog.deckShiftToggle.getToggleState(), false },
        { "cues follow beat", dialog.cuesFollowBeatToggle.getToggleState(), true },
        { "hide cues", dialog.hideCuesToggle.getToggleState(), false },
        { "scripting", dialog.scriptingToggle.getToggleState(), true },
        { "fps", dialog.fpsBox.getText(), "29.97" },
        { "offset", dialog.offsetEditor.getText(), "0.123457" },
        { "tc gain", dialog.tcGainEditor.getText(), "0.5" },
        { "mt gain", dialog.mtGainEditor.getText(), "2" },
        { "secret", dialog.secretEditor.getText(), record.secret },
        { "secret masked", dialog.secretEditor.getPasswordCharacter() != 0, true },
        { "source hash", dialog.sourceHashEditor.getText(), record.sourceHash },
        { "source hash in clear", dialog.sourceHashEditor.getPasswordCharacter() == 0, true },
        { "source hash label", dialog.sourceHashLabel.getText(), "Source Hash (16 Letters, 10 Digits)" },
        { "no notice", dialog.noticeLabel.isVisible(), false },
        { "matrix columns", dialog.channelMatrix.getChannelCount(), 3 },
        { "matrix in viewport", dialog.matrixViewport.getViewedComponent() == &dialog.channelMatrix, true },
        { "version", dialog.versionLabel.getText(), "1.11.1" },
        { "toggle text", dialog.hideCuesToggle.getButtonText(), "Hide Cues on Output" },
        { "secret label", dialog.secretLabel.getText(), "Encryption Secret (32 Characters)" },
        { "save text", dialog.saveButton.getButtonText(), "Save" },
        { "selector look", &dialog.deviceSelector().getLookAndFeel() == &AudioDeviceSelectorStyle::getInstance(), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
    EXPECT_EQ(columns(dialog.channelMatrix), "T.M");

    // A rate the box does not offer shows what Save would make of it.
    auto odd = record;
    // A rate of 20 is not among the box's texts and shows as 30, what frameRateChoiceFor gives. A
    // listen address the machine lacks selects item 1.
    odd.fps = 20;
    odd.ipAddress = "10.255.255.1"; // no such local address: the first one is shown
    SettingsWindowComponent fallback(odd, devices);
    EXPECT_EQ(fallback.fpsBox.getText(), "30");
    EXPECT_EQ(fallback.listenIpBox.getSelectedId(), 1);
}

// Two presses each hand over a record. The first equals the sample field by field, with three
// exceptions: midiDevice and audioDevice come back empty with this unopened manager, and
// mainOffset comes back at the six digits the editor showed.
TEST_F(SettingsDialogTest, saveWithoutChangesGivesTheRecordBack)
{
    const auto record = sampleRecord();
    SettingsWindowComponent dialog(record, devices);
    std::vector<Settings> saved;
    dialog.onSave = [&saved](Settings s) { saved.push_back(std::move(s)); };
    dialog.collectSettings();
    dialog.collectSettings();
    ASSERT_EQ(saved.size(), 2u) << "each press sends a record";
    const auto& s = saved.front();

    struct Case
    {
        const char* field;
        juce::var actual, expected;
    };
    const Case cases[] = {
        { "fps", s.fps, record.fps },
        { "sampleRate", s.sampleRate, record.sampleRate },
        { "ipAddress", s.ipAddress, record.ipAddress },
        { "listenMulticast", s.listenMulticast, record.listenMulticast },
        { "port", int(s.port), int(record.port) },
        { "oscPort", int(s.oscPort), int(record.oscPort) },
        { "sendArtNetTC", s.sendArtNetTC, record.sendArtNetTC },
        { "sendMIDITC", s.sendMIDITC, record.sendMIDITC },
        { "sendOSC", s.sendOSC, record.sendOSC },
        { "sendTCNet", s.sendTCNet, record.sendTCNet },
        { "ndiEnabled", s.ndiEnabled, record.ndiEnabled },
        { "abletonlinkEnabled", s.abletonlinkEnabled, record.abletonlinkEnabled },
        { "dualTCMode", s.dualTCMode, record.dualTCMode },
        { "fourDecks", s.fourDecks, record.fourDecks },
        { "deckShift", s.deckShift, record.deckShift },
        { "cuesFollowBeat", s.cuesFollowBeat, record.cuesFollowBeat },
        { "hideCues", s.hideCues, record.hideCues },
        { "scriptingEnabled", s.scriptingEnabled, record.scriptingEnabled },
        { "artnetIP", s.artnetIP, record.artnetIP },
        { "oscIP", s.oscIP, record.oscIP },
        { "tcNetIP", s.tcNetIP, record.tcNetIP },
        { "midiDevice", s.midiDevice, "" },
        { "audioDevice", s.audioDevice, "" },
        { "secret", s.secret, record.secret },
        { "sourceHash", s.sourceHash, record.sourceHash },
        { "tcGain", s.tcGain, record.tcGain },
        { "mtGain", s.mtGain, record.mtGain },
        { "mainOffset", s.mainOffset, 0.123457 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.field;
    EXPECT_EQ(s.routing, record.routing);
}

// Each editor's text is set and Save pressed; reading the field back shows how the text was taken.
// 1e-1 becomes a gain of 0.1, the Art-Net text keeps its spaces, and an empty secret is accepted.
TEST_F(SettingsDialogTest, editedWidgetsReachTheSavedRecord)
{
    SettingsWindowComponent dialog(sampleRecord(), devices);
    Settings saved;
    dialog.onSave = [&saved](Settings s) { saved = std::move(s); };

    struct Case
    {
        juce::TextEditor* editor;
        const char* text;
        std::function<juce::var(const Settings&)> field;
        juce::var expected;
    };
    const Case cases[] = {
        { &dialog.portEditor, "4000", [](const Settings& s) { return int(s.port); }, 4000 },
        { &dialog.oscPortEditor, "65535", [](const Settings& s) { return int(s.oscPort); }, 65535 },
        { &dialog.offsetEditor, "1.5", [](const Settings& s) { return s.mainOffset; }, 1.5 },
        { &dialog.tcGainEditor, "1e-1", [](const Settings& s) { return s.tcGain; }, 0.1 },
        { &dialog.mtGainEditor, "0", [](const Settings& s) { return s.mtGain; }, 0.0 },
        { &dialog.artnetIpEditor, " 2.0.0.1 ", [](const Settings& s) { return s.artnetIP; }, " 2.0.0.1 " },
        { &dialog.secretEditor, "", [](const Settings& s) { return s.secret; }, "" },
        { &dialog.secretEditor, "ffffffffffffffffffffffffffffffff", [](const Settings& s) { return s.secret; },
          "ffffffffffffffffffffffffffffffff" },
        { &dialog.sourceHashEditor, "qwertyuiopasdfgh1029384756", [](const Settings& s) { return s.sourceHash; },
          "qwertyuiopasdfgh1029384756" },
    };
    for (const auto& c : cases)
    {
        // false sends no change message, so only collectSettings reads the new text.
        c.editor->setText(c.text, false);
        dialog.collectSettings();
        EXPECT_EQ(c.field(saved), c.expected) << '"' << c.text << '"';
    }

    // The box's last item is 30, as the saved fps shows.
    dialog.fpsBox.setSelectedId(dialog.fpsBox.getNumItems(), juce::dontSendNotification);
    dialog.scriptingToggle.setToggleState(false, juce::dontSendNotification);
    // x 90 lies in the first column and y 60 in the metronome row, so the first channel's timecode
    // mark becomes a metronome mark.
    press(dialog.channelMatrix, 90, 60); // channel 1 moves to the metronome
    // Widening to four adds a silent fourth channel, saved as None.
    dialog.channelMatrix.resetChannelCount(4);
    dialog.collectSettings();
    EXPECT_EQ(saved.fps, 30.0);
    EXPECT_FALSE(saved.scriptingEnabled);
    EXPECT_EQ(saved.routing, (Routing { { 0, M }, { 1, N }, { 2, M }, { 3, N } }));
}

// Each case builds a fresh dialog, types one value and presses Save. A refused value hands nothing
// over and shows a notice that starts with Not saved and names the field on its own line, plus the
// reason where given. The typed text stays; once mended, the same dialog saves and the notice
// goes.
TEST_F(SettingsDialogTest, saveRefusesWhatTheProgramCannotUseAndSaysWhy)
{
    using Field = std::function<juce::var(const Settings&)>;
    const Field port = [](const Settings& s) { return int(s.port); };
    const Field oscPort = [](const Settings& s) { return int(s.oscPort); };
    const Field tcGain = [](const Settings& s) { return s.tcGain; };
    const Field mtGain = [](const Settings& s) { return s.mtGain; };
    const Field hash = [](const Settings& s) { return s.sourceHash; };
    const Field secret = [](const Settings& s) { return s.secret; };
    const Field offset = [](const Settings& s) { return s.mainOffset; };
    const juce::String key32 = "0123456789abcdef0123456789abcdef";
    // A void var marks a case that Save must refuse.
    const juce::var refused;

    struct Case
    {
        // A pointer to member, so each case names an editor that exists only once its own dialog
        // is built.
        juce::TextEditor SettingsWindowComponent::*editor;
        const char* text;
        // Compared by address later to tell hash, secret, gain and offset cases apart.
        const Field* field;
        juce::var expected; // void: Save is refused
        const char* named;  // what the notice names
        const char* why = nullptr; // and the reason it gives, where it is the text itself
    };
    constexpr auto notNumber = "is not a number";
    // The limits the cases trace: ports 1 to 65535; gains finite and not negative, clamped at 16;
    // the secret empty or exactly 32 bytes; the source hash 16 lower-case letters then 10 digits;
    // the offset within ±864000 s. Every number must be the whole text.
    const Case cases[] = {
        { &SettingsWindowComponent::portEditor, "0", &port, refused, "Port" },
        { &SettingsWindowComponent::portEditor, "70000", &port, refused, "Port" },
        { &SettingsWindowComponent::portEditor, "-1", &port, refused, "Port" },
        { &SettingsWindowComponent::portEditor, "text", &port, refused, "Port" },
        { &SettingsWindowComponent::portEditor, "65535", &port, 65535, nullptr },
        { &SettingsWindowComponent::portEditor, "1", &port, 1, nullptr },
        { &SettingsWindowComponent::oscPortEditor, "0", &oscPort, refused, "OSC Port" },
        { &SettingsWindowComponent::oscPortEditor, "65536", &oscPort, refused, "OSC Port" },
        { &SettingsWindowComponent::oscPortEditor, "9001", &oscPort, 9001, nullptr },
        { &SettingsWindowComponent::tcGainEditor, "abc", &tcGain, refused, "Timecode Gain" },
        { &SettingsWindowComponent::tcGainEditor, "", &tcGain, refused, "Timecode Gain" },
        { &SettingsWindowComponent::mtGainEditor, "loud", &mtGain, refused, "Metronome Gain" },
        { &SettingsWindowComponent::secretEditor, "tooshortsecret", &secret, refused, "Encryption Secret" },
        { &SettingsWindowComponent::secretEditor, "0123456789abcdef0123456789abcdef0", &secret, refused,
          "Encryption Secret" },
        // 32 characters, 33 bytes: the key is the UTF-8 bytes.
        { &SettingsWindowComponent::secretEditor, "\xc3\xa9" "123456789abcdef0123456789abcdef", &secret, refused,
          "Encryption Secret" },
        { &SettingsWindowComponent::secretEditor, "0123456789abcdef0123456789abcdef", &secret, key32, nullptr },
        { &SettingsWindowComponent::secretEditor, "", &secret, "", nullptr },
        { &SettingsWindowComponent::tcGainEditor, "nan", &tcGain, refused, "Timecode Gain" },
        { &SettingsWindowComponent::tcGainEditor, "inf", &tcGain, refused, "Timecode Gain" },
        { &SettingsWindowComponent::tcGainEditor, "-1", &tcGain, refused, "Timecode Gain" },
        { &SettingsWindowComponent::tcGainEditor, "17", &tcGain, 16.0, nullptr },
        { &SettingsWindowComponent::tcGainEditor, "1", &tcGain, 1.0, nullptr },
        { &SettingsWindowComponent::mtGainEditor, "1e999", &mtGain, refused, "Metronome Gain" },
        { &SettingsWindowComponent::mtGainEditor, "-0.5", &mtGain, refused, "Metronome Gain" },
        { &SettingsWindowComponent::mtGainEditor, "17", &mtGain, 16.0, nullptr },
        { &SettingsWindowComponent::sourceHashEditor, "abcdefghijklmnop012345678", &hash, refused, "Source Hash" },
        { &SettingsWindowComponent::sourceHashEditor, "ABCDEFGHIJKLMNOP0123456789", &hash, refused, "Source Hash" },
        { &SettingsWindowComponent::sourceHashEditor, "", &hash, refused, "Source Hash" },
        { &SettingsWindowComponent::sourceHashEditor, "zyxwvutsrqponmlk9876543210", &hash, "zyxwvutsrqponmlk9876543210",
          nullptr },
        // Every typed number is the whole text: a slip of the finger is not read as 0 or as its first digits.
        { &SettingsWindowComponent::offsetEditor, "xyz", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "1O", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "1,5", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "- 1", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "0x10", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "", &offset, refused, "Global Offset", "empty" },
        { &SettingsWindowComponent::offsetEditor, "nan", &offset, refused, "Global Offset", notNumber },
        { &SettingsWindowComponent::offsetEditor, "1e999", &offset, refused, "Global Offset", "too large" },
        { &SettingsWindowComponent::offsetEditor, "-2.25", &offset, -2.25, nullptr },
        { &SettingsWindowComponent::offsetEditor, " 3 ", &offset, 3.0, nullptr },
        { &SettingsWindowComponent::offsetEditor, "+.5", &offset, 0.5, nullptr },
        { &SettingsWindowComponent::offsetEditor, "5.", &offset, 5.0, nullptr },
        { &SettingsWindowComponent::offsetEditor, "1e-3", &offset, 0.001, nullptr },
        { &SettingsWindowComponent::offsetEditor, "-1.5E2", &offset, -150.0, nullptr },
        // Beyond ten days every position would be a damaged one and reach no output.
        { &SettingsWindowComponent::offsetEditor, "864000.5", &offset, refused, "Global Offset", "beyond ten days" },
        { &SettingsWindowComponent::offsetEditor, "-1e6", &offset, refused, "Global Offset", "beyond ten days" },
        { &SettingsWindowComponent::offsetEditor, "1e300", &offset, refused, "Global Offset", "beyond ten days" },
        { &SettingsWindowComponent::offsetEditor, "864001", &offset, refused, "Global Offset", "beyond ten days" },
        { &SettingsWindowComponent::offsetEditor, "-864001", &offset, refused, "Global Offset", "beyond ten days" },
        { &SettingsWindowComponent::offsetEditor, "864000", &offset, 864000.0, nullptr },
        { &SettingsWindowComponent::offsetEditor, "-864000", &offset, -864000.0, nullptr },
        { &SettingsWindowComponent::tcGainEditor, "1O", &tcGain, refused, "Timecode Gain", notNumber },
        { &SettingsWindowComponent::mtGainEditor, " 2x", &mtGain, refused, "Metronome Gain", notNumber },
        { &SettingsWindowComponent::portEditor, "70O0", &port, refused, "Port", notNumber },
        { &SettingsWindowComponent::portEditor, "3650abc", &port, refused, "Port", notNumber },
        { &SettingsWindowComponent::portEditor, "8000.5", &port, refused, "Port" },
        { &SettingsWindowComponent::portEditor, " 4000 ", &port, 4000, nullptr },
        { &SettingsWindowComponent::oscPortEditor, "+7", &oscPort, 7, nullptr },
    };
    for (const auto& c : cases)
    {
        SettingsWindowComponent dialog(sampleRecord(), devices);
        // Tall enough to lay out the notice and the device selector below Save, which the layout
        // checks measure.
        dialog.setSize(400, 1300);
        std::vector<Settings> saved;
        dialog.onSave = [&saved](Settings s) { saved.push_back(std::move(s)); };
        // Binds the member pointer to this case's dialog.
        auto& editor = dialog.*c.editor;
        // fromUTF8 keeps the two-byte character as one character, so that case holds 32 characters
        // in 33 bytes.
        editor.setText(juce::String::fromUTF8(c.text), false);
        dialog.collectSettings();

        SCOPED_TRACE(std::string("\"") + c.text + "\" in the editor of " + (c.named ? c.named : "a field"));
        if (c.expected.isVoid())
        {
            EXPECT_TRUE(saved.empty()) << "nothing is handed over";
            EXPECT_TRUE(dialog.noticeLabel.isVisible());
            EXPECT_TRUE(dialog.noticeLabel.getText().startsWith("Not saved")) << dialog.noticeLabel.getText();
            // The name must follow a newline and precede a space, so it matches the start of a
            // notice line and not part of another name; Port would otherwise also match OSC Port.
            EXPECT_TRUE(dialog.noticeLabel.getText().contains(juce::String("\n") + c.named + " "))
                << dialog.noticeLabel.getText();
            if (c.why != nullptr)
                EXPECT_TRUE(dialog.noticeLabel.getText().contains(c.why)) << dialog.noticeLabel.getText();
            // The notice sits directly under Save and is at least 40 high; the device selector
            // follows directly under the notice.
            EXPECT_EQ(dialog.noticeLabel.getY(), dialog.saveButton.getBottom()) << "right under Save";
            EXPECT_GE(dialog.noticeLabel.getHeight(), 40);
            // Whole, as the label draws it: fitted into as many lines as its
            // height holds, which must be every line the text wraps into.
            const auto& notice = dialog.noticeLabel;
            // Wraps the notice text at the label's inner width, as the label draws it. The lines
            // needed are the wrapped height over one line's height, rounded. The inner height must
            // hold at least that many whole lines.
            const auto font = notice.getFont();
            const auto textArea = notice.getBorderSize().subtractedFrom(notice.getLocalBounds());
            juce::GlyphArrangement wrapped;
            wrapped.addJustifiedText(font, notice.getText(), 0.0f, font.getAscent(), float(textArea.getWidth()),
                                     notice.getJustificationType());
            const int linesNeeded = juce::roundToInt(wrapped.getBoundingBox(0, -1, true).getHeight() / font.getHeight());
            EXPECT_GE(int(float(textArea.getHeight()) / font.getHeight()), linesNeeded)
                << "lines the notice holds; its text is \"" << notice.getText() << "\"";
            EXPECT_EQ(dialog.deviceSelector().getY(), dialog.noticeLabel.getBottom());
            EXPECT_EQ(editor.getText(), juce::String::fromUTF8(c.text)) << "what was typed stays to be mended";

            // Mended, the same dialog saves and the notice goes.
            editor.setText(SettingsForm::formatNumber(1), false);
            if (c.field == &hash)
                editor.setText(SettingsFile::defaultSourceHash, false);
            if (c.field == &secret)
                editor.setText(key32, false);
            dialog.collectSettings();
            EXPECT_EQ(saved.size(), 1u);
            EXPECT_FALSE(dialog.noticeLabel.isVisible());
            // With the notice hidden, the selector moves up to sit directly under Save.
            EXPECT_EQ(dialog.deviceSelector().getY(), dialog.saveButton.getBottom());
        }
        else
        {
            ASSERT_EQ(saved.size(), 1u);
            // The offset is compared within a few units in the last place, because values such as
            // 1e-3 and -1.5E2 are parsed from text.
            if (c.field == &offset)
                EXPECT_DOUBLE_EQ(double((*c.field)(saved.front())), double(c.expected));
            else
                EXPECT_EQ((*c.field)(saved.front()), c.expected);
            EXPECT_FALSE(dialog.noticeLabel.isVisible());
            // Gain editors are rewritten to the gain applied, so 17 shows as 16 after Save.
            if (c.field == &tcGain || c.field == &mtGain)
                EXPECT_EQ(editor.getText(), SettingsForm::formatNumber(c.expected)) << "the gain as applied";
        }
    }

    // Every problem is named at once.
    SettingsWindowComponent dialog(sampleRecord(), devices);
    dialog.setSize(400, 1300);
    bool handedOver = false;
    dialog.onSave = [&handedOver](Settings) { handedOver = true; };
    // Three refused fields give four notice lines: the one that starts with Not saved and one per
    // field.
    dialog.portEditor.setText("0", false);
    dialog.tcGainEditor.setText("-2", false);
    dialog.sourceHashEditor.setText("x", false);
    dialog.collectSettings();
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(juce::StringArray::fromLines(dialog.noticeLabel.getText()).size(), 4);
}

// At width 400 each row is inset 20 on both sides and is 360 wide, 30 high. The device selector
// starts directly under Save, at 1260 + 30 = 1290.
TEST_F(SettingsDialogTest, layoutGrowsToItsFullHeight)
{
    SettingsWindowComponent dialog(sampleRecord(), devices);
    dialog.setSize(400, 1300);
    // The selector gets up to 500 and may settle lower; the version label and the
    // component's height follow wherever it ends.
    const auto selector = dialog.deviceSelector().getBounds();
    EXPECT_EQ(selector.getTopLeft(), juce::Point<int>(20, 1290));
    EXPECT_EQ(selector.getWidth(), 360);
    EXPECT_GT(selector.getHeight(), 0);
    EXPECT_LE(selector.getHeight(), 500);
    // The version label sits 10 below the selector at full width, and the component ends 20 below
    // the label: selector bottom + 10 + 20 + 20.
    EXPECT_EQ(dialog.versionLabel.getBounds(), juce::Rectangle<int>(0, selector.getBottom() + 10, 400, 20));
    EXPECT_EQ(dialog.getHeight(), selector.getBottom() + 50);
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &dialog.listenIpLabel, { 20, 20, 360, 30 } },
        { &dialog.mtGainEditor, { 20, 950, 360, 30 } },
        { &dialog.matrixLabel, { 20, 990, 360, 30 } },
        { &dialog.matrixViewport, { 20, 1020, 360, 100 } },
        { &dialog.secretEditor, { 20, 1160, 360, 30 } },
        { &dialog.sourceHashLabel, { 20, 1190, 360, 30 } },
        { &dialog.sourceHashEditor, { 20, 1220, 360, 30 } },
        { &dialog.saveButton, { 20, 1260, 360, 30 } },
    };
    for (const auto& [component, bounds] : places)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();

    // With no audio device a change announcement leaves the grid alone.
    dialog.changeListenerCallback(&devices);
    EXPECT_EQ(dialog.channelMatrix.getChannelCount(), 3);
}

// Checks the window's fixed style, its size limits as the desktop sees them, and that Save and the
// close button go to the owner's callbacks.
TEST_F(SettingsDialogTest, windowFixedValuesSaveAndClose)
{
    auto window = std::make_unique<SettingsWindow>("Settings", juce::Colours::lightgrey, sampleRecord(), devices);
    const auto* limits = window->getConstrainer();
    ASSERT_NE(limits, nullptr);
    // The width limit counts the window manager's frame once a frame is known
    // (as the toolkit does once it knows the window's): 400 wide until then,
    // 400 less the frame the keeper placed it with after.
    const auto widthWithFrame = [&window] {
        const juce::SharedResourcePointer<DesktopView> desktop;
        const auto frame = desktop->frameSeenLast();
        const int width = window->getWidth();
        return width == 400 || !frame ? width : width + frame->getLeftAndRight();
    };
    const auto flags = window->getDesktopWindowStyleFlags();
    bool hasCorner = false;
    for (auto* child : window->getChildren())
        hasCorner = hasCorner || dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr;

    struct Case
    {
        const char* what;
        juce::var actual, expected;
    };
    const Case cases[] = {
        { "title", window->getName(), "Settings" },
        { "background", juce::int64(window->getBackgroundColour().getARGB()), juce::int64(0xffd3d3d3) },
        { "native title bar", window->isUsingNativeTitleBar(), true },
        { "minimise", (flags & juce::ComponentPeer::windowHasMinimiseButton) != 0, false },
        { "maximise", (flags & juce::ComponentPeer::windowHasMaximiseButton) != 0, false },
        { "close", (flags & juce::ComponentPeer::windowHasCloseButton) != 0, true },
        { "visible", window->isVisible(), true },
        { "resizable", window->isResizable(), true },
        { "corner resizer", hasCorner, false },
        { "min width", limits->getMinimumWidth(), 400 },
        { "max width", limits->getMaximumWidth(), 400 },
        { "min height", limits->getMinimumHeight(), 400 },
        { "max height", limits->getMaximumHeight(), 1200 },
        { "x", window->getX(), 500 },
        { "y", window->getY(), 200 },
        { "width, frame included once framed", widthWithFrame(), 400 },
        { "height", window->getHeight(), 700 },
        { "viewport is content", window->getContentComponent() == window->viewport.get(), true },
        { "viewport size", window->viewport->getBounds().getHeight(), 700 },
        { "content shown", window->viewport->getViewedComponent() == window->content.get(), true },
        { "content height", window->content->getHeight(), window->content->versionLabel.getBottom() + 20 },
        { "content width", window->content->getWidth(), 400 },
        { "vertical bar", window->viewport->isVerticalScrollBarShown(), true },
        { "no horizontal bar", window->viewport->isHorizontalScrollBarShown(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    // The limits hold for the window as the desktop sees it, native frame included.
    const auto outer = [&window] {
        const auto* peer = window->getPeer();
        juce::BorderSize<int> frame;
        if (peer != nullptr)
            if (const auto present = peer->getFrameSizeIfPresent())
                frame = *present;
        return frame.addedTo(window->getBounds());
    };
    // The window manager tells the frame's size a moment after the window is
    // mapped; a limit applied before that counts the inside only.
    testing_support::pumpUntil(
        [&window] {
            const auto* peer = window->getPeer();
            if (peer == nullptr)
                return false;
            const auto frame = peer->getFrameSizeIfPresent();
            return frame && frame->getTopAndBottom() + frame->getLeftAndRight() > 0;
        },
        testing_support::generousWait);
    // Too wide and too tall is held to 400 by 1200, and too small is raised to 400 by 400, frame
    // included in both.
    for (const auto& [asked, width, height] : { std::tuple { juce::Rectangle<int>(500, 200, 600, 1500), 400, 1200 },
                                                std::tuple { juce::Rectangle<int>(500, 200, 200, 100), 400, 400 } })
    {
        window->setBoundsConstrained(asked);
        EXPECT_EQ(outer().getWidth(), width) << asked.toString();
        EXPECT_EQ(outer().getHeight(), height) << asked.toString();
    }

    // Save with no owner callback set is harmless; with one it passes the record on.
    window->content->collectSettings();
    int saves = 0;
    // Adds 1 only for a record with the sample's 29.97 fps, so a wrong record shows as 100 or
    // more.
    window->onSave = [&saves](Settings s) { saves += s.fps == 29.97 ? 1 : 100; };
    // Calling onClick directly runs the button's handler without a mouse click.
    window->content->saveButton.onClick();
    EXPECT_EQ(saves, 1);

    int closes = 0;
    window->closeButtonPressed();
    EXPECT_EQ(closes, 0) << "no onClose set: nothing happens";
    window->onClose = [&closes] { ++closes; };
    window->closeButtonPressed();
    EXPECT_EQ(closes, 1);
    // The window stays visible after the close press; it is up to onClose to hide or delete it.
    EXPECT_TRUE(window->isVisible()) << "the owner decides what closing does";
    window.reset();
    EXPECT_EQ(closes, 1) << "deleting does not call onClose";
}

// Opens the device with two outputs, builds the dialog, then widens the device to all eight. The
// grid grows to eight columns and keeps the first column's metronome mark.
TEST_F(SettingsDialogTest, gridFollowsTheDevicesActiveOutputs)
{
    juce::AudioDeviceManager fakeDevices;
    fakeDevices.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    // Asks for no inputs and two outputs with no saved state, preferring Fake Out; an empty error
    // string means the device opened.
    ASSERT_TRUE(fakeDevices.initialise(0, 2, nullptr, false, "Fake Out").isEmpty());
    ASSERT_NE(fakeDevices.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE(testing_support::pumpPosted()); // let the opening announcement pass before the dialog listens

    auto record = sampleRecord();
    record.routing = { { 0, M } };
    SettingsWindowComponent dialog(record, fakeDevices);
    // Routing {0, M} with two active outputs shows as M followed by one silent column.
    EXPECT_EQ(columns(dialog.channelMatrix), "M.") << "one column per active output from the start";

    auto setup = fakeDevices.getAudioDeviceSetup();
    setup.outputChannels.clear();
    // Requests outputs 0 to 7 explicitly; with useDefaultOutputChannels false the manager uses
    // this set.
    setup.outputChannels.setRange(0, 8, true);
    setup.useDefaultOutputChannels = false;
    // true treats the setup as the chosen device; an empty string again means no error.
    ASSERT_TRUE(fakeDevices.setAudioDeviceSetup(setup, true).isEmpty());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return dialog.channelMatrix.getChannelCount() == 8; }, testing_support::generousWait));
    EXPECT_EQ(columns(dialog.channelMatrix), "M.......") << "marks of the existing columns stay";
    // 80 + 8 × 60 = 560.
    EXPECT_EQ(dialog.channelMatrix.getWidth(), 560);

    Settings saved;
    dialog.onSave = [&saved](Settings s) { saved = std::move(s); };
    dialog.collectSettings();
    EXPECT_EQ(saved.routing.size(), 8u);
    EXPECT_EQ(saved.routing.at(0), M);
    EXPECT_EQ(saved.routing.at(7), N);
    // The device is closed before the test ends and the manager goes out of scope.
    fakeDevices.closeAudioDevice();
}

// The routing names channel 5 while the device has two outputs. The grid must still show six
// columns, and only a real change of outputs resizes it.
TEST_F(SettingsDialogTest, openingWithFewerOutputsKeepsEveryRoutedChannel)
{
    juce::AudioDeviceManager fakeDevices;
    fakeDevices.addAudioDeviceType(std::make_unique<FakeDeviceType>());
    ASSERT_TRUE(fakeDevices.initialise(0, 2, nullptr, false, "Fake Out").isEmpty());
    // Two active outputs, fewer than the routing's six channels.
    ASSERT_EQ(fakeDevices.getCurrentAudioDevice()->getActiveOutputChannels().countNumberOfSetBits(), 2);

    auto record = sampleRecord();
    record.routing = { { 0, T }, { 1, N }, { 2, M }, { 5, T } };
    SettingsWindowComponent dialog(record, fakeDevices);
    Settings saved;
    dialog.onSave = [&saved](Settings s) { saved = std::move(s); };

    // Announcements that change nothing about the outputs (the device's own
    // opening, a MIDI choice) leave the grid as it was loaded.
    testing_support::pumpFor(100ms);
    fakeDevices.sendChangeMessage();
    testing_support::pumpFor(100ms);
    EXPECT_EQ(columns(dialog.channelMatrix), "T.M..T");
    dialog.collectSettings();
    // On Save, the gaps at channels 3 and 4 are filled with None.
    EXPECT_EQ(saved.routing, (Routing { { 0, T }, { 1, N }, { 2, M }, { 3, N }, { 4, N }, { 5, T } }));

    // A real change of the device's outputs resizes the grid, down as well as up.
    auto setup = fakeDevices.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setRange(0, 8, true);
    setup.useDefaultOutputChannels = false;
    ASSERT_TRUE(fakeDevices.setAudioDeviceSetup(setup, true).isEmpty());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return dialog.channelMatrix.getChannelCount() == 8; }, 2s));
    // Growing from six to eight columns keeps every mark and adds two silent channels.
    EXPECT_EQ(columns(dialog.channelMatrix), "T.M..T..");
    setup.outputChannels.clear();
    setup.outputChannels.setRange(0, 2, true);
    ASSERT_TRUE(fakeDevices.setAudioDeviceSetup(setup, true).isEmpty());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return dialog.channelMatrix.getChannelCount() == 2; }, 2s));
    // Shrinking to two drops channels 2 to 5, and their marks with them.
    EXPECT_EQ(columns(dialog.channelMatrix), "T.");
    fakeDevices.closeAudioDevice();
}
