// How a script written to exhaust the Lua state is stopped: the time from the
// call to its return against the time limit, the most memory the state held,
// what it still holds afterwards, and the process's resident peak.
#include "cues/LuaState.h"

#include "HostileScripts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto timeLimit = std::chrono::milliseconds(500);

void BM_HostileScript(benchmark::State& state, const testing_support::HostileScript& hostile)
{
    using testing_support::mebibyte;
    LuaState lua(timeLimit);
    const auto baselineMemory = lua.memoryInUse();
    const auto residentBefore = testing_support::peakResidentBytes();
    double longest = 0.0;
    size_t peak = 0, after = 0;

    for (auto _ : state)
    {
        std::string error;
        auto chunk = lua.load(hostile.code, "chunk", error);
        lua.resetPeakMemory();
        const auto start = Clock::now();
        const bool ok = chunk.valid() && lua.call(chunk, error);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        lua.release(chunk);
        if (ok)
            state.SkipWithError("the script was not stopped");
        state.SetIterationTime(took);
        longest = std::max(longest, took);
        peak = std::max(peak, lua.peakMemory());
        after = std::max(after, lua.memoryInUse());
    }

    state.counters["stop_ms"] = longest * 1000.0;
    state.counters["over_limit_ms"] = std::max(0.0, longest * 1000.0 - double(timeLimit.count()));
    state.counters["lua_peak_MiB"] = double(peak) / double(mebibyte);
    state.counters["lua_after_KiB"] = double(after - std::min(after, baselineMemory)) / 1024.0;
    state.counters["rss_growth_MiB"] =
        double(testing_support::peakResidentBytes() - residentBefore) / double(mebibyte);
}

const bool registered = [] {
    for (const auto& hostile : testing_support::hostileScripts)
        benchmark::RegisterBenchmark(("HostileScript/" + std::string(hostile.name)).c_str(), BM_HostileScript, hostile)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace

BENCHMARK_MAIN();
