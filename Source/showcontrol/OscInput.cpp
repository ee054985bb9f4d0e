// Receive thread of the OSC input and the hand-over of accepted messages.
//
// Anyone on the network can send here, so the cost of a datagram is bounded
// on both threads: addresses are compared as text (JUCE's pattern matcher
// backtracks for minutes on a brace pattern of 140 bytes), and the message
// thread is handed only the latest wanted message per listener through one
// posted callback, so a flood builds no backlog of callbacks or copies.
#include "showcontrol/OscInput.h"

#include "showcontrol/OscPacket.h"

#include <algorithm>
#include <vector>

namespace
{
struct HandOff final : juce::Message
{
};

// The largest datagram UDP carries.
constexpr int maxDatagram = 65535;
constexpr int waitMs = 100;
} // namespace

OscInput::OscInput(LinePrinter p) : print(p ? std::move(p) : stdoutPrinter()), complaints(print) {}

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

void OscInput::addListener(Listener* listener, const juce::String& address, Accepts accepts)
{
    std::lock_guard<std::mutex> hold(routesLock);
    for (const auto& r : routes)
        if (r.listener == listener && r.address == address)
            return;
    routes.push_back({ listener, address, accepts, std::nullopt });
}

void OscInput::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> hold(routesLock);
    routes.erase(std::remove_if(routes.begin(), routes.end(), [listener](const Route& r) { return r.listener == listener; }),
                 routes.end());
}

void OscInput::handleDatagram(const uint8_t* data, size_t size, const juce::String& sender)
{
    if (size == 0) // an empty datagram, consumed: the next wait blocks
    {
        refused.fetch_add(1);
        return;
    }
    if (!osc_in::decodePacket(data, size, decoded, why))
    {
        refused.fetch_add(1);
        complaints.print(why, "Dropping an OSC datagram from " + sender.toStdString() + ": " + why + "\n");
        return;
    }
    complaints.flush();
    accepted.fetch_add(1);

    bool handed = false;
    {
        std::lock_guard<std::mutex> hold(routesLock);
        for (auto& route : routes)
        {
            // The latest wanted message of the datagram; older ones are superseded.
            for (auto m = decoded.rbegin(); m != decoded.rend(); ++m)
            {
                if (m->getAddressPattern().toString() != route.address)
                    continue;
                if (route.accepts != nullptr && !route.accepts(*m))
                    continue;
                route.latest = std::move(*m);
                handed = true;
                break;
            }
        }
    }
    decoded.clear();
    // Cleared by the message thread before it takes the messages, so a message
    // kept after the take always finds it clear and posts again.
    if (handed && !posted.exchange(true))
    {
        outstanding.fetch_add(1);
        postMessage(new HandOff());
    }
}

void OscInput::run(std::shared_ptr<juce::DatagramSocket> sock)
{
    // Receive thread. Every pass either consumes a datagram or waits, so a
    // failing socket cannot make it spin.
    juce::Thread::setCurrentThreadName("osc-input");
    std::vector<uint8_t> buffer(static_cast<size_t>(maxDatagram));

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
            handleDatagram(buffer.data(), static_cast<size_t>(n), sender);
        }
        catch (...)
        {
            // One datagram lost (an allocation or a printer failed), not the input.
            decoded.clear();
        }
    }
}

void OscInput::handleMessage(const juce::Message& m)
{
    if (dynamic_cast<const HandOff*>(&m) == nullptr)
        return;
    posted.store(false);
    outstanding.fetch_sub(1);
    deliverPending();
}

void OscInput::deliverPending()
{
    std::vector<std::pair<Listener*, juce::OSCMessage>> due;
    {
        std::lock_guard<std::mutex> hold(routesLock);
        for (auto& route : routes)
            if (route.latest.has_value())
            {
                due.emplace_back(route.listener, std::move(*route.latest));
                route.latest.reset();
            }
    }
    for (const auto& [listener, message] : due)
    {
        // A listener may remove another while it is called.
        bool still = false;
        {
            std::lock_guard<std::mutex> hold(routesLock);
            for (const auto& r : routes)
                still = still || r.listener == listener;
        }
        if (still)
            listener->oscMessageReceived(message);
    }
}
