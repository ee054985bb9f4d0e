// The settings record, what an output channel carries, and the lock-free
// routing table that the audio callback reads.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <unordered_map>

/** What an audio output channel carries. Other values may come from the
    settings file; they are kept and carry nothing. */
enum class AudioType : int32_t
{
    None = 0,
    Timecode = 1,
    Metronome = 2
};

/** The user's settings: a plain copyable value. Replaced whole on the message
    thread by MainComponent::saveSettings; other threads read a published
    snapshot (see MainComponent) and never this record directly. */
struct Settings
{
    double fps = 0.0;
    double sampleRate = 0.0;
    juce::String ipAddress;
    bool listenMulticast = false;
    uint16_t port = 0;
    uint16_t oscPort = 0;
    bool sendArtNetTC = false;
    bool sendMIDITC = false;
    bool sendOSC = false;
    bool sendTCNet = false;
    bool ndiEnabled = false;
    bool abletonlinkEnabled = false;
    bool dualTCMode = false;
    bool fourDecks = false;
    bool deckShift = false;
    bool cuesFollowBeat = false;
    bool hideCues = false;
    bool scriptingEnabled = false;
    juce::String artnetIP;
    juce::String oscIP;
    juce::String tcNetIP;
    juce::String midiDevice;
    juce::String audioDevice;
    juce::String secret;
    /** The identification text every chat and control envelope carries; it
        must equal what the sources are configured to expect. */
    juce::String sourceHash;
    double tcGain = 0.0;
    double mtGain = 0.0;
    double mainOffset = 0.0;
    std::unordered_map<uint8_t, AudioType> routing;
};

/** Routing and gains as one audio block plays them. */
struct RoutingSnapshot
{
    std::array<AudioType, 256> type {}; ///< by output channel; None when unset
    float tcGain = 1.0f;
    float mtGain = 1.0f;

    /** What a channel carries; values other than Timecode and Metronome,
        and channels out of range, carry nothing. */
    AudioType channel(int ch) const noexcept
    {
        if (ch < 0 || ch >= static_cast<int>(type.size()))
            return AudioType::None;
        const auto t = type[static_cast<size_t>(ch)];
        return (t == AudioType::Timecode || t == AudioType::Metronome) ? t : AudioType::None;
    }
};

/** Hands whole routing snapshots from the message thread to the audio
    callback through three preallocated slots (a triple buffer): a block
    plays the routing map and both gains of one publish, never parts of two,
    and neither side locks, waits or allocates. One writer thread and one
    reader thread at a time. */
class AudioRouting
{
public:
    /** Writer (message thread): the routing and gains of `s` become the
        snapshot the next block plays. Does not allocate. */
    void publish(const Settings& s) noexcept
    {
        RoutingSnapshot next;
        for (const auto& [channel, type] : s.routing)
            next.type[channel] = type;
        next.tcGain = static_cast<float>(s.tcGain);
        next.mtGain = static_cast<float>(s.mtGain);
        publish(next);
    }

    /** Writer: `snapshot` becomes the one the next block plays. */
    void publish(const RoutingSnapshot& snapshot) noexcept
    {
        slots[back] = snapshot;
        back = static_cast<uint8_t>(middle.exchange(static_cast<uint8_t>(back | fresh), std::memory_order_acq_rel)
                                    & slotMask);
    }

    /** Reader (audio thread, once per block): the newest published snapshot.
        It stays unchanged until the reader calls again. */
    const RoutingSnapshot& acquire() noexcept
    {
        if ((middle.load(std::memory_order_relaxed) & fresh) != 0)
            front = static_cast<uint8_t>(middle.exchange(front, std::memory_order_acq_rel) & slotMask);
        return slots[front];
    }

private:
    static constexpr uint8_t slotMask = 3;
    static constexpr uint8_t fresh = 4; // the middle slot holds a snapshot the reader has not taken

    std::array<RoutingSnapshot, 3> slots {};
    std::atomic<uint8_t> middle { 1 };
    uint8_t back = 2;  // the writer's
    uint8_t front = 0; // the reader's
};
