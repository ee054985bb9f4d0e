// Turns the selected deck's position into the current timecode and the deck's
// motion, hands the motion to the LTC audio output, and tells the other
// timecode outputs when to send.
#pragma once

#include "base/LatestValue.h"
#include "base/SpscQueue.h"
#include "showcontrol/DeckClock.h"
#include "showcontrol/Timecode.h"

#include <ltc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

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
        resources (socket, MIDI port, the scripting engine's enabled flag).
        The frame is that of the newest position the deck reached as its
        clock judges it (DeckMotion::reported), never a record's own: a
        record whose position the deck already passed sends nothing. */
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onArtNet;   // live and enabled
    /** MIDI timecode paces itself from the deck's motion, so it hears of
        every record, with whether it should be sending (live and enabled). */
    std::function<void(const DeckMotion&, Timecode::Rate, bool send)> onMidi;
    std::function<void(const SMPTETimecode&, Timecode::Rate)> onTcNet;    // enabled; not gated by live
    /** The deck is the one the outputs follow (the selected deck once handed
        over); the position is that deck's own (without offsets) as the
        outputs follow it: behind the one before only where they go back too
        (a jump back, the deck running backwards, another deck), never for a
        record whose position the deck already passed (out of order, a late
        copy, a paused deck reported a little behind). Called with every
        position the deck reached, not only at a new frame; where the deck
        went back, first with the position it went back to. Called while
        scripting is enabled. */
    std::function<void(int deck, double position)> onCueTriggerCheck;
    /** Called with every good record of every deck, once that deck's clock
        has judged it and before any output hook: the deck's own position
        (without offsets) as the outputs follow it. */
    std::function<void(int deck, double position)> onDeckPosition;
    /** Called on the socket thread by setBeat with every beat and tempo. */
    std::function<void(double beat, double bpm)> onLinkBeat;

    /** Decks whose records the engine follows: 1 to 4 (0 is the deck of
        records given without a deck number). */
    static constexpr int maxDeck = 4;

    /** Socket thread only, with every record of every deck: adds the
        offsets and feeds that deck's clock with the time and the record's
        `arrival`, so that a deck's motion is known before it is selected.
        For the selected deck, and only for it: when the frame count of the
        newest position the deck reached changed, publishes the label and
        sends Art-Net; publishes the motion for the LTC output and tells
        MIDI timecode; then, on a new count, sends TCNet; and hands the cue
        check every position the deck reached. The first record after
        another deck is selected, whichever deck it is of, hands that deck
        over to every output at once, as its own records made it known: the
        label (and Art-Net, TCNet and the cue check) the frame of the newest
        position it reached, LTC and MIDI timecode its motion; a deck that
        has gone quiet stands there, and one never heard holds every output
        until it is. A
        record whose own position is not Timecode::isPosition is ignored,
        whatever the offsets; a good one is followed with any offsets
        (Timecode::offsetTime), a negative time as frame zero, labels
        wrapping at 24 hours; a deck outside 0 to maxDeck is ignored.
        Returns whether the selected deck's count changed (a hand-over
        counts). Never
        blocks or allocates; the hooks may block. */
    bool setTimecode(int deck, double position, double deckOffset, const Params& params,
                     DeckMotion::Clock::time_point arrival);

    /** A record of the selected deck. */
    bool setTimecode(double position, double deckOffset, const Params& params, DeckMotion::Clock::time_point arrival)
    {
        return setTimecode(selectedDeck(), position, deckOffset, params, arrival);
    }

    /** As above, arriving now. */
    bool setTimecode(double position, double deckOffset, const Params& params)
    {
        return setTimecode(position, deckOffset, params, DeckMotion::Clock::now());
    }

    /** Socket thread only: hands a beat (1 to 4; others ignored) to the click
        queue and the beat and tempo to Link. */
    void setBeat(uint8_t beat, double bpm);

    /** Any thread (deck selection, message thread): from the next record
        on, of whichever deck, the outputs follow `deck`, whose motion its
        own records have kept up to date; its first frame is compared with
        no frame of the deck before. Returns the number of this selection,
        which the motion of the new deck carries (DeckMotion::selection): an
        output told to wait for it never takes the old deck's motion for
        the new one's. Does not block or allocate. */
    uint32_t selectDeck(int deck) noexcept;

    /** Any thread: the deck selected last. */
    int selectedDeck() const noexcept { return static_cast<int>(selection.load(std::memory_order_acquire) & 0xff); }

    const AtomicTimecode& current() const noexcept { return currentTimecode; }

    /** The deck's newest motion for the LTC output, and the beat queue (room
        for 1). The socket thread writes; the audio callback reads. */
    LatestValue<DeckMotion>& motion() noexcept { return deckMotion; }
    SpscQueue<uint8_t>& beatQueue() noexcept { return clickBeatQueue; }

    static constexpr uint64_t noFrame = ~uint64_t { 0 };

private:
    /** Socket thread: the motion the outputs get of the selected deck. Each
        deck's clock numbers its own breaks; the outputs see one numbering
        that also breaks, and counts a move back, at every deck change. */
    void publish(const DeckMotion& motion, const Params& params, Timecode::Rate rate);
    /** Socket thread, with the first record of another deck after a
        selection: hands the selected deck over to every output as its own
        record would. Returns whether it did (the deck has been heard). */
    bool handOver(DeckMotion::Clock::time_point now, const Params& params, Timecode::Rate rate);
    /** Socket thread: takes a new selection, if there is one, for the
        outputs to follow. Returns whether there was. */
    bool takeSelection() noexcept;
    /** Socket thread: feeds the deck's clock and keeps its newest news. */
    const DeckMotion& judge(int deck, double t, double position, DeckMotion::Clock::time_point arrival);
    /** Socket thread, with a record of the followed deck: every output
        shows it as judged. Returns whether the frame count changed. */
    bool follow(const DeckMotion& motion, const Params& params, Timecode::Rate rate);
    /** Socket thread: hands the cue check the followed deck's own
        `position`, when it moved. */
    void passCues(double position, const Params& params);

    AtomicTimecode currentTimecode;
    std::array<DeckClock, maxDeck + 1> deckClocks; // socket thread only
    /** Each deck's newest position it reached as its clock judged it: its
        time with the offsets, and its own position; the own position of a
        step back the clock doubts, and, where the record after showed the
        deck went back there, that position (socket thread only). */
    struct Newest
    {
        double time = 0.0, position = 0.0;
        double doubted = 0.0, backTo = 0.0;
        bool wentBack = false;
    };
    std::array<Newest, maxDeck + 1> newest {};
    LatestValue<DeckMotion> deckMotion;
    SpscQueue<uint8_t> clickBeatQueue { 1 };
    /** The selection's number (upper bits) and deck (lowest 8 bits). */
    std::atomic<uint64_t> selection { 0 };

    // Socket thread only.
    uint64_t lastFrameCount = noFrame;
    Timecode::Rate lastRate = Timecode::Rate::Fps25;
    uint32_t followedSelection = 0; // the selection the outputs follow
    uint32_t publishedSelection = 0; // the selection of the motion published last
    int followedDeck = 0;
    uint32_t epoch = 0, backs = 0;       // as the outputs see them
    uint32_t clockEpoch = 0, clockBacks = 0; // the followed deck clock's own
    // The followed deck's own position the cue check was handed last.
    double cuePosition = std::numeric_limits<double>::quiet_NaN();
};
