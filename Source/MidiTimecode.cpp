// MIDI timecode messages, their pacing over frames, and the shared MIDI output.
#include "MidiTimecode.h"

#include "Timecode.h"

#include <cmath>

namespace mtc
{
uint8_t rateCode(double fps) noexcept
{
    // The 0.005 tolerance separates the named rates: 23.976 lies 0.024 from 24, so it falls
    // through to code 3.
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
    // Masking keeps any piece number in 0..7; each field goes out low nibble first, then its
    // remaining high bits (one for frames and hours, two for seconds and minutes).
    switch (piece & 7)
    {
        case 0: value = tc.frame & 0x0F; break;
        case 1: value = (tc.frame >> 4) & 0x01; break;
        case 2: value = tc.secs & 0x0F; break;
        case 3: value = (tc.secs >> 4) & 0x03; break;
        case 4: value = tc.mins & 0x0F; break;
        case 5: value = (tc.mins >> 4) & 0x03; break;
        case 6: value = tc.hours & 0x0F; break;
        // Piece 7 carries the rate in bits 1-2 and hours bit 4 in bit 0: hours 17 at rate 1 gives
        // (1 << 1) | 1 = 3, data byte 0x73.
        default: value = ((rate & 0x03) << 1) | ((tc.hours >> 4) & 0x01); break;
    }
    return static_cast<uint8_t>(((piece & 7) << 4) | value);
}

juce::MidiMessage quarterFrame(int piece, const SMPTETimecode& label, uint8_t rate)
{
    return juce::MidiMessage(0xF1, quarterFrameData(piece, label, rate));
}

juce::MidiMessage fullFrame(const SMPTETimecode& tc, uint8_t rate)
{
    const uint8_t bytes[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01,
                              static_cast<uint8_t>((tc.hours & 0x1F) | ((rate & 0x03) << 5)),
                              tc.mins, tc.secs, tc.frame, 0xF7 };
    return juce::MidiMessage(bytes, static_cast<int>(sizeof(bytes)));
}
} // namespace mtc

//==============================================================================
void MidiOutputSlot::set(std::shared_ptr<juce::MidiOutput> newOutput)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Only the pointer swap runs under the lock; the old output is released when newOutput
        // leaves scope.
        output.swap(newOutput);
    }
    // newOutput now holds the old device; it closes here unless a send holds it.
}

bool MidiOutputSlot::open(const juce::String& identifier)
{
    std::shared_ptr<juce::MidiOutput> opened;
    // An empty identifier installs no output, closing the current one, and open() returns false.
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
    // The copy taken by get() keeps the output alive through the send even if set() replaces it
    // meanwhile.
    if (const auto out = get())
    {
        out->sendMessageNow(message);
        return true;
    }
    return false;
}

//==============================================================================
MidiTimecode::MidiTimecode(Sink s) : sink(std::move(s)) {}

void MidiTimecode::reset() noexcept
{
    started = false;
    nextPiece = 0;
}

bool MidiTimecode::sendQuarterFrames(const SMPTETimecode& label)
{
    // Pieces 4-7 on the next call keep describing the label captured here at piece 0.
    if (nextPiece == 0)
        described = label;

    bool delivered = true;
    for (int i = 0; i < 4; ++i)
        delivered = sink(mtc::quarterFrame(nextPiece + i, described, describedRate)) && delivered;
    // Alternates 0 and 4: (0 + 4) & 7 = 4, then (4 + 4) & 7 = 0.
    nextPiece = (nextPiece + 4) & 7;
    return delivered;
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
    // With a nominal rate of 25, a step from frame 100 to 103 continues (quarter frames for 101,
    // 102, then 103), while a step to 130 or back to 99 locates.
    const int64_t step = frameCount - lastFrameCount;
    const bool continues = started && fps == lastFps && lastFrameCount >= 0 && step >= 1 && step <= longestStep;

    bool delivered = true;
    if (continues)
    {
        // The frames the step passed over, oldest first, then this one.
        for (int64_t k = lastFrameCount + 1; k < frameCount; ++k)
            delivered = sendQuarterFrames(Timecode::toLabel(static_cast<uint64_t>(k), rate)) && delivered;
    }
    else
    {
        // A locate sends a full frame and restarts at piece 0, so this frame's first four pieces
        // describe its own label.
        describedRate = mtc::rateCode(fps);
        delivered = sink(mtc::fullFrame(label, describedRate));
        nextPiece = 0;
    }
    delivered = sendQuarterFrames(label) && delivered;

    started = true;
    lastFrameCount = frameCount;
    lastFps = fps;
    // Any undelivered message clears the sequence so that the next frame locates afresh with a
    // full frame.
    if (! delivered)
        reset();
}
