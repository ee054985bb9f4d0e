// LTC synthesis and output-channel routing for the audio callback: encodes
// queued frames with libltc, mixes nothing, and writes LTC or the click to the
// channels the routing table assigns.
#pragma once

#include "base/SpscQueue.h"
#include "settings/Settings.h"
#include "showcontrol/Metronome.h"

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

    LtcOutput();
    ~LtcOutput();

    /** Device start (device thread or message thread): prepares the
        metronome for the rate, (re)builds the encoder for the rate and fps,
        sizes the scratch buffers for the block size, and makes `current` the
        frame repeated until the queue delivers one. Allocates; takes the lock. */
    void prepare(int samplesPerBlockExpected, double deviceSampleRate, double fps, const SMPTETimecode& current,
                 Metronome& metronome);

    /** Message thread: (re)configures the encoder for the device rate and fps
        (after a settings save) and discards buffered samples. A rate below 1
        removes the encoder. Allocates; takes the lock. Returns whether an
        encoder exists afterwards. */
    bool reset(double deviceSampleRate, double fps);

    /** Message thread: drops the frame being played and restarts the encoder's
        output, so the next block starts a fresh frame from the queue. */
    void flush();

    /** Any thread. */
    bool hasEncoder() const noexcept { return encoderReady.load(std::memory_order_acquire); }

    /** Any thread: the encoder's sample buffer in bytes (0 without encoder). */
    int encoderBufferSize() const noexcept { return encoderBytes.load(std::memory_order_acquire); }

    /** Audio thread. Clears the block's region on every channel; while live
        writes LTC and the click to the routed channels (channel index = position
        in `buffer`); while not live drains both queues so going live starts
        from the newest frame. Never blocks or allocates: when a reset or flush
        holds the lock the block stays silent; blocks longer than prepared are
        handled in pieces. The whole block plays one routing snapshot: the
        callback is the routing's one reader. */
    void render(juce::AudioBuffer<float>& buffer, int startSample, int numSamples, AudioRouting& routing,
                bool live, SpscQueue<SMPTETimecode>& frames, SpscQueue<uint8_t>& beats, Metronome& metronome) noexcept;

    void render(const juce::AudioSourceChannelInfo& info, AudioRouting& routing, bool live,
                SpscQueue<SMPTETimecode>& frames, SpscQueue<uint8_t>& beats, Metronome& metronome) noexcept
    {
        if (info.buffer != nullptr)
            render(*info.buffer, info.startSample, info.numSamples, routing, live, frames, beats, metronome);
    }

private:
    bool resetLocked(double deviceSampleRate, double fps);
    void synthesise(int numSamples, float gain, SpscQueue<SMPTETimecode>& frames) noexcept;

    std::mutex ltcMutex; // guards everything below; the callback only try-locks it
    std::unique_ptr<LTCEncoder, LTCDeleter> ltcEncoder;
    std::vector<uint8_t> ltcSamples;
    int32_t ltcReadPos = 0;
    int32_t ltcAvailable = 0;
    SMPTETimecode lastLtcTimecode {};
    juce::AudioBuffer<float> ltcBuffer, clickBuffer;

    std::atomic<bool> encoderReady { false };
    std::atomic<int> encoderBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LtcOutput)
};
