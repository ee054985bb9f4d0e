// Every UDP datagram carried on this network namespace's loopback, in the order
// the kernel carried them. Read from one packet socket, so datagrams sent to
// different ports keep their order, which sockets bound to those ports (and
// the order a busy reader gets round to them in) do not. Needs CAP_NET_RAW:
// the tests run as root in a private network namespace.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support
{
class LoopbackCapture
{
public:
    struct Datagram
    {
        int64_t atMs = 0; // wall-clock milliseconds at which the kernel carried it
        int sourcePort = 0;
        int destinationPort = 0;
        std::vector<uint8_t> bytes; // the UDP payload
    };

    /** Starts capturing at once. */
    LoopbackCapture();
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    /** False when the packet socket could not be opened. */
    bool started() const { return fd >= 0; }

    /** Stops, and returns everything captured, in wire order. */
    std::vector<Datagram> stop();

private:
    void read(bool wait);

    int fd = -1;
    std::atomic<bool> running { false };
    std::thread reader;
    std::mutex capturedLock;
    std::vector<Datagram> captured;
};
} // namespace testing_support
