/*
 * Captures UDP on the loopback interface through one AF_PACKET socket bound to lo, read by a
 * background thread from construction until stop(). The thread polls in 50 ms slices so that it
 * notices running going false. stop() joins the thread, then drains what the kernel still holds
 * without waiting, and returns the list. Each read strips the IPv4 and UDP headers by hand and
 * stamps the datagram with the kernel's receive time when one is given.
 */
#include "LoopbackCapture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace testing_support
{
LoopbackCapture::LoopbackCapture()
{
    // SOCK_DGRAM on a packet socket delivers frames without the link-layer header, so packet[0] in
    // read() is the first byte of the IP header.
    fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd < 0)
        return;
    // A burst must not overflow the queue while the reader is descheduled.
    int size = 16 << 20;
    // SO_RCVBUFFORCE can exceed the system's buffer maximum but needs privilege; the plain
    // SO_RCVBUF fallback is capped by the kernel.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    sockaddr_ll where {};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    // Index 0 means there is no interface named lo. The fd is then closed and set to -1, started()
    // reports false and no thread runs.
    if (where.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0)
    {
        ::close(fd);
        fd = -1;
        return;
    }
    running = true;
    reader = std::thread([this] {
        while (running.load())
            read(true);
    });
}

LoopbackCapture::~LoopbackCapture()
{
    stop();
}

std::vector<LoopbackCapture::Datagram> LoopbackCapture::stop()
{
    running = false;
    if (reader.joinable())
        reader.join();
    if (fd >= 0)
    {
        // Runs after the join, so the reader thread and this drain never use the socket at the
        // same time.
        read(false); // what is still queued
        ::close(fd);
        fd = -1;
    }
    const std::lock_guard<std::mutex> lock(capturedLock);
    return captured;
}

void LoopbackCapture::read(bool wait)
{
    if (wait)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            return;
    }
    for (;;)
    {
        uint8_t packet[65536];
        alignas(cmsghdr) char control[256];
        sockaddr_ll from {};
        iovec io { packet, sizeof(packet) };
        msghdr m {};
        m.msg_name = &from;
        m.msg_namelen = sizeof(from);
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
        if (n <= 0)
            return;
        // Loopback shows each packet twice, going out and coming in: keep one.
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        const size_t size = static_cast<size_t>(n);
        if (size < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP)
            continue;
        // IHL counts 32-bit words: a nibble of 5 gives 20 bytes, so the UDP header starts at
        // packet[20].
        const size_t ipHeader = static_cast<size_t>(packet[0] & 0x0f) * 4;
        if (size < ipHeader + 8)
            continue;
        const uint8_t* udp = packet + ipHeader;
        // The UDP length field includes its 8-byte header, and clamping it to what arrived keeps
        // reads inside the buffer. For example, 28 bytes received with IHL 5 and a length field of
        // 12 gives min(8, 12) = 8, which is an empty payload.
        const size_t udpLength = std::min(size - ipHeader, static_cast<size_t>(udp[4] << 8 | udp[5]));
        if (udpLength < 8)
            continue;

        Datagram d;
        // Wall-clock time now is the fallback when no SCM_TIMESTAMPNS control message comes with
        // the packet.
        d.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            {
                timespec ts {};
                std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                d.atMs = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
            }
        d.sourcePort = udp[0] << 8 | udp[1];
        d.destinationPort = udp[2] << 8 | udp[3];
        d.bytes.assign(udp + 8, udp + udpLength);
        const std::lock_guard<std::mutex> lock(capturedLock);
        captured.push_back(std::move(d));
    }
}
} // namespace testing_support
