// MIDI timecode: quarter-frame and full-frame messages, the generator that
// paces them over the engine's frames, and a MIDI output slot that the message
// thread can replace while the socket thread sends through it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <ltc.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
std::array<uint8_t, 10> fullFrameBytes(const SMPTETimecode& label, uint8_t rate) noexcept;

/** The full frame as a message. */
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
    forward of more than a second, a rate change and a stream that has fallen
    more than about a second behind the deck locate with a full frame and
    restart at piece 0.

    Receivers lock to the spacing of quarter frames, so the pieces of a step are
    not sent together: frame() queues them and a pacer sends one every quarter
    of a frame (1 / (4 * fps) s). A full frame drops whatever is still queued and
    goes out before the pieces that follow it. The stream therefore runs up to
    one record interval behind the deck; when it falls further behind (a deck
    playing faster than real time, a pacer held up) it locates again rather than
    drift. */
class MidiTimecode final
{
public:
    /** Delivers one message; returns false when there is no output to send to.
        Called from the pacing thread only. */
    using Sink = std::function<bool(const juce::MidiMessage&)>;
    using Clock = std::chrono::steady_clock;

    enum class Pacing
    {
        ownThread, ///< a thread of our own ("mtc-pacer") sends the queued messages
        byCaller   ///< nothing is sent until the owner calls pump()
    };

    explicit MidiTimecode(Sink sink, Pacing pacing = Pacing::ownThread);

    /** Stops and joins the pacing thread; queued messages are dropped. */
    ~MidiTimecode();

    MidiTimecode(const MidiTimecode&) = delete;
    MidiTimecode& operator= (const MidiTimecode&) = delete;

    /** Socket thread, once per new frame: `label` is the engine's label for
        `frameCount` at `fps`. Queues nothing unless `live` and `enabled`; going
        off-line drops the queue, and after that or a lost output the next frame
        starts afresh with a full frame. Never calls the sink, never waits for
        the pacer (the lock is held only to queue) and does not allocate. */
    void frame(const SMPTETimecode& label, int64_t frameCount, double fps, bool live, bool enabled);

    /** Any thread: forget the sequence and drop what is queued; the next frame
        locates. Does not allocate. */
    void reset() noexcept;

    /** The pacing thread: sends what is due at `now` (a full frame at once, at
        most one quarter frame) and returns when to call again, or
        Clock::time_point::max() when nothing is queued. Call only with
        Pacing::byCaller, and from one thread. */
    Clock::time_point pump(Clock::time_point now);

private:
    struct Queued
    {
        std::array<uint8_t, 10> bytes {};
        uint8_t size = 0;
    };

    /** Queues the stream's next four pieces for the frame labelled `label`. */
    void queueQuarterFrames(const SMPTETimecode& label);
    void push(const Queued& message);
    void clearQueue();
    void run();

    Sink sink;

    // All below is guarded by `lock`.
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    int64_t lastFrameCount = 0;
    double lastFps = 0.0;
    int nextPiece = 0;
    SMPTETimecode described {};
    uint8_t describedRate = 0;

    std::vector<Queued> ring; // sized once; head/count index into it
    size_t head = 0, count = 0;
    uint64_t generation = 0; // counts drops of the queue
    uint64_t version = 0;    // counts changes the pacer should look at
    bool outputLost = false;
    bool stopping = false;

    // The pace: when the next quarter frame is due, and the spacing.
    Clock::time_point nextDue {};
    Clock::duration interval {};
    bool drained = true; // the queue ran empty since the last quarter frame

    std::thread pacer;
};
