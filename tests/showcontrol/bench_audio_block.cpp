// Cost of one audio block (512 samples at 48 kHz, 10.7 ms of sound) with LTC
// and the click routed to several output channels; and the socket thread's
// share, one deck record, at the rates sources send them, on time and up to
// 100 ms late.
#include "showcontrol/LtcOutput.h"
#include "showcontrol/TimecodeEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr double blockBudgetMs = 1000.0 * blockSize / sampleRate;

void BM_AudioBlock(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const auto audio = juce::File(TINDREL_SOURCE_DIR).getChildFile("Resources/audio");
    Metronome metronome(audio.getChildFile("beat.wav"), audio.getChildFile("downbeat.wav"));
    TimecodeEngine engine;
    LtcOutput ltc;
    AudioRouting routing;
    RoutingSnapshot map;
    for (int ch = 0; ch < channels; ++ch)
        map.type[static_cast<size_t>(ch)] = ch % 2 == 0 ? AudioType::Timecode : AudioType::Metronome; // even: LTC, odd: click
    routing.publish(map);
    TimecodeEngine::Params params;
    params.fps = 25.0;
    params.live = true;
    ltc.prepare(blockSize, sampleRate, params.fps, engine.current().load(), metronome);

    juce::AudioBuffer<float> buffer(channels, blockSize);
    double position = 3600.0;
    int block = 0;
    // Fake time that runs with the samples, so the deck plays at normal speed.
    auto now = DeckMotion::Clock::time_point {} + std::chrono::hours(1);
    const auto blockDuration = std::chrono::duration_cast<DeckMotion::Clock::duration>(
        std::chrono::duration<double>(blockSize / sampleRate));
    double renderSeconds = 0.0;
    for (auto _ : state)
    {
        // The socket thread's share runs here too but is kept out of the timing.
        position += blockSize / sampleRate;
        now += blockDuration;
        engine.setTimecode(position, 0.0f, params, now);
        if (block++ % 4 == 0)
            engine.setBeat(static_cast<uint8_t>(1 + (block / 4) % 4), 125.0);

        const auto start = std::chrono::steady_clock::now();
        ltc.render(buffer, 0, blockSize, routing, true, engine.motion(), engine.beatQueue(), metronome, now);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        renderSeconds += took.count();
    }
    const double perBlockMs = 1000.0 * renderSeconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["budget_pct"] = 100.0 * perBlockMs / blockBudgetMs;
}
BENCHMARK(BM_AudioBlock)->Arg(2)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DeckRecord(benchmark::State& state)
{
    const double recordsPerSecond = static_cast<double>(state.range(0));
    const double lateness = static_cast<double>(state.range(1)) / 1000.0;
    TimecodeEngine engine;
    TimecodeEngine::Params params;
    params.fps = 25.0;
    params.live = true;
    const auto t0 = DeckMotion::Clock::time_point {} + std::chrono::hours(1);
    uint32_t seed = 12345;
    double lastArrival = 0.0;
    long k = 0;
    for (auto _ : state)
    {
        // A pitched deck; each record late by a pseudo-random share of the
        // lateness, never overtaking the one before.
        const double sent = static_cast<double>(k++) / recordsPerSecond;
        seed = seed * 1664525u + 1013904223u;
        const double late = lateness * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
        lastArrival = std::max(lastArrival, sent + late);
        engine.setTimecode(100.0 + 1.06 * sent, 0.0f, params,
                           t0 + std::chrono::duration_cast<DeckMotion::Clock::duration>(std::chrono::duration<double>(lastArrival)));
        benchmark::DoNotOptimize(engine.motion());
    }
}
BENCHMARK(BM_DeckRecord)->Args({ 60, 0 })->Args({ 60, 100 })->Args({ 120, 0 })->Args({ 120, 100 })->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
