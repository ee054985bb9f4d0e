// The only file that sees the Link library (its headers are heavy).
#include "showcontrol/AbletonLink.h"
#include "showcontrol/LinkFilter.h"

#include <ableton/Link.hpp>

#include <mutex>

namespace
{
// What a peer that joins before any deck data sees: a common tempo, not the
// lowest one the clamp allows.
constexpr double initialTempo = 120.0;
constexpr double barLength = 4.0;
} // namespace

struct AbletonLink::Impl
{
    // Guards the filter so each call's compare, store and commit is one step
    // even when the socket thread and the message thread call at once.
    mutable std::mutex mutex;
    LinkFilter filter;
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
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (const auto linkBeat = impl->filter.beat(beat, impl->link.isEnabled()))
    {
        auto state = impl->link.captureAppSessionState();
        state.forceBeatAtTime(*linkBeat, impl->link.clock().micros(), barLength);
        impl->link.commitAppSessionState(state);
    }
}

void AbletonLink::setBPM(double bpm)
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (const auto tempo = impl->filter.tempo(bpm, impl->link.isEnabled()))
    {
        auto state = impl->link.captureAppSessionState();
        state.setTempo(*tempo, impl->link.clock().micros());
        impl->link.commitAppSessionState(state);
    }
}

double AbletonLink::lastTempo() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->filter.lastTempo();
}

double AbletonLink::lastBeat() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->filter.lastBeat();
}

double AbletonLink::sessionTempo() const { return impl->link.captureAppSessionState().tempo(); }

double AbletonLink::sessionPhase() const
{
    return impl->link.captureAppSessionState().phaseAtTime(impl->link.clock().micros(), barLength);
}

std::size_t AbletonLink::numPeers() const { return impl->link.numPeers(); }
