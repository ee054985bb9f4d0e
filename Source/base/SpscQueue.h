// Bounded lock-free hand-over from exactly one producer thread to exactly one
// consumer thread (beats from the socket thread to the audio thread). Never
// allocates after construction, never blocks; an element that does not fit is
// dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

template <typename T>
class SpscQueue final
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied by the audio thread");

public:
    /** Room for `maxPending` elements; the ring keeps one slot free to tell
        full from empty. Allocates once, here. */
    explicit SpscQueue(std::size_t maxPending)
        : slotCount(maxPending + 1), slots(std::make_unique<T[]>(maxPending + 1))
    {
    }

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    /** Producer thread only. False (and the element dropped) when full.
        Lock-free, no allocation. */
    bool tryEnqueue(const T& value) noexcept
    {
        const auto t = tail.load(std::memory_order_relaxed);
        const auto next = advance(t);
        if (next == head.load(std::memory_order_acquire))
            return false;
        slots[t] = value;
        tail.store(next, std::memory_order_release);
        return true;
    }

    /** Consumer thread only. False when empty. Lock-free, no allocation. */
    bool tryDequeue(T& out) noexcept
    {
        const auto h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire))
            return false;
        out = slots[h];
        head.store(advance(h), std::memory_order_release);
        return true;
    }

    /** Consumer thread only: drops everything pending; returns how many. */
    std::size_t drain() noexcept
    {
        T scratch {};
        std::size_t n = 0;
        while (tryDequeue(scratch))
            ++n;
        return n;
    }

    /** Largest number of pending elements. */
    std::size_t capacity() const noexcept { return slotCount - 1; }

    /** Pending elements; exact only on a quiet queue (tests, diagnostics). */
    std::size_t sizeApprox() const noexcept
    {
        const auto h = head.load(std::memory_order_acquire);
        const auto t = tail.load(std::memory_order_acquire);
        return t >= h ? t - h : slotCount - h + t;
    }

private:
    std::size_t advance(std::size_t i) const noexcept { return i + 1 == slotCount ? 0 : i + 1; }

    const std::size_t slotCount;
    std::unique_ptr<T[]> slots;
    // Separate cache lines so producer and consumer do not contend on one line.
    alignas(64) std::atomic<std::size_t> head { 0 };
    alignas(64) std::atomic<std::size_t> tail { 0 };
};
