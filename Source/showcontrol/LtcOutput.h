// LTC synthesis and output-channel routing for the audio callback: encodes the
// frame the deck is at with libltc, at the deck's speed, and writes LTC or the
// click to the channels the routing table assigns.
#pragma once

#include "base/LatestValue.h"
#include "base/SpscQueue.h"
#include "settings/Settings.h"
#include "showcontrol/DeckClock.h"
#include "showcontrol/Metronome.h"
#include "showcontrol/Timecode.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <ltc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class LtcOutput final
{
public:
    /** Frees the encoder and its sample buffer together, exactly once. */
    struct LTCDeleter
    {
        void operator()(LTCEncoder* e) const noexcept { ltc_encoder_free(e); }
    };

    /** Output level of the LTC signal before tcGain. */
    static constexpr double levelDbfs = -5.0;

    /** Slowest speed a frame is encoded at: the slowest followable deck with
        the largest phase correction. The encoder's buffer holds such a frame. */
    static constexpr double slowestEncodeSpeed = (1.0 - DeckMotion::maxDeviation) * 0.95;

    LtcOutput();
    ~LtcOutput();

    /** Device start (device thread or message thread): prepares the
        metronome for the rate, (re)builds the encoder for the rate and fps,
        sizes the scratch buffers for the block size, and makes `current` the
        frame repeated until the deck's motion arrives. Allocates; takes the lock. */
    void prepare(int samplesPerBlockExpected, double deviceSampleRate, double fps, const SMPTETimecode& current,
                 Metronome& metronome);

    /** Message thread: (re)configures the encoder for the device rate and fps
        (after a settings save) and discards buffered samples. A rate below 1
        removes the encoder. Allocates; takes the lock. Returns whether an
        encoder exists afterwards. */
    bool reset(double deviceSampleRate, double fps);

    /** Message thread (another deck selected, as selection number
        `selection` of the timecode engine): drops the frame being played
        and restarts the encoder's output; the label stands until a motion
        of that selection or a later one arrives, then starts where that
        deck is. Whatever the old deck's motion does meanwhile is not
        followed. */
    void flush(uint32_t selection);

    /** Any thread. */
    bool hasEncoder() const noexcept { return encoderReady.load(std::memory_order_acquire); }

    /** Any thread: the encoder's sample buffer in bytes (0 without encoder). */
    int encoderBufferSize() const noexcept { return encoderBytes.load(std::memory_order_acquire); }

    /** Audio thread. `now` is when the block starts (the clock the deck's
        records were timed with). Clears the block's region on every channel;
        while live writes LTC and the click to the routed channels (channel
        index = position in `buffer`); while not live drains the beats and keeps
        only the newest motion, so going live starts where the deck is. Each
        frame starts with the frame the deck is at that moment, a quarter of a
        frame (at least a block) behind it: the label after the last one,
        encoded a little faster or slower so the labels keep pace with the
        deck, while the deck moves at a followable speed; otherwise (a jump, a
        stop, another deck, a speed out of range) the deck's own frame at
        nominal speed. A label behind the last one comes only where the deck
        went back: a label ahead of the deck stands until the deck passes it.
        No label goes past where the deck can be before its next change of
        position is due; after a stop the labels go on by one as far as a
        deck starting again could go before a record shows it. While the deck
        runs backwards, and after another deck is selected until its motion
        arrives, the label stands. Never blocks or allocates: when a reset or
        flush holds the lock the block stays silent; blocks longer than
        prepared are handled in pieces. The whole block plays one routing
        snapshot: the callback is the routing's one reader. */
    void render(juce::AudioBuffer<float>& buffer, int startSample, int numSamples, AudioRouting& routing,
                bool live, LatestValue<DeckMotion>& motion, SpscQueue<uint8_t>& beats, Metronome& metronome,
                DeckMotion::Clock::time_point now) noexcept;

    void render(const juce::AudioSourceChannelInfo& info, AudioRouting& routing, bool live,
                LatestValue<DeckMotion>& motion, SpscQueue<uint8_t>& beats, Metronome& metronome,
                DeckMotion::Clock::time_point now) noexcept
    {
        if (info.buffer != nullptr)
            render(*info.buffer, info.startSample, info.numSamples, routing, live, motion, beats, metronome, now);
    }

private:
    bool resetLocked(double deviceSampleRate, double fps);
    void synthesise(int numSamples, float gain, DeckMotion::Clock::time_point start) noexcept;
    void startFrame(DeckMotion::Clock::time_point at) noexcept;
    DeckMotion::Clock::time_point blockTime(DeckMotion::Clock::time_point now, int numSamples) noexcept;

    std::mutex ltcMutex; // guards everything below; the callback only try-locks it
    std::unique_ptr<LTCEncoder, LTCDeleter> ltcEncoder;
    std::vector<uint8_t> ltcSamples;
    int32_t ltcReadPos = 0;
    int32_t ltcAvailable = 0;
    SMPTETimecode lastLtcTimecode {};
    double sampleRate = 0.0;
    Timecode::Rate rate = Timecode::Rate::Fps25;

    // Audio thread (and prepare/flush under the lock): what the frames follow.
    DeckMotion deck;
    bool following = false;    // the last frame continued the deck's motion
    bool labelled = false;     // lastCount is a label a reader has heard
    bool awaitingDeck = false; // another deck was selected: wait for its motion
    bool deckWasMoving = false; // at the last label
    bool runningOn = false;     // on by one past a stop, as far as a resume could go unseen
    uint32_t followedEpoch = 0;
    uint32_t awaitedSelection = 0;
    uint32_t labelBacks = 0;   // the deck's count of moves back at the last locate
    uint64_t lastCount = 0;    // frame count of the last label
    double blockSeconds = 0.0; // what one render decides ahead of the news: the whole block delivered
    DeckMotion::Clock::time_point renderedAt {}; // when the block being rendered was asked for
    // When the current block's first sample was due: callbacks start late now
    // and then, never early, so the audio clock is the earliest of the
    // callback times, following the device clock's drift slowly.
    DeckMotion::Clock::time_point audioClock {};
    DeckMotion::Clock::duration lastBlock {};
    bool audioClockSet = false;
    juce::AudioBuffer<float> ltcBuffer, clickBuffer;

    std::atomic<bool> encoderReady { false };
    std::atomic<int> encoderBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LtcOutput)
};
