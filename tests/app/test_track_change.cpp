// A track change on the socket thread while the message thread reloads the
// same deck's offset and cues: the deck must end up with the new track's
// offset and cue list, never the previous track's.
#include "MainFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using testing_support::metaRecord;

namespace
{
class TrackChange : public testing_support::MainFixture
{
protected:
    /** Sends deck 1 a Meta of `title` and calls `reload` (the message thread's
        side of the race) until the deck's title shows it. */
    bool reloadWhileAMetaArrives(const std::string& title, const std::function<void()>& reload)
    {
        feed(encodeDatagram(testing_support::metaRecord(1, title)));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            reload();
            if (main->modelView().metas[0].Title == title)
                return true;
        }
        return false;
    }
};
} // namespace

TEST_F(TrackChange, reloadsRacingAMetaNeverKeepThePreviousTrack)
{
    // Long titles make each look-up take a while, as a large store does, so
    // that a Meta often lands while a reload is between its read and its write.
    const std::string padding(3000, '.');
    const std::string titleA = "Track A" + padding, titleB = "Track B" + padding;
    home.supportFolder().createDirectory();
    {
        CueLoader cues;
        cues.addCue("A cue", 10.0f, juce::String(titleA), {});
        cues.addCue("B cue", 20.0f, juce::String(titleB), {});
        ASSERT_TRUE(cues.saveCues(cuesFile()));
        TCOffsetLoader offsets;
        offsets.setOffset(juce::String(titleA), 100.0f);
        offsets.setOffset(juce::String(titleB), 200.0f);
        ASSERT_TRUE(offsets.saveOffsets(offsetsFile()));
    }
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    start();

    struct Track
    {
        std::string title;
        float offset;
        juce::String cue;
    };
    const Track tracks[] = { { titleA, 100.0f, "A cue" }, { titleB, 200.0f, "B cue" } };

    int staleOffsets = 0, staleCues = 0;
    constexpr int rounds = 500;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& track = tracks[round % 2];
        // The message thread keeps reloading the deck (selection, Reload) while
        // the Meta lands; it stops once it has seen the new title.
        ASSERT_TRUE(reloadWhileAMetaArrives(track.title, [&] {
            for (int i = 0; i < 5; ++i)
            {
                main->loadTCOffsets(1);
                main->loadCues(1);
            }
        })) << "round " << round;

        // The socket thread may still be loading the new track's cues after
        // the title shows; a stale list or offset stays until the next selection.
        if (!testing_support::waitUntil([&] { return main->modelView().deckTcOffset[0] == track.offset; }, 2s))
            ++staleOffsets;
        if (!testing_support::waitUntil(
                [&] {
                    const auto cues = main->deckCuesCopy(1);
                    return cues.size() == 1 && cues[0].label == track.cue;
                },
                2s))
            ++staleCues;
    }
    EXPECT_EQ(staleOffsets, 0) << "of " << rounds << " track changes";
    EXPECT_EQ(staleCues, 0) << "of " << rounds << " track changes";
}

// Reload hands the deck's track to the scripting engine while a Meta of a new
// track lands on the socket thread: the deck must end up armed with the new
// track's cues, never the previous track's.
TEST_F(TrackChange, aReloadRacingAMetaNeverLeavesThePreviousTrackArmed)
{
    // A long title takes a while to hand over, a short one is handed over
    // quickly: a Meta of the short one then often comes and goes while a
    // Reload is between reading the long one and handing it over.
    std::string longTitle = "Long ";
    for (int i = 0; i < 3000; ++i)
        longTitle += "\xc3\xa9"; // é
    const std::string shortTitle = "Short";
    home.supportFolder().createDirectory();
    {
        CueLoader cues;
        cues.addCue("Long cue", 10.0f, juce::String::fromUTF8(longTitle.c_str()), {});
        cues.addCue("Short cue", 20.0f, juce::String(shortTitle), {});
        ASSERT_TRUE(cues.saveCues(cuesFile()));
    }
    writeSettings(testSettings());
    assignEverythingTo("127.0.0.1");
    start();
    main->onDeckSelected(1);

    struct Track
    {
        std::string title;
        double cue;
    };
    const Track tracks[] = { { longTitle, 10.0 }, { shortTitle, 20.0 } };
    const auto armed = [&](double cue) {
        const auto triggers = main->scripts().armedTriggers();
        return triggers.size() == 1 && triggers[0].time == cue;
    };

    int stale = 0;
    constexpr int rounds = 3000;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& track = tracks[round % 2];
        ASSERT_TRUE(reloadWhileAMetaArrives(track.title, [&] { main->loadScripts(1); /* the pane's Reload */ }))
            << "round " << round;
        // The socket thread arms the new track just after the title shows.
        if (!testing_support::waitUntil([&] { return armed(track.cue); }, 2s))
            ++stale;
    }
    EXPECT_EQ(stale, 0) << "of " << rounds << " track changes left the previous track armed";
}
