/*
 * Drives the queue from one thread: the writer fills the slot that WriteLock returns and publishes
 * it with WriteUnlock, and the reader takes a pointer from ReadLock and finishes with ReadUnlock.
 * The checks cover what the reader can see at each point, and how the ring grows under a backlog
 * and returns to 8 nodes.
 */
#include "transport/SingleProducerConsumer.h"

#include <gtest/gtest.h>

using DataStructures::SingleProducerConsumer;

TEST(SingleProducerConsumer, EmptyQueueHasNothingToRead)
{
    SingleProducerConsumer<int> queue;
    EXPECT_EQ(queue.ReadLock(), nullptr);
    EXPECT_EQ(queue.NodeCount(), 8);
}

TEST(SingleProducerConsumer, GrowsWhenTheWriterRunsAheadAndShrinksOnClear)
{
    SingleProducerConsumer<int> queue;
    for (int i = 0; i < 20; ++i) {
        *queue.WriteLock() = i;
        queue.WriteUnlock();
    }
    // Nothing has been read yet, so the ring has to hold all 20 elements at once and cannot still
    // have its first 8 nodes.
    EXPECT_GE(queue.NodeCount(), 21);
    for (int i = 0; i < 20; ++i) {
        int* value = queue.ReadLock();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i);
        queue.ReadUnlock();
    }
    EXPECT_EQ(queue.ReadLock(), nullptr);
    EXPECT_EQ(queue.WriteCount(), 20u);
    EXPECT_EQ(queue.ReadCount(), 20u);
    queue.Clear();
    EXPECT_EQ(queue.NodeCount(), 8);
    EXPECT_EQ(queue.ReadCount(), 0u);
    // Still usable, and wraps around its ring without growing.
    for (int i = 0; i < 50; ++i) {
        *queue.WriteLock() = i;
        queue.WriteUnlock();
        ASSERT_EQ(*queue.ReadLock(), i);
        queue.ReadUnlock();
    }
    EXPECT_EQ(queue.NodeCount(), 8);
}

TEST(SingleProducerConsumer, LookAheadAndCancel)
{
    SingleProducerConsumer<int> queue;
    for (int i = 1; i <= 3; ++i) {
        *queue.WriteLock() = i;
        queue.WriteUnlock();
    }
    int* first = queue.ReadLock();
    int* second = queue.ReadLock();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, 2);
    // Cancelling at first gives back second too: the next read starts at 1 again, and 2 follows
    // once 1 is released.
    queue.CancelReadLock(first);
    EXPECT_EQ(queue.ReadLock(), first);
    queue.ReadUnlock();
    EXPECT_EQ(*queue.ReadLock(), 2);
}

TEST(SingleProducerConsumer, OnlyPublishedElementsAreSeen)
{
    SingleProducerConsumer<int> queue;
    *queue.WriteLock() = 1;
    *queue.WriteLock() = 2;
    // Two slots are claimed here, but each unlock publishes just one, the oldest first.
    queue.WriteUnlock();
    int* value = queue.ReadLock();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 1);
    EXPECT_EQ(queue.ReadLock(), nullptr);
    queue.WriteUnlock();
    value = queue.ReadLock();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 2);
}
