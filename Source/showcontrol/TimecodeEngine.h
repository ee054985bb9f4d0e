// Turns the selected deck's position into the current timecode, queues frames
// for the LTC audio output, and tells the other timecode outputs when to send.
#pragma once

#include "base/SpscQueue.h"
#include "showcontrol/Timecode.h"

#include <ltc.h>

#include <atomic>
#include <cstdint>
#include <functional>

/** The current timecode as four atomic bytes: written by the socket thread,
    read by any thread. A reader may for an instant see fields of two
    neighbouring frames. */
struct AtomicTimecode final
{
    std::atomic<uint8_t> hours { 0 }, mins { 0 }, secs { 0 }, frame { 0 };

    /** Any thread; lock-free. The date and time-zone fields are the fixed
        values every queued frame carries (they are never encoded). */
    SMPTETimecode load() const noexcept;
    /** Socket thread. */
    void store(const SMPTETimecode& tc) noexcept;
};

class TimecodeEngine final
{
public:
    /** What setTimecode needs of the settings and the live flag, read once per
        call from the caller's settings snapshot. */
    struct Params
    {
        double fps = 25.0;
        double mainOffset = 0.0;
        bool live = false;
        bool sendArtNet = false;
        bool sendMidi = false;
        bool sendTcNet = false;
        bool scripting = false;
    };

    TimecodeEngine();

    /** Output hooks, called on the socket thread from setTimecode, only when
        the frame count changed and only when set. They check their own
        resources (socket, MIDI port, the scripting engine's enabled flag). */
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onArtNet;   // live and enabled
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onMidi;     // live and enabled
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onTcNet;    // enabled; not gated by live
    std::function<void(double rawPosition)> onCueTriggerCheck;             // scripting enabled
    /** Called on the socket thread by setBeat with every beat and tempo. */
    std::function<void(double beat, double bpm)> onLinkBeat;

    /** Socket thread only. Adds the offsets, counts frames and, when the
        count changed, publishes the label, queues LTC frames and fires the
        output hooks. A non-finite time is ignored; a negative one reads as
        zero. Returns whether the count changed. Never blocks; the hooks may. */
    bool setTimecode(double position, float deckOffset, const Params& params);

    /** Socket thread only: hands a beat (1 to 4; others ignored) to the click
        queue and the beat and tempo to Link. */
    void setBeat(uint8_t beat, double bpm);

    /** Any thread (deck selection, message thread): the next position is
        handled as a first one, so no bridge frames join two decks' times. */
    void resetForDeckChange() noexcept;

    const AtomicTimecode& current() const noexcept { return currentTimecode; }

    /** The LTC frame queue (room for 7) and the beat queue (room for 1).
        The socket thread produces; the audio callback consumes. */
    SpscQueue<SMPTETimecode>& frameQueue() noexcept { return ltcFrameQueue; }
    SpscQueue<uint8_t>& beatQueue() noexcept { return clickBeatQueue; }

    static constexpr uint64_t noFrame = ~uint64_t { 0 };

private:
    void queueFrame(const SMPTETimecode& tc) noexcept;

    AtomicTimecode currentTimecode;
    SpscQueue<SMPTETimecode> ltcFrameQueue { 7 };
    SpscQueue<uint8_t> clickBeatQueue { 1 };
    std::atomic<bool> resetRequested { false };
    uint64_t lastFrameCount = noFrame; // socket thread only
    Timecode::Rate lastRate = Timecode::Rate::Fps25;
};
