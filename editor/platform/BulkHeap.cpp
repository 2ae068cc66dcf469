#include "BulkHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::size_t kStep = 64u << 20;        // each growth of the heap at least this much more
constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kSmallPage = 4096;
constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, which older headers lack
// Setting any of the allocator's thresholds ends its own adjustment of them for the process.
// Afterwards they stay about where that adjustment takes a program that handles blocks of a
// few megabytes (models, textures): such blocks come from the heap and are reused, rather than
// being mapped and faulted in anew each time.
constexpr int kAfterPad = 128 * 1024;
constexpr int kAfterMmapThreshold = 4 << 20;
constexpr int kAfterTrimThreshold = 8 << 20;

std::atomic<int> g_depth{0}; // nested loads share the outer one's settings

// Whoever tunes the allocator from the environment keeps those settings.
bool tunedFromEnvironment()
{
    for (const char* name : {"GLIBC_TUNABLES", "MALLOC_TOP_PAD_", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_",
                             "MALLOC_MMAP_MAX_", "MALLOC_ARENA_MAX"}) {
        if (std::getenv(name))
            return true;
    }
    return false;
}

const bool g_tuned = tunedFromEnvironment();

} // namespace

BulkHeap::BulkHeap()
{
    if (g_depth++ > 0 || g_tuned)
        return;
#ifdef __GLIBC__
    // Large blocks come from the heap too, so they share its huge pages; nothing is trimmed.
    mallopt(M_MMAP_THRESHOLD, int(kStep));
    mallopt(M_TRIM_THRESHOLD, int(2 * kStep));
    mallopt(M_TOP_PAD, int(kStep));
    // One allocation makes the heap grow now; the grown part is marked for huge pages.
    auto* before = static_cast<char*>(sbrk(0));
    const std::size_t topBefore = mallinfo2().keepcost;
    void* probe = std::malloc(topBefore + kHugePage);
    asm volatile("" : : "r"(probe) : "memory"); // the pair must not be optimised away
    auto* after = static_cast<char*>(sbrk(0));
    if (before != reinterpret_cast<char*>(-1) && after > before) {
        const auto begin = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failure is fine
        // What comes first lies below the first whole huge page: those small pages are made
        // in one call rather than one fault each. Kernels without the call just fault them.
        const auto headBegin = (reinterpret_cast<std::uintptr_t>(before) - topBefore) & ~(kSmallPage - 1);
        if (begin > headBegin)
            madvise(reinterpret_cast<void*>(headBegin), begin - headBegin, kPopulateWrite);
    }
    std::free(probe);
#endif
}

BulkHeap::~BulkHeap()
{
    if (--g_depth > 0 || g_tuned)
        return;
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, kAfterPad);
    mallopt(M_MMAP_THRESHOLD, kAfterMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kAfterTrimThreshold);
#endif
}

} // namespace platform
