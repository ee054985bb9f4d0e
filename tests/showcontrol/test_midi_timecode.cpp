// MIDI timecode as a standard receiver sees it: the bytes captured at the MIDI
// seam are decoded by a receiver written here from the MIDI timecode rules
// (eight in-order quarter frames make a time, shown at piece 7 plus two
// frames; full frames locate). The deck and the pacer run on fake time, except
// in one test of the pacer's own thread.
#include "showcontrol/DeckClock.h"
#include "showcontrol/MidiTimecode.h"
#include "showcontrol/Timecode.h"
#include "showcontrol/TimecodeEngine.h"
#include "DeckScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace
{
struct Time
{
    int h = 0, m = 0, s = 0, f = 0, rate = -1;
    bool operator==(const Time& o) const { return h == o.h && m == o.m && s == o.s && f == o.f && rate == o.rate; }
};

std::ostream& operator<<(std::ostream& os, const Time& t)
{
    return os << t.h << ':' << t.m << ':' << t.s << ':' << t.f << " rate " << t.rate;
}

// A receiver as the MIDI timecode rules describe it.
struct MtcReceiver
{
    struct Decoded
    {
        Time time;
        int64_t deckFrame; // the deck's frame when the message arrived
    };
    std::vector<Decoded> quarterFrameTimes;
    std::vector<Decoded> fullFrames;
    std::vector<std::vector<uint8_t>> raw;
    std::vector<uint8_t> pieces; // piece numbers in arrival order

    void feed(const juce::MidiMessage& m, int64_t deckFrame)
    {
        const auto* d = m.getRawData();
        const int n = m.getRawDataSize();
        raw.emplace_back(d, d + n);

        if (n == 2 && d[0] == 0xF1)
        {
            const int piece = (d[1] >> 4) & 7;
            pieces.push_back(static_cast<uint8_t>(piece));
            if (piece == 0)
                expected = 0;
            if (piece != expected)
            {
                expected = -1; // out of sequence: wait for the next piece 0
                return;
            }
            nibbles[piece] = d[1] & 0x0F;
            expected = piece + 1;
            if (piece == 7)
            {
                Time t;
                t.f = nibbles[0] | ((nibbles[1] & 1) << 4);
                t.s = nibbles[2] | ((nibbles[3] & 3) << 4);
                t.m = nibbles[4] | ((nibbles[5] & 3) << 4);
                t.h = nibbles[6] | ((nibbles[7] & 1) << 4);
                t.rate = (nibbles[7] >> 1) & 3;
                quarterFrameTimes.push_back({ t, deckFrame });
                expected = -1;
            }
        }
        else if (n == 10 && d[0] == 0xF0 && d[1] == 0x7F && d[2] == 0x7F && d[3] == 0x01 && d[4] == 0x01 && d[9] == 0xF7)
        {
            fullFrames.push_back({ { d[5] & 0x1F, d[6], d[7], d[8], (d[5] >> 5) & 3 }, deckFrame });
        }
        else
        {
            ADD_FAILURE() << "unexpected MIDI message of " << n << " bytes";
        }
    }

private:
    int nibbles[8] {};
    int expected = -1;
};

using Clock = MidiTimecode::Clock;

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

SMPTETimecode labelOf(const Time& t)
{
    SMPTETimecode tc {};
    tc.hours = static_cast<unsigned char>(t.h);
    tc.mins = static_cast<unsigned char>(t.m);
    tc.secs = static_cast<unsigned char>(t.s);
    tc.frame = static_cast<unsigned char>(t.f);
    return tc;
}

/** What can happen to the deck, the viewer or the pacer during a run. */
enum class Happening
{
    none,
    jump,        ///< the deck jumps 0.5 s ahead at 3 s
    deckChange,  ///< at 3 s another deck, 0.8 s ahead, is selected
    offline,     ///< the viewer is off-line from 3 s to 3.6 s
    holdUps,     ///< the pacer is held up 40 ms every 5 s
};

struct RunCase
{
    const char* name;
    double fps;
    int recordsPerSecond;
    double pitch;
    Happening happening;
    double seconds;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

/** A deck, the deck clock and the generator as the socket thread drives them,
    and a receiver on the MIDI seam, all on fake time. */
class MtcFollowsDeck : public ::testing::TestWithParam<RunCase>
{
protected:
    static constexpr double startPosition = 599.3; // crosses a ten-minute boundary

    double positionAt(double t) const
    {
        const auto& c = GetParam();
        double p = startPosition + (1.0 + c.pitch) * t;
        if ((c.happening == Happening::jump && t >= 3.0))
            p += 0.5;
        if ((c.happening == Happening::deckChange && t >= 3.0))
            p += 0.8;
        return p;
    }

    int64_t deckFrameAt(double t) const { return static_cast<int64_t>(positionAt(t) * GetParam().fps); }

    bool liveAt(double t) const { return ! (GetParam().happening == Happening::offline && t >= 3.0 && t < 3.6); }

    /** When the pacer runs again if it wants to run at `t`. */
    double pacerFreeAt(double t) const
    {
        if (GetParam().happening != Happening::holdUps)
            return t;
        const double heldFrom = std::floor((t - 2.0) / 5.0) * 5.0 + 2.0;
        return t >= heldFrom && t < heldFrom + 0.04 ? heldFrom + 0.04 : t;
    }

    double secondsSinceStart() const { return std::chrono::duration<double>(now - start).count(); }

    Clock::time_point start = Clock::time_point {} + std::chrono::hours(1);
    Clock::time_point now = start;
    struct Shown
    {
        Time time;
        int64_t count; ///< the frame a receiver shows
        double at;
    };
    MtcReceiver rx;
    std::vector<Shown> shownTimes; // each time the receiver's time changes
    DeckClock deckClock;
    MidiTimecode gen { [this](const juce::MidiMessage& m) {
                          const double at = secondsSinceStart();
                          const auto quarters = rx.quarterFrameTimes.size(), fulls = rx.fullFrames.size();
                          rx.feed(m, deckFrameAt(at));
                          if (rx.quarterFrameTimes.size() > quarters)
                              shownTimes.push_back({ rx.quarterFrameTimes.back().time,
                                                     countOf(rx.quarterFrameTimes.back().time) + 2, at });
                          if (rx.fullFrames.size() > fulls)
                              shownTimes.push_back({ rx.fullFrames.back().time, countOf(rx.fullFrames.back().time), at });
                          return true;
                      },
                       MidiTimecode::Pacing::byCaller };

    int64_t countOf(const Time& t) const
    {
        return static_cast<int64_t>(Timecode::toCount(labelOf(t), Timecode::rateOf(GetParam().fps)).value_or(0));
    }
};

// After one frame period of settling (from the start, a jump, a deck change, a
// return on-line or a hold-up) the time a receiver shows is within two frames
// of the deck, every time it changes; and while live a new time keeps coming
// at least every three frames.
TEST_P(MtcFollowsDeck, ShownTimeStaysWithinTwoFramesOfTheDeck)
{
    const auto& c = GetParam();
    const double frame = 1.0 / c.fps;
    const double record = 1.0 / c.recordsPerSecond;
    std::vector<double> settleFrom { 0.0 };
    if (c.happening == Happening::jump || c.happening == Happening::deckChange)
        settleFrom.push_back(3.0);
    if (c.happening == Happening::offline)
        settleFrom.push_back(3.6);
    for (double h = 2.04; c.happening == Happening::holdUps && h < c.seconds; h += 5.0)
        settleFrom.push_back(h);

    // The pacer runs when it is due and, as its thread does, whenever news
    // of the deck arrives; a held-up pacer runs when the hold-up ends.
    long nextRecord = 0;
    auto due = start;
    bool switched = false;
    uint32_t selection = 0;
    size_t firstFullFrameAfterTheChange = 0;
    for (;;)
    {
        const double recordSent = static_cast<double>(nextRecord) * record;
        const auto recordArrives = start + seconds(recordSent + ((nextRecord * 7) % 5 == 0 ? 0.004 : 0.0005));
        const auto dueSeconds = std::chrono::duration<double>(due - start).count();
        const auto pumpAt = pacerFreeAt(dueSeconds) == dueSeconds ? due : start + seconds(pacerFreeAt(dueSeconds));
        if (std::min(recordArrives, pumpAt) >= start + seconds(c.seconds))
            break;
        if (recordArrives <= pumpAt)
        {
            now = recordArrives;
            if (c.happening == Happening::deckChange && ! switched && recordSent >= 3.0)
            {
                // As the app does on a deck selection; the pacer wakes at
                // once, before the new deck's first record.
                deckClock.reset();
                gen.reset(++selection);
                switched = true;
                firstFullFrameAfterTheChange = rx.fullFrames.size();
                gen.pump(now);
            }
            auto motion = deckClock.add(positionAt(recordSent), now);
            motion.selection = selection; // as the timecode engine numbers them
            gen.follow(motion, c.fps, liveAt(recordSent));
            ++nextRecord;
            due = now;
        }
        else
        {
            now = pumpAt;
            due = gen.pump(now);
            ASSERT_GT(due, now) << "the pacer asks to run again at once";
        }
    }

    const auto settled = [&](double at) {
        double last = 0.0;
        for (double s : settleFrom)
            if (s <= at)
                last = s;
        return at >= last + frame;
    };
    double worst = 0.0, worstAt = 0.0;
    int checked = 0;
    const auto check = [&](const Time& shownTime, int64_t shownCount, double at) {
        EXPECT_EQ(shownTime.rate, mtc::rateCode(c.fps));
        if (! settled(at))
            return;
        const auto off = static_cast<double>(shownCount - deckFrameAt(at));
        if (std::abs(off) > std::abs(worst))
        {
            worst = off;
            worstAt = at;
        }
        ++checked;
    };
    std::vector<double> shownAt;
    for (const auto& shown : shownTimes)
    {
        EXPECT_TRUE(liveAt(shown.at)) << "sent while off-line at " << shown.at;
        check(shown.time, shown.count, shown.at);
        shownAt.push_back(shown.at);
    }
    int longGaps = 0;
    for (size_t i = 1; i < shownAt.size(); ++i)
        if (shownAt[i] - shownAt[i - 1] > 3.0 * frame + (c.happening == Happening::holdUps ? 0.04 : 0.0)
            && liveAt(shownAt[i] - 0.01) && liveAt(shownAt[i - 1]))
            ++longGaps;

    std::printf("[ figures ] %s: worst shown - deck %+.0f frames at %.2f s, %zu full frames, %d checks, %d long gaps\n",
                c.name, worst, worstAt, rx.fullFrames.size(), checked, longGaps);
    EXPECT_GT(checked, static_cast<int>(c.seconds * c.fps / 4));
    EXPECT_LE(std::abs(worst), 2.0) << "at " << worstAt << " s";
    EXPECT_EQ(longGaps, 0);
    // A deck's first record tells no motion: a standing full frame, then the
    // locate once it moves. Each break may add one locate (a deck change two).
    const size_t breaks = c.happening == Happening::jump || c.happening == Happening::offline ? 1
                          : c.happening == Happening::deckChange                           ? 2
                          : c.happening == Happening::holdUps                              ? 4
                                                                                           : 0;
    EXPECT_LE(rx.fullFrames.size(), 2 + breaks) << "relocates";
    if (switched)
    {
        // The first full frame after another deck is selected is that deck's time.
        ASSERT_GT(rx.fullFrames.size(), firstFullFrameAfterTheChange);
        const auto& first = rx.fullFrames[firstFullFrameAfterTheChange];
        EXPECT_LE(std::abs(countOf(first.time) - first.deckFrame), 2) << first.time;
    }
}

std::vector<RunCase> runCases()
{
    std::vector<RunCase> cases;
    static const char* names[4][5] = {
        { "steady24fps10rps", "steady24fps15rps", "steady24fps25rps", "steady24fps30rps", "steady24fps60rps" },
        { "steady25fps10rps", "steady25fps15rps", "steady25fps25rps", "steady25fps30rps", "steady25fps60rps" },
        { "steady2997fps10rps", "steady2997fps15rps", "steady2997fps25rps", "steady2997fps30rps", "steady2997fps60rps" },
        { "steady30fps10rps", "steady30fps15rps", "steady30fps25rps", "steady30fps30rps", "steady30fps60rps" },
    };
    const double rates[4] = { 24.0, 25.0, 29.97, 30.0 };
    const int records[5] = { 10, 15, 25, 30, 60 };
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 5; ++k)
            cases.push_back({ names[r][k], rates[r], records[k], 0.0, Happening::none, 6.0 });
    cases.push_back({ "jumpHalfASecond", 25.0, 15, 0.0, Happening::jump, 8.0 });
    cases.push_back({ "deckChangeToADeckAhead", 25.0, 15, 0.0, Happening::deckChange, 8.0 });
    cases.push_back({ "offlineForSixTenths", 25.0, 15, 0.0, Happening::offline, 8.0 });
    cases.push_back({ "pacerHeldUp40msEvery5s", 30.0, 30, 0.0, Happening::holdUps, 21.0 });
    cases.push_back({ "pitchPlus1", 25.0, 15, 0.01, Happening::none, 30.0 });
    cases.push_back({ "pitchPlus8", 25.0, 15, 0.08, Happening::none, 30.0 });
    cases.push_back({ "pitchPlus8At2997", 29.97, 60, 0.08, Happening::none, 30.0 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MtcFollowsDeck, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(MtcMessages, rateCodesPerFrameRate)
{
    const struct
    {
        double fps;
        uint8_t code;
    } cases[] = { { 24.0, 0 }, { 25.0, 1 }, { 29.97, 2 }, { 30.0, 3 }, { 50.0, 3 }, { 23.976, 3 } };
    for (const auto& c : cases)
        EXPECT_EQ(mtc::rateCode(c.fps), c.code) << c.fps;
}

/** A deck playing at normal speed from a given frame, fed straight to the
    generator, for tests of the message bytes. */
struct PacedGenerator
{
    Clock::time_point now = Clock::time_point {} + std::chrono::hours(1);
    std::vector<std::vector<uint8_t>> raw;
    bool outputOpen = true;
    DeckClock deckClock;
    MidiTimecode gen { [this](const juce::MidiMessage& m) {
                          if (! outputOpen)
                              return false;
                          raw.emplace_back(m.getRawData(), m.getRawData() + m.getRawDataSize());
                          return true;
                      },
                       MidiTimecode::Pacing::byCaller };

    /** Plays from `position` for `secs`, a record every 20 ms. */
    void play(double position, double secs, double fps)
    {
        const auto end = now + seconds(secs);
        auto nextRecord = now;
        auto due = now;
        while (now < end)
        {
            if (nextRecord <= due)
            {
                now = nextRecord;
                gen.follow(deckClock.add(position, now), fps, true);
                position += 0.02;
                nextRecord += seconds(0.02);
            }
            else
            {
                now = due;
            }
            due = std::min(gen.pump(now), nextRecord);
        }
    }
};

TEST(MtcBytes, firstFrameLocatesThenPiecesSplitOverTwoFrames)
{
    PacedGenerator p;
    const double at = ((1 * 60 + 2) * 60 + 3) + 4.0 / 30; // 01:02:03:04 at 30 fps
    p.play(at, 0.035, 30.0);
    p.play(at + 0.04, 0.1, 30.0);
    ASSERT_GE(p.raw.size(), 10u);
    const std::vector<std::vector<uint8_t>> want = {
        { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7 },
        { 0xF1, 0x04 }, { 0xF1, 0x10 }, { 0xF1, 0x23 }, { 0xF1, 0x30 }, // frame 01:02:03:04
        { 0xF1, 0x42 }, { 0xF1, 0x50 }, { 0xF1, 0x61 }, { 0xF1, 0x76 }, // next frame, same time
    };
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(p.raw.begin() + 1, p.raw.begin() + 10), want)
        << "after the first record's standing full frame";
}

TEST(MtcBytes, lostOutputLocatesWhenItReturns)
{
    PacedGenerator p;
    p.play(10.0, 0.5, 24.0);
    p.outputOpen = false;
    p.play(10.5, 0.2, 24.0);
    const auto before = p.raw.size();
    p.outputOpen = true;
    p.play(10.7, 0.2, 24.0);
    ASSERT_GT(p.raw.size(), before);
    EXPECT_EQ(p.raw[before].size(), 10u) << "a full frame first";
}

// The pacing thread, on the wall clock: a moving deck gets its quarter frames
// in order, spread out rather than at once.
// Another deck selected: nothing goes out until the new deck's motion comes,
// whatever the old deck's motion does meanwhile (a record of the old deck
// handled just before the selection was seen, playing on or jumping); then a
// full frame where the new deck is.
TEST(MtcBytes, aDeckChangeWaitsForTheNewDecksMotion)
{
    for (const double oldDeckJumps : { 0.0, 5.0 })
    {
        SCOPED_TRACE(oldDeckJumps > 0.0 ? "the old deck jumps" : "the old deck plays on");
        PacedGenerator p;
        p.play(10.0, 1.0, 25.0);
        const auto before = p.raw.size();
        p.gen.reset(1);
        auto old = p.deckClock.motion();
        old.position += oldDeckJumps;
        old.reach += oldDeckJumps;
        if (oldDeckJumps > 0.0)
            ++old.epoch, ++old.backs;
        old.at = old.heard = p.now;
        old.standsAfter = p.now + seconds(1.0);
        p.gen.follow(old, 25.0, true);
        for (int i = 0; i < 20; ++i)
        {
            p.now += seconds(0.01);
            p.gen.pump(p.now);
        }
        EXPECT_EQ(p.raw.size(), before) << "the old deck's time went out after the selection";

        DeckClock newDeck;
        for (int i = 0; i < 3; ++i)
        {
            p.now += seconds(0.02);
            auto motion = newDeck.add(300.0 + 0.02 * i, p.now);
            motion.selection = 1;
            p.gen.follow(motion, 25.0, true);
            p.gen.pump(p.now);
        }
        ASSERT_GT(p.raw.size(), before);
        const auto& first = p.raw[before];
        ASSERT_EQ(first.size(), 10u) << "a full frame first";
        EXPECT_EQ(first[7], 0) << "seconds of 300 s";
        EXPECT_EQ(first[6], 5) << "minutes of 300 s";
    }
}

TEST(MtcPacer, ownThreadSendsInOrderAtThePace)
{
    std::mutex lock;
    std::vector<std::vector<uint8_t>> got;
    std::vector<Clock::time_point> quarterFrameAt;
    MidiTimecode gen { [&](const juce::MidiMessage& m) {
        const std::lock_guard<std::mutex> hold(lock);
        got.emplace_back(m.getRawData(), m.getRawData() + m.getRawDataSize());
        if (m.getRawDataSize() == 2)
            quarterFrameAt.push_back(Clock::now());
        return true;
    } };

    const double fps = 30.0;
    DeckClock deckClock;
    const auto begin = Clock::now();
    size_t pieces = 0;
    // A record every 50 ms for as long as it takes, on the wall clock.
    const bool enough = testing_support::waitUntil(
        [&] {
            const auto t = Clock::now();
            gen.follow(deckClock.add(10.0 + std::chrono::duration<double>(t - begin).count(), t), fps, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::lock_guard<std::mutex> hold(lock);
            pieces = quarterFrameAt.size();
            return pieces >= 40;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(enough);

    const std::lock_guard<std::mutex> hold(lock);
    size_t firstQuarter = 0;
    while (firstQuarter < got.size() && got[firstQuarter].size() == 10)
        ++firstQuarter;
    for (size_t i = firstQuarter; i < got.size() && got[i].size() == 2; ++i)
        EXPECT_EQ((got[i][1] >> 4) & 7, static_cast<int>((i - firstQuarter) % 8)) << "message " << i;
    // A pacer may run late, but never far ahead of the pace.
    const double interval = 0.25 / fps;
    EXPECT_GE(std::chrono::duration<double>(quarterFrameAt.back() - quarterFrameAt.front()).count(),
              0.9 * double(quarterFrameAt.size() - 2) * interval);
}
} // namespace

TEST(MidiOutputSlot, sendWithoutOutputReportsNothingSent)
{
    MidiOutputSlot slot;
    EXPECT_FALSE(slot.send(juce::MidiMessage::quarterFrame(0, 0)));
    EXPECT_FALSE(slot.open({}));
    EXPECT_EQ(slot.get(), nullptr);
}


// MIDI timecode with the deck moving as real decks move (backwards, standing,
// braking, changing pitch, before zero, repeated or stair-stepped positions,
// few, late or damaged records), on fake time. The pacer runs when it asks to
// and whenever the deck clock's news wakes it, as its thread does. Every time
// a receiver shows is judged: within two frames of a steadily playing deck
// without full frames; nothing while the deck runs back or once its stand is
// known; never a time behind the last unless the deck went back; near a
// standing deck's own frame, and on from there within two frames when it
// plays again; zero before the track's start.
namespace
{
class MtcFollowsDeckMotion : public ::testing::TestWithParam<deck_script::Row>
{
};

TEST_P(MtcFollowsDeckMotion, ShownTimeAsTheDeckMoves)
{
    const auto& c = GetParam();
    const auto start = Clock::time_point {} + std::chrono::hours(1);
    const auto secondsSince = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };

    deck_script::Verdict verdict;
    int steadyFullFrames = 0, longGaps = 0;
    size_t fullFrames = 0;
    for (int k = 0; k < c.runs(); ++k)
    {
        const auto deck = c.run(k);
        const double fps = c.rate(k);
        const auto rate = Timecode::rateOf(fps);
        const double frame = 1.0 / fps;
        std::vector<deck_script::Shown> shown;
        MtcReceiver rx;
        double now = 0.0;
        MidiTimecode gen { [&](const juce::MidiMessage& m) {
                              const auto quarters = rx.quarterFrameTimes.size(), fulls = rx.fullFrames.size();
                              rx.feed(m, 0);
                              const auto countOf = [&](const Time& t) {
                                  return static_cast<int64_t>(Timecode::toCount(labelOf(t), rate).value_or(0));
                              };
                              if (rx.quarterFrameTimes.size() > quarters)
                                  shown.push_back({ countOf(rx.quarterFrameTimes.back().time) + 2, now, false });
                              if (rx.fullFrames.size() > fulls)
                                  shown.push_back({ countOf(rx.fullFrames.back().time), now, true });
                              return true;
                          },
                           MidiTimecode::Pacing::byCaller };
        // Every deck's records go through the timecode engine, as in the app.
        TimecodeEngine engine;
        TimecodeEngine::Params params;
        params.fps = fps;
        params.live = params.sendMidi = true;
        bool woken = false;
        engine.onMidi = [&](const DeckMotion& m, Timecode::Rate r, bool send) {
            woken = gen.follow(m, Timecode::framesPerSecond(r), send) || woken;
        };
        engine.selectDeck(1);
        const auto records = deck_script::records(deck);
        size_t next = 0;
        bool selected = false;
        auto due = start;
        while (true)
        {
            const auto recordAt = next < records.size() ? start + seconds(records[next].arrival) : Clock::time_point::max();
            const auto t = std::min(recordAt, due);
            if (t >= start + seconds(deck.seconds))
                break;
            now = secondsSince(t);
            if (recordAt <= due)
            {
                const auto& r = records[next++];
                if (! selected && deck.selectedOtherAt(r.arrival))
                {
                    // As the app does when the operator selects another deck;
                    // the pacer wakes at once.
                    gen.reset(engine.selectDeck(2));
                    selected = true;
                    gen.pump(t);
                }
                woken = false;
                engine.setTimecode(r.deck, r.position, 0.0f, params, t);
                if (woken)
                    due = t;
            }
            else
            {
                due = gen.pump(t);
                ASSERT_GT(due, t) << "the pacer asks to run again at once";
            }
        }

        deck_script::Rules rules;
        rules.fps = fps;
        rules.everyFrame = false;
        rules.within = 2.0;
        rules.turnGrace = 1.0 / deck.recordsPerSecond + deck.jitter + frame;
        // A start is known one record later; the full frame then locates and the
        // first eight quarter frames take two frames. A stop is known once a
        // change of position is overdue; a new speed once it is measured.
        rules.settleStart = 1.0 / deck.recordsPerSecond + deck.jitter + 3 * frame;
        rules.settleStop = 2 * deck.longestWait() + rules.settleStart;
        rules.settlePitch = deck_script::pitchSettleFor(deck);
        const auto one = deck_script::judge(deck, rules, shown);
        if (c.runs() > 1)
            one.print(deck.name + " run " + std::to_string(k) + " at " + std::to_string(fps) + " fps");
        verdict.add(one);

        // Steady play needs no full frame, and a receiver hears a new time at
        // least every three frames.
        for (size_t i = 1; i < shown.size(); ++i)
        {
            const auto phaseAt = [&](double at) {
                return deck_script::phaseAt(deck, at, rules.settleStop, rules.settleStart, rules.settlePitch);
            };
            if (phaseAt(shown[i].at) != deck_script::Phase::forward)
                continue;
            steadyFullFrames += shown[i].full;
            longGaps += phaseAt(shown[i - 1].at) == deck_script::Phase::forward && shown[i].at - shown[i - 1].at > 3 * frame;
        }
        fullFrames += rx.fullFrames.size();
    }
    verdict.print(c.deck.name);
    std::printf("[ figures ] %s: %zu full frames (%d in steady play), long gaps %d\n", c.deck.name.c_str(), fullFrames,
                steadyFullFrames, longGaps);
    EXPECT_GT(verdict.forwardChecked, static_cast<int>(c.fps / 4));
    EXPECT_EQ(verdict.farOff, 0);
    EXPECT_EQ(steadyFullFrames, 0);
    EXPECT_EQ(longGaps, 0);
    EXPECT_EQ(verdict.movesWhileBack, 0);
    EXPECT_EQ(verdict.stepsBack, 0);
    EXPECT_EQ(verdict.standingOff, 0);
    EXPECT_EQ(verdict.standingMoves, 0);
    EXPECT_EQ(verdict.resumeOff, 0);
    EXPECT_EQ(verdict.pastZero, 0);
    EXPECT_EQ(verdict.ahead, 0);
    EXPECT_EQ(verdict.relocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MtcFollowsDeckMotion, ::testing::ValuesIn(deck_script::everyWayADeckMoves()),
                         [](const ::testing::TestParamInfo<deck_script::Row>& info) { return info.param.deck.name; });
} // namespace
