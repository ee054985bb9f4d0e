// MIDI timecode messages, their pacing over frames, and the shared MIDI output.
#include "showcontrol/MidiTimecode.h"

#include "showcontrol/Timecode.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mtc
{
uint8_t rateCode(double fps) noexcept
{
    const auto is = [fps](double rate) { return std::abs(fps - rate) < 0.005; };
    if (is(24.0))
        return 0;
    if (is(25.0))
        return 1;
    if (is(29.97))
        return 2;
    return 3;
}

uint8_t quarterFrameData(int piece, const SMPTETimecode& tc, uint8_t rate) noexcept
{
    int value = 0;
    switch (piece & 7)
    {
        case 0: value = tc.frame & 0x0F; break;
        case 1: value = (tc.frame >> 4) & 0x01; break;
        case 2: value = tc.secs & 0x0F; break;
        case 3: value = (tc.secs >> 4) & 0x03; break;
        case 4: value = tc.mins & 0x0F; break;
        case 5: value = (tc.mins >> 4) & 0x03; break;
        case 6: value = tc.hours & 0x0F; break;
        default: value = ((rate & 0x03) << 1) | ((tc.hours >> 4) & 0x01); break;
    }
    return static_cast<uint8_t>(((piece & 7) << 4) | value);
}

juce::MidiMessage quarterFrame(int piece, const SMPTETimecode& label, uint8_t rate)
{
    return juce::MidiMessage(0xF1, quarterFrameData(piece, label, rate));
}

std::array<uint8_t, 10> fullFrameBytes(const SMPTETimecode& tc, uint8_t rate) noexcept
{
    return { 0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<uint8_t>((tc.hours & 0x1F) | ((rate & 0x03) << 5)),
             tc.mins, tc.secs, tc.frame, 0xF7 };
}

juce::MidiMessage fullFrame(const SMPTETimecode& tc, uint8_t rate)
{
    const auto bytes = fullFrameBytes(tc, rate);
    return juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size()));
}
} // namespace mtc

//==============================================================================
void MidiOutputSlot::set(std::shared_ptr<juce::MidiOutput> newOutput)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        output.swap(newOutput);
    }
    // newOutput now holds the old device; it closes here unless a send holds it.
}

bool MidiOutputSlot::open(const juce::String& identifier)
{
    std::shared_ptr<juce::MidiOutput> opened;
    if (identifier.isNotEmpty())
        opened = juce::MidiOutput::openDevice(identifier);
    const bool isOpen = opened != nullptr;
    set(std::move(opened));
    return isOpen;
}

std::shared_ptr<juce::MidiOutput> MidiOutputSlot::get() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return output;
}

bool MidiOutputSlot::send(const juce::MidiMessage& message) const
{
    if (const auto out = get())
    {
        out->sendMessageNow(message);
        return true;
    }
    return false;
}

//==============================================================================
namespace
{
// Speed correction per frame of phase error, and its limit: receivers hear a
// steady speed, and a frame of error is taken up within a second.
constexpr double phaseGain = 0.2;
constexpr double maxCorrection = 0.05;
constexpr auto idleWait = std::chrono::milliseconds(250);
// Each quarter frame goes out this far (in frames) after the deck reached
// the time it stands for: only once the deck can be there, even where
// records are as far apart as frames.
constexpr double phaseLag = 0.25;
// The slowest deck quarter frames follow (braking): slower, a receiver is
// shown each frame the deck reaches.
constexpr double slowestPace = 0.05;
} // namespace

MidiTimecode::MidiTimecode(Sink s, Pacing pacing) : sink(std::move(s))
{
    if (pacing == Pacing::ownThread)
        pacer = std::thread([this] { run(); });
}

MidiTimecode::~MidiTimecode()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    if (pacer.joinable())
        pacer.join();
}

bool MidiTimecode::follow(const DeckMotion& motion, double newFps, bool send) noexcept
{
    bool urgent = false;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The pacer reads the newest motion whenever it wakes; it is woken
        // only when it must act before its next quarter frame (a break in the
        // motion, a change of rate or of sending), so the socket thread does
        // not hand it the processor on every record.
        urgent = motion.epoch != deck.epoch || motion.valid != deck.valid || motion.moving != deck.moving
                 || motion.reversing != deck.reversing || newFps != fps || send != sending;
        deck = motion;
        fps = newFps;
        sending = send;
        if (urgent)
            ++version;
    }
    if (urgent)
        wake.notify_one();
    return urgent;
}

void MidiTimecode::reset(uint32_t selection) noexcept
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        resetRequested = true;
        awaitedSelection = selection;
        ++version;
    }
    wake.notify_one();
}

bool MidiTimecode::sendBytes(const uint8_t* bytes, int size)
{
    if (sink(juce::MidiMessage(bytes, size)))
        return true;
    // No output: the next message locates, wherever the deck is.
    running = false;
    shown = -1;
    return false;
}

bool MidiTimecode::locate(int64_t frame, uint32_t backs, Clock::time_point now)
{
    rate = mtc::rateCode(runFps);
    described = frame;
    piece = 0;
    nextDue = now;
    const auto bytes = mtc::fullFrameBytes(Timecode::toLabel(static_cast<uint64_t>(frame), Timecode::rateOf(runFps)), rate);
    if (! sendBytes(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    shown = frame;
    shownBacks = backs;
    running = true;
    return true;
}

MidiTimecode::Clock::time_point MidiTimecode::pump(Clock::time_point now)
{
    DeckMotion motion;
    double frameRate = 0.0;
    bool send = false, wasReset = false;
    uint32_t awaited = 0;
    {
        const std::lock_guard<std::mutex> hold(lock);
        motion = deck;
        frameRate = fps;
        send = sending;
        wasReset = std::exchange(resetRequested, false);
        awaited = awaitedSelection;
    }
    constexpr auto never = Clock::time_point::max();
    if (wasReset)
    {
        running = false;
        shown = -1;
        awaitingDeck = true;
    }
    if (awaitingDeck && static_cast<int32_t>(motion.selection - awaited) >= 0)
        awaitingDeck = false;
    if (! send || ! motion.valid || ! sink || ! (frameRate > 0.0) || awaitingDeck)
    {
        running = false;
        return never;
    }
    if (motion.reversingAt(now))
    {
        // Running backwards: no quarter frames, so receivers hold their
        // time instead of running on; where the deck ends up is located
        // later.
        running = false;
        return never;
    }

    // Receivers see a time behind the one they show only where the deck
    // itself went back.
    const bool mayGoBack = shown < 0 || motion.backs != shownBacks;
    const double frame = motion.positionAt(now) * frameRate;
    const bool beforeStart = frame < 0.0;
    const auto quarter = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.25 / frameRate));
    // A change of position that is overdue stops the quarter frames where
    // the deck can be (below), but only a known stop or a silence is located.
    if (! motion.moving || ! motion.heardAt(now) || beforeStart || motion.speed < slowestPace)
    {
        // Standing, crawling slower than quarter frames are ever spaced, or
        // before the track's start: receivers show where (the first frame
        // while in a pre-roll), and hear no quarter frames. A deck that
        // stopped short of the time they show keeps that time.
        const auto at = beforeStart ? int64_t { 0 } : static_cast<int64_t>(frame);
        running = false;
        if (at != shown && (mayGoBack || at > shown))
        {
            runFps = frameRate;
            locate(at, motion.backs, now);
            running = false;
        }
        if (beforeStart && motion.movingAt(now))
            return now + quarter;
        if (motion.movingAt(now) && motion.speed > 0.0)
        {
            // Crawling: again when it reaches the next frame.
            const double untilNext = (std::floor(frame) + 1.0 - frame) / (frameRate * motion.speed);
            return now + std::clamp(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(untilNext)),
                                    Clock::duration(std::chrono::milliseconds(1)), 4 * quarter);
        }
        return never;
    }

    if (! running || motion.epoch != epoch || frameRate != runFps)
    {
        const auto at = static_cast<int64_t>(frame);
        if (! mayGoBack && at < shown)
        {
            // Going on after a stop short of the time receivers show: they
            // keep it until the deck gets there, then run on from it.
            running = false;
            const double untilThere = motion.speed > 0.0 ? (static_cast<double>(shown) - frame) / (frameRate * motion.speed) : 1.0;
            return now + std::clamp(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(untilThere)),
                                    Clock::duration(std::chrono::milliseconds(1)), 4 * quarter);
        }
        runFps = frameRate;
        epoch = motion.epoch;
        if (! locate(at, motion.backs, now))
            return never;
    }
    if (now < nextDue)
        return nextDue;

    const double reached = static_cast<double>(described) + piece / 4.0;
    double error = frame - reached - phaseLag;
    if (error > locateFrames)
    {
        // Fallen behind (a pacer held up): a full frame where the deck is.
        if (! locate(static_cast<int64_t>(frame), motion.backs, now))
            return never;
        error = frame - static_cast<double>(described) - phaseLag;
    }
    else if (error < -1.0 || motion.reach * frameRate < reached + (piece == 7 ? 0.25 : 0.0))
    {
        // Ahead of the deck (it slowed down), or at a time the deck may not
        // reach (it may have stopped; the eighth piece shows two frames on):
        // wait for it, never step back.
        nextDue = now + quarter;
        return nextDue;
    }

    const uint8_t bytes[2] = {
        0xF1, mtc::quarterFrameData(piece, Timecode::toLabel(static_cast<uint64_t>(described), Timecode::rateOf(runFps)), rate)
    };
    if (! sendBytes(bytes, 2))
        return never;
    if (++piece == 8)
    {
        piece = 0;
        described += 2;
        shown = described; // the eighth piece shows the time its cycle described, plus two frames
        shownBacks = motion.backs;
    }

    // The spacing follows the deck's own speed (slower than readers lock to
    // while it brakes), nudged to take up the phase error.
    const double pace = std::clamp(motion.speed, slowestPace, 1.0 + DeckMotion::maxDeviation);
    const double speed = pace * (1.0 + std::clamp(phaseGain * error, -maxCorrection, maxCorrection));
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.25 / (runFps * speed)));
    // Late by less than a spacing: keep the schedule, so wake-up delays do
    // not add up; after a longer hold-up the phase correction catches up.
    nextDue = (now - nextDue < interval ? nextDue : now) + interval;
    return nextDue;
}

void MidiTimecode::run()
{
    juce::Thread::setCurrentThreadName("mtc-pacer");
    std::unique_lock<std::mutex> hold(lock);
    while (! stopping)
    {
        const auto seen = version;
        hold.unlock();
        const auto due = pump(Clock::now());
        hold.lock();
        const auto limit = Clock::now() + idleWait;
        wake.wait_until(hold, std::min(due, limit), [&] { return stopping || version != seen; });
    }
}
