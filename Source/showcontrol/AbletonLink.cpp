// The only file that sees the Link library (its headers are heavy).
#include "showcontrol/AbletonLink.h"

#include <ableton/Link.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace
{
// What a peer that joins before any deck data sees: a common tempo, not the
// lowest one the clamp allows.
constexpr double initialTempo = 120.0;
constexpr double minTempo = 20.0;
constexpr double maxTempo = 999.0;
constexpr double barLength = 4.0;
// Link keeps a tempo as whole microseconds a beat, so what comes back differs
// from what was committed by up to 0.008 bpm at 999 bpm.
constexpr double tempoTolerance = 0.01;
} // namespace

struct AbletonLink::Impl
{
    // Guards the last values so each call's compare, store and commit is one step
    // even when the socket thread and the message thread call at once.
    mutable std::mutex mutex;
    double lastTempo = 0.0;
    double lastBeat = 0.0;
    int64_t lastCheckMs = 0;
    Clock clock;
    ableton::Link link { initialTempo };

    void commitTempo(double bpm)
    {
        auto state = link.captureAppSessionState();
        state.setTempo(std::clamp(bpm, minTempo, maxTempo), link.clock().micros());
        link.commitAppSessionState(state);
    }
};

AbletonLink::AbletonLink(Clock clock) : impl(std::make_unique<Impl>())
{
    impl->clock = clock ? std::move(clock) : Clock([] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    });
}

AbletonLink::~AbletonLink() = default;

void AbletonLink::enable(bool on)
{
    if (impl->link.isEnabled() != on)
        impl->link.enable(on);
}

bool AbletonLink::isEnabled() const { return impl->link.isEnabled(); }

void AbletonLink::setBeat(double beat)
{
    if (! (beat >= 1.0 && beat <= 4.0))
        return;
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (beat == impl->lastBeat || ! impl->link.isEnabled())
        return;
    impl->lastBeat = beat;
    auto state = impl->link.captureAppSessionState();
    state.forceBeatAtTime(beat - 1.0, impl->link.clock().micros(), barLength);
    impl->link.commitAppSessionState(state);
}

void AbletonLink::setBPM(double bpm)
{
    // An empty deck reports 0: there is no tempo to share, and committing one
    // would drag every peer in the session along.
    if (bpm == 0.0 || ! std::isfinite(bpm))
        return;
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (! impl->link.isEnabled())
        return;
    const int64_t now = impl->clock();
    if (bpm != impl->lastTempo)
    {
        impl->lastTempo = bpm;
        impl->lastCheckMs = now;
        impl->commitTempo(bpm);
        return;
    }
    // The same tempo again: another peer may have moved the session away
    // from the deck's. Looked at a few times a second, not at every record.
    if (now - impl->lastCheckMs < recheckMs)
        return;
    impl->lastCheckMs = now;
    const double target = std::clamp(bpm, minTempo, maxTempo);
    if (std::abs(impl->link.captureAppSessionState().tempo() - target) > tempoTolerance)
        impl->commitTempo(bpm);
}

double AbletonLink::lastTempo() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lastTempo;
}

double AbletonLink::lastBeat() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lastBeat;
}

double AbletonLink::sessionTempo() const { return impl->link.captureAppSessionState().tempo(); }

double AbletonLink::sessionPhase() const
{
    return impl->link.captureAppSessionState().phaseAtTime(impl->link.clock().micros(), barLength);
}

std::size_t AbletonLink::numPeers() const { return impl->link.numPeers(); }
