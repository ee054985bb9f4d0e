// The settings dialog: widgets filled from a settings record, the record Save
// builds from them, the scrolling window around it and the selector's look.
#include "windows/SettingsWindowComponent.h"

#include "base/TypedNumber.h"
#include "settings/SettingsFile.h"
#include "showcontrol/Timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

//==============================================================================
namespace SettingsForm
{
// Formats with printf's %g, so at most six significant digits survive: 0.5 shows as "0.5",
// 1234567.0 as "1.23457e+06", and the form then holds the rounded value.
juce::String formatNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return juce::String(text);
}

// Reads as much of a leading number as strtod accepts and drops the rest, so "12abc" gives 12,
// while text that reads to infinity, such as "1e999", gives 0.
double parseNumber(const juce::String& text)
{
    // strtod reads exponents and skips leading white space; anything else reads 0.
    const auto utf8 = text.toStdString();
    const auto value = std::strtod(utf8.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0;
}

// A port is a whole number from 1 to 65535: "8000" passes, while "0", "65536" and "80.5" are
// refused; only TypedNumber::read writes `why`, so a number that is out of range leaves it as the
// caller passed it.
std::optional<uint16_t> portFromText(const juce::String& text, juce::String* why)
{
    const auto value = TypedNumber::read(text, why);
    if (!value || *value < 1.0 || *value > 65535.0 || *value != std::floor(*value))
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// A number is passed through SettingsFile::usableGain, and what that returns is the gain that gets
// saved.
std::optional<double> gainFromText(const juce::String& text, juce::String* why)
{
    // Text that is not a number is refused, not read as 0: that would silence the output.
    const auto value = TypedNumber::read(text, why);
    if (!value)
        return std::nullopt;
    return SettingsFile::usableGain(*value);
}

// The global offset goes as far either way as a deck's own position may.
static_assert(SettingsFile::maxOffset == Timecode::maxSeconds);

// Text that is not a number is refused with TypedNumber's reason; a number that usableOffset
// rejects is refused with a reason quoting the trimmed text.
std::optional<double> offsetFromText(const juce::String& text, juce::String* why)
{
    const auto value = TypedNumber::read(text, why);
    if (!value)
        return std::nullopt;
    if (! SettingsFile::usableOffset(*value))
    {
        if (why != nullptr)
            *why = "\"" + text.trim() + "\" is beyond ten days";
        return std::nullopt;
    }
    return value;
}

// Counts UTF-8 bytes, not characters: 32 ASCII characters pass, and so do 16 characters of two
// bytes each, while 32 characters with any multibyte one among them do not. The empty text has its
// own reason, which readForm never reports.
juce::String chatSecretProblem(const juce::String& secret)
{
    const auto bytes = secret.getNumBytesAsUTF8();
    if (bytes == 32)
        return {};
    if (bytes == 0)
        return "is empty";
    return "must be exactly 32 characters (32 bytes as UTF-8), not " + juce::String(static_cast<int>(bytes));
}

// Anything not above 23, including text that reads 0, falls back to 30: "25" gives 25, "" gives
// 30.
double frameRateFromText(const juce::String& text)
{
    const auto typed = parseNumber(text);
    return typed > 23.0 ? typed : 30.0;
}

const juce::StringArray& frameRateChoices()
{
    static const juce::StringArray choices { "24", "25", "29.97", "30" };
    return choices;
}

// Picks the nearest choice, the first one winning a tie; for example 29.0 is 0.97 away from
// "29.97" and 1 from "30", so it gives "29.97". A rate not above 23, or NaN, gives "30". The
// result is always one of frameRateChoices, so the constructor's indexOf never yields -1.
juce::String frameRateChoiceFor(double fps)
{
    if (!(fps > 23.0))
        return "30";
    juce::String best;
    double bestDistance = 0.0;
    for (const auto& choice : frameRateChoices())
    {
        const auto distance = std::abs(parseNumber(choice) - fps);
        if (best.isEmpty() || distance < bestDistance)
        {
            best = choice;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace SettingsForm

//==============================================================================
AudioDeviceSelectorStyle& AudioDeviceSelectorStyle::getInstance()
{
    // Built on first use and kept until the program ends, so every selector that points at it
    // finds it alive.
    static AudioDeviceSelectorStyle instance;
    return instance;
}

AudioDeviceSelectorStyle::~AudioDeviceSelectorStyle() = default;

// Only the size and the button width are used: a filled box with a one-pixel frame and a chevron
// centred over the button area. With width 200 and buttonW 20 the chevron runs from x 185 through
// 190 to 195.
void AudioDeviceSelectorStyle::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int buttonW,
                                            int, juce::ComboBox&)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    g.setColour(juce::Colour(0xff000000));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, w, h));
    g.setColour(juce::Colour(0xff505050));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, w, h), 1.0f);

    g.setColour(juce::Colour(0xffffffff));
    const auto x = w - static_cast<float>(buttonW) * 0.5f;
    const auto y = h * 0.5f + 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath(x - 5.0f, y - 3.0f);
    chevron.lineTo(x, y + 3.0f);
    chevron.lineTo(x + 5.0f, y - 3.0f);
    g.strokePath(chevron, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
namespace
{
// Item IDs start at 1 because a ComboBox reserves 0 for no selection. When `wanted` is not in the
// list the first address is selected; with no addresses nothing is selected, and the box's empty
// text is what Save then reads.
void fillAddressBox(juce::ComboBox& box, const juce::StringArray& addresses, const juce::String& wanted)
{
    int selected = 0;
    for (int i = 0; i < addresses.size(); ++i)
    {
        box.addItem(addresses[i], i + 1);
        if (addresses[i] == wanted)
            selected = i + 1; // the last equal item wins
    }
    if (addresses.isEmpty())
        return;
    box.setSelectedId(selected != 0 ? selected : 1, juce::dontSendNotification);
}

// Passing false to getAllAddresses leaves out IPv6; addresses with the same text are listed once.
juce::StringArray localIPv4Addresses()
{
    juce::StringArray texts;
    for (const auto& address : juce::IPAddress::getAllAddresses(false))
        texts.addIfNotAlreadyThere(address.toString());
    return texts;
}
} // namespace

// Sample rate and dual-TC mode have no widgets here: they are kept as opened so that readForm can
// pass them through a Save unchanged.
SettingsWindowComponent::SettingsWindowComponent(const Settings& settings, juce::AudioDeviceManager& deviceManager)
    : devices(deviceManager),
      openedSampleRate(settings.sampleRate),
      openedDualTCMode(settings.dualTCMode),
      channelMatrix(settings.routing)
{
    const std::pair<juce::Label*, const char*> labels[] = {
        { &listenIpLabel, "Listen Network IP" }, { &portLabel, "Port" },
        { &artnetIpLabel, "Artnet Network IP" }, { &oscIpLabel, "OSC Destination IP" },
        { &oscPortLabel, "OSC Port" },           { &tcNetIpLabel, "TCNet Network IP" },
        { &fpsLabel, "FPS" },                    { &offsetLabel, "Global Offset Time (S)" },
        { &tcGainLabel, "Timecode Gain" },       { &mtGainLabel, "Metronome Gain" },
        { &matrixLabel, "Channel Matrix" },      { &secretLabel, "Encryption Secret (32 Characters)" },
        { &sourceHashLabel, "Source Hash (16 Letters, 10 Digits)" },
    };
    for (const auto& [label, text] : labels)
    {
        label->setText(text, juce::dontSendNotification);
        addAndMakeVisible(*label);
    }
    matrixLabel.setFont(juce::Font(16.0f, juce::Font::bold));

    const std::pair<juce::ToggleButton*, bool> toggles[] = {
        { &multicastToggle, settings.listenMulticast }, { &sendArtNetToggle, settings.sendArtNetTC },
        { &sendMidiToggle, settings.sendMIDITC },       { &sendOscToggle, settings.sendOSC },
        { &sendTCNetToggle, settings.sendTCNet },       { &ndiToggle, settings.ndiEnabled },
        { &linkToggle, settings.abletonlinkEnabled },   { &fourDecksToggle, settings.fourDecks },
        { &deckShiftToggle, settings.deckShift },       { &cuesFollowBeatToggle, settings.cuesFollowBeat },
        { &hideCuesToggle, settings.hideCues },         { &scriptingToggle, settings.scriptingEnabled },
    };
    for (const auto& [toggle, on] : toggles)
    {
        toggle->setToggleState(on, juce::dontSendNotification);
        addAndMakeVisible(*toggle);
    }

    const std::pair<juce::TextEditor*, juce::String> editors[] = {
        { &portEditor, juce::String(settings.port) },
        { &artnetIpEditor, settings.artnetIP },
        { &oscIpEditor, settings.oscIP },
        { &oscPortEditor, juce::String(settings.oscPort) },
        { &offsetEditor, SettingsForm::formatNumber(settings.mainOffset) },
        { &tcGainEditor, SettingsForm::formatNumber(settings.tcGain) },
        { &mtGainEditor, SettingsForm::formatNumber(settings.mtGain) },
        { &secretEditor, settings.secret },
        { &sourceHashEditor, settings.sourceHash },
    };
    for (const auto& [editor, text] : editors)
    {
        editor->setMultiLine(false);
        editor->setText(text, false);
        editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
        addAndMakeVisible(*editor);
    }
    // Masks the secret while it is typed; getText still returns the real characters.
    secretEditor.setPasswordCharacter(static_cast<juce::juce_wchar>(0x2022));

    const auto choices = SettingsForm::frameRateChoices();
    for (int i = 0; i < choices.size(); ++i)
        fpsBox.addItem(choices[i], i + 1);
    fpsBox.setSelectedId(choices.indexOf(SettingsForm::frameRateChoiceFor(settings.fps)) + 1,
                         juce::dontSendNotification);

    const auto addresses = localIPv4Addresses();
    fillAddressBox(listenIpBox, addresses, settings.ipAddress);
    fillAddressBox(tcNetIpBox, addresses, settings.tcNetIP);
    for (auto* box : { &listenIpBox, &tcNetIpBox, &fpsBox })
    {
        box->setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
        addAndMakeVisible(*box);
    }

    saveButton.setColour(juce::TextButton::buttonColourId, juce::Colours::black);
    saveButton.onClick = [this] { collectSettings(); };
    addAndMakeVisible(saveButton);

    noticeLabel.setColour(juce::Label::textColourId, juce::Colour(0xffff8080));
    noticeLabel.setJustificationType(juce::Justification::topLeft);
    // Added hidden: resized gives the notice a row only while it is visible.
    addChildComponent(noticeLabel);

    // The grid keeps a column for every stored entry, so channels above the
    // open device's outputs keep their routing through a Save.
    matrixViewport.setViewedComponent(&channelMatrix, false);
    addAndMakeVisible(matrixViewport);

    // The numbers are the minimum and maximum input channel counts, then the output channel
    // counts.
    selector = std::make_unique<juce::AudioDeviceSelectorComponent>(devices, 0, 2, 0, 2, true, true, true, false);
    selector->setLookAndFeel(&AudioDeviceSelectorStyle::getInstance());

    // Listening from here on lets changeListenerCallback follow device changes against the count
    // recorded just below.
    devices.addChangeListener(this);
    // Save writes one routing entry per column: start with at least one column
    // per active output of the open device, never fewer than the stored map has.
    if (auto* device = devices.getCurrentAudioDevice())
    {
        seenOutputCount = device->getActiveOutputChannels().countNumberOfSetBits();
        if (seenOutputCount > channelMatrix.getChannelCount())
            channelMatrix.resetChannelCount(seenOutputCount);
    }

    addAndMakeVisible(*selector);
    versionLabel.setText(versionText, juce::dontSendNotification);
    versionLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(versionLabel);
}

// Stops the manager's calls into this object, detaches the grid from the viewport and clears the
// selector's look-and-feel pointer before the members go.
SettingsWindowComponent::~SettingsWindowComponent()
{
    devices.removeChangeListener(this);
    matrixViewport.setViewedComponent(nullptr, false);
    selector->setLookAndFeel(nullptr);
}

void SettingsWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff3c3c3c));
}

// Lays the form out as one column from the top; `row` never takes more than what is left, so a
// short component squeezes the last rows instead of asking for negative heights.
void SettingsWindowComponent::resized()
{
    auto area = juce::Rectangle<int>(margin, margin, std::max(0, getWidth() - 2 * margin),
                                     std::max(0, getHeight() - 2 * margin));
    const auto row = [&area](int height) { return area.removeFromTop(std::min(height, area.getHeight())); };

    juce::Component* const rows[] = {
        &listenIpLabel,    &listenIpBox,     &multicastToggle, &portLabel,           &portEditor,
        &artnetIpLabel,    &artnetIpEditor,  &oscIpLabel,      &oscIpEditor,         &oscPortLabel,
        &oscPortEditor,    &tcNetIpLabel,    &tcNetIpBox,      &sendArtNetToggle,    &sendMidiToggle,
        &sendOscToggle,    &sendTCNetToggle, &ndiToggle,       &linkToggle,          &fourDecksToggle,
        &deckShiftToggle,  &cuesFollowBeatToggle, &hideCuesToggle, &scriptingToggle, &fpsLabel,
        &fpsBox,           &offsetLabel,     &offsetEditor,    &tcGainLabel,         &tcGainEditor,
        &mtGainLabel,      &mtGainEditor,
    };
    for (auto* c : rows)
        c->setBounds(row(rowHeight));
    row(10);
    matrixLabel.setBounds(row(rowHeight));
    matrixViewport.setBounds(row(100));
    row(10);
    secretLabel.setBounds(row(rowHeight));
    secretEditor.setBounds(row(rowHeight));
    sourceHashLabel.setBounds(row(rowHeight));
    sourceHashEditor.setBounds(row(rowHeight));
    auto saveStrip = row(40);
    // The top 10 pixels of the 40-pixel strip are spacing, leaving 30 for the button.
    saveStrip.removeFromTop(std::min(10, saveStrip.getHeight()));
    saveButton.setBounds(saveStrip);
    // The notice takes space only while it is shown, so Save's result moves the device selector
    // down by exactly the notice's height.
    if (noticeLabel.isVisible())
        noticeLabel.setBounds(row(noticeHeight(area.getWidth())));
    selector->setBounds(row(selectorHeight));

    // The component then sets its own height to its content plus 20 pixels, so the viewport around
    // it scrolls exactly the form.
    versionLabel.setBounds(0, selector->getBottom() + 10, getWidth(), 20);
    const int wanted = versionLabel.getBottom() + 20;
    if (getHeight() != wanted)
        setSize(getWidth(), wanted);
}

int SettingsWindowComponent::noticeHeight(int width) const
{
    // A long reason wraps at the dialog's fixed width: count the lines as laid
    // out, not as written, or the label cuts the last words off.
    juce::AttributedString text(noticeLabel.getText());
    text.setFont(noticeLabel.getFont());
    text.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(text, float(noticeLabel.getBorderSize().subtractedFrom(juce::Rectangle<int>(width, 1)).getWidth()));
    const int lines = std::max(1, layout.getNumLines());
    // For example, three laid-out lines at a font height of 15 give 45, plus the label's top and
    // bottom border and 8 pixels of slack.
    return juce::roundToInt(std::ceil(float(lines) * noticeLabel.getFont().getHeight()))
         + noticeLabel.getBorderSize().getTopAndBottom() + 8;
}

// Unlike the constructor, this can also shrink the grid when the device's active outputs fall.
void SettingsWindowComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The manager announces MIDI choices and repeated set-ups as well; only a
    // different output count may cut or grow the grid.
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    const int outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    if (outputs == seenOutputCount)
        return;
    seenOutputCount = outputs;
    channelMatrix.resetChannelCount(outputs);
    channelMatrix.repaint();
}

// Reads every field even after one is refused, so a single Save lists all of the problems. Refused
// fields hold 0 or their default, and collectSettings throws the record away whenever there are
// problems.
SettingsWindowComponent::Reading SettingsWindowComponent::readForm() const
{
    Reading reading;
    auto& s = reading.settings;
    auto& problems = reading.problems;

    // One sentence per refused field: what it takes, and why the text is not
    // a number when that is the reason.
    const auto refuse = [&problems](const juce::String& name, const juce::String& wanted, const juce::String& why) {
        problems.add(name + " must be " + wanted + (why.isNotEmpty() ? "; " + why : juce::String()) + ".");
    };
    const auto port = [&refuse](const juce::TextEditor& editor, const juce::String& name) -> uint16_t {
        juce::String why;
        if (const auto value = SettingsForm::portFromText(editor.getText(), &why))
            return *value;
        refuse(name, "a whole number from 1 to 65535", why);
        return 0;
    };
    const auto gain = [&refuse](const juce::TextEditor& editor, const juce::String& name) {
        juce::String why;
        if (const auto value = SettingsForm::gainFromText(editor.getText(), &why))
            return *value;
        refuse(name, "a number of 0 or more", why);
        return 0.0;
    };

    // The combo box text is read rather than its selected ID, so anything frameRateFromText
    // accepts counts.
    s.fps = SettingsForm::frameRateFromText(fpsBox.getText());
    s.sampleRate = openedSampleRate;
    s.ipAddress = listenIpBox.getText();
    s.listenMulticast = multicastToggle.getToggleState();
    s.port = port(portEditor, "Port");
    s.oscPort = port(oscPortEditor, "OSC Port");
    s.sendArtNetTC = sendArtNetToggle.getToggleState();
    s.sendMIDITC = sendMidiToggle.getToggleState();
    s.sendOSC = sendOscToggle.getToggleState();
    s.sendTCNet = sendTCNetToggle.getToggleState();
    s.ndiEnabled = ndiToggle.getToggleState();
    s.abletonlinkEnabled = linkToggle.getToggleState();
    s.dualTCMode = openedDualTCMode;
    s.fourDecks = fourDecksToggle.getToggleState();
    s.deckShift = deckShiftToggle.getToggleState();
    s.cuesFollowBeat = cuesFollowBeatToggle.getToggleState();
    s.hideCues = hideCuesToggle.getToggleState();
    s.scriptingEnabled = scriptingToggle.getToggleState();
    s.artnetIP = artnetIpEditor.getText();
    s.oscIP = oscIpEditor.getText();
    s.tcNetIP = tcNetIpBox.getText();
    s.secret = secretEditor.getText();
    // Empty means no chat; anything else must be a whole key.
    if (const auto problem = SettingsForm::chatSecretProblem(s.secret); s.secret.isNotEmpty() && problem.isNotEmpty())
        problems.add("Encryption Secret " + problem + "; leave it empty for no chat.");
    {
        // Read as 0 a typo would move every timecode.
        juce::String why;
        if (const auto offset = SettingsForm::offsetFromText(offsetEditor.getText(), &why))
            s.mainOffset = *offset;
        else
        {
            // The limit is written as a whole number of seconds in the message.
            const juce::String limit(static_cast<int64_t>(SettingsFile::maxOffset));
            refuse("Global Offset", "a number of seconds within ten days either way (-" + limit + " to " + limit + ")",
                   why);
        }
    }
    s.tcGain = gain(tcGainEditor, "Timecode Gain");
    s.mtGain = gain(mtGainEditor, "Metronome Gain");
    s.sourceHash = sourceHashEditor.getText();
    if (!SettingsFile::isSourceHash(s.sourceHash))
        problems.add("Source Hash must be 16 lowercase letters followed by 10 digits.");
    // One routing entry per column of the grid, which is why the grid never has fewer columns than
    // the stored map.
    s.routing = channelMatrix.routingMap();
    return reading;
}

// Shows or clears the notice and lays the form out again at once, so the window's height follows
// the notice; on refusal nothing reaches onSave.
void SettingsWindowComponent::collectSettings()
{
    const auto reading = readForm();
    const bool refused = !reading.problems.isEmpty();
    noticeLabel.setText(refused ? "Not saved:\n" + reading.problems.joinIntoString("\n") : juce::String(),
                        juce::dontSendNotification);
    noticeLabel.setVisible(refused);
    resized();
    if (refused)
        return;

    // A gain above the loudest one was capped: show the value in force.
    for (const auto& [editor, applied] : { std::pair { &tcGainEditor, reading.settings.tcGain },
                                           std::pair { &mtGainEditor, reading.settings.mtGain } })
        if (SettingsForm::parseNumber(editor->getText()) != applied)
            editor->setText(SettingsForm::formatNumber(applied), false);

    if (onSave)
        onSave(reading.settings);
}

//==============================================================================
SettingsWindow::SettingsWindow(const juce::String& name, juce::Colour background, const Settings& settings,
                               juce::AudioDeviceManager& deviceManager)
    : ToolWindow(name, background, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
    setResizable(true, false);
    setResizeLimits(400, 400, 400, 1200);
    setTitleBarHeight(30);

    // 1300 is only an initial height: the content's own resized sets the real height to fit the
    // form.
    content = std::make_unique<SettingsWindowComponent>(settings, deviceManager);
    content->setSize(400, 1300);
    content->onSave = [this](Settings record) {
        if (onSave)
            onSave(std::move(record));
    };

    viewport = std::make_unique<juce::Viewport>();
    viewport->setViewedComponent(content.get(), false);
    // A vertical scroll bar only; the width is held at 400 by the resize limits.
    viewport->setScrollBarsShown(true, false);
    viewport->setSize(400, 700);

    // The window does not own the viewport; setting the content this way sizes the window to the
    // viewport's 400 by 700.
    setContentNonOwned(viewport.get(), true);
    setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
    setTopLeftPosition(500, 200);
    // On a screen smaller than the window it stays on the work area, title
    // bar included; the form scrolls as it does at full size.
    screenKeeper.place(getBounds());
    setVisible(true);
}

// The window lets go of the viewport first, the viewport then lets go of the form, and only then
// are the form and the viewport destroyed, so neither is destroyed while another component still
// points at it.
SettingsWindow::~SettingsWindow()
{
    clearContentComponent();
    viewport->setViewedComponent(nullptr, false);
    content.reset();
    viewport.reset();
}
