/*
 * Drives a B+ tree and a std::map through the same operations, so the map decides what the tree
 * should have returned. TreeChecker walks the pages recursively, collects the leaves it meets,
 * then follows the leaf chain and compares the two. Its key list is in turn compared with the
 * map's sorted keys. The randomised tests use fixed seeds, so a failing step number can be
 * reproduced. Two further tests pin the split and merge sizes and the page pool without a map.
 */
#include "transport/DS_BPlusTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

using DataStructures::BPlusTree;

namespace {

// Walks the whole tree and checks every structural rule; returns the keys in leaf order.
template <class K, class D, int order>
class TreeChecker {
public:
    using PageType = DataStructures::Page<K, D, order>;

    std::vector<K> check(const BPlusTree<K, D, order>& tree)
    {
        // Reset because one checker serves many calls; leaves from an earlier tree state would
        // fail the chain comparison.
        leaves.clear();
        leafDepth = -1;
        if (tree.GetRoot())
            walk(tree.GetRoot(), 0, true, nullptr, nullptr);
        else
            EXPECT_EQ(tree.GetListHead(), nullptr);
        // The leaf chain runs through exactly the leaves, in order, linked both ways.
        std::vector<K> keys;
        const PageType* previous = nullptr;
        std::size_t index = 0;
        for (const PageType* leaf = tree.GetListHead(); leaf; leaf = leaf->next, ++index) {
            EXPECT_LT(index, leaves.size());
            if (index < leaves.size()) {
                EXPECT_EQ(leaf, leaves[index]);
            }
            EXPECT_EQ(leaf->previous, previous);
            previous = leaf;
            for (int i = 0; i < leaf->size; ++i)
                keys.push_back(leaf->keys[i]);
        }
        EXPECT_EQ(index, leaves.size());
        EXPECT_EQ(tree.Size(), keys.size());
        return keys;
    }

private:
    // Returns the smallest key of the subtree. Keys must lie in [low, high).
    K walk(const PageType* page, int depth, bool isRoot, const K* low, const K* high)
    {
        const int h = order / 2;
        EXPECT_LE(page->size, order);
        // Pages other than the root must stay at least half full, 16 keys for order 32; the root
        // may go down to one key.
        EXPECT_GE(page->size, isRoot ? 1 : h) << "depth " << depth;
        for (int i = 0; i + 1 < page->size; ++i)
            EXPECT_LT(page->keys[i], page->keys[i + 1]);
        if (page->size > 0) {
            if (low) {
                EXPECT_GE(page->keys[0], *low);
            }
            if (high) {
                EXPECT_LT(page->keys[page->size - 1], *high);
            }
        }
        if (page->isLeaf) {
            if (leafDepth < 0)
                leafDepth = depth;
            EXPECT_EQ(depth, leafDepth) << "leaves at different depths";
            leaves.push_back(page);
            return page->keys[0];
        }
        K smallest{};
        for (int i = 0; i <= page->size; ++i) {
            // With keys 10 and 20 the three children must lie in [low, 10), [10, 20) and [20,
            // high); the outer bounds come from the parent and are null at the edges of the tree.
            const K* childLow = i == 0 ? low : &page->keys[i - 1];
            const K* childHigh = i == page->size ? high : &page->keys[i];
            const K first = walk(page->children[i], depth + 1, false, childLow, childHigh);
            // Child 0 has no separator on this page, so its smallest key is passed up and checked
            // against one in an ancestor. This catches a delete that removes a leaf's first key
            // without updating the key above it.
            if (i == 0)
                smallest = first;
            else
                EXPECT_EQ(page->keys[i - 1], first) << "separator is not the first key on its right";
        }
        return smallest;
    }

    std::vector<const PageType*> leaves;
    int leafDepth = -1;
};

template <class K, int order>
void runAgainstMap(std::uint32_t seed, unsigned keyRange, int steps)
{
    BPlusTree<K, std::uint32_t, order> tree;
    tree.Reserve(64);
    std::map<K, std::uint32_t> model;
    TreeChecker<K, std::uint32_t, order> checker;
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; ++step) {
        // Phases that grow and then shrink the tree, so merges and borrows happen at every level.
        const bool growing = (step / 3000) % 2 == 0;
        const K key = static_cast<K>(rng() % keyRange);
        if (rng() % 100 < (growing ? 70u : 30u)) {
            const std::uint32_t value = rng();
            const bool inserted = tree.Insert(key, value);
            // A duplicate must be refused and leave the old value in place; the model keeps its
            // value too, so an overwrite would show in a later Get or Delete.
            ASSERT_EQ(inserted, model.count(key) == 0) << "step " << step;
            if (inserted)
                model[key] = value;
        } else {
            std::uint32_t out = 0;
            const bool deleted = tree.Delete(key, out);
            ASSERT_EQ(deleted, model.count(key) == 1) << "step " << step;
            if (deleted) {
                ASSERT_EQ(out, model[key]);
                model.erase(key);
            }
        }
        // A full walk at every step would be slow, so it runs now and then, but without a gap
        // while there are fewer than three keys, where the root appears and vanishes.
        if (step % 97 == 0 || model.size() < 3) {
            std::vector<K> expected;
            for (const auto& entry : model)
                expected.push_back(entry.first);
            ASSERT_EQ(checker.check(tree), expected) << "step " << step;
            // The checker reports with EXPECT, which does not stop the run; leaving here avoids a
            // flood of follow-on failures.
            if (::testing::Test::HasFailure())
                return;
        }
    }
    for (const auto& entry : model) {
        std::uint32_t out = 0;
        ASSERT_TRUE(tree.Get(entry.first, out));
        ASSERT_EQ(out, entry.second);
    }
    // Empty it completely; every page goes back to the pool.
    for (const auto& entry : model) {
        std::uint32_t out;
        ASSERT_TRUE(tree.Delete(entry.first, out));
    }
    EXPECT_TRUE(tree.IsEmpty());
    checker.check(tree);
}

} // namespace

TEST(BPlusTree, Order32With16BitKeysMatchesAMap)
{
    runAgainstMap<std::uint16_t, 32>(1, 65536, 30000);
    runAgainstMap<std::uint16_t, 32>(2, 3000, 30000); // dense: many duplicates refused
}

TEST(BPlusTree, Order16With32BitKeysMatchesAMap)
{
    // Over this range a random key is seldom present, so most deletes miss; with 2000 keys both
    // duplicates and successful deletes are common.
    runAgainstMap<std::uint32_t, 16>(3, 0xFFFFFFFFu, 30000);
    runAgainstMap<std::uint32_t, 16>(4, 2000, 30000);
}

TEST(BPlusTree, SequentialSerialsAsTheReliabilityLayerUsesThem)
{
    // Serials are inserted in increasing order and acknowledged mostly oldest first.
    BPlusTree<std::uint16_t, int, 32> tree;
    TreeChecker<std::uint16_t, int, 32> checker;
    std::map<std::uint16_t, int> model;
    std::mt19937 rng(9);
    std::uint16_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        // The cap of 500 forces a delete when reached. With at most one insert a step, next stays
        // within 20000 and does not wrap.
        if (model.size() < 500 && rng() % 2 == 0) {
            ASSERT_TRUE(tree.Insert(next, step));
            model[next++] = step;
        } else if (!model.empty()) {
            auto it = rng() % 4 == 0 ? std::next(model.begin(), rng() % model.size()) : model.begin();
            int out;
            ASSERT_TRUE(tree.Delete(it->first, out));
            ASSERT_EQ(out, it->second);
            model.erase(it);
        }
        if (step % 101 == 0) {
            std::vector<std::uint16_t> expected;
            for (const auto& entry : model)
                expected.push_back(entry.first);
            ASSERT_EQ(checker.check(tree), expected);
        }
    }
}

TEST(BPlusTree, FullLeafSplitsIntoHalves)
{
    BPlusTree<std::uint16_t, int, 32> tree;
    for (int k = 0; k < 32; ++k)
        ASSERT_TRUE(tree.Insert(static_cast<std::uint16_t>(k * 2), k));
    ASSERT_TRUE(tree.GetRoot()->isLeaf);
    EXPECT_EQ(tree.GetRoot()->size, 32);
    EXPECT_FALSE(tree.Insert(10, 0));
    // The 33 keys are shared out with 5 already counted: 0 to 28 make 16 on the left, 30 to 62
    // make 17 on the right, and 30 becomes the separator.
    ASSERT_TRUE(tree.Insert(5, 0));
    const auto* root = tree.GetRoot();
    ASSERT_FALSE(root->isLeaf);
    ASSERT_EQ(root->size, 1);
    EXPECT_EQ(root->children[0]->size, 16);
    EXPECT_EQ(root->children[1]->size, 17);
    EXPECT_EQ(root->keys[0], root->children[1]->keys[0]);

    // Deleting the right leaf down below 16 merges the two back into the root leaf.
    int out;
    // The second delete leaves 15 keys beside a left leaf of 16, which has none to spare, so the
    // 31 go into one page; thirteen more deletes leave 18.
    for (int k = 31; k >= 17; --k)
        ASSERT_TRUE(tree.Delete(static_cast<std::uint16_t>(k * 2), out));
    EXPECT_TRUE(tree.GetRoot()->isLeaf);
    EXPECT_EQ(tree.Size(), 18u);
    EXPECT_FALSE(tree.Delete(999, out));
}

TEST(BPlusTree, ClearReturnsPagesToThePool)
{
    BPlusTree<std::uint32_t, int, 16> tree;
    tree.Reserve(5);
    EXPECT_EQ(tree.FreePageCount(), 5u);
    for (std::uint32_t k = 0; k < 1000; ++k)
        tree.Insert(k, 0);
    const unsigned poolBefore = tree.FreePageCount();
    tree.Clear();
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_EQ(tree.Size(), 0u);
    // At 16 keys a page, even completely full leaves would number 63.
    EXPECT_GT(tree.FreePageCount(), poolBefore + 60); // 1000 keys need well over 60 pages
    int out;
    EXPECT_FALSE(tree.Delete(1, out));
    EXPECT_TRUE(tree.Insert(1, 2));
}
