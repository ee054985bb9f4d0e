// Timecode maths and the socket thread's timecode step: labels, the deck's
// motion, output gating, and drop-frame numbering.
#include "showcontrol/DeckClock.h"
#include "showcontrol/TimecodeEngine.h"
#include "DeckScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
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
    std::string expectFired; // A(rt-Net) T(CNet) S(cript trigger), by the last call only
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
    int midiCalls = 0;
    bool midiSends = false;
    engine.onMidi = [&](const DeckMotion&, Timecode::Rate, bool send) {
        ++midiCalls;
        midiSends = send;
    };
    engine.onTcNet = [&](const SMPTETimecode&, Timecode::Rate) { fired += 'T'; };
    engine.onCueTriggerCheck = [&](int, double p) { fired += 'S'; triggerPosition = p; };

    TimecodeEngine::Params params;
    params.fps = c.fps;
    params.mainOffset = c.mainOffset;
    params.live = c.live;
    params.sendArtNet = params.sendMidi = params.sendTcNet = true;
    params.scripting = c.scripting;

    for (double p : c.before)
        engine.setTimecode(p, c.deckOffset, params);
    fired.clear();
    midiCalls = 0;

    engine.setTimecode(c.position, c.deckOffset, params);

    EXPECT_EQ(label(engine.current().load()), c.expectLabel);
    EXPECT_EQ(fired, c.expectFired);
    // MIDI timecode paces itself from the motion: it hears of every record.
    EXPECT_EQ(midiCalls, std::abs(c.position) <= Timecode::maxSeconds ? 1 : 0);
    if (midiCalls > 0)
        EXPECT_EQ(midiSends, c.live);
    if (fired.find('S') != std::string::npos)
        EXPECT_DOUBLE_EQ(triggerPosition, c.expectTriggerPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimecodeTable,
    ::testing::Values(
        Case { "FirstCall", 25, {}, 10.02, 0, 0, true, true, "00:00:10:00", "ATS", 10.02 },
        Case { "NextFrame", 25, { 10.02 }, 10.06, 0, 0, true, true, "00:00:10:01", "ATS", 10.06 },
        // Every position the deck reaches goes to the cue check, not only one per frame.
        Case { "SameFrameTwiceChecksOnlyTheCues", 25, { 10.02 }, 10.03, 0, 0, true, true, "00:00:10:00", "S", 10.03 },
        Case { "StepOfThreeFrames", 25, { mid(48, 25) }, mid(51, 25), 0, 0, true, true, "00:00:02:01", "ATS", mid(51, 25) },
        Case { "ForwardJump", 25, { 10.02 }, 20.02, 0, 0, true, true, "00:00:20:00", "ATS", 20.02 },
        // A step back is judged with the record after it: until then nothing
        // changes; one that goes on from there was a jump back, and the cue
        // check passes where it landed first; one back on the deck's way was
        // a record the deck had passed, out of order or a late copy.
        Case { "StepBackWaitsForTheNextRecord", 25, { 20.02 }, 10.02, 0, 0, true, true, "00:00:20:00", "" },
        Case { "BackwardJump", 25, { 20.02, 10.02 }, 10.06, 0, 0, true, true, "00:00:10:01", "ATSS", 10.06 },
        Case { "RecordOutOfOrderMovesNothing", 25, { 10.02, 10.14 }, 10.06, 0, 0, true, true, "00:00:10:03", "" },
        Case { "RecordAfterOneOutOfOrderGoesOn", 25, { 10.02, 10.14, 10.06 }, 10.18, 0, 0, true, true, "00:00:10:04", "ATS",
               10.18 },
        Case { "OffsetsAddButTriggerGetsRawPosition", 25, {}, 10.0, 0.5f, -1.0, true, true, "00:00:09:12", "ATS", 10.0 },
        Case { "At2997TenAndAHalfSeconds", 29.97, {}, 10.5, 0, 0, true, true, "00:00:10:14", "ATS", 10.5 },
        Case { "At2997MinuteSkipsTwoLabels", 29.97, { mid(1799, 29.97) }, mid(1800, 29.97), 0, 0, true, true, "00:01:00:02", "ATS", mid(1800, 29.97) },
        Case { "At2997StepAcrossMinute", 29.97, { mid(1798, 29.97) }, mid(1801, 29.97), 0, 0, true, true, "00:01:00:03", "ATS", mid(1801, 29.97) },
        Case { "At2997TenthMinuteKeepsZero", 29.97, { mid(17981, 29.97) }, mid(17982, 29.97), 0, 0, true, true, "00:10:00:00", "ATS", mid(17982, 29.97) },
        Case { "At24", 24, {}, 1.52, 0, 0, true, true, "00:00:01:12", "ATS", 1.52 },
        Case { "At30EndOfMinute", 30, {}, 59.99, 0, 0, true, true, "00:00:59:29", "ATS", 59.99 },
        Case { "NegativeTimeIsZero", 25, {}, -5.0, 0, 0, true, true, "00:00:00:00", "ATS", -5.0 },
        Case { "NegativeAfterZeroIsSameFrame", 25, { 0.01 }, -3.0, 0, 0, true, true, "00:00:00:00", "" },
        Case { "NaNIgnored", 25, { 10.02 }, nan, 0, 0, true, true, "00:00:10:00", "" },
        Case { "InfinityIgnored", 25, { 10.02 }, inf, 0, 0, true, true, "00:00:10:00", "" },
        Case { "AbsurdPositionIgnored", 25, { 10.02 }, 1e15, 0, 0, true, true, "00:00:10:00", "" },
        Case { "AbsurdNegativeIgnored", 25, { 10.02 }, -1e15, 0, 0, true, true, "00:00:10:00", "" },
        Case { "HoursWrapAt24", 25, {}, 86401.02, 0, 0, true, true, "00:00:01:00", "ATS", 86401.02 },
        Case { "TwentyFiveHours", 25, {}, 90000.02, 0, 0, true, true, "01:00:00:00", "ATS", 90000.02 },
        Case { "At2997DayWraps", 29.97, {}, mid(107892 * 24, 29.97), 0, 0, true, true, "00:00:00:00", "ATS",
               mid(107892 * 24, 29.97) },
        Case { "GarbageFpsRunsAt30", 0, {}, 1.52, 0, 0, true, true, "00:00:01:15", "ATS", 1.52 },
        // The record's own position decides whether it is damaged; offsets
        // the program accepts never freeze the outputs (the global offset
        // and a set list's each go to ten days either way), and the label
        // wraps at 24 hours as for any time past a day.
        Case { "MainOffsetOfTenDaysPlays", 25, { 10.02 }, 10.06, 0, 864000, true, true, "00:00:10:01", "ATS", 10.06 },
        Case { "MainOffsetTakesADeckPastTenDays", 25, { 99.98 }, 100.06, 0, 863900, true, true, "00:00:00:01", "ATS", 100.06 },
        Case { "SetListOffsetTakesADeckPastTenDays", 25, {}, 863000.02, 3600, 0, true, true, "00:43:20:00", "ATS", 863000.02 },
        Case { "LargestOffsetsTheDialogAndSetListTake", 25, {}, 863999.98, 864000, 864000, true, true, "23:59:59:24", "ATS",
               863999.98 },
        // 2^93 days, far beyond what the program takes: still the deck's own time.
        Case { "SetListOffsetOfAnyNumberOfDays", 25, { 10.02 }, 10.06, std::ldexp(675.0f * 128.0f, 93), 0, true, true,
               "00:00:10:01", "ATS", 10.06 },
        Case { "SetListOffsetOfAnyNumberOfDaysBack", 25, {}, 10.06, -std::ldexp(675.0f * 128.0f, 93), 0, true, true,
               "00:00:00:00", "ATS", 10.06 },
        Case { "BeyondTenDaysBackWithOffsetReachesNothing", 25, { 10.02 }, -864001, 3600, 0, true, true, "01:00:10:00", "" },
        Case { "BeyondTenDaysWithOffsetBackReachesNothing", 25, { 863999.02 }, 864001, 0, -863990, true, true, "00:00:09:00", "" },
        Case { "NaNWithOffsetsReachesNothing", 25, { 10.02 }, nan, 3600, -1, true, true, "01:00:09:00", "" },
        Case { "InfinityWithOffsetReachesNothing", 25, { 3610.02 }, inf, 0, -3600, true, true, "00:00:10:00", "" },
        Case { "MinusInfinityWithOffsetReachesNothing", 25, { 10.02 }, -inf, 3600, 0, true, true, "01:00:10:00", "" },
        Case { "NotLiveSendsOnlyTcNetAndTrigger", 25, {}, 10.02, 0, 0, false, true, "00:00:10:00", "TS", 10.02 },
        Case { "ScriptingOff", 25, {}, 10.02, 0, 0, true, false, "00:00:10:00", "AT" }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The motion the outputs follow: the time with offsets, a new epoch at a deck
// change, handed to the audio thread whole.
TEST(TimecodeEngine, PublishesTheMotionAndStartsAfreshOnADeckChange)
{
    using Clock = DeckMotion::Clock;
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    params.mainOffset = 1.0;
    const Clock::time_point t0 {};
    DeckMotion seen;
    for (int i = 0; i < 20; ++i)
        engine.setTimecode(10.0 + 0.05 * i, 0.5f, params, t0 + std::chrono::milliseconds(50 * i));
    ASSERT_TRUE(engine.motion().read(seen));
    EXPECT_TRUE(seen.moving);
    EXPECT_NEAR(seen.positionAt(t0 + std::chrono::seconds(1)), 11.5 + 1.0, 1e-6);
    EXPECT_FALSE(engine.motion().read(seen)) << "nothing new since";

    const auto epoch = seen.epoch;
    const auto selection = engine.selectDeck(2);
    engine.setTimecode(50.0, 0.0f, params, t0 + std::chrono::seconds(1));
    ASSERT_TRUE(engine.motion().read(seen));
    EXPECT_NE(seen.epoch, epoch);
    EXPECT_EQ(seen.selection, selection);
    EXPECT_FALSE(seen.moving) << "one record of a deck never heard of tells nothing of its motion";
    EXPECT_DOUBLE_EQ(seen.position, 51.0);
}

// Every deck's records keep its motion known: selecting a deck that plays
// hands the outputs its motion with the next record of any deck, playing,
// as a break and a move back, with the selection's number; the old deck's
// records reach no output after that.
TEST(TimecodeEngine, ASelectedDeckIsAlreadyInStep)
{
    using Clock = DeckMotion::Clock;
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    params.live = params.sendArtNet = true;
    int artNets = 0;
    engine.onArtNet = [&](const SMPTETimecode&, Timecode::Rate) { ++artNets; };
    const Clock::time_point t0 {};
    const auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    engine.selectDeck(1);
    DeckMotion seen;
    for (int i = 0; i < 120; ++i)
    {
        const double s = i / 60.0;
        engine.setTimecode(1, 10.0 + s, 0.0f, params, at(s));
        engine.setTimecode(2, 200.0 + s, 0.0f, params, at(s + 0.008));
    }
    ASSERT_TRUE(engine.motion().read(seen));
    EXPECT_NEAR(seen.positionAt(at(2.0)), 12.0, 0.01) << "deck 1 followed";
    const auto before = seen;
    const int artNetsBefore = artNets;

    const auto selection = engine.selectDeck(2);
    engine.setTimecode(1, 12.0, 0.0f, params, at(2.0));
    ASSERT_TRUE(engine.motion().read(seen));
    EXPECT_EQ(seen.selection, selection);
    EXPECT_NE(seen.epoch, before.epoch);
    EXPECT_NE(seen.backs, before.backs);
    EXPECT_TRUE(seen.movingAt(at(2.0)));
    EXPECT_NEAR(seen.speed, 1.0, 0.01);
    EXPECT_NEAR(seen.positionAt(at(2.0)), 202.0, 0.02) << "deck 2, where it is now";
    EXPECT_EQ(artNets, artNetsBefore + 1) << "Art-Net took deck 2 with the other outputs";

    engine.setTimecode(1, 12.1, 0.0f, params, at(2.1));
    EXPECT_FALSE(engine.motion().read(seen)) << "deck 1's records no longer reach the outputs";
    EXPECT_EQ(artNets, artNetsBefore + 1);
    engine.setTimecode(2, 202.1, 0.0f, params, at(2.108));
    ASSERT_TRUE(engine.motion().read(seen));
    EXPECT_EQ(seen.selection, selection);
    EXPECT_EQ(artNets, artNetsBefore + 2);
}

// A jump back reaches every output with the record after the one that
// first shows it, at any rate a source sends: until then nothing moves (it
// may be a record the deck had passed); then the label, Art-Net, the motion
// LTC and MIDI timecode follow and the cue check go back together, the cue
// check first to where the deck landed. At most two record intervals after
// the jump.
TEST(TimecodeEngine, AJumpBackReachesEveryOutputWithTheRecordAfterIt)
{
    using Clock = DeckMotion::Clock;
    for (const double rps : { 4.0, 10.0, 30.0, 60.0, 120.0 })
    {
        SCOPED_TRACE(std::to_string(rps) + " records a second");
        TimecodeEngine engine;
        TimecodeEngine::Params params;
        params.live = params.sendArtNet = params.scripting = true;
        const auto at = [](double s) {
            return Clock::time_point {} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
        };
        double now = 0.0;
        std::optional<double> labelBack, motionBack, cueBack;
        std::vector<double> cues;
        int64_t lastLabel = -1;
        engine.onArtNet = [&](const SMPTETimecode& tc, Timecode::Rate rate) {
            const auto count = static_cast<int64_t>(Timecode::toCount(tc, rate).value_or(0));
            if (count < lastLabel && ! labelBack)
                labelBack = now;
            lastLabel = count;
        };
        uint32_t backs = 0;
        bool heard = false;
        engine.onMidi = [&](const DeckMotion& m, Timecode::Rate, bool) {
            if (heard && m.backs != backs && ! motionBack)
                motionBack = now;
            backs = m.backs;
            heard = true;
        };
        engine.onCueTriggerCheck = [&](int, double position) {
            if (! cues.empty() && position < cues.back() && ! cueBack)
                cueBack = now;
            cues.push_back(position);
        };
        engine.selectDeck(1);
        const double jump = 3.0; // just after the record sent then, the deck jumps from 103 s back to 90 s
        for (long k = 0; k / rps < 6.0; ++k)
        {
            const double sent = k / rps;
            now = sent + 0.002;
            engine.setTimecode(1, sent <= jump ? 100.0 + sent : 90.0 + (sent - jump), 0.0f, params, at(now));
        }
        const double second = jump + 2.0 / rps + 0.002; // the second record after the jump arrives
        ASSERT_TRUE(labelBack && motionBack && cueBack);
        EXPECT_NEAR(*labelBack, second, 1e-9) << "Art-Net and the label";
        EXPECT_NEAR(*motionBack, second, 1e-9) << "LTC and MIDI timecode";
        EXPECT_NEAR(*cueBack, second, 1e-9) << "the cue check";
        const auto landed = std::find(cues.begin(), cues.end(), 90.0 + 1.0 / rps);
        ASSERT_NE(landed, cues.end()) << "the cue check passes where the deck landed";
        EXPECT_EQ(*(landed + 1), 90.0 + 2.0 / rps);
    }
}

// A deck selected while deck 1 plays, whatever its own source is doing:
// with the next record of any deck, every output moves to it at once and
// shows one frame of it (the label, Art-Net, TCNet, the cue check and the
// motion LTC and MIDI timecode follow); deck 1's records reach none of them
// after that. A deck that has gone quiet stands at its newest record; one
// never heard holds every output.
struct QuietDeckCase
{
    const char* name;
    double deck2Until;    ///< deck 2's good records stop here (negative: never any)
    bool nanAfter;        ///< ... and it sends only NaN and infinities from then on
    double selectAt;      ///< deck 1 plays on until this and a second after
    double deck2Speed = 1.0;
};

void PrintTo(const QuietDeckCase& c, std::ostream* os) { *os << c.name; }

class SelectingADeck : public ::testing::TestWithParam<QuietDeckCase>
{
};

TEST_P(SelectingADeck, MovesEveryOutputToOneFrameOfIt)
{
    using Clock = DeckMotion::Clock;
    const auto& c = GetParam();
    const double fps = 25.0;
    const float deck2Offset = 3.0f;
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    params.fps = fps;
    params.mainOffset = 60.0;
    params.live = params.sendArtNet = params.sendTcNet = params.scripting = params.sendMidi = true;
    std::vector<std::string> artNet, tcNet;
    std::vector<double> cueChecks;
    std::optional<DeckMotion> midi;
    engine.onArtNet = [&](const SMPTETimecode& tc, Timecode::Rate) { artNet.push_back(label(tc)); };
    engine.onTcNet = [&](const SMPTETimecode& tc, Timecode::Rate) { tcNet.push_back(label(tc)); };
    engine.onCueTriggerCheck = [&](int, double position) { cueChecks.push_back(position); };
    engine.onMidi = [&](const DeckMotion& m, Timecode::Rate, bool) { midi = m; };
    const Clock::time_point t0 {};
    const auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const auto deck2At = [&](double s) { return 500.0 + c.deck2Speed * s; };

    engine.selectDeck(1);
    double newest2 = -1.0; // deck 2's newest good position
    for (int i = 0; i / 60.0 < c.selectAt; ++i)
    {
        const double s = i / 60.0;
        engine.setTimecode(1, 10.0 + s, 0.0f, params, at(s));
        if (c.deck2Until >= 0.0 && s < c.deck2Until)
        {
            engine.setTimecode(2, deck2At(s), deck2Offset, params, at(s + 0.004));
            newest2 = deck2At(s);
        }
        else if (c.nanAfter)
        {
            engine.setTimecode(2, i % 2 ? nan : inf, deck2Offset, params, at(s + 0.004));
        }
    }
    const std::string deck1Label = label(engine.current().load());
    artNet.clear();
    tcNet.clear();
    cueChecks.clear();
    midi.reset();

    const auto selection = engine.selectDeck(2);
    for (int i = 0; i < 60; ++i) // deck 1 plays on for a second
        engine.setTimecode(1, 10.0 + c.selectAt + i / 60.0, 0.0f, params, at(c.selectAt + i / 60.0));

    if (newest2 < 0.0)
    {
        EXPECT_TRUE(artNet.empty() && tcNet.empty() && cueChecks.empty()) << "a deck never heard holds every output";
        EXPECT_FALSE(midi.has_value());
        EXPECT_EQ(label(engine.current().load()), deck1Label);
        return;
    }
    const double shown = newest2 + deck2Offset + params.mainOffset;
    const std::string expected = label(Timecode::toLabel(static_cast<uint64_t>(std::floor(shown * fps)), Timecode::Rate::Fps25));
    EXPECT_EQ(label(engine.current().load()), expected) << "the published label";
    EXPECT_EQ(artNet, std::vector<std::string> { expected });
    EXPECT_EQ(tcNet, std::vector<std::string> { expected });
    ASSERT_EQ(cueChecks.size(), 1u);
    EXPECT_DOUBLE_EQ(cueChecks[0], newest2) << "the cue check gets the deck's own position";
    ASSERT_TRUE(midi.has_value()) << "LTC and MIDI timecode were handed nothing";
    EXPECT_EQ(midi->selection, selection);
    const auto handedAt = at(c.selectAt);
    const double quietFor = c.selectAt - c.deck2Until;
    if (quietFor > DeckMotion::staleAfter)
    {
        EXPECT_FALSE(midi->movingAt(handedAt)) << "a quiet deck stands";
        EXPECT_EQ(static_cast<uint64_t>(std::floor(midi->positionAt(handedAt + std::chrono::seconds(5)) * fps)),
                  static_cast<uint64_t>(std::floor(shown * fps)))
            << "where its newest record put it, as the label";
    }
    else
    {
        EXPECT_TRUE(midi->movingAt(handedAt));
        EXPECT_NEAR(midi->speed, c.deck2Speed, 0.01);
        EXPECT_NEAR(midi->positionAt(handedAt) * fps, shown * fps, 1.0) << "within a frame of the label";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectingADeck,
                         ::testing::Values(QuietDeckCase { "Playing", 1e9, false, 8.0, 1.05 },
                                           QuietDeckCase { "QuietSince4s", 4.0, false, 8.0 },
                                           QuietDeckCase { "OnlyNaNSince4s", 4.0, true, 8.0 },
                                           QuietDeckCase { "LastHeardMinutesAgo", 1.0, false, 200.0 },
                                           QuietDeckCase { "NeverHeard", -1.0, false, 8.0 }),
                         [](const ::testing::TestParamInfo<QuietDeckCase>& info) { return std::string(info.param.name); });

// The deck clock on records with arrival jitter: what each kind of record
// sequence gives as speed, movement and breaks (epoch changes).
TEST(DeckClock, SpeedsStopsJumpsAndSilences)
{
    using Clock = DeckMotion::Clock;
    struct Step
    {
        double from, to; // record times in seconds
        double speed;    // of the deck in that span (0: standing)
        double jumpAt = -1.0, jumpBy = 0.0;
        double heldFrom = -1.0; // records sent in the next 0.1 s arrive together at its end
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        double expectSpeed;
        bool expectMoving, expectFollowable;
        uint32_t expectBreaks; // after the first moving record
        bool expectReversing = false;
    } cases[] = {
        { "normal", { { 0, 3, 1.0 } }, 1.0, true, true, 0 },
        { "pitchPlus8", { { 0, 3, 1.08 } }, 1.08, true, true, 0 },
        { "pitchMinus8", { { 0, 3, 0.92 } }, 0.92, true, true, 0 },
        { "pitchPlus20IsNotFollowable", { { 0, 3, 1.2 } }, 1.2, true, false, 0 },
        { "jumpHalfASecond", { { 0, 3, 1.0, 1.5, 0.5 } }, 1.0, true, true, 1 },
        { "smallStepIsNoJump", { { 0, 3, 1.0, 1.5, 0.03 } }, 1.0, true, true, 0 },
        // A step back holds where it landed until the next record tells a
        // jump (plays on: a second break) from a deck running backwards.
        { "jumpBackHalfASecond", { { 0, 3, 1.0, 1.5, -0.5 } }, 1.0, true, true, 2 },
        { "heldUpRecordsAreNoJump", { { 0, 3, 1.0, -1.0, 0.0, 1.5 } }, 1.0, true, true, 0 },
        { "stops", { { 0, 2, 1.0 }, { 2, 3, 0.0 } }, 0.0, false, false, 1 },
        { "stopsAndStartsAgain", { { 0, 1, 1.0 }, { 1, 2, 0.0 }, { 2, 3, 1.0 } }, 1.0, true, true, 2 },
        { "silenceThenBack", { { 0, 1, 1.0 }, { 1.6, 3, 1.0 } }, 1.0, true, true, 1 },
        { "runsBackwards", { { 0, 1, 1.0 }, { 1, 3, -1.0 } }, 0.0, false, false, 2, true },
        { "runsBackwardsThenForward", { { 0, 1, 1.0 }, { 1, 2, -0.5 }, { 2, 3, 1.0 } }, 1.0, true, true, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeckClock clock;
        const Clock::time_point t0 = Clock::time_point {} + std::chrono::hours(1);
        double position = 100.0, last = 0.0;
        uint32_t firstEpoch = 0;
        bool seenMoving = false;
        int i = 0;
        for (const auto& s : c.steps)
        {
            for (double t = s.from; t < s.to; t += 1.0 / 15, ++i)
            {
                position += s.speed * (t - last);
                last = t;
                if (s.jumpAt >= 0 && t >= s.jumpAt && t - 1.0 / 15 < s.jumpAt)
                    position += s.jumpBy;
                double arrival = t + ((i * 7) % 5 == 0 ? 0.004 : 0.0);
                if (s.heldFrom >= 0 && t >= s.heldFrom && t < s.heldFrom + 0.1)
                    arrival = s.heldFrom + 0.1 + 0.001 * (t - s.heldFrom);
                const auto& m = clock.add(position, t0 + std::chrono::microseconds(static_cast<long>(arrival * 1e6)));
                if (m.moving && ! seenMoving)
                {
                    seenMoving = true;
                    firstEpoch = m.epoch;
                }
            }
        }
        const auto& m = clock.motion();
        const auto at = m.at + std::chrono::milliseconds(10);
        EXPECT_NEAR(m.speed, c.expectSpeed, 0.005);
        EXPECT_EQ(m.movingAt(at), c.expectMoving);
        EXPECT_EQ(m.followableAt(at), c.expectFollowable);
        EXPECT_EQ(m.epoch - firstEpoch, c.expectBreaks);
        EXPECT_EQ(m.reversingAt(at), c.expectReversing);
        if (c.expectMoving)
            EXPECT_NEAR(m.positionAt(at), position + c.expectSpeed * 0.01, 0.006);
    }
}

// A pitched deck's speed is measured at any rate a source sends records
// however late they come (up to 100 ms): the history the fit needs is a span
// of time, which fast sources fill with more records; one that sends more
// than the history holds over that span (500 a second) has it thinned, not
// shortened. Within three seconds of the change, and from then on at every
// record.
TEST(DeckClock, MeasuresTheSpeedAtAnyRecordRate)
{
    using Clock = DeckMotion::Clock;
    for (const double rps : { 4.0, 10.0, 30.0, 60.0, 100.0, 120.0, 500.0 })
        for (const double late : { 0.0, 0.03, 0.1 })
            for (const double pitch : { 1.06, 0.92 })
            {
                if (rps < 10.0 && late > 0.05)
                    continue; // 4 records a second 100 ms late: see the README's timecode section
                const deck_script::Script deck { "pitched", 100.37, { { 2.0, 1.0 }, { 1e9, pitch } }, 9.0, rps, 0.0, late };
                SCOPED_TRACE(std::to_string(rps) + " records a second up to " + std::to_string(late * 1000)
                             + " ms late, pitch " + std::to_string(pitch));
                DeckClock clock;
                const auto t0 = Clock::time_point {} + std::chrono::hours(1);
                double worst = 0.0, worstAt = 0.0, sum = 0.0;
                int judged = 0;
                for (const auto& r : deck_script::records(deck))
                {
                    const auto& m = clock.add(r.position, t0 + std::chrono::microseconds(std::lround(r.arrival * 1e6)));
                    if (r.arrival < 2.0 + deck_script::pitchSettle)
                        continue;
                    ++judged;
                    sum += std::abs(m.speed - pitch);
                    if (std::abs(m.speed - pitch) > worst)
                    {
                        worst = std::abs(m.speed - pitch);
                        worstAt = r.arrival;
                    }
                }
                ASSERT_GT(judged, 0);
                std::printf("[ figures ] %3.0f records a second up to %3.0f ms late, pitch %.2f: off by %.4f on "
                            "average, %.4f at worst (%.3f s)\n",
                            rps, late * 1000, pitch, sum / judged, worst, worstAt);
                EXPECT_LE(sum / judged, 0.01);
                EXPECT_LE(worst, 0.02) << "at " << worstAt << " s";
            }
}

// Records up to 100 ms late that never overtake one another arrive bunched
// behind a late one at 60 records a second and more; the waits between them
// then understate how late they come. The deck is still placed from the
// records that came soonest, as far ahead of the newest as records usually
// come late: in steady play never more than 60 ms behind it (judging the
// lateness by the waits alone: 65 to 73 ms).
TEST(DeckClock, PlacesTheDeckThroughBunchedArrivals)
{
    using Clock = DeckMotion::Clock;
    for (const double rps : { 60.0, 100.0, 120.0 })
    {
        const deck_script::Script deck { "steady", 100.37, { { 1e9, 1.0 } }, 12.0, rps, 0.0, 0.1 };
        DeckClock clock;
        const auto t0 = Clock::time_point {} + std::chrono::hours(1);
        double behind = 0.0, behindAt = 0.0;
        for (const auto& r : deck_script::records(deck))
        {
            const auto& m = clock.add(r.position, t0 + std::chrono::microseconds(std::lround(r.arrival * 1e6)));
            if (r.arrival < 3.0)
                continue; // the stream's rhythm and the line are learnt
            if (deck.positionAt(r.arrival) - m.position > behind)
            {
                behind = deck.positionAt(r.arrival) - m.position;
                behindAt = r.arrival;
            }
        }
        std::printf("[ figures ] %3.0f records a second up to 100 ms late: up to %.1f ms behind the deck\n", rps,
                    behind * 1000);
        EXPECT_LE(behind, 0.06) << rps << " records a second, at " << behindAt << " s";
    }
}

// A stop shows from the stream's own rhythm: a change of position that is
// overdue by the longest wait the stream has shown. Until then the deck runs
// on, but no further than the next change could show; a source that repeats
// or stair-steps its positions plays on. Only a real move back counts as the
// deck going back.
TEST(DeckClock, StopsByTheStreamsRhythmAndCountsMovesBack)
{
    using Clock = DeckMotion::Clock;
    const struct
    {
        const char* name;
        double recordsPerSecond;
        double updatePeriod;  // positions advance this often (0: every record)
        double stopBack;      // the records after the stop report this much behind
        double reverseFrom;   // instead of stopping, the deck runs back at 1x (0: no)
        double standsWithin;  // seconds after the stop the deck must stand by
        double reachAtMost;   // how far past the stop the extrapolation may reach
        uint32_t expectBacks; // moves back counted by the end
    } cases[] = {
        // A single repeat at 60 a second may be a tick of the source's own
        // clock left out (59.5 Hz): the deck may run on to where the record
        // after it could show it, and stands at the second.
        { "every record a new position", 60, 0, 0, 0, 0.034, 2.0 / 60 + 0.001, 0 },
        { "thirty records a second", 30, 0, 0, 0, 0.067, 1.0 / 30 + 0.001, 0 },
        { "each position twice", 60, 1.0 / 30, 0, 0, 0.084, 1.0 / 30 + 0.001, 0 },
        // The stop is reported with the next step, 33 ms late.
        { "steps of 2048 samples", 60, 2048 / 44100.0, 0, 0, 0.12, 0.063, 0 },
        { "four records a second", 4, 0, 0, 0, 0.51, 0.251, 0 },
        { "a pause record 20 ms behind is no move back", 60, 0, 0.02, 0, 0.034, 1.0 / 60 + 0.001, 0 },
        { "a jump back of half a second", 60, 0, 0.5, 0, 0.034, 1.0 / 60 + 0.001, 1 },
        { "running backwards", 60, 0, 0, 3.0, 0.05, 1.0 / 60 + 0.001, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeckClock clock;
        const auto t0 = Clock::time_point {} + std::chrono::hours(1);
        const auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
        const double stopAt = 3.0, stopPosition = 100.0 + stopAt;
        std::optional<double> stoodAt;
        double furthest = 0.0;
        for (long k = 0;; ++k)
        {
            const double t = k / c.recordsPerSecond;
            if (t > stopAt + 1.0)
                break;
            const double sampled = c.updatePeriod > 0.0 ? std::floor(t / c.updatePeriod + 1e-9) * c.updatePeriod : t;
            double position = 100.0 + std::min(sampled, stopAt);
            if (sampled > stopAt)
                position -= c.reverseFrom > 0.0 ? sampled - stopAt : c.stopBack;
            const auto& m = clock.add(position, at(t + 0.0005));
            if (t <= stopAt)
            {
                ASSERT_TRUE(t < 0.5 || m.movingAt(at(t + 0.0006))) << "a playing deck stood at " << t;
                continue;
            }
            // Between records, as an output sees it.
            for (double dt = 0.0; dt < 1.0 / c.recordsPerSecond; dt += 0.001)
            {
                const auto now = at(t + 0.0005 + dt);
                if (! stoodAt && ! m.movingAt(now))
                    stoodAt = t + 0.0005 + dt - stopAt;
                furthest = std::max(furthest, m.positionAt(now) - stopPosition);
            }
        }
        ASSERT_TRUE(stoodAt.has_value());
        EXPECT_LE(*stoodAt, c.standsWithin);
        EXPECT_LE(furthest, c.reachAtMost);
        EXPECT_EQ(clock.motion().backs, c.expectBacks);
    }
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
