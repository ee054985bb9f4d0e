// The Link wrapper's filtering and clamping rules, and a second peer in the
// same (private) network that follows the tempo and the beat.
#include "showcontrol/AbletonLink.h"
#include "TestSupport.h"

#include <ableton/Link.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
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
    Beat
};

struct Step
{
    Op op;
    double value;
    double lastTempo;    // expected afterwards
    double lastBeat;     // expected afterwards
    double sessionTempo; // expected afterwards
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(AbletonLinkRules, Table)
{
    AbletonLink link;
    EXPECT_FALSE(link.isEnabled());
    const Step steps[] = {
        { Op::Bpm, 130, 0, 0, 120 },     // off: nothing changes
        { Op::Beat, 2, 0, 0, 120 },
        { Op::Enable, 0, 0, 0, 120 },    // switching on leaves the tempo alone
        { Op::Bpm, 126, 126, 0, 126 },
        { Op::Bpm, 19.5, 19.5, 0, 20 },  // clamped, but the value passed in is kept
        { Op::Bpm, 1000, 1000, 0, 999 },
        { Op::Bpm, 0, 1000, 0, 999 },    // no track loaded: no tempo, the session keeps its own
        { Op::Bpm, nan, 1000, 0, 999 },  // not a tempo
        { Op::Bpm, inf, 1000, 0, 999 },
        { Op::Beat, 3, 1000, 3, 999 },
        { Op::Beat, 0, 1000, 3, 999 },   // outside 1 to 4: ignored
        { Op::Beat, 5, 1000, 3, 999 },
        { Op::Disable, 0, 1000, 3, 999 },
        { Op::Bpm, 90, 1000, 3, 999 },   // off again: kept values stay
        { Op::Beat, 4, 1000, 3, 999 },
        { Op::Enable, 0, 1000, 3, 999 },
        { Op::Bpm, 90, 90, 3, 90 },
    };
    int index = 0;
    for (const auto& s : steps)
    {
        switch (s.op)
        {
            case Op::Enable:  link.enable(true); break;
            case Op::Disable: link.enable(false); break;
            case Op::Bpm:     link.setBPM(s.value); break;
            case Op::Beat:    link.setBeat(s.value); break;
        }
        EXPECT_EQ(link.lastTempo(), s.lastTempo) << "step " << index;
        EXPECT_EQ(link.lastBeat(), s.lastBeat) << "step " << index;
        EXPECT_NEAR(link.sessionTempo(), s.sessionTempo, 1.0e-6) << "step " << index;
        ++index;
    }
}

TEST(AbletonLinkRules, SameBeatTwiceForcesOnce)
{
    AbletonLink link;
    link.enable(true);
    link.setBPM(240); // 4 beats a second
    link.setBeat(3);
    EXPECT_NEAR(link.sessionPhase(), 2.0, 0.1);
    ASSERT_TRUE(waitUntil([&] { return link.sessionPhase() > 2.4; }, testing_support::generousWait));
    link.setBeat(3);
    EXPECT_GT(link.sessionPhase(), 2.4); // not pulled back to 2
    link.setBeat(1);
    EXPECT_LT(link.sessionPhase(), 0.1); // the deck's downbeat is the bar start
}

TEST(AbletonLinkPeers, SecondPeerFollowsTempoAndBeat)
{
    AbletonLink viewer, peer;
    viewer.enable(true);
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return viewer.numPeers() >= 1 && peer.numPeers() >= 1; }, testing_support::generousWait)) << "peers never met";

    viewer.setBPM(128);
    EXPECT_TRUE(waitUntil([&] { return std::abs(peer.sessionTempo() - 128.0) < 1.0e-6; }, testing_support::generousWait)) << peer.sessionTempo();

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

// Another peer sets its own tempo while the deck plays on at 128: the deck
// leads, so the session comes back to 128. However often the deck's records
// hand the same tempo over, the viewer commits it again at most once per
// recheck interval (its clock is the test's).
TEST(AbletonLinkPeers, AnotherPeersTempoGivesWayToThePlayingDeck)
{
    std::atomic<int64_t> nowMs { 0 };
    AbletonLink viewer { [&] { return nowMs.load(); } };
    viewer.enable(true);
    ableton::Link peer { 120.0 };
    const auto peerTempo = [&] { return peer.captureAppSessionState().tempo(); };
    const auto peerCommits = [&](double bpm) {
        auto state = peer.captureAppSessionState();
        state.setTempo(bpm, peer.clock().micros());
        peer.commitAppSessionState(state);
    };
    const auto near = [](double a, double b) { return std::abs(a - b) < 1.0e-3; };
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return viewer.numPeers() >= 1 && peer.numPeers() >= 1; }, testing_support::generousWait))
        << "peers never met";

    viewer.setBPM(128.0);
    ASSERT_TRUE(waitUntil([&] { return near(peerTempo(), 128.0); }, testing_support::generousWait));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        peerCommits(140.0);
        ASSERT_TRUE(waitUntil([&] { return near(viewer.sessionTempo(), 140.0); }, testing_support::generousWait))
            << "the viewer never heard the other peer's tempo";

        // Records keep coming within the interval since the last look: no commit.
        for (int i = 0; i < 1000; ++i)
            viewer.setBPM(128.0);
        EXPECT_TRUE(near(viewer.sessionTempo(), 140.0)) << "committed again before the interval passed";

        // The interval passes: the next record brings the deck's tempo back.
        nowMs += AbletonLink::recheckMs;
        viewer.setBPM(128.0);
        EXPECT_TRUE(near(viewer.sessionTempo(), 128.0)) << "session tempo stayed at " << viewer.sessionTempo();
        EXPECT_TRUE(waitUntil([&] { return near(peerTempo(), 128.0); }, testing_support::generousWait))
            << "the other peer stayed at " << peerTempo();
    }
}

} // namespace
