// Latency from a position update that passes a cue to the first statement of
// its script (the worker's wait included), and the socket thread's cost of a
// trigger check that passes nothing.
#include "cues/ScriptingEngine.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

namespace
{
using Clock = std::chrono::steady_clock;

std::unique_ptr<ScriptingEngine> makeEngine()
{
    ScriptingEngine::Options options;
    options.loadExtensions = false;
    auto engine = std::make_unique<ScriptingEngine>(options);
    engine->selectDeck(1);
    return engine;
}

void BM_CueToScriptStart(benchmark::State& state)
{
    testing_support::TempHome home;
    auto engine = makeEngine();

    std::atomic<int64_t> startedAt { 0 };
    engine->setMidiSink([&](const juce::MidiMessage&) {
        startedAt.store(Clock::now().time_since_epoch().count());
    });
    engine->registerAll({ { "sendMidiCC(1, 1, 1)\nlocal t = {} for i = 1, 100 do t[i] = i end", 10.0, "Track", "cue" } });
    engine->setDeckTrack(1, "Track");
    engine->enabled = true;
    engine->checkTriggers(1, 9.0);

    std::vector<double> latencies;
    for (auto _ : state)
    {
        startedAt.store(0);
        const auto passed = Clock::now();
        engine->checkTriggers(1, 10.04);
        while (startedAt.load() == 0)
            std::this_thread::yield();
        const auto latency = Clock::time_point(Clock::duration(startedAt.load())) - passed;
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        latencies.push_back(std::chrono::duration<double, std::milli>(latency).count());

        engine->waitForIdle(std::chrono::seconds(5));
        engine->checkTriggers(1, 9.0); // jump back so the cue can be passed again
        // Let the worker settle into its wait, as it is between cues in a show.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }

    std::sort(latencies.begin(), latencies.end());
    if (! latencies.empty())
    {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
        state.counters["worst_ms"] = latencies.back();
    }
}
BENCHMARK(BM_CueToScriptStart)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_CheckTriggersPassingNothing(benchmark::State& state)
{
    testing_support::TempHome home;
    auto engine = makeEngine();
    std::vector<ScriptingEngine::CueScript> cues;
    for (int i = 0; i < state.range(0); ++i)
        cues.push_back({ "local a = " + std::to_string(i), 1000.0 + i, "Track", "cue" });
    engine->registerAll(cues);
    engine->setDeckTrack(1, "Track");
    engine->enabled = true;

    double position = 0.0;
    for (auto _ : state)
    {
        position += 0.04;
        if (position > 900.0)
            position = 0.0;
        engine->checkTriggers(1, position);
    }
}
BENCHMARK(BM_CheckTriggersPassingNothing)->Arg(10)->Arg(200);
} // namespace

BENCHMARK_MAIN();
