// The settings dialog: a scrolling form that edits a copy of the settings
// record, the routing grid, the audio-device selector and its combo-box look.
#pragma once

#include "settings/Settings.h"
#include "views/ToolWindow.h"
#include "windows/ChannelMatrixComponent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

/** Text forms of the dialog's numbers. Pure; any thread. */
namespace SettingsForm
{
/** Six significant digits, plain or with an exponent, whichever is shorter. */
juce::String formatNumber(double value);
/** Leading number after optional white space; 0 when there is none. */
double parseNumber(const juce::String& text);
/** A port as typed: a whole number (TypedNumber::read) from 1 to 65535;
    nothing otherwise (never wrapped), with `why` saying so when the text is
    not a number at all. */
std::optional<uint16_t> portFromText(const juce::String& text, juce::String* why = nullptr);
/** A gain as typed: a number (TypedNumber::read); nothing when it is not one
    (`why` then says why) or is negative; above the loudest gain it is that gain. */
std::optional<double> gainFromText(const juce::String& text, juce::String* why = nullptr);
/** The global offset as typed: a number of seconds (TypedNumber::read) no
    further from zero than ten days (Timecode::maxSeconds); nothing otherwise,
    with `why` saying why: as far as a deck's own position may lie. */
std::optional<double> offsetFromText(const juce::String& text, juce::String* why = nullptr);
/** Why a chat secret cannot be the chat's key, as the end of a sentence that
    starts with its name ("is empty", "must be exactly ..."); empty when its
    UTF-8 form is exactly the 32 bytes the key needs. */
juce::String chatSecretProblem(const juce::String& secret);
/** The number in the text when it is above 23, otherwise 30. */
double frameRateFromText(const juce::String& text);
/** The frame rates the program runs at, as the frame-rate box offers them. */
const juce::StringArray& frameRateChoices();
/** The choice the box shows for a stored rate: the equal one; for 23 or less
    (which saves as 30) "30"; otherwise the nearest. */
juce::String frameRateChoiceFor(double fps);
} // namespace SettingsForm

/** The device selector's look: black combo boxes, a grey outline and a white
    chevron; everything else is the default look. */
class AudioDeviceSelectorStyle final : public juce::LookAndFeel_V4
{
public:
    /** The one instance, built on first call (thread-safe) and destroyed at
        exit; never deleted by callers. */
    static AudioDeviceSelectorStyle& getInstance();

    ~AudioDeviceSelectorStyle() override;

    /** Message thread (painting). Ignores the pressed state and the box's own
        colours and state. */
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;

private:
    AudioDeviceSelectorStyle() = default;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceSelectorStyle)
};

/** The dialog's content. Everything runs on the message thread. */
class SettingsWindowComponent final : public juce::Component, public juce::ChangeListener
{
public:
    /** Fills the widgets from the record (not kept) and listens to the device
        manager, which must outlive the component. */
    SettingsWindowComponent(const Settings& settings, juce::AudioDeviceManager& deviceManager);
    ~SettingsWindowComponent() override;

    /** Called by Save with a complete new record; only when set. */
    std::function<void(Settings)> onSave;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Device announcements: the grid follows a change of the device's active
        output count; announcements that leave it as it was change nothing. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    /** The Save button's handler: builds the record and hands it to onSave.
        When a field holds something the program cannot use, nothing is handed
        over and the notice under the button names every such field. */
    void collectSettings();

    struct Reading
    {
        Settings settings;
        /** One sentence per field that cannot be used; empty when Save may go ahead. */
        juce::StringArray problems;
    };
    /** The record Save would hand over now, and what stops it. */
    Reading readForm() const;

    static constexpr int margin = 20;
    static constexpr int rowHeight = 30;
    static constexpr int selectorHeight = 500;
    /** The notice's height at `width` for its whole text, wrapped as the label wraps it. */
    int noticeHeight(int width) const;
    static inline const juce::String versionText { "1.11.1" };

private:
    // Declared first so it goes last.
    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;
    juce::AudioDeviceManager& devices;
    double openedSampleRate = 0.0;
    bool openedDualTCMode = false;
    /** The device's active output count last seen, -1 before any device. */
    int seenOutputCount = -1;

public:
    juce::Label listenIpLabel, portLabel, artnetIpLabel, oscIpLabel, oscPortLabel, tcNetIpLabel;
    juce::ComboBox listenIpBox;
    juce::ToggleButton multicastToggle { "Multicast Client" };
    juce::TextEditor portEditor, artnetIpEditor, oscIpEditor, oscPortEditor;
    juce::ComboBox tcNetIpBox;
    juce::ToggleButton sendArtNetToggle { "Send ArtNet TC" }, sendMidiToggle { "Send MIDI TC" },
        sendOscToggle { "Send OSC" }, sendTCNetToggle { "Send TCNet" }, ndiToggle { "Enable NDI" },
        linkToggle { "Enable Link" }, fourDecksToggle { "Enable Four Decks" },
        deckShiftToggle { "Enable Deck Shift" }, cuesFollowBeatToggle { "Cues Follow Beat" },
        hideCuesToggle { "Hide Cues on Output" }, scriptingToggle { "Enable Scripting" };
    juce::Label fpsLabel;
    /** Offers only the rates the program runs at, so no other rate can be saved. */
    juce::ComboBox fpsBox;
    juce::Label offsetLabel, tcGainLabel, mtGainLabel;
    juce::TextEditor offsetEditor, tcGainEditor, mtGainEditor;
    juce::Label matrixLabel;
    ChannelSourceMatrix channelMatrix;
    juce::Viewport matrixViewport;
    juce::Label secretLabel;
    /** Masked: the chat key is never shown in clear. */
    juce::TextEditor secretEditor;
    juce::Label sourceHashLabel;
    juce::TextEditor sourceHashEditor;
    juce::TextButton saveButton { "Save" };
    /** Under Save, shown only while the last Save was refused. */
    juce::Label noticeLabel;
    juce::Label versionLabel;

    juce::AudioDeviceSelectorComponent& deviceSelector() const { return *selector; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsWindowComponent)
};

/** The "Settings" tool window: the dialog in a vertically scrolling viewport,
    width fixed at 400. Close calls onClose; deleting does not. */
class SettingsWindow final : public ToolWindow
{
public:
    /** Builds and shows the window at (500, 200), 400 × 700. Message thread. */
    SettingsWindow(const juce::String& name, juce::Colour background, const Settings& settings,
                   juce::AudioDeviceManager& deviceManager);
    /** Destroys the content, then the viewport; never calls onClose. */
    ~SettingsWindow() override;

    /** Called on the message thread with each record the dialog saves; the window stays open. */
    std::function<void(Settings)> onSave;

    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<SettingsWindowComponent> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsWindow)
};
