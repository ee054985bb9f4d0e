// Host names of script destinations: which texts are names at all, and how
// look-ups are waited for, kept and given up on, with a resolver the test holds.
#include "cues/HostLookup.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(HostLookup, WhatCountsAsAHostName)
{
    const std::string longLabel(64, 'a'), longName = std::string(126, 'a') + "." + std::string(127, 'b');
    struct Case
    {
        std::string host;
        bool valid;
    };
    const Case cases[] = {
        { "localhost", true }, { "desk-1.lighting.example", true }, { "host.", true }, { "x_y", true },
        { "127.0.0.1", true }, { "::1", true }, { std::string(63, 'a') + ".example", true },
        { "", false }, { ".", false }, { "-a", false }, { "a-", false }, { "a..b", false }, { longLabel, false },
        { longName, false }, { "h\xafst", false }, { "caf\xc3\xa9", false }, { "a b", false },
        { std::string("a\0b", 3), false }, { "*", false }, { "[h]", false }, { "a/b", false }, { "::g", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostLookup::isValidHostName(c.host), c.valid) << c.host;
}

namespace
{
// Answers "fast.example" at once, never resolves "gone.example", and holds
// "stuck.example" and "held.example" until released. Outlives the look-up
// threads it serves.
struct HeldResolver
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::string> calls;

    std::optional<std::string> resolve(const std::string& host)
    {
        std::unique_lock<std::mutex> lock(mutex);
        calls.push_back(host);
        if (host == "stuck.example" || host == "held.example")
        {
            released.wait(lock, [&] { return open; });
            return "10.0.0.3";
        }
        if (host == "fast.example")
            return "10.0.0.1";
        return std::nullopt;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        released.notify_all();
    }

    size_t callsFor(const std::string& host)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), host));
    }
};

// A look-up with a held resolver that records what was sent where and every
// line about a dropped send.
struct Recorder
{
    explicit Recorder(HostLookup::Options options = {})
    {
        options.resolve = [r = resolver](const std::string& host) { return r->resolve(host); };
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        lookup = std::make_unique<HostLookup>(options);
    }

    ~Recorder()
    {
        lookup.reset();
        resolver->release(); // blocked look-up threads end on their own
    }

    void send(const std::string& host, int tag)
    {
        lookup->sendTo(host, "sendOSCDest", 64, [this, tag](const std::string& address) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(std::to_string(tag) + "@" + address);
        });
    }

    std::vector<std::string> sends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    std::vector<std::string> logged()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    bool waitForSends(size_t count)
    {
        return testing_support::waitUntil([&] { return sends().size() >= count; }, testing_support::generousWait);
    }

    bool waitForLines(size_t count)
    {
        return testing_support::waitUntil([&] { return logged().size() >= count; }, testing_support::generousWait);
    }

    std::shared_ptr<HeldResolver> resolver = std::make_shared<HeldResolver>();
    std::mutex mutex;
    std::vector<std::string> sent, lines;
    std::unique_ptr<HostLookup> lookup;
};

using Strings = std::vector<std::string>;
} // namespace

TEST(HostLookup, ASilentNameHoldsNoOtherAndItsSendsGoOutInOrderWhenAnswered)
{
    Recorder r;
    r.send("stuck.example", 1);
    r.send("stuck.example", 2);
    ASSERT_TRUE(testing_support::waitUntil([&] { return r.resolver->callsFor("stuck.example") == 1; },
                                           testing_support::generousWait));

    // Numeric addresses go at once on the caller's thread; other names go
    // as soon as they are answered, whatever the silent one does.
    r.send("192.168.1.20", 3);
    EXPECT_EQ(r.sends(), (Strings { "3@192.168.1.20" }));
    r.send("fast.example", 4);
    ASSERT_TRUE(r.waitForSends(2)) << "a name waited behind a silent one";
    EXPECT_EQ(r.sends(), (Strings { "3@192.168.1.20", "4@10.0.0.1" }));

    // The answer comes: the waiting sends go in order, and a later one after them.
    r.resolver->release();
    r.send("stuck.example", 5);
    ASSERT_TRUE(r.waitForSends(5));
    EXPECT_EQ(r.sends(), (Strings { "3@192.168.1.20", "4@10.0.0.1", "1@10.0.0.3", "2@10.0.0.3", "5@10.0.0.3" }));
    EXPECT_EQ(r.logged(), Strings {});

    // Answers are kept: no second look-up.
    r.send("fast.example", 6);
    ASSERT_TRUE(r.waitForSends(6));
    EXPECT_EQ(r.resolver->callsFor("fast.example"), 1u);
    EXPECT_EQ(r.resolver->callsFor("stuck.example"), 1u);
}

TEST(HostLookup, ASendThatCannotGoIsOneLineNamingTheHostAndWhy)
{
    struct Case
    {
        std::vector<std::string> hosts; // sent to in turn
        std::string line;               // the one line expected
        std::chrono::milliseconds longestQueue = 60s;
    };
    const Case cases[] = {
        { { "gone.example" }, "sendOSCDest: a send to gone.example not sent, the name does not resolve\n" },
        { { "!gone.example", "gone.example" }, "sendOSCDest: a send to gone.example not sent, the name does not resolve\n" },
        { { "stuck.example", "stuck.example" },
          "sendOSCDest: 2 sends to stuck.example not sent, no answer to its look-up within 100 ms\n", 100ms },
        { { "!stuck.example", "stuck.example", "stuck.example" },
          "sendOSCDest: a send to stuck.example not sent, too many sends waiting for its look-up\n" },
        { { "!stuck.example", "!held.example", "fast.example" },
          "sendOSCDest: a send to fast.example not sent, too many names being looked up at once\n" },
        { { "not a name" }, "sendOSCDest: a send to not a name not sent, not a host name or numeric address\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        HostLookup::Options options;
        options.longestQueue = c.longestQueue;
        options.maxQueuedPerName = 2;
        options.maxLookups = 2;
        Recorder r(options);
        // A leading '!' means: sent, and its own line (if any) is not the one looked for.
        size_t before = 0;
        for (const auto& host : c.hosts)
        {
            const bool earlier = host[0] == '!';
            const std::string name = earlier ? host.substr(1) : host;
            if (earlier)
            {
                // Let its look-up start, or finish when it can.
                r.send(name, 0);
                ASSERT_TRUE(testing_support::waitUntil([&] { return r.resolver->callsFor(name) > 0; },
                                                       testing_support::generousWait));
                if (name == "gone.example")
                    ASSERT_TRUE(r.waitForLines(before + 1));
                before = r.logged().size();
            }
            else
                r.send(name, 1);
        }
        ASSERT_TRUE(r.waitForLines(before + 1));
        const auto lines = r.logged();
        EXPECT_EQ(Strings(lines.begin() + static_cast<long>(before), lines.end()), Strings { c.line });
        EXPECT_EQ(r.sends(), Strings {});
        EXPECT_LE(r.resolver->callsFor("gone.example"), 1u) << "a failure was not kept";
    }
}

// How many sends a line says were not sent: "a send" is one, a line shown
// for a kind whose lines were held carries "(N times since the last report)".
size_t sendsIn(const std::string& line)
{
    const auto times = line.rfind(" times since the last report)");
    if (times == std::string::npos)
        return line.find(": a send to ") != std::string::npos ? 1 : 0;
    const auto open = line.rfind('(', times);
    return static_cast<size_t>(std::stoul(line.substr(open + 1, times - open - 1)));
}

// A script that sends in a loop to a host that cannot take it costs a line
// at once and one more per interval carrying the count, not a line a send;
// every send not sent is counted in some line.
TEST(HostLookup, RefusedSendsAreAtMostOneLinePerHostPerIntervalWithTheirCount)
{
    constexpr int sends = 1000;
    struct Case
    {
        const char* name;
        std::vector<std::string> before; // sent first; their own lines are not counted
        std::function<std::string(int)> host;
        const char* why;
    };
    const Case cases[] = {
        { "a name that does not resolve", { "gone.example" }, [](int) { return std::string("gone.example"); },
          "the name does not resolve" },
        { "a name whose queue is full", { "stuck.example", "stuck.example" },
          [](int) { return std::string("stuck.example"); }, "too many sends waiting for its look-up" },
        { "new names while the look-ups are full", { "stuck.example", "held.example" },
          [](int i) { return "n" + std::to_string(i) + ".example"; }, "too many names being looked up at once" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostLookup::Options options;
        options.longestQueue = 60s;
        options.maxQueuedPerName = 2;
        options.maxLookups = 2;
        options.reportEvery = 300ms;
        Recorder r(options);
        for (const auto& host : c.before)
        {
            r.send(host, 0);
            ASSERT_TRUE(testing_support::waitUntil([&] { return r.resolver->callsFor(host) > 0; },
                                                   testing_support::generousWait));
        }
        if (c.before.front() == "gone.example")
            ASSERT_TRUE(r.waitForLines(1)); // its queue, given up on
        const auto earlier = r.logged().size();

        for (int i = 0; i < sends; ++i)
            r.send(c.host(i), 1);
        const auto counted = [&] {
            const auto lines = r.logged();
            size_t n = 0;
            for (auto line = lines.begin() + static_cast<long>(earlier); line != lines.end(); ++line)
                n += sendsIn(*line);
            return n;
        };
        EXPECT_TRUE(testing_support::waitUntil([&] { return counted() >= size_t(sends); }, testing_support::generousWait))
            << counted() << " of " << sends << " counted";
        std::this_thread::sleep_for(2 * options.reportEvery); // nothing more is due
        const auto lines = r.logged();
        const Strings mine(lines.begin() + static_cast<long>(earlier), lines.end());
        EXPECT_LE(mine.size(), 2u) << "a line at once, then one with the count";
        EXPECT_EQ(counted(), size_t(sends));
        for (const auto& line : mine)
            EXPECT_NE(line.find(c.why), std::string::npos) << line;
        if (! mine.empty())
            EXPECT_NE(mine.front().find(c.host(0)), std::string::npos) << "the first line names its host";
        EXPECT_EQ(r.sends(), Strings {});
    }
}

TEST(HostLookup, DestructionWaitsForNoLookUpAndRunsNoSendAfterIt)
{
    Recorder r;
    r.send("stuck.example", 1);
    ASSERT_TRUE(testing_support::waitUntil([&] { return r.resolver->callsFor("stuck.example") == 1; },
                                           testing_support::generousWait));

    const auto start = HostLookup::Clock::now();
    r.lookup.reset();
    EXPECT_LT(HostLookup::Clock::now() - start, 10s);
    r.resolver->release();
    // The look-up thread ends on its own and finds nothing to send to.
    EXPECT_TRUE(testing_support::waitUntil([&] { return r.resolver.use_count() == 1; }, testing_support::generousWait));
    EXPECT_EQ(r.sends(), Strings {});
}
