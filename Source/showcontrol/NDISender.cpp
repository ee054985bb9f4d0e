// Video feed runtime loading and the video thread's frame loop.
#include "showcontrol/NDISender.h"

#include "settings/AppPaths.h"
#include "showcontrol/TimecodeEngine.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// Picks the runtime's shared library under the application resources; only the file extension
// differs by platform.
juce::File NDISender::defaultLibraryFile()
{
#if JUCE_MAC
    return AppPaths::resource("NDI/libndi.dylib");
#else
    return AppPaths::resource("NDI/libndi.so");
#endif
}

NDISender::NDISender(const juce::File& library)
{
    const auto path = library.getFullPathName();
    // RTLD_LOCAL keeps the runtime's symbols out of the global namespace, so they are reached only
    // through dlsym and the function table.
    void* handle = dlopen(path.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    // The path is printed before the result is checked, so a failed load still leaves the
    // attempted path in the log.
    std::printf("NDI lib path: %s\n", path.toRawUTF8());
    std::fflush(stdout);
    if (handle == nullptr)
        return;

    // Without the loader symbol the handle is closed at once, since no table will point into the
    // library.
    auto load = reinterpret_cast<NDIRuntime::LoadFunction>(dlsym(handle, NDIRuntime::loadSymbol));
    if (load == nullptr)
    {
        dlclose(handle);
        return;
    }
    // The library stays loaded for the life of the process: the table points into it.
    ndiApi = load();
}

NDISender::~NDISender()
{
    // initialise and createSender ran only when ndiReady was set, so a sender that never became
    // ready has nothing to destroy or shut down.
    if (ndiReady && ndiApi != nullptr)
    {
        if (ndiInstance != nullptr && ndiApi->destroySender != nullptr)
            ndiApi->destroySender(ndiInstance);
        if (ndiApi->shutDown != nullptr)
            ndiApi->shutDown();
    }
    ndiInstance = nullptr;
    ndiReady = false;
}

int64_t NDISender::frameTimecode(int hours, int minutes, int seconds, int frames) noexcept
{
    const int64_t wholeSeconds = int64_t(hours) * 3600 + int64_t(minutes) * 60 + int64_t(seconds);
    // Seconds become 100 ns units by multiplying by 10,000,000, and each frame adds 333,667; for
    // 01:02:03:04 that is 3723 × 10,000,000 + 4 × 333,667 = 37,231,334,668.
    return wholeSeconds * 10'000'000 + int64_t(frames) * 333'667;
}

void NDISender::requestStop(std::atomic<bool>& running) noexcept
{
    // Order matters: the thread sets `running` and then looks at the count.
    stopRequests.fetch_add(1);
    // The count is raised before running is cleared, so a thread that took its ticket earlier sees
    // a count unequal to its ticket even if its own store of true lands after this clear.
    running.store(false);
}

bool NDISender::makeReady()
{
    // Later runs reuse the sender made by the first successful run; a failure leaves ndiReady
    // false, so the next run tries again.
    if (ndiReady)
        return true;
    if (ndiApi == nullptr)
        return false;

    if (ndiApi->initialise == nullptr || ! ndiApi->initialise())
    {
        std::printf("NDI lib failed to initialize\n");
        std::fflush(stdout);
        return false;
    }

    NDIRuntime::SourceSettings source;
    source.sourceName = sourceName;
    source.groups = nullptr;
    source.clockVideo = false;
    source.clockAudio = false;
    auto* instance = ndiApi->createSender != nullptr ? ndiApi->createSender(&source) : nullptr;
    if (instance == nullptr)
    {
        std::printf("NDI lib failed to create sender\n");
        std::fflush(stdout);
        return false;
    }
    ndiInstance = instance;
    ndiReady = true;
    return true;
}

void NDISender::run(std::atomic<bool>& running, uint32_t ticket, const NDIFrameInputs& inputs) noexcept
{
    try
    {
        juce::Thread::setCurrentThreadName("video-feed");
        const int height = frameHeight(inputs.fourDecks);
        // The buffer is zero-filled for 200 rows with two decks or 400 rows with four, at 5,120
        // bytes a row.
        frameBuffer.assign(size_t(rowBytes) * size_t(height), uint8_t { 0 });

        if (makeReady())
        {
            // A stop that came while the runtime was starting must not be lost:
            // it either sees this store and clears it, or we see its count.
            running.store(true);
            // A requestStop after startTicket has changed the count, so this thread ends without
            // sending even though it has just set running.
            if (stopRequests.load() != ticket)
                running.store(false);
            else
                sendFrames(running, inputs);
        }
    }
    catch (...)
    {
        // Any exception ends the run with running cleared, and the buffer is still released below.
        running.store(false);
    }
    frameBuffer.clear();
    frameBuffer.shrink_to_fit();
}

void NDISender::sendFrames(std::atomic<bool>& running, const NDIFrameInputs& inputs)
{
    using Clock = std::chrono::steady_clock;
    const int strips = inputs.fourDecks ? 4 : 2;
    const int height = frameHeight(inputs.fourDecks);

    NDIRuntime::VideoFrame frame;
    frame.width = frameWidth;
    frame.height = height;
    frame.fourCC = NDIRuntime::fourCCRGBA;
    frame.frameRateNumerator = 60000;
    frame.frameRateDenominator = 1000;
    frame.pictureAspectRatio = 0.0f;
    frame.frameFormat = NDIRuntime::frameFormatProgressive;
    frame.data = frameBuffer.data();
    frame.lineStride = rowBytes;
    frame.metadata = nullptr;
    frame.timestamp = 0;

    while (running.load())
    {
        const auto t0 = Clock::now();

        // Pane p is written at byte p × stripBytes, so pane 1 starts at 512,000; without copyPane
        // the buffer keeps what it held, zeros at first.
        if (inputs.copyPane)
            for (int pane = 0; pane < strips; ++pane)
                inputs.copyPane(pane, frameBuffer.data() + size_t(stripBytes) * size_t(pane));

        int64_t timecode = 0;
        // The timecode stays 0 unless both pointers are set and the live flag is true.
        if (inputs.isLive != nullptr && inputs.isLive->load() && inputs.timecode != nullptr)
        {
            const auto& tc = *inputs.timecode;
            timecode = frameTimecode(tc.hours.load(), tc.mins.load(), tc.secs.load(), tc.frame.load());
        }
        frame.timecode = timecode;

        if (ndiApi->sendVideoFrame != nullptr)
            ndiApi->sendVideoFrame(ndiInstance, &frame);

        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        // The wait fills the rest of the 16 ms period: 5 ms of work leaves 11 ms, and 20 ms leaves
        // 0, so a slow frame is followed at once by the next.
        const auto rest = std::chrono::milliseconds(std::max<int64_t>(0, framePeriodMs - elapsedMs));
        if (inputs.pause)
            inputs.pause(rest);
        else if (rest.count() > 0)
            std::this_thread::sleep_for(rest);
    }
}
