// LTC output end to end: positions go through the timecode engine, blocks
// through the audio render, and libltc's decoder reads the routed channel back.
#include "showcontrol/LtcOutput.h"
#include "showcontrol/TimecodeEngine.h"
#include "DeckScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
juce::File clickFile(const char* name)
{
    return juce::File(TINDREL_SOURCE_DIR).getChildFile("Resources/audio").getChildFile(name);
}

std::vector<LTCFrameExt> decode(const std::vector<float>& samples, double sampleRate, double fps)
{
    std::vector<LTCFrameExt> frames;
    LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(sampleRate / fps), 32);
    std::vector<float> chunk;
    for (size_t pos = 0; pos < samples.size(); pos += 1024)
    {
        const size_t n = std::min<size_t>(1024, samples.size() - pos);
        chunk.assign(samples.begin() + static_cast<long>(pos), samples.begin() + static_cast<long>(pos + n));
        ltc_decoder_write_float(decoder, chunk.data(), n, static_cast<ltc_off_t>(pos));
        LTCFrameExt f {};
        while (ltc_decoder_read(decoder, &f))
            frames.push_back(f);
    }
    ltc_decoder_free(decoder);
    return frames;
}

SMPTETimecode timeOf(LTCFrameExt& f)
{
    SMPTETimecode tc {};
    ltc_frame_to_time(&tc, &f.ltc, 0);
    return tc;
}

/** One audio output as the application wires it: engine, LTC, clicks, routing. */
struct Rig
{
    Rig(double sr, double fps, int preparedBlock, bool withClicks = false)
        : sampleRate(sr), metronome(withClicks ? clickFile("beat.wav") : juce::File(),
                                    withClicks ? clickFile("downbeat.wav") : juce::File())
    {
        params.fps = fps;
        params.live = true;
        map.type[0] = AudioType::Timecode;
        routing.publish(map);
        ltc.prepare(preparedBlock, sr, fps, engine.current().load(), metronome);
    }

    using Clock = DeckMotion::Clock;

    /** Fake time: `seconds` after the rig's start. */
    Clock::time_point at(double seconds) const
    {
        return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    Clock::time_point sampleTime() const { return at(static_cast<double>(samplesDone) / sampleRate); }

    /** A deck record arriving at the current sample's time, or at `seconds`. */
    void feed(double position) { engine.setTimecode(position, 0.0f, params, sampleTime()); }
    void feed(double position, double seconds) { engine.setTimecode(position, 0.0f, params, at(seconds)); }

    /** Renders `total` samples in blocks of `block`, before each block a
        record of a deck that was at `t0` at the rig's first sample (half a
        frame ahead, as a source's records are), and returns the given
        channel. A negative start time feeds no records. Fake time runs on
        with the samples. */
    std::vector<float> run(int block, int total, double t0, int channels = 1, int observe = 0)
    {
        juce::AudioBuffer<float> buffer(channels, block);
        std::vector<float> out;
        out.reserve(static_cast<size_t>(total));
        for (int done = 0; done < total; done += block)
        {
            if (t0 >= 0.0)
                feed(t0 + static_cast<double>(samplesDone) / sampleRate + 0.5 / params.fps);
            ltc.render(buffer, 0, block, routing, live, engine.motion(), engine.beatQueue(), metronome, sampleTime());
            samplesDone += block;
            out.insert(out.end(), buffer.getReadPointer(observe), buffer.getReadPointer(observe) + block);
        }
        return out;
    }

    double sampleRate;
    TimecodeEngine engine;
    Metronome metronome;
    LtcOutput ltc;
    RoutingSnapshot map; ///< edit, then publish to `routing`
    AudioRouting routing;
    TimecodeEngine::Params params;
    bool live = true;
    Clock::time_point origin = Clock::time_point {} + std::chrono::hours(1);
    long samplesDone = 0;
};

// Records go through the engine, blocks through the render, on fake time.
void feedRecord(Rig& rig, double position, double arrival)
{
    rig.engine.setTimecode(position, 0.0f, rig.params, rig.at(arrival));
}

void renderBlock(Rig& rig, juce::AudioBuffer<float>& buffer, int block, double blockTime)
{
    rig.ltc.render(buffer, 0, block, rig.routing, true, rig.engine.motion(), rig.engine.beatQueue(), rig.metronome,
                   rig.at(blockTime));
}

float peak(const float* data, size_t n)
{
    float p = 0.0f;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, std::abs(data[i]));
    return p;
}

using EndToEndParam = std::tuple<double, int, double>; // sample rate, block size, fps

class LtcEndToEnd : public ::testing::TestWithParam<EndToEndParam>
{
};

// Frames decode one after another with no gap or repeat, across a minute
// boundary (where 29.97 skips labels), with the drop-frame bit only at 29.97.
TEST_P(LtcEndToEnd, ConsecutiveFrames)
{
    const auto [sr, block, fps] = GetParam();
    const auto rate = Timecode::rateOf(fps);
    const double t0 = 58.5;
    Rig rig(sr, fps, 512);
    // The deck is known to play from the first block on.
    rig.feed(t0 - 1.5 / fps, -2 / fps);
    rig.feed(t0 - 0.5 / fps, -1 / fps);
    const uint64_t first = *Timecode::frameCount(t0, rate);
    rig.ltc.prepare(512, sr, fps, rig.engine.current().load(), rig.metronome);

    constexpr int framesToPlay = 60;
    const auto samples = rig.run(block, static_cast<int>(framesToPlay * sr / fps), t0);
    auto frames = decode(samples, sr, fps);

    ASSERT_GE(frames.size(), static_cast<size_t>(framesToPlay - 3));
    std::optional<uint64_t> previous;
    for (auto& f : frames)
    {
        const auto tc = timeOf(f);
        const auto count = Timecode::toCount(tc, rate);
        ASSERT_TRUE(count.has_value()) << int(tc.mins) << ":" << int(tc.secs) << ":" << int(tc.frame);
        EXPECT_EQ(f.ltc.dfbit, Timecode::isDropFrame(rate) ? 1u : 0u);
        if (previous)
            ASSERT_EQ(*count, *previous + 1) << int(tc.mins) << ":" << int(tc.secs) << ":" << int(tc.frame);
        else
            EXPECT_LE(*count, first + 1); // starts at the current frame
        previous = count;
    }
    EXPECT_GE(*previous, Timecode::toCount(SMPTETimecode { "", 0, 0, 0, 0, 1, 0, 2 }, rate).value_or(0)); // crossed the minute
}

INSTANTIATE_TEST_SUITE_P(Rates, LtcEndToEnd,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0), ::testing::Values(64, 512, 1000, 4096),
                                            ::testing::Values(24.0, 25.0, 29.97, 30.0)),
                         [](const ::testing::TestParamInfo<EndToEndParam>& info) {
                             return "sr" + std::to_string(int(std::get<0>(info.param))) + "_block" + std::to_string(std::get<1>(info.param))
                                    + "_fps" + std::to_string(int(std::get<2>(info.param) * 100));
                         });

TEST(LtcOutput, EncoderBufferHoldsTheSlowestFrame)
{
    LtcOutput ltc;
    EXPECT_FALSE(ltc.hasEncoder());
    // Room for one frame at the slowest encoding speed (0.855 of nominal).
    EXPECT_TRUE(ltc.reset(48000, 25));
    EXPECT_EQ(ltc.encoderBufferSize(), 1 + static_cast<int>(std::ceil(48000 / (25 * LtcOutput::slowestEncodeSpeed))));
    EXPECT_TRUE(ltc.reset(44100, 29.97));
    EXPECT_EQ(ltc.encoderBufferSize(), 1 + static_cast<int>(std::ceil(44100 / (29.97 * LtcOutput::slowestEncodeSpeed))));
    EXPECT_TRUE(ltc.reset(96000, 24)); // grows before reinitialising
    EXPECT_EQ(ltc.encoderBufferSize(), 1 + static_cast<int>(std::ceil(96000 / (24 * LtcOutput::slowestEncodeSpeed))));
    EXPECT_FALSE(ltc.reset(0.0, 25));
    EXPECT_FALSE(ltc.hasEncoder());
}

TEST(LtcOutput, LevelAndGainInEveryBlock)
{
    for (float gain : { 1.0f, 0.5f })
    {
        Rig rig(48000, 25, 512);
        rig.map.tcGain = gain;
        rig.routing.publish(rig.map);
        const auto samples = rig.run(512, 512 * 40, 1.0);
        for (size_t pos = 0; pos < samples.size(); pos += 512)
        {
            const float p = peak(samples.data() + pos, 512);
            ASSERT_NEAR(p, 0.5547f * gain, 0.01f * gain) << "block at " << pos;
        }
    }
}

TEST(LtcOutput, RoutingToSeveralChannelsAndSilence)
{
    Rig rig(48000, 25, 512, true);
    ASSERT_TRUE(rig.metronome.clicksLoaded());
    rig.map.type[1] = AudioType::Metronome;
    rig.map.type[2] = AudioType::Timecode; // second LTC channel
    rig.map.type[3] = AudioType::None;     // explicitly nothing
    rig.map.type[4] = static_cast<AudioType>(7); // unknown value carries nothing; channel 5 has no entry
    rig.routing.publish(rig.map);
    rig.engine.setBeat(1, 120);

    juce::AudioBuffer<float> buffer(6, 512);
    for (int ch = 0; ch < 6; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.3f, 512); // stale data must go
    rig.ltc.render(buffer, 0, 512, rig.routing, true, rig.engine.motion(), rig.engine.beatQueue(), rig.metronome,
                   rig.sampleTime());

    EXPECT_GT(peak(buffer.getReadPointer(0), 512), 0.5f);
    EXPECT_EQ(0, std::memcmp(buffer.getReadPointer(0), buffer.getReadPointer(2), 512 * sizeof(float)));
    EXPECT_GT(peak(buffer.getReadPointer(1), 512), 0.1f);
    EXPECT_NE(0, std::memcmp(buffer.getReadPointer(0), buffer.getReadPointer(1), 512 * sizeof(float)));
    for (int ch : { 3, 4, 5 })
        EXPECT_EQ(peak(buffer.getReadPointer(ch), 512), 0.0f) << "channel " << ch;
}

TEST(LtcOutput, OffLineIsSilentAndDrainsSoGoingLiveStartsFromNow)
{
    Rig rig(48000, 25, 512, true);
    rig.map.type[1] = AudioType::Metronome;
    rig.routing.publish(rig.map);
    rig.live = false;
    // The deck plays, then stands at frame 105.
    for (uint64_t n = 100; n <= 110; ++n)
    {
        rig.feed((std::min<uint64_t>(n, 105) + 0.5) / 25.0);
        rig.samplesDone += 1920;
    }
    rig.engine.setBeat(2, 120);

    juce::AudioBuffer<float> buffer(2, 512);
    rig.ltc.render(buffer, 0, 512, rig.routing, false, rig.engine.motion(), rig.engine.beatQueue(), rig.metronome,
                   rig.sampleTime());
    EXPECT_EQ(peak(buffer.getReadPointer(0), 512), 0.0f);
    EXPECT_EQ(peak(buffer.getReadPointer(1), 512), 0.0f);
    DeckMotion left;
    EXPECT_FALSE(rig.engine.motion().read(left)) << "the newest motion was taken";
    EXPECT_EQ(rig.engine.beatQueue().sizeApprox(), 0u);

    // Live again with the deck standing still: the newest frame repeats.
    rig.live = true;
    auto frames = decode(rig.run(512, 1920 * 10, -1.0), 48000, 25);
    ASSERT_GE(frames.size(), 7u);
    for (auto& f : frames)
        EXPECT_EQ(Timecode::toCount(timeOf(f), Timecode::Rate::Fps25), 105u);
}

TEST(LtcOutput, FlushRestartsAtAFrameBoundaryWithTheNextQueuedFrame)
{
    Rig rig(48000, 25, 512);
    rig.feed(10.02);
    rig.run(512, 512 * 7, -1.0); // stops in the middle of a frame

    rig.ltc.flush(rig.engine.selectDeck(2));
    rig.feed(100.02);
    auto frames = decode(rig.run(512, 1920 * 10, -1.0), 48000, 25);
    ASSERT_GE(frames.size(), 8u);
    for (auto& f : frames)
        EXPECT_EQ(Timecode::toCount(timeOf(f), Timecode::Rate::Fps25), 2500u);
}

TEST(LtcOutput, NoEncoderOrNoPrepareMeansSilence)
{
    TimecodeEngine engine;
    Metronome metronome { juce::File(), juce::File() };
    AudioRouting routing;
    RoutingSnapshot map;
    map.type[0] = AudioType::Timecode;
    routing.publish(map);
    juce::AudioBuffer<float> buffer(1, 256);
    buffer.clear();

    const auto now = DeckMotion::Clock::now();
    LtcOutput unprepared;
    unprepared.render(buffer, 0, 256, routing, true, engine.motion(), engine.beatQueue(), metronome, now);
    EXPECT_EQ(peak(buffer.getReadPointer(0), 256), 0.0f);

    LtcOutput zeroRate;
    zeroRate.prepare(256, 0.0, 25, engine.current().load(), metronome);
    zeroRate.render(buffer, 0, 256, routing, true, engine.motion(), engine.beatQueue(), metronome, now);
    EXPECT_EQ(peak(buffer.getReadPointer(0), 256), 0.0f);
}

// The message thread changes frame rate, sample rate and block size while the
// audio thread renders and the socket thread queues frames. Under
// ThreadSanitizer this shows the encoder is never touched by two threads; here
// it also shows every block stays in range and the final rates encode cleanly.
TEST(LtcOutput, RateChangesWhileTheCallbackRuns)
{
    TimecodeEngine engine;
    Metronome metronome { clickFile("beat.wav"), clickFile("downbeat.wav") };
    LtcOutput ltc;
    AudioRouting routing;
    RoutingSnapshot map;
    map.type[0] = AudioType::Timecode;
    map.type[1] = AudioType::Metronome;
    routing.publish(map);
    ltc.prepare(512, 44100, 30, engine.current().load(), metronome);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, badBlocks { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 1024);
        while (running.load())
        {
            ltc.render(buffer, 0, 1024, routing, true, engine.motion(), engine.beatQueue(), metronome,
                       DeckMotion::Clock::now());
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* d = buffer.getReadPointer(ch);
                for (int i = 0; i < 1024; ++i)
                    if (! std::isfinite(d[i]) || std::abs(d[i]) > 1.0f)
                    {
                        badBlocks.fetch_add(1);
                        break;
                    }
            }
            blocks.fetch_add(1);
        }
    });
    std::thread socket([&] {
        TimecodeEngine::Params params;
        params.fps = 30;
        for (int i = 0; running.load(); ++i)
        {
            engine.setTimecode(i * 0.011, 0.0f, params);
            engine.setBeat(static_cast<uint8_t>(1 + (i / 20) % 4), 120);
            std::this_thread::yield();
        }
    });

    const struct { double sr, fps; int block; } configs[] = {
        { 44100, 30, 512 }, { 96000, 24, 256 }, { 48000, 29.97, 1024 }, { 44100, 25, 64 }, { 96000, 24, 512 },
    };
    for (int round = 0; round < 60; ++round)
    {
        const auto& c = configs[round % 5];
        if (round % 3 == 0)
            ltc.prepare(c.block, c.sr, c.fps, engine.current().load(), metronome);
        else
            ltc.reset(c.sr, c.fps);
        if (round % 4 == 0)
            ltc.flush(0);
        const int seen = blocks.load();
        ASSERT_TRUE(testing_support::waitUntil([&] { return blocks.load() > seen + 1; }, std::chrono::seconds(5)));
    }
    running = false;
    audio.join();
    socket.join();
    EXPECT_EQ(badBlocks.load(), 0);

    // The last configuration (96 kHz, 24 fps) encodes consecutive frames.
    TimecodeEngine fresh;
    TimecodeEngine::Params params;
    params.fps = 24;
    const auto t0 = DeckMotion::Clock::time_point {} + std::chrono::hours(1);
    const auto at = [&](int samples) {
        return t0 + std::chrono::duration_cast<DeckMotion::Clock::duration>(std::chrono::duration<double>(samples / 96000.0));
    };
    fresh.setTimecode(5.01, 0.0f, params, at(0));
    ltc.prepare(512, 96000, 24, fresh.current().load(), metronome);
    std::vector<float> samples;
    juce::AudioBuffer<float> buffer(1, 512);
    for (int done = 0; done < 4000 * 30; done += 512)
    {
        fresh.setTimecode(5.01 + (done + 512) / 96000.0 + 0.5 / 24, 0.0f, params, at(done));
        ltc.render(buffer, 0, 512, routing, true, fresh.motion(), fresh.beatQueue(), metronome, at(done));
        samples.insert(samples.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 512);
    }
    auto frames = decode(samples, 96000, 24);
    ASSERT_GE(frames.size(), 27u);
    for (size_t i = 2; i < frames.size(); ++i) // the first frame stands: one record tells no motion
        ASSERT_EQ(Timecode::toCount(timeOf(frames[i]), Timecode::Rate::Fps24),
                  *Timecode::toCount(timeOf(frames[i - 1]), Timecode::Rate::Fps24) + 1);
}
} // namespace

// A settings save while live swaps the whole routing map: the message thread
// publishes two maps in turn while the audio thread renders, and every block
// plays one of them whole, never some channels of each.
TEST(LtcOutput, EachBlockPlaysOneWholeRoutingMap)
{
    constexpr int channels = 256, block = 32;
    Settings everyChannel, noChannel;
    for (int ch = 0; ch < channels; ++ch)
        everyChannel.routing[static_cast<uint8_t>(ch)] = AudioType::Timecode;
    everyChannel.tcGain = noChannel.tcGain = 1.0;
    everyChannel.mtGain = noChannel.mtGain = 1.0;

    TimecodeEngine engine;
    Metronome metronome { juce::File(), juce::File() };
    LtcOutput ltc;
    AudioRouting routing;
    routing.publish(everyChannel);
    ltc.prepare(block, 48000, 25, engine.current().load(), metronome);

    std::atomic<bool> running { true };
    std::thread messageThread([&] {
        while (running.load())
        {
            routing.publish(noChannel);
            routing.publish(everyChannel);
        }
    });

    juce::AudioBuffer<float> buffer(channels, block);
    int blocks = 0, whole = 0, silent = 0, mixed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((blocks < 20000 || whole == 0 || silent == 0) && std::chrono::steady_clock::now() < deadline)
    {
        ltc.render(buffer, 0, block, routing, true, engine.motion(), engine.beatQueue(), metronome,
                   DeckMotion::Clock::now());
        int playing = 0;
        for (int ch = 0; ch < channels; ++ch)
            playing += peak(buffer.getReadPointer(ch), block) > 0.0f ? 1 : 0;
        ++blocks;
        (playing == channels ? whole : playing == 0 ? silent : mixed) += 1;
    }
    running = false;
    messageThread.join();

    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
    EXPECT_GT(whole, 0);
    EXPECT_GT(silent, 0);
}

// A deck playing at a pitch, or an audio clock a little off the system clock,
// on fake time: deck records arrive 30 times a second (a few ms late now and
// then), audio blocks come at the audio clock's pace, and a reader decodes the
// output. After the first second every label is within one block plus one
// frame of the deck at the frame's first sample, and labels step by one.
namespace
{
struct FollowCase
{
    const char* name;
    double pitch; ///< deck speed - 1
    double ppm;   ///< audio clock's error: positive runs fast
    int block;
    double seconds;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name << " block " << c.block; }

class LtcFollowsDeck : public ::testing::TestWithParam<FollowCase>
{
};

TEST_P(LtcFollowsDeck, LabelsStepByOneWithinABlockAndAFrame)
{
    const auto& c = GetParam();
    const double sr = 48000.0, fps = 25.0, start = 100.0;
    const double audioRate = sr * (1.0 + c.ppm * 1e-6); // samples per real second
    const int total = static_cast<int>(c.seconds * audioRate);
    Rig rig(sr, fps, c.block);
    juce::AudioBuffer<float> buffer(1, c.block);
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(total + c.block));

    const double recordPeriod = 1.0 / 30.0;
    const auto deckAt = [&](double t) { return start + (1.0 + c.pitch) * t; };
    long record = 0;
    for (long done = 0; done < total; done += c.block)
    {
        const double blockTime = static_cast<double>(done) / audioRate;
        for (;; ++record)
        {
            const double sentAt = static_cast<double>(record) * recordPeriod;
            const double arrival = sentAt + ((record * 7) % 5 == 0 ? 0.004 : 0.0005);
            if (arrival > blockTime)
                break;
            feedRecord(rig, deckAt(sentAt), arrival);
        }
        renderBlock(rig, buffer, c.block, blockTime);
        samples.insert(samples.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + c.block);
    }

    auto frames = decode(samples, sr, fps);
    ASSERT_GT(frames.size(), static_cast<size_t>(fps * (c.seconds - 2.0)));
    const double bound = c.block / sr + 1.0 / fps;
    double worstLag = 0.0, mostAhead = 0.0;
    int skips = 0, repeats = 0, checked = 0;
    std::optional<uint64_t> previous;
    for (auto& f : frames)
    {
        const auto label = Timecode::toCount(timeOf(f), Timecode::Rate::Fps25);
        ASSERT_TRUE(label.has_value());
        const double at = static_cast<double>(f.off_start) / audioRate;
        if (at >= 1.0)
        {
            const double lag = deckAt(at) - static_cast<double>(*label) / fps; // >= 0: the label trails
            worstLag = std::max(worstLag, lag);
            mostAhead = std::min(mostAhead, lag);
            if (previous)
            {
                skips += *label > *previous + 1;
                repeats += *label <= *previous;
            }
            ++checked;
        }
        previous = label;
    }
    RecordProperty("worst_lag_ms", static_cast<int>(worstLag * 1000));
    std::printf("[ figures ] %s block %d: lag %.1f..%.1f ms (bound %.1f), skips %d, repeats %d, frames %d\n", c.name,
                c.block, mostAhead * 1000, worstLag * 1000, bound * 1000, skips, repeats, checked);
    EXPECT_LE(worstLag, bound);
    EXPECT_GE(mostAhead, -bound);
    EXPECT_EQ(skips, 0);
    EXPECT_EQ(repeats, 0);
}

std::vector<FollowCase> followCases()
{
    std::vector<FollowCase> cases;
    for (int block : { 64, 512, 8192 })
    {
        cases.push_back({ "pitchMinus8", -0.08, 0.0, block, 8.0 });
        cases.push_back({ "pitchMinus2", -0.02, 0.0, block, 8.0 });
        cases.push_back({ "pitch0", 0.0, 0.0, block, 8.0 });
        cases.push_back({ "pitchPlus2", 0.02, 0.0, block, 8.0 });
        cases.push_back({ "pitchPlus8", 0.08, 0.0, block, 8.0 });
        cases.push_back({ "audioClock100ppmSlow", 0.0, -100.0, block, 600.0 }); // ten minutes: the drift adds up
        cases.push_back({ "audioClock100ppmFast", 0.0, 100.0, block, 600.0 });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LtcFollowsDeck, ::testing::ValuesIn(followCases()),
                         [](const ::testing::TestParamInfo<FollowCase>& info) {
                             return std::string(info.param.name) + "_block" + std::to_string(info.param.block);
                         });
} // namespace

// The deck moving as real decks move: backwards, standing, braking, changing
// pitch, before zero, with repeated or stair-stepped positions, few, late or
// damaged records. Records go through the engine in arrival order and blocks
// through the render on fake time; a reader decodes the output, and every
// label of the run is judged: labels step by one, within a frame of the frame
// a steadily playing deck is in; stand while the deck runs back; never go back
// unless the deck went back, nor skip; hold near a standing deck's own frame
// and go on from there when it plays again; hold zero before the track's start.
namespace
{
class LtcFollowsDeckMotion : public ::testing::TestWithParam<deck_script::Row>
{
};

/** Run `k` of a row: records through the engine in arrival order, blocks
    through the render on fake time, the decoded labels judged; and, into
    `labels`, those Art-Net, TCNet and the timecode shown took on the way. */
deck_script::Verdict judgeLtcRun(const deck_script::Row& c, int k, deck_script::Verdict* labels = nullptr)
{
    const double sr = 48000.0;
    const auto deck = c.run(k);
    const int block = c.block(k);
    const double fps = c.rate(k);
    const auto rate = Timecode::rateOf(fps);
    Rig rig(sr, fps, block);
    rig.engine.selectDeck(1);
    // The outputs that send a label as the frame changes, and the label shown.
    std::vector<deck_script::Shown> artNet, tcNet, shown;
    double arrival = 0.0;
    const auto countOf = [&](const SMPTETimecode& tc) {
        return static_cast<int64_t>(Timecode::toCount(tc, rate).value_or(0));
    };
    rig.params.sendArtNet = rig.params.sendTcNet = true;
    rig.engine.onArtNet = [&](const SMPTETimecode& tc, Timecode::Rate) { artNet.push_back({ countOf(tc), arrival }); };
    rig.engine.onTcNet = [&](const SMPTETimecode& tc, Timecode::Rate) { tcNet.push_back({ countOf(tc), arrival }); };
    const std::vector<int> delivered = c.delivered.empty() ? std::vector<int> { block } : c.delivered;
    const int longest = *std::max_element(delivered.begin(), delivered.end());
    juce::AudioBuffer<float> buffer(1, longest);
    std::vector<float> samples;
    const auto records = deck_script::records(deck);
    size_t next = 0, call = 0;
    bool selected = false;
    for (long done = 0; static_cast<double>(done) / sr < deck.seconds; done += delivered[call++ % delivered.size()])
    {
        const int n = delivered[call % delivered.size()];
        const double blockTime = static_cast<double>(done) / sr;
        for (; next < records.size() && records[next].arrival <= blockTime; ++next)
        {
            const auto& r = records[next];
            if (! selected && deck.selectedOtherAt(r.arrival))
            {
                // As the app does when the operator selects another deck.
                rig.ltc.flush(rig.engine.selectDeck(2));
                selected = true;
            }
            arrival = r.arrival;
            rig.engine.setTimecode(r.deck, r.position, 0.0f, rig.params, rig.at(r.arrival));
            const int64_t now = countOf(rig.engine.current().load());
            if (shown.empty() || shown.back().count != now)
                shown.push_back({ now, r.arrival });
        }
        renderBlock(rig, buffer, n, blockTime);
        samples.insert(samples.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    }

    std::vector<deck_script::Shown> decoded;
    for (auto& f : decode(samples, sr, fps))
    {
        const auto label = Timecode::toCount(timeOf(f), rate);
        if (! label.has_value())
        {
            ADD_FAILURE() << "a label that is no time";
            return {};
        }
        decoded.push_back({ static_cast<int64_t>(*label), static_cast<double>(f.off_start) / sr });
    }

    const double frame = 1.0 / fps;
    deck_script::Rules rules;
    rules.fps = fps;
    rules.everyFrame = true;
    // Each label trails the deck by at least a block.
    rules.within = 1.0 + longest / sr * fps;
    // A turn is known one record later, and a frame already begun plays out.
    rules.turnGrace = 1.0 / deck.recordsPerSecond + deck.jitter + frame;
    // A start is known one record later; the frame then playing ends, and the
    // next one is the deck's own: within a block and a frame. A stop is known
    // once a change of position is overdue, and the label may go on by what
    // one more change would have shown; a new speed is known once measured.
    rules.settleStart = 1.0 / deck.recordsPerSecond + deck.jitter + 2 * frame + longest / sr;
    rules.settleStop = 2 * deck.longestWait() + rules.settleStart;
    rules.settlePitch = deck_script::pitchSettleFor(deck);
    if (labels != nullptr)
        for (const auto* sent : { &artNet, &tcNet, &shown })
            labels->add(deck_script::judgeLabels(deck, fps, rules.turnGrace, *sent));
    return deck_script::judge(deck, rules, decoded);
}

TEST_P(LtcFollowsDeckMotion, LabelsAsTheDeckMoves)
{
    const auto& c = GetParam();
    deck_script::Verdict verdict, labels;
    for (int k = 0; k < c.runs(); ++k)
    {
        const auto one = judgeLtcRun(c, k, &labels);
        const auto deck = c.run(k);
        if (c.runs() > 1)
            one.print(deck.name + " run " + std::to_string(k) + " at " + std::to_string(c.rate(k)) + " fps, block "
                      + std::to_string(c.block(k)) + (c.delivered.empty() ? "" : " (delivered otherwise)"));
        verdict.add(one);
    }
    verdict.print(c.deck.name);
    labels.print(c.deck.name + ": Art-Net, TCNet and the timecode shown");
    EXPECT_EQ(labels.stepsBack, 0) << "a label went back where the deck did not";
    EXPECT_EQ(labels.ahead, 0) << "a label ahead of the deck";
    EXPECT_GT(verdict.forwardChecked, static_cast<int>(c.fps));
    EXPECT_EQ(verdict.badSteps, 0);
    EXPECT_EQ(verdict.farOff, 0);
    EXPECT_EQ(verdict.movesWhileBack, 0);
    EXPECT_EQ(verdict.stepsBack, 0);
    EXPECT_EQ(verdict.skips, 0);
    EXPECT_EQ(verdict.standingOff, 0);
    EXPECT_EQ(verdict.standingMoves, 0);
    EXPECT_EQ(verdict.resumeOff, 0);
    EXPECT_EQ(verdict.pastZero, 0);
    EXPECT_EQ(verdict.ahead, 0);
    EXPECT_EQ(verdict.relocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LtcFollowsDeckMotion, ::testing::ValuesIn(deck_script::everyWayADeckMoves()),
                         [](const ::testing::TestParamInfo<deck_script::Row>& info) { return info.param.deck.name; });

// A three-second pause at 60 records a second with records up to 50 ms late,
// from many seeded streams: LTC holds no further past where the deck stopped
// than a record could first show it playing on (the stop lies late in a frame
// at 29.97 fps). Records that come late never make it run further: once a
// record repeats the position where every record used to change it, the deck
// was there when that record was sent.
TEST(LtcPause, HoldsNearTheStopWithRecordsUpTo50msLate)
{
    const struct
    {
        double fps;
        double holds; // frames past the deck's own at most
    } table[] = { { 25.0, 2.0 }, { 29.97, 3.0 } };
    for (const auto& row : table)
    {
        double worst = 0.0;
        uint32_t worstSeed = 0;
        for (uint32_t k = 40; k < 76; ++k)
        {
            deck_script::Script deck { "pause", 100.37, { { 5.0, 1.0 }, { 8.0, 0.0 }, { 1e9, 1.0 } }, 11.0, 60.0, 0.0, 0.05 };
            deck.seed = k * 2654435761u;
            const auto v = judgeLtcRun({ deck, row.fps, {}, 1, { 512 } }, 0);
            EXPECT_EQ(v.stepsBack + v.skips + v.standingMoves, 0) << "seed " << deck.seed;
            if (v.worstStanding > worst)
            {
                worst = v.worstStanding;
                worstSeed = deck.seed;
            }
        }
        std::printf("[ figures ] %.2f fps: held up to %.0f frames past the stop\n", row.fps, worst);
        EXPECT_LE(worst, row.holds) << row.fps << " fps, seed " << worstSeed;
    }
}

// Devices that deliver other blocks than the output was prepared for: longer
// (the render goes in pieces), shorter, or another length every call (a
// server changing its buffer while running). Steady play, a pitched deck and
// a pause, with the few milliseconds of lateness any network has.
std::vector<deck_script::Row> otherBlocksThanPrepared()
{
    using deck_script::Script;
    const struct
    {
        const char* name;
        int prepared;
        std::vector<int> delivered;
    } devices[] = {
        { "Prepared512Given2048", 512, { 2048 } },
        { "Prepared2048Given512", 2048, { 512 } },
        { "Prepared512GivenAnotherEveryCall", 512, { 512, 2048, 256, 1024, 64, 2048, 128 } },
    };
    std::vector<deck_script::Row> rows;
    for (const auto& d : devices)
    {
        const auto row = [&](const char* what, Script s) {
            s.name = std::string(what) + d.name;
            s.jitter = 0.008;
            deck_script::Row r { s, 25.0, { 24.0, 25.0, 29.97, 30.0 }, 2, { d.prepared } };
            r.delivered = d.delivered;
            return r;
        };
        rows.push_back(row("steadyPlay", { "", 100.37, { { 1e9, 1.0 } }, 10.0, 60.0 }));
        rows.push_back(row("pitchMinus8At30RecordsASecond", { "", 100.37, { { 1e9, 0.92 } }, 10.0, 30.0 }));
        rows.push_back(row("pause", { "", 100.37, { { 5.0, 1.0 }, { 8.0, 0.0 }, { 1e9, 1.0 } }, 11.0, 60.0 }));
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(OtherBlocks, LtcFollowsDeckMotion, ::testing::ValuesIn(otherBlocksThanPrepared()),
                         [](const ::testing::TestParamInfo<deck_script::Row>& info) { return info.param.deck.name; });
} // namespace

// Another deck selected: the label stands until the new deck's motion comes,
// whatever the old deck's motion does meanwhile (a record of the old deck the
// socket thread handled just before it saw the selection, playing on or
// jumping); then it locates once to the new deck and runs on by one.
TEST(LtcOutput, ADeckChangeWaitsForTheNewDecksMotion)
{
    for (const double oldDeckJumps : { 0.0, 5.0 })
    {
        SCOPED_TRACE(oldDeckJumps > 0.0 ? "the old deck jumps" : "the old deck plays on");
        constexpr int block = 512;
        constexpr double sr = 48000.0, fps = 25.0, selectAt = 2.0, newDeckFrom = 2.3;
        Rig rig(sr, fps, block);
        rig.engine.selectDeck(1);
        DeckMotion published; // what the engine handed over last
        rig.engine.onMidi = [&](const DeckMotion& m, Timecode::Rate, bool) { published = m; };
        juce::AudioBuffer<float> buffer(1, block);
        std::vector<float> samples;
        long record1 = 0, record2 = 0;
        bool selected = false;
        for (long done = 0; static_cast<double>(done) / sr < 4.0; done += block)
        {
            const double now = static_cast<double>(done) / sr;
            for (; record1 / 60.0 < std::min(now, selectAt); ++record1)
                rig.engine.setTimecode(1, 100.0 + record1 / 60.0, 0.0f, rig.params, rig.at(record1 / 60.0 + 0.002));
            if (! selected && now >= selectAt)
            {
                selected = true;
                const auto selection = rig.engine.selectDeck(2);
                rig.ltc.flush(selection);
                DeckMotion old = published;
                const auto late = rig.at(selectAt) - old.at;
                old.position += oldDeckJumps + 1.0 * std::chrono::duration<double>(late).count();
                old.reach += oldDeckJumps + 1.0 * std::chrono::duration<double>(late).count();
                old.at = old.heard = rig.at(selectAt);
                old.standsAfter = rig.at(selectAt + 1.0);
                if (oldDeckJumps > 0.0)
                {
                    ++old.epoch;
                    ++old.backs;
                }
                rig.engine.motion().publish(old);
            }
            for (; newDeckFrom + record2 / 60.0 < now; ++record2)
                rig.engine.setTimecode(2, 300.0 + newDeckFrom + record2 / 60.0, 0.0f, rig.params,
                                       rig.at(newDeckFrom + record2 / 60.0 + 0.002));
            renderBlock(rig, buffer, block, now);
            samples.insert(samples.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }

        std::optional<int64_t> held, previous;
        int relocations = 0, badSteps = 0;
        for (auto& f : decode(samples, sr, fps))
        {
            const auto count = static_cast<int64_t>(Timecode::toCount(timeOf(f), Timecode::Rate::Fps25).value_or(0));
            const double at = static_cast<double>(f.off_start) / sr;
            if (at > selectAt + 1.0 / fps && at < newDeckFrom)
            {
                if (! held)
                    held = count;
                EXPECT_EQ(count, *held) << "at " << at << " s, before the new deck's motion came";
            }
            if (at > newDeckFrom + 2.0 / fps && previous)
            {
                const double deckFrames = (300.0 + at) * fps;
                EXPECT_LE(std::abs(static_cast<double>(count) - deckFrames), 2.0 + block / sr * fps) << "at " << at;
                relocations += *previous < 7000;
                badSteps += *previous >= 7000 && count != *previous + 1;
            }
            previous = count;
        }
        ASSERT_TRUE(held.has_value());
        EXPECT_NEAR(static_cast<double>(*held), 102.0 * fps, 2.0) << "the old deck's frame holds";
        EXPECT_LE(relocations, 1);
        EXPECT_EQ(badSteps, 0);
    }
}
