// The only file that sees the Link library (its headers are heavy).
#include "showcontrol/AbletonLink.h"

#include <ableton/Link.hpp>

#include <algorithm>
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
} // namespace

struct AbletonLink::Impl
{
    // Guards the last values so each call's compare, store and commit is one step
    // even when the socket thread and the message thread call at once.
    mutable std::mutex mutex;
    double lastTempo = 0.0;
    double lastBeat = 0.0;
    ableton::Link link { initialTempo };
};

AbletonLink::AbletonLink() : impl(std::make_unique<Impl>()) {}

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
    if (bpm == impl->lastTempo || ! impl->link.isEnabled())
        return;
    impl->lastTempo = bpm;
    auto state = impl->link.captureAppSessionState();
    state.setTempo(std::clamp(bpm, minTempo, maxTempo), impl->link.clock().micros());
    impl->link.commitAppSessionState(state);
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
