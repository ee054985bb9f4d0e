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

bool TimecodeEngine::setTimecode(int deck, double position, double deckOffset, const Params& params,
                                 DeckMotion::Clock::time_point arrival)
{
    const auto rate = Timecode::rateOf(params.fps);
    const double t = Timecode::offsetTime(position, deckOffset, params.mainOffset);
    const auto count = Timecode::frameCount(t, rate);
    if (! Timecode::isPosition(position) || ! count || deck < 0 || deck > maxDeck)
        return false; // a damaged record: every output holds the last good frame

    const uint64_t selected = selection.load(std::memory_order_acquire);
    const bool switched = static_cast<uint32_t>(selected >> 8) != followedSelection;
    if (switched)
    {
        followedSelection = static_cast<uint32_t>(selected >> 8);
        followedDeck = static_cast<int>(selected & 0xff);
        lastFrameCount = noFrame;
    }
    auto& clock = deckClocks[static_cast<size_t>(deck)];
    newest[static_cast<size_t>(deck)] = { t, position };
    if (deck != followedDeck)
    {
        // Another deck's record: its clock keeps up. Right after a deck
        // change it hands the new deck over to every output at once.
        clock.add(t, arrival);
        return switched && handOver(arrival, params, rate);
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

    const DeckMotion& motion = clock.add(t, arrival);
    publish(motion, params, rate);
    followForCues(position, motion.reversing);

    if (! changed)
        return false;
    if (params.sendTcNet && onTcNet)
        onTcNet(label, rate);
    if (params.scripting && onCueTriggerCheck)
        onCueTriggerCheck(deck, cuePosition);
    return true;
}

bool TimecodeEngine::handOver(DeckMotion::Clock::time_point now, const Params& params, Timecode::Rate rate)
{
    if (followedDeck < 0 || followedDeck > maxDeck)
        return false;
    const auto& clock = deckClocks[static_cast<size_t>(followedDeck)];
    if (! clock.motion().valid)
        return false; // never heard: every output holds until it is
    // Every output takes the deck as it would have had it, followed all
    // along: the label and the outputs that send labels its newest record's
    // frame, LTC and MIDI timecode its motion. One that has gone quiet
    // stands at its newest record.
    const auto& [t, position] = newest[static_cast<size_t>(followedDeck)];
    const auto count = Timecode::frameCount(t, rate);
    if (! count)
        return false;
    const uint64_t n = *count;
    const SMPTETimecode label = Timecode::toLabel(n, rate);
    currentTimecode.store(label);
    lastFrameCount = n;
    lastRate = rate;
    if (params.sendArtNet && params.live && onArtNet)
        onArtNet(label, rate);
    publish(clock.motionAt(now), params, rate);
    // Another deck: its time may lie anywhere (publish counted a back).
    followForCues(position, false);
    if (params.sendTcNet && onTcNet)
        onTcNet(label, rate);
    if (params.scripting && onCueTriggerCheck)
        onCueTriggerCheck(followedDeck, cuePosition);
    return true;
}

void TimecodeEngine::followForCues(double position, bool reversing) noexcept
{
    // A cue is passed where the deck passes it as the outputs follow it. They
    // show a time behind one they showed only where the deck went back, and
    // hold through a step back they take as the network's until the deck
    // passes their time again: a cue the deck passed before such a step is
    // not passed a second time. A deck running backwards is followed down, as
    // the outputs locate to where it turns.
    if (position >= cuePosition || backs != cueBacks || reversing)
        cuePosition = position;
    cueBacks = backs;
}

void TimecodeEngine::publish(const DeckMotion& motion, const Params& params, Timecode::Rate rate)
{
    DeckMotion out = motion;
    const bool newSelection = publishedSelection != followedSelection;
    if (motion.epoch != clockEpoch || newSelection)
        ++epoch;
    if (motion.backs != clockBacks || newSelection)
        ++backs; // another deck: its time may lie anywhere
    clockEpoch = motion.epoch;
    clockBacks = motion.backs;
    publishedSelection = followedSelection;
    out.epoch = epoch;
    out.backs = backs;
    out.selection = followedSelection;
    deckMotion.publish(out);
    if (onMidi)
        onMidi(out, rate, params.sendMidi && params.live);
}

void TimecodeEngine::setBeat(uint8_t beat, double bpm)
{
    if (beat >= 1 && beat <= 4)
        clickBeatQueue.tryEnqueue(beat);
    if (onLinkBeat)
        onLinkBeat(static_cast<double>(beat), bpm);
}

uint32_t TimecodeEngine::selectDeck(int deck) noexcept
{
    // One word for the deck and the selection's number, so that the socket
    // thread never pairs one selection's number with another's deck.
    uint64_t was = selection.load(std::memory_order_relaxed);
    uint64_t now = 0;
    do
        now = ((((was >> 8) + 1) & 0xffffffffu) << 8) | static_cast<uint64_t>(deck & 0xff);
    while (! selection.compare_exchange_weak(was, now, std::memory_order_acq_rel, std::memory_order_relaxed));
    return static_cast<uint32_t>(now >> 8);
}
