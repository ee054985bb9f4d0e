// The store's writer thread: one waiting job, the newest.
#include "base/BackgroundWriter.h"

#include <juce_core/juce_core.h>

BackgroundWriter::BackgroundWriter() : thread([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void BackgroundWriter::submit(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        waiting = std::move(job);
    }
    changed.notify_all();
}

void BackgroundWriter::flush()
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return !waiting && !running; });
}

void BackgroundWriter::run()
{
    juce::Thread::setCurrentThreadName("store-writer");
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        changed.wait(hold, [this] { return waiting || stopping; });
        if (!waiting) // stopping, with nothing left to write
            return;
        auto job = std::move(waiting);
        waiting = nullptr;
        running = true;
        hold.unlock();
        job();
        job = nullptr; // frees what the job held before flush() returns
        hold.lock();
        running = false;
        changed.notify_all();
    }
}
