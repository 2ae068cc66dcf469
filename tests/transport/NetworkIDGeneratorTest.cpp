// Network object ids and their process-wide index.
#include "transport/NetworkIDGenerator.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using namespace Net;

namespace {

// Checks a balanced search tree against std::set, then how objects obtain, replace and give up
// network ids. Authority and Copy differ only in whether they may generate an id for themselves.
// The id counter, the address mode and the index are shared by the whole process, so the fixture
// resets the first two before each test. Index entries go away when their objects are destroyed,
// which lets later tests start from low ids again.
struct Authority : NetworkIDGenerator {
    bool IsNetworkIDAuthority() const override { return true; }
};
struct Copy : NetworkIDGenerator {
    bool IsNetworkIDAuthority() const override { return false; }
};

// Leaves the player part unassigned, which is enough while the local id alone identifies an
// object.
NetworkID id(std::uint16_t local)
{
    return NetworkID{UNASSIGNED_PLAYER_ID, local};
}

struct Key {
    int v;
    friend bool operator==(const Key& a, const Key& b) { return a.v == b.v; }
    friend bool operator<(const Key& a, const Key& b) { return a.v < b.v; }
};

// Visits left, item, right, so the values come out ascending only if the search order holds in
// every subtree.
void collect(const DataStructures::BinarySearchTree<Key>::node* n, std::vector<int>& out)
{
    if (!n)
        return;
    collect(n->left, out);
    out.push_back(n->item->v);
    collect(n->right, out);
}

TEST(AVLTree, MatchesAnOrderedSetOverRandomInsertsAndRemovesAndStaysBalanced)
{
    // The fixed seed repeats the same operations on each run, so a reported round and step can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        DataStructures::AVLBalancedBinarySearchTree<Key> tree;
        std::set<int> reference;
        // Odd rounds draw from 64 values, which makes duplicate inserts and removals of present
        // keys common. Even rounds draw from 2000, so the tree grows larger and many removals find
        // nothing.
        const int range = round % 2 ? 64 : 2000;
        for (int step = 0; step < 1500; ++step) {
            const int value = static_cast<int>(random() % range);
            if (random() % 3 == 0) {
                tree.Remove(Key{value});
                reference.erase(value);
            } else {
                tree.Insert(Key{value});
                reference.insert(value);
            }
            ASSERT_TRUE(tree.IsBalanced()) << "round " << round << " step " << step;
            // Equal sizes also show that inserting a duplicate or removing an absent key leaves
            // the count alone.
            ASSERT_EQ(tree.Size(), reference.size());
            ASSERT_EQ(tree.Find(Key{value}) != nullptr, reference.count(value) == 1);
        }
        std::vector<int> inOrder;
        collect(tree.Root(), inOrder);
        EXPECT_EQ(inOrder, std::vector<int>(reference.begin(), reference.end()));
        tree.RemoveAll();
        EXPECT_EQ(tree.Size(), 0u);
        EXPECT_EQ(tree.Root(), nullptr);
    }
}

TEST(AVLTree, ThreeInOrderRotateOnceAndRootRemovalPromotesTheSuccessor)
{
    DataStructures::AVLBalancedBinarySearchTree<Key> tree;
    tree.Insert(Key{0});
    tree.Insert(Key{1});
    tree.Insert(Key{2});
    // Ascending inserts would leave 0 at the root of a chain 0, 1, 2; one left rotation lifts 1
    // above both.
    ASSERT_EQ(tree.Root()->item->v, 1);
    EXPECT_EQ(tree.Root()->left->item->v, 0);
    EXPECT_EQ(tree.Root()->right->item->v, 2);
    tree.Insert(Key{1});
    EXPECT_EQ(tree.Size(), 3u);
    // The root has two children here, and the expected replacement is the next larger key, 2, not
    // 0.
    tree.Remove(Key{1});
    EXPECT_EQ(tree.Root()->item->v, 2);
    tree.Remove(Key{42});
    EXPECT_EQ(tree.Size(), 2u);
}

class NetworkIDs : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkID::SetIncludesPlayerId(false);
        NetworkIDGenerator::SetNextLocalId(0);
    }
};

TEST_F(NetworkIDs, AuthorityGetsIdsLazilyInOrderSkippingThoseInUse)
{
    Authority a, b;
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(0)), nullptr); // nothing until asked
    EXPECT_EQ(a.QueryNetworkID().localId, 0);
    EXPECT_EQ(b.QueryNetworkID().localId, 1);
    // A repeated query returns the stored id and does not advance the counter.
    EXPECT_EQ(a.QueryNetworkID().localId, 0);
    Copy holder;
    // Takes id 2 by assignment while the counter is about to reach it, so c must step over it and
    // get 3.
    holder.AssignNetworkID(id(2));
    Authority c;
    EXPECT_EQ(c.QueryNetworkID().localId, 3);
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(1)), &b);
    // The counter coming round skips the ids in use and 65535, which reads as "unassigned".
    NetworkIDGenerator::SetNextLocalId(65535);
    // Starting at 65535, the search wraps to 0, finds 0 to 3 held by a, b, holder and c, and
    // settles on 4.
    Authority d;
    EXPECT_EQ(d.QueryNetworkID().localId, 4);
}

TEST_F(NetworkIDs, NonAuthorityWaitsForAnId)
{
    Copy copy;
    EXPECT_EQ(copy.QueryNetworkID(), UNASSIGNED_NETWORK_ID);
    Authority given;
    // An explicit assignment counts even when its value is "unassigned": the later query must not
    // generate an id, although this object is an authority.
    given.AssignNetworkID(UNASSIGNED_NETWORK_ID);
    EXPECT_EQ(given.QueryNetworkID(), UNASSIGNED_NETWORK_ID);
    EXPECT_EQ(NetworkIDGenerator::FindRegisteredObject(UNASSIGNED_NETWORK_ID), nullptr);
}

TEST_F(NetworkIDs, TakeOverAndDestructionOrder)
{
    auto* a = new Copy;
    auto* b = new Copy;
    a->AssignNetworkID(id(10));
    // Only the local id counts in the default mode.
    b->AssignNetworkID(NetworkID{PlayerID{1, 2}, 10});
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(10)), b);
    // The entry already belongs to b, so the destructor of a must not remove it.
    delete a;
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(10)), b);
    delete b;
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(10)), nullptr);

    auto* c = new Copy;
    auto* d = new Copy;
    c->AssignNetworkID(id(11));
    d->AssignNetworkID(id(11));
    // The reverse order: the current holder goes first, and the entry is not handed back to c,
    // although c was assigned the same id.
    delete d;
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(11)), nullptr);
    delete c;
    // Asks the index itself, so an entry left behind with a null object would show as well.
    EXPECT_EQ(NetworkIDGenerator::Index().Find(NetworkIDNode{id(11), nullptr}), nullptr);
}

TEST_F(NetworkIDs, ReassignmentMovesTheEntry)
{
    Copy a;
    a.AssignNetworkID(id(20));
    a.AssignNetworkID(id(21));
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(20)), nullptr);
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(21)), &a);
}

TEST_F(NetworkIDs, ParentIsWhatRPCsReach)
{
    Copy a;
    int parent = 0;
    a.AssignNetworkID(id(30));
    a.SetParentPointer(&parent);
    // Once a parent is set, FindObject yields the parent, while FindRegisteredObject still yields
    // the generator object.
    EXPECT_EQ(NetworkIDGenerator::FindObject(id(30)), &parent);
    EXPECT_EQ(NetworkIDGenerator::FindRegisteredObject(id(30)), &a);
}

TEST_F(NetworkIDs, PeerToPeerIdsCarryTheOwnAddress)
{
    NetworkID::SetIncludesPlayerId(true);
    // Must come before the first query, because the id is generated then and takes this address.
    NetworkIDGenerator::SetExternalPlayerID(PlayerID{0x0100007F, 5000});
    Authority a;
    const NetworkID got = a.QueryNetworkID();
    EXPECT_EQ(got.playerId, (PlayerID{0x0100007F, 5000}));
    EXPECT_EQ(NetworkIDGenerator::FindObject(got), &a);
    // The same local id under port 5001 finds nothing, so in this mode the address is part of the
    // key.
    EXPECT_EQ(NetworkIDGenerator::FindObject(NetworkID{PlayerID{0x0100007F, 5001}, got.localId}), nullptr);
    NetworkID::SetIncludesPlayerId(false);
}

} // namespace
