// Settings on the real main component: the start-up paths (no folder, an
// unusable file, a folder in the file's place, a saved device set-up) and what
// a save changes in the running system.
#include "MainFixture.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testing_support::metaRecord;
using testing_support::UdpProbe;

namespace
{
// Collects the property names of a parsed JSON object in the order the object holds them; anything
// that is not an object (an array, a number, void) gives an empty list, so a comparison with an
// expected list checks both the keys and their order.
juce::StringArray memberNames(const juce::var& object)
{
    juce::StringArray names;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            names.add(p.name.toString());
    return names;
}

// Gives the permission bits of the file, such as 0600 for owner read and write, or -1 when stat
// fails, as it does for a missing file; the 0777 mask drops the file-type bits.
int permissions(const juce::File& f)
{
    struct stat st {};
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}
} // namespace

// Adds output capture and a check of the default settings to the main-component fixture; each test
// sets up the home folder, starts the component and may quit it to start again.
class SettingsApplyTest : public testing_support::MainFixture
{
protected:
    /** Starts the component and returns what it printed to standard output. */
    std::string startCapturing()
    {
        // Capture has to begin before start so every start-up message is caught, and the flush
        // moves text still buffered in stdout into the capture before it is read back.
        testing::internal::CaptureStdout();
        start();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    void expectDefaultsInForce()
    {
        // Checks both the settings record and what it drives: deck base 0, the Art-Net target and
        // the data socket bound to 3650.
        const auto& s = main->currentSettings();
        EXPECT_EQ(s.fps, 25.0);
        EXPECT_EQ(s.port, 3650);
        EXPECT_EQ(s.oscPort, 9000);
        EXPECT_EQ(s.ipAddress, "127.0.0.1");
        EXPECT_EQ(s.tcGain, 1.0);
        EXPECT_FALSE(s.fourDecks);
        EXPECT_EQ(main->currentDeckBase(), 0);
        EXPECT_EQ(main->currentArtnetTarget(), "127.0.0.1");
        EXPECT_EQ(main->dataLink().boundPort(), 3650);
    }
};

//==============================================================================
// Start-up paths

TEST_F(SettingsApplyTest, firstStartWithoutFolderWritesTheDefaults)
{
    // The support folder is missing, so this is the first-start path; the absence of the loading
    // message below shows no file was read.
    ASSERT_FALSE(home.supportFolder().exists());
    const auto out = startCapturing();
    expectDefaultsInForce();
    EXPECT_EQ(out.find("Loading settings from"), std::string::npos) << out;
    EXPECT_NE(out.find("Errpr"), std::string::npos) << "no saved device state: " << out;

    ASSERT_TRUE(settingsFile().existsAsFile());
    // The written file must be readable and writable by its owner only.
    EXPECT_EQ(permissions(settingsFile()), 0600);
    const auto json = juce::JSON::parse(settingsFile());
    // The keys in the order the defaults are written; audioDevice and midiDevice appear only once
    // a device set-up exists.
    const juce::StringArray expected { "fps", "sampleRate", "ipAddress", "listenMulticast", "port", "artnetIP",
                                       "oscIP", "oscPort", "tcNetIP", "sendArtNetTC", "sendMIDITC", "sendOSC",
                                       "sendTCNet", "ndiEnabled", "abletonlinkEnabled", "dualTCMode", "fourDecks",
                                       "deckShift", "cuesFollowBeat", "hideCues", "scriptingEnabled",
                                       "mainOffset", "tcGain", "mtGain", "secret", "sourceHash", "routing" };
    EXPECT_EQ(memberNames(json), expected) << "no audioDevice or midiDevice before a device was open";
    // routing is written as an empty object rather than left out.
    EXPECT_TRUE(json["routing"].isObject());
    EXPECT_TRUE(memberNames(json["routing"]).isEmpty());
    EXPECT_EQ(int(json["port"]), 3650);
}

TEST_F(SettingsApplyTest, unusableFileGivesDefaultsAndIsRewritten)
{
    // Truncated JSON, an empty file, an array, a bare number and null: none parses to an object,
    // so each start must fall back to the defaults and rewrite the file.
    for (const char* text : { "{ \"fps\": 30, ", "", "[1, 2]", "42", "null" })
    {
        SCOPED_TRACE(text);
        home.supportFolder().createDirectory();
        settingsFile().deleteFile();
        ASSERT_TRUE(settingsFile().create());
        // The empty case keeps the zero-length file made by create().
        if (*text != 0)
            writeSettingsText(text);
        const auto out = startCapturing();
        // The file exists, so start-up reports loading it even though its content is then
        // rejected.
        EXPECT_NE(out.find("Loading settings from " + settingsFile().getFullPathName().toStdString()),
                  std::string::npos)
            << out;
        expectDefaultsInForce();
        const auto json = juce::JSON::parse(settingsFile());
        EXPECT_TRUE(json.isObject()) << settingsFile().loadFileAsString();
        EXPECT_EQ(int(json["port"]), 3650);
        EXPECT_EQ(double(json["fps"]), 25.0);
        // Quitting between cases lets the next case start a fresh component.
        quit();
    }
}

TEST_F(SettingsApplyTest, folderNamedLikeTheFileStaysAndDefaultsHold)
{
    // A directory sits where the settings file belongs; over two runs it is neither read nor
    // replaced, and the defaults hold each time.
    ASSERT_TRUE(settingsFile().createDirectory());
    for (int run = 0; run < 2; ++run)
    {
        const auto out = startCapturing();
        expectDefaultsInForce();
        EXPECT_EQ(out.find("Loading settings from"), std::string::npos) << out;
        EXPECT_TRUE(settingsFile().isDirectory());
        quit();
    }
}

// A device set-up saved earlier survives a save made while no device is open.
TEST_F(SettingsApplyTest, saveWithoutOpenDeviceKeepsTheSavedSetUp)
{
    auto s = testSettings();
    const juce::String device = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                "<DEVICESETUP deviceType=\"NoSuchType\" audioOutputDeviceName=\"Gone\"/>\r\n";
    const juce::String midi = "midi-out-7";
    home.supportFolder().createDirectory();
    // The device set-up is stored as XML text and the MIDI device as a name, both passed as the
    // extra toJson arguments.
    ASSERT_TRUE(settingsFile().replaceWithText(SettingsFile::toJson(s, &device, &midi)));
    const auto out = startCapturing();
    EXPECT_EQ(out.find("Errpr"), std::string::npos) << "the state is XML: " << out;
    // An opened device would supply its own state to the save, so the check of the stored set-up
    // only holds when none opened.
    if (main->deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "an audio device opened on this machine";

    // Stands in for a dialog save with empty device fields: the earlier set-up must be kept while
    // the new frame rate still applies.
    auto fromDialog = main->currentSettings();
    fromDialog.audioDevice = {};
    fromDialog.midiDevice = {};
    fromDialog.fps = 30.0;
    main->saveSettings(fromDialog);
    EXPECT_EQ(main->currentSettings().audioDevice, device);
    EXPECT_EQ(main->currentSettings().midiDevice, midi);
    const auto json = juce::JSON::parse(settingsFile());
    EXPECT_EQ(json["audioDevice"].toString(), device);
    EXPECT_EQ(json["midiDevice"].toString(), midi);
    EXPECT_EQ(double(json["fps"]), 30.0);
}

//==============================================================================
// Applying a saved record

TEST_F(SettingsApplyTest, saveReachesSocketArtNetScriptingAndLink)
{
    auto s = testSettings();
    writeSettings(s);
    assignEverythingTo("127.0.0.1");
    start();
    ASSERT_EQ(main->dataLink().boundPort(), s.port);
    EXPECT_FALSE(main->link().isEnabled());

    auto next = s;
    next.port = uint16_t(testing_support::freeUdpPort());
    // The new port must differ from the old one, or the rebind could not be seen.
    ASSERT_NE(next.port, s.port);
    next.oscPort = uint16_t(testing_support::freeUdpPort());
    next.deckShift = true;
    next.artnetIP = "192.168.1.20";
    next.scriptingEnabled = true;
    next.abletonlinkEnabled = true;
    main->saveSettings(next);

    // The data socket now listens on the new port, with the deck shift applied.
    EXPECT_EQ(main->dataLink().boundPort(), next.port);
    // With deck shift in the two-deck layout the base is 2, so wire deck 3 maps to slot 1 (3 - 2)
    // and its title lands in metas[0].
    EXPECT_EQ(main->currentDeckBase(), 2);
    feed(encodeDatagram(metaRecord(1, "Unshifted")));
    feed(encodeDatagram(metaRecord(3, "Shifted")));
    ASSERT_TRUE(waitForModel([](const DeckModelView& v) { return v.metas[0].Title == "Shifted"; }))
        << "wire deck 3 goes to slot 1 with deck shift in the two-deck layout";
    EXPECT_TRUE(main->modelView().metas[2].Title.empty());
    EXPECT_EQ(int(juce::JSON::parse(settingsFile())["port"]), next.port);

    EXPECT_EQ(main->currentArtnetTarget(), "192.168.1.255");
    EXPECT_TRUE(main->scripts().enabled.load());
    EXPECT_EQ(main->scripts().getArtnetHost(), "192.168.1.20");
    UdpProbe oscTarget(next.oscPort, "127.0.0.1");
    main->scripts().runScript("sendOSC('/probe', 1)");
    const auto got = oscTarget.receive(testing_support::generousWait);
    ASSERT_TRUE(got.has_value()) << "scripts send OSC to the new port";
    // An OSC packet begins with its null-terminated address, so reading the bytes as a C string
    // gives just "/probe".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->bytes.data())), "/probe");

    // Switching Link on sets 120 bpm; saving again with Link on leaves the tempo.
    EXPECT_TRUE(main->link().isEnabled());
    EXPECT_EQ(main->link().lastTempo(), 120.0);
    // Saving while Link is already on leaves the tempo set here, 128, instead of resetting it to
    // 120.
    main->link().setBPM(128.0);
    main->saveSettings(next);
    EXPECT_EQ(main->link().lastTempo(), 128.0);
    next.abletonlinkEnabled = false;
    main->saveSettings(next);
    EXPECT_FALSE(main->link().isEnabled());
}

TEST_F(SettingsApplyTest, deckBaseFollowsShiftAndDeckCount)
{
    auto s = testSettings();
    writeSettings(s);
    start();
    struct Case
    {
        bool shift, four;
        int base;
    };
    // Traced: shift with two decks gives base 2, shift with four gives 4, and without shift the
    // base is 0 for either count.
    for (const auto c : { Case { true, false, 2 }, Case { true, true, 4 }, Case { false, true, 0 },
                          Case { false, false, 0 } })
    {
        s.deckShift = c.shift;
        s.fourDecks = c.four;
        main->saveSettings(s);
        EXPECT_EQ(main->currentDeckBase(), c.base) << c.shift << c.four;
    }
}

// Changing the deck count resizes the component and shows or hides the
// source boxes of decks C and D; a save with the same count keeps a size the
// user chose.
TEST_F(SettingsApplyTest, deckCountToggleResizesAndShowsDecksCAndD)
{
    auto s = testSettings();
    writeSettings(s);
    start();
    EXPECT_EQ(main->getBounds().getWidth(), 1500);
    EXPECT_EQ(main->getHeight(), 700);
    struct Step
    {
        bool four;
        int height;
    };
    // Each deck-count change sets the height: 1100 for four decks, 900 for two; the width stays
    // 1500.
    for (const auto step : { Step { true, 1100 }, Step { false, 900 }, Step { true, 1100 } })
    {
        s.fourDecks = step.four;
        main->saveSettings(s);
        EXPECT_EQ(main->getWidth(), 1500);
        EXPECT_EQ(main->getHeight(), step.height);
        // Slots are numbered from 1, so 3 and 4 are decks C and D.
        for (const int slot : { 3, 4 })
        {
            EXPECT_EQ(main->getDeckSourceBox(slot).isVisible(), step.four) << slot;
            EXPECT_EQ(main->getDeckComponent(slot).isVisible(), step.four) << slot;
        }
        for (const int slot : { 1, 2 })
            EXPECT_TRUE(main->getDeckSourceBox(slot).isVisible()) << slot;
    }
    // A save that keeps the deck count leaves this size chosen by the user.
    main->setSize(1600, 1000);
    main->saveSettings(s);
    EXPECT_EQ(main->getHeight(), 1000) << "same deck count: the user's size stays";
}

TEST_F(SettingsApplyTest, startWithFourDecksAndSaveAFrameRate)
{
    auto s = testSettings();
    s.fourDecks = true;
    writeSettings(s);
    start();
    EXPECT_EQ(main->getWidth(), 1500);
    EXPECT_EQ(main->getHeight(), 1100);
    for (int slot = 1; slot <= 4; ++slot)
    {
        EXPECT_TRUE(main->getDeckComponent(slot).isVisible()) << slot;
        EXPECT_TRUE(main->getDeckSourceBox(slot).isVisible()) << slot;
        // Each deck component takes the frame rate of the settings: 25 at start, 30 after the save
        // below.
        EXPECT_EQ(main->getDeckComponent(slot).fps, 25.0) << slot;
    }
    s.fps = 30.0;
    main->saveSettings(s);
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(main->getDeckComponent(slot).fps, 30.0) << slot;
}
