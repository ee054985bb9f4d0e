// Loading and saving the cue and offset files. A load, as at start and on
// Import: the time to read n records into an empty store (the store's own save
// on destruction is left out). A save, as the quit and Export do: the whole
// store written to its file, on the thread that calls it. An autosave: the part
// the message thread does, which must stay under 10 ms at 10,000 rows so the
// window never freezes.
#include "cues/CueLoader.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
juce::File writeFile(const testing_support::TempHome& home, const char* name, const juce::String& text)
{
    home.supportFolder().createDirectory();
    const auto file = home.supportFolder().getChildFile(name);
    file.replaceWithText(text);
    return file;
}

// Positions repeat and tracks interleave, so the sort has real work to do.
juce::String cueFileText(int n)
{
    juce::String text;
    text.preallocateBytes(static_cast<size_t>(n) * 40);
    for (int i = 0; i < n; ++i)
        text << "Cue " << i << ",Track " << (i % 97) << ',' << ((i * 7919) % 36000) / 10.0 << ",go(" << i << ")\n";
    return text;
}

juce::String offsetFileText(int n)
{
    juce::String text;
    text.preallocateBytes(static_cast<size_t>(n) * 24);
    for (int i = 0; i < n; ++i)
        text << "Track " << i << ',' << ((i * 7919) % 36000) / 10.0 << '\n';
    return text;
}

template <typename Store, typename Load>
void runLoad(benchmark::State& state, const juce::File& file, Load load, size_t (*sizeOf)(const Store&))
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto store = std::make_unique<Store>();
        state.ResumeTiming();

        load(*store, file);

        state.PauseTiming();
        if (sizeOf(*store) != static_cast<size_t>(state.range(0)))
            state.SkipWithError("not every record loaded");
        // Leave the file alone: the destructor saves to the support folder.
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadCues(benchmark::State& state)
{
    testing_support::TempHome home;
    const auto file = writeFile(home, "cues.csv", cueFileText(static_cast<int>(state.range(0))));
    runLoad<CueLoader>(state, file, [](CueLoader& s, const juce::File& f) { s.loadCues(f); },
                       [](const CueLoader& s) { return s.getCues().size(); });
}

void BM_LoadOffsets(benchmark::State& state)
{
    testing_support::TempHome home;
    const auto file = writeFile(home, "offsets.csv", offsetFileText(static_cast<int>(state.range(0))));
    runLoad<TCOffsetLoader>(state, file, [](TCOffsetLoader& s, const juce::File& f) { s.loadOffsets(f); },
                            [](const TCOffsetLoader& s) { return s.getAllOffsets().size(); });
}

template <typename Store>
void runSave(benchmark::State& state, Store& store, const juce::File& file, bool (Store::*save)(const juce::File&))
{
    for (auto _ : state)
        if (!(store.*save)(file))
            state.SkipWithError("save failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * file.getSize());
}

void BM_SaveCues(benchmark::State& state)
{
    testing_support::TempHome home;
    const auto file = writeFile(home, "cues.csv", cueFileText(static_cast<int>(state.range(0))));
    CueLoader store;
    store.loadCues(file);
    runSave(state, store, file, &CueLoader::saveCues);
}

void BM_SaveOffsets(benchmark::State& state)
{
    testing_support::TempHome home;
    const auto file = writeFile(home, "offsets.csv", offsetFileText(static_cast<int>(state.range(0))));
    TCOffsetLoader store;
    store.loadOffsets(file);
    runSave(state, store, file, &TCOffsetLoader::saveOffsets);
}

// The autosave as the message thread sees it: the text built and handed to
// the store's writer thread, which then writes it while the window goes on.
template <typename Store>
void runAutosave(benchmark::State& state, Store& store)
{
    for (auto _ : state)
    {
        store.saveDefaultsInBackground();
        state.PauseTiming();
        store.finishBackgroundSave();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AutosaveCues(benchmark::State& state)
{
    testing_support::TempHome home;
    CueLoader store;
    store.loadCues(writeFile(home, "cues.csv", cueFileText(static_cast<int>(state.range(0)))));
    runAutosave(state, store);
}

void BM_AutosaveOffsets(benchmark::State& state)
{
    testing_support::TempHome home;
    TCOffsetLoader store;
    store.loadOffsets(writeFile(home, "offsets.csv", offsetFileText(static_cast<int>(state.range(0)))));
    runAutosave(state, store);
}
} // namespace

BENCHMARK(BM_AutosaveCues)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AutosaveOffsets)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SaveCues)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SaveOffsets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadCues)->Arg(2000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LoadOffsets)->Arg(2000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
