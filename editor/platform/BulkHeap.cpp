#include "BulkHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::size_t kStep = 64u << 20;        // each growth of the heap at least this much more
constexpr std::size_t kHugePage = 2u << 20;
constexpr int kDefaultPad = 128 * 1024;         // the allocator's documented defaults
constexpr int kDefaultThreshold = 128 * 1024;

int g_depth = 0; // nested loads share the outer one's settings

} // namespace

BulkHeap::BulkHeap()
{
    if (g_depth++ > 0)
        return;
#ifdef __GLIBC__
    // Large blocks come from the heap too, so they share its huge pages; nothing is trimmed.
    mallopt(M_MMAP_THRESHOLD, int(kStep));
    mallopt(M_TRIM_THRESHOLD, int(2 * kStep));
    mallopt(M_TOP_PAD, int(kStep));
    // One allocation makes the heap grow now; the grown part is marked for huge pages.
    auto* before = static_cast<char*>(sbrk(0));
    void* probe = std::malloc(mallinfo2().keepcost + kHugePage);
    asm volatile("" : : "r"(probe) : "memory"); // the pair must not be optimised away
    auto* after = static_cast<char*>(sbrk(0));
    if (before != reinterpret_cast<char*>(-1) && after > before) {
        const auto begin = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failure is fine
    }
    std::free(probe);
#endif
}

BulkHeap::~BulkHeap()
{
    if (--g_depth > 0)
        return;
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, kDefaultPad);
    mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
#endif
}

} // namespace platform
