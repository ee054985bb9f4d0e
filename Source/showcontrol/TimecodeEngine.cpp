// The socket thread's timecode step: frame counting, label publishing, the
// deck's motion for the outputs that follow it, and output fan-out.
#include "showcontrol/TimecodeEngine.h"

#include <cstring>
#include <limits>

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
    if (! Timecode::isPosition(position) || ! Timecode::frameCount(t, rate) || deck < 0 || deck > maxDeck)
        return false; // a damaged record: every output holds the last good frame

    const bool switched = takeSelection();
    const DeckMotion& motion = judge(deck, t, position, arrival);
    if (onDeckPosition)
        onDeckPosition(deck, newest[static_cast<size_t>(deck)].position);
    if (deck != followedDeck)
    {
        // Another deck's record: its clock keeps up. Right after a deck
        // change it hands the new deck over to every output at once.
        return switched && handOver(arrival, params, rate);
    }
    return follow(motion, params, rate);
}

bool TimecodeEngine::takeSelection() noexcept
{
    const uint64_t selected = selection.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(selected >> 8) == followedSelection)
        return false;
    followedSelection = static_cast<uint32_t>(selected >> 8);
    followedDeck = static_cast<int>(selected & 0xff);
    lastFrameCount = noFrame;
    cuePosition = std::numeric_limits<double>::quiet_NaN(); // the new deck's first position is handed over
    return true;
}

const DeckMotion& TimecodeEngine::judge(int deck, double t, double position, DeckMotion::Clock::time_point arrival)
{
    auto& clock = deckClocks[static_cast<size_t>(deck)];
    auto& news = newest[static_cast<size_t>(deck)];
    const uint32_t backs = clock.motion().backs;
    const bool wasDoubting = clock.motion().doubting;
    const DeckMotion& motion = clock.add(t, arrival);
    // A step back the clock doubted, and this record shows the deck went
    // back there: the deck passed that position first.
    news.wentBack = wasDoubting && ! motion.doubting && motion.backs != backs;
    if (news.wentBack)
        news.backTo = news.doubted;
    if (motion.doubting)
    {
        news.doubted = position;
    }
    else if (motion.reported == t)
    {
        // News: not a position the deck had passed.
        news.time = t;
        news.position = position;
    }
    return motion;
}

bool TimecodeEngine::follow(const DeckMotion& motion, const Params& params, Timecode::Rate rate)
{
    // Every output shows the deck as its clock judged it: the labels the
    // newest position it reached, LTC and MIDI timecode its motion. Art-Net
    // goes first: it is the one output that leaves straight from this
    // thread, and what follows (the MIDI pacer) can wait.
    const auto& news = newest[static_cast<size_t>(followedDeck)];
    const uint64_t n = Timecode::frameCount(news.time, rate).value_or(0);
    const bool changed = n != lastFrameCount || rate != lastRate;
    SMPTETimecode label {};
    if (changed)
    {
        label = Timecode::toLabel(n, rate);
        currentTimecode.store(label);
        lastFrameCount = n;
        lastRate = rate;
        if (params.sendArtNet && params.live && onArtNet)
            onArtNet(label, rate);
    }
    publish(motion, params, rate);
    if (changed && params.sendTcNet && onTcNet)
        onTcNet(label, rate);
    if (news.wentBack)
        passCues(news.backTo, params);
    passCues(news.position, params);
    return changed;
}

bool TimecodeEngine::handOver(DeckMotion::Clock::time_point now, const Params& params, Timecode::Rate rate)
{
    if (followedDeck < 0 || followedDeck > maxDeck)
        return false;
    const auto& clock = deckClocks[static_cast<size_t>(followedDeck)];
    if (! clock.motion().valid)
        return false; // never heard: every output holds until it is
    // Every output takes the deck as it would have had it, followed all
    // along: the label and the outputs that send labels the newest position
    // it reached, LTC and MIDI timecode its motion. One that has gone quiet
    // stands there.
    const auto& news = newest[static_cast<size_t>(followedDeck)];
    const auto count = Timecode::frameCount(news.time, rate);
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
    if (params.sendTcNet && onTcNet)
        onTcNet(label, rate);
    passCues(news.position, params);
    return true;
}

void TimecodeEngine::passCues(double position, const Params& params)
{
    // Every position the deck reached goes to the cue check, not only one
    // per frame: a cue passed by the last record before a jump back fires.
    if (position == cuePosition)
        return;
    cuePosition = position;
    if (params.scripting && onCueTriggerCheck)
        onCueTriggerCheck(followedDeck, position);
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
