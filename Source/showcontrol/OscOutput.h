// OSC messages that mirror the mixer, timecode, next cue, selected deck and
// source events, and the sender they go through.
#pragma once

#include <juce_osc/juce_osc.h>
#include <ltc.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace osc_out
{
/** "/control": UpfaderA, UpfaderB, Crossfader as float32. */
juce::OSCMessage control(double upfaderA, double upfaderB, double crossfader);

/** "/tc": hours, minutes, seconds, frames as int32. */
juce::OSCMessage timecode(const SMPTETimecode& label);

/** "/cue": countdown (int32), then the cue name (string). */
juce::OSCMessage cue(int32_t countdown, const juce::String& name);

/** "/meta": the selected deck's title (deck 1: titleA, deck 2: titleB, UTF-8);
    any other deck: no argument. */
juce::OSCMessage meta(int selectedDeck, const std::string& titleA, const std::string& titleB);

/** "/beat": the selected deck's beat (deck 1: beatA, deck 2: beatB) as int32;
    any other deck: no argument. */
juce::OSCMessage beat(int selectedDeck, int32_t beatA, int32_t beatB);

/** "/event": the event text and its value (0-255) as string, int32. */
juce::OSCMessage event(const std::string& eventText, int value);

/** What one round of control messages reads. */
struct ControlState
{
    double upfaderA = 0.0, upfaderB = 0.0, crossfader = 0.0;
    SMPTETimecode timecode {};
    int32_t cueCountdown = 0;
    juce::String cueName;
    int selectedDeck = 0;
    std::string titleA, titleB; // titles of decks A and B
    int32_t beatA = 0, beatB = 0;
};

/** "/control", "/tc", "/cue", "/meta", "/beat", in the order they are sent. */
std::vector<juce::OSCMessage> controlMessages(const ControlState& state);
} // namespace osc_out

/** The OSC output. Sends may come from the socket thread while the message
    thread reconnects: a reconnect builds the new sender first and swaps it in
    under the lock, so a send never sees a sender being torn down, and the lock
    is never held across a slow step. */
class OscOutput final
{
public:
    OscOutput();
    ~OscOutput();

    /** Message thread. Replaces the target; false when no local socket could be
        opened (sends then do nothing until the next connect). */
    bool connect(const juce::String& host, int port);

    /** Message thread. Drops the sender; sends do nothing afterwards. */
    void disconnect();

    /** Any thread. Sends nothing while unconnected; a failed send is dropped.
        May block briefly while another thread sends or a reconnect swaps. */
    bool send(const juce::OSCMessage& message);

    /** Any thread. Sends the messages in order under one hold of the lock. */
    void sendAll(const std::vector<juce::OSCMessage>& messages);

    bool isConnected() const;

private:
    mutable std::mutex lock;
    std::unique_ptr<juce::OSCSender> sender;

    JUCE_DECLARE_NON_COPYABLE(OscOutput)
};
