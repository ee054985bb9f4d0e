// Host-name look-ups off the caller's thread, with a short wait and a cache.
#include "cues/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace
{
bool isLabelByte(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
} // namespace

struct HostLookup::Shared
{
    enum class State
    {
        Pending,
        Resolved,
        Failed
    };

    struct Entry
    {
        State state = State::Pending;
        std::string address;
        Clock::time_point expires {};
        bool waitedOut = false;  // a caller gave up on this look-up: later callers do not wait
        bool refreshing = false; // resolved, and being looked up again
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Entry> names;
    std::deque<std::string> waiting;
    bool stopping = false;
};

HostLookup::HostLookup() : HostLookup(Options {}) {}

HostLookup::HostLookup(Options opts) : options(std::move(opts)), shared(std::make_shared<Shared>())
{
    if (! options.resolve)
        options.resolve = &HostLookup::systemResolve;

    // The thread owns a share of the state and its own copy of the settings:
    // it may outlive this object while the resolver keeps it blocked.
    std::thread([state = shared, resolve = options.resolve, keepResolved = options.keepResolved,
                 keepFailed = options.keepFailed] {
        juce::Thread::setCurrentThreadName("host-lookup");
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;)
        {
            state->changed.wait(lock, [&] { return state->stopping || ! state->waiting.empty(); });
            if (state->stopping)
                return;
            const std::string host = state->waiting.front();
            state->waiting.pop_front();

            lock.unlock();
            std::optional<std::string> address;
            try
            {
                address = resolve(host);
            }
            catch (...)
            {
            }
            lock.lock();
            if (state->stopping)
                return;

            auto it = state->names.find(host);
            if (it == state->names.end())
                continue;
            auto& entry = it->second;
            entry.waitedOut = entry.refreshing = false;
            if (address.has_value())
            {
                entry.state = Shared::State::Resolved;
                entry.address = std::move(*address);
                entry.expires = Clock::now() + keepResolved;
            }
            else
            {
                entry.state = Shared::State::Failed;
                entry.address.clear();
                entry.expires = Clock::now() + keepFailed;
            }
            state->changed.notify_all();
        }
    }).detach();
}

HostLookup::~HostLookup()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->stopping = true;
    shared->changed.notify_all();
}

std::optional<std::string> HostLookup::numericAddress(const std::string& host, Clock::time_point deadline)
{
    if (! isValidHostName(host))
        return std::nullopt;
    if (auto numeric = numericIPv4(host))
        return numeric;
    in6_addr ipv6 {};
    if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1)
        return host;

    std::unique_lock<std::mutex> lock(shared->mutex);
    const auto now = Clock::now();
    auto it = shared->names.find(host);
    if (it != shared->names.end())
    {
        auto& entry = it->second;
        switch (entry.state)
        {
            case Shared::State::Resolved:
                if (entry.expires <= now && ! entry.refreshing && shared->waiting.size() < options.maxWaiting)
                {
                    entry.refreshing = true;
                    shared->waiting.push_back(host);
                    shared->changed.notify_all();
                }
                return entry.address;
            case Shared::State::Failed:
                if (entry.expires > now || shared->waiting.size() >= options.maxWaiting)
                    return std::nullopt;
                entry = {};
                shared->waiting.push_back(host);
                shared->changed.notify_all();
                break;
            case Shared::State::Pending:
                if (entry.waitedOut)
                    return std::nullopt;
                break;
        }
    }
    else
    {
        if (shared->waiting.size() >= options.maxWaiting)
            return std::nullopt;
        if (shared->names.size() >= options.maxNames)
        {
            // Make room by forgetting the answer that expires first.
            auto oldest = shared->names.end();
            for (auto n = shared->names.begin(); n != shared->names.end(); ++n)
                if (n->second.state != Shared::State::Pending
                    && (oldest == shared->names.end() || n->second.expires < oldest->second.expires))
                    oldest = n;
            if (oldest == shared->names.end())
                return std::nullopt;
            shared->names.erase(oldest);
        }
        shared->names.emplace(host, Shared::Entry {});
        shared->waiting.push_back(host);
        shared->changed.notify_all();
    }

    const auto until = std::min(deadline, now + options.longestWait);
    shared->changed.wait_until(lock, until, [&] {
        auto found = shared->names.find(host);
        return found == shared->names.end() || found->second.state != Shared::State::Pending;
    });

    it = shared->names.find(host);
    if (it == shared->names.end())
        return std::nullopt;
    if (it->second.state == Shared::State::Pending)
    {
        it->second.waitedOut = true;
        return std::nullopt;
    }
    if (it->second.state == Shared::State::Resolved)
        return it->second.address;
    return std::nullopt;
}

bool HostLookup::isValidHostName(const std::string& host) noexcept
{
    if (host.empty() || host.size() > 254)
        return false;
    in6_addr ipv6 {};
    if (host.find(':') != std::string::npos)
        return inet_pton(AF_INET6, host.c_str(), &ipv6) == 1;

    size_t end = host.size();
    if (host.back() == '.')
        --end;
    if (end == 0 || end > 253)
        return false;

    size_t labelStart = 0;
    for (size_t i = 0; i <= end; ++i)
    {
        if (i == end || host[i] == '.')
        {
            const size_t length = i - labelStart;
            if (length == 0 || length > 63 || host[labelStart] == '-' || host[i - 1] == '-')
                return false;
            labelStart = i + 1;
        }
        else if (! isLabelByte(host[i]))
            return false;
    }
    return true;
}

std::optional<std::string> HostLookup::numericIPv4(const std::string& host)
{
    in_addr address {};
    if (host.find('\0') != std::string::npos || inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr)
        return std::nullopt;
    return std::string(text);
}

std::optional<std::string> HostLookup::systemResolve(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* info = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &info) != 0 || info == nullptr)
        return std::nullopt;

    std::optional<std::string> result;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr)
        result = std::string(text);
    freeaddrinfo(info);
    return result;
}
