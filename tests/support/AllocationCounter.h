// Counts the bytes this process asks the heap for while a counter is alive,
// so a test can bound the work an operation does instead of timing it.
// Replaces the global operator new: include this header in exactly one
// source file of a test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testing_support
{
inline std::atomic<bool> countingAllocations { false };
inline std::atomic<size_t> allocatedBytes { 0 };
inline std::atomic<size_t> allocationCount { 0 };

/** Counts every allocation of any thread from construction to destruction. */
class AllocationCounter final
{
public:
    AllocationCounter()
    {
        allocatedBytes = 0;
        allocationCount = 0;
        countingAllocations = true;
    }
    ~AllocationCounter() { countingAllocations = false; }

    size_t bytes() const { return allocatedBytes.load(); }
    size_t count() const { return allocationCount.load(); }

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace testing_support

void* operator new(std::size_t size)
{
    if (testing_support::countingAllocations.load(std::memory_order_relaxed))
    {
        testing_support::allocatedBytes.fetch_add(size, std::memory_order_relaxed);
        testing_support::allocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
