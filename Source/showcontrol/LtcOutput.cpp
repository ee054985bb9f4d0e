// LTC encoding and channel routing. The encoder and its buffers change only
// under ltcMutex; the callback try-locks it and plays silence when it is busy.
// Frames follow the deck's motion, handed over whole by the socket thread.
#include "showcontrol/LtcOutput.h"

#include <algorithm>
#include <cmath>

namespace
{
// A label more than this many frames from the deck is a locate, not a step.
constexpr double locateFrames = 2.0;
// Each label starts this far into its frame of the deck (in frames), and at
// least a block and a millisecond: a label is started only once the deck can
// have reached it by what is known when its block is rendered, even where
// records are as far apart as frames.
constexpr double minPhaseLag = 0.25;
constexpr double lagMargin = 0.001;
// Speed correction per frame of phase error, and its limit: slow enough that
// readers hear a steady speed, quick enough to take up a second's drift.
constexpr double phaseGain = 0.2;
constexpr double maxCorrection = 0.05;
// How much of a late callback the audio clock believes, per block; a callback
// this far off means the device stopped or restarted.
constexpr double lateShare = 0.05;
constexpr auto audioClockReset = std::chrono::milliseconds(250);
} // namespace

LtcOutput::LtcOutput() = default;
LtcOutput::~LtcOutput() = default;

bool LtcOutput::resetLocked(double deviceSampleRate, double fps)
{
    const auto rate = Timecode::rateOf(fps);
    const double encoderFps = Timecode::framesPerSecond(rate);
    const auto standard = Timecode::tvStandard(rate);

    // Room for the longest frame: the slowest speed frames are encoded at.
    const double slowestFps = encoderFps * slowestEncodeSpeed;
    if (! std::isfinite(deviceSampleRate) || deviceSampleRate < 1.0)
    {
        ltcEncoder.reset();
    }
    else if (ltcEncoder != nullptr)
    {
        // Grow the buffer first: libltc refuses a reinit whose frame would not fit.
        if (ltc_encoder_set_buffersize(ltcEncoder.get(), deviceSampleRate, slowestFps) != 0
            || ltc_encoder_reinit(ltcEncoder.get(), deviceSampleRate, encoderFps, standard, 0) != 0)
            ltcEncoder.reset();
    }
    else
    {
        ltcEncoder.reset(ltc_encoder_create(deviceSampleRate, encoderFps, standard, 0));
        if (ltcEncoder != nullptr && ltc_encoder_set_buffersize(ltcEncoder.get(), deviceSampleRate, slowestFps) != 0)
            ltcEncoder.reset();
    }
    sampleRate = deviceSampleRate;
    this->rate = rate;
    following = false;
    labelled = false;
    deckWasMoving = runningOn = false;
    awaitingDeck = false;
    audioClockSet = false;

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

void LtcOutput::flush(uint32_t selection)
{
    const std::lock_guard<std::mutex> lock(ltcMutex);
    ltcReadPos = 0;
    ltcAvailable = 0;
    following = false;
    labelled = false;
    deckWasMoving = runningOn = false;
    awaitingDeck = true;
    awaitedSelection = selection;
    if (ltcEncoder != nullptr)
        ltc_encoder_reset(ltcEncoder.get());
}

DeckMotion::Clock::time_point LtcOutput::blockTime(DeckMotion::Clock::time_point now, int numSamples) noexcept
{
    const auto predicted = audioClock + lastBlock;
    const auto off = now - predicted;
    if (! audioClockSet || off > audioClockReset || off < -audioClockReset)
        audioClock = now;
    else if (now < predicted)
        audioClock = now;
    else
        audioClock = predicted + std::chrono::duration_cast<DeckMotion::Clock::duration>(off * lateShare);
    audioClockSet = true;
    lastBlock = std::chrono::duration_cast<DeckMotion::Clock::duration>(std::chrono::duration<double>(numSamples / sampleRate));
    return audioClock;
}

void LtcOutput::startFrame(DeckMotion::Clock::time_point at) noexcept
{
    double speed = 1.0;
    // After a deck change the label stands until the new deck is heard of.
    if (awaitingDeck && static_cast<int32_t>(deck.selection - awaitedSelection) >= 0)
        awaitingDeck = false;
    if (deck.valid && ! awaitingDeck)
    {
        const double fps = Timecode::framesPerSecond(rate);
        // The deck's state is the one known when the block was rendered. A
        // label starts a little behind a moving deck: where it was that
        // long before the frame starts.
        const auto known = renderedAt;
        const double lag = std::max(minPhaseLag / fps, blockSeconds + lagMargin);
        const double lagged = deck.positionAt(at - std::chrono::duration_cast<DeckMotion::Clock::duration>(
                                                      std::chrono::duration<double>(lag)))
                              * fps;
        const bool newEpoch = deck.epoch != followedEpoch;
        followedEpoch = deck.epoch;
        // A label behind the last one only where the deck itself went back.
        const bool mayGoBack = ! labelled || deck.backs != labelBacks;
        const uint64_t next = lastCount + 1;
        uint64_t count = lastCount;
        double error = lagged - static_cast<double>(next);
        if (deck.reversingAt(known))
        {
            // Running backwards: the label stands (a reader sees the
            // transport stop, never run on); where the deck ends up is
            // located once it stops or plays forward again.
            following = false;
        }
        else if (following && deck.stillFollowableAt(known) && ! newEpoch && std::abs(error) <= locateFrames)
        {
            // On by one, a little faster or slower to keep pace with the
            // deck, but only into a frame the deck can have reached: past
            // that it may have stopped, and the label waits for news. A
            // speed measured just past the range readers follow goes on
            // being followed (at the range's edge): standing on a frame
            // there would leave the label a frame further behind a deck it
            // was already trailing.
            if (deck.reach * fps >= static_cast<double>(next))
                count = next;
            speed = deck.followSpeed() * (1.0 + std::clamp(phaseGain * error, -maxCorrection, maxCorrection));
        }
        else
        {
            // Locate: the deck's own frame (the first one while in a
            // pre-roll), unless that is behind the label and the deck did
            // not go back: then the label stands until the deck passes it.
            const uint64_t own = lagged > 0.0 ? static_cast<uint64_t>(lagged) : 0;
            following = false;
            const bool runOn = ! mayGoBack && own <= lastCount && ! deck.movingAt(known) && ! deck.reversing
                               && (deckWasMoving || runningOn) && static_cast<double>(next) <= deck.reach * fps;
            runningOn = runOn;
            if (runOn)
            {
                // Just stopped: on by one to where the deck can be when a
                // record could first show it playing again, so that the
                // label then goes on from there without a skip.
                count = next;
            }
            else if (mayGoBack || own > lastCount || (own == lastCount && deck.followableAt(known)))
            {
                // The deck passed the label, or has just reached the one
                // that stood: from here on the label follows it by one.
                count = own;
                labelled = true;
                labelBacks = deck.backs;
                following = deck.followableAt(known) && lagged >= 0.0;
                error = lagged - static_cast<double>(count);
                if (following)
                    speed = deck.followSpeed() * (1.0 + std::clamp(phaseGain * error, -maxCorrection, maxCorrection));
            }
        }
        deckWasMoving = deck.movingAt(known);
        lastCount = count;
        lastLtcTimecode = Timecode::toLabel(count, rate);
    }

    SMPTETimecode tc = lastLtcTimecode;
    ltc_encoder_set_timecode(ltcEncoder.get(), &tc);
    // libltc stretches a byte by its factor: above 1 is slower.
    for (int byte = 0; byte < 10; ++byte)
        ltc_encoder_encode_byte(ltcEncoder.get(), byte, 1.0 / speed);
    ltcAvailable = ltc_encoder_copy_buffer(ltcEncoder.get(), ltcSamples.data());
    ltcReadPos = 0;
}

void LtcOutput::synthesise(int numSamples, float gain, DeckMotion::Clock::time_point start) noexcept
{
    float* out = ltcBuffer.getWritePointer(0);
    const float scale = gain / 128.0f;
    int written = 0;
    while (written < numSamples)
    {
        if (ltcReadPos >= ltcAvailable)
        {
            startFrame(start + std::chrono::duration_cast<DeckMotion::Clock::duration>(
                                   std::chrono::duration<double>(written / sampleRate)));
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
                       AudioRouting& routing, bool live, LatestValue<DeckMotion>& motion,
                       SpscQueue<uint8_t>& beats, Metronome& metronome, DeckMotion::Clock::time_point now) noexcept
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
        // Nothing waits while off-line: going live starts where the deck is.
        DeckMotion newest;
        const bool got = motion.read(newest);
        beats.drain();
        if (lock.owns_lock())
        {
            if (got)
                deck = newest;
            following = false;
            labelled = false; // nobody heard the labels: going live may locate anywhere
            deckWasMoving = runningOn = false;
            audioClockSet = false;
            ltcReadPos = 0;
            ltcAvailable = 0;
        }
        return;
    }

    if (! lock.owns_lock() || ltcEncoder == nullptr || ltcBuffer.getNumSamples() == 0)
        return;
    motion.read(deck);
    now = blockTime(now, numSamples);
    renderedAt = now;
    blockSeconds = numSamples / sampleRate;

    const RoutingSnapshot& map = routing.acquire();
    const float tcGain = map.tcGain;
    const float mtGain = map.mtGain;
    const int piece = ltcBuffer.getNumSamples();

    for (int done = 0; done < numSamples;)
    {
        const int len = std::min(piece, numSamples - done);
        synthesise(len, tcGain,
                   now + std::chrono::duration_cast<DeckMotion::Clock::duration>(std::chrono::duration<double>(done / sampleRate)));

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
