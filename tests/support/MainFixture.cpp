/*
 * Supports tests that run a real MainComponent. It picks free ports, builds Deck and Meta records
 * with a fixed length of 300, and provides the fixture that writes the component's files into the
 * temporary home before start(). The fixture then sends datagrams to the component through one UDP
 * probe per source address and polls its state until a predicate holds or a timeout passes. The
 * destructor resets the component and then the probes, and both go before the home and gui members
 * are destroyed.
 */
#include "MainFixture.h"

#include "settings/SettingsFile.h"

namespace testing_support
{
int freeUdpPort()
{
    // Binding to port 0 lets the system pick a port. The socket closes on return, so the port is
    // only known to have been free at that moment.
    juce::DatagramSocket probe(false);
    probe.bindToPort(0, "127.0.0.1");
    return probe.getBoundPort();
}

namespace
{
// Two neighbouring free ports: OSC output on the first, "/deck/select" on the second.
int freePortPair()
{
    // Each attempt checks that the port above a fresh free one can also be bound. Non-positive
    // results and 65535, which has no neighbour, are skipped. After 50 failures it returns 39000
    // unchecked.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int port = freeUdpPort();
        if (port <= 0 || port >= 65535)
            continue;
        juce::DatagramSocket next(false);
        if (next.bindToPort(port + 1, "0.0.0.0"))
            return port;
    }
    return 39000;
}
} // namespace

Deck deckRecord(int wireDeck, double position, double position2, int beat, double bpm)
{
    Deck d;
    d.Deck = wireDeck;
    d.Position = position;
    d.Position2 = position2;
    d.Beat = beat;
    d.BPM = bpm;
    d.Length = 300.0;
    // Position over the fixed length: a position of 150 gives 0.5.
    d.NormalizedPosition = position / 300.0;
    return d;
}

Meta metaRecord(int wireDeck, const std::string& title, const std::string& artist, const std::string& album)
{
    Meta m;
    m.Deck = wireDeck;
    m.Title = title;
    m.Artist = artist;
    m.Album = album;
    return m;
}

MainFixture::MainFixture() = default;

MainFixture::~MainFixture()
{
    main.reset();
    senders.clear();
}

Settings MainFixture::testSettings()
{
    auto s = SettingsFile::defaults();
    s.port = static_cast<uint16_t>(freeUdpPort());
    s.oscPort = static_cast<uint16_t>(freePortPair());
    return s;
}

void MainFixture::writeSettings(const Settings& settings)
{
    writeSettingsText(SettingsFile::toJson(settings));
}

void MainFixture::writeSettingsText(const juce::String& text)
{
    home.supportFolder().createDirectory();
    ASSERT_TRUE(settingsFile().replaceWithText(text, false, false, "\n"));
}

void MainFixture::writeAssignments(const DeckAssignments::Map& assignments)
{
    home.supportFolder().createDirectory();
    ASSERT_TRUE(assignmentsFile().replaceWithText(DeckAssignments::toJson(assignments), false, false, "\n"));
}

void MainFixture::assignEverythingTo(const juce::String& address)
{
    DeckAssignments::Map all;
    // Keys run from 0 through lastDeckKey inclusive, each mapped to the same address.
    for (int key = 0; key <= DeckAssignments::lastDeckKey; ++key)
        all[key] = address;
    writeAssignments(all);
}

MainComponent& MainFixture::start()
{
    main = std::make_unique<MainComponent>(nullptr);
    return *main;
}

void MainFixture::quit()
{
    main.reset();
}

void MainFixture::feed(const std::vector<uint8_t>& datagram, const juce::String& from)
{
    ASSERT_NE(main, nullptr);
    // One probe per source address, made on first use and kept until the fixture ends, so repeated
    // feeds from an address leave from the same socket.
    auto& sender = senders[from];
    if (sender == nullptr)
        sender = std::make_unique<UdpProbe>(0, from);
    // Read on every call, so a feed after the component rebinds goes to the new port.
    const int port = main->dataLink().boundPort();
    ASSERT_GT(port, 0) << "data socket not bound";
    ASSERT_TRUE(sender->send("127.0.0.1", port, datagram)) << "from " << from;
}

bool MainFixture::waitForModel(const std::function<bool(const DeckModelView&)>& done,
                               std::chrono::milliseconds timeout)
{
    // Requires start() to have run; done is checked against the live model view until it holds or
    // the timeout passes.
    return waitUntil([&] { return done(main->modelView()); }, timeout);
}

bool MainFixture::refreshUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // The tick runs before each check, so done always sees the state the latest refresh
            // left.
            main->refreshNow();
            return done();
        },
        timeout);
}

bool MainFixture::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return testing_support::pumpUntil(done, timeout);
}
} // namespace testing_support
