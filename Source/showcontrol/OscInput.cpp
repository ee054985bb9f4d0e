// Receive thread of the OSC input and the hand-over of accepted messages.
#include "showcontrol/OscInput.h"

#include "showcontrol/OscPacket.h"

#include <vector>

namespace
{
struct Delivery final : juce::Message
{
    explicit Delivery(std::vector<juce::OSCMessage> m) : messages(std::move(m)) {}
    std::vector<juce::OSCMessage> messages;
};

// The largest datagram UDP carries.
constexpr int maxDatagram = 65535;
constexpr int waitMs = 100;
} // namespace

OscInput::OscInput(LinePrinter p) : print(p ? std::move(p) : stdoutPrinter()) {}

OscInput::~OscInput()
{
    disconnect();
}

bool OscInput::connect(int port)
{
    disconnect();
    std::lock_guard<std::mutex> hold(socketLock);
    auto fresh = std::make_shared<juce::DatagramSocket>(false);
    if (!fresh->bindToPort(port))
        return false;
    socket = fresh;
    running = true;
    worker = std::thread(&OscInput::run, this, fresh);
    return true;
}

void OscInput::disconnect()
{
    std::lock_guard<std::mutex> hold(socketLock);
    running = false;
    wake.signal();
    if (worker.joinable())
        worker.join();
    wake.reset();
    if (socket != nullptr)
        socket->shutdown();
    socket.reset();
}

void OscInput::addListener(Listener* listener, juce::OSCAddress address)
{
    for (const auto& l : listeners)
        if (l.second == listener && l.first == address)
            return;
    listeners.add({ std::move(address), listener });
}

void OscInput::removeListener(Listener* listener)
{
    listeners.removeIf([listener](const auto& l) { return l.second == listener; });
}

void OscInput::run(std::shared_ptr<juce::DatagramSocket> sock)
{
    // Receive thread. Every pass either consumes a datagram or waits, so a
    // failing socket cannot make it spin.
    juce::Thread::setCurrentThreadName("osc-input");
    std::vector<uint8_t> buffer(static_cast<size_t>(maxDatagram));
    std::vector<juce::OSCMessage> messages;
    std::string why;
    LineThrottle complaints(print);

    while (running.load())
    {
        try
        {
            const int ready = sock->waitUntilReady(true, waitMs);
            if (ready == 0)
            {
                complaints.flush();
                continue;
            }
            juce::String sender;
            int senderPort = 0;
            const int n = ready < 0 ? -1 : sock->read(buffer.data(), maxDatagram, false, sender, senderPort);
            if (n < 0)
            {
                // The socket will not read what is queued: pause, or this spins.
                wake.wait(waitMs);
                continue;
            }
            if (n == 0) // an empty datagram, consumed: the next wait blocks
            {
                refused.fetch_add(1);
                continue;
            }
            if (!osc_in::decodePacket(buffer.data(), static_cast<size_t>(n), messages, why))
            {
                refused.fetch_add(1);
                complaints.print(why, "Dropping an OSC datagram from " + sender.toStdString() + ": " + why + "\n");
                continue;
            }
            complaints.flush();
            if (!messages.empty())
                postMessage(new Delivery(std::move(messages)));
            messages = {};
        }
        catch (...)
        {
            // One datagram lost (an allocation or a printer failed), not the input.
        }
    }
}

void OscInput::handleMessage(const juce::Message& m)
{
    const auto* delivery = dynamic_cast<const Delivery*>(&m);
    if (delivery == nullptr)
        return;
    for (const auto& message : delivery->messages)
    {
        // A copy: a listener may add or remove listeners while it is called.
        const auto current = listeners;
        for (const auto& [address, listener] : current)
            if (listeners.contains({ address, listener }) && message.getAddressPattern().matches(address))
                listener->oscMessageReceived(message);
    }
}
