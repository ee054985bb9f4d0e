// A stand-in video runtime for tests: exports the loader symbol, hands out a
// function table with the five entries the program calls, and records what it
// receives so a test can query it through the extern "C" functions below.
#include "StandinRecord.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ndi_standin::StandinStats;

namespace
{
// Layout read by createSender through a plain pointer with no size or version field, so the order
// and types of these fields decide what gets recorded.
struct SourceSettings
{
    const char* sourceName;
    const char* groups;
    bool clockVideo;
    bool clockAudio;
};

// Frame description read by sendVideoFrame and copied whole into lastFrame, so this layout decides
// which bytes land in each field that ndi_standin_stats reports.
struct VideoFrame
{
    int32_t width, height;
    uint32_t fourCC;
    int32_t rateN, rateD;
    float aspect;
    int32_t format;
    int64_t timecode;
    uint8_t* data;
    int32_t stride;
    const char* metadata;
    int64_t timestamp;
};

// Only its address matters: createSender hands it out as the instance, and destroySender and
// sendVideoFrame compare against it to set wrongInstance.
int senderToken = 0; // its address is the send instance

// Guards every variable below, and each table and exported function takes it, so a test can query
// while the program's own threads call in.
std::mutex lock;
// Set by ndi_standin_reset; these decide whether initialise and createSender succeed and how many
// milliseconds initialise waits first.
bool initialiseResult = true;
bool createResult = true;
int initialiseDelayMs = 0;

// Counters and last-seen values that ndi_standin_stats reads back; ndi_standin_reset zeroes the
// counters and sets the flags back to true.
int initialiseCalls = 0, shutDownCalls = 0, createCalls = 0, destroyCalls = 0;
std::string lastSourceName;
bool lastGroupsNull = true, lastClockVideo = true, lastClockAudio = true;

// frameCount also marks the first frame: while it is 0, sendVideoFrame stamps firstFrameNs.
int64_t frameCount = 0;
bool wrongInstance = false;
VideoFrame lastFrame {};
// Owned copy of the last frame's pixels, so the record holds them after the call returns;
// lastFrame.data is set to null so it never points into the caller's buffer.
std::vector<uint8_t> lastPixels;
int64_t firstFrameNs = 0, lastFrameNs = 0;

// Monotonic clock, so only the difference between firstFrameNs and lastFrameNs carries meaning.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The count and delay are taken under the lock, which is released for the sleep so queries and
// other calls are not held up; the result is read after the sleep, so a reset during the wait
// changes what is returned.
bool initialise()
{
    int delay;
    {
        std::lock_guard<std::mutex> g(lock);
        ++initialiseCalls;
        delay = initialiseDelayMs;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> g(lock);
    return initialiseResult;
}

void shutDown()
{
    std::lock_guard<std::mutex> g(lock);
    ++shutDownCalls;
}

void* createSender(const SourceSettings* settings)
{
    std::lock_guard<std::mutex> g(lock);
    ++createCalls;
    // A null settings pointer or null name records an empty name, both null settings and null
    // groups count as groupsNull, and the clock flags read false for null settings.
    lastSourceName = (settings && settings->sourceName) ? settings->sourceName : "";
    lastGroupsNull = settings == nullptr || settings->groups == nullptr;
    lastClockVideo = settings && settings->clockVideo;
    lastClockAudio = settings && settings->clockAudio;
    // With createResult false the caller gets null, which lets a test drive the creation failure
    // path.
    return createResult ? &senderToken : nullptr;
}

void destroySender(void* instance)
{
    std::lock_guard<std::mutex> g(lock);
    // A wrong instance is flagged but still counted, so destroyCalls reports every call made.
    if (instance != &senderToken)
        wrongInstance = true;
    ++destroyCalls;
}

void sendVideoFrame(void* instance, const VideoFrame* frame)
{
    std::lock_guard<std::mutex> g(lock);
    // A bad call only sets the flag and is not counted, so frameCount covers frames sent to the
    // right instance only.
    if (instance != &senderToken || frame == nullptr)
    {
        wrongInstance = true;
        return;
    }
    const auto t = nowNs();
    if (frameCount == 0)
        firstFrameNs = t;
    lastFrameNs = t;
    ++frameCount;
    lastFrame = *frame;
    // Bytes copied are stride times height with negatives clamped to 0; for example stride 7680
    // and height 1080 copy 8294400 bytes, while a negative stride copies none.
    const size_t bytes = size_t(std::max(0, frame->stride)) * size_t(std::max(0, frame->height));
    if (frame->data != nullptr)
        lastPixels.assign(frame->data, frame->data + bytes);
    else
        lastPixels.clear();
    lastFrame.data = nullptr;
}

// Sixty-four pointer slots; only the five set below are non-null.
struct Table
{
    void* entries[64];
};

Table table = [] {
    Table t {};
    t.entries[0] = reinterpret_cast<void*>(&initialise);
    t.entries[1] = reinterpret_cast<void*>(&shutDown);
    t.entries[8] = reinterpret_cast<void*>(&createSender);
    t.entries[9] = reinterpret_cast<void*>(&destroySender);
    t.entries[50] = reinterpret_cast<void*>(&sendVideoFrame);
    return t;
}();
} // namespace

extern "C" {

// Returns the same static table on every call, so the pointer stays valid as long as the library
// is loaded.
__attribute__((visibility("default"))) const void* NDIlib_v5_load()
{
    return &table;
}

// Meant to run before each test: sets the success flags and the delay in milliseconds and clears
// every counter and record, so later stats cover only what follows.
__attribute__((visibility("default"))) void ndi_standin_reset(bool initialiseOk, bool createOk, int initialiseDelay)
{
    std::lock_guard<std::mutex> g(lock);
    initialiseResult = initialiseOk;
    createResult = createOk;
    initialiseDelayMs = initialiseDelay;
    initialiseCalls = shutDownCalls = createCalls = destroyCalls = 0;
    lastSourceName.clear();
    lastGroupsNull = lastClockVideo = lastClockAudio = true;
    wrongInstance = false;
    frameCount = 0;
    lastFrame = {};
    lastPixels.clear();
    firstFrameNs = lastFrameNs = 0;
}

__attribute__((visibility("default"))) void ndi_standin_stats(StandinStats* out)
{
    std::lock_guard<std::mutex> g(lock);
    // Filled in a zeroed local and copied out in one step; out must not be null.
    StandinStats s {};
    s.initialiseCalls = initialiseCalls;
    s.shutDownCalls = shutDownCalls;
    s.createCalls = createCalls;
    s.destroyCalls = destroyCalls;
    // Copies at most 63 bytes, and the zeroed record keeps the last byte as the terminator, so
    // longer names come back cut short.
    std::strncpy(s.sourceName, lastSourceName.c_str(), sizeof(s.sourceName) - 1);
    s.groupsNull = lastGroupsNull;
    s.clockVideo = lastClockVideo;
    s.clockAudio = lastClockAudio;
    s.wrongInstance = wrongInstance;
    s.frameCount = frameCount;
    s.width = lastFrame.width;
    s.height = lastFrame.height;
    s.fourCC = lastFrame.fourCC;
    s.rateN = lastFrame.rateN;
    s.rateD = lastFrame.rateD;
    s.aspect = lastFrame.aspect;
    s.format = lastFrame.format;
    s.timecode = lastFrame.timecode;
    s.stride = lastFrame.stride;
    s.metadataNull = lastFrame.metadata == nullptr;
    s.timestamp = lastFrame.timestamp;
    s.firstFrameNs = firstFrameNs;
    s.lastFrameNs = lastFrameNs;
    *out = s;
}

/** Copies the last frame's pixels (up to `capacity` bytes); returns their full size. */
__attribute__((visibility("default"))) size_t ndi_standin_last_frame(uint8_t* out, size_t capacity)
{
    std::lock_guard<std::mutex> g(lock);
    // With a null out only the size is returned, so a test can ask for the size first and then
    // copy; bytes beyond capacity are dropped.
    if (out != nullptr)
        std::memcpy(out, lastPixels.data(), std::min(capacity, lastPixels.size()));
    return lastPixels.size();
}
}
