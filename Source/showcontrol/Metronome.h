// The click player: a downbeat sound on beat 1 and a beat sound on beats 2 to
// 4, decoded into memory up front so the audio callback only copies samples.
#pragma once

#include "base/SpscQueue.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class Metronome final
{
public:
    /** Loads Resources/audio/beat.wav and downbeat.wav beside the executable.
        Message thread. */
    Metronome();
    /** Loads the two given files; a missing or unreadable one silences the
        clicks (and only the clicks). Message thread; reads and decodes. */
    Metronome(const juce::File& beatFile, const juce::File& downbeatFile);

    /** Both sounds decoded. */
    bool clicksLoaded() const noexcept { return loaded; }

    /** Resamples both sounds to the device rate. Allocates; call only while
        no render() runs (LtcOutput::prepare calls it under its lock). */
    void prepare(double deviceSampleRate);

    /** Audio thread. Takes at most one beat from `beats` (1 to 4; others
        ignored), restarts the sound when the beat number changed, and writes
        up to `numSamples` samples times `gain` into `dest`, which the caller
        has cleared. Returns whether it wrote any sound. Never blocks or allocates. */
    bool render(float* dest, int numSamples, SpscQueue<uint8_t>& beats, float gain) noexcept;

    /** Audio thread (tests): the beat whose sound plays or played last. */
    uint8_t lastBeat() const noexcept { return lastPlayedBeat; }

    /** Decoded sound lengths at the prepared rate, in samples (tests). */
    int beatLength() const noexcept { return static_cast<int>(beatSound.size()); }
    int downbeatLength() const noexcept { return static_cast<int>(downbeatSound.size()); }

private:
    struct Decoded
    {
        std::vector<float> samples;
        double sampleRate = 0.0;
    };
    static Decoded decode(const juce::File& file);
    static std::vector<float> resample(const Decoded& sound, double targetRate);

    Decoded beatFileSound, downbeatFileSound;
    std::vector<float> beatSound, downbeatSound;
    bool loaded = false;
    int playPos = 0;
    uint8_t currentBeat = 0;
    uint8_t lastPlayedBeat = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Metronome)
};
