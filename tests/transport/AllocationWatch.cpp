/*
 * Replaces the plain global new and delete operators of the program that links it, so that each
 * such allocation updates three atomic counters, which a test reads and resets around the code it
 * measures.
 */
#include "tests/transport/AllocationWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void release(void* p)
{
    if (p)
        live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* allocate(std::size_t n)
{
    // Recorded before malloc runs, so a request that then ends in bad_alloc still counts as the
    // largest.
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(n ? n : 1)) {
        // The usable size, not n, because release has only the pointer and must subtract exactly
        // what was added here.
        const std::size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
        std::size_t high = peak.load(std::memory_order_relaxed);
        while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
        }
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

std::size_t LargestAllocationSinceReset()
{
    return largest.load();
}

void ResetLargestAllocation()
{
    largest.store(0);
}

std::size_t LiveBytes()
{
    return live.load();
}

std::size_t PeakLiveBytesSinceReset()
{
    return peak.load();
}

void ResetPeakLiveBytes()
{
    // Starting from the live bytes keeps the peak from falling below what is still held.
    peak.store(live.load());
}

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
