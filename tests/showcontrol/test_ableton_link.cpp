// The Link wrapper's filtering and clamping rules, and peers in the same
// (private) network: one that follows the tempo and the beat, and tempo
// leaders that settle rather than fight.
#include "showcontrol/AbletonLink.h"
#include "showcontrol/LinkFilter.h"
#include "TestSupport.h"

#include <ableton/Link.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testing_support::waitUntil;
using namespace std::chrono_literals;

enum class Op
{
    Enable,
    Disable,
    Bpm,
    Beat,
    Peer // another peer commits its tempo
};

struct Step
{
    Op op;
    double value;
    double lastTempo;    // expected afterwards
    double lastBeat;     // expected afterwards
    double sessionTempo; // expected afterwards
    int commits;         // expected afterwards, since the start
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The rules alone, against a session that takes what is committed at once:
// what the wrapper hands to Link, whatever Link's own threads are doing.
TEST(AbletonLinkRules, Table)
{
    LinkFilter filter;
    bool on = false;
    double sessionTempo = 120.0; // the wrapper's Link starts at 120
    int commits = 0;
    const Step steps[] = {
        { Op::Bpm, 130, 0, 0, 120, 0 },     // off: nothing changes
        { Op::Beat, 2, 0, 0, 120, 0 },
        { Op::Enable, 0, 0, 0, 120, 0 },    // switching on leaves the tempo alone
        { Op::Bpm, 126, 126, 0, 126, 1 },
        { Op::Bpm, 126, 126, 0, 126, 1 },   // the same tempo again: no commit
        { Op::Peer, 140, 126, 0, 140, 1 },
        { Op::Bpm, 126, 126, 0, 140, 1 },   // the other peer's tempo stands...
        { Op::Bpm, 128, 128, 0, 128, 2 },   // ...until the deck's tempo changes
        { Op::Bpm, 19.5, 19.5, 0, 20, 3 },  // clamped, but the value passed in is kept
        { Op::Bpm, 1000, 1000, 0, 999, 4 },
        { Op::Bpm, 0, 1000, 0, 999, 4 },    // no track loaded: no tempo, the session keeps its own
        { Op::Bpm, nan, 1000, 0, 999, 4 },  // not a tempo
        { Op::Bpm, inf, 1000, 0, 999, 4 },
        { Op::Beat, 3, 1000, 3, 999, 5 },
        { Op::Beat, 3, 1000, 3, 999, 5 },   // the same beat again: forced once
        { Op::Beat, 0, 1000, 3, 999, 5 },   // outside 1 to 4: ignored
        { Op::Beat, 5, 1000, 3, 999, 5 },
        { Op::Disable, 0, 1000, 3, 999, 5 },
        { Op::Bpm, 90, 1000, 3, 999, 5 },   // off again: kept values stay
        { Op::Beat, 4, 1000, 3, 999, 5 },
        { Op::Enable, 0, 1000, 3, 999, 5 },
        { Op::Bpm, 90, 90, 3, 90, 6 },
    };
    int index = 0;
    for (const auto& s : steps)
    {
        switch (s.op)
        {
            case Op::Enable:  on = true; break;
            case Op::Disable: on = false; break;
            case Op::Peer:    sessionTempo = s.value; break;
            case Op::Bpm:
                if (const auto tempo = filter.tempo(s.value, on))
                {
                    sessionTempo = *tempo;
                    ++commits;
                }
                break;
            case Op::Beat:
                if (const auto beat = filter.beat(s.value, on))
                {
                    EXPECT_EQ(*beat, s.value - 1) << "step " << index;
                    ++commits;
                }
                break;
        }
        EXPECT_EQ(filter.lastTempo(), s.lastTempo) << "step " << index;
        EXPECT_EQ(filter.lastBeat(), s.lastBeat) << "step " << index;
        EXPECT_EQ(sessionTempo, s.sessionTempo) << "step " << index;
        EXPECT_EQ(commits, s.commits) << "step " << index;
        ++index;
    }
}

TEST(AbletonLinkPeers, SecondPeerFollowsTempoAndBeat)
{
    AbletonLink viewer, peer;
    viewer.enable(true);
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return viewer.numPeers() >= 1 && peer.numPeers() >= 1; }, testing_support::generousWait)) << "peers never met";

    viewer.setBPM(128);
    EXPECT_TRUE(waitUntil([&] { return std::abs(peer.sessionTempo() - 128.0) < 1.0e-6; }, testing_support::generousWait)) << peer.sessionTempo();
    viewer.setBPM(1000); // clamped before Link sees it
    EXPECT_TRUE(waitUntil([&] { return std::abs(peer.sessionTempo() - 999.0) < 1.0e-6; }, testing_support::generousWait)) << peer.sessionTempo();

    // Slow tempo so a forced beat stays recognisable for over a second.
    viewer.setBPM(30);
    ASSERT_TRUE(waitUntil([&] { return std::abs(peer.sessionTempo() - 30.0) < 1.0e-6; }, testing_support::generousWait));
    for (double beat : { 3.0, 1.0, 4.0 })
    {
        viewer.setBeat(beat);
        const double target = beat - 1.0;
        EXPECT_TRUE(waitUntil([&] {
            const double phase = peer.sessionPhase();
            return phase >= target && phase < target + 0.4;
        }, testing_support::generousWait)) << "beat " << beat << " peer phase " << peer.sessionPhase();
    }
}

// An independent peer joining before the viewer has any deck data, then
// watching every tempo the session takes while the deck reports no tempo,
// real tempos and no tempo again.
TEST(AbletonLinkPeers, NoTempoLeavesTheSessionTempoAlone)
{
    AbletonLink viewer;
    viewer.enable(true);
    EXPECT_GT(viewer.sessionTempo(), 20.5) << "a session opened at the lowest tempo";

    std::mutex seenMutex;
    std::vector<double> seen;
    ableton::Link peer { 100.0 };
    peer.setTempoCallback([&](double bpm) {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(bpm);
    });
    const auto peerTempo = [&] { return peer.captureAppSessionState().tempo(); };
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return viewer.numPeers() >= 1 && peer.numPeers() >= 1; }, 10s)) << "peers never met";
    ASSERT_TRUE(waitUntil([&] { return std::abs(peerTempo() - viewer.sessionTempo()) < 1.0e-6; }, 5s));
    EXPECT_GT(peerTempo(), 20.5) << "joined a session at the lowest tempo";

    viewer.setBPM(0.0); // an empty deck before any track
    viewer.setBPM(128.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(peerTempo() - 128.0) < 1.0e-6; }, 5s)) << peerTempo();
    for (double none : { 0.0, nan, inf })
    {
        // Checked on our own session state at once: a peer may never see a
        // value that the next commit replaces within the same moment.
        viewer.setBPM(none);
        EXPECT_DOUBLE_EQ(viewer.sessionTempo(), 128.0) << none;
    }
    viewer.setBPM(128.0); // back from no tempo to the same track
    viewer.setBPM(0.0);
    viewer.setBPM(125.0); // a whole number of microseconds a beat, as Link keeps it
    ASSERT_TRUE(waitUntil([&] { return std::abs(peerTempo() - 125.0) < 1.0e-6; }, 5s)) << peerTempo();

    const std::lock_guard<std::mutex> lock(seenMutex);
    for (double bpm : seen)
        EXPECT_GT(bpm, 20.5) << "the peer was dragged to the lowest tempo";
}

// Two viewers follow decks at 128 and 140 bpm while each deck's records keep
// handing the same tempo over, and another Link app watches the session.
// Each viewer commits its deck's tempo once; after that neither takes the
// session back from the other, nor from the other app's tempo, until its own
// deck's tempo changes, which then reaches the session at once.
TEST(AbletonLinkPeers, TwoLeadersSettle)
{
    AbletonLink first, second;
    // Before the peer whose thread fills them, so they outlive that thread.
    std::mutex seenMutex;
    std::vector<double> seen; // every tempo the session took, as the other app saw it
    ableton::Link other { 120.0 };
    other.setTempoCallback([&](double bpm) {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(bpm);
    });
    const auto near = [](double a, double b) { return std::abs(a - b) < 1.0e-3; };
    const auto otherTempo = [&] { return other.captureAppSessionState().tempo(); };
    const auto changes = [&] {
        const std::lock_guard<std::mutex> lock(seenMutex);
        std::string text;
        for (double bpm : seen)
            text += std::to_string(bpm) + " ";
        return std::make_pair(seen.size(), text);
    };
    first.enable(true);
    second.enable(true);
    other.enable(true);
    ASSERT_TRUE(waitUntil([&] { return first.numPeers() >= 2 && second.numPeers() >= 2 && other.numPeers() >= 2; },
                          testing_support::generousWait))
        << "peers never met";

    // The decks' records at 60 a second, paced as a source sends them. The
    // second deck starts once the session plays the first one's tempo, as a
    // second viewer joining a running show would.
    const auto feed = [&](std::chrono::milliseconds duration, const std::function<void()>& oneRecord) {
        auto next = std::chrono::steady_clock::now();
        const auto end = next + duration;
        while (next < end)
        {
            oneRecord();
            next += 16ms;
            std::this_thread::sleep_until(next);
        }
    };
    bool secondPlays = false;
    feed(10s, [&] {
        first.setBPM(128.0);
        secondPlays = secondPlays || near(otherTempo(), 128.0);
        if (secondPlays)
            second.setBPM(140.0);
    });
    EXPECT_TRUE(secondPlays) << "the session never took the first deck's tempo";
    EXPECT_LE(changes().first, 2u) << "session tempos in 10 s: " << changes().second;
    EXPECT_TRUE(near(otherTempo(), 140.0)) << otherTempo();

    // Another app sets its tempo: it stands while both decks play on.
    auto state = other.captureAppSessionState();
    state.setTempo(100.0, other.clock().micros());
    other.commitAppSessionState(state);
    ASSERT_TRUE(waitUntil([&] { return near(first.sessionTempo(), 100.0) && near(second.sessionTempo(), 100.0); },
                          testing_support::generousWait))
        << "the viewers never heard the other app's tempo";
    const auto before = changes().first;
    feed(2s, [&] {
        first.setBPM(128.0);
        second.setBPM(140.0);
    });
    EXPECT_EQ(changes().first, before) << "session tempos: " << changes().second;
    EXPECT_TRUE(near(otherTempo(), 100.0)) << otherTempo();

    // The first deck's tempo changes: in the session at once.
    first.setBPM(130.0);
    EXPECT_TRUE(near(first.sessionTempo(), 130.0)) << first.sessionTempo();
    EXPECT_TRUE(waitUntil([&] { return near(otherTempo(), 130.0); }, testing_support::generousWait)) << otherTempo();
}

} // namespace
