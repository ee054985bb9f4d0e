// Cost of one chunk of a file transfer at the start and at the end of a
// 200,000-chunk transfer: the socket thread must spend the same on the last
// chunk as on the first, or a flood of tiny chunks starves the deck records.
#include "link/FileTransfer.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr uint32_t totalChunks = 200000;
constexpr uint32_t measured = 1000;

// Chunks [from, from + measured) of a transfer of `totalChunks` one-byte chunks,
// timed after the first `from` are already kept.
void chunkCost(benchmark::State& state)
{
    const auto from = static_cast<uint32_t>(state.range(0));
    std::vector<std::vector<uint8_t>> chunks;
    chunks.reserve(measured);
    const uint8_t one = 1;
    for (uint32_t i = from; i < from + measured; ++i)
        chunks.push_back(buildFileChunk("flood", totalChunks + 1, i, &one, 1)); // one byte short: never completes

    FileTransfer::Limits limits;
    limits.maxPendingBytes = uint64_t(1) << 40;
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (auto _ : state)
    {
        FileTransfer transfer(limits, [] { return int64_t(0); }, [](const std::string&) {}, [folder] { return folder; });
        for (uint32_t i = 0; i < from; ++i)
        {
            const auto d = buildFileChunk("flood", totalChunks + 1, i, &one, 1);
            transfer.handleChunk(d.data(), d.size());
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& d : chunks)
            benchmark::DoNotOptimize(transfer.handleChunk(d.data(), d.size()));
        // Repeats of kept chunks cost a duplicate check each.
        for (const auto& d : chunks)
            benchmark::DoNotOptimize(transfer.handleChunk(d.data(), d.size()));
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.counters["pending_MiB"] = double(transfer.pendingBytes()) / (1024.0 * 1024.0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * measured);
}
} // namespace

BENCHMARK(chunkCost)->Arg(0)->Arg(totalChunks - measured)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
