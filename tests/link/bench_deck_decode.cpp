// How many deck datagrams the socket thread can decode and dispatch per second
// (four decks at 1000 updates a second each must leave most of a core free).
#include "link/DeckLink.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace
{
// Stores like the owner will: a copy under a short lock.
struct StoringSink final : DeckLinkSink
{
    std::mutex lock;
    Deck decks[4];
    void deckReceived(int slot, const Deck& d) override
    {
        std::lock_guard<std::mutex> l(lock);
        decks[slot - 1] = d;
    }
};

std::vector<std::vector<uint8_t>> fourDecks()
{
    std::vector<std::vector<uint8_t>> out;
    for (int wire = 1; wire <= 4; ++wire)
    {
        Deck d;
        d.Deck = wire;
        d.Position = 61.25 * wire;
        d.Position2 = 60.0;
        d.NormalizedPosition = 0.3;
        d.BPM = 128.0;
        d.Length = 300.0;
        d.Beat = wire;
        out.push_back(encodeDatagram(d));
    }
    return out;
}

void BM_DecodeDeck(benchmark::State& state)
{
    const auto datagrams = fourDecks();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& d = datagrams[i++ & 3];
        auto r = decodeDatagram(d.data(), d.size());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeDeck);

void BM_DecodeAndDispatchDeck(benchmark::State& state)
{
    const auto datagrams = fourDecks();
    StoringSink sink;
    DeckDispatcher dispatcher(sink, [](const std::string&) {});
    dispatcher.setAssignments({ { 1, "192.168.1.20" }, { 2, "192.168.1.20" }, { 3, "192.168.1.20" },
                                { 4, "192.168.1.20" } });
    const juce::String sender = "192.168.1.20";
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& d = datagrams[i++ & 3];
        dispatcher.noteSender(sender);
        dispatcher.dispatch(d.data(), d.size(), sender);
    }
    benchmark::DoNotOptimize(sink.decks[0].Position);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndDispatchDeck);
} // namespace

BENCHMARK_MAIN();
