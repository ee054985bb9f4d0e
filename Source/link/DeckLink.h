// The deck-data link: the data socket, its receive thread, the multicast relay,
// the join notification, and the dispatch of accepted records to the owner.
#pragma once

#include "base/LineThrottle.h"
#include "link/DeckAssignments.h"
#include "link/DeckData.h"
#include "link/FileTransfer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

/** What the link hands to its owner. Every call comes from the socket thread
    (or from whichever thread calls DeckDispatcher::dispatch in tests); an
    implementation must not block for long, since the next datagram waits. */
class DeckLinkSink
{
public:
    virtual ~DeckLinkSink() = default;

    /** The socket thread has started (first thing it does). */
    virtual void linkStarted() {}
    /** The socket thread is about to end (last thing it does). */
    virtual void linkStopping() {}
    /** A sender that is not (or no longer) among the senders this link
        remembers. Known-source bookkeeping belongs here. */
    virtual void sourceSeen(const juce::String& /*address*/) {}
    /** A sender pushed out of the remembered ones by a newer one: the least
        recently heard that is not assigned. */
    virtual void sourceForgotten(const juce::String& /*address*/) {}
    /** An accepted control record. */
    virtual void controlReceived(const Control&) {}
    /** An accepted deck record for slot 1 to 4. */
    virtual void deckReceived(int /*slot*/, const Deck&) {}
    /** An accepted metadata record for slot 1 to 4 whose Title, Artist or Album
        differs from the last one passed for that slot (all empty at first). */
    virtual void metaReceived(int /*slot*/, const Meta&) {}
    /** An accepted event and its event-log line ("Play: 1"). */
    virtual void eventReceived(const DeckEvent&, const juce::String& /*line*/) {}
    /** A file transfer completed and its file was written. */
    virtual void fileReceived(const juce::File&) {}
};

/** Decodes one datagram, applies the sender filter and hands accepted records to
    the sink. No sockets, so tests and benchmarks drive it directly. */
class DeckDispatcher final
{
public:
    using Assignments = std::unordered_map<int, juce::String>;

    /** `clock` (milliseconds, monotonic) paces stale transfers and repeated
        lines; empty: the steady clock. */
    DeckDispatcher(DeckLinkSink& sink, LinePrinter print = {}, FileTransfer::Clock clock = {});

    /** Replaces the sender assignments (key 0 control, 1 to 4 the deck slots).
        Any thread; the dispatching thread never waits on anything slow. */
    void setAssignments(Assignments assignments);
    /** Deck shift base 0, 2 or 4. Any thread. */
    void setDeckBase(int base) noexcept { deckBase.store(base, std::memory_order_relaxed); }

    /** Remembers the KnownSources::defaultCapacity most recently heard
        senders (and every assigned one): calls DeckLinkSink::sourceSeen for
        a sender it does not remember, and DeckLinkSink::sourceForgotten for
        the one that sender pushes out. A flood of spoofed senders thus costs
        bounded memory and cannot hide a real source. Dispatching thread;
        a sender already remembered costs no lock and no allocation. */
    void noteSender(const juce::String& sender);
    size_t sendersHeard() const noexcept { return heard.size(); }
    /** Handles one whole datagram from `sender`. Prints "Error: %s\n" when a
        body does not parse. Dispatching thread; never throws. */
    void dispatch(const uint8_t* data, size_t size, const juce::String& sender) noexcept;

    /** Drops stale file transfers and shows held-back lines whose time has
        come; dispatch() does the same. For the receive loop when idle. */
    void tick() noexcept;
    /** A line about a refused datagram, shown at most once a second per kind
        with a count of the others. Dispatching thread. */
    void refuse(const std::string& kind, const std::string& line);

    /** The application state of the last accepted control record. Dispatching thread. */
    const std::string& appState() const noexcept { return lastAppState; }
    FileTransfer& files() noexcept { return transfer; }

private:
    DeckLinkSink& sink;
    LinePrinter print;
    LineThrottle complaints;
    FileTransfer transfer;
    std::atomic<int> deckBase { 0 };
    std::mutex assignmentsLock; // held only to swap or copy the pointer
    std::shared_ptr<const Assignments> assignments;
    KnownSources heard;
    std::string lastAppState = Control {}.AppState;
    std::array<Meta, 4> lastMeta;
};

/** Owns the data socket and the socket thread. start() and stop() belong to the
    owner's thread (the message thread); sends may come from any thread. */
class DeckLink final
{
public:
    struct Config
    {
        juce::String address = "127.0.0.1"; // bound in unicast mode
        bool listenMulticast = false;       // bind 0.0.0.0 and join the group instead
        int port = 3650;                    // data port
    };

    static constexpr const char* multicastGroup = "239.0.0.1";
    /** The relay always goes to this port, whatever the data port is. */
    static constexpr int relayPort = 3650;
    static constexpr const char* joinAddress = "255.255.255.255";
    static constexpr int idleWaitMs = 100;
    /** Receive buffer asked for: a whole file of the largest size accepted,
        sent back to back, must fit while the thread is busy elsewhere. The
        system counts about twice the payload per datagram, and doubles what
        is asked to allow for it. */
    static constexpr int receiveBufferBytes = 32 * 1024 * 1024;

    explicit DeckLink(DeckLinkSink& sink, LinePrinter print = {});
    ~DeckLink();

    /** Stops a running thread, replaces the socket, binds it and, when bound,
        starts the socket thread. Returns whether the socket is bound. Owner's
        thread; blocks while an old thread ends (it is woken at once). */
    bool start(const Config& config);
    /** Stops and joins the socket thread (at once: it wakes the thread with an
        empty datagram to its own socket); the socket stays. Owner's thread. */
    void stop();
    /** Stops the thread and closes the socket. Owner's thread. */
    void close();

    bool isRunning() const noexcept { return running.load(); }
    /** The bound data port, or -1. */
    int boundPort() const;
    /** The receive buffer the system granted the data socket, or -1. */
    int receiveBufferGranted() const;

    void setAssignments(DeckDispatcher::Assignments a) { dispatcher.setAssignments(std::move(a)); }
    void setDeckBase(int base) noexcept { dispatcher.setDeckBase(base); }

    /** Four datagrams of the byte 9 to 255.255.255.255 on the command port.
        Any thread; errors are ignored. */
    void sendJoinNotification();
    /** Sends a datagram through the data socket (Art-Net and the like). Any
        thread; every send is serialised by one lock. Returns bytes sent or -1. */
    int send(const juce::String& host, int port, const void* data, size_t size);

private:
    void run(Config config);
    void growReceiveBuffer(juce::DatagramSocket& s);

    DeckDispatcher dispatcher;
    DeckLinkSink& sink;
    LinePrinter print;
    std::mutex sendLock; // guards every write on `socket` and its replacement
    std::unique_ptr<juce::DatagramSocket> socket;
    std::atomic<bool> running { false };
    juce::WaitableEvent wake;
    std::thread worker;
    juce::String ownAddress; // where the bound socket can be reached from here
};
