// MIDI timecode messages, their pacing over frames, and the shared MIDI output.
#include "showcontrol/MidiTimecode.h"

#include "showcontrol/Timecode.h"

#include <algorithm>
#include <cmath>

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
// The stream may fall this many quarter frames per nominal frame per second
// behind the deck before it locates again: a second's step on top of what is
// still queued from the last one, with a quarter of a second to spare.
constexpr int64_t backlogPerNominalFps = 5;
constexpr size_t queueCapacity = static_cast<size_t>(backlogPerNominalFps * 30) + 5; // + a locate
constexpr auto idleWait = std::chrono::milliseconds(250);
} // namespace

MidiTimecode::MidiTimecode(Sink s, Pacing pacing) : sink(std::move(s)), ring(queueCapacity)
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

void MidiTimecode::reset() noexcept
{
    const std::lock_guard<std::mutex> hold(lock);
    started = false;
    nextPiece = 0;
    clearQueue();
}

void MidiTimecode::clearQueue()
{
    head = 0;
    count = 0;
    ++generation;
}

void MidiTimecode::push(const Queued& message)
{
    // frame() keeps the backlog below the capacity; a full ring means a fault here.
    jassert(count < ring.size());
    if (count == ring.size())
        return;
    ring[(head + count) % ring.size()] = message;
    ++count;
}

void MidiTimecode::queueQuarterFrames(const SMPTETimecode& label)
{
    if (nextPiece == 0)
        described = label;

    for (int i = 0; i < 4; ++i)
    {
        Queued piece;
        piece.bytes[0] = 0xF1;
        piece.bytes[1] = mtc::quarterFrameData(nextPiece + i, described, describedRate);
        piece.size = 2;
        push(piece);
    }
    nextPiece = (nextPiece + 4) & 7;
}

void MidiTimecode::frame(const SMPTETimecode& label, int64_t frameCount, double fps, bool live, bool enabled)
{
    if (! live || ! enabled || ! sink)
    {
        reset();
        return;
    }

    const auto rate = Timecode::rateOf(fps);
    // Up to a second of frames is a step a slow record rate makes; more is a locate.
    const int64_t longestStep = Timecode::nominalFps(rate);
    {
        const std::lock_guard<std::mutex> hold(lock);
        const int64_t step = frameCount - lastFrameCount;
        if (outputLost)
        {
            outputLost = false;
            started = false;
        }
        const auto backlog = static_cast<int64_t>(count) + 4 * step;
        const bool continues = started && fps == lastFps && lastFrameCount >= 0 && step >= 1 && step <= longestStep
                               && backlog <= backlogPerNominalFps * longestStep;
        if (continues)
        {
            // The frames the step passed over, oldest first, then this one.
            for (int64_t k = lastFrameCount + 1; k < frameCount; ++k)
                queueQuarterFrames(Timecode::toLabel(static_cast<uint64_t>(k), rate));
        }
        else
        {
            clearQueue();
            describedRate = mtc::rateCode(fps);
            interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.25 / fps));
            Queued full;
            full.bytes = mtc::fullFrameBytes(label, describedRate);
            full.size = static_cast<uint8_t>(full.bytes.size());
            push(full);
            nextPiece = 0;
        }
        queueQuarterFrames(label);

        started = true;
        lastFrameCount = frameCount;
        lastFps = fps;
        ++version;
    }
    wake.notify_one();
}

MidiTimecode::Clock::time_point MidiTimecode::pump(Clock::time_point now)
{
    for (;;)
    {
        Queued message;
        uint64_t sentIn = 0;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (count == 0)
            {
                drained = true;
                return Clock::time_point::max();
            }
            message = ring[head];
            if (message.size == 2) // quarter frames keep the pace; full frames go at once
            {
                if (now < nextDue)
                    return nextDue;
                // Late by less than a spacing: keep the schedule, so wake-up
                // delays do not add up to drift. After an empty queue or a
                // longer hold-up, start the pace afresh rather than catch up in
                // a burst.
                const bool onSchedule = ! drained && now - nextDue < interval;
                nextDue = (onSchedule ? nextDue : now) + interval;
                drained = false;
            }
            head = (head + 1) % ring.size();
            --count;
            sentIn = generation;
        }

        if (! sink(juce::MidiMessage(message.bytes.data(), message.size)))
        {
            // No output: the rest of this stream would be lost too; the next
            // frame locates. A locate queued meanwhile stands.
            const std::lock_guard<std::mutex> hold(lock);
            if (generation == sentIn)
            {
                clearQueue();
                outputLost = true;
            }
        }
    }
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
