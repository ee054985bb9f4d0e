#include "app/MainComponent.h"

#include "app/MainLayout.h"
#include "app/UpdateMac.h"
#include "base/AtomicFile.h"
#include "base/Saturate.h"
#include "settings/AppPaths.h"
#include "settings/SettingsFile.h"
#include "showcontrol/Timecode.h"
#include "views/Fonts.h"
#include "views/NoPaintLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{
const juce::Colour backgroundColour { 0xff282828 };
const juce::Colour goLiveColour { 0xff00008b };
const juce::Colour stopColour { 0xff800080 };

constexpr std::array<const char*, 4> sourceBoxPlaceholders { "Deck A Source", "Deck B Source", "Deck C Source",
                                                            "Deck D Source" };

bool validSlot(int deck) { return deck >= 1 && deck <= 4; }
size_t slotIndex(int deck) { return static_cast<size_t>(deck - 1); }

// A record's own position decides whether it is damaged, whatever offsets
// come on top: a damaged one reaches no output, which holds what the last
// good record gave.
bool usablePosition(double seconds) { return Timecode::isPosition(seconds); }

juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())); }

// A beat of 5 or more is no beat: the counter is cleared (and repainted), not left lit.
void showBeat(BeatCounterComponent& counter, int32_t recordBeat)
{
    const int32_t beat = recordBeat < 5 ? recordBeat : 0;
    if (counter.beat != beat)
    {
        counter.beat = beat;
        counter.repaint();
    }
}
} // namespace

NextCue computeNextCue(float p, const std::vector<CueEntry>& cues, bool cuesFollowBeat)
{
    NextCue result;
    // A position that is not a number lies before or after nothing.
    if (std::isnan(p))
        return result;
    float prev = 0.0f;
    const CueEntry* next = nullptr;
    for (const auto& cue : cues)
    {
        if (cue.position <= p)
        {
            prev = cue.position;
            continue;
        }
        next = &cue;
        break;
    }
    // Every cue behind the position: nothing is ahead.
    if (next == nullptr || !(next->position > prev))
        return result;
    float t = next->position - p;
    if (cuesFollowBeat)
        t = t * 4.0f;
    t = t + 1.0f;
    result.name = next->label;
    // A position of -1e10 from the wire or a cue at 1e20 s from a file
    // leaves the int32 range: saturate rather than convert out of range.
    result.countdown = saturatingCast<int32_t>(t);
    return result;
}

//==============================================================================
MainComponent::MainComponent(std::function<void()> toggleAlwaysOnTop)
    : artnetSender([this](const juce::String& host, int port, const uint8_t* data, int size) {
          deckLink.send(host, port, data, static_cast<size_t>(size));
      })
{
    // Offsets and cues come from their files before anything reads them; what
    // a load skips is said in the event log as well as on standard output.
    tcOffsetLoader.onLoadReport = [this](const juce::String& line) { addEventLine(line); };
    cueLoader.onLoadReport = [this](const juce::String& line) { addEventLine(line); };
    tcOffsetLoader.loadDefaults();
    cueLoader.loadDefaults();
    // An edit counts when it is made, wherever it is made (a deck pane, the
    // cue list and its script editor, the set list, an import): the decks'
    // cues and offsets, the tables, the next-cue line and the armed scripts
    // follow on the next turn of the message loop, after the edit's own
    // table has finished with it.
    cueLoader.onChanged = [this] {
        cuesEdited = true;
        triggerAsyncUpdate();
    };
    tcOffsetLoader.onChanged = [this] {
        offsetsEdited = true;
        triggerAsyncUpdate();
    };

    timecodeEngine.onArtNet = [this](const SMPTETimecode& tc, Timecode::Rate rate) {
        artnetSender.frame(tc, Timecode::framesPerSecond(rate), true, true, currentArtnetTarget());
    };
    timecodeEngine.onMidi = [this](const DeckMotion& motion, Timecode::Rate rate, bool send) {
        midiTimecode.follow(motion, Timecode::framesPerSecond(rate), send);
    };
    // The node's frame rate follows the settings (set below and on every save).
    timecodeEngine.onTcNet = [this](const SMPTETimecode&, Timecode::Rate) { tcnetService.sendTime(); };
    // The node's layers are the source's decks 1 and 2, unshifted, where
    // each deck's clock judged it: a record whose position the deck already
    // passed (out of order, a late copy) moves no layer back. Stored before
    // any new frame sends the time packet, which must carry this record.
    timecodeEngine.onDeckPosition = [this](int deck, double position) {
        if (deckBase.load() == 0 && (deck == 1 || deck == 2))
            tcnetService.setLayerTime(deck, position, layerLength[static_cast<size_t>(deck)]);
    };
    timecodeEngine.onCueTriggerCheck = [this](int deck, double position) {
        scriptingEngine.checkTriggers(deck, position);
    };
    timecodeEngine.onLinkBeat = [this](double beat, double bpm) {
        abletonLink.setBPM(bpm);
        abletonLink.setBeat(beat);
    };

    onToggleAlwaysOnTop = std::move(toggleAlwaysOnTop);

    // A process ended during a write leaves its temporary file beside the target.
    AtomicFile::removeStaleTemporaries(AppPaths::supportFolder());
    AtomicFile::removeStaleTemporaries(AppPaths::cacheFolder());

    loadSettings();
    loadDeckAssignments();

    // Audio device: the saved set-up, or the default device, with no input and two outputs.
    {
        std::unique_ptr<juce::XmlElement> saved;
        if (settings.audioDevice.isNotEmpty())
            saved = juce::XmlDocument::parse(settings.audioDevice);
        if (saved == nullptr)
        {
            std::printf("Errpr");
            std::fflush(stdout);
        }
        const bool useSaved = saved != nullptr && saved->getTagName().equalsIgnoreCase("DEVICESETUP");
        setAudioChannels(0, 2, useSaved ? saved.get() : nullptr);
        midiOutput.open(deviceManager.getDefaultMidiOutputIdentifier());
    }

    if (auto* updater = UpdateHandlerObjC::init())
        updater->checkForUpdates();

    buildControls();

    deckSelectReceiver.onDeckSelected = [this](uint8_t deck) { onDeckSelected(deck); };
    oscReceiver.addListener(&deckSelectReceiver, MOSCReceiver::address, MOSCReceiver::selectsADeck);

    connectSocket();

    if (settings.ndiEnabled)
        startNdi();

    // Receivers read the rate from the Status packets before any time packet.
    tcnetService.setFrameRate(Timecode::rateOf(settings.fps));
    if (settings.sendTCNet)
        tcnetService.connect(settings.tcNetIP);

    if (settings.abletonlinkEnabled)
        abletonLink.enable(true);

    setBounds(getX(), getY(), 1500, settings.fourDecks ? 1100 : 700);

    // The cue file was read once, before anything used the store.
    registerAllScripts();
    updateScriptingEngine();

    cueLoader.onSaveResult = [this, path = CueLoader::defaultFile().getFullPathName()](const juce::String& problem) {
        storeSaveEnded(path, problem);
    };
    tcOffsetLoader.onSaveResult = [this, path = TCOffsetLoader::defaultFile().getFullPathName()](
                                      const juce::String& problem) { storeSaveEnded(path, problem); };
    autosaveTimer.callback = [this] { autosave(); };
    autosaveTimer.startTimer(10000);
    startTimer(16);
}

MainComponent::~MainComponent()
{
    cancelPendingUpdate();
    // Whichever way the program quits (the close button, a quit signal), the
    // tool windows go first: a window that outlived a store it listens to
    // would use the freed store as it closed.
    closeToolWindows();
    shutdownAudio();
    stopTimer();
    deckLink.close();
    stopNdi();
    oscReceiver.removeListener(&deckSelectReceiver);
    oscReceiver.disconnect();
    autosaveTimer.stopTimer();
}

void MainComponent::closeToolWindows()
{
    cuelistWindow.reset();
    setlistWindow.reset();
    settingsWindow.reset();
    monitorWindow.reset();
    cueWindow.reset();
    chatWindow.reset();
    controlWindow.reset();
}

//==============================================================================
void MainComponent::buildControls()
{
    statusLabel.setFont(Fonts::monospaced(25.0f));
    statusLabel.setText("Disconnected", juce::dontSendNotification);
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(statusLabel);

    alwaysOnTopButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    alwaysOnTopButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00000000));
    alwaysOnTopButton.setLookAndFeel(&NoPaintLookAndFeel::getInstance());
    alwaysOnTopButton.onClick = [this] {
        if (onToggleAlwaysOnTop)
            onToggleAlwaysOnTop();
    };
    addAndMakeVisible(alwaysOnTopButton);

    timecodeLabel.setFont(Fonts::monospaced(settings.hideCues ? 120.0f : 90.0f));
    timecodeLabel.setText("0:00:00:00", juce::dontSendNotification);
    timecodeLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(timecodeLabel);

    if (!settings.hideCues)
    {
        cueLabel.setFont(Fonts::monospaced(90.0f));
        cueLabel.setColour(juce::Label::textColourId, juce::Colour(0xffff0000));
        addAndMakeVisible(cueLabel);
    }

    constructDeckComponents(settings.fourDecks);

    goLiveButton.setButtonText("Go Live");
    goLiveButton.setColour(juce::TextButton::buttonColourId, goLiveColour);
    goLiveButton.onClick = [this] { toggleLive(); };
    addAndMakeVisible(goLiveButton);

    const std::array<std::pair<juce::TextButton*, const char*>, 7> toolButtons { {
        { &settingsButton, "Settings" },
        { &chatButton, "Chat" },
        { &controlButton, "Control" },
        { &setlistButton, "Setlist" },
        { &cuelistButton, "Cuelist" },
        { &monitorButton, "Monitor" },
        { &cueWindowButton, "Cue Window" },
    } };
    for (auto& [button, text] : toolButtons)
    {
        button->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::black);
        button->setButtonText(text);
        addAndMakeVisible(*button);
    }

    cueWindowButton.onClick = [this] { openCueWindow(); };
    monitorButton.onClick = [this] { openMonitorWindow(); };
    chatButton.onClick = [this] { openChatWindow(); };
    settingsButton.onClick = [this] { openSettingsWindow(); };
    setlistButton.onClick = [this] { openSetlistWindow(); };
    cuelistButton.onClick = [this] { openCuelistWindow(); };
    controlButton.onClick = [this] { openControlWindow(); };

    controlSourceBox.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
    controlSourceBox.setTextWhenNothingSelected("Control Source");
    controlSourceBox.onChange = [this] { onSourceBoxChanged(0, controlSourceBox, false); };
    addAndMakeVisible(controlSourceBox);

    eventLogLabel.setJustificationType(juce::Justification::bottomLeft);
    eventLogLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    addAndMakeVisible(eventLogLabel);
}

void MainComponent::constructDeckComponents(bool fourDecks)
{
    static constexpr std::array<const char*, 4> names { "Deck A", "Deck B", "Deck C", "Deck D" };
    for (size_t i = 0; i < deckComponents.size(); ++i)
    {
        const auto deck = static_cast<unsigned char>(i + 1);
        auto pane = std::make_unique<DeckComponent>(names[i], deck, i % 2 == 1, tcOffsetLoader, cueLoader,
                                                    scriptingEngine, settings);
        pane->setLookAndFeel(&NoPaintLookAndFeel::getInstance());
        pane->onLive = [this](unsigned char d) { onDeckSelected(d); };
        pane->onReload = [this](unsigned char d) {
            loadTCOffsets(d);
            loadCues(d);
            loadScripts(d);
        };
        pane->onAddToSetlist = [this] {
            if (setlistWindow != nullptr)
            {
                setlistWindow->content->populateTable();
                setlistWindow->content->table.updateContent();
            }
        };
        pane->cueList->onDeleted = [this] { cueDeleted(); };
        pane->fps = settings.fps;
        // The off-screen picture is only for the video feed; skip its cost otherwise.
        pane->waveform.snapshotEnabled.store(settings.ndiEnabled);
        addAndMakeVisible(*pane);
        deckComponents[i] = std::move(pane);
    }
    buildSourceBoxes();
    if (!fourDecks)
        for (size_t i = 2; i < 4; ++i)
        {
            deckComponents[i]->setVisible(false);
            deckSourceBox[i].setVisible(false);
        }
}

void MainComponent::buildSourceBoxes()
{
    for (size_t i = 0; i < deckSourceBox.size(); ++i)
    {
        auto& box = deckSourceBox[i];
        box.setTextWhenNothingSelected(sourceBoxPlaceholders[i]);
        box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
        box.onChange = [this, i] { onSourceBoxChanged(static_cast<int>(i) + 1, deckSourceBox[i], true); };
        addAndMakeVisible(box);
    }
}

void MainComponent::openCueWindow()
{
    if (cueWindow != nullptr)
    {
        cueWindow->bringToFront();
        return;
    }
    cueWindow = std::make_unique<CueWindow>();
    cueWindow->bringToFront();
    cueWindow->onClose = [this] { cueWindow.reset(); };
}

void MainComponent::openMonitorWindow()
{
    if (monitorWindow != nullptr)
    {
        monitorWindow->bringToFront();
        return;
    }
    monitorWindow = std::make_unique<MonitorWindow>(settings.fourDecks);
    monitorWindow->bringToFront();
    for (auto& tile : monitorWindow->content->miniDecks)
        if (tile != nullptr)
            tile->fps = settings.fps;
    monitorWindow->setActiveDeck(selectedDeck.load());
    const auto view = modelView();
    for (int first = 1; first <= (settings.fourDecks ? 3 : 1); first += 2)
    {
        for (int d = first; d <= first + 1; ++d)
            monitorWindow->setTitleForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Title), false);
        for (int d = first; d <= first + 1; ++d)
            monitorWindow->setArtistForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Artist));
        for (int d = first; d <= first + 1; ++d)
            monitorWindow->setAlbumForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Album));
    }
    monitorWindow->onClose = [this] { monitorWindow.reset(); };
    monitorWindow->onDeckSelected = [this](unsigned char deck) { onDeckSelected(deck); };
}

void MainComponent::openSetlistWindow()
{
    if (setlistWindow != nullptr)
    {
        setlistWindow->bringToFront();
        return;
    }
    setlistWindow = std::make_unique<SetlistWindow>(tcOffsetLoader);
    setlistWindow->bringToFront();
    setlistWindow->onClose = [this] { setlistWindow.reset(); };
    setlistWindow->onTrackSelected = [this](juce::String title) {
        if (cuelistWindow != nullptr && cuelistWindow->cueList != nullptr)
            cuelistWindow->cueList->filterCues(title);
    };
}

void MainComponent::openCuelistWindow()
{
    if (cuelistWindow != nullptr)
    {
        cuelistWindow->bringToFront();
        return;
    }
    cuelistWindow = std::make_unique<CuelistWindow>(cueLoader, scriptingEngine, true);
    cuelistWindow->bringToFront();
    cuelistWindow->onClose = [this] { cuelistWindow.reset(); };
    cuelistWindow->onTrigger = [this](const juce::String& script) { scriptingEngine.runScript(script.toStdString()); };
    cuelistWindow->cueList->onDeleted = [this] { cueDeleted(); };
}

void MainComponent::cueDeleted()
{
    // A deleted cue leaves every table, the next-cue countdown and the armed
    // scripts now, not a turn of the loop later: left there it could still
    // count down and fire.
    handleUpdateNowIfNeeded();
}

void MainComponent::handleAsyncUpdate()
{
    const bool offsetsToLoad = std::exchange(offsetsEdited, false);
    for (int deck = 1; deck <= static_cast<int>(deckComponents.size()) && offsetsToLoad; ++deck)
        loadTCOffsets(deck);
    // An offset edit leaves the cue tables alone (a cell being edited there
    // would lose what is typed).
    if (!std::exchange(cuesEdited, false))
        return;
    for (int deck = 1; deck <= static_cast<int>(deckComponents.size()); ++deck)
        loadCues(deck);
    registerAllScripts();
    computeCueProgress(selectedDeck.load());
    for (auto& pane : deckComponents)
        if (pane != nullptr)
            pane->externalUpdate();
    if (cuelistWindow != nullptr)
        cuelistWindow->updateTable();
}

void MainComponent::openSettingsWindow()
{
    if (settingsWindow != nullptr)
    {
        settingsWindow->bringToFront();
        return;
    }
    settingsWindow = std::make_unique<SettingsWindow>("Settings", juce::Colours::lightgrey, settings, deviceManager);
    settingsWindow->bringToFront();
    settingsWindow->onSave = [this](Settings record) {
        saveSettings(record);
        resized();
    };
    settingsWindow->onClose = [this] { settingsWindow.reset(); };
}

void MainComponent::openChatWindow()
{
    if (chatWindow != nullptr)
    {
        chatWindow->bringToFront();
        return;
    }
    // Chat is sealed with the shared secret; without exactly 32 bytes of it
    // there is no chat at all, and the event log says why.
    // Said on every click, since the operator just asked; its end is said once.
    const juce::String chatTopic = "chat";
    if (const auto problem = SettingsForm::chatSecretProblem(settings.secret); problem.isNotEmpty())
    {
        const auto line = "Chat cannot open: the Encryption Secret in Settings " + problem + ".";
        std::lock_guard<std::mutex> lock(modelMutex);
        standingProblems.failed(chatTopic, line);
        appendEventLine(model.eventLog, line);
        return;
    }
    const auto secret = settings.secret.toStdString();
    std::array<char, 32> key {};
    std::copy(secret.begin(), secret.end(), key.begin());
    chatWindow = std::make_unique<ChatWindow>(juce::Colours::lightgrey, key, knownSourcesCopy(), settings.sourceHash);
    chatWindow->bringToFront();
    std::fill(key.begin(), key.end(), 0);
    chatWindow->onClose = [this] { chatWindow.reset(); };
    std::lock_guard<std::mutex> lock(modelMutex);
    if (standingProblems.succeeded(chatTopic))
        appendEventLine(model.eventLog, "Chat opened: the Encryption Secret is set now.");
}

void MainComponent::openControlWindow()
{
    if (controlWindow != nullptr)
    {
        controlWindow->bringToFront();
        return;
    }
    controlWindow = std::make_unique<ControlWindow>(juce::Colours::lightgrey, knownSourcesCopy(), settings.fourDecks,
                                                    settings.sourceHash);
    controlWindow->bringToFront();
    controlWindow->onClose = [this] { controlWindow.reset(); };
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
}

void MainComponent::resized()
{
    const auto l = computeMainLayout(getWidth(), getHeight(), settings.fourDecks);
    statusLabel.setBounds(l.statusLabel);
    alwaysOnTopButton.setBounds(l.alwaysOnTopButton);
    timecodeLabel.setBounds(l.timecodeLabel);
    cueLabel.setBounds(l.cueLabel);
    for (size_t i = 0; i < 4; ++i)
    {
        deckSourceBox[i].setBounds(l.sourceBoxes[i]);
        if (deckComponents[i] != nullptr)
            deckComponents[i]->setBounds(l.decks[i]);
    }
    goLiveButton.setBounds(l.goLive);
    setlistButton.setBounds(l.setlist);
    cuelistButton.setBounds(l.cuelist);
    controlButton.setBounds(l.control);
    settingsButton.setBounds(l.settings);
    chatButton.setBounds(l.chat);
    monitorButton.setBounds(l.monitor);
    cueWindowButton.setBounds(l.cueWindow);
    controlSourceBox.setBounds(l.controlSource);
    eventLogLabel.setBounds(l.eventLog);
    timecodeLabel.setJustificationType(juce::Justification::centred);
    cueLabel.setJustificationType(juce::Justification::centred);
}

void MainComponent::toggleLive()
{
    const bool nowLive = !isLive.load();
    isLive.store(nowLive);
    goLiveButton.setButtonText(nowLive ? "Stop" : "Go Live");
    goLiveButton.setColour(juce::TextButton::buttonColourId, nowLive ? stopColour : goLiveColour);
}

//==============================================================================
// Settings

juce::String MainComponent::currentArtnetTarget() const
{
    std::lock_guard<std::mutex> lock(artnetTargetMutex);
    return artnetTarget;
}

void MainComponent::setArtnetTarget(const juce::String& target)
{
    std::lock_guard<std::mutex> lock(artnetTargetMutex);
    artnetTarget = target;
}

void MainComponent::publishSettings()
{
    std::atomic_store(&publishedSettings, std::shared_ptr<const Settings>(std::make_shared<Settings>(settings)));
    audioRouting.publish(settings);
}

void MainComponent::loadSettings()
{
    auto loaded = SettingsFile::load(SettingsFile::defaultFile());
    settings = loaded.settings;
    setArtnetTarget(ip2Broadcast(settings.artnetIP));
    deckBase.store(SettingsFile::deckBaseFor(settings));
    publishSettings();
    if (!loaded.fromFile)
        saveSettings(settings);
}

void MainComponent::saveSettings(const Settings& newSettings)
{
    // Write first. While no device is open, keep the saved device set-up of
    // the record in force rather than dropping it.
    juce::String audioXml, midiId;
    const juce::String* audioPtr = nullptr;
    const juce::String* midiPtr = nullptr;
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        if (auto state = deviceManager.createStateXml())
            audioXml = state->toString();
        else
            audioXml = newSettings.audioDevice;
        midiId = deviceManager.getDefaultMidiOutputIdentifier();
        if (audioXml.isNotEmpty())
            audioPtr = &audioXml;
        midiPtr = &midiId;
    }
    else
    {
        audioXml = settings.audioDevice.isNotEmpty() ? settings.audioDevice : newSettings.audioDevice;
        midiId = settings.midiDevice.isNotEmpty() ? settings.midiDevice : newSettings.midiDevice;
        if (audioXml.isNotEmpty())
            audioPtr = &audioXml;
        if (midiId.isNotEmpty())
            midiPtr = &midiId;
    }
    SettingsFile::save(SettingsFile::defaultFile(), SettingsFile::toJson(newSettings, audioPtr, midiPtr));

    // Then apply, in this order.
    const bool deckCountChanged = &newSettings != &settings && newSettings.fourDecks != settings.fourDecks;
    Settings incoming = newSettings;
    if (deckCountChanged)
        applyDeckCount(incoming.fourDecks);

    settings = std::move(incoming);
    if (audioPtr != nullptr)
        settings.audioDevice = audioXml;
    if (midiPtr != nullptr)
        settings.midiDevice = midiId;
    publishSettings();

    connectSocket();
    if (ltcOutput.hasEncoder())
        resetLTC();
    setArtnetTarget(ip2Broadcast(settings.artnetIP));

    for (auto& pane : deckComponents)
        if (pane != nullptr)
        {
            pane->fps = settings.fps;
            pane->waveform.snapshotEnabled.store(settings.ndiEnabled);
        }
    if (monitorWindow != nullptr)
        for (auto& tile : monitorWindow->content->miniDecks)
            if (tile != nullptr)
                tile->fps = settings.fps;

    tcnetService.setFrameRate(Timecode::rateOf(settings.fps));
    if (settings.sendTCNet)
        tcnetService.connect(settings.tcNetIP);
    else
        tcnetService.stop();

    if (settings.ndiEnabled && !ndiRunning.load())
        startNdi();
    else if (!settings.ndiEnabled && ndiRunning.load())
        stopNdi();

    if (settings.abletonlinkEnabled)
    {
        if (!abletonLink.isEnabled())
        {
            abletonLink.enable(true);
            abletonLink.setBPM(120.0);
        }
    }
    else
    {
        abletonLink.enable(false);
    }

    deckBase.store(SettingsFile::deckBaseFor(settings));
    deckLink.setDeckBase(deckBase.load());

    midiOutput.open(deviceManager.getDefaultMidiOutputIdentifier());
    updateScriptingEngine();
}

void MainComponent::startNdi()
{
    stopNdi();
    const auto ticket = ndiSender.startTicket();
    ndiWorker = std::thread([this, ticket] { ndiThread(ticket); });
}

void MainComponent::stopNdi()
{
    // A stop is never lost, even while the thread is still starting.
    ndiSender.requestStop(ndiRunning);
    if (ndiWorker.joinable())
        ndiWorker.join();
}

void MainComponent::ndiThread(uint32_t ticket)
{
    NDIFrameInputs inputs;
    inputs.fourDecks = settingsSnapshot()->fourDecks; // the frame size holds for the whole run
    inputs.copyPane = WaveformComponent::videoFeedStrips({ &deckComponents[0]->waveform, &deckComponents[1]->waveform,
                                                      &deckComponents[2]->waveform, &deckComponents[3]->waveform });
    inputs.isLive = &isLive;
    inputs.timecode = &timecodeEngine.current();
    ndiSender.run(ndiRunning, ticket, inputs);
}

void MainComponent::applyDeckCount(bool fourDecks)
{
    stopNdi(); // its frame height follows the deck count; started again below when on
    setBounds(getX(), getY(), 1500, fourDecks ? 1100 : 900);
    for (size_t i = 2; i < 4; ++i)
        if (deckComponents[i] != nullptr)
            deckComponents[i]->setVisible(fourDecks);
    deckSourceBox[2].setVisible(fourDecks);
    deckSourceBox[3].setVisible(fourDecks);
}

void MainComponent::updateScriptingEngine()
{
    scriptingEngine.enabled.store(settings.scriptingEnabled);
    scriptingEngine.connectOscSender(settings.oscIP, settings.oscPort);
    // The address as entered, at start-up as after a save (the scripts' socket may broadcast).
    scriptingEngine.setArtnetHost(settings.artnetIP);
    scriptingEngine.setMidiOutput(midiOutput.get());
}

void MainComponent::registerAllScripts()
{
    std::vector<ScriptingEngine::CueScript> all;
    for (const auto& cue : cueLoader.getCues())
        all.push_back({ cue.script.toStdString(), static_cast<double>(cue.position), cue.track.toStdString(),
                        cue.label.toStdString() });
    scriptingEngine.registerAll(all);
}

//==============================================================================
// Data sources

void MainComponent::loadDeckAssignments()
{
    const auto loaded = DeckAssignments::load(DeckAssignments::defaultFile());
    std::vector<std::pair<int, juce::String>> toShow;
    {
        std::lock_guard<std::mutex> lock(knownSourcesMutex);
        for (int key = 0; key <= DeckAssignments::lastDeckKey; ++key)
        {
            const auto it = loaded.find(key);
            if (it == loaded.end() || it->second.isEmpty())
                continue;
            knownSources.add(it->second);
            deckAssignments[key] = it->second;
            toShow.emplace_back(key, it->second);
        }
    }
    deckLink.setAssignments(deckAssignmentsCopy());
    for (const auto& [key, address] : toShow)
    {
        auto& box = key == 0 ? controlSourceBox : deckSourceBox[slotIndex(key)];
        box.clear(juce::dontSendNotification);
        box.addItem(address, 1);
        box.setSelectedId(1, juce::dontSendNotification);
    }
}

void MainComponent::saveDeckAssignments()
{
    DeckAssignments::save(DeckAssignments::defaultFile(), deckAssignmentsCopy());
}

std::set<juce::String> MainComponent::knownSourcesCopy()
{
    std::lock_guard<std::mutex> lock(knownSourcesMutex);
    return knownSources.addresses();
}

DeckAssignments::Map MainComponent::deckAssignmentsCopy()
{
    std::lock_guard<std::mutex> lock(knownSourcesMutex);
    return deckAssignments;
}

void MainComponent::onSourceBoxChanged(int key, juce::ComboBox& box, bool sendJoin)
{
    {
        std::lock_guard<std::mutex> lock(knownSourcesMutex);
        deckAssignments[key] = box.getText();
    }
    deckLink.setAssignments(deckAssignmentsCopy());
    if (sendJoin)
        sendJoinNotification();
    saveDeckAssignments();
}

void MainComponent::refillSourceBoxes()
{
    std::set<juce::String> sources;
    {
        std::lock_guard<std::mutex> lock(knownSourcesMutex);
        sources = knownSources.addresses();
        sourcesChanged.store(false);
    }
    std::array<juce::ComboBox*, 5> boxes { &deckSourceBox[0], &deckSourceBox[1], &deckSourceBox[2],
                                           &deckSourceBox[3], &controlSourceBox };
    std::array<juce::String, 5> shown;
    for (size_t i = 0; i < boxes.size(); ++i)
        shown[i] = boxes[i]->getText();
    // A refill only lists the senders and keeps each box's selection (an
    // assigned source is never forgotten): it announces nothing, or every new
    // sender would rewrite the assignments file and broadcast the join
    // notification again for each box that keeps its source.
    for (auto* box : boxes)
        box->clear(juce::dontSendNotification);
    for (const auto& address : sources)
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            const int id = boxes[i]->getNumItems() + 1;
            boxes[i]->addItem(address, id);
            if (address == shown[i])
                boxes[i]->setSelectedId(id, juce::dontSendNotification);
        }
}

//==============================================================================
// Data link

bool MainComponent::connectSocket()
{
    const auto s = settingsSnapshot();
    DeckLink::Config config;
    config.address = s->ipAddress;
    config.listenMulticast = s->listenMulticast;
    config.port = s->port;
    deckLink.setAssignments(deckAssignmentsCopy());
    deckLink.setDeckBase(deckBase.load());
    const bool bound = deckLink.start(config);

    oscSender.connect(s->oscIP, s->oscPort);
    connectDeckSelectInput(oscReceiver, s->oscPort);
    return bound;
}

void MainComponent::sendJoinNotification()
{
    deckLink.sendJoinNotification();
}

void MainComponent::linkStarted()
{
    if (settingsSnapshot()->sendTCNet)
        tcnetKeepAlive = std::make_unique<TCNet::KeepAlive>(tcnetService,
                                                            [this] { return settingsSnapshot()->sendTCNet; });
    sourcesChanged.store(true);
}

void MainComponent::linkStopping()
{
    tcnetKeepAlive.reset();
}

void MainComponent::sourceSeen(const juce::String& address)
{
    // The link bounds the senders it remembers; this set follows it.
    std::lock_guard<std::mutex> lock(knownSourcesMutex);
    if (knownSources.add(address))
        sourcesChanged.store(true);
}

void MainComponent::sourceForgotten(const juce::String& address)
{
    std::lock_guard<std::mutex> lock(knownSourcesMutex);
    if (!DeckAssignments::isAssigned(deckAssignments, address) && knownSources.forget(address))
        sourcesChanged.store(true);
}

void MainComponent::controlReceived(const Control& record)
{
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        model.control = record;
    }
    sendControlOSC();
}

void MainComponent::deckReceived(int slot, const Deck& record)
{
    double offset = 0.0;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        // A damaged time keeps the last good one on the deck's pane, the
        // monitor and the video feed, as every timecode output does.
        auto& kept = model.decks[slotIndex(slot)];
        const double position = usablePosition(record.Position) ? record.Position : kept.Position;
        const double position2 = usablePosition(record.Position2) ? record.Position2 : kept.Position2;
        kept = record;
        kept.Position = position;
        kept.Position2 = position2;
        offset = model.deckTcOffset[slotIndex(slot)];
    }
    // The node's layer time takes the length with the deck's position as
    // its clock judges it (timecodeEngine.onDeckPosition).
    if (slot == 1 || slot == 2)
        layerLength[static_cast<size_t>(slot)] = record.Length;
    // Every deck's records keep its motion known, so that selecting it
    // hands the outputs a deck already in step.
    const bool moved = setTimecode(slot, record.Position, offset);
    const int selected = selectedDeck.load();
    if (selected == slot)
    {
        setBeat(static_cast<uint8_t>(record.Beat), record.Position2, record.BPM);
        computeCueProgress(slot);
    }
    else if (moved)
    {
        // Another deck's record handed the selected deck over to the
        // outputs: the next-cue line moves with them.
        computeCueProgress(selected);
    }
}

void MainComponent::metaReceived(int slot, const Meta& record)
{
    // Offsets and scripts belong to the track, whichever deck plays it.
    const auto title = fromUtf8(record.Title);
    const double offset = tcOffsetLoader.getOffset(title);
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        model.metas[slotIndex(slot)] = record;
        model.deckTcOffset[slotIndex(slot)] = offset;
    }
    loadCues(slot);
    // When this is the selected deck, its new track's scripts are armed now
    // and the old track's can no longer fire.
    scriptingEngine.setDeckTrack(slot, title);
    tcnetService.setDeckMeta(slot, record.Title, record.Artist);
    if (settingsSnapshot()->sendTCNet)
        tcnetService.sendMeta(slot);
    metaChanged.store(true);
}

void MainComponent::eventReceived(const DeckEvent& event, const juce::String& line)
{
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        appendEventLine(model.eventLog, line);
    }
    if (settingsSnapshot()->sendOSC)
        oscSender.send(osc_out::event(event.Event, event.Value));
}

void MainComponent::fileReceived(const juce::File&)
{
    metaChanged.store(true);
}

void MainComponent::sendControlOSC()
{
    if (!settingsSnapshot()->sendOSC)
        return;
    osc_out::ControlState state;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        state.upfaderA = model.control.UpfaderA;
        state.upfaderB = model.control.UpfaderB;
        state.crossfader = model.control.Crossfader;
        state.cueCountdown = model.cueCountdown;
        state.cueName = model.cueName;
        state.titleA = model.metas[0].Title;
        state.titleB = model.metas[1].Title;
        state.beatA = model.decks[0].Beat;
        state.beatB = model.decks[1].Beat;
    }
    state.timecode = timecodeEngine.current().load();
    state.selectedDeck = selectedDeck.load();
    oscSender.sendAll(osc_out::controlMessages(state));
}

DeckModelView MainComponent::modelView() const
{
    DeckModelView v;
    std::lock_guard<std::mutex> lock(modelMutex);
    v.decks = model.decks;
    v.metas = model.metas;
    v.control = model.control;
    v.deckTcOffset = model.deckTcOffset;
    v.cueName = model.cueName;
    v.cueCountdown = model.cueCountdown;
    v.eventLog = model.eventLog;
    return v;
}

std::vector<CueEntry> MainComponent::deckCuesCopy(int deck) const
{
    if (!validSlot(deck))
        return {};
    std::lock_guard<std::mutex> lock(modelMutex);
    return model.deckCues[slotIndex(deck)];
}

//==============================================================================
// Timecode and audio

bool MainComponent::setTimecode(int deck, double position, double offset)
{
    const auto s = settingsSnapshot();
    TimecodeEngine::Params p;
    p.fps = s->fps;
    p.mainOffset = s->mainOffset;
    p.live = isLive.load();
    p.sendArtNet = s->sendArtNetTC;
    p.sendMidi = s->sendMIDITC;
    p.sendTcNet = s->sendTCNet;
    p.scripting = s->scriptingEnabled && scriptingEngine.enabled.load();
    return timecodeEngine.setTimecode(deck, position, offset, p, DeckMotion::Clock::now());
}

void MainComponent::setBeat(uint8_t beat, double, double bpm)
{
    timecodeEngine.setBeat(beat, bpm);
}

void MainComponent::resetLTC()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        ltcOutput.reset(device->getCurrentSampleRate(), settings.fps);
}

void MainComponent::flushLTC()
{
    // The outputs wait for the new deck's motion by its selection number,
    // never taking a change of the old deck's motion for it.
    const auto selection = timecodeEngine.selectDeck(selectedDeck.load());
    ltcOutput.flush(selection);
    midiTimecode.reset(selection);
}

void MainComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    const auto s = settingsSnapshot();
    ltcOutput.prepare(samplesPerBlockExpected, sampleRate, s != nullptr ? s->fps : 25.0,
                      timecodeEngine.current().load(), metronome);
}

void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    ltcOutput.render(info, audioRouting, isLive.load(std::memory_order_acquire), timecodeEngine.motion(),
                     timecodeEngine.beatQueue(), metronome, DeckMotion::Clock::now());
}

//==============================================================================
// Deck selection and the next cue

void MainComponent::onDeckSelected(uint8_t deck)
{
    if (deck == selectedDeck.load())
    {
        loadTCOffsets(deck);
        return;
    }
    markSelectedPanes(deck);
    if (monitorWindow != nullptr)
        monitorWindow->setActiveDeck(deck);
    selectedDeck.store(deck);
    loadCues(deck);
    loadTCOffsets(deck);
    // Only this deck's positions count from now on; the timecode engine may
    // still hand over a record or two of the deck before.
    scriptingEngine.selectDeck(deck);
    flushLTC();
}

void MainComponent::markSelectedPanes(uint8_t deck)
{
    if (!validSlot(deck))
        return;
    for (size_t i = 0; i < deckComponents.size(); ++i)
    {
        // Panes C and D follow a selection of A or B only while they are in use.
        if (i >= 2 && deck <= 2 && !settings.fourDecks)
            continue;
        auto& pane = *deckComponents[i];
        const bool isSelected = static_cast<int>(i) + 1 == deck;
        pane.selected = isSelected;
        pane.liveButton.setColour(juce::TextButton::buttonColourId,
                                  juce::Colour(isSelected ? 0xffbe8214 : 0xff148214));
        pane.repaint();
    }
}

// The stores are read without the model lock, so a Meta from the socket thread
// may change the deck's track in between: what was read is written only if
// the title is still the one it was read for, and read again otherwise.
template <typename Read, typename Write>
void MainComponent::readForDeckTitle(int deck, Read read, Write write)
{
    std::unique_lock<std::mutex> lock(modelMutex);
    for (;;)
    {
        const std::string title = model.metas[slotIndex(deck)].Title;
        lock.unlock();
        auto value = read(title);
        lock.lock();
        if (model.metas[slotIndex(deck)].Title == title)
            return write(std::move(value));
    }
}

void MainComponent::loadCues(int deck)
{
    if (!validSlot(deck))
        return;
    readForDeckTitle(
        deck,
        [this](const std::string& title) {
            // A deck with no track has no cues (the store would hand back every cue).
            std::vector<CueEntry> cues;
            if (!title.empty())
                if (auto found = cueLoader.getAllCuesForTrack(fromUtf8(title)))
                    cues = std::move(*found);
            return cues;
        },
        [this, deck](std::vector<CueEntry> cues) { model.deckCues[slotIndex(deck)].swap(cues); });
}

void MainComponent::loadTCOffsets(int deck)
{
    if (!validSlot(deck))
        return;
    readForDeckTitle(
        deck, [this](const std::string& title) { return tcOffsetLoader.getOffset(fromUtf8(title)); },
        [this, deck](double offset) { model.deckTcOffset[slotIndex(deck)] = offset; });
}

void MainComponent::loadScripts(int deck)
{
    if (!validSlot(deck))
        return;
    // The title is handed over under the lock it is read under: a Meta from
    // the socket thread lands before the read (and this hands its title over)
    // or after the hand-over (and its own hand-over comes later), never in
    // between, where the deck would be left armed with the track before.
    std::lock_guard<std::mutex> lock(modelMutex);
    scriptingEngine.setDeckTrack(deck, fromUtf8(model.metas[slotIndex(deck)].Title));
    if (deck == selectedDeck.load())
        scriptingEngine.selectDeck(deck);
}

void MainComponent::computeCueProgress(int s)
{
    // With no deck selected the line holds. The socket thread reads the
    // selection after the record's timecode step, so a deselection made
    // meanwhile reaches here with a record the outputs still took as the
    // deck's; it must not clear the line either.
    if (!validSlot(s))
        return;
    const bool followBeat = settingsSnapshot()->cuesFollowBeat;
    std::lock_guard<std::mutex> lock(modelMutex);
    const auto& deck = model.decks[slotIndex(s)];
    const double position = followBeat ? deck.Position2 : deck.Position;
    if (!usablePosition(position))
        return; // the countdown holds, as the timecode does
    const auto p = static_cast<float>(position);
    const auto next = computeNextCue(p, model.deckCues[slotIndex(s)], followBeat);
    model.cueName = next.name;
    model.cueCountdown = next.countdown;
}

//==============================================================================
// Refresh and autosave

void MainComponent::timerCallback()
{
    tickCounter.fetch_add(1);
    const bool metaWasChanged = metaChanged.exchange(false);
    const bool sourcesWereChanged = sourcesChanged.load();
    const auto view = modelView();
    const int paneCount = settings.fourDecks ? 4 : 2;

    if (metaWasChanged)
    {
        for (int i = 0; i < paneCount; ++i)
            deckComponents[static_cast<size_t>(i)]->setTrackName(fromUtf8(view.metas[static_cast<size_t>(i)].Title), true);
        for (int i = 0; i < paneCount; ++i)
            deckComponents[static_cast<size_t>(i)]->artistLabel.setText(fromUtf8(view.metas[static_cast<size_t>(i)].Artist),
                                                                          juce::dontSendNotification);
        for (int i = 0; i < paneCount; ++i)
            deckComponents[static_cast<size_t>(i)]->albumLabel.setText(fromUtf8(view.metas[static_cast<size_t>(i)].Album),
                                                                         juce::dontSendNotification);
        if (monitorWindow != nullptr)
            for (int first = 1; first <= paneCount; first += 2)
            {
                for (int d = first; d <= first + 1; ++d)
                    monitorWindow->setTitleForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Title), true);
                for (int d = first; d <= first + 1; ++d)
                    monitorWindow->setArtistForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Artist));
                for (int d = first; d <= first + 1; ++d)
                    monitorWindow->setAlbumForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Album));
            }
    }

    if (sourcesWereChanged && tickCounter.load() - sourcesRefilledAtTick >= refillEveryTicks)
    {
        sourcesRefilledAtTick = tickCounter.load();
        refillSourceBoxes();
    }

    statusLabel.setText(fromUtf8(view.control.AppState), juce::dontSendNotification);

    const auto tc = timecodeEngine.current().load();
    const auto tcText = juce::String::formatted("%02d:%02d:%02d:%02d", tc.hours, tc.mins, tc.secs, tc.frame);
    timecodeLabel.setText(tcText, juce::dontSendNotification);

    const auto cueText = juce::String::formatted("Next Cue %d : ", view.cueCountdown) + view.cueName;
    cueLabel.setText(cueText, juce::dontSendNotification);
    if (view.cueCountdown == 1 && cueFlash <= 0.0f)
    {
        cueFlash = 1.0f;
        cueLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    }
    if (cueFlash > 0.0f)
    {
        const auto alpha = cueFlash >= 1.0f ? 255 : static_cast<int>(std::lround(cueFlash * 255.0f));
        cueLabel.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(static_cast<uint8_t>(alpha)));
        cueFlash = std::max(0.0f, cueFlash - 0.2f);
    }
    else
    {
        cueLabel.setColour(juce::Label::textColourId, juce::Colours::red);
    }

    for (int i = 0; i < paneCount; ++i)
    {
        const auto idx = static_cast<size_t>(i);
        auto& pane = *deckComponents[idx];
        const auto& deck = view.decks[idx];
        pane.setTimeCode(deck.Position, view.deckTcOffset[idx]);
        pane.progress = deck.NormalizedPosition;
        showBeat(pane.beatCounter, deck.Beat);
        pane.beatPosition = deck.Position2;
        pane.setBPM(deck.BPM);
        pane.setTrackName(fromUtf8(view.metas[idx].Title), false);
    }

    juce::String events;
    for (const auto& line : view.eventLog)
        events << line << "\n";
    eventLogLabel.setText(events, juce::dontSendNotification);

    if (monitorWindow != nullptr)
    {
        for (int d = 1; d <= paneCount; ++d)
            monitorWindow->setTitleForDeck(static_cast<unsigned char>(d), fromUtf8(view.metas[slotIndex(d)].Title), false);
        for (int d = 1; d <= paneCount; ++d)
            monitorWindow->setTimecodeForDeck(static_cast<unsigned char>(d), view.decks[slotIndex(d)].Position,
                                              view.deckTcOffset[slotIndex(d)]);
        for (int d = 1; d <= paneCount; ++d)
            if (auto* tile = monitorWindow->content->tileFor(static_cast<unsigned char>(d)))
                showBeat(tile->beatCounter, view.decks[slotIndex(d)].Beat);
    }

    if (cueWindow != nullptr)
    {
        auto& c = *cueWindow->content;
        c.timecodeLabel.setText(tcText, juce::dontSendNotification);
        c.cueLabel.setText(cueText, juce::dontSendNotification);
        if (view.cueCountdown == 1 && c.flashLevel <= 0.0f)
            c.flashLevel = 1.0f;
    }
}

void MainComponent::autosave()
{
    if (isLive.load())
        return;
    // The stores write on threads of their own, so the window never waits for
    // the disk. A failed save leaves the store in memory as it is and shows
    // why in the event log; the next autosave tries again.
    cueLoader.saveDefaultsInBackground();
    tcOffsetLoader.saveDefaultsInBackground();
}

void MainComponent::autosaveNow()
{
    autosave();
    cueLoader.finishBackgroundSave();
    tcOffsetLoader.finishBackgroundSave();
}

juce::StringArray MainComponent::saveStoresNow()
{
    cueLoader.finishBackgroundSave();
    tcOffsetLoader.finishBackgroundSave();
    juce::StringArray failed;
    const auto save = [&](auto& store, const juce::File& file) {
        if (store.saveDefaults())
        {
            storeSaveEnded(file.getFullPathName(), {});
            return;
        }
        // Read at once on this thread: no background save is waiting now.
        auto problem = store.lastSaveProblem();
        if (problem.isEmpty())
            problem = "Could not save " + file.getFullPathName();
        storeSaveEnded(file.getFullPathName(), problem);
        failed.add(problem);
    };
    save(cueLoader, CueLoader::defaultFile());
    save(tcOffsetLoader, TCOffsetLoader::defaultFile());
    return failed;
}

void MainComponent::storeSaveEnded(const juce::String& path, const juce::String& problem)
{
    std::lock_guard<std::mutex> lock(modelMutex);
    if (problem.isNotEmpty())
    {
        // Once while it stands, not once per autosave.
        if (standingProblems.failed(path, problem))
            appendEventLine(model.eventLog, problem);
    }
    else if (standingProblems.succeeded(path))
    {
        appendEventLine(model.eventLog, "Saved " + path + " now.");
    }
}

void MainComponent::addEventLine(const juce::String& line)
{
    std::lock_guard<std::mutex> lock(modelMutex);
    appendEventLine(model.eventLog, line);
}
