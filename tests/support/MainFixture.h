// A real MainComponent under a temporary home: its files are written before
// it starts, datagrams reach it on loopback as a source would send them, and
// the test drives the refresh tick by tick or pumps the message loop.
#pragma once

#include "app/MainComponent.h"
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "settings/Settings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace testing_support
{
/** A UDP port that was free on loopback a moment ago. */
int freeUdpPort();

/** Everything a Deck datagram carries that the tests care about. */
Deck deckRecord(int wireDeck, double position, double position2 = 0.0, int beat = 0, double bpm = 0.0);
Meta metaRecord(int wireDeck, const std::string& title, const std::string& artist = {},
                const std::string& album = {});

class MainFixture : public ::testing::Test
{
protected:
    MainFixture();
    /** Destroys the component before the message manager and the home go. */
    ~MainFixture() override;

    juce::File settingsFile() const { return home.supportFolder().getChildFile("settings.json"); }
    juce::File assignmentsFile() const { return home.supportFolder().getChildFile("deck_assignments.json"); }
    juce::File cuesFile() const { return home.supportFolder().getChildFile("last_cues.csv"); }
    juce::File offsetsFile() const { return home.supportFolder().getChildFile("last_offsets.csv"); }

    /** Defaults with a free data port and a free OSC port pair, so the
        component's sockets never clash with another test's. */
    Settings testSettings();

    /** Files the component reads at start (write them before start()). */
    void writeSettings(const Settings& settings);
    void writeSettingsText(const juce::String& text);
    void writeAssignments(const DeckAssignments::Map& assignments);
    /** Every key 0 to 4 assigned to one address. */
    void assignEverythingTo(const juce::String& address);

    /** Builds the component on the message thread. */
    MainComponent& start();
    /** Destroys it, as quitting does. */
    void quit();

    /** Sends one datagram to the component's current data port from a
        loopback address (127.x.y.z are all local in the namespace). */
    void feed(const std::vector<uint8_t>& datagram, const juce::String& from = "127.0.0.1");

    /** Waits for the socket thread without running the message loop, so no
        refresh tick runs meanwhile. */
    bool waitForModel(const std::function<bool(const DeckModelView&)>& done,
                      std::chrono::milliseconds timeout = generousWait);

    /** Runs refresh ticks, without the message loop, until `done`: the socket
        thread raises the refresh's flags only after it has filled the model. */
    bool refreshUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = generousWait);

    /** Runs the message loop (timers, async notifications) until `done`. */
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = generousWait);

    TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<MainComponent> main;

private:
    std::map<juce::String, std::unique_ptr<UdpProbe>> senders;
};
} // namespace testing_support
