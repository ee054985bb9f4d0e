// Host names of script destinations turned into numeric addresses without
// letting a slow or silent name server hold the script that sends, or the
// look-up of any other name.
#pragma once

#include "base/LineThrottle.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/** Sends datagrams to hosts given by name. Each name being looked up has a
    thread of its own (a bounded number at once), so a name that the name
    server never answers holds no other. A send never waits: it goes out at
    once when the name's address is known, or waits in the name's queue and
    goes out, in order, when the answer comes. A send that cannot go is
    dropped and said: at once with a line naming the host and why, then at
    most once per host in `reportEvery`, with how many were not sent meanwhile,
    so a script that sends in a loop cannot flood the output; a queue given
    up on is one line of its own. Answers are kept for a while, failures for
    a shorter while. */
class HostLookup final
{
public:
    using Clock = std::chrono::steady_clock;
    /** Blocking look-up of one name to a numeric IPv4 address; empty when it
        does not resolve. Runs on a look-up thread, which may outlive this
        object. */
    using Resolve = std::function<std::optional<std::string>(const std::string& host)>;
    /** Sends one datagram to a numeric address. Runs on the caller's thread
        or on the dispatch thread, so it must serialise its socket's writes. */
    using Send = std::function<void(const std::string& numericAddress)>;
    /** Receives each line about a dropped send, line feed included; called
        on the sending thread or the dispatch thread, never on two at once. */
    using Log = std::function<void(const std::string& line)>;

    struct Options
    {
        /** The longest a send waits in its name's queue for the answer; when
            the oldest has waited this long, the queue is given up. */
        std::chrono::milliseconds longestQueue { 3000 };
        /** How long an answer is used before it is looked up again (the old
            answer stays in use meanwhile). */
        std::chrono::seconds keepResolved { 60 };
        /** How long a name that did not resolve is not looked up again. */
        std::chrono::seconds keepFailed { 10 };
        /** Lines about sends that could not go: at most one per host (one for
            all the names not kept) in this long, carrying the count. */
        std::chrono::milliseconds reportEvery { 5000 };
        /** Names kept. */
        size_t maxNames = 64;
        /** Names looked up at once; past it a send to a new name is dropped. */
        size_t maxLookups = 16;
        /** Sends waiting for one name, and the bytes all waiting sends hold. */
        size_t maxQueuedPerName = 32;
        size_t maxQueuedBytes = size_t(1) << 20;
        /** The system's resolver when empty. */
        Resolve resolve;
        /** Standard output when empty. */
        Log log;
    };

    HostLookup();
    explicit HostLookup(Options options);

    /** Drops the waiting sends without a line and joins the dispatch thread,
        so no send runs once it returns. Does not wait for a look-up still
        blocked in the resolver: that thread ends on its own later without
        touching this object. */
    ~HostLookup();

    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    /** Any thread; never waits for a look-up. Sends to `host` (a numeric
        address as it is): at once on this thread when its address is known
        and no earlier send to it waits; otherwise queued, and run on the
        dispatch thread when the answer comes. `what` names the sender in a
        line about a dropped send; `bytes` is about what the queued send holds. */
    void sendTo(const std::string& host, const char* what, size_t bytes, Send send);

    /** A host name of letters, digits, '-' and '_' in dot-separated labels of
        1 to 63 bytes (253 at most in all, an optional final dot), or a
        numeric IPv4 or IPv6 address. Pure. */
    static bool isValidHostName(const std::string& host) noexcept;

    /** The numeric IPv4 address of a dotted-quad text, without any look-up. Pure. */
    static std::optional<std::string> numericIPv4(const std::string& host);

    /** The system's resolver (getaddrinfo, IPv4). Blocks as long as it takes. */
    static std::optional<std::string> systemResolve(const std::string& host);

private:
    struct Shared;
    void dispatch();
    void startLookUp(const std::string& host);
    void log(const std::string& line) const;
    std::string dropLine(const char* what, const std::string& host, size_t count, const char* why) const;
    /** A refused send's line, through the throttle under `kind`. Any thread. */
    void report(const std::string& kind, const std::string& line);
    /** Shows the held lines whose time has come; returns when to look again. Any thread. */
    Clock::time_point flushReports();

    Options options;
    std::shared_ptr<Shared> shared;
    // Lines of refused sends, one kind per host: a script sends as often as
    // it likes. Guarded by reportLock, which is never taken with the state's.
    std::mutex reportLock;
    LineThrottle reports;
    std::thread dispatcher;
};
