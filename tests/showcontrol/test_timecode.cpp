// Timecode maths and the socket thread's timecode step: labels, LTC frame
// queueing, output gating, and drop-frame numbering.
#include "showcontrol/TimecodeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string label(const SMPTETimecode& tc)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d:%02d", tc.hours, tc.mins, tc.secs, tc.frame);
    return text;
}

std::vector<std::string> drainLabels(SpscQueue<SMPTETimecode>& q)
{
    std::vector<std::string> out;
    SMPTETimecode tc {};
    while (q.tryDequeue(tc))
        out.push_back(label(tc));
    return out;
}

// Middle of frame `n`, so no case depends on rounding at a frame edge.
double mid(uint64_t n, double fps) { return (static_cast<double>(n) + 0.5) / fps; }

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case
{
    const char* name;
    double fps;
    std::vector<double> before; // earlier positions, same offsets
    double position;
    float deckOffset = 0.0f;
    double mainOffset = 0.0;
    bool live = true;
    bool scripting = true;
    std::string expectLabel;
    std::vector<std::string> expectQueued; // by the last call only
    std::string expectFired;               // A(rt-Net) M(IDI) T(CNet) S(cript trigger)
    double expectTriggerPosition = 0.0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SetTimecodeTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(SetTimecodeTable, PublishesQueuesAndFires)
{
    const Case& c = GetParam();
    TimecodeEngine engine;
    std::string fired;
    double triggerPosition = -1.0;
    engine.onArtNet = [&](const SMPTETimecode&, Timecode::Rate) { fired += 'A'; };
    engine.onMidi = [&](const SMPTETimecode&, Timecode::Rate) { fired += 'M'; };
    engine.onTcNet = [&](const SMPTETimecode&, Timecode::Rate) { fired += 'T'; };
    engine.onCueTriggerCheck = [&](double p) { fired += 'S'; triggerPosition = p; };

    TimecodeEngine::Params params;
    params.fps = c.fps;
    params.mainOffset = c.mainOffset;
    params.live = c.live;
    params.sendArtNet = params.sendMidi = params.sendTcNet = true;
    params.scripting = c.scripting;

    for (double p : c.before)
        engine.setTimecode(p, c.deckOffset, params);
    engine.frameQueue().drain();
    fired.clear();

    engine.setTimecode(c.position, c.deckOffset, params);

    EXPECT_EQ(label(engine.current().load()), c.expectLabel);
    EXPECT_EQ(drainLabels(engine.frameQueue()), c.expectQueued);
    EXPECT_EQ(fired, c.expectFired);
    if (fired.find('S') != std::string::npos)
        EXPECT_DOUBLE_EQ(triggerPosition, c.expectTriggerPosition);
}

const std::vector<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimecodeTable,
    ::testing::Values(
        Case { "FirstCallQueuesCurrentFrame", 25, {}, 10.02, 0, 0, true, true, "00:00:10:00", { "00:00:10:00" }, "AMTS", 10.02 },
        Case { "NextFrame", 25, { 10.02 }, 10.06, 0, 0, true, true, "00:00:10:01", { "00:00:10:01" }, "AMTS", 10.06 },
        Case { "SameFrameTwiceDoesNothing", 25, { 10.02 }, 10.03, 0, 0, true, true, "00:00:10:00", none, "" },
        Case { "BridgeOfThreeFrames", 25, { mid(48, 25) }, mid(51, 25), 0, 0, true, true, "00:00:02:01",
               { "00:00:01:24", "00:00:02:00", "00:00:02:01" }, "AMTS", mid(51, 25) },
        Case { "ForwardJumpQueuesOnlyWhatFits", 25, { 10.02 }, 20.02, 0, 0, true, true, "00:00:20:00",
               { "00:00:10:01", "00:00:10:02", "00:00:10:03", "00:00:10:04", "00:00:10:05", "00:00:10:06", "00:00:10:07" },
               "AMTS", 20.02 },
        Case { "BackwardJumpQueuesCurrentFrame", 25, { 20.02 }, 10.02, 0, 0, true, true, "00:00:10:00", { "00:00:10:00" }, "AMTS", 10.02 },
        Case { "OffsetsAddButTriggerGetsRawPosition", 25, {}, 10.0, 0.5f, -1.0, true, true, "00:00:09:12", { "00:00:09:12" }, "AMTS", 10.0 },
        Case { "At2997TenAndAHalfSeconds", 29.97, {}, 10.5, 0, 0, true, true, "00:00:10:14", { "00:00:10:14" }, "AMTS", 10.5 },
        Case { "At2997MinuteSkipsTwoLabels", 29.97, { mid(1799, 29.97) }, mid(1800, 29.97), 0, 0, true, true, "00:01:00:02",
               { "00:01:00:02" }, "AMTS", mid(1800, 29.97) },
        Case { "At2997BridgeAcrossMinute", 29.97, { mid(1798, 29.97) }, mid(1801, 29.97), 0, 0, true, true, "00:01:00:03",
               { "00:00:59:29", "00:01:00:02", "00:01:00:03" }, "AMTS", mid(1801, 29.97) },
        Case { "At2997TenthMinuteKeepsZero", 29.97, { mid(17981, 29.97) }, mid(17982, 29.97), 0, 0, true, true, "00:10:00:00",
               { "00:10:00:00" }, "AMTS", mid(17982, 29.97) },
        Case { "At24", 24, {}, 1.52, 0, 0, true, true, "00:00:01:12", { "00:00:01:12" }, "AMTS", 1.52 },
        Case { "At30EndOfMinute", 30, {}, 59.99, 0, 0, true, true, "00:00:59:29", { "00:00:59:29" }, "AMTS", 59.99 },
        Case { "NegativeTimeIsZero", 25, {}, -5.0, 0, 0, true, true, "00:00:00:00", { "00:00:00:00" }, "AMTS", -5.0 },
        Case { "NegativeAfterZeroIsSameFrame", 25, { 0.01 }, -3.0, 0, 0, true, true, "00:00:00:00", none, "" },
        Case { "NaNIgnored", 25, { 10.02 }, nan, 0, 0, true, true, "00:00:10:00", none, "" },
        Case { "InfinityIgnored", 25, { 10.02 }, inf, 0, 0, true, true, "00:00:10:00", none, "" },
        Case { "HoursWrapAt24", 25, {}, 86401.02, 0, 0, true, true, "00:00:01:00", { "00:00:01:00" }, "AMTS", 86401.02 },
        Case { "TwentyFiveHours", 25, {}, 90000.02, 0, 0, true, true, "01:00:00:00", { "01:00:00:00" }, "AMTS", 90000.02 },
        Case { "At2997DayWraps", 29.97, {}, mid(107892 * 24, 29.97), 0, 0, true, true, "00:00:00:00", { "00:00:00:00" }, "AMTS",
               mid(107892 * 24, 29.97) },
        Case { "GarbageFpsRunsAt30", 0, {}, 1.52, 0, 0, true, true, "00:00:01:15", { "00:00:01:15" }, "AMTS", 1.52 },
        Case { "NotLiveSendsOnlyTcNetAndTrigger", 25, {}, 10.02, 0, 0, false, true, "00:00:10:00", { "00:00:10:00" }, "TS", 10.02 },
        Case { "ScriptingOff", 25, {}, 10.02, 0, 0, true, false, "00:00:10:00", { "00:00:10:00" }, "AMT" }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TimecodeEngine, DeckChangeQueuesCurrentFrameWithoutBridge)
{
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    engine.setTimecode(mid(100, 25), 0, params);
    engine.frameQueue().drain();

    engine.resetForDeckChange();
    engine.setTimecode(mid(104, 25), 0, params);
    EXPECT_EQ(drainLabels(engine.frameQueue()), std::vector<std::string>({ "00:00:04:04" }));

    // Afterwards bridging works again.
    engine.setTimecode(mid(106, 25), 0, params);
    EXPECT_EQ(drainLabels(engine.frameQueue()), std::vector<std::string>({ "00:00:04:05", "00:00:04:06" }));
}

TEST(TimecodeEngine, FrameRateChangeRestartsCounting)
{
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    params.fps = 25;
    engine.setTimecode(10.02, 0, params);
    engine.frameQueue().drain();
    params.fps = 30; // count jumps from 250 to 300: no bridge of 25 fps labels
    engine.setTimecode(10.02, 0, params);
    EXPECT_EQ(drainLabels(engine.frameQueue()), std::vector<std::string>({ "00:00:10:00" }));
}

TEST(TimecodeEngine, BeatsOutsideOneToFourNeverReachTheClickQueue)
{
    TimecodeEngine engine;
    std::vector<double> linkBeats;
    engine.onLinkBeat = [&](double beat, double) { linkBeats.push_back(beat); };
    uint8_t beat = 0;
    for (uint8_t b : { 0, 5, 255 })
    {
        engine.setBeat(b, 120.0);
        EXPECT_FALSE(engine.beatQueue().tryDequeue(beat)) << int(b);
    }
    engine.setBeat(3, 120.0);
    engine.setBeat(4, 120.0); // queue holds one: the newer beat is dropped
    ASSERT_TRUE(engine.beatQueue().tryDequeue(beat));
    EXPECT_EQ(beat, 3);
    EXPECT_FALSE(engine.beatQueue().tryDequeue(beat));
    // Link gets every call; it applies its own range rule.
    EXPECT_EQ(linkBeats, std::vector<double>({ 0, 5, 255, 3, 4 }));
}

TEST(SpscQueue, HoldsItsCapacityAndDropsTheRest)
{
    SpscQueue<int> q(7);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(q.tryEnqueue(i));
    EXPECT_FALSE(q.tryEnqueue(99));
    int v = -1;
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_TRUE(q.tryDequeue(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(q.tryDequeue(v));
    // Wrap-around keeps order.
    for (int round = 0; round < 20; ++round)
    {
        EXPECT_TRUE(q.tryEnqueue(round));
        ASSERT_TRUE(q.tryDequeue(v));
        EXPECT_EQ(v, round);
    }
}

TEST(SpscQueue, ElementsArriveWholeAcrossThreads)
{
    struct Pair
    {
        uint64_t a, b;
    };
    SpscQueue<Pair> q(7);
    constexpr uint64_t total = 200000;
    // A side that keeps finding the queue full (or empty) sleeps a moment:
    // when both share one core with other work, spinning would hand the
    // other side only a few elements per time slice.
    const auto giveWay = [](int& misses) {
        if (++misses % 4096 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    std::thread producer([&] {
        int misses = 0;
        for (uint64_t i = 0; i < total;)
            if (q.tryEnqueue({ i, ~i }))
                ++i, misses = 0;
            else
                giveWay(misses);
    });
    int misses = 0;
    uint64_t expected = 0;
    Pair p {};
    while (expected < total)
        if (q.tryDequeue(p))
        {
            ASSERT_EQ(p.a, expected);
            ASSERT_EQ(p.b, ~expected);
            ++expected;
            misses = 0;
        }
        else
        {
            giveWay(misses);
        }
    producer.join();
}

// Every frame of two hours at 29.97 has a legal drop-frame label, labels
// advance one by one, and label -> count gives the count back.
TEST(DropFrame, TwoHoursExhaustive)
{
    const auto rate = Timecode::Rate::Fps2997;
    constexpr uint64_t frames = 2 * 107892;
    SMPTETimecode previous = Timecode::toLabel(0, rate);
    for (uint64_t n = 0; n <= frames; ++n)
    {
        const auto tc = Timecode::toLabel(n, rate);
        ASSERT_TRUE(Timecode::isLegal(tc, rate)) << n << " " << label(tc);
        const auto back = Timecode::toCount(tc, rate);
        ASSERT_TRUE(back.has_value()) << n;
        ASSERT_EQ(*back, n) << label(tc);
        if (n > 0)
        {
            // The next label is the previous plus one frame, skipping only 00/01.
            int f = previous.frame + 1, s = previous.secs, m = previous.mins, h = previous.hours;
            if (f == 30) { f = 0; if (++s == 60) { s = 0; if (++m == 60) { m = 0; ++h; } } }
            if (s == 0 && f == 0 && m % 10 != 0)
                f = 2;
            ASSERT_TRUE(tc.frame == f && tc.secs == s && tc.mins == m && tc.hours == h) << label(previous) << " -> " << label(tc);
        }
        previous = tc;
    }
    EXPECT_EQ(label(Timecode::toLabel(frames, rate)), "02:00:00:00");
}

TEST(DropFrame, SkippedLabelsAreIllegal)
{
    const auto rate = Timecode::Rate::Fps2997;
    for (const SMPTETimecode& tc : { SMPTETimecode { "", 0, 0, 0, 0, 1, 0, 0 }, SMPTETimecode { "", 0, 0, 0, 1, 59, 0, 1 } })
    {
        EXPECT_FALSE(Timecode::isLegal(tc, rate)) << label(tc);
        EXPECT_FALSE(Timecode::toCount(tc, rate).has_value());
    }
    EXPECT_TRUE(Timecode::isLegal(SMPTETimecode { "", 0, 0, 0, 0, 10, 0, 0 }, rate));
    // At 30 non-drop the same labels exist.
    EXPECT_TRUE(Timecode::isLegal(SMPTETimecode { "", 0, 0, 0, 0, 1, 0, 0 }, Timecode::Rate::Fps30));
}

TEST(NonDropFrame, RoundTripOverADayBoundary)
{
    for (auto rate : { Timecode::Rate::Fps24, Timecode::Rate::Fps25, Timecode::Rate::Fps30 })
    {
        const uint64_t day = Timecode::framesPerDay(rate);
        for (uint64_t n = day - 3000; n < day + 3000; ++n)
        {
            const auto tc = Timecode::toLabel(n, rate);
            ASSERT_TRUE(Timecode::isLegal(tc, rate));
            ASSERT_EQ(Timecode::toCount(tc, rate), n % day);
        }
        EXPECT_FALSE(Timecode::isLegal(SMPTETimecode { "", 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(Timecode::nominalFps(rate)) }, rate));
    }
}
} // namespace
