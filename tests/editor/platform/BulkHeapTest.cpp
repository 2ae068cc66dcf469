#include "editor/platform/BulkHeap.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdlib>
#include <unistd.h>

namespace {

#ifdef __GLIBC__
// How far the heap shrinks when a large block is taken and given back: nothing while a scope
// keeps the heap as grown, its unused top once the allocator's defaults are back.
std::ptrdiff_t shrinkAfterFree()
{
    char* const before = static_cast<char*>(sbrk(0));
    void* volatile block = std::malloc(1 << 20); // volatile: the pair must not be optimised away
    std::free(block);
    return before - static_cast<char*>(sbrk(0));
}
#endif

TEST(BulkHeap, NestedScopesEndWithTheOutermostAndRestoreTheDefaults)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the scope changes nothing outside glibc";
#else
    {
        platform::BulkHeap outer;
        {
            platform::BulkHeap inner;
        }
        EXPECT_LE(shrinkAfterFree(), 0) << "the outer scope still holds";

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
    EXPECT_GT(shrinkAfterFree(), std::ptrdiff_t(16) << 20) << "the unused top is given back";
#endif
}

} // namespace
