#include "editor/platform/BulkHeap.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <cstdlib>
#include <unistd.h>

namespace {

#ifdef __GLIBC__
// Whether a block of this size comes from the brk heap, which the scope makes large blocks use,
// rather than from a mapping of its own, as the allocator's defaults have it.
bool fromHeap(std::size_t bytes)
{
    void* volatile p = std::malloc(bytes);
    const bool below = static_cast<char*>(static_cast<void*>(p)) < static_cast<char*>(sbrk(0));
    std::free(p);
    return below;
}
#endif

TEST(BulkHeap, NestedScopesEndWithTheOutermostAndRestoreTheDefaults)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the scope changes nothing outside glibc";
#else
    constexpr std::size_t kBlock = 1 << 20;
    {
        platform::BulkHeap outer;
        EXPECT_TRUE(fromHeap(kBlock));
        {
            platform::BulkHeap inner;
            EXPECT_TRUE(fromHeap(kBlock));
        }
        EXPECT_TRUE(fromHeap(kBlock)) << "the outer scope still holds";

        // A load's pattern: many small objects and a few large lists, all used and freed.
        QList<QString> names;
        QList<QList<int>> lists;
        for (int i = 0; i < 200'000; ++i) {
            names.append(QString("model_%1").arg(i));
            if (i % 20'000 == 0)
                lists.append(QList<int>(300'000, i));
        }
        EXPECT_EQ(names.value(123'456), "model_123456");
        EXPECT_EQ(lists.value(9).value(299'999), 180'000);
    }
    // The defaults again: a free gives the unused top of the grown heap back, and large blocks
    // get mappings of their own.
    char* const grown = static_cast<char*>(sbrk(0));
    void* volatile block = std::malloc(kBlock); // volatile: the pair must not be optimised away
    std::free(block);
    EXPECT_LT(static_cast<char*>(sbrk(0)), grown - (16 << 20)) << "the unused top is given back";
    EXPECT_FALSE(fromHeap(kBlock)) << "large blocks are mapped again";
#endif
}

} // namespace
