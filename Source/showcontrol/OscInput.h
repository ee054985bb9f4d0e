// The OSC input: a UDP port whose datagrams reach the listeners, on the
// message thread, only after osc_in::decodePacket has accepted them whole.
#pragma once

#include "base/LineThrottle.h"
#include "link/DeckData.h"

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class OscInput final : private juce::MessageListener
{
public:
    using Listener = juce::OSCReceiver::ListenerWithOSCAddress<juce::OSCReceiver::MessageLoopCallback>;

    /** `print` receives the (rate-limited) lines about refused datagrams;
        empty: standard output. */
    explicit OscInput(LinePrinter print = {});
    /** Stops the receive thread. Message thread. */
    ~OscInput() override;

    /** (Re)binds `port` on all local addresses, stopping the old receive
        thread first; starts a new one only when the bind succeeds. Message
        thread; returns within ~100 ms. */
    bool connect(int port);
    /** Stops the receive thread and closes the socket. Message thread. */
    void disconnect();

    /** A message whose address pattern matches `address` is passed to
        `listener` on the message thread. Add and remove on the message thread. */
    void addListener(Listener* listener, juce::OSCAddress address);
    void removeListener(Listener* listener);

    /** Datagrams refused so far. Any thread. */
    uint64_t refusedCount() const noexcept { return refused.load(); }

private:
    void run(std::shared_ptr<juce::DatagramSocket> socket);
    void handleMessage(const juce::Message&) override;

    LinePrinter print;
    std::mutex socketLock; // connect and disconnect
    std::shared_ptr<juce::DatagramSocket> socket;
    std::atomic<bool> running { false };
    juce::WaitableEvent wake;
    std::thread worker;
    std::atomic<uint64_t> refused { 0 };
    juce::Array<std::pair<juce::OSCAddress, Listener*>> listeners; // message thread only

    JUCE_DECLARE_NON_COPYABLE(OscInput)
};
