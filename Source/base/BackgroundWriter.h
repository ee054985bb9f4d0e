// A thread of its own for a store's file writes, so that the thread that asks
// for a save (the message thread, every autosave) never waits for the disk.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** Runs one job at a time on its own thread. Only the newest content of a
    file matters, so a job that has not started yet is replaced by the next
    one submitted. Not copyable. */
class BackgroundWriter final
{
public:
    BackgroundWriter();
    /** Finishes the running and the waiting job, then joins the thread. */
    ~BackgroundWriter();

    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator= (const BackgroundWriter&) = delete;

    /** Queues `job`, replacing a job that has not started. Any thread but the
        writer's; allocates. */
    void submit(std::function<void()> job);

    /** Returns once every job submitted before the call has run. Any thread
        but the writer's. */
    void flush();

private:
    void run();

    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> waiting; // empty when none
    bool running = false;
    bool stopping = false;
    std::thread thread; // last: starts once the members above exist
};
