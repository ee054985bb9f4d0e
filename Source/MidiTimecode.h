// MIDI timecode: quarter-frame and full-frame messages, the generator that
// paces them over the engine's frames, and a MIDI output slot that the message
// thread can replace while the socket thread sends through it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <ltc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace mtc
{
/** Rate code carried in piece 7 and the full frame: 0 for 24, 1 for 25,
    2 for 29.97 (drop-frame), 3 for 30 and any other rate. */
uint8_t rateCode(double fps) noexcept;

/** Data byte of quarter-frame piece 0..7 (piece number in bits 4-6). */
uint8_t quarterFrameData(int piece, const SMPTETimecode& label, uint8_t rate) noexcept;

/** F1 followed by the piece's data byte. */
juce::MidiMessage quarterFrame(int piece, const SMPTETimecode& label, uint8_t rate);

/** F0 7F 7F 01 01 hh mm ss ff F7, hh = rate << 5 | hours. */
juce::MidiMessage fullFrame(const SMPTETimecode& label, uint8_t rate);
} // namespace mtc

/** The MIDI output that timecode goes to. The message thread swaps the output
    in and out; a sender holds its own reference for the length of a send, so a
    replaced output is closed only once no send uses it. */
class MidiOutputSlot final
{
public:
    /** Message thread. Takes the lock only to swap the pointer; the old output
        is released outside it (closed here unless a send still holds it). */
    void set(std::shared_ptr<juce::MidiOutput> newOutput);

    /** Opens the output with this identifier (empty: none) and installs it.
        Message thread; returns whether an output is now open. */
    bool open(const juce::String& identifier);

    /** Any thread; the lock is held only for the pointer copy. */
    std::shared_ptr<juce::MidiOutput> get() const;

    /** Sends at once when an output is installed; false when there is none.
        Any thread. */
    bool send(const juce::MidiMessage& message) const;

private:
    mutable std::mutex lock;
    std::shared_ptr<juce::MidiOutput> output;
};

/** Turns the engine's new frames into MIDI timecode. Four quarter frames go out
    per frame: pieces 0-3 on one frame, 4-7 on the next, all eight describing
    the frame at which piece 0 went out, so that a receiver which adds two frames
    on piece 7 shows the right time. Deck records often arrive less often than
    frames, so a step forward of up to a second goes on through every frame it
    covers, four pieces each, in order: receivers stay locked to one unbroken
    stream. Only the first frame, a step back (or onto the same frame), a step
    forward of more than a second and a rate change locate with a full frame
    and restart at piece 0. */
class MidiTimecode final
{
public:
    /** Delivers one message; returns false when there is no output to send to. */
    using Sink = std::function<bool(const juce::MidiMessage&)>;

    explicit MidiTimecode(Sink sink);

    /** Socket thread, once per new frame: `label` is the engine's label for
        `frameCount` at `fps`. Sends nothing unless `live` and `enabled`; going
        off-line or losing the output makes the next frame start afresh with a
        full frame. Does not block beyond the sink. */
    void frame(const SMPTETimecode& label, int64_t frameCount, double fps, bool live, bool enabled);

    /** Same thread as frame(): forget the sequence; the next frame locates. */
    void reset() noexcept;

private:
    /** Sends the stream's next four pieces for the frame labelled `label`. */
    bool sendQuarterFrames(const SMPTETimecode& label);

    Sink sink;
    bool started = false;
    int64_t lastFrameCount = 0;
    double lastFps = 0.0;
    int nextPiece = 0;
    SMPTETimecode described {};
    uint8_t describedRate = 0;
};
