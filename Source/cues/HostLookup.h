// Host names of script destinations turned into numeric addresses without
// letting a slow or silent name server hold the script that sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

/** Looks host names up on a thread of its own and keeps the answers for a
    while. A caller waits for a name it has not seen at most a short while and
    never past its own deadline; a name whose look-up it has waited out once is
    not waited for again until that look-up ends. So a name server that never
    answers costs a script one short wait per name, not the resolver's timeout. */
class HostLookup final
{
public:
    using Clock = std::chrono::steady_clock;
    /** Blocking look-up of one name to a numeric IPv4 address; empty when it
        does not resolve. Runs on the look-up thread. */
    using Resolve = std::function<std::optional<std::string>(const std::string& host)>;

    struct Options
    {
        /** The longest a caller waits for a name that is being looked up. */
        std::chrono::milliseconds longestWait { 200 };
        /** How long an answer is used before it is looked up again (the old
            answer stays in use meanwhile). */
        std::chrono::seconds keepResolved { 60 };
        /** How long a name that did not resolve is not looked up again. */
        std::chrono::seconds keepFailed { 10 };
        /** Names kept; names waiting for the look-up thread. Past either, a
            new name fails at once. */
        size_t maxNames = 64;
        size_t maxWaiting = 16;
        /** The system's resolver when empty. */
        Resolve resolve;
    };

    HostLookup();
    explicit HostLookup(Options options);

    /** Returns at once. A look-up still blocked in the resolver is left to end
        on its own; its thread then finishes without touching this object. */
    ~HostLookup();

    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    /** Any thread; may wait up to the smaller of the longest wait and
        `deadline`. The numeric IPv4 address of `host` (a numeric address is
        returned as it is, without a look-up); empty when it is not a valid
        host name or does not resolve in time. */
    std::optional<std::string> numericAddress(const std::string& host, Clock::time_point deadline);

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
    Options options;
    std::shared_ptr<Shared> shared;
};
