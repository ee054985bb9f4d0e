// The socket thread of the deck-data link and the dispatch of what it reads.
#include "link/DeckLink.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

DeckDispatcher::DeckDispatcher(DeckLinkSink& s, LinePrinter p, FileTransfer::Clock clock)
    : sink(s),
      print(p ? std::move(p) : stdoutPrinter()),
      complaints(print, clock),
      transfer(FileTransfer::Limits {}, clock, print, {}),
      assignments(std::make_shared<const Assignments>())
{
}

void DeckDispatcher::tick() noexcept
{
    try
    {
        transfer.expireStale();
        complaints.flush();
    }
    catch (...)
    {
    }
}

void DeckDispatcher::refuse(const std::string& kind, const std::string& line)
{
    complaints.print(kind, line);
}

void DeckDispatcher::setAssignments(Assignments a)
{
    auto fresh = std::make_shared<const Assignments>(std::move(a));
    std::lock_guard<std::mutex> lock(assignmentsLock);
    assignments.swap(fresh);
}

void DeckDispatcher::noteSender(const juce::String& sender)
{
    if (heard.touch(sender))
        return;
    std::shared_ptr<const Assignments> current;
    {
        std::lock_guard<std::mutex> lock(assignmentsLock);
        current = assignments;
    }
    const auto change = heard.heard(sender, *current);
    if (change.forgotten.isNotEmpty())
        sink.sourceForgotten(change.forgotten);
    if (change.added)
        sink.sourceSeen(sender);
}

void DeckDispatcher::dispatch(const uint8_t* data, size_t size, const juce::String& sender) noexcept
{
    try
    {
        tick();
        const auto decoded = decodeDatagram(data, size);
        using Status = DecodedDatagram::Status;
        if (decoded.status == Status::Ignored)
            return;
        if (decoded.status == Status::Error)
        {
            refuse("decode", "Error: " + decoded.error + "\n");
            return;
        }

        std::shared_ptr<const Assignments> current;
        {
            std::lock_guard<std::mutex> lock(assignmentsLock);
            current = assignments;
        }
        const int base = deckBase.load(std::memory_order_relaxed);
        const auto kind = static_cast<MessageKind>(decoded.kind);

        if (decoded.status == Status::Chunk)
        {
            if (!filterSender(kind, 0, sender, *current, base).accepted || lastAppState == "Production")
                return;
            const auto result = transfer.handleChunk(data, size);
            if (result.outcome == FileTransfer::Outcome::Written)
                sink.fileReceived(result.file);
            return;
        }

        if (const auto* control = std::get_if<Control>(&decoded.record))
        {
            if (filterSender(kind, 0, sender, *current, base).accepted)
            {
                lastAppState = control->AppState;
                sink.controlReceived(*control);
            }
        }
        else if (const auto* deck = std::get_if<Deck>(&decoded.record))
        {
            const auto verdict = filterSender(kind, deck->Deck, sender, *current, base);
            if (verdict.accepted)
                sink.deckReceived(verdict.slot, *deck);
        }
        else if (const auto* meta = std::get_if<Meta>(&decoded.record))
        {
            const auto verdict = filterSender(kind, meta->Deck, sender, *current, base);
            if (verdict.accepted)
            {
                auto& last = lastMeta[static_cast<size_t>(verdict.slot - 1)];
                if (!meta->sameTrack(last))
                {
                    last = *meta;
                    sink.metaReceived(verdict.slot, *meta);
                }
            }
        }
        else if (const auto* event = std::get_if<DeckEvent>(&decoded.record))
        {
            if (filterSender(kind, 0, sender, *current, base).accepted)
                sink.eventReceived(*event, eventLine(*event));
        }
    }
    catch (...)
    {
        // A sink or an allocation failed on this datagram; the link goes on with the next.
    }
}

DeckLink::DeckLink(DeckLinkSink& s, LinePrinter p)
    : dispatcher(s, p), sink(s), print(p ? std::move(p) : stdoutPrinter())
{
}

DeckLink::~DeckLink()
{
    close();
}

void DeckLink::stop()
{
    running.store(false);
    wake.signal();
    if (worker.joinable())
    {
        // An empty datagram to ourselves ends the thread's wait on the socket
        // at once, however busy the machine, instead of at its next timeout.
        if (socket != nullptr)
            send(ownAddress, socket->getBoundPort(), "", 0);
        worker.join();
    }
    wake.reset();
}

void DeckLink::close()
{
    stop();
    std::lock_guard<std::mutex> lock(sendLock);
    if (socket != nullptr)
        socket->shutdown();
    socket.reset();
}

bool DeckLink::start(const Config& config)
{
    close();

    auto fresh = std::make_unique<juce::DatagramSocket>(true);
    const bool bound = fresh->bindToPort(config.port, config.listenMulticast ? juce::String("0.0.0.0") : config.address);
    if (bound)
    {
        if (config.listenMulticast)
            fresh->joinMulticast(multicastGroup);
        // Our own relay must not come back to us.
        fresh->setMulticastLoopbackEnabled(false);
        growReceiveBuffer(*fresh);
        // The socket thread receives with one blocking call that gives up
        // after the idle wait: one system call per datagram, where a wait for
        // readiness and JUCE's read take five.
        const int handle = fresh->getRawSocketHandle();
        timeval idle {};
        idle.tv_usec = idleWaitMs * 1000;
        ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
        ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    }
    {
        std::lock_guard<std::mutex> lock(sendLock);
        socket = std::move(fresh);
    }
    if (!bound)
    {
        // Otherwise a listen address this machine lacks leaves it deaf without a word.
        std::printf("Not listening for deck data: cannot bind %s port %d\n",
                    (config.listenMulticast ? juce::String("0.0.0.0") : config.address).toRawUTF8(), config.port);
        std::fflush(stdout);
        return false;
    }

    ownAddress = config.listenMulticast ? juce::String("127.0.0.1") : config.address;
    running.store(true);
    worker = std::thread([this, config] { run(config); });
    return true;
}

int DeckLink::boundPort() const
{
    return socket != nullptr ? socket->getBoundPort() : -1;
}

namespace
{
int grantedReceiveBuffer(const juce::DatagramSocket& s)
{
    int granted = -1;
    socklen_t len = sizeof(granted);
    const int handle = s.getRawSocketHandle();
    if (handle < 0 || ::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
        return -1;
    return granted;
}
} // namespace

int DeckLink::receiveBufferGranted() const
{
    return socket != nullptr ? grantedReceiveBuffer(*socket) : -1;
}

void DeckLink::growReceiveBuffer(juce::DatagramSocket& s)
{
    // JUCE leaves 64 KiB, which a burst of eight chunks fills. The system caps
    // a plain request at net.core.rmem_max; with the right privilege the
    // forced form passes the cap. The system reports double what it keeps
    // for payload, so the granted figure is compared with twice the request.
    const int handle = s.getRawSocketHandle();
    if (handle < 0)
        return;
    const int want = receiveBufferBytes;
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof(want)) != 0)
        ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
    const int granted = grantedReceiveBuffer(s);
    if (granted < 2 * want)
        print("The data socket's receive buffer is " + std::to_string(granted / 2 / 1024) + " KiB, less than the "
              + std::to_string(want / 1024) + " KiB asked for: a fast burst of file chunks may be lost "
              "(raise net.core.rmem_max)\n");
}

void DeckLink::sendJoinNotification()
{
    const uint8_t join = static_cast<uint8_t>(MessageKind::Join);
    for (int i = 0; i < 4; ++i)
        send(joinAddress, commandPort, &join, 1);
}

int DeckLink::send(const juce::String& host, int port, const void* data, size_t size)
{
    std::lock_guard<std::mutex> lock(sendLock);
    if (socket == nullptr || size > static_cast<size_t>(65507))
        return -1;
    // A numeric address goes straight out: JUCE's write looks the address up
    // again whenever it differs from the last one, and the relay, Art-Net and
    // the join notification take turns on this socket.
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (port > 0 && port < 65536 && ::inet_pton(AF_INET, host.toRawUTF8(), &to.sin_addr) == 1)
        return static_cast<int>(::sendto(socket->getRawSocketHandle(), data, size, 0,
                                          reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    return socket->write(host, port, data, static_cast<int>(size));
}

void DeckLink::run(Config config)
{
    juce::Thread::setCurrentThreadName("deck-link");
    // Socket thread. The socket is replaced only after this thread is joined.
    auto& sock = *socket;
    std::vector<uint8_t> buffer(maxDatagramSize + 1); // one byte more to tell a longer datagram
    bool firstDatagram = true;

    try { sink.linkStarted(); } catch (...) {}

    const int handle = sock.getRawSocketHandle();
    while (running.load())
    {
        try
        {
            sockaddr_in from {};
            socklen_t fromSize = sizeof(from);
            const auto n = ::recvfrom(handle, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                      &fromSize);
            if (n < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    dispatcher.tick(); // idle
                else
                    wake.wait(idleWaitMs); // a failing socket: a pause, so it cannot spin
                continue;
            }
            // A stop wakes this thread with an empty datagram of its own: that
            // is no source's first datagram and earns no join.
            if (!running.load())
                break;
            if (firstDatagram)
            {
                sendJoinNotification();
                firstDatagram = false;
            }
            if (n == 0)
                continue; // an empty datagram (a stop's wake-up among them)

            char text[INET_ADDRSTRLEN] = {};
            const juce::String sender(::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)) != nullptr ? text : "");
            dispatcher.noteSender(sender);
            if (static_cast<size_t>(n) > maxDatagramSize)
            {
                dispatcher.refuse("oversize", "Dropping a datagram of more than " + std::to_string(maxDatagramSize)
                                                  + " bytes from " + sender.toStdString() + "\n");
            }
            else
            {
                dispatcher.dispatch(buffer.data(), static_cast<size_t>(n), sender);
                // After the dispatch, so the timecode outputs leave first.
                if (!config.listenMulticast)
                    send(multicastGroup, relayPort, buffer.data(), static_cast<size_t>(n));
            }
        }
        catch (...)
        {
            // Nothing may leave this thread; the next datagram gets a fresh try.
        }
    }

    try { sink.linkStopping(); } catch (...) {}
}
