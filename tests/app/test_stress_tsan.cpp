// Cross-thread hand-overs under load, meant to run under ThreadSanitizer as
// well as in the normal build: settings replaced while the socket and audio
// threads read them, and the deck model written by the socket thread while
// the refresh copies it. Each test runs for a bounded time.
#include "MainFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// JUCE is linked uninstrumented, so ThreadSanitizer cannot see the atomic
// reference count that juce::String copies share their characters through:
// a copy read on one thread and the last owner freeing it on another look
// like a race. Only reads of the characters inside JUCE's string code are
// waived; JUCE's own stores are invisible to the sanitizer anyway.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce_String.cpp\n"
           "race:juce_CharPointer_UTF8.h\n";
}
#endif

using namespace std::chrono_literals;
using testing_support::deckRecord;
using testing_support::metaRecord;
using testing_support::UdpProbe;

namespace
{
constexpr auto runTime = 2s;

/** Keeps sending datagrams from its own socket until stopped (a source stand-in). */
class Feeder final
{
public:
    Feeder(int port, std::function<std::vector<uint8_t>(int)> next)
        : thread([this, port, next = std::move(next)] {
              UdpProbe socket(0, "127.0.0.1");
              for (int k = 1; !stop.load(); ++k)
              {
                  socket.send("127.0.0.1", port, next(k));
                  sent.fetch_add(1);
                  std::this_thread::yield();
              }
          })
    {
    }
    ~Feeder()
    {
        stop.store(true);
        thread.join();
    }
    std::atomic<int> sent { 0 };

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Whether a snapshot is wholly one of two records (never a mix of both). */
bool isWhole(const Settings& s, const Settings& a, const Settings& b)
{
    const auto same = [&s](const Settings& r) {
        return s.fps == r.fps && s.tcGain == r.tcGain && s.mtGain == r.mtGain && s.secret == r.secret
            && s.artnetIP == r.artnetIP && s.routing == r.routing && s.sendOSC == r.sendOSC;
    };
    return same(a) || same(b);
}
} // namespace

class StressTest : public testing_support::MainFixture
{
protected:
    void SetUp() override
    {
        base = testSettings();
        writeSettings(base);
        assignEverythingTo("127.0.0.1");
        start();
    }

    Settings base;
};

// Saves on the message thread while a socket-thread stand-in reads snapshots,
// the real socket thread computes timecode from them, and an audio-thread
// stand-in renders blocks from the routing and gains.
TEST_F(StressTest, savesWhileSocketAndAudioThreadsRead)
{
    auto a = base;
    a.fps = 25.0;
    a.tcGain = 0.5;
    a.mtGain = 0.25;
    a.secret = juce::String::repeatedString("a", 32);
    a.artnetIP = "10.0.0.1";
    a.routing = { { uint8_t(0), AudioType::Timecode }, { uint8_t(1), AudioType::Metronome } };
    auto b = base;
    b.fps = 30.0;
    b.tcGain = 0.75;
    b.mtGain = 0.5;
    b.secret = juce::String::repeatedString("b", 40);
    b.artnetIP = "10.0.0.2";
    b.sendOSC = true;
    b.routing = { { uint8_t(0), AudioType::Metronome }, { uint8_t(1), AudioType::Timecode },
                  { uint8_t(7), AudioType::Timecode } };
    main->saveSettings(a);
    main->onDeckSelected(1);
    main->prepareToPlay(256, 48000.0);
    main->toggleLive();

    std::atomic<bool> stop { false };
    std::atomic<int> mixed { 0 }, reads { 0 }, blocks { 0 }, badSamples { 0 };
    std::thread socketReader([&] {
        while (!stop.load())
        {
            const auto s = main->settingsSnapshot();
            if (!isWhole(*s, a, b))
                mixed.fetch_add(1);
            (void) main->currentArtnetTarget().length();
            (void) main->currentDeckBase();
            reads.fetch_add(1);
        }
    });
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(8, 256);
        while (!stop.load())
        {
            main->getNextAudioBlock(juce::AudioSourceChannelInfo(buffer));
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (!std::isfinite(buffer.getSample(ch, i)) || std::abs(buffer.getSample(ch, i)) > 1.0f)
                        badSamples.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    int saves = 0;
    {
        Feeder feeder(base.port, [](int k) { return encodeDatagram(deckRecord(1, 0.01 * k, 0.02 * k, 1 + k % 4)); });
        // The run time, and on a loaded machine as long as the other threads
        // need to take part at all.
        const auto everyoneRan = [&] { return saves >= 4 && reads.load() > 0 && blocks.load() > 0; };
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= start + testing_support::generousWait || ((now >= start + runTime || saves >= 400) && everyoneRan()))
                break;
            main->saveSettings(saves % 2 == 0 ? b : a);
            main->refreshNow();
            ++saves;
        }
        stop.store(true);
    }
    socketReader.join();
    audio.join();

    EXPECT_EQ(mixed.load(), 0) << "a reader saw a half-replaced record";
    EXPECT_EQ(badSamples.load(), 0);
    RecordProperty("saves", saves);
    EXPECT_GE(saves, 4);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(isWhole(*main->settingsSnapshot(), a, b));
}

// The socket thread stores deck, metadata, control and event records while
// the message thread refreshes, selects decks (reloading cues) and copies the
// model: every copy is one consistent state.
TEST_F(StressTest, socketThreadWritesTheModelWhileTheRefreshCopiesIt)
{
    main->cues().addCue("Even", 50.0f, "T-even", {});
    main->cues().addCue("Odd", 60.0f, "T-odd", {});
    main->onDeckSelected(1);

    const auto next = [](int k) {
        switch (k % 5)
        {
            case 0: {
                const std::string title = (k / 5) % 2 == 0 ? "T-even" : "T-odd";
                return encodeDatagram(metaRecord(1 + (k / 5) % 2, title, title + "-artist", title + "-album"));
            }
            case 1: {
                Control c;
                c.AppState = "State " + std::to_string(k);
                return encodeDatagram(c);
            }
            case 2: {
                DeckEvent e;
                e.Event = "Beat";
                e.Value = uint8_t(k % 200);
                return encodeDatagram(e);
            }
            default:
                return encodeDatagram(deckRecord(1 + k % 2, 0.01 * k, 0.02 * k, 1 + k % 4, 120.0));
        }
    };

    int views = 0, inconsistent = 0;
    {
        Feeder feeder(base.port, next);
        // The run time, and on a loaded machine as long as the feed needs to
        // reach every part of the model.
        const auto fedEverything = [&] {
            const auto v = main->modelView();
            return views > 10 && v.decks[0].Position > 0.0 && !v.eventLog.empty() && v.control.AppState != "Disconnected";
        };
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0;; ++i)
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= start + testing_support::generousWait || (now >= start + runTime && fedEverything()))
                break;
            main->refreshNow();
            if (i % 10 == 0)
                main->onDeckSelected(uint8_t(1 + (i / 10) % 2));
            const auto v = main->modelView();
            for (size_t d = 0; d < 4; ++d)
            {
                if (v.decks[d].Position2 != 2.0 * v.decks[d].Position)
                    ++inconsistent;
                if (!v.metas[d].Title.empty() && v.metas[d].Artist != v.metas[d].Title + "-artist")
                    ++inconsistent;
            }
            if (v.eventLog.size() > eventLogCapacity)
                ++inconsistent;
            ++views;
        }
    }

    EXPECT_EQ(inconsistent, 0);
    EXPECT_GT(views, 10);
    const auto last = main->modelView();
    EXPECT_GT(last.decks[0].Position, 0.0) << "the feed reached the model";
    EXPECT_FALSE(last.eventLog.empty());
    EXPECT_NE(last.control.AppState, "Disconnected");
}
