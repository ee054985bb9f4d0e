// The video feed against a stand-in runtime: loading, readiness, the frames it
// is handed (size, format, stacking order, timecode, pace) and clean stops.
#include "showcontrol/NDISender.h"

#include "ndi_standin/StandinRecord.h"
#include "showcontrol/TimecodeEngine.h"
#include "TestSupport.h"
#include "views/WaveformComponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace
{
using ndi_standin::StandinStats;

struct Standin
{
    void (*reset)(bool, bool, int) = nullptr;
    void (*stats)(StandinStats*) = nullptr;
    size_t (*lastFrame)(uint8_t*, size_t) = nullptr;

    Standin()
    {
        // The sender under test opens the same path. dlopen of an already loaded file returns the
        // same object, so the counters read here are the ones the sender's calls update.
        void* handle = dlopen(TINDREL_NDI_STANDIN, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        reset = reinterpret_cast<decltype(reset)>(dlsym(handle, "ndi_standin_reset"));
        stats = reinterpret_cast<decltype(stats)>(dlsym(handle, "ndi_standin_stats"));
        lastFrame = reinterpret_cast<decltype(lastFrame)>(dlsym(handle, "ndi_standin_last_frame"));
    }
    // Calls stats without a null check, so it may only be used once SetUp has asserted that the
    // runtime loaded.
    StandinStats get() const
    {
        StandinStats s {};
        stats(&s);
        return s;
    }
    std::vector<uint8_t> frame() const
    {
        // Uses a two-call protocol. The first call, with no buffer, returns the last frame's byte
        // count; the second call fills a vector of that size.
        std::vector<uint8_t> bytes(lastFrame(nullptr, 0));
        lastFrame(bytes.data(), bytes.size());
        return bytes;
    }
};

/** The owner's side: a run flag and a thread, started and stopped as the app does. */
struct Worker
{
    std::atomic<bool> running { false };
    std::thread thread;

    // Stops and joins any earlier run before starting another, so two feed threads never share one
    // sender. The lambda copies inputs, but it captures this, so the Worker must outlive the
    // thread; stop joins it before the Worker goes away.
    void start(NDISender& sender, const NDIFrameInputs& inputs)
    {
        sender.requestStop(running);
        if (thread.joinable())
            thread.join();
        const auto ticket = sender.startTicket();
        thread = std::thread([&sender, inputs, ticket, this] { sender.run(running, ticket, inputs); });
    }
    // Times requestStop plus the join together. The tests bound this value to show that the feed
    // notices a stop promptly.
    std::chrono::milliseconds stop(NDISender& sender)
    {
        const auto t0 = std::chrono::steady_clock::now();
        sender.requestStop(running);
        if (thread.joinable())
            thread.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }
};

/** Each strip filled with its own byte, so order and extent show in the frame. */
uint8_t stripByte(int pane) { return uint8_t(0x11 * (pane + 1)); }

// Only copyPane is set; every other input keeps its default. For example, pane 2 gets byte 0x33
// throughout its strip.
NDIFrameInputs patternInputs(bool fourDecks)
{
    NDIFrameInputs in;
    in.fourDecks = fourDecks;
    in.copyPane = [](int pane, uint8_t* strip) { std::memset(strip, stripByte(pane), NDISender::stripBytes); };
    return in;
}

juce::File standinFile() { return juce::File(TINDREL_NDI_STANDIN); }

class StandinRuntime : public ::testing::Test
{
protected:
    // The first two flags make initialise and create succeed. The third argument is 0 here and 300
    // where a slow start-up is wanted.
    void SetUp() override
    {
        ASSERT_NE(standin.reset, nullptr) << "stand-in runtime not found";
        standin.reset(true, true, 0);
    }
    Standin standin;
};
} // namespace

// With no library, the constructor prints only the path line. run returns without a stop request
// and without waiting.
TEST(NDISenderLoading, MissingLibraryLeavesItUnavailable)
{
    const auto path = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("no-such-folder/libndi.so");
    testing::internal::CaptureStdout();
    NDISender sender(path);
    std::atomic<bool> running { false };
    const auto t0 = std::chrono::steady_clock::now();
    sender.run(running, sender.startTicket(), patternInputs(false));
    const auto took = std::chrono::steady_clock::now() - t0;
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "NDI lib path: " + path.getFullPathName().toStdString() + "\n");
    EXPECT_EQ(sender.ndiApi, nullptr);
    EXPECT_FALSE(sender.ndiReady);
    EXPECT_FALSE(running.load());
    EXPECT_LT(took, 1s); // no wait for a runtime that is not there
}

// Loads the shared object that holds strlen: a real library, but not the runtime. This must leave
// ndiApi null and print exactly one line.
TEST(NDISenderLoading, LibraryWithoutLoaderSymbolIsUnavailable)
{
    Dl_info info {};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
    testing::internal::CaptureStdout();
    NDISender sender(juce::File(info.dli_fname));
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sender.ndiApi, nullptr);
    EXPECT_EQ(juce::StringArray::fromLines(juce::String(out).trimEnd()).size(), 1);
}

TEST(NDISenderLoading, AppLooksInItsResources)
{
#if JUCE_MAC
    EXPECT_TRUE(NDISender::defaultLibraryFile().getFullPathName().endsWith("Resources/NDI/libndi.dylib"));
#else
    EXPECT_TRUE(NDISender::defaultLibraryFile().getFullPathName().endsWith("Resources/NDI/libndi.so"));
#endif
}

// Units are 100 ns, with one frame fixed at 333,667 units. For 1:02:03:04, 3,723 s gives
// 37,230,000,000 units, and 4 frames add 1,334,668, for a total of 37,231,334,668. That exceeds
// 2^32, so an int32 would overflow.
TEST(NDISenderTimecode, HundredNanosecondUnitsWithFixedFrameLength)
{
    struct Case { int h, m, s, f; int64_t expected; };
    const Case cases[] = {
        { 0, 0, 0, 0, 0 },
        { 1, 2, 3, 4, 37'231'334'668 },  // beyond 32 bits
        { 0, 0, 0, 24, 8'008'008 },      // same frame length at 25 fps
        { 23, 59, 59, 29, 863'990'000'000 + 29 * 333'667 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NDISender::frameTimecode(c.h, c.m, c.s, c.f), c.expected) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
}

// A fresh sender is made for each deck count, and the stats are read after the join. Two strips
// give a height of 200 and four give 400, so each strip is 100 rows. The stride of 5120 is 1280
// pixels × 4 bytes, so stripBytes is 512,000. The fourCC packs 'R','G','B','A' from the low byte
// up. The rate 60000/1000 is 60 fps. The timecode stays 0 because isLive is unset.
TEST_F(StandinRuntime, SendsStackedFramesForEitherDeckCount)
{
    for (const bool fourDecks : { false, true })
    {
        SCOPED_TRACE(fourDecks ? "four decks" : "two decks");
        standin.reset(true, true, 0);
        NDISender sender(standinFile());
        ASSERT_NE(sender.ndiApi, nullptr);

        Worker worker;
        worker.start(sender, patternInputs(fourDecks));
        // Three frames show that the loop is running, not just a single send.
        ASSERT_TRUE(waitUntil([&] { return standin.get().frameCount >= 3; }, testing_support::generousWait));
        EXPECT_TRUE(worker.running.load());
#if JUCE_LINUX
        const auto names = testing_support::threadNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "video-feed"), names.end()) << "feed thread not found by name";
#endif
        EXPECT_LT(worker.stop(sender), 500ms);
        EXPECT_FALSE(worker.running.load());

        const auto s = standin.get();
        EXPECT_EQ(s.initialiseCalls, 1);
        EXPECT_EQ(s.createCalls, 1);
        EXPECT_STREQ(s.sourceName, "Tindrel");
        EXPECT_TRUE(s.groupsNull);
        EXPECT_FALSE(s.clockVideo);
        EXPECT_FALSE(s.clockAudio);
        EXPECT_FALSE(s.wrongInstance);
        EXPECT_EQ(s.width, 1280);
        EXPECT_EQ(s.height, fourDecks ? 400 : 200);
        EXPECT_EQ(s.fourCC, uint32_t('R') | uint32_t('G') << 8 | uint32_t('B') << 16 | uint32_t('A') << 24);
        EXPECT_EQ(s.rateN, 60000);
        EXPECT_EQ(s.rateD, 1000);
        EXPECT_EQ(s.aspect, 0.0f);
        EXPECT_EQ(s.format, 1);
        EXPECT_EQ(s.stride, 5120);
        EXPECT_TRUE(s.metadataNull);
        EXPECT_EQ(s.timestamp, 0);
        EXPECT_EQ(s.timecode, 0);

        const auto pixels = standin.frame();
        const int strips = fourDecks ? 4 : 2;
        // The frame is the strips stacked in pane order, so strip k must hold only stripByte(k).
        ASSERT_EQ(pixels.size(), size_t(NDISender::stripBytes) * size_t(strips));
        for (int k = 0; k < strips; ++k)
        {
            const auto* strip = pixels.data() + size_t(NDISender::stripBytes) * size_t(k);
            EXPECT_TRUE(std::all_of(strip, strip + NDISender::stripBytes, [&](uint8_t b) { return b == stripByte(k); }))
                << "strip " << k;
        }

        // The count is taken after the join. Any frame arriving during the sleep would mean the
        // thread kept sending after stop returned.
        const auto framesAtStop = standin.get().frameCount;
        std::this_thread::sleep_for(50ms); // nothing may arrive after the join
        EXPECT_EQ(standin.get().frameCount, framesAtStop);
    }
}

// The pauses between frames are recorded as the sender asks for them, so a
// loaded machine (which only stretches passes) cannot fail the checks.
struct PauseLog
{
    // The pause callback runs on the feed thread while the test reads the log, so both sides take
    // this lock.
    std::mutex lock;
    std::vector<std::chrono::milliseconds> pauses;

    // Records each requested pause before sleeping it. With sleep false, the sender's pacing is
    // logged but not kept.
    std::function<void(std::chrono::milliseconds)> recorder(bool sleep)
    {
        return [this, sleep](std::chrono::milliseconds p) {
            {
                std::lock_guard<std::mutex> hold(lock);
                pauses.push_back(p);
            }
            if (sleep)
                std::this_thread::sleep_for(p);
        };
    }
    std::vector<std::chrono::milliseconds> get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pauses;
    }
};

// The 16 ms minimum period allows at most 62.5 frames per second.
TEST_F(StandinRuntime, PacesAboutSixtyFramesPerSecond)
{
    NDISender sender(standinFile());
    PauseLog log;
    auto inputs = patternInputs(true);
    inputs.pause = log.recorder(true);
    Worker worker;
    worker.start(sender, inputs);
    ASSERT_TRUE(waitUntil([&] { return standin.get().frameCount >= 40; }, testing_support::generousWait));
    worker.stop(sender);
    const auto s = standin.get();
    const double seconds = double(s.lastFrameNs - s.firstFrameNs) / 1e9;
    // The rate is the frameCount − 1 intervals divided by the time from the first frame to the
    // last.
    const double rate = double(s.frameCount - 1) / seconds;
    EXPECT_LE(rate, 63.0); // the 16 ms rule allows at most 62.5

    // A quick pass waits out the rest of its 16 ms, never more.
    const auto pauses = log.get();
    // Forty frames have at least 39 gaps, and each gap has one pause.
    ASSERT_GE(pauses.size(), 39u);
    // A pause never exceeds the 16 ms period. More than half of them must be at least 14 ms, so
    // the sender cannot simply skip waiting.
    const auto nearFull = std::count_if(pauses.begin(), pauses.end(), [](auto p) { return p >= 14ms; });
    EXPECT_GT(nearFull, std::ptrdiff_t(pauses.size() / 2)) << "quick passes should wait about a whole period";
    for (const auto p : pauses)
        EXPECT_LE(p, 16ms);
}

// Pane 0 sleeps for 20 ms, which is longer than the 16 ms period. Each pass is therefore already
// late, every requested pause must be 0, and frames come about 20 ms apart.
TEST_F(StandinRuntime, ASlowPassIsFollowedAtOnce)
{
    NDISender sender(standinFile());
    PauseLog log;
    auto inputs = patternInputs(false);
    inputs.copyPane = [](int pane, uint8_t* strip) {
        std::memset(strip, stripByte(pane), NDISender::stripBytes);
        if (pane == 0)
            std::this_thread::sleep_for(20ms);
    };
    inputs.pause = log.recorder(true);
    Worker worker;
    worker.start(sender, inputs);
    ASSERT_TRUE(waitUntil([&] { return standin.get().frameCount >= 10; }, testing_support::generousWait));
    worker.stop(sender);
    const auto s = standin.get();
    const double meanMs = double(s.lastFrameNs - s.firstFrameNs) / 1e6 / double(s.frameCount - 1);
    EXPECT_GE(meanMs, 19.0);
    const auto pauses = log.get();
    ASSERT_GE(pauses.size(), 9u);
    for (const auto p : pauses)
        EXPECT_EQ(p, 0ms) << "a pass longer than the period is followed by the next at once";
}

// Timecode is sent only while live is set. Before that it reads 0; afterwards it equals the
// 1:02:03:04 value from the timecode test.
TEST_F(StandinRuntime, TimecodeOnlyWhileLive)
{
    NDISender sender(standinFile());
    std::atomic<bool> live { false };
    AtomicTimecode tc;
    tc.hours = 1;
    tc.mins = 2;
    tc.secs = 3;
    tc.frame = 4;
    auto inputs = patternInputs(false);
    inputs.isLive = &live;
    inputs.timecode = &tc;

    Worker worker;
    worker.start(sender, inputs);
    ASSERT_TRUE(waitUntil([&] { return standin.get().frameCount >= 1; }, testing_support::generousWait));
    EXPECT_EQ(standin.get().timecode, 0);
    live = true;
    EXPECT_TRUE(waitUntil([&] { return standin.get().timecode == 37'231'334'668; }, testing_support::generousWait));
    worker.stop(sender);
}

// The same sender runs twice, with two decks and then four. initialise and create each happen
// once. Nothing is released until the sender leaves scope, when destroy and shut-down are each
// called once.
TEST_F(StandinRuntime, LaterRunsReuseTheSenderAndTheDestructorReleasesIt)
{
    {
        NDISender sender(standinFile());
        Worker worker;
        for (int run = 0; run < 2; ++run)
        {
            const auto before = standin.get().frameCount;
            worker.start(sender, patternInputs(run == 1));
            ASSERT_TRUE(waitUntil([&] { return standin.get().frameCount > before; }, testing_support::generousWait));
            worker.stop(sender);
        }
        const auto s = standin.get();
        EXPECT_EQ(s.initialiseCalls, 1);
        EXPECT_EQ(s.createCalls, 1);
        EXPECT_EQ(s.destroyCalls, 0);
        EXPECT_EQ(s.shutDownCalls, 0);
        EXPECT_TRUE(sender.ndiReady);
    }
    const auto s = standin.get();
    EXPECT_EQ(s.destroyCalls, 1);
    EXPECT_EQ(s.shutDownCalls, 1);
    EXPECT_FALSE(s.wrongInstance);
}

// The 300 setting slows start-up, so the stop arrives while the runtime is still initialising. The
// join must still finish quickly and no frame may be sent. The runtime does finish coming up, so
// ndiReady stays true for a later run.
TEST_F(StandinRuntime, StopWhileStartingIsNotLost)
{
    standin.reset(true, true, 300);
    NDISender sender(standinFile());
    Worker worker;
    worker.start(sender, patternInputs(false));
    ASSERT_TRUE(waitUntil([&] { return standin.get().initialiseCalls == 1; }, testing_support::generousWait));
    EXPECT_LT(worker.stop(sender), 2000ms);
    EXPECT_FALSE(worker.running.load());
    EXPECT_EQ(standin.get().frameCount, 0);
    // The runtime came up all the same and the next run uses it.
    EXPECT_TRUE(sender.ndiReady);
}

// Each failure case makes run end on its own and print one line. The constructor's path line is
// captured and discarded first. A second run retries from the start, so initialiseCalls equals the
// attempt number. create is never reached when initialise fails.
TEST_F(StandinRuntime, FailuresPrintALineAndTheNextStartTriesAgain)
{
    struct Case { bool initialiseOk, createOk; const char* line; int createCalls; };
    const Case cases[] = {
        { false, true, "NDI lib failed to initialize\n", 0 },
        { true, false, "NDI lib failed to create sender\n", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        standin.reset(c.initialiseOk, c.createOk, 0);
        testing::internal::CaptureStdout();
        NDISender sender(standinFile());
        testing::internal::GetCapturedStdout();

        std::atomic<bool> running { false };
        for (int attempt = 1; attempt <= 2; ++attempt)
        {
            testing::internal::CaptureStdout();
            sender.run(running, sender.startTicket(), patternInputs(false)); // ends by itself
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
            EXPECT_FALSE(running.load());
            EXPECT_FALSE(sender.ndiReady);
            EXPECT_EQ(sender.ndiInstance, nullptr);
            EXPECT_EQ(standin.get().initialiseCalls, attempt);
            EXPECT_EQ(standin.get().createCalls, c.createCalls * attempt);
        }
        EXPECT_EQ(standin.get().frameCount, 0);
    }
    // Never ready: nothing to release.
    EXPECT_EQ(standin.get().shutDownCalls, 0);
    EXPECT_EQ(standin.get().destroyCalls, 0);
}

// Pane a gets a repeating ramp, pane b is emptied, and panes 2 and 3 have no component. The strip
// is pre-filled with 0xee, so any byte the copy skips would show. Pane 0 must equal a's first
// stripBytes bytes, and the empty or missing panes must come out all zero.
TEST(NDISenderPanes, WaveformSnapshotsCopyUnderTheirLockAndMissingOnesAreBlack)
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    WaveformComponent a, b;
    {
        std::lock_guard<std::mutex> lock(a.pixelsLock);
        for (size_t i = 0; i < a.pixels.size(); ++i)
            a.pixels[i] = uint8_t(i % 251);
    }
    {
        std::lock_guard<std::mutex> lock(b.pixelsLock);
        b.pixels.clear(); // never rendered
    }
    const auto copy = WaveformComponent::videoFeedStrips({ &a, &b, nullptr, nullptr });
    std::vector<uint8_t> strip(NDISender::stripBytes, 0xee);

    copy(0, strip.data());
    EXPECT_TRUE(std::equal(strip.begin(), strip.end(), a.pixels.begin()));
    for (int pane : { 1, 2 })
    {
        std::fill(strip.begin(), strip.end(), uint8_t(0xee));
        copy(pane, strip.data());
        EXPECT_TRUE(std::all_of(strip.begin(), strip.end(), [](uint8_t v) { return v == 0; })) << "pane " << pane;
    }
}
