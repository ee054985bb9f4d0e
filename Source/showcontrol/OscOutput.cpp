// OSC output messages and the lock-guarded sender.
#include "showcontrol/OscOutput.h"

namespace osc_out
{
juce::OSCMessage control(double upfaderA, double upfaderB, double crossfader)
{
    // Each argument is narrowed from double to float32, the type the message carries.
    return juce::OSCMessage("/control", static_cast<float>(upfaderA), static_cast<float>(upfaderB),
                            static_cast<float>(crossfader));
}

juce::OSCMessage timecode(const SMPTETimecode& tc)
{
    // Each SMPTETimecode field becomes its own int32, in the order hours, minutes, seconds,
    // frames.
    return juce::OSCMessage("/tc", static_cast<juce::int32>(tc.hours), static_cast<juce::int32>(tc.mins),
                            static_cast<juce::int32>(tc.secs), static_cast<juce::int32>(tc.frame));
}

juce::OSCMessage cue(int32_t countdown, const juce::String& name)
{
    return juce::OSCMessage("/cue", static_cast<juce::int32>(countdown), name);
}

juce::OSCMessage meta(int selectedDeck, const std::string& titleA, const std::string& titleB)
{
    juce::OSCMessage m("/meta");
    // Only deck numbers 1 and 2 add a title; any other value, including 0, sends the address with
    // no arguments.
    if (selectedDeck == 1)
        m.addString(juce::String::fromUTF8(titleA.data(), static_cast<int>(titleA.size())));
    else if (selectedDeck == 2)
        m.addString(juce::String::fromUTF8(titleB.data(), static_cast<int>(titleB.size())));
    return m;
}

juce::OSCMessage beat(int selectedDeck, int32_t beatA, int32_t beatB)
{
    juce::OSCMessage m("/beat");
    if (selectedDeck == 1)
        m.addInt32(beatA);
    else if (selectedDeck == 2)
        m.addInt32(beatB);
    return m;
}

juce::OSCMessage event(const std::string& eventText, int value)
{
    // The byte count is passed explicitly, so the std::string's own size bounds the conversion.
    return juce::OSCMessage("/event", juce::String::fromUTF8(eventText.data(), static_cast<int>(eventText.size())),
                            static_cast<juce::int32>(value));
}

std::vector<juce::OSCMessage> controlMessages(const ControlState& s)
{
    std::vector<juce::OSCMessage> out;
    // Five slots, one for each message pushed below, so the vector never regrows.
    out.reserve(5);
    out.push_back(control(s.upfaderA, s.upfaderB, s.crossfader));
    out.push_back(timecode(s.timecode));
    out.push_back(cue(s.cueCountdown, s.cueName));
    out.push_back(meta(s.selectedDeck, s.titleA, s.titleB));
    out.push_back(beat(s.selectedDeck, s.beatA, s.beatB));
    return out;
}
} // namespace osc_out

//==============================================================================
OscOutput::OscOutput() = default;

OscOutput::~OscOutput() { disconnect(); }

bool OscOutput::connect(const juce::String& host, int port)
{
    auto fresh = std::make_unique<juce::OSCSender>();
    // An out-of-range port is refused before any socket is opened; a failed connect still swaps in
    // null below, which drops the previous target.
    const bool ok = port > 0 && port <= 65535 && fresh->connect(host, port);
    if (! ok)
        fresh.reset();

    {
        const std::lock_guard<std::mutex> guard(lock);
        sender.swap(fresh);
    }
    return ok; // the old sender (now in fresh) closes outside the lock
}

void OscOutput::disconnect()
{
    std::unique_ptr<juce::OSCSender> old;
    const std::lock_guard<std::mutex> guard(lock);
    // old is declared before the guard, so it is destroyed after the lock is released and the
    // sender closes outside it.
    sender.swap(old);
}

bool OscOutput::send(const juce::OSCMessage& message)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Returns false both when unconnected and when the send itself fails.
    return sender != nullptr && sender->send(message);
}

void OscOutput::sendAll(const std::vector<juce::OSCMessage>& messages)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (sender == nullptr)
        return;
    // The result of each send is ignored, so one failed message does not stop the rest.
    for (const auto& m : messages)
        sender->send(m);
}

bool OscOutput::isConnected() const
{
    // The lock is mutable so this const check can take it.
    const std::lock_guard<std::mutex> guard(lock);
    return sender != nullptr;
}
