// The socket thread's timecode step: frame counting, label publishing, the
// deck's motion for the outputs that follow it, and output fan-out.
#include "showcontrol/TimecodeEngine.h"

#include <cstring>

namespace
{
SMPTETimecode withDate(SMPTETimecode tc) noexcept
{
    // Fixed date fields carried by every frame; the encoder is told not to use them.
    std::memcpy(tc.timezone, "+0100", 6);
    tc.years = 1;
    tc.months = 12;
    tc.days = 7;
    return tc;
}
} // namespace

SMPTETimecode AtomicTimecode::load() const noexcept
{
    SMPTETimecode tc {};
    tc.hours = hours.load(std::memory_order_relaxed);
    tc.mins = mins.load(std::memory_order_relaxed);
    tc.secs = secs.load(std::memory_order_relaxed);
    tc.frame = frame.load(std::memory_order_relaxed);
    return withDate(tc);
}

void AtomicTimecode::store(const SMPTETimecode& tc) noexcept
{
    hours.store(tc.hours, std::memory_order_relaxed);
    mins.store(tc.mins, std::memory_order_relaxed);
    secs.store(tc.secs, std::memory_order_relaxed);
    frame.store(tc.frame, std::memory_order_relaxed);
}

TimecodeEngine::TimecodeEngine() = default;

bool TimecodeEngine::setTimecode(double position, float deckOffset, const Params& params,
                                 DeckMotion::Clock::time_point arrival)
{
    const auto rate = Timecode::rateOf(params.fps);
    const double t = static_cast<double>(deckOffset) + position + params.mainOffset;
    const auto count = Timecode::frameCount(t, rate);
    if (! count)
        return false; // a damaged record: every output holds the last good frame

    if (resetRequested.exchange(false, std::memory_order_acq_rel))
    {
        deckClock.reset();
        lastFrameCount = noFrame;
    }
    if (rate != lastRate)
        lastFrameCount = noFrame;

    const uint64_t n = *count;
    const bool changed = n != lastFrameCount;
    SMPTETimecode label {};
    if (changed)
    {
        label = Timecode::toLabel(n, rate);
        currentTimecode.store(label);
        lastFrameCount = n;
        lastRate = rate;
        // Art-Net goes first: it is the one output that leaves straight from
        // this thread, and what follows (the fit, the MIDI pacer) can wait.
        if (params.sendArtNet && params.live && onArtNet)
            onArtNet(label, rate);
    }

    const DeckMotion& motion = deckClock.add(t, arrival);
    deckMotion.publish(motion);
    if (onMidi)
        onMidi(motion, rate, params.sendMidi && params.live);

    if (! changed)
        return false;
    if (params.sendTcNet && onTcNet)
        onTcNet(label, rate);
    if (params.scripting && onCueTriggerCheck)
        onCueTriggerCheck(position);
    return true;
}

void TimecodeEngine::setBeat(uint8_t beat, double bpm)
{
    if (beat >= 1 && beat <= 4)
        clickBeatQueue.tryEnqueue(beat);
    if (onLinkBeat)
        onLinkBeat(static_cast<double>(beat), bpm);
}

void TimecodeEngine::resetForDeckChange() noexcept
{
    resetRequested.store(true, std::memory_order_release);
}
