/*
 * Checks the transport's containers and its packet record pool, partly with short fixed sequences
 * and partly by random operations mirrored in a standard container. In the mirrored tests the same
 * step is applied to both sides, and sizes, returned values and positions are compared straight
 * away, so a failure points at the step that caused it. Fixed seeds make those runs repeatable.
 * The fixed sequences pin down growth, cursor movement and reuse order, which callers can observe.
 */
#include "transport/DS_LinkedList.h"
#include "transport/DS_List.h"
#include "transport/DS_Map.h"
#include "transport/DS_OrderedList.h"
#include "transport/DS_Queue.h"
#include "transport/InternalPacketPool.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <vector>

using namespace DataStructures;

TEST(List, GrowsFrom16ByDoublingAndFillsGaps)
{
    List<int> list;
    std::vector<unsigned> allocations;
    for (int i = 0; i < 70; ++i) {
        list.Insert(i);
        // Records the capacity only when it changes, leaving one entry for each growth.
        if (allocations.empty() || allocations.back() != list.AllocationSize())
            allocations.push_back(list.AllocationSize());
    }
    EXPECT_EQ(allocations, (std::vector<unsigned>{16, 32, 64, 128}));
    // After the insert, index 5 holds 4; removing it moves 5 back into index 5, and the size goes
    // 70, 71, 70.
    list.InsertAtIndex(-1, 0);
    list.RemoveAtIndex(5);
    list.RemoveAtIndex(1000); // ignored
    EXPECT_EQ(list.Size(), 70u);
    EXPECT_EQ(list[0], -1);
    EXPECT_EQ(list[5], 5);

    List<int> sparse;
    // Writing past the end fills indexes 0 to 2 with the filler 0 and allocates exactly 4, not 16.
    // The later write to index 1 is inside the list and only overwrites.
    sparse.Replace(7, 0, 3);
    ASSERT_EQ(sparse.Size(), 4u);
    EXPECT_EQ(sparse.AllocationSize(), 4u);
    EXPECT_EQ(sparse[0], 0);
    EXPECT_EQ(sparse[3], 7);
    sparse.Replace(8, 0, 1);
    EXPECT_EQ(sparse[1], 8);
}

TEST(List, ClearKeepsSmallStorage)
{
    struct Case {
        int entries;
        bool keep;
        bool freed;
    };
    // Clear keeps the storage of 100 entries, and gives back that of 600 unless told to keep it.
    for (const Case& c : {Case{100, false, false}, Case{600, false, true}, Case{600, true, false}}) {
        List<int> list;
        for (int i = 0; i < c.entries; ++i)
            list.Insert(i);
        list.Clear(c.keep);
        EXPECT_EQ(list.Size(), 0u);
        EXPECT_EQ(list.AllocationSize() == 0, c.freed) << c.entries << " keep " << c.keep;
    }
}

TEST(Queue, MatchesADequeUnderMixedUse)
{
    Queue<int> queue;
    std::deque<int> model;
    std::mt19937 rng(3);
    for (int step = 0; step < 20000; ++step) {
        // Half the draws add and four in ten take away, so the queue grows by roughly 2000 over
        // the run. Draws 5 to 8 on an empty queue fall through to the Compress branch.
        const unsigned op = rng() % 10;
        if (op < 4) {
            queue.Push(step);
            model.push_back(step);
        } else if (op < 5) {
            queue.PushFront(step);
            model.push_front(step);
        } else if (op < 8 && !model.empty()) {
            ASSERT_EQ(queue.Pop(), model.front());
            model.pop_front();
        } else if (op < 9 && !model.empty()) {
            const unsigned index = rng() % model.size();
            queue.RemoveAtIndex(index);
            model.erase(model.begin() + index);
        } else if (step % 97 == 0) {
            queue.Compress();
        }
        ASSERT_EQ(queue.Size(), model.size());
        ASSERT_LT(queue.Size(), queue.AllocationSize()); // never full at rest
        if (!model.empty()) {
            ASSERT_EQ(queue.Peek(), model.front());
            ASSERT_EQ(queue[static_cast<unsigned>(model.size() - 1)], model.back());
        }
    }
}

TEST(Queue, DoublesWhenTheSixteenthElementArrives)
{
    Queue<int> queue;
    queue.Push(-1);
    queue.Pop(); // head off the start, so the copy must unwrap
    for (int i = 0; i < 15; ++i)
        queue.Push(i);
    // One slot stays free: 15 elements fill a 16-slot queue, and the sixteenth forces 32.
    EXPECT_EQ(queue.AllocationSize(), 16u);
    queue.Push(15);
    EXPECT_EQ(queue.AllocationSize(), 32u);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(queue.Pop(), i);
    queue.RemoveAtIndex(0); // empty: nothing
    queue.ClearAndReserve(4);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(queue.AllocationSize(), 4u);
}

TEST(OrderedList, MatchesAnOrderedSetOverRandomInsertsAndRemoves)
{
    OrderedList<int, int> list;
    std::map<int, int> model;
    std::mt19937 rng(11);
    for (int step = 0; step < 20000; ++step) {
        const int key = static_cast<int>(rng() % 500);
        if (rng() % 3 != 0) {
            // Key and element are the same number, which lets list[i] be compared with the model's
            // keys. The index returned is the count of smaller keys, and a duplicate yields
            // 0xFFFFFFFF without changing the size.
            const unsigned index = list.Insert(key, key);
            if (model.count(key)) {
                ASSERT_EQ(index, 0xFFFFFFFFu);
            } else {
                model[key] = key;
                ASSERT_EQ(index, static_cast<unsigned>(std::distance(model.begin(), model.find(key))));
            }
        } else if (model.count(key)) {
            // Taken before the erase, while the model still has the key. Missing keys are skipped
            // because Remove asserts on them.
            const unsigned expected = static_cast<unsigned>(std::distance(model.begin(), model.find(key)));
            ASSERT_EQ(list.Remove(key), expected);
            model.erase(key);
        }
        ASSERT_EQ(list.Size(), model.size());
        if (step % 500 == 0) {
            unsigned i = 0;
            for (const auto& entry : model)
                ASSERT_EQ(list[i++], entry.first);
        }
        bool found;
        const unsigned index = list.GetIndexFromKey(key, &found);
        ASSERT_EQ(found, model.count(key) == 1);
        // For a missing key the index is where it would be inserted: with keys 3 and 8, looking up
        // 5 gives 1 and found is false.
        ASSERT_EQ(index, static_cast<unsigned>(std::distance(model.begin(), model.lower_bound(key))));
    }
}

TEST(OrderedListDeathTest, RemovingAMissingKeyAsserts)
{
    OrderedList<int, int> list;
    list.Insert(1, 1);
    // The pattern is matched against what the dying child process writes to stderr; the test
    // process itself carries on.
    EXPECT_DEATH(list.Remove(2), "objectExists==true");
}

TEST(Map, SetGetHasPopWithTheCache)
{
    Map<int, const char*> map;
    // Entries are kept in key order, so 5 moves from index 0 to 1 when 1 arrives, and to 2 when 3
    // does. A remembered index must not outlive such a move.
    map.Set(5, "five");
    map.Set(1, "one");
    map.Set(9, "nine");
    EXPECT_STREQ(map.Get(5), "five"); // cached index after later inserts moved it
    map.Set(3, "three");
    EXPECT_STREQ(map.Get(5), "five");
    EXPECT_STREQ(map.Get(9), "nine");
    map.Set(9, "NINE");
    EXPECT_STREQ(map.Get(9), "NINE");
    EXPECT_EQ(map.GetIndexAtKey(9), 3u);
    EXPECT_TRUE(map.Has(1));
    EXPECT_FALSE(map.Has(2));
    EXPECT_STREQ(map.Pop(1), "one");
    // The key just popped must not be found through a remembered position.
    EXPECT_FALSE(map.Has(1));
    EXPECT_STREQ(map.Get(3), "three");
    EXPECT_EQ(map.GetKeyAtIndex(0), 3);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_FALSE(map.Has(3));
}

TEST(MapDeathTest, GettingAMissingKeyEndsTheProcess)
{
    Map<int, int> map;
    map.Set(1, 1);
    EXPECT_DEATH(map.Get(2), "objectExists");
}

TEST(LinkedList, CursorOperations)
{
    LinkedList<int> list;
    list.Add(1); // only node
    list.Add(2); // second node, cursor on the first
    EXPECT_EQ(list.Peek(), 1);
    list.ToLast();
    list.Add(3); // after the cursor
    list.ToFirst();
    list.InsertBefore(0); // new first, cursor on it
    EXPECT_EQ(list.Peek(), 0);

    std::vector<int> seen;
    list.ToFirst();
    // Counts by Size, because Next stays on the last node and never signals an end.
    for (unsigned i = 0; i < list.Size(); ++i, list.Next())
        seen.push_back(list.Peek());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    list.Next(); // already on the last: stays
    EXPECT_EQ(list.Peek(), 3);

    list.ToFirst();
    EXPECT_EQ(list.PopCurrent(), 0); // the first is replaced by its successor
    EXPECT_EQ(list.Peek(), 1);
    list.ToLast();
    // Unlike Next, removing the last node does wrap round to the first.
    EXPECT_EQ(list.PopCurrent(), 3);
    EXPECT_EQ(list.Peek(), 1); // wrapped to the next node, the first
    EXPECT_EQ(list.PopCurrent(), 1);
    EXPECT_EQ(list.PopCurrent(), 2);
    EXPECT_EQ(list.Size(), 0u);
    list.Add(7);
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
}

TEST(InternalPacketPool, HandsOutPreparedRecordsThenReturnsReleasedInOrder)
{
    InternalPacketPool pool;
    // Size counts the records waiting in the pool, not those handed out.
    EXPECT_EQ(pool.Size(), 64u);
    std::vector<InternalPacket*> taken;
    // Two more than the 64 prepared, so the last two have to be created on demand.
    for (int i = 0; i < 66; ++i)
        taken.push_back(pool.GetRecord());
    EXPECT_EQ(pool.Size(), 0u);
    pool.ReleaseRecord(nullptr);
    EXPECT_EQ(pool.Size(), 0u);
    pool.ReleaseRecord(taken[10]);
    pool.ReleaseRecord(taken[3]);
    // First released, first reused: record 10 comes back before record 3.
    EXPECT_EQ(pool.GetRecord(), taken[10]);
    EXPECT_EQ(pool.GetRecord(), taken[3]);
    // All 66 are out again at this point, so each is released exactly once.
    for (InternalPacket* record : taken)
        pool.ReleaseRecord(record);
    EXPECT_EQ(pool.Size(), 66u);
    pool.FreeAllRecords();
    EXPECT_EQ(pool.Size(), 0u);
    // The pool still works after being emptied and creates a new record.
    InternalPacket* fresh = pool.GetRecord();
    EXPECT_NE(fresh, nullptr);
    pool.ReleaseRecord(fresh);
}
