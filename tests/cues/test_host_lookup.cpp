// Host names of script destinations: which texts are names at all, and how
// look-ups are waited for, kept and given up on, with a resolver the test holds.
#include "cues/HostLookup.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
// "stuck.example" until released. Outlives the look-up thread it serves.
struct HeldResolver
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int calls = 0;

    std::optional<std::string> resolve(const std::string& host)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        if (host == "stuck.example")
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

    int callCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};
} // namespace

TEST(HostLookup, AnswersAreKeptAndASilentNameIsWaitedForOnlyOnce)
{
    using Clock = HostLookup::Clock;
    auto resolver = std::make_shared<HeldResolver>();
    HostLookup::Options options;
    options.longestWait = 60s; // only the callers' deadlines end the waits below
    options.resolve = [resolver](const std::string& host) { return resolver->resolve(host); };
    auto lookup = std::make_unique<HostLookup>(options);
    const auto later = [] { return Clock::now() + testing_support::generousWait; };

    EXPECT_EQ(lookup->numericAddress("192.168.1.20", Clock::now()), "192.168.1.20");
    EXPECT_EQ(lookup->numericAddress("fast.example", later()), "10.0.0.1");
    EXPECT_EQ(lookup->numericAddress("fast.example", later()), "10.0.0.1");
    EXPECT_EQ(lookup->numericAddress("gone.example", later()), std::nullopt);
    EXPECT_EQ(lookup->numericAddress("gone.example", later()), std::nullopt);
    EXPECT_EQ(lookup->numericAddress("not a name", later()), std::nullopt);
    EXPECT_EQ(resolver->callCount(), 2) << "kept answers were looked up again";

    // The first caller waits until its deadline; the next does not wait at all.
    EXPECT_EQ(lookup->numericAddress("stuck.example", Clock::now() + 50ms), std::nullopt);
    const auto start = Clock::now();
    EXPECT_EQ(lookup->numericAddress("stuck.example", Clock::now() + 60s), std::nullopt);
    EXPECT_LT(Clock::now() - start, 30s);

    // Once the look-up ends, its answer is there.
    resolver->release();
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return lookup->numericAddress("stuck.example", Clock::now()) == std::optional<std::string>("10.0.0.3"); },
        testing_support::generousWait));
}

TEST(HostLookup, DestructionDoesNotWaitForABlockedLookUp)
{
    auto resolver = std::make_shared<HeldResolver>();
    HostLookup::Options options;
    options.longestWait = 10ms;
    options.resolve = [resolver](const std::string& host) { return resolver->resolve(host); };
    auto lookup = std::make_unique<HostLookup>(options);
    EXPECT_EQ(lookup->numericAddress("stuck.example", HostLookup::Clock::now() + 10ms), std::nullopt);
    ASSERT_TRUE(testing_support::waitUntil([&] { return resolver->callCount() == 1; }, testing_support::generousWait));

    const auto start = HostLookup::Clock::now();
    lookup.reset();
    EXPECT_LT(HostLookup::Clock::now() - start, 10s);
    resolver->release(); // the look-up thread ends on its own
}
