// Writes the metronome's two click sounds: a short high click for beats 2-4
// (beat.wav) and a longer, lower one for the downbeat (downbeat.wav).
// Usage: make_clicks <output folder>   (normally Resources/audio)
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;

bool writeClick(const juce::File& file, double frequency, double seconds, float peak)
{
    const int length = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> buffer(1, length);
    auto* out = buffer.getWritePointer(0);
    const double attack = 0.001 * sampleRate;
    const double decay = seconds * sampleRate / 5.0;
    for (int i = 0; i < length; ++i)
    {
        // Fast attack avoids a hard step; exponential decay keeps it a click.
        const double envelope = std::min(1.0, i / attack) * std::exp(-i / decay);
        out[i] = static_cast<float>(peak * envelope * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    }

    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(buffer, 0, length);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: make_clicks <output folder>\n";
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const bool ok = writeClick(folder.getChildFile("beat.wav"), 2400.0, 0.035, 0.7f)
                    && writeClick(folder.getChildFile("downbeat.wav"), 880.0, 0.070, 0.9f);
    if (! ok)
    {
        std::cerr << "cannot write the click files in " << folder.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote beat.wav and downbeat.wav in " << folder.getFullPathName() << "\n";
    return 0;
}
