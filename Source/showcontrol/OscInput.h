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
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class OscInput final : private juce::MessageListener
{
public:
    using Listener = juce::OSCReceiver::ListenerWithOSCAddress<juce::OSCReceiver::MessageLoopCallback>;
    /** Whether a listener would act on a message; asked on the receive thread,
        so it must be pure. */
    using Accepts = bool (*)(const juce::OSCMessage&);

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

    /** A message whose address is exactly `address` (compared as text: no
        pattern is ever matched) and that `accepts` (when given) passes reaches
        `listener` on the message thread. Only the latest such message is
        handed over: while the message thread is busy, a newer one replaces
        the one waiting. Add and remove on the message thread. */
    void addListener(Listener* listener, const juce::String& address, Accepts accepts = nullptr);
    void removeListener(Listener* listener);

    /** What the receive thread does with one datagram: checks it whole, keeps
        the latest wanted message per listener and makes sure one hand-off to
        the message thread is posted. Receive thread (tests and fuzzing call
        it directly); bounded work and memory whatever the datagram holds. */
    void handleDatagram(const uint8_t* data, size_t size, const juce::String& sender);
    /** Passes the waiting messages to their listeners. Message thread: the
        posted hand-off calls it, and so may tests. */
    void deliverPending();

    /** Datagrams refused and accepted so far. Any thread. */
    uint64_t refusedCount() const noexcept { return refused.load(); }
    uint64_t acceptedCount() const noexcept { return accepted.load(); }
    /** Hand-offs posted to the message thread and not yet handled: 0 or 1. Any thread. */
    size_t pendingHandOffs() const noexcept { return outstanding.load(); }

private:
    struct Route
    {
        Listener* listener = nullptr;
        juce::String address;
        Accepts accepts = nullptr;
        std::optional<juce::OSCMessage> latest;
    };

    void run(std::shared_ptr<juce::DatagramSocket> socket);
    void handleMessage(const juce::Message&) override;

    LinePrinter print;
    std::mutex socketLock; // connect and disconnect
    std::shared_ptr<juce::DatagramSocket> socket;
    std::atomic<bool> running { false };
    juce::WaitableEvent wake;
    std::thread worker;
    std::atomic<uint64_t> refused { 0 };
    std::atomic<uint64_t> accepted { 0 };

    // The hand-off: one route per listener, holding at most its latest
    // message, and at most one posted callback.
    std::mutex routesLock;
    std::vector<Route> routes;
    std::atomic<bool> posted { false };
    std::atomic<size_t> outstanding { 0 };

    // Receive thread only.
    std::vector<juce::OSCMessage> decoded;
    std::string why;
    LineThrottle complaints;

    JUCE_DECLARE_NON_COPYABLE(OscInput)
};
