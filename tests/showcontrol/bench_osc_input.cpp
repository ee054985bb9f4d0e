// What one OSC datagram costs the input: the receive thread's checks and
// routing plus the message thread's delivery, for a valid "/deck/select" and
// for brace patterns whose matching as patterns backtracks. The patterns
// must cost about what the plain message does; the pattern matcher's own
// cost per group count is measured beside them for comparison.
#include "showcontrol/MOSCReceiver.h"
#include "showcontrol/OscInput.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> oscString(const std::string& s)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    out.resize((s.size() / 4 + 1) * 4, 0);
    return out;
}

std::vector<uint8_t> intMessage(const std::string& address, uint32_t value)
{
    auto out = oscString(address);
    const auto tags = oscString(",i");
    out.insert(out.end(), tags.begin(), tags.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
    return out;
}

std::string braces(const std::string& group, int64_t n)
{
    std::string out = "/";
    for (int64_t i = 0; i < n; ++i)
        out += group;
    return out + "x/select";
}

void datagram(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    juce::MessageManager::getInstance(); // the hand-off posts to it; delivery is called directly
    MOSCReceiver listener;
    int selections = 0;
    listener.onDeckSelected = [&](uint8_t) { ++selections; };
    OscInput input { [](const std::string&) {} };
    input.addListener(&listener, MOSCReceiver::address, MOSCReceiver::selectsADeck);
    for (auto _ : state)
    {
        input.handleDatagram(bytes.data(), bytes.size(), "127.0.0.1");
        input.deliverPending();
    }
    benchmark::DoNotOptimize(selections);
}

void validSelect(benchmark::State& state)
{
    datagram(state, intMessage("/deck/select", 2));
}

void bracePattern(benchmark::State& state)
{
    datagram(state, intMessage(braces("{,}", state.range(0)), 2));
}

void wideBracePattern(benchmark::State& state)
{
    datagram(state, intMessage(braces("{,,,,,,,,,}", state.range(0)), 2));
}

// For comparison only: what matching such an address as a pattern costs.
void patternMatcher(benchmark::State& state)
{
    const juce::OSCAddressPattern pattern(braces("{,}", state.range(0)));
    const juce::OSCAddress address("/deck/select");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.matches(address));
}
} // namespace

BENCHMARK(validSelect);
BENCHMARK(bracePattern)->Arg(12)->Arg(40);
BENCHMARK(wideBracePattern)->Arg(12);
BENCHMARK(patternMatcher)->DenseRange(8, 16, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
