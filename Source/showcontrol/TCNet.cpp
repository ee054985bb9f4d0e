// TCNet node: packet layouts, the listener threads that register peers, the
// announcement cycle, and the time and metadata sends.
#include "showcontrol/TCNet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include <sys/socket.h>

namespace TCNet
{
namespace
{
// Little-endian, low byte first: 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Same order over four bytes: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of put16; the caller must guarantee two readable bytes.
uint16_t get16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to uint32_t before shifting, so a high byte of 0x80 or more lands in bit 31
// without passing through a signed int.
uint32_t get32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies exactly `length` bytes and adds no NUL: the packets are value-initialised, so any byte
// after the text stays zero.
void putText(uint8_t* p, const char* text, size_t length) noexcept { std::memcpy(p, text, length); }

// Artist runs from byte 5 to 260 and title from 261 to 516 (5 + 256 = 261, 261 + 256 = 517), so
// the two text fields are adjacent and the track id follows at 519.
constexpr size_t metaArtistOffset = 5;
constexpr size_t metaTitleOffset = 261;
// Each code point takes four bytes, so one field holds 64 of them.
constexpr size_t metaTextBytes = 256;
constexpr size_t metaTrackIdOffset = 519;

// Where the layers' states and the frame-rate code sit in the TIME body
// (packet bytes 96-97 and 105) and in the Status packet.
constexpr size_t timeStateOffset = 72;
constexpr size_t timeSmpteModeOffset = 81;
// In the Status packet, layer i's state sits at byte 42 + i, and the frame-rate code at byte 83.
constexpr size_t statusStateOffset = 42;
constexpr size_t statusSmpteModeOffset = 83;

// Zeroes the whole field first, so a shorter text leaves no bytes of the previous one. Decoding
// allocates and may throw, which fillMetadataRecord catches.
void putUtf32Field(uint8_t* field, const std::string& text)
{
    std::memset(field, 0, metaTextBytes);
    const auto chars = utf8CodePoints(text, maxTextChars);
    for (size_t i = 0; i < chars.size(); ++i)
        put32(field + 4 * i, chars[i]);
}

// Decks are numbered 1 to 4, and callers index their per-deck arrays with deck - 1, so this check
// keeps those indices in range.
bool validDeck(int deck) noexcept { return deck >= 1 && deck <= 4; }
} // namespace

// One engine, seeded once and shared by every caller. It is reached from the constructor and from
// setDeckMeta on any thread, and std::mt19937 does not guard itself, hence the mutex.
uint16_t random_uint16()
{
    static std::mutex lock;
    static std::mt19937 engine { std::random_device {}() };
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(0, 65535)(engine));
}

uint32_t timestampNow() noexcept
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

// Lays out the header each built packet starts with: node id little-endian in bytes 0-1, the
// message type at byte 7 (where parseIncoming reads it back), the sequence byte at 16 and the
// 32-bit timestamp in bytes 20-23.
void writeHeader(uint8_t* p, const Header& h, uint8_t type) noexcept
{
    put16(p, h.nodeId);
    p[2] = 3; // protocol version 3.5
    p[3] = 5;
    putText(p + 4, "TCN", 3);
    p[7] = type;
    putText(p + 8, "BRIDGE92", 8);
    p[16] = h.sequence;
    p[17] = 2; // node type
    put16(p + 18, 7);
    put32(p + 20, h.timestamp);
}

OptInPacket buildOptIn(const Header& h) noexcept
{
    OptInPacket p {};
    writeHeader(p.data(), h, MessageType::OptIn);
    // Node count and uptime, little-endian like every other field.
    put16(p.data() + 24, 2);
    // The node's listener port goes in bytes 26-27, the same place parseIncoming reads a peer's
    // port from, so peers learn where to answer.
    put16(p.data() + 26, listenerPort);
    put16(p.data() + 28, 10);
    putText(p.data() + 32, "PIONEER DJ CORP", 15); // byte 47 stays 0
    putText(p.data() + 48, "PRODJLINK BRIDGE", 16);
    p[64] = 1;
    p[65] = 1;
    p[66] = 67;
    return p;
}

// Maps a frame-rate code to one frame's duration. For example, 25 gives 40000 µs and 29 gives
// 1001000 / 30 = 33366 µs (integer division). Code 30, and any unknown code, gives 33333 µs.
std::chrono::microseconds framePeriodOf(uint8_t smpteMode) noexcept
{
    switch (smpteMode)
    {
        case 24: return std::chrono::microseconds(1000000 / 24);
        case 25: return std::chrono::microseconds(1000000 / 25);
        case 29: return std::chrono::microseconds(1001000 / 30);
        default: break;
    }
    return std::chrono::microseconds(1000000 / 30);
}

// Code 29 stands for 29.97 fps; Fps30 and any other value end up as 30.
uint8_t smpteModeOf(Timecode::Rate rate) noexcept
{
    switch (rate)
    {
        case Timecode::Rate::Fps24: return 24;
        case Timecode::Rate::Fps25: return 25;
        case Timecode::Rate::Fps2997: return 29;
        case Timecode::Rate::Fps30: break;
    }
    return 30;
}

StatusPacket buildStatus(const Header& h, const NodeReport& report) noexcept
{
    StatusPacket p {};
    writeHeader(p.data(), h, MessageType::Status);
    put16(p.data() + 24, 2); // node count
    put16(p.data() + 26, listenerPort);
    p[34] = 0x01;
    p[35] = 0x02;
    // Writes one state byte and one track id (at 50 + 4i) per reported layer; the rest of the body
    // is fixed text and zeros.
    for (size_t i = 0; i < report.layers.size(); ++i)
    {
        p[statusStateOffset + i] = static_cast<uint8_t>(report.layers[i].state);
        put32(p.data() + 50 + 4 * i, report.layers[i].trackId);
    }
    p[statusSmpteModeOffset] = report.smpteMode;
    putText(p.data() + 120, "PRODJLINK BRIDGE", 16);
    putText(p.data() + 172, "CDJ-2000NXS2", 12);
    putText(p.data() + 188, "CDJ-2000NXS2-2", 14);
    return p;
}

// The fixed reply written back to the sender of each OptIn, before the Status that follows it.
NotificationPacket buildNotification(const Header& h) noexcept
{
    NotificationPacket p {};
    writeHeader(p.data(), h, MessageType::Notification);
    const uint8_t body[] = { 0xFF, 0xFF, 0xFF, 0x00, 0x1E, 0x00 };
    std::memcpy(p.data() + headerSize, body, sizeof(body));
    return p;
}

// Header followed by the TIME body built by buildTimeData, copied unchanged.
TimePacket buildTime(const Header& h, const TimeData& timeData) noexcept
{
    TimePacket p {};
    writeHeader(p.data(), h, MessageType::TIME);
    std::memcpy(p.data() + headerSize, timeData.data(), timeData.size());
    return p;
}

MetadataPacket buildMetadata(const Header& h, const MetadataRecord& record) noexcept
{
    MetadataPacket p {};
    writeHeader(p.data(), h, MessageType::Metadata);
    std::memcpy(p.data() + headerSize, record.data(), record.size());
    return p;
}

// Layer i's position goes at 4i, its length at 32 + 4i and its state at 72 + i. For example, a
// position of 1500 ms in layer 1 puts DC 05 00 00 in bytes 0-3. A negative millisecond value is
// stored as its two's-complement bits.
TimeData buildTimeData(const NodeReport& report) noexcept
{
    TimeData t {};
    for (size_t i = 0; i < report.layers.size(); ++i)
    {
        const auto& layer = report.layers[i];
        put32(t.data() + 4 * i, static_cast<uint32_t>(layer.positionMs));
        put32(t.data() + 32 + 4 * i, static_cast<uint32_t>(layer.lengthMs));
        t[timeStateOffset + i] = static_cast<uint8_t>(layer.state);
    }
    t[timeSmpteModeOffset] = report.smpteMode;
    return t;
}

// Type byte 4, as fillMetadataRecord writes; deck, text and track id stay zero.
MetadataRecord emptyMetadataRecord() noexcept
{
    MetadataRecord r {};
    r[0] = 4;
    return r;
}

// Type byte 2 and 0x8000 in bytes 16-19, matching what fillMetricsRecord writes, with every other
// field zero.
MetricsRecord emptyMetricsRecord() noexcept
{
    MetricsRecord r {};
    r[0] = 2;
    put32(r.data() + 16, 0x8000);
    return r;
}

// Decodes at most maxChars code points. For example, "é" (C3 A9) starts with C3, so one
// continuation byte follows with cp = 3; it then becomes (3 << 6) | 0x29 = 0xE9. A byte that
// starts no valid sequence yields U+FFFD.
std::vector<uint32_t> utf8CodePoints(const std::string& text, size_t maxChars)
{
    std::vector<uint32_t> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;

    while (i < n && out.size() < maxChars)
    {
        const uint8_t lead = s[i];
        size_t extra = 0;
        uint32_t cp = 0, minimum = 0;

        if (lead < 0x80)
        {
            out.push_back(lead);
            ++i;
            continue;
        }
        // A stray continuation byte (80-BF) or a byte F8-FF matches none of these branches, so
        // extra stays 0 and the byte is refused.
        if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; minimum = 0x10000; }

        bool ok = extra > 0;
        for (size_t k = 1; ok && k <= extra; ++k)
        {
            // The i + k >= n test catches a sequence cut off by the end of the text before any
            // byte past it is read.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), UTF-16 surrogates,
        // and values above U+10FFFF such as F4 90 80 80.
        ok = ok && cp >= minimum && cp <= 0x10FFFF && ! (cp >= 0xD800 && cp <= 0xDFFF);

        if (ok)
        {
            out.push_back(cp);
            i += extra + 1;
        }
        else
        {
            // Advances a single byte, so the bytes after a bad lead are decoded on their own and a
            // truncated sequence costs one replacement character per byte.
            out.push_back(0xFFFD);
            ++i;
        }
    }
    return out;
}

void fillMetadataRecord(MetadataRecord& record, int deck, const std::string& title, const std::string& artist,
                        uint32_t trackId) noexcept
{
    record[0] = 4;
    record[1] = static_cast<uint8_t>(deck);
    // The function is noexcept, so an exception leaving it would terminate the program; decoding
    // is the only step here that allocates.
    try
    {
        putUtf32Field(record.data() + metaArtistOffset, artist);
        putUtf32Field(record.data() + metaTitleOffset, title);
    }
    catch (...) // out of memory while decoding: leave the fields empty
    {
        // One memset clears 512 bytes, covering both adjacent fields, so an artist written just
        // before the title threw is cleared too.
        std::memset(record.data() + metaArtistOffset, 0, 2 * metaTextBytes);
    }
    put32(record.data() + metaTrackIdOffset, trackId);
}

// Length at byte 8, position at 12, 0x8000 at 16 and the track id at 91; negative milliseconds are
// stored as their two's-complement bits.
void fillMetricsRecord(MetricsRecord& record, int deck, int32_t lengthMs, int32_t positionMs,
                       uint32_t trackId) noexcept
{
    record[0] = 2;
    record[1] = static_cast<uint8_t>(deck);
    put32(record.data() + 8, static_cast<uint32_t>(lengthMs));
    put32(record.data() + 12, static_cast<uint32_t>(positionMs));
    put32(record.data() + 16, 0x8000);
    put32(record.data() + 91, trackId);
}

// For example, 1.5 s gives 1500; 3e6 s gives 3e9 ms, which is clamped to INT32_MAX; NaN gives 0.
// In-range values are truncated toward zero.
int32_t toMilliseconds(double seconds) noexcept
{
    const double ms = seconds * 1000.0;
    if (std::isnan(ms))
        return 0;
    // Converting an out-of-range double is undefined; a hostile source could send one.
    if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (ms <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ms);
}

// Replaces the last dotted field with 255, so a.b.c.d becomes a.b.c.255; loopback is kept as it is
// so that local sends still arrive. Empty input yields "255".
juce::String broadcastAddressFor(const juce::String& ip)
{
    if (ip == "127.0.0.1")
        return ip;

    auto fields = juce::StringArray::fromTokens(ip, ".", "");
    if (! fields.isEmpty())
        fields.remove(fields.size() - 1);
    fields.add("255");
    return fields.joinIntoString(".");
}

// Returns a default-constructed Incoming for null data, datagrams under 8 bytes and any other
// type. Each kind checks its own minimum length before reading: AppData and Control read up to
// byte 33, so they need 34 bytes; OptIn reads bytes 26-27, so it needs 28.
Incoming parseIncoming(const uint8_t* data, size_t size) noexcept
{
    Incoming in;
    if (data == nullptr || size < 8)
        return in;

    in.type = data[7];
    switch (in.type)
    {
        case MessageType::AppData:
        case MessageType::Control:
            if (size < 34)
                return in;
            in.kind = Incoming::Kind::AppData;
            in.appByte24 = data[24];
            in.appByte25 = data[25];
            in.appValue26 = get32(data + 26);
            in.appValue30 = get32(data + 30);
            return in;

        case MessageType::OptIn:
            if (size < 28)
                return in;
            in.kind = Incoming::Kind::OptIn;
            in.peerListenerPort = get16(data + 26);
            in.peerNodeId = get16(data);
            return in;

        default:
            return in;
    }
}

// At most 16 + 3 + 3 + 10 + 10 digits plus spaces and a newline, well under 96 bytes, so snprintf
// never truncates the line.
std::string appDataLine(const Incoming& in)
{
    char line[96];
    std::snprintf(line, sizeof(line), "AppData Header: %u %u %u %u\n", static_cast<unsigned>(in.appByte24),
                  static_cast<unsigned>(in.appByte25), static_cast<unsigned>(in.appValue26),
                  static_cast<unsigned>(in.appValue30));
    return line;
}

//==============================================================================
TCNetService::TCNetService(Printer printer, Clock clockSource)
    : nodeId(random_uint16()),
      print(std::move(printer)),
      clock(std::move(clockSource)),
      throttle([this](const std::string& line) { printLine(line); })
{
    // Decks start with typed empty records, so metadataRecord and metricsRecord return well-formed
    // records before any setDeckMeta call.
    deckMetadata.fill(emptyMetadataRecord());
    deckMetrics.fill(emptyMetricsRecord());
}

// The threads run on this object, so they are joined here before any member they use is destroyed.
TCNetService::~TCNetService()
{
    std::lock_guard<std::mutex> hold(lifecycleLock);
    stopLocked();
}

// Restarts from scratch on each call. The broadcast socket is bound first; if that bind fails, the
// node is marked disconnected and starts no threads.
void TCNetService::connect(const juce::String& ip)
{
    std::lock_guard<std::mutex> hold(lifecycleLock);
    stopLocked();

    // Held by shared_ptr because each listener thread keeps its own copy of the socket it reads.
    auto newBroadcast = std::make_shared<juce::DatagramSocket>(true);
    const bool bound = newBroadcast->bindToPort(broadcastPort, ip);
    {
        std::lock_guard<std::mutex> sockets(socketLock);
        broadcastSocket = newBroadcast;
    }
    // Connection means only that the broadcast socket is bound; sendMeta does nothing until it is.
    tcnetConnected = bound;
    if (! bound)
    {
        printLine(bindFailureLine(broadcastPort, ip));
        return;
    }

    auto newListener = std::make_shared<juce::DatagramSocket>(true);
    // Set before the bind, where it takes effect, so other TCNet software on
    // this machine can share the listener port.
    if (const int handle = newListener->getRawSocketHandle(); handle >= 0)
    {
        const int one = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    }
    // Another program may hold the port without sharing it. The node still
    // announces and answers (from whatever port the system then gives the
    // socket), but nothing can be read there, so no thread reads it.
    const bool listenerBound = newListener->bindToPort(listenerPort, ip);
    // The failure is reported, but connect continues with the socket unbound.
    if (! listenerBound)
        printLine(bindFailureLine(listenerPort, ip));
    {
        std::lock_guard<std::mutex> sockets(socketLock);
        // Written under socketLock, because every writer reads broadcastAddress while holding that
        // lock.
        broadcastAddress = broadcastAddressFor(ip);
        listenerSocket = newListener;
    }

    // The flag is set here, never by the threads, so a stop that comes while a
    // thread is still starting is never undone.
    tcnetRunning = true;
    // std::thread construction can throw; in that case the flag is cleared and the threads that
    // did start are joined, while the sockets stay open until the next stop.
    try
    {
        if (listenerBound)
            listenerThreads[0] = std::thread(&TCNetService::listenThread, this, newListener, false);
        // The broadcast socket is always read, since its bind is known to have succeeded.
        listenerThreads[1] = std::thread(&TCNetService::listenThread, this, newBroadcast, true);
        timeSender = std::thread(&TCNetService::timeThread, this);
    }
    catch (...)
    {
        tcnetRunning = false;
        for (auto& t : listenerThreads)
            if (t.joinable())
                t.join();
        if (timeSender.joinable())
            timeSender.join();
    }
}

void TCNetService::stop()
{
    std::lock_guard<std::mutex> hold(lifecycleLock);
    stopLocked();
}

// Runs with lifecycleLock held. Clears the flags, wakes every waiter, joins all threads, and only
// then shuts the sockets.
void TCNetService::stopLocked()
{
    tcnetRunning = false;
    tcnetConnected = false;
    {
        // Taking and releasing wakeLock before notifying means a thread that has just seen
        // tcnetRunning as true cannot miss the wake-up between its check and its wait.
        std::lock_guard<std::mutex> w(wakeLock);
    }
    wake.notify_all();

    for (auto& t : listenerThreads)
        if (t.joinable())
            t.join();
    if (timeSender.joinable())
        timeSender.join();

    // Readers are gone; writers are shut out by the lock, so no write lands
    // on a handle number the system has already handed to someone else.
    std::lock_guard<std::mutex> sockets(socketLock);
    if (broadcastSocket != nullptr)
        broadcastSocket->shutdown();
    if (listenerSocket != nullptr)
        listenerSocket->shutdown();
}

// Uses the injected clock when one was given, otherwise the steady-clock milliseconds.
uint32_t TCNetService::now() const noexcept
{
    return clock ? clock() : timestampNow();
}

// The sequence byte is the counter's low 8 bits, so it wraps from 255 back to 0. The counter
// advances after announce, after the Status answering an OptIn, and after sendMetadata; TIME
// packets and state-change Status packets reuse the current value.
Header TCNetService::makeHeader() const noexcept
{
    return { nodeId, static_cast<uint8_t>(tcnetSeq.load() & 0xFF), now() };
}

// Returns -1, without writing, for a null socket, an empty host or a port outside 1..65535;
// otherwise it returns the socket's own result. Callers hold socketLock.
int TCNetService::writeTo(const std::shared_ptr<juce::DatagramSocket>& socket, const juce::String& host, int port,
                          const uint8_t* data, size_t size)
{
    if (socket == nullptr || host.isEmpty() || port <= 0 || port > 65535)
        return -1;
    return socket->write(host, port, data, static_cast<int>(size));
}

std::string TCNetService::bindFailureLine(int port, const juce::String& ip)
{
    return "TCNet: cannot bind UDP port " + std::to_string(port) + " on " + ip.toStdString()
           + " (another program may hold it)\n";
}

// Without a printer, lines go to stdout and are flushed at once, so output shows up while the
// threads are running.
void TCNetService::printLine(const std::string& line)
{
    if (print)
    {
        print(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Both listener threads reach the throttle, so each call is made under throttleLock.
void TCNetService::printThrottled(const char* kind, const std::string& line)
{
    std::lock_guard<std::mutex> hold(throttleLock);
    throttle.print(kind, line);
}

void TCNetService::flushThrottled()
{
    std::lock_guard<std::mutex> hold(throttleLock);
    throttle.flush();
}

// Polls every 100 ms so that it sees tcnetRunning turn false. Each readable datagram is parsed:
// AppData is logged and OptIn registers the peer.
void TCNetService::listenThread(std::shared_ptr<juce::DatagramSocket> socket, bool onBroadcastSocket)
{
    juce::Thread::setCurrentThreadName(onBroadcastSocket ? "tcnet-bcast" : "tcnet-listen");
    std::vector<uint8_t> buffer(static_cast<size_t>(maxDatagram));

    while (tcnetRunning.load())
    {
        try
        {
            // Any result other than 1, whether a timeout or an error, is treated as idle.
            if (socket->waitUntilReady(true, 100) != 1)
            {
                flushThrottled(); // counts held during a flood are shown once it stops
                std::unique_lock<std::mutex> w(wakeLock);
                wake.wait_for(w, std::chrono::milliseconds(100), [this] { return ! tcnetRunning.load(); });
                continue;
            }

            juce::String sender;
            int senderPort = 0;
            // A non-blocking read, since the wait above has already reported the socket readable.
            const int got = socket->read(buffer.data(), maxDatagram, false, sender, senderPort);
            if (got == 0) // an empty datagram, consumed: the next wait blocks
                continue;
            if (got < 0)
            {
                // Readable, yet the read failed and left the datagram queued:
                // retrying at once would spin. Wait as after an idle poll.
                std::unique_lock<std::mutex> w(wakeLock);
                wake.wait_for(w, std::chrono::milliseconds(100), [this] { return ! tcnetRunning.load(); });
                continue;
            }

            // Only the bytes actually received are parsed, never the rest of the buffer.
            const auto in = parseIncoming(buffer.data(), static_cast<size_t>(got));
            if (in.kind == Incoming::Kind::AppData)
                printThrottled("appdata", appDataLine(in));
            else if (in.kind == Incoming::Kind::OptIn)
                handleOptIn(*socket, sender, senderPort, in.peerListenerPort, in.peerNodeId);
        }
        catch (...) // a failing printer or allocation costs one datagram, never the thread
        {
        }
    }
}

// Erases each peer whose last OptIn is peerTimeoutMs or older. For example, with at = 5 and
// lastOptInAt = 0xFFFFFFF0, the age is 21 ms, not a huge negative number.
void TCNetService::forgetSilentPeersLocked(uint32_t at)
{
    // Unsigned differences: right across the clock's 32-bit wrap.
    for (auto it = nodes.begin(); it != nodes.end();)
        it = at - it->second.lastOptInAt >= peerTimeoutMs ? nodes.erase(it) : std::next(it);
}

// Enforces the per-address cap first and the total cap second, evicting exactly one stalest entry
// when a cap is reached. The entry is then inserted with node id 0, which the caller overwrites.
void TCNetService::admitLocked(const Node& peer, uint32_t at)
{
    // Picks the entry with the largest unsigned age; among entries of equal age, the first one
    // found wins.
    const auto stalest = [&](auto first, auto last) {
        auto oldest = first;
        for (auto it = first; it != last; ++it)
            if (at - it->second.lastOptInAt > at - oldest->second.lastOptInAt)
                oldest = it;
        return oldest;
    };
    // The entries of one address are adjacent: the map orders by address first.
    const auto from = nodes.lower_bound({ peer.first, 0 });
    auto to = from;
    size_t sameAddress = 0;
    while (to != nodes.end() && to->first.first == peer.first)
        ++to, ++sameAddress;

    // Eviction comes before the insert, so neither cap is exceeded once the new entry is in.
    if (sameAddress >= maxNodesPerAddress)
        nodes.erase(stalest(from, to));
    else if (nodes.size() >= maxNodes)
        nodes.erase(stalest(nodes.begin(), nodes.end()));
    nodes.emplace(peer, Peer { at, 0 });
}

// Expires silent peers, registers or refreshes the sender, answers with a Notification and a
// Status, and, for a newcomer, sends it the metadata of every loaded deck.
void TCNetService::handleOptIn(juce::DatagramSocket& readSocket, const juce::String& sender, int senderPort,
                               uint16_t peerPort, uint16_t peerNodeId)
{
    // A peer port of 0 gives nowhere to answer, so the packet is ignored and nothing is
    // registered.
    if (peerPort == 0) // nowhere to answer
        return;

    const Node peer { sender.toStdString(), peerPort };
    const uint32_t at = now();
    bool newcomer = false;
    {
        std::lock_guard<std::mutex> hold(nodesMutex);
        forgetSilentPeersLocked(at);
        auto it = nodes.find(peer);
        if (it == nodes.end())
        {
            admitLocked(peer, at);
            it = nodes.find(peer);
            newcomer = true;
        }
        else
        {
            // A known address and port that reports a different node id counts as a newcomer, so
            // it is sent the metadata again.
            newcomer = it->second.nodeId != peerNodeId;
        }
        it->second.lastOptInAt = at;
        it->second.nodeId = peerNodeId;

        // The Notification leaves from the socket that read the OptIn and goes to the sender's
        // source port; note the lock order here, nodesMutex first, then socketLock.
        const auto note = buildNotification(makeHeader());
        std::lock_guard<std::mutex> sockets(socketLock);
        if (senderPort > 0 && senderPort <= 65535)
            readSocket.write(sender, senderPort, note.data(), static_cast<int>(note.size()));
    }

    // The Status answers the peer that registered, not every peer: one OptIn,
    // forged or not, must not make the node write to all of them (they hear
    // the broadcast Status every second anyway).
    const auto status = buildStatus(makeHeader(), report());
    int sent = -1;
    {
        std::lock_guard<std::mutex> sockets(socketLock);
        // The Status goes to the listener port the peer announced, sent from the listener socket.
        sent = writeTo(listenerSocket, peer.first, peer.second, status.data(), status.size());
    }
    char line[160];
    std::snprintf(line, sizeof(line), "Sent %d bytes to %s:%d\n", sent, peer.first.c_str(), static_cast<int>(peerPort));
    printThrottled("sent", line);
    ++tcnetSeq;

    // Metadata goes out when a track changes; a peer that was not there then
    // learns the loaded tracks now.
    if (newcomer)
        for (int deck = 1; deck <= 4; ++deck)
            if (loaded[static_cast<size_t>(deck - 1)].load())
                sendMetadata(deck, { peer });
}

// The OptIn and the Status share one header, so they carry the same sequence and timestamp; both
// are broadcast to announcePort, and then the sequence advances.
void TCNetService::announce()
{
    const auto header = makeHeader();
    const auto optIn = buildOptIn(header);
    const auto status = buildStatus(header, report());
    {
        std::lock_guard<std::mutex> sockets(socketLock);
        writeTo(broadcastSocket, broadcastAddress, announcePort, optIn.data(), optIn.size());
        writeTo(broadcastSocket, broadcastAddress, announcePort, status.data(), status.size());
    }
    ++tcnetSeq;
}

// Only layers 1 and 2 exist. A layer counts as moving only when its position increases after the
// first report. For example, 1000 followed by 1040 marks it moved; 1040 again leaves movedAt
// alone, so the layer turns Paused stillAfterMs later. A backward jump does not mark it moved.
void TCNetService::setLayerTime(int layer, double positionSeconds, double lengthSeconds) noexcept
{
    if (layer != 1 && layer != 2)
        return;
    auto& l = layers[layer - 1];
    const int32_t position = toMilliseconds(positionSeconds);
    // The first position only places the layer: a receiver joining a paused
    // deck must not see it play.
    if (l.heard.load() && position > l.positionMs.load())
    {
        l.movedAt.store(now());
        l.moved.store(true);
    }
    l.positionMs.store(position);
    l.lengthMs.store(toMilliseconds(lengthSeconds));
    l.heard.store(true);
}

void TCNetService::setFrameRate(Timecode::Rate rate) noexcept
{
    smpteMode.store(smpteModeOf(rate));
}

// Expects layer 1 or 2. A layer with no track loaded and no positive length is Idle; it is Playing
// while its last forward move is under stillAfterMs old, and Paused otherwise.
LayerState TCNetService::layerState(int layer, uint32_t at) const noexcept
{
    const auto& l = layers[layer - 1];
    if (! loaded[static_cast<size_t>(layer - 1)].load() && l.lengthMs.load() <= 0)
        return LayerState::Idle;
    // Unsigned difference: right across the clock's 32-bit wrap.
    if (l.moved.load() && at - l.movedAt.load() < stillAfterMs)
        return LayerState::Playing;
    return LayerState::Paused;
}

// Each field is loaded on its own, so one report may mix values from two consecutive updates.
NodeReport TCNetService::report() const noexcept
{
    const uint32_t at = now();
    NodeReport r;
    for (int layer = 1; layer <= 2; ++layer)
    {
        auto& out = r.layers[static_cast<size_t>(layer - 1)];
        out.state = layerState(layer, at);
        out.positionMs = layers[layer - 1].positionMs.load();
        out.lengthMs = layers[layer - 1].lengthMs.load();
        out.trackId = trackIds[static_cast<size_t>(layer - 1)].load();
    }
    r.smpteMode = smpteMode.load();
    return r;
}

TimeData TCNetService::timeData() const noexcept
{
    return buildTimeData(report());
}

// Records when the packet was sent, in steady-clock ticks, so that timeThread schedules the next
// one a frame period after this one, whichever thread sent it.
void TCNetService::sendTime()
{
    const auto packet = buildTime(makeHeader(), timeData());
    std::lock_guard<std::mutex> sockets(socketLock);
    writeTo(broadcastSocket, broadcastAddress, timePort, packet.data(), packet.size());
    lastTimeSentNs.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Wakes once per frame period. It broadcasts a Status whenever a layer's state changes and sends
// TIME when no other thread has sent one within the period.
void TCNetService::timeThread()
{
    juce::Thread::setCurrentThreadName("tcnet-time");
    using Clock = std::chrono::steady_clock;
    const auto layerStates = [](const NodeReport& r) { return std::make_pair(r.layers[0].state, r.layers[1].state); };
    auto announced = layerStates(report());

    while (tcnetRunning.load())
    {
        try
        {
            // Due one frame period after the last TIME packet, whoever sent it:
            // while frames change the socket thread's packets keep it away.
            const auto period = framePeriodOf(smpteMode.load());
            // Before the first TIME packet, lastTimeSentNs is presumably still zero, so the due
            // time lies at the clock's epoch and the floor below applies.
            const auto due = Clock::time_point(Clock::duration(lastTimeSentNs.load())) + period;
            {
                std::unique_lock<std::mutex> w(wakeLock);
                // The wait lasts at least 1 ms even when the due time has already passed, so the
                // loop cannot spin; the wait returns true only when stop was requested.
                if (wake.wait_until(w, std::max(due, Clock::now() + std::chrono::milliseconds(1)),
                                    [this] { return ! tcnetRunning.load(); }))
                    break;
            }

            // Receivers' monitors take a layer's state from the Status: a change
            // is announced at once rather than with the next second's Status.
            // The sequence is left alone, as for TIME.
            const auto r = report();
            if (layerStates(r) != announced)
            {
                announced = layerStates(r);
                const auto status = buildStatus(makeHeader(), r);
                std::lock_guard<std::mutex> sockets(socketLock);
                writeTo(broadcastSocket, broadcastAddress, announcePort, status.data(), status.size());
            }
            // Checked again after the wait, because a sendTime from another thread may have reset
            // the period in the meantime.
            if (Clock::now() >= Clock::time_point(Clock::duration(lastTimeSentNs.load())) + period)
                sendTime();
        }
        catch (...) // one lost packet, not the thread
        {
        }
    }
}

// Each call draws a new random track id, even when the title is the same as before. A deck counts
// as loaded when its title or artist is non-empty. Nothing is sent here; sendMeta does that.
void TCNetService::setDeckMeta(int deck, const std::string& title, const std::string& artist)
{
    if (! validDeck(deck))
        return;
    const uint32_t id = random_uint16();
    {
        std::lock_guard<std::mutex> hold(recordsLock);
        fillMetadataRecord(deckMetadata[static_cast<size_t>(deck - 1)], deck, title, artist, id);
    }
    trackIds[static_cast<size_t>(deck - 1)].store(id);
    loaded[static_cast<size_t>(deck - 1)].store(! title.empty() || ! artist.empty());
}

// Does nothing until connected. Decks 3 and 4 have no layer, so their metrics get zero length and
// position.
void TCNetService::sendMeta(int deck)
{
    if (! validDeck(deck) || ! tcnetConnected.load())
        return;

    const auto index = static_cast<size_t>(deck - 1);
    sendMetadata(deck, registeredNodes());

    // The metrics record follows the metadata; it is kept current for the
    // layer but not sent, as no peer format for it is settled.
    const int32_t lengthMs = deck <= 2 ? layers[index].lengthMs.load() : 0;
    const int32_t positionMs = deck <= 2 ? layers[index].positionMs.load() : 0;
    std::lock_guard<std::mutex> hold(recordsLock);
    fillMetricsRecord(deckMetrics[index], deck, lengthMs, positionMs, trackIds[index].load());
}

// The header is built under recordsLock together with the copy of the record. socketLock is taken
// once per target, so other writers can interleave with a long list of peers. The deck must
// already be validated.
void TCNetService::sendMetadata(int deck, const std::vector<Node>& targets)
{
    MetadataPacket packet;
    {
        std::lock_guard<std::mutex> hold(recordsLock);
        packet = buildMetadata(makeHeader(), deckMetadata[static_cast<size_t>(deck - 1)]);
    }

    for (const auto& [address, port] : targets)
    {
        std::lock_guard<std::mutex> sockets(socketLock);
        writeTo(listenerSocket, address, port, packet.data(), packet.size());
    }
    ++tcnetSeq;
}

juce::String TCNetService::getBroadcastAddress() const
{
    std::lock_guard<std::mutex> sockets(socketLock);
    return broadcastAddress;
}

// Applies the same timeout as forgetSilentPeersLocked but erases nothing, so it can stay const.
std::vector<Node> TCNetService::registeredNodes() const
{
    const uint32_t at = now();
    std::lock_guard<std::mutex> hold(nodesMutex);
    std::vector<Node> out;
    for (const auto& [peer, state] : nodes)
        if (at - state.lastOptInAt < peerTimeoutMs)
            out.push_back(peer);
    return out;
}

// Returns a copy made under the lock; an invalid deck gets an empty typed record.
MetadataRecord TCNetService::metadataRecord(int deck) const
{
    if (! validDeck(deck))
        return emptyMetadataRecord();
    std::lock_guard<std::mutex> hold(recordsLock);
    return deckMetadata[static_cast<size_t>(deck - 1)];
}

MetricsRecord TCNetService::metricsRecord(int deck) const
{
    if (! validDeck(deck))
        return emptyMetricsRecord();
    std::lock_guard<std::mutex> hold(recordsLock);
    return deckMetrics[static_cast<size_t>(deck - 1)];
}

uint32_t TCNetService::trackId(int deck) const noexcept
{
    return validDeck(deck) ? trackIds[static_cast<size_t>(deck - 1)].load() : 0;
}

//==============================================================================
KeepAlive::KeepAlive(TCNetService& n, Enabled e, std::chrono::milliseconds p)
    : node(n), enabled(std::move(e)), period(p)
{
    // Started in the body, after node, enabled and period are initialised, so run sees all three
    // set.
    worker = std::thread(&KeepAlive::run, this);
}

KeepAlive::~KeepAlive() { stop(); }

// stopping is set under the lock so that run's predicate cannot miss it. A call from the worker
// itself skips the join, because a thread cannot join itself; a second call finds nothing left to
// join.
void KeepAlive::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

// Waits one full period before its first announcement. An empty enabled function counts as
// enabled.
void KeepAlive::run()
{
    juce::Thread::setCurrentThreadName("tcnet-keepalive");
    for (;;)
    {
        {
            std::unique_lock<std::mutex> hold(lock);
            if (wake.wait_for(hold, period, [this] { return stopping; }))
                return;
        }
        try
        {
            if (! enabled || enabled())
                node.announce();
        }
        catch (...) // one lost announcement, not the thread
        {
        }
    }
}
} // namespace TCNet
