// Turns the selected deck's position into the current timecode and the deck's
// motion, hands the motion to the LTC audio output, and tells the other
// timecode outputs when to send.
#pragma once

#include "base/LatestValue.h"
#include "base/SpscQueue.h"
#include "showcontrol/DeckClock.h"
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
    /** MIDI timecode paces itself from the deck's motion, so it hears of
        every record, with whether it should be sending (live and enabled). */
    std::function<void(const DeckMotion&, Timecode::Rate, bool send)> onMidi;
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onTcNet;    // enabled; not gated by live
    std::function<void(double rawPosition)> onCueTriggerCheck;             // scripting enabled
    /** Called on the socket thread by setBeat with every beat and tempo. */
    std::function<void(double beat, double bpm)> onLinkBeat;

    /** Socket thread only. Adds the offsets; when the frame count changed,
        publishes the label and sends Art-Net; feeds the deck clock with the
        time and the record's `arrival`, publishes the motion for the LTC
        output and tells MIDI timecode; then, on a new count, fires the other
        output hooks. A non-finite time or one beyond Timecode::maxSeconds is
        ignored; a negative one counts as frame zero. Returns whether the
        count changed. Never blocks or allocates; the hooks may block. */
    bool setTimecode(double position, float deckOffset, const Params& params, DeckMotion::Clock::time_point arrival);

    /** As above, arriving now. */
    bool setTimecode(double position, float deckOffset, const Params& params)
    {
        return setTimecode(position, deckOffset, params, DeckMotion::Clock::now());
    }

    /** Socket thread only: hands a beat (1 to 4; others ignored) to the click
        queue and the beat and tempo to Link. */
    void setBeat(uint8_t beat, double bpm);

    /** Any thread (deck selection, message thread): the next position is
        handled as a first one: the deck clock starts afresh, so no output
        bridges two decks' times. */
    void resetForDeckChange() noexcept;

    const AtomicTimecode& current() const noexcept { return currentTimecode; }

    /** The deck's newest motion for the LTC output, and the beat queue (room
        for 1). The socket thread writes; the audio callback reads. */
    LatestValue<DeckMotion>& motion() noexcept { return deckMotion; }
    SpscQueue<uint8_t>& beatQueue() noexcept { return clickBeatQueue; }

    static constexpr uint64_t noFrame = ~uint64_t { 0 };

private:
    AtomicTimecode currentTimecode;
    DeckClock deckClock;               // socket thread only
    LatestValue<DeckMotion> deckMotion;
    SpscQueue<uint8_t> clickBeatQueue { 1 };
    std::atomic<bool> resetRequested { false };
    uint64_t lastFrameCount = noFrame; // socket thread only
    Timecode::Rate lastRate = Timecode::Rate::Fps25;
};
