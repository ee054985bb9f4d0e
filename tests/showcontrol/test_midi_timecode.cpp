// MIDI timecode as a standard receiver sees it: the bytes captured at the MIDI
// seam are decoded by a receiver written here from the MIDI timecode rules
// (eight in-order quarter frames make a time; full frames locate). The pacer
// runs on fake time, except in one test of its own thread.
#include "showcontrol/MidiTimecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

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
        int64_t engineFrame; // the frame the engine was on when piece 7 arrived
    };
    std::vector<Decoded> quarterFrameTimes;
    std::vector<Decoded> fullFrames;
    std::vector<std::vector<uint8_t>> raw;
    std::vector<uint8_t> pieces; // piece numbers in arrival order

    void feed(const juce::MidiMessage& m, int64_t engineFrame)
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
                quarterFrameTimes.push_back({ t, engineFrame });
                expected = -1;
            }
        }
        else if (n == 10 && d[0] == 0xF0 && d[1] == 0x7F && d[2] == 0x7F && d[3] == 0x01 && d[4] == 0x01 && d[9] == 0xF7)
        {
            fullFrames.push_back({ { d[5] & 0x1F, d[6], d[7], d[8], (d[5] >> 5) & 3 }, engineFrame });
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

int nominalRate(double fps) { return fps > 29.0 && fps < 30.0 ? 30 : static_cast<int>(fps + 0.5); }

// Labels as the timecode engine gives them: plain counting, or drop-frame
// numbering at 29.97 (labels 00 and 01 skipped each minute but every tenth).
SMPTETimecode labelFor(int64_t count, double fps)
{
    const int rate = nominalRate(fps);
    if (fps > 29.0 && fps < 30.0)
    {
        const int64_t tens = count / 17982, rem = count % 17982;
        count += 18 * tens + (rem < 2 ? 0 : 2 * ((rem - 2) / 1798));
    }
    SMPTETimecode tc {};
    tc.frame = static_cast<unsigned char>(count % rate);
    tc.secs = static_cast<unsigned char>((count / rate) % 60);
    tc.mins = static_cast<unsigned char>((count / rate / 60) % 60);
    tc.hours = static_cast<unsigned char>((count / rate / 3600) % 24);
    return tc;
}

Time timeOf(const SMPTETimecode& tc, int rate) { return { tc.hours, tc.mins, tc.secs, tc.frame, rate }; }

// Feeds the generator as the timecode engine does and keeps what it meant by
// each frame, so decoded times can be mapped back to frame counts. The pacer
// is pumped on fake time, which moves only as far as the pace asks.
class MtcRun : public ::testing::Test
{
protected:
    using Clock = MidiTimecode::Clock;

    MtcReceiver rx;
    int64_t engineFrame = -1;
    bool outputOpen = true;
    Clock::time_point now {};
    std::vector<Clock::time_point> quarterFrameSentAt;
    std::map<std::tuple<int, int, int, int>, int64_t> countOfLabel;
    std::vector<int64_t> frameOfPiece0; // engine frame at each piece 0
    MidiTimecode gen { [this](const juce::MidiMessage& m) {
                          if (! outputOpen)
                              return false;
                          if (m.getRawDataSize() == 2)
                          {
                              quarterFrameSentAt.push_back(now);
                              if (((m.getRawData()[1] >> 4) & 7) == 0)
                                  frameOfPiece0.push_back(engineFrame);
                          }
                          rx.feed(m, engineFrame);
                          return true;
                      },
                       MidiTimecode::Pacing::byCaller };

    static Clock::duration seconds(double s)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    /** The engine reports a new frame; nothing is sent until the pacer runs. */
    void feed(int64_t count, double fps, bool live = true, bool enabled = true)
    {
        engineFrame = count;
        const auto tc = labelFor(count, fps);
        countOfLabel[{ tc.hours, tc.mins, tc.secs, tc.frame }] = count;
        gen.frame(tc, count, fps, live, enabled);
    }

    /** Lets the pacer send what falls due up to `t`. */
    void runPacerUntil(Clock::time_point t)
    {
        for (auto due = gen.pump(now); due <= t; due = gen.pump(now))
            now = std::max(now, due);
        now = std::max(now, t);
    }

    /** Lets the pacer send everything queued. */
    void drain()
    {
        for (auto due = gen.pump(now); due != Clock::time_point::max(); due = gen.pump(now))
            now = std::max(now, due);
    }

    void play(int64_t count, double fps, bool live = true, bool enabled = true)
    {
        feed(count, fps, live, enabled);
        drain();
    }

    void playRange(int64_t from, int64_t to, double fps)
    {
        for (auto c = from; c < to; ++c)
            play(c, fps);
    }

    /** Lets countOf() name frames that a step passes over. */
    void knowLabels(int64_t from, int64_t to, double fps)
    {
        for (auto c = from; c < to; ++c)
        {
            const auto tc = labelFor(c, fps);
            countOfLabel[{ tc.hours, tc.mins, tc.secs, tc.frame }] = c;
        }
    }

    int64_t countOf(const Time& t) const { return countOfLabel.at({ t.h, t.m, t.s, t.f }); }
};
} // namespace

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

TEST_F(MtcRun, firstFrameLocatesThenPiecesSplitOverTwoFrames)
{
    const int64_t start = ((1 * 60 + 2) * 60 + 3) * 30 + 4; // 01:02:03:04 at 30 fps
    play(start, 30.0);
    play(start + 1, 30.0);

    const std::vector<std::vector<uint8_t>> want = {
        { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7 },
        { 0xF1, 0x04 }, { 0xF1, 0x10 }, { 0xF1, 0x23 }, { 0xF1, 0x30 }, // frame 01:02:03:04
        { 0xF1, 0x42 }, { 0xF1, 0x50 }, { 0xF1, 0x61 }, { 0xF1, 0x76 }, // next frame, same time
    };
    EXPECT_EQ(rx.raw, want);
}

TEST_F(MtcRun, consecutiveFramesDecodeToTheFrameOfPieceZero)
{
    // Crosses second, minute and ten-minute boundaries at each rate.
    const struct
    {
        double fps;
        int64_t from;
    } runs[] = { { 25.0, 25 * 599 - 40 }, { 24.0, 24 * 3599 - 30 }, { 30.0, 30 * 59 - 10 }, { 29.97, 17982 - 70 } };

    for (const auto& r : runs)
    {
        SCOPED_TRACE(r.fps);
        rx = {};
        frameOfPiece0.clear();
        countOfLabel.clear();
        gen.reset();
        playRange(r.from, r.from + 120, r.fps);

        ASSERT_EQ(rx.fullFrames.size(), 1u); // the initial locate only
        EXPECT_EQ(rx.fullFrames[0].time, timeOf(labelFor(r.from, r.fps), mtc::rateCode(r.fps)));
        ASSERT_EQ(rx.quarterFrameTimes.size(), 60u); // one full time per two frames
        for (size_t i = 0; i < rx.quarterFrameTimes.size(); ++i)
        {
            const auto& q = rx.quarterFrameTimes[i];
            const int64_t described = countOf(q.time);
            EXPECT_EQ(q.time.rate, mtc::rateCode(r.fps));
            EXPECT_EQ(described, frameOfPiece0[i]);
            // A receiver shows described + 2 once piece 7 is in; piece 7 leaves
            // at the start of the next frame, so it leads the engine by one.
            EXPECT_EQ(described + 2 - q.engineFrame, 1);
        }
    }
}

TEST_F(MtcRun, jumpsLocateWithFullFrameAndRestartAtPieceZero)
{
    const double fps = 25.0;
    playRange(1000, 1003, fps); // ends after pieces 0-3 of frame 1002
    const struct
    {
        int64_t to;
        const char* what;
    } jumps[] = { { 5000, "forward mid-sequence" }, { 200, "backward" }, { 200, "same frame again" },
                  { 227, "forward by just over a second" } };

    int64_t last = 1002;
    for (const auto& j : jumps)
    {
        SCOPED_TRACE(j.what);
        const auto fullBefore = rx.fullFrames.size();
        const auto piecesBefore = rx.pieces.size();
        play(j.to, fps);
        ASSERT_EQ(rx.fullFrames.size(), fullBefore + 1);
        EXPECT_EQ(rx.fullFrames.back().time, timeOf(labelFor(j.to, fps), 1));
        const std::vector<uint8_t> restarted(rx.pieces.begin() + static_cast<long>(piecesBefore), rx.pieces.end());
        EXPECT_EQ(restarted, (std::vector<uint8_t> { 0, 1, 2, 3 }));
        last = j.to;
    }

    const auto decodedBefore = rx.quarterFrameTimes.size();
    play(last + 1, fps);
    ASSERT_EQ(rx.quarterFrameTimes.size(), decodedBefore + 1);
    EXPECT_EQ(countOf(rx.quarterFrameTimes.back().time), last);
    // No cut-off half sequence from before a jump ever decodes.
    for (const auto& q : rx.quarterFrameTimes)
        EXPECT_EQ(countOf(q.time) + 1, q.engineFrame);
}

// Deck records often come slower than frames, so the engine's frame count
// moves in steps of several frames. The stream goes on through every frame
// of such a step, four quarter frames each, and locates only the first time.
// Receivers lock to the spacing of quarter frames, so the pieces of a step go
// out at the standard pace, never together at the record.
TEST_F(MtcRun, forwardStepsContinueTheStreamAtEveryUpdateRate)
{
    for (double fps : { 24.0, 25.0, 29.97, 30.0 })
    {
        for (int updatesPerSecond : { 10, 15, 25, 30, 60 })
        {
            SCOPED_TRACE(testing::Message() << fps << " fps, " << updatesPerSecond << " updates a second");
            rx = {};
            gen.reset();
            countOfLabel.clear();
            quarterFrameSentAt.clear();
            const double startSeconds = 599.3; // crosses a ten-minute boundary
            const int64_t first = static_cast<int64_t>(startSeconds * fps);
            knowLabels(first, first + static_cast<int64_t>(6 * fps) + 2, fps);

            // The engine reports a frame only when its count has changed.
            const auto start = now;
            int64_t last = -1;
            for (int update = 0; update < 5 * updatesPerSecond; ++update)
            {
                runPacerUntil(start + seconds(double(update) / updatesPerSecond));
                const double secs = startSeconds + double(update) / updatesPerSecond;
                const auto count = static_cast<int64_t>(secs * fps);
                if (count == last)
                    continue;
                last = count;
                engineFrame = count;
                gen.frame(labelFor(count, fps), count, fps, true, true);
            }
            drain();

            EXPECT_EQ(rx.fullFrames.size(), 1u);
            ASSERT_FALSE(rx.pieces.empty());
            for (size_t i = 0; i < rx.pieces.size(); ++i)
                ASSERT_EQ(rx.pieces[i], i % 8) << "piece " << i << " out of order";

            // Four quarter frames per frame: eight pieces for every two frames.
            EXPECT_EQ(static_cast<int64_t>(rx.pieces.size()), 4 * (last - first + 1));
            ASSERT_GE(rx.quarterFrameTimes.size(), 20u);
            EXPECT_EQ(countOf(rx.quarterFrameTimes.front().time), first);
            for (size_t i = 1; i < rx.quarterFrameTimes.size(); ++i)
            {
                const auto& q = rx.quarterFrameTimes[i];
                EXPECT_EQ(q.time.rate, mtc::rateCode(fps));
                EXPECT_EQ(countOf(q.time), countOf(rx.quarterFrameTimes[i - 1].time) + 2) << "cycle " << i;
                EXPECT_LE(countOf(q.time) + 1, q.engineFrame) << "describes a frame not reached yet";
            }

            // One quarter frame every quarter of a frame. Until the stream has
            // settled at one record interval behind the deck a record may come
            // after the queue ran dry, so early gaps may be longer; none is
            // ever shorter.
            const auto interval = seconds(0.25 / fps);
            ASSERT_EQ(quarterFrameSentAt.size(), rx.pieces.size());
            int longGapsAfterSettling = 0;
            for (size_t i = 1; i < quarterFrameSentAt.size(); ++i)
            {
                const auto gap = quarterFrameSentAt[i] - quarterFrameSentAt[i - 1];
                ASSERT_GE(gap, interval - 1us) << "piece " << i << " follows too soon";
                if (quarterFrameSentAt[i] - start > 1s)
                    longGapsAfterSettling += gap > interval + 1us;
            }
            EXPECT_EQ(longGapsAfterSettling, 0);
        }
    }
}

TEST_F(MtcRun, silentWhileOfflineOrSwitchedOffThenLocatesOnReturn)
{
    const struct
    {
        bool live, enabled;
    } gated[] = { { false, true }, { true, false }, { false, false } };

    play(100, 25.0);
    play(101, 25.0);
    const auto sent = rx.raw.size();
    feed(110, 25.0); // queued, still unsent when the output goes quiet
    int64_t c = 111;
    for (const auto& g : gated)
        for (int i = 0; i < 5; ++i)
            play(c++, 25.0, g.live, g.enabled);
    EXPECT_EQ(rx.raw.size(), sent);

    play(c, 25.0); // back on: the following frame count still locates afresh
    ASSERT_EQ(rx.fullFrames.size(), 2u);
    EXPECT_EQ(rx.fullFrames.back().time, timeOf(labelFor(c, 25.0), 1));
    EXPECT_EQ(rx.pieces.back(), 3);
}

TEST_F(MtcRun, lostOutputLocatesWhenItReturns)
{
    play(10, 24.0);
    outputOpen = false;
    play(11, 24.0);
    outputOpen = true;
    play(12, 24.0);
    ASSERT_EQ(rx.fullFrames.size(), 2u);
    EXPECT_EQ(rx.fullFrames.back().time, timeOf(labelFor(12, 24.0), 0));
}

// A locate does not wait behind the queued pieces of the old position: the
// full frame goes out next, then the new stream from piece 0.
TEST_F(MtcRun, locatesDropTheQueueAndGoOutAtOnce)
{
    const struct
    {
        double fps;
        int64_t to;
        const char* what;
    } locates[] = { { 25.0, 105, "step back" }, { 25.0, 110, "same frame" },
                    { 25.0, 136, "more than a second ahead" }, { 30.0, 110, "rate change" } };

    for (const auto& l : locates)
    {
        SCOPED_TRACE(l.what);
        rx = {};
        gen.reset();
        play(100, 25.0);
        feed(110, 25.0); // forty pieces to go
        runPacerUntil(now + seconds(0.05));
        const auto sent = rx.raw.size();
        const auto piecesBefore = rx.pieces.size();

        feed(l.to, l.fps);
        gen.pump(now);
        ASSERT_GT(rx.raw.size(), sent);
        ASSERT_EQ(rx.fullFrames.size(), 2u);
        EXPECT_EQ(rx.raw[sent].size(), 10u) << "the full frame is the next message";
        EXPECT_EQ(rx.fullFrames.back().time, timeOf(labelFor(l.to, l.fps), mtc::rateCode(l.fps)));

        drain();
        const std::vector<uint8_t> restarted(rx.pieces.begin() + static_cast<long>(piecesBefore), rx.pieces.end());
        EXPECT_EQ(restarted, (std::vector<uint8_t> { 0, 1, 2, 3 }));
    }
}

// A deck playing faster than real time makes frames faster than the standard
// pace sends them. Rather than drift ever further behind, the stream locates
// again once it is about a second behind the deck.
TEST_F(MtcRun, aStreamFallingASecondBehindLocatesAgain)
{
    const double fps = 25.0, pitch = 1.08;
    const int64_t first = 1000;
    knowLabels(first, first + static_cast<int64_t>(46 * pitch * fps), fps);
    const auto start = now;
    int64_t last = -1;
    for (int update = 0; update < 10 * 45; ++update) // 45 s at 10 records a second
    {
        runPacerUntil(start + seconds(update / 10.0));
        const auto count = first + static_cast<int64_t>(update / 10.0 * pitch * fps);
        if (count == last)
            continue;
        last = count;
        feed(count, fps);
    }
    drain();

    EXPECT_GE(rx.fullFrames.size(), 3u);
    for (const auto& f : rx.fullFrames)
        EXPECT_EQ(countOf(f.time), f.engineFrame) << "locates where the deck is";

    int64_t mostBehind = 0;
    for (const auto& q : rx.quarterFrameTimes)
    {
        EXPECT_LE(countOf(q.time) + 1, q.engineFrame) << "describes a frame not reached yet";
        mostBehind = std::max(mostBehind, q.engineFrame - countOf(q.time));
    }
    // Piece 7 leaves a frame after the frame it describes.
    EXPECT_GE(mostBehind, static_cast<int64_t>(fps)) << "never fell behind: the test shows nothing";
    EXPECT_LE(mostBehind, static_cast<int64_t>(1.25 * fps) + 2);
}

// The pacing thread, on the wall clock: everything queued arrives in order,
// spread out rather than at once.
TEST(MtcPacer, ownThreadSendsEverythingInOrderAtThePace)
{
    using Clock = MidiTimecode::Clock;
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
    for (int64_t c = 300; c <= 318; c += 3) // records at a tenth of the frame rate
        gen.frame(labelFor(c, fps), c, fps, true, true);
    const size_t pieces = 4 * 19;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            const std::lock_guard<std::mutex> hold(lock);
            return got.size() >= pieces + 1;
        },
        30s));

    const std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(got.size(), pieces + 1);
    EXPECT_EQ(got[0].size(), 10u);
    for (size_t i = 1; i < got.size(); ++i)
    {
        ASSERT_EQ(got[i].size(), 2u);
        EXPECT_EQ((got[i][1] >> 4) & 7, static_cast<int>((i - 1) % 8)) << "message " << i;
    }
    // A pacer may run late, but never ahead of the pace.
    const auto interval = std::chrono::duration<double>(0.25 / fps);
    EXPECT_GE(std::chrono::duration<double>(quarterFrameAt.back() - quarterFrameAt.front()).count(),
              double(pieces - 2) * interval.count());
}

TEST(MidiOutputSlot, sendWithoutOutputReportsNothingSent)
{
    MidiOutputSlot slot;
    EXPECT_FALSE(slot.send(juce::MidiMessage::quarterFrame(0, 0)));
    EXPECT_FALSE(slot.open({}));
    EXPECT_EQ(slot.get(), nullptr);
}

