// Host-name look-ups off the caller's thread, one thread per name at most,
// with a queue of sends per name and a cache of answers.
#include "cues/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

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

    struct Queued
    {
        Send send;
        const char* what;
        size_t bytes;
        Clock::time_point expires;
    };

    struct Entry
    {
        State state = State::Pending;
        std::string address;
        Clock::time_point expires {}; // of the answer
        bool lookingUp = false;       // a look-up thread works on this name
        bool delivering = false;      // the dispatch thread is sending its queue
        std::deque<Queued> queue;     // sends waiting, oldest first

        // A send must queue behind earlier ones, so the order to one host holds.
        bool mustQueue() const noexcept { return state == State::Pending || delivering || ! queue.empty(); }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Entry> names;
    size_t lookups = 0;     // look-up threads running
    size_t queuedBytes = 0; // held by every queue
    bool dirty = false;     // an answer came or a queue changed: the dispatch thread looks
    bool stopping = false;
};

HostLookup::HostLookup() : HostLookup(Options {}) {}

HostLookup::HostLookup(Options opts)
    : options(std::move(opts)), shared(std::make_shared<Shared>()),
      reports([this](const std::string& line) { log(line); }, {},
              static_cast<int64_t>(options.reportEvery.count()))
{
    if (! options.resolve)
        options.resolve = &HostLookup::systemResolve;
    dispatcher = std::thread([this] { dispatch(); });
}

HostLookup::~HostLookup()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
        for (auto& [host, entry] : shared->names)
            entry.queue.clear();
        shared->changed.notify_all();
    }
    dispatcher.join();
}

void HostLookup::log(const std::string& line) const
{
    if (options.log)
        options.log(line);
    else
    {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

void HostLookup::report(const std::string& kind, const std::string& line)
{
    bool firstHeld = false;
    {
        std::lock_guard<std::mutex> lock(reportLock);
        const bool held = reports.holding();
        reports.print(kind, line);
        firstHeld = ! held && reports.holding();
    }
    if (firstHeld)
    {
        // The dispatch thread shows the count when it is due; it may be
        // waiting for nothing in particular now.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->dirty = true;
        shared->changed.notify_all();
    }
}

HostLookup::Clock::time_point HostLookup::flushReports()
{
    std::lock_guard<std::mutex> lock(reportLock);
    reports.flush();
    if (! reports.holding())
        return Clock::time_point::max();
    // A held line is due an interval after its kind was last shown: looking
    // four times an interval shows it at most a quarter late.
    return Clock::now() + std::max(std::chrono::milliseconds(1), options.reportEvery / 4);
}

std::string HostLookup::dropLine(const char* what, const std::string& host, size_t count, const char* why) const
{
    return std::string(what) + ": " + (count > 1 ? std::to_string(count) + " sends" : std::string("a send"))
           + " to " + host + " not sent, " + why + "\n";
}

void HostLookup::startLookUp(const std::string& host)
{
    // The thread owns a share of the state and its own copy of the settings:
    // it may outlive this object while the resolver keeps it blocked.
    std::thread([state = shared, resolve = options.resolve, keepResolved = options.keepResolved,
                 keepFailed = options.keepFailed, host] {
        juce::Thread::setCurrentThreadName("host-lookup");
        std::optional<std::string> address;
        try
        {
            address = resolve(host);
        }
        catch (...)
        {
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        --state->lookups;
        auto it = state->names.find(host);
        if (state->stopping || it == state->names.end())
            return;
        auto& entry = it->second;
        entry.lookingUp = false;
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
        state->dirty = true;
        state->changed.notify_all();
    }).detach();
}

void HostLookup::sendTo(const std::string& host, const char* what, size_t bytes, Send send)
{
    if (! isValidHostName(host))
    {
        const char* why = "not a host name or numeric address";
        report(std::string("\n") + why, dropLine(what, host, 1, why));
        return;
    }
    std::optional<std::string> numeric = numericIPv4(host);
    in6_addr ipv6 {};
    if (! numeric.has_value() && inet_pton(AF_INET6, host.c_str(), &ipv6) == 1)
        numeric = host;
    if (numeric.has_value())
    {
        send(*numeric);
        return;
    }

    const char* why = nullptr;
    bool kept = false; // the name has an entry: its lines are its own
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        const auto now = Clock::now();
        auto it = shared->names.find(host);
        if (it == shared->names.end())
        {
            if (shared->names.size() >= options.maxNames)
            {
                // Make room by forgetting the idle answer that expires first.
                auto oldest = shared->names.end();
                for (auto n = shared->names.begin(); n != shared->names.end(); ++n)
                    if (! n->second.lookingUp && ! n->second.mustQueue()
                        && (oldest == shared->names.end() || n->second.expires < oldest->second.expires))
                        oldest = n;
                if (oldest != shared->names.end())
                    shared->names.erase(oldest);
            }
            if (shared->names.size() < options.maxNames)
                it = shared->names.emplace(host, Shared::Entry {}).first;
            else
                why = "too many names waiting for their look-ups";
        }

        if (it != shared->names.end())
        {
            auto& entry = it->second;
            const bool stale = entry.state != Shared::State::Pending && entry.expires <= now;
            if ((entry.state == Shared::State::Pending || stale) && ! entry.lookingUp)
            {
                // A new name, an old answer or an old failure: look it up. A
                // kept answer stays in use meanwhile.
                const char* problem = nullptr;
                if (shared->lookups >= options.maxLookups)
                    problem = "too many names being looked up at once";
                else
                {
                    try
                    {
                        startLookUp(host);
                        entry.lookingUp = true;
                        ++shared->lookups;
                        if (entry.state == Shared::State::Failed)
                            entry.state = Shared::State::Pending;
                    }
                    catch (const std::system_error&)
                    {
                        problem = "no thread for its look-up";
                    }
                }
                if (problem != nullptr && entry.state != Shared::State::Resolved)
                {
                    why = problem;
                    if (entry.state == Shared::State::Pending)
                        shared->names.erase(it), it = shared->names.end();
                }
            }

            if (it != shared->names.end() && why == nullptr)
            {
                if (entry.mustQueue())
                {
                    if (entry.queue.size() >= options.maxQueuedPerName
                        || shared->queuedBytes + bytes > options.maxQueuedBytes)
                        why = "too many sends waiting for its look-up";
                    else
                    {
                        entry.queue.push_back({ std::move(send), what, bytes, now + options.longestQueue });
                        shared->queuedBytes += bytes;
                        shared->dirty = true;
                        shared->changed.notify_all();
                        return;
                    }
                }
                else if (entry.state == Shared::State::Failed)
                    why = "the name does not resolve";
                else
                {
                    const auto address = entry.address;
                    lock.unlock();
                    send(address);
                    return;
                }
            }
        }
        kept = it != shared->names.end();
    }
    // A name not kept (the table or the look-ups are full) shares one kind
    // per reason with all such names, so endless new names are one line too.
    report(kept ? host : std::string("\n") + why, dropLine(what, host, 1, why));
}

void HostLookup::dispatch()
{
    juce::Thread::setCurrentThreadName("host-dispatch");
    const auto waited = "no answer to its look-up within " + std::to_string(options.longestQueue.count()) + " ms";
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (! shared->stopping)
    {
        // Counts of refused sends are shown when their time comes, even once
        // the script has stopped sending.
        lock.unlock();
        auto next = flushReports();
        lock.lock();
        if (shared->stopping)
            break;
        shared->dirty = false;
        for (auto& [host, entry] : shared->names)
        {
            if (entry.queue.empty() || entry.delivering)
                continue;

            // Sends that can go, or can never go, leave the queue together.
            // Once the oldest send to a name still being looked up has waited
            // its longest, the name's answer is overdue: the whole queue is
            // given up with one line.
            if (entry.state == Shared::State::Pending && entry.queue.front().expires > Clock::now())
            {
                next = std::min(next, entry.queue.front().expires);
                continue;
            }
            const auto end = entry.queue.end();

            std::vector<Shared::Queued> batch(std::make_move_iterator(entry.queue.begin()),
                                              std::make_move_iterator(end));
            entry.queue.erase(entry.queue.begin(), end);
            for (const auto& queued : batch)
                shared->queuedBytes -= queued.bytes;
            const auto name = host;
            const auto address = entry.address;
            const auto state = entry.state;
            entry.delivering = true;

            // The entry stays in the map while it is delivering (nothing
            // erases such an entry), so the reference holds after the unlock.
            lock.unlock();
            if (state == Shared::State::Resolved)
            {
                for (auto& queued : batch)
                {
                    try
                    {
                        queued.send(address);
                    }
                    catch (...)
                    {
                        // Out of memory: this datagram is lost, the thread goes on.
                    }
                }
            }
            else
            {
                // Not throttled: one line per queue given up on, already with its count.
                const auto line = dropLine(batch.front().what, name, batch.size(),
                                           state == Shared::State::Failed ? "the name does not resolve"
                                                                          : waited.c_str());
                std::lock_guard<std::mutex> serial(reportLock);
                log(line);
            }
            batch.clear();
            lock.lock();
            entry.delivering = false;
            shared->dirty = true; // look again: sends may have queued meanwhile
            break;
        }
        if (! shared->dirty)
            shared->changed.wait_until(lock, next, [this] { return shared->stopping || shared->dirty; });
    }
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
