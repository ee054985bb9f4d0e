// Click sounds are read and resampled off the audio thread; playback is a
// plain copy from memory with a per-beat restart rule.
#include "showcontrol/Metronome.h"

#include "settings/AppPaths.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
// A click is a fraction of a second; anything longer is not a click file.
constexpr juce::int64 maxClickSamples = 10 * 192000;
} // namespace

Metronome::Metronome()
    : Metronome(AppPaths::resource("audio/beat.wav"), AppPaths::resource("audio/downbeat.wav"))
{
}

// Both sounds are decoded here, on the constructing thread, so that render() later only copies
// from memory.
Metronome::Metronome(const juce::File& beatFile, const juce::File& downbeatFile)
{
    beatFileSound = decode(beatFile);
    downbeatFileSound = decode(downbeatFile);
    // One unreadable file leaves both playable sounds empty and render() silent, while every other
    // part of the object still works.
    loaded = ! beatFileSound.samples.empty() && ! downbeatFileSound.samples.empty();
    if (loaded)
    {
        // Until prepare() runs, the sounds play at their files' own rates.
        beatSound = beatFileSound.samples;
        downbeatSound = downbeatFileSound.samples;
    }
}

// Any failure returns an empty Decoded. The empty samples are what the constructor tests.
Metronome::Decoded Metronome::decode(const juce::File& file)
{
    Decoded out;
    if (! file.existsAsFile())
        return out;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    // The length bound also keeps the int cast below in range.
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > maxClickSamples)
        return out;

    const auto length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), length);
    if (! reader->read(&buffer, 0, length, 0, true, true))
        return out;

    // Only the first channel is played.
    out.samples.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + length);
    out.sampleRate = reader->sampleRate;
    return out;
}

// An example: 48000 Hz to 96000 Hz gives step 0.5, so 100 input samples become ceil(100 / 0.5) =
// 200 output samples.
std::vector<float> Metronome::resample(const Decoded& sound, double targetRate)
{
    if (sound.samples.empty() || targetRate <= 0.0 || std::abs(targetRate - sound.sampleRate) < 1.0e-6)
        return sound.samples;

    const double step = sound.sampleRate / targetRate;
    const auto inLength = sound.samples.size();
    // ceil keeps a last output sample for a partial step.
    const auto outLength = static_cast<size_t>(std::ceil(static_cast<double>(inLength) / step));
    std::vector<float> out(outLength);
    for (size_t i = 0; i < outLength; ++i)
    {
        // Linear interpolation is plenty for a click of a few milliseconds.
        const double pos = static_cast<double>(i) * step;
        const auto i0 = static_cast<size_t>(pos);
        const auto frac = static_cast<float>(pos - static_cast<double>(i0));
        // Both indices are clamped to the last input sample, so the final positions repeat that
        // sample instead of reading past the end.
        const float a = sound.samples[std::min(i0, inLength - 1)];
        const float b = sound.samples[std::min(i0 + 1, inLength - 1)];
        out[i] = a + (b - a) * frac;
    }
    return out;
}

void Metronome::prepare(double deviceSampleRate)
{
    if (! loaded)
        return;
    beatSound = resample(beatFileSound, deviceSampleRate);
    downbeatSound = resample(downbeatFileSound, deviceSampleRate);
    // playPos can still exceed the current sound's new length; render() then finds count <= 0 and
    // stays silent.
    playPos = std::min(playPos, static_cast<int>(std::max(beatSound.size(), downbeatSound.size())));
}

bool Metronome::render(float* dest, int numSamples, SpscQueue<uint8_t>& beats, float gain) noexcept
{
    uint8_t beat = 0;
    // A beat outside 1 to 4 is still dequeued, so it is consumed and dropped. Any further beats
    // wait for the next call.
    if (beats.tryDequeue(beat) && beat >= 1 && beat <= 4)
        currentBeat = beat;

    if (! loaded || currentBeat == 0 || numSamples <= 0)
        return false;

    const auto& sound = currentBeat == 1 ? downbeatSound : beatSound;
    // The same beat number arriving twice in a row does not restart the sound.
    if (currentBeat != lastPlayedBeat)
    {
        playPos = 0;
        lastPlayedBeat = currentBeat;
    }

    // Once the sound has played to its end, this is <= 0 and the output stays silent until the
    // beat number changes.
    const int count = std::min(static_cast<int>(sound.size()) - playPos, numSamples);
    if (count <= 0)
        return false;

    const float* src = sound.data() + playPos;
    for (int i = 0; i < count; ++i)
        dest[i] = src[i] * gain;
    playPos += count;
    return true;
}
