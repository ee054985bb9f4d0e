// The TCNet node: presents the viewer as a bridge on a TCNet network, registers
// the peers that opt in, and publishes layer times and track metadata to them.
#pragma once

#include "base/LineThrottle.h"
#include "showcontrol/Timecode.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TCNet
{
/** Uniform 0..65535 from one MT19937 seeded once from the system random
    device. Any thread (the shared generator is guarded); does not block. */
uint16_t random_uint16();

//==============================================================================
// Wire layout. Multi-byte values are little-endian; bytes no field names are 0.

constexpr int broadcastPort = 62000; // the node's own announce socket
constexpr int listenerPort = 65040;  // where peers send to us, announced in OptIn/Status
constexpr int announcePort = 60000;  // OptIn and Status broadcasts
constexpr int timePort = 60001;      // TIME broadcasts

constexpr size_t headerSize = 24;
constexpr size_t optInSize = 68;
constexpr size_t statusSize = 300;
constexpr size_t notificationSize = 30;
constexpr size_t metadataPacketSize = 547;
constexpr size_t timePacketSize = 162;
constexpr size_t timeDataSize = 138;
constexpr size_t metadataRecordSize = 523;
constexpr size_t metricsRecordSize = 95;

/** Largest datagram the listeners read; longer ones are cut by the socket. */
constexpr int maxDatagram = 1024;
/** Registered peers, in all and per sender address. A newcomer beyond either
    bound takes the place of the peer (of that address, or of all) whose last
    OptIn is the oldest, so a sender that floods with new ports cannot keep a
    genuine peer out. */
constexpr size_t maxNodes = 64;
constexpr size_t maxNodesPerAddress = 8;
/** Genuine peers repeat their OptIn every second; one silent for this long has
    gone and is forgotten. */
constexpr uint32_t peerTimeoutMs = 5000;
/** Title and artist are cut to this many code points. */
constexpr size_t maxTextChars = 64;
/** A loaded layer whose position has not moved forward for this long reads as
    paused. A playing deck sends many records a second, so a pause shows within
    half a second, and a source that repeats a record between moves never makes
    a playing layer flicker. */
constexpr uint32_t stillAfterMs = 500;

namespace MessageType
{
constexpr uint8_t OptIn = 2;
constexpr uint8_t Status = 5;
constexpr uint8_t Notification = 13;
constexpr uint8_t Control = 20;
constexpr uint8_t AppData = 30;
constexpr uint8_t Metadata = 200;
constexpr uint8_t TIME = 254;
} // namespace MessageType

using OptInPacket = std::array<uint8_t, optInSize>;
using StatusPacket = std::array<uint8_t, statusSize>;
using NotificationPacket = std::array<uint8_t, notificationSize>;
using MetadataPacket = std::array<uint8_t, metadataPacketSize>;
using TimePacket = std::array<uint8_t, timePacketSize>;
using TimeData = std::array<uint8_t, timeDataSize>;
using MetadataRecord = std::array<uint8_t, metadataRecordSize>;
using MetricsRecord = std::array<uint8_t, metricsRecordSize>;

/** What a layer is doing, as receivers read it from the TIME and Status packets. */
enum class LayerState : uint8_t
{
    Idle = 0,    // no track loaded
    Playing = 3, // position moving forward
    Paused = 5   // a loaded track standing still
};

/** The frame-rate code receivers expect in the SMPTE mode bytes: 24, 25, 29
    (for 29.97 drop-frame) or 30. Pure. */
uint8_t smpteModeOf(Timecode::Rate rate) noexcept;

/** What the node reports of one of its layers 1 and 2. */
struct LayerReport
{
    LayerState state = LayerState::Idle;
    int32_t positionMs = 0;
    int32_t lengthMs = 0;
    uint32_t trackId = 0;
};

/** One consistent view of the changing fields of the TIME and Status packets. */
struct NodeReport
{
    std::array<LayerReport, 2> layers {};
    uint8_t smpteMode = 25;
};

/** The per-packet parts of the header. */
struct Header
{
    uint16_t nodeId = 0;
    uint8_t sequence = 0;   // low byte of the node's sequence counter
    uint32_t timestamp = 0; // monotonic milliseconds, truncated
};

/** How long one frame lasts at a frame-rate code (24, 25, 29 for 29.97, 30;
    anything else counts as 30). Pure. */
std::chrono::microseconds framePeriodOf(uint8_t smpteMode) noexcept;

/** Monotonic clock in milliseconds, truncated to 32 bits. Any thread. */
uint32_t timestampNow() noexcept;

// Pure packet builders: any thread, no allocation.
void writeHeader(uint8_t* packet, const Header& header, uint8_t type) noexcept;
OptInPacket buildOptIn(const Header& header) noexcept;
StatusPacket buildStatus(const Header& header, const NodeReport& report) noexcept;
NotificationPacket buildNotification(const Header& header) noexcept;
TimePacket buildTime(const Header& header, const TimeData& timeData) noexcept;
MetadataPacket buildMetadata(const Header& header, const MetadataRecord& record) noexcept;

/** The TIME body: layer positions, lengths and states, and the frame-rate
    code; the per-layer timecode fields stay 0. Pure. */
TimeData buildTimeData(const NodeReport& report) noexcept;

/** A zeroed metadata record (data type 4) or metrics record (data type 2 with
    the fixed 0x8000 at bytes 16-19), as the node holds them before any track. */
MetadataRecord emptyMetadataRecord() noexcept;
MetricsRecord emptyMetricsRecord() noexcept;

/** Decodes UTF-8 to at most `maxChars` code points. Malformed bytes become
    U+FFFD one byte at a time; a zero byte is a character like any other. Pure. */
std::vector<uint32_t> utf8CodePoints(const std::string& text, size_t maxChars);

/** Fills a metadata record: layer = deck, artist and title as UTF-32 (cut to
    64 characters, the rest of each field zeroed) and the track id. Pure. */
void fillMetadataRecord(MetadataRecord& record, int deck, const std::string& title,
                        const std::string& artist, uint32_t trackId) noexcept;

/** Fills the per-deck metrics record from the layer's times and track id. Pure. */
void fillMetricsRecord(MetricsRecord& record, int deck, int32_t lengthMs, int32_t positionMs,
                       uint32_t trackId) noexcept;

/** Seconds to whole milliseconds, truncated toward zero; NaN gives 0 and
    values past the 32-bit range are clamped to it. Pure. */
int32_t toMilliseconds(double seconds) noexcept;

/** Where the node broadcasts when bound to `ip`: "127.0.0.1" itself, else
    the address with its last dot field replaced by 255. Pure. */
juce::String broadcastAddressFor(const juce::String& ip);

/** What a listener makes of one received datagram. A datagram too short for
    the fields its type needs is Ignored; nothing past `size` is read. */
struct Incoming
{
    enum class Kind
    {
        Ignored,
        AppData, // types 20 and 30: one line printed
        OptIn    // a peer registering its listener port
    };

    Kind kind = Kind::Ignored;
    uint8_t type = 0;
    uint8_t appByte24 = 0, appByte25 = 0;
    uint32_t appValue26 = 0, appValue30 = 0;
    uint16_t peerListenerPort = 0;
    uint16_t peerNodeId = 0; // header bytes 0-1 of an OptIn
};

/** Pure; any thread; never reads outside [data, data + size). */
Incoming parseIncoming(const uint8_t* data, size_t size) noexcept;

/** "AppData Header: %u %u %u %u\n" for an AppData datagram. */
std::string appDataLine(const Incoming& in);

/** A registered peer: its address and the listener port it announced. */
using Node = std::pair<std::string, uint16_t>;

//==============================================================================
/** The node. Owned by the main component; connect/stop/destruction belong to
    the message thread, the time and metadata calls to the socket thread, and
    announce() to the keep-alive thread. Every send goes through the node's
    current sockets under one lock, and connect/stop replace and close those
    sockets under the same lock, so a send from another thread uses either
    the old or the new socket and never a closed-and-reused handle. */
class TCNetService final
{
public:
    /** Receives each printed line, newline included. Empty: standard output. */
    using Printer = std::function<void(const std::string& line)>;
    /** Monotonic milliseconds, for header timestamps and layer motion. Called
        on any thread; must not throw. Empty: timestampNow. */
    using Clock = std::function<uint32_t()>;

    explicit TCNetService(Printer print = {}, Clock clock = {});
    /** Stops the node (as stop()) and frees everything. Message thread. */
    ~TCNetService();

    /** (Re)starts the node on local address `ip`: stops it, binds port 62000
        and, when that bound, 65040, and starts the two listener threads and
        the time thread. Message thread; blocks up to ~200 ms while old
        threads end. */
    void connect(const juce::String& ip);

    /** Stops the listener threads and the time thread (within ~200 ms) and
        closes both sockets; peers, broadcast address and records stay.
        Message thread. */
    void stop();

    /** One announcement cycle: an OptIn and a Status with the same sequence
        byte to the broadcast address, port 60000, then the sequence steps.
        Keep-alive thread; sends nothing before the first connect. */
    void announce();

    /** Stores a layer's time for the TIME packet (layer 1 or 2; others are
        ignored), in seconds; a position past the last one marks the layer as
        moving. Socket thread only (one writer); readers on any thread. */
    void setLayerTime(int layer, double positionSeconds, double lengthSeconds) noexcept;

    /** The running frame rate, reported in the TIME and Status packets.
        Any thread; does not block. */
    void setFrameRate(Timecode::Rate rate) noexcept;

    /** Layers 1 and 2 and the frame-rate code as of now. Any thread. */
    NodeReport report() const noexcept;

    /** Broadcasts the TIME packet to port 60001 when a broadcast socket exists.
        Socket thread at each new frame, and the node's own time thread, which
        sends one whenever a frame period passes without any, so receivers
        learn a pause or an unload without a new frame. Any thread is safe;
        never waits long. */
    void sendTime();

    /** Fills metadata record `deck` (1-4; others ignored) with a fresh track id.
        The deck counts as loaded while its title or artist is not empty.
        Socket thread (any thread is safe). */
    void setDeckMeta(int deck, const std::string& title, const std::string& artist);

    /** Sends record `deck` to every registered peer when the node is connected,
        then steps the sequence. Socket thread (any thread is safe). A peer
        that registers later gets the records of the loaded decks then. */
    void sendMeta(int deck);

    // Observers; any thread.
    bool isConnected() const noexcept { return tcnetConnected.load(); }
    bool isRunning() const noexcept { return tcnetRunning.load(); }
    uint16_t sequence() const noexcept { return tcnetSeq.load(); }
    juce::String getBroadcastAddress() const;
    /** Peers heard from within the last peerTimeoutMs. */
    std::vector<Node> registeredNodes() const;
    TimeData timeData() const noexcept;
    MetadataRecord metadataRecord(int deck) const;
    MetricsRecord metricsRecord(int deck) const;
    uint32_t trackId(int deck) const noexcept;

    /** Fixed for the life of the program. */
    const uint16_t nodeId;

private:
    struct Layer
    {
        std::atomic<int32_t> positionMs { 0 }, lengthMs { 0 };
        std::atomic<bool> heard { false };   // a position has arrived
        std::atomic<bool> moved { false };   // it has moved forward at least once
        std::atomic<uint32_t> movedAt { 0 }; // clock time of the last forward move
    };

    struct Peer
    {
        uint32_t lastOptInAt = 0; // node clock
        uint16_t nodeId = 0;      // a new id at a known address and port is a restarted peer
    };

    void listenThread(std::shared_ptr<juce::DatagramSocket> socket, bool onBroadcastSocket);
    void timeThread();
    void admitLocked(const Node& peer, uint32_t at);
    void forgetSilentPeersLocked(uint32_t at);
    void handleOptIn(juce::DatagramSocket& readSocket, const juce::String& sender, int senderPort,
                     uint16_t peerPort, uint16_t peerNodeId);
    void sendMetadata(int deck, const std::vector<Node>& targets);
    LayerState layerState(int layer, uint32_t now) const noexcept;
    uint32_t now() const noexcept;
    void stopLocked();
    Header makeHeader() const noexcept;
    int writeTo(const std::shared_ptr<juce::DatagramSocket>& socket, const juce::String& host, int port,
                const uint8_t* data, size_t size);
    void printLine(const std::string& line);
    /** Lines a remote sender triggers at will: at most one of a kind a second. */
    void printThrottled(const char* kind, const std::string& line);
    void flushThrottled();
    static std::string bindFailureLine(int port, const juce::String& ip);

    Printer print;
    Clock clock;

    std::mutex lifecycleLock; // serialises connect, stop and destruction

    // Socket hand-over: the pointers, the broadcast address, every write and
    // every close happen under socketLock. Lock order: nodesMutex, then socketLock.
    mutable std::mutex socketLock;
    std::shared_ptr<juce::DatagramSocket> broadcastSocket, listenerSocket;
    juce::String broadcastAddress;

    std::atomic<bool> tcnetConnected { false };
    std::atomic<bool> tcnetRunning { false };
    std::thread listenerThreads[2];
    std::thread timeSender;
    std::mutex wakeLock;
    std::condition_variable wake; // cuts a listener's idle sleep and the time thread's wait short on stop
    // Steady-clock nanoseconds of the last TIME packet sent, by either sender.
    std::atomic<int64_t> lastTimeSentNs { 0 };

    mutable std::mutex nodesMutex;
    std::map<Node, Peer> nodes; // ordered by address text, then port

    std::mutex throttleLock; // the two listener threads share the throttle
    LineThrottle throttle;

    std::atomic<uint16_t> tcnetSeq { 0 };

    Layer layers[2];
    std::atomic<uint8_t> smpteMode { smpteModeOf(Timecode::Rate::Fps25) };
    mutable std::mutex recordsLock; // metadata and metrics records
    std::array<MetadataRecord, 4> deckMetadata;
    std::array<MetricsRecord, 4> deckMetrics;
    std::array<std::atomic<uint32_t>, 4> trackIds {}; // also read for Status by other threads
    std::array<std::atomic<bool>, 4> loaded {};       // the record names a track

    JUCE_DECLARE_NON_COPYABLE(TCNetService)
};

//==============================================================================
/** The once-a-second announcement, run on its own thread for as long as the
    object lives. The socket thread makes one when it starts with TCNet on and
    destroys it as it ends. `enabled` is asked before every cycle (on the
    keep-alive thread) so switching TCNet off silences it without a restart. */
class KeepAlive final
{
public:
    using Enabled = std::function<bool()>;

    KeepAlive(TCNetService& node, Enabled enabled,
              std::chrono::milliseconds period = std::chrono::seconds(1));
    /** Stops and joins the thread; returns at once even mid-sleep. */
    ~KeepAlive();

    /** Same as destruction, but the object stays. Idempotent. Owner's thread. */
    void stop();

private:
    void run();

    TCNetService& node;
    Enabled enabled;
    const std::chrono::milliseconds period;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE(KeepAlive)
};
} // namespace TCNet
