// The Link wrapper's filtering and clamping rules, and a second peer in the
// same (private) network that follows the tempo and the beat.
#include "AbletonLink.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

TEST(AbletonLinkRules, Table)
{
    AbletonLink link;
    EXPECT_FALSE(link.isEnabled());
    const Step steps[] = {
        { Op::Bpm, 130, 0, 0, 20 },      // off: nothing changes
        { Op::Beat, 2, 0, 0, 20 },
        { Op::Enable, 0, 0, 0, 20 },     // switching on leaves the tempo alone
        { Op::Bpm, 120, 120, 0, 120 },
        { Op::Bpm, 19.5, 19.5, 0, 20 },  // clamped, but the value passed in is kept
        { Op::Bpm, 1000, 1000, 0, 999 },
        { Op::Bpm, 0, 0, 0, 20 },        // no track loaded
        { Op::Bpm, nan, 0, 0, 20 },      // not a tempo
        { Op::Beat, 3, 0, 3, 20 },
        { Op::Beat, 0, 0, 3, 20 },       // outside 1 to 4: ignored
        { Op::Beat, 5, 0, 3, 20 },
        { Op::Disable, 0, 0, 3, 20 },
        { Op::Bpm, 90, 0, 3, 20 },       // off again: kept values stay
        { Op::Beat, 4, 0, 3, 20 },
        { Op::Enable, 0, 0, 3, 20 },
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
} // namespace
