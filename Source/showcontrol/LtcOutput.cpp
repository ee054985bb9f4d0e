// LTC encoding and channel routing. The encoder and its buffers change only
// under ltcMutex; the callback try-locks it and plays silence when it is busy.
#include "showcontrol/LtcOutput.h"

#include "showcontrol/Timecode.h"

#include <algorithm>
#include <cmath>

LtcOutput::LtcOutput() = default;
LtcOutput::~LtcOutput() = default;

bool LtcOutput::resetLocked(double deviceSampleRate, double fps)
{
    const auto rate = Timecode::rateOf(fps);
    const double encoderFps = Timecode::framesPerSecond(rate);
    const auto standard = Timecode::tvStandard(rate);

    if (! std::isfinite(deviceSampleRate) || deviceSampleRate < 1.0)
    {
        ltcEncoder.reset();
    }
    else if (ltcEncoder != nullptr)
    {
        // Grow the buffer first: libltc refuses a reinit whose frame would not fit.
        if (ltc_encoder_set_buffersize(ltcEncoder.get(), deviceSampleRate, encoderFps) != 0
            || ltc_encoder_reinit(ltcEncoder.get(), deviceSampleRate, encoderFps, standard, 0) != 0)
            ltcEncoder.reset();
    }
    else
    {
        ltcEncoder.reset(ltc_encoder_create(deviceSampleRate, encoderFps, standard, 0));
    }

    ltcReadPos = 0;
    ltcAvailable = 0;
    if (ltcEncoder != nullptr)
    {
        ltc_encoder_set_volume(ltcEncoder.get(), levelDbfs);
        ltcSamples.assign(ltc_encoder_get_buffersize(ltcEncoder.get()), 0);
    }
    else
    {
        ltcSamples.clear();
    }

    encoderBytes.store(static_cast<int>(ltcSamples.size()), std::memory_order_release);
    encoderReady.store(ltcEncoder != nullptr, std::memory_order_release);
    return ltcEncoder != nullptr;
}

bool LtcOutput::reset(double deviceSampleRate, double fps)
{
    const std::lock_guard<std::mutex> lock(ltcMutex);
    return resetLocked(deviceSampleRate, fps);
}

void LtcOutput::prepare(int samplesPerBlockExpected, double deviceSampleRate, double fps,
                        const SMPTETimecode& current, Metronome& metronome)
{
    const std::lock_guard<std::mutex> lock(ltcMutex);
    metronome.prepare(deviceSampleRate);
    resetLocked(deviceSampleRate, fps);
    lastLtcTimecode = current;
    const int n = std::max(0, samplesPerBlockExpected);
    ltcBuffer.setSize(1, n, false, true, true);
    clickBuffer.setSize(1, n, false, true, true);
}

void LtcOutput::flush()
{
    const std::lock_guard<std::mutex> lock(ltcMutex);
    ltcReadPos = 0;
    ltcAvailable = 0;
    if (ltcEncoder != nullptr)
        ltc_encoder_reset(ltcEncoder.get());
}

void LtcOutput::synthesise(int numSamples, float gain, SpscQueue<SMPTETimecode>& frames) noexcept
{
    float* out = ltcBuffer.getWritePointer(0);
    const float scale = gain / 128.0f;
    int written = 0;
    while (written < numSamples)
    {
        if (ltcReadPos >= ltcAvailable)
        {
            // Next queued frame, or the last one again while the deck stands still.
            SMPTETimecode next {};
            if (frames.tryDequeue(next))
                lastLtcTimecode = next;
            SMPTETimecode tc = lastLtcTimecode;
            ltc_encoder_set_timecode(ltcEncoder.get(), &tc);
            ltc_encoder_encode_frame(ltcEncoder.get());
            ltcAvailable = ltc_encoder_copy_buffer(ltcEncoder.get(), ltcSamples.data());
            ltcReadPos = 0;
            if (ltcAvailable <= 0)
            {
                ltcAvailable = 0;
                std::fill(out + written, out + numSamples, 0.0f);
                return;
            }
        }

        const int count = std::min(ltcAvailable - ltcReadPos, numSamples - written);
        const uint8_t* src = ltcSamples.data() + ltcReadPos;
        for (int i = 0; i < count; ++i)
            out[written + i] = (static_cast<float>(src[i]) - 128.0f) * scale;
        ltcReadPos += count;
        written += count;
    }
}

void LtcOutput::render(juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                       AudioRouting& routing, bool live, SpscQueue<SMPTETimecode>& frames,
                       SpscQueue<uint8_t>& beats, Metronome& metronome) noexcept
{
    const int channels = buffer.getNumChannels();
    numSamples = std::min(numSamples, buffer.getNumSamples() - startSample);
    if (startSample < 0 || numSamples <= 0)
        return;
    for (int ch = 0; ch < channels; ++ch)
        buffer.clear(ch, startSample, numSamples);

    std::unique_lock<std::mutex> lock(ltcMutex, std::try_to_lock);

    if (! live)
    {
        // Nothing waits while off-line: going live must not replay old frames.
        SMPTETimecode newest {};
        const bool got = frames.drainKeepingNewest(newest);
        beats.drain();
        if (lock.owns_lock())
        {
            if (got)
                lastLtcTimecode = newest;
            ltcReadPos = 0;
            ltcAvailable = 0;
        }
        return;
    }

    if (! lock.owns_lock() || ltcEncoder == nullptr || ltcBuffer.getNumSamples() == 0)
        return;

    const RoutingSnapshot& map = routing.acquire();
    const float tcGain = map.tcGain;
    const float mtGain = map.mtGain;
    const int piece = ltcBuffer.getNumSamples();

    for (int done = 0; done < numSamples;)
    {
        const int len = std::min(piece, numSamples - done);
        synthesise(len, tcGain, frames);

        clickBuffer.clear(0, 0, len);
        const bool click = metronome.render(clickBuffer.getWritePointer(0), len, beats, mtGain);

        for (int ch = 0; ch < channels; ++ch)
        {
            switch (map.channel(ch))
            {
                case AudioType::Timecode:
                    buffer.copyFrom(ch, startSample + done, ltcBuffer, 0, 0, len);
                    break;
                case AudioType::Metronome:
                    if (click)
                        buffer.copyFrom(ch, startSample + done, clickBuffer, 0, 0, len);
                    break;
                case AudioType::None:
                    break;
            }
        }
        done += len;
    }
}
