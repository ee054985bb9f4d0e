// The video feed: loads the video runtime at start, and runs the thread that
// stacks the deck panes' waveform snapshots into 60 frames a second.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <vector>

struct AtomicTimecode;

/** The program's view of the runtime's records and function table. Only the
    entries the program calls are named; the others keep their places. */
namespace NDIRuntime
{
struct SourceSettings final
{
    const char* sourceName = nullptr;
    const char* groups = nullptr;
    bool clockVideo = false;
    bool clockAudio = false;
};

constexpr uint32_t fourCC(char a, char b, char c, char d) noexcept
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16
         | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t fourCCRGBA = fourCC('R', 'G', 'B', 'A');
constexpr int32_t frameFormatProgressive = 1;

struct VideoFrame final
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourCC = 0;
    int32_t frameRateNumerator = 0;
    int32_t frameRateDenominator = 0;
    float pictureAspectRatio = 0.0f;
    int32_t frameFormat = 0;
    int64_t timecode = 0;        // 100 ns units
    uint8_t* data = nullptr;
    int32_t lineStride = 0;      // bytes
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

using SendInstance = void*;

/** Pointer-sized entries, counted from 0. */
struct FunctionTable final
{
    bool (*initialise)();                                                 // 0
    void (*shutDown)();                                                   // 1
    void* unused2to7[6];
    SendInstance (*createSender)(const SourceSettings*);                  // 8
    void (*destroySender)(SendInstance);                                  // 9
    void* unused10to49[40];
    void (*sendVideoFrame)(SendInstance, const VideoFrame*);              // 50
};
static_assert(offsetof(FunctionTable, createSender) == 8 * sizeof(void*), "table layout");
static_assert(offsetof(FunctionTable, destroySender) == 9 * sizeof(void*), "table layout");
static_assert(offsetof(FunctionTable, sendVideoFrame) == 50 * sizeof(void*), "table layout");

using LoadFunction = const FunctionTable* (*)();
constexpr const char* loadSymbol = "NDIlib_v5_load";
} // namespace NDIRuntime

/** What one run of the video thread reads from its owner. */
struct NDIFrameInputs final
{
    /** Four strips (decks A–D) instead of two; fixed for the run. */
    bool fourDecks = false;
    /** Fills the strip of pane 0–3 (NDISender::stripBytes bytes) with that pane's
        snapshot. Called on the video thread; must not keep the pointer. */
    std::function<void(int pane, uint8_t* strip)> copyPane;
    /** The live flag and the current timecode; either may be null (no timecode). */
    const std::atomic<bool>* isLive = nullptr;
    const AtomicTimecode* timecode = nullptr;
    /** Waits between frames; null: sleeps on the video thread. Tests record
        the pauses here instead of timing a loaded machine. */
    std::function<void(std::chrono::milliseconds)> pause;
};

class NDISender final
{
public:
    static constexpr int frameWidth = 1280;
    static constexpr int stripRows = 100;
    static constexpr int rowBytes = frameWidth * 4;
    static constexpr int stripBytes = rowBytes * stripRows;
    static constexpr int framePeriodMs = 16;
    static constexpr const char* sourceName = "Tindrel";

    /** The runtime's place inside the application's resources. */
    static juce::File defaultLibraryFile();

    /** Opens the runtime library (lazily bound, symbols local), prints its path
        and keeps the function table when the loader symbol is there. A missing
        library or symbol leaves ndiApi null. Message thread; touches the disk. */
    explicit NDISender(const juce::File& library = defaultLibraryFile());

    /** Releases the runtime when the sender was made ready. Only after every
        video thread has been joined. */
    ~NDISender();

    /** Rows of a frame for the deck count. */
    static int frameHeight(bool fourDecks) noexcept { return fourDecks ? 4 * stripRows : 2 * stripRows; }

    /** Frame timecode in 100 ns units. The frame term is one 29.97 fps frame at
        every rate, which is what receivers of the feed have always been given. */
    static int64_t frameTimecode(int hours, int minutes, int seconds, int frames) noexcept;

    // ---- Owner side (message thread) -----------------------------------------

    /** Take this just before starting a video thread and hand it to run(). */
    uint32_t startTicket() const noexcept { return stopRequests.load(); }

    /** Clears `running` and marks every thread started before now as stopped,
        so one that is still starting ends instead of beginning to send. Join
        the thread afterwards. Never blocks. */
    void requestStop(std::atomic<bool>& running) noexcept;

    // ---- The video thread ----------------------------------------------------

    /** The thread body. Makes the runtime ready on first use (printing a line
        and ending when that fails), ends at once when there is no runtime, sets
        `running` once ready (unless stopped meanwhile) and sends a frame about
        every 16 ms until `running` is cleared. Allocates one frame buffer per run;
        blocks only in the runtime and its sleep. Never throws. */
    void run(std::atomic<bool>& running, uint32_t ticket, const NDIFrameInputs& inputs) noexcept;

    // Written by the video thread only; others read them after the join.
    const NDIRuntime::FunctionTable* ndiApi = nullptr;
    NDIRuntime::SendInstance ndiInstance = nullptr;
    bool ndiReady = false;

private:
    bool makeReady();
    void sendFrames(std::atomic<bool>& running, const NDIFrameInputs& inputs);

    std::atomic<uint32_t> stopRequests { 0 };
    std::vector<uint8_t> frameBuffer;

    JUCE_DECLARE_NON_COPYABLE(NDISender)
};
