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

/** Routing and gains as the audio callback reads them: a fixed table of 256
    atomics and two atomic gains, so the callback never locks or allocates.
    Written on the message thread by publish(); read anywhere. */
struct AudioRouting
{
    std::array<std::atomic<int32_t>, 256> type {};
    std::atomic<float> tcGain { 1.0f };
    std::atomic<float> mtGain { 1.0f };

    void publish(const Settings& s)
    {
        for (size_t ch = 0; ch < type.size(); ++ch)
        {
            const auto it = s.routing.find(static_cast<uint8_t>(ch));
            type[ch].store(it == s.routing.end() ? 0 : static_cast<int32_t>(it->second), std::memory_order_relaxed);
        }
        tcGain.store(static_cast<float>(s.tcGain), std::memory_order_relaxed);
        mtGain.store(static_cast<float>(s.mtGain), std::memory_order_release);
    }

    AudioType channel(int ch) const noexcept
    {
        if (ch < 0 || ch >= static_cast<int>(type.size()))
            return AudioType::None;
        const auto v = type[static_cast<size_t>(ch)].load(std::memory_order_relaxed);
        return (v == 1 || v == 2) ? static_cast<AudioType>(v) : AudioType::None;
    }
};
