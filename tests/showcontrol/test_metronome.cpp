// Click rules: which sound plays on which beat, restarts only on a change of
// beat number, resampling to the device rate, and missing files.
#include "showcontrol/LtcOutput.h"
#include "showcontrol/Metronome.h"
#include "showcontrol/TimecodeEngine.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
// Flat sounds make the playing one recognisable by its sample value.
void writeFlatWav(const juce::File& file, float value, int length, double rate = 48000.0)
{
    juce::AudioBuffer<float> buffer(1, length);
    juce::FloatVectorOperations::fill(buffer.getWritePointer(0), value, length);
    file.deleteFile();
    auto* stream = file.createOutputStream().release();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, rate, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(buffer, 0, length);
}

constexpr float beatValue = 0.25f;
constexpr float downbeatValue = 0.5f;
constexpr int beatLength = 100;
constexpr int downbeatLength = 150;
constexpr int block = 64;

class MetronomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFlatWav(beatFile(), beatValue, beatLength);
        writeFlatWav(downbeatFile(), downbeatValue, downbeatLength);
    }
    juce::File beatFile() const { return home.home().getChildFile("beat.wav"); }
    juce::File downbeatFile() const { return home.home().getChildFile("downbeat.wav"); }

    testing_support::TempHome home;
};

struct Step
{
    std::optional<uint8_t> offer; // beat handed over before the block
    float value;                  // first sample of the block (0: silent)
    int soundingSamples;          // non-zero samples in the block
};

TEST_F(MetronomeTest, BeatSequence)
{
    Metronome m(beatFile(), downbeatFile());
    ASSERT_TRUE(m.clicksLoaded());
    m.prepare(48000);
    SpscQueue<uint8_t> beats(1);

    const Step steps[] = {
        { std::nullopt, 0.0f, 0 },             // nothing before the first beat
        { 1, downbeatValue, block },           // downbeat on 1
        { std::nullopt, downbeatValue, block }, // keeps playing across blocks
        { 1, downbeatValue, downbeatLength - 2 * block }, // same beat again: not restarted
        { 1, 0.0f, 0 },                        // played out: silent until the number changes
        { 2, beatValue, block },               // beat on 2
        { 3, beatValue, block },               // a change cuts the sound and restarts it
        { std::nullopt, beatValue, beatLength - block },
        { 0, 0.0f, 0 },                        // out of range: ignored
        { 5, 0.0f, 0 },
        { 4, beatValue, block },
        { 1, downbeatValue, block },
    };
    std::vector<float> out(block);
    int index = 0;
    for (const auto& s : steps)
    {
        if (s.offer)
            ASSERT_TRUE(beats.tryEnqueue(*s.offer));
        std::fill(out.begin(), out.end(), 0.0f);
        m.render(out.data(), block, beats, 1.0f);
        const auto sounding = static_cast<int>(std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
        EXPECT_NEAR(out[0], s.value, 1.0e-4f) << "step " << index;
        EXPECT_EQ(sounding, s.soundingSamples) << "step " << index;
        ++index;
    }
}

TEST_F(MetronomeTest, GainAndResampling)
{
    Metronome m(beatFile(), downbeatFile());
    SpscQueue<uint8_t> beats(1);
    m.prepare(96000);
    EXPECT_EQ(m.beatLength(), 2 * beatLength);
    EXPECT_EQ(m.downbeatLength(), 2 * downbeatLength);

    beats.tryEnqueue(2);
    std::vector<float> out(block, 0.0f);
    m.render(out.data(), block, beats, 0.5f);
    EXPECT_NEAR(out[0], beatValue * 0.5f, 1.0e-4f);

    m.prepare(44100);
    EXPECT_NEAR(m.beatLength(), beatLength * 44100 / 48000, 1);
}

TEST_F(MetronomeTest, OneMissingFileSilencesOnlyTheClicks)
{
    beatFile().deleteFile();
    Metronome m(beatFile(), downbeatFile());
    EXPECT_FALSE(m.clicksLoaded());

    TimecodeEngine engine;
    LtcOutput ltc;
    AudioRouting routing;
    RoutingSnapshot map;
    map.type[0] = AudioType::Timecode;
    map.type[1] = AudioType::Metronome;
    routing.publish(map);
    ltc.prepare(512, 48000, 25, engine.current().load(), m);
    engine.beatQueue().tryEnqueue(1);

    juce::AudioBuffer<float> buffer(2, 512);
    ltc.render(buffer, 0, 512, routing, true, engine.motion(), engine.beatQueue(), m, DeckMotion::Clock::now());
    EXPECT_GT(buffer.getMagnitude(0, 0, 512), 0.5f);
    EXPECT_EQ(buffer.getMagnitude(1, 0, 512), 0.0f);
}

TEST_F(MetronomeTest, UnreadableFileSilencesTheClicks)
{
    beatFile().replaceWithText("not a sound");
    EXPECT_FALSE(Metronome(beatFile(), downbeatFile()).clicksLoaded());
}

TEST(MetronomeResources, ShippedClicksLoadAndDiffer)
{
    const auto audio = juce::File(TINDREL_SOURCE_DIR).getChildFile("Resources/audio");
    Metronome m(audio.getChildFile("beat.wav"), audio.getChildFile("downbeat.wav"));
    ASSERT_TRUE(m.clicksLoaded());
    m.prepare(48000);
    EXPECT_GT(m.beatLength(), 0);
    EXPECT_NE(m.beatLength(), m.downbeatLength());
    EXPECT_LT(m.downbeatLength(), 48000 / 4); // a click, not a tone
}
} // namespace
