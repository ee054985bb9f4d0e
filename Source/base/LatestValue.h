// The newest value from exactly one writer thread for exactly one reader
// thread (socket thread to audio thread): three slots and one atomic index,
// so neither side ever waits, allocates or sees a half-written value, and the
// reader always gets the newest whole value rather than a backlog.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

template <typename T>
class LatestValue final
{
    static_assert(std::is_trivially_copyable_v<T>, "values are copied by the audio thread");

public:
    LatestValue() = default;
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    /** Writer thread only. Lock-free, no allocation. */
    void publish(const T& value) noexcept
    {
        slots[back] = value;
        back = middle.exchange(back | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** Reader thread only: true and the newest value when one was published
        since the last read. Lock-free, no allocation. */
    bool read(T& out) noexcept
    {
        if ((middle.load(std::memory_order_relaxed) & freshBit) == 0)
            return false;
        front = middle.exchange(front, std::memory_order_acq_rel) & indexMask;
        out = slots[front];
        return true;
    }

private:
    static constexpr uint8_t freshBit = 4;
    static constexpr uint8_t indexMask = 3;

    T slots[3] {};
    uint8_t back = 0;                    // writer's slot
    alignas(64) std::atomic<uint8_t> middle { 1 }; // handed over, with the fresh bit
    alignas(64) uint8_t front = 2;       // reader's slot
};
