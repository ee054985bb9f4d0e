// MIDI timecode: quarter-frame and full-frame messages, the generator that
// paces them along the deck's motion, and a MIDI output slot that the message
// thread can replace while the socket thread sends through it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <ltc.h>

#include "showcontrol/DeckClock.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

/** MIDI timecode that follows the deck. Four quarter frames go out per frame:
    pieces 0-3 during one frame, 4-7 during the next, all eight describing the
    frame at which piece 0 went out, so that a receiver which adds two frames on
    piece 7 shows the deck's time. A pacer sends them one by one, each a
    quarter of a frame after the deck reached it: the spacing follows the
    deck's speed (varispeed, as tape-locked timecode does, slower still while
    it brakes), nudged by up to five per cent to take up any phase error, so a
    pitched deck stays locked without relocating. No quarter frame goes out
    for a time the deck may not reach before its next change of position is
    due, nor more than a frame ahead of it.

    Receivers never see a time behind the one they show unless the deck went
    back (a jump back, running backwards, another deck). A full frame locates
    at once, and the stream restarts at piece 0, at the first moving frame,
    after a break in the deck's motion (a jump, a start, a return after
    silence), after a reset, a rate change, a lost output or being switched
    off, and whenever the stream is more than two frames behind the deck (a
    pacer held up); a deck that starts again short of the time receivers show
    is waited for. A standing deck gets one full frame where it stands and no
    quarter frames, unless it stopped short of the time receivers show: then
    they keep that time. While the deck runs backwards nothing is sent, after
    another deck is selected nothing until its motion arrives, and before the
    track's start (a pre-roll) one full frame at zero. */
class MidiTimecode final
{
public:
    /** Delivers one message; returns false when there is no output to send to.
        Called from the pacing thread only. */
    using Sink = std::function<bool(const juce::MidiMessage&)>;
    using Clock = DeckMotion::Clock;

    /** The stream this many frames from the deck relocates. */
    static constexpr double locateFrames = 2.0;

    enum class Pacing
    {
        ownThread, ///< a thread of our own ("mtc-pacer") sends at the pace
        byCaller   ///< nothing is sent until the owner calls pump()
    };

    explicit MidiTimecode(Sink sink, Pacing pacing = Pacing::ownThread);

    /** Stops and joins the pacing thread. */
    ~MidiTimecode();

    MidiTimecode(const MidiTimecode&) = delete;
    MidiTimecode& operator= (const MidiTimecode&) = delete;

    /** Socket thread, with every deck record: the deck's motion, the frame
        rate, and whether to send at all (live and enabled). Never calls the
        sink, never waits for the pacer (the lock is held only to copy), wakes
        it only at a break in the motion or a change of rate or sending, and
        does not allocate. Returns whether it woke the pacer. */
    bool follow(const DeckMotion& motion, double fps, bool send) noexcept;

    /** Any thread (another deck selected, as selection number `selection`
        of the timecode engine): the next message is a full frame where the
        new deck is, once a motion of that selection or a later one arrives;
        nothing is sent of the old deck's motion meanwhile. Does not
        allocate. */
    void reset(uint32_t selection) noexcept;

    /** The pacing thread: sends what is due at `now` (a full frame and at most
        one quarter frame) and returns when to call again, or
        Clock::time_point::max() when nothing will be due until the deck moves.
        Call only with Pacing::byCaller, and from one thread. */
    Clock::time_point pump(Clock::time_point now);

private:
    bool locate(int64_t frame, uint32_t backs, Clock::time_point now);
    bool sendBytes(const uint8_t* bytes, int size);
    void run();

    Sink sink;

    // Guarded by `lock`: what the socket thread last said.
    std::mutex lock;
    std::condition_variable wake;
    DeckMotion deck;
    double fps = 25.0;
    bool sending = false;
    bool resetRequested = false;
    uint32_t awaitedSelection = 0; // the selection of the deck selected last
    uint64_t version = 0; // counts news the pacer should look at
    bool stopping = false;

    // The pacer's own: the stream as receivers have it.
    bool running = false;      // quarter frames under way
    uint32_t epoch = 0;        // the deck motion they follow
    double runFps = 0.0;
    uint8_t rate = 0;          // rate code of the stream
    int64_t described = 0;     // frame that pieces 0-7 of this cycle describe
    int piece = 0;             // next piece to send
    int64_t shown = -1;        // the time receivers show; -1: none known
    uint32_t shownBacks = 0;   // the deck's count of moves back when it was shown
    bool awaitingDeck = false; // another deck was selected: wait for its motion
    Clock::time_point nextDue {};

    std::thread pacer;
};
