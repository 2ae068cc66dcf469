// Replica managers on real peers over UDP on loopback: one accepting peer and one or two that
// connect to it; every manager adds its connections as participants.
#include "ReplicaFixtures.h"
#include "tests/transport/PeerHarness.h"
#include "transport/Clock.h"
#include "transport/NetPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace Net;

namespace {

// Every peer of a test lives in this one process and so shares one id index, in which one
// object per id can be found. Before a node handles its traffic, the objects of the other
// nodes step aside to parking ids of their own and the node's objects take their ids back.
class IdSpace {
public:
    // The id the object carries at this moment is recorded as its real one, so an object must have
    // its final id before it is added. Parking ids count up from 50000, one per object, and ids
    // used by a test have to stay clear of that range.
    void Add(int node, NetworkIDGenerator* object)
    {
        entries.push_back(Entry{node, object, object->QueryNetworkID(), nextParking++});
    }
    void Enter(int node)
    {
        // The objects of other nodes leave first. An original and its copies share one id, so
        // bringing the own object back before the others have left would make them compete for the
        // same index entry.
        for (const Entry& e : entries)
            if (e.node != node)
                e.object->AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, e.parking});
        // Parking may have taken a shared id's entry away: every own object registers afresh.
        for (const Entry& e : entries)
            if (e.node == node) {
                // The detour over the parking id makes the next assignment a real change of id,
                // even for an object that already carries its real one.
                e.object->AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, e.parking});
                e.object->AssignNetworkID(e.real);
            }
    }

private:
    struct Entry {
        int node;
        NetworkIDGenerator* object;
        NetworkID real;
        std::uint16_t parking;
    };
    std::vector<Entry> entries;
    std::uint16_t nextParking = 50000;
};

struct Node;
// The manager's callbacks are plain functions and receive just the manager; this map leads them
// back to the node that owns it.
std::map<ReplicaManager*, Node*> nodes;

struct Node {
    Node(int index, IdSpace& space);
    // The peer is stopped before its plugin is taken away, and both happen before any member is
    // destroyed. The copies are declared after the manager and therefore go before it.
    ~Node()
    {
        peer.Disconnect(0);
        peer.RemovePlugin(&manager);
        nodes.erase(&manager);
    }

    // Finds the copy by the local id stored beside it, not by the id the copy carries, since that
    // is a parking id while the test acts on the host. The original must have its real id at the
    // time of the call, which Pump sees to by entering node 0 last. Returns null until the copy
    // has been constructed.
    TestReplica* CopyOf(TestReplica& original)
    {
        const NetworkID id = original.QueryNetworkID();
        for (auto& copy : copies)
            if (copy.first == id.localId)
                return copy.second.get();
        return nullptr;
    }
    int Notices(std::uint8_t id) const
    {
        int n = 0;
        for (int got : notices)
            n += got == id;
        return n;
    }

    int index;
    IdSpace& space;
    NetPeer peer;
    ReplicaManager manager;
    // The key is the local id at construction time. It is kept apart from the copy because IdSpace
    // changes the copy's own id back and forth.
    std::vector<std::pair<std::uint16_t, std::unique_ptr<TestReplica>>> copies;
    // Answers OnConstruction gives before it starts saying done; a test that leaves this empty
    // gets its copies at the first attempt.
    std::deque<ReplicaReturnResult> constructionResults;
    std::vector<std::string> events;
    // First byte of each packet that came out of Receive, or -1 for an empty one, which no id
    // passed to Notices can match.
    std::vector<int> notices;
    std::vector<std::string> log;
};

ReplicaReturnResult OnConstruction(BitStream* in, NetTime, NetworkID id, PlayerID, ReplicaManager* manager)
{
    // Runs inside this node's Receive, while Pump has the node's ids in place.
    Node* node = nodes[manager];
    const ReplicaReturnResult result = TestReplica::Next(node->constructionResults);
    // Any other answer leaves before the stream is read and before a copy exists, so a
    // construction that is offered again starts from nothing.
    if (result != REPLICA_PROCESS_DONE)
        return result;
    std::uint32_t value = 0;
    if (!in->Read(value))
        return REPLICA_CANCEL_PROCESS;
    auto copy = std::make_unique<TestReplica>(false);
    // The id comes before both registrations below, because IdSpace::Add records whatever id the
    // object has as its real one.
    copy->AssignNetworkID(id);
    copy->value = value;
    manager->RegisterReplica(copy.get());
    node->space.Add(node->index, copy.get());
    node->events.push_back("construct " + std::to_string(value));
    // The manager and the id space keep raw pointers to the copy. They stay good when the vector
    // grows, since the object itself remains where it was on the heap.
    node->copies.emplace_back(id.localId, std::move(copy));
    return REPLICA_PROCESS_DONE;
}

ReplicaReturnResult SendDownloadComplete(BitStream*, NetTime, PlayerID, ReplicaManager*)
{
    return REPLICA_PROCESS_DONE;
}

ReplicaReturnResult ReceiveDownloadComplete(BitStream*, PlayerID, ReplicaManager* manager)
{
    // Goes into the same list as the constructions, so that a test can check that the notice came
    // after them.
    nodes[manager]->events.push_back("download");
    return REPLICA_PROCESS_DONE;
}

Node::Node(int index, IdSpace& space) : index(index), space(space)
{
    // The map, the log function and the peer's plugin list all refer to this node by address, so a
    // Node must not move; the fixture holds its nodes by unique_ptr for that reason.
    nodes[&manager] = this;
    manager.SetAutoAddParticipants(true);
    manager.SetConstructionCallback(OnConstruction);
    manager.SetDownloadCompleteCallbacks(SendDownloadComplete, ReceiveDownloadComplete);
    manager.SetLogFunction([this](const char* line) { log.emplace_back(line); });
    peer.AddPlugin(&manager);
}

// An update from a peer that speaks the messages directly, for an object it never constructs:
// the receiver holds it, with 404 bytes behind its header.
bool SendUpdateOfFourHundredBytes(NetPeer& sender, PlayerID to, std::uint32_t value)
{
    BitStream update;
    update.Write(static_cast<std::uint8_t>(ID_REPLICA_MANAGER_SERIALIZE));
    // The tests that use this register no object on the host, so the id finds nothing there and
    // the message has to wait.
    update.Write(NetworkID{UNASSIGNED_PLAYER_ID, 4321});
    update.Write(value);
    const std::vector<unsigned char> filler(400, 0x5A);
    update.Write(filler.data(), static_cast<unsigned>(filler.size()));
    // Reliable and ordered on a single channel, so the updates of one sender arrive in the order
    // they were sent.
    return sender.Send(&update, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, to, false);
}

// Node 0 accepts; the others connect to it.
class ReplicaLoopback : public ::testing::Test {
protected:
    // Brings up count nodes and returns once the links are participants on both ends. The host has
    // to be initialized first, as the others read the port to connect to from it.
    void Start(int count, bool initialScope)
    {
        // A node's index equals its place in the list, and IdSpace uses it to tell whose objects
        // are whose.
        for (int i = 0; i < count; ++i)
            all.push_back(std::make_unique<Node>(i, space));
        Node& host = *all[0];
        host.manager.SetInitialScope(initialScope);
        host.peer.SetMaximumIncomingConnections(4);
        ASSERT_TRUE(host.peer.Initialize(4, 0, 1, testHost()));
        for (int i = 1; i < count; ++i) {
            ASSERT_TRUE(all[i]->peer.Initialize(1, 0, 1, testHost()));
            ASSERT_TRUE(all[i]->peer.Connect(testHost(), host.peer.GetInternalID().Port, nullptr, 0));
        }
        // Both ends are awaited, since one side can learn of the link before the other. With a
        // count of 1 there is nothing to wait for: the host's 0 participants already equal count -
        // 1.
        ASSERT_TRUE(Pump([&] {
            for (int i = 1; i < count; ++i)
                if (all[i]->manager.CountParticipants() != 1)
                    return false;
            return host.manager.CountParticipants() == static_cast<unsigned>(count - 1);
        }));
        // The host has no entry here, so addresses[i - 1] belongs to all[i].
        for (int i = 1; i < count; ++i)
            addresses.push_back(Address(*all[i]));
    }
    // Whom the host sees for a node.
    PlayerID Address(Node& node)
    {
        const PlayerID own = node.peer.GetInternalID();
        return loopback(own.Port);
    }
    // Runs each node's receive (which updates its manager) until done holds or 5 s passed.
    bool Pump(const std::function<bool()>& done)
    {
        // One full round over all nodes runs before done is asked the first time, and done is
        // asked once more before the time limit can end the wait. A condition may therefore have
        // side effects that should happen once per round.
        const NetTime start = GetUptimeMs();
        for (;;) {
            for (auto& node : all) {
                // Receive runs the manager, which looks objects up by id, so the node's own
                // objects must hold their ids before it is called.
                space.Enter(node->index);
                while (Packet* packet = node->peer.Receive()) {
                    // Messages the manager consumes do not get here; connection notices do.
                    node->notices.push_back(packet->length > 0 ? packet->data[0] : -1);
                    node->peer.DeallocatePacket(packet);
                }
            }
            space.Enter(0); // the test acts on the host
            if (done())
                return true;
            if (GetUptimeMs() - start > 5000)
                return false;
            // Leaves the peers' own threads time to move packets between two rounds.
            SleepMilliseconds(2);
        }
    }
    ReplicaManager& Manager() { return all[0]->manager; }
    TestReplica& Original(std::uint32_t value)
    {
        // The fixture owns the original, so the returned reference stays valid as more are added.
        // A test may go on changing the value: it is read when a message is written, not when the
        // message is asked for.
        originals.push_back(std::make_unique<TestReplica>());
        TestReplica& replica = *originals.back();
        replica.value = value;
        space.Add(0, &replica);
        return replica;
    }

    // Holds raw pointers to originals and copies. It is declared first and so outlives both.
    IdSpace space;
    std::vector<std::unique_ptr<TestReplica>> originals;
    std::vector<std::unique_ptr<Node>> all; // destroyed before the originals
    std::vector<PlayerID> addresses;
};

TEST_F(ReplicaLoopback, ConstructionReachesEveryParticipant)
{
    Start(3, false);
    TestReplica& replica = Original(7);
    // No participant is named and broadcast is on, so the construction goes to both.
    all[0]->manager.Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    // Two events per node: one construction and the download notice behind it.
    ASSERT_TRUE(Pump([&] { return all[1]->events.size() == 2 && all[2]->events.size() == 2; }));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(all[i]->events, (std::vector<std::string>{"construct 7", "download"}));
        ASSERT_NE(all[i]->CopyOf(replica), nullptr);
        EXPECT_TRUE(all[0]->manager.ConstructedFor(&replica, addresses[i - 1]));
        // Constructed but out of scope, because the host started with an initial scope of false.
        EXPECT_FALSE(all[0]->manager.InScopeFor(&replica, addresses[i - 1]));
    }
}

TEST_F(ReplicaLoopback, ALaterAnswerHoldsBackTheDownloadComplete)
{
    Start(2, false);
    TestReplica& first = Original(1);
    TestReplica& second = Original(2);
    // The second object goes out at the fourth offer, after three refusals, while the first can
    // leave at once. The receiver must still end with both constructions followed by one download
    // notice.
    second.construction = {REPLICA_PROCESS_LATER, REPLICA_PROCESS_LATER, REPLICA_PROCESS_LATER};
    all[0]->manager.Construct(&first, false, addresses[0], false);
    all[0]->manager.Construct(&second, false, addresses[0], false);
    ASSERT_TRUE(Pump([&] { return all[1]->events.size() == 3; }));
    EXPECT_EQ(all[1]->events.back(), "download");
    EXPECT_TRUE(second.construction.empty());
}

TEST_F(ReplicaLoopback, ScopeInAndOutCollapse)
{
    Start(2, false);
    TestReplica& replica = Original(3);
    Manager().Construct(&replica, false, addresses[0], false);
    ASSERT_TRUE(Pump([&] { return all[1]->CopyOf(replica) != nullptr; }));
    TestReplica* copy = all[1]->CopyOf(replica);

    // In, out and in again before the manager runs. The copy should see a single scope message,
    // and its update carries 4 rather than 3 because the value is read on sending.
    Manager().SetScope(&replica, true, addresses[0], false);
    Manager().SetScope(&replica, false, addresses[0], false);
    replica.value = 4;
    Manager().SetScope(&replica, true, addresses[0], false);
    ASSERT_TRUE(Pump([&] { return !copy->updatesReceived.empty(); }));
    EXPECT_EQ(copy->scopesReceived, (std::vector<bool>{true}));
    EXPECT_EQ(copy->updatesReceived, (std::vector<std::uint32_t>{4}));

    // In and out again before an update: the two requests become one, out.
    Manager().SetScope(&replica, true, addresses[0], false);
    Manager().SetScope(&replica, false, addresses[0], false);
    // A second scope message is awaited, not an update: leaving scope brings none.
    ASSERT_TRUE(Pump([&] { return copy->scopesReceived.size() == 2; }));
    EXPECT_EQ(copy->scopesReceived, (std::vector<bool>{true, false}));
    EXPECT_FALSE(Manager().InScopeFor(&replica, addresses[0]));
}

TEST_F(ReplicaLoopback, SerializeOnlyReachesParticipantsInScope)
{
    Start(3, false);
    TestReplica& replica = Original(0);
    Manager().Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    ASSERT_TRUE(Pump([&] { return all[1]->CopyOf(replica) && all[2]->CopyOf(replica); }));
    TestReplica* inScope = all[1]->CopyOf(replica);
    TestReplica* outOfScope = all[2]->CopyOf(replica);

    Manager().SetScope(&replica, true, addresses[0], false);
    // Entering scope brings a first update by itself, here with the value 0.
    ASSERT_TRUE(Pump([&] { return inScope->updatesReceived.size() == 1; }));
    replica.value = 1;
    // A broadcast, although the second participant is not in scope yet; the value 1 may reach the
    // first one alone.
    Manager().SignalSerializeNeeded(&replica, UNASSIGNED_PLAYER_ID, true);
    ASSERT_TRUE(Pump([&] { return inScope->updatesReceived.size() == 2; }));
    // Messages to one participant keep their order: the later value arriving first at the
    // other shows the earlier one never went there.
    replica.value = 2;
    Manager().SetScope(&replica, true, addresses[1], false);
    ASSERT_TRUE(Pump([&] { return !outOfScope->updatesReceived.empty(); }));
    // The value 2 was not signalled to the first participant, so its list ends at 1.
    EXPECT_EQ(inScope->updatesReceived, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(outOfScope->updatesReceived, (std::vector<std::uint32_t>{2}));
}

TEST_F(ReplicaLoopback, DestructKeepsTheRegistrationWhileAnotherParticipantHoldsIt)
{
    Start(3, true);
    TestReplica& replica = Original(5);
    Manager().Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    ASSERT_TRUE(Pump([&] { return all[1]->CopyOf(replica) && all[2]->CopyOf(replica); }));
    TestReplica* first = all[1]->CopyOf(replica);
    TestReplica* second = all[2]->CopyOf(replica);

    // Addressed to one participant, so the other still holds the object and the manager keeps it
    // registered.
    Manager().Destruct(&replica, addresses[0], false);
    ASSERT_TRUE(Pump([&] { return first->destructionsReceived == 1; }));
    EXPECT_EQ(Manager().CountReplicas(), 1u);
    EXPECT_FALSE(Manager().ConstructedFor(&replica, addresses[0]));
    EXPECT_TRUE(Manager().ConstructedFor(&replica, addresses[1]));

    replica.value = 6;
    Manager().SignalSerializeNeeded(&replica, UNASSIGNED_PLAYER_ID, true);
    // With an initial scope of true the construction brought no update of its own, so the single
    // one counted comes from the signal.
    ASSERT_TRUE(Pump([&] { return second->updatesReceived.size() == 1; }));
    EXPECT_TRUE(first->updatesReceived.empty());

    // The serialize request for the first participant waits for a construction there; a
    // broadcast takes it away with the rest.
    Manager().Destruct(&replica, UNASSIGNED_PLAYER_ID, true);
    ASSERT_TRUE(Pump([&] { return second->destructionsReceived == 1; }));
    // The first participant no longer held the object, so the broadcast sends it no second
    // destruction.
    EXPECT_EQ(first->destructionsReceived, 1);
    EXPECT_EQ(Manager().CountReplicas(), 0u);
}

TEST_F(ReplicaLoopback, ReceivedMessagesKeepTheirOrderBehindAHeldConstruction)
{
    Start(2, true);
    // The receiver refuses the construction six times. Updates that arrive meanwhile have no
    // object yet and must queue behind it.
    all[1]->constructionResults.assign(6, REPLICA_PROCESS_LATER);
    TestReplica& replica = Original(100);
    // A repeat sends an update and asks for the next straight away: 20 repeats and the final done
    // make 21 updates, with the values 100 to 120.
    replica.update.assign(20, REPLICA_PROCESS_REPEAT);
    Manager().Construct(&replica, false, addresses[0], false);
    Manager().SignalSerializeNeeded(&replica, addresses[0], false);
    ASSERT_TRUE(Pump([&] {
        TestReplica* copy = all[1]->CopyOf(replica);
        return copy && copy->updatesReceived.size() == 21;
    }));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t v = 100; v <= 120; ++v)
        expected.push_back(v);
    EXPECT_EQ(all[1]->CopyOf(replica)->updatesReceived, expected);
    EXPECT_EQ(all[1]->events.front(), "construct 100");
    EXPECT_TRUE(all[1]->constructionResults.empty());
}

TEST_F(ReplicaLoopback, AParticipantPastTheQueueLimitIsClosed)
{
    Start(2, true);
    Node& receiver = *all[1];
    receiver.manager.SetMaxHeldMessages(5);
    // Far more refusals than Pump can use up in its 5 seconds of 2 ms pauses, so the construction
    // stays held to the end.
    receiver.constructionResults.assign(100000, REPLICA_PROCESS_LATER);
    TestReplica& replica = Original(1);
    // Ten repeats give 11 updates, which with the construction make 12 messages against a limit of
    // 5.
    replica.update.assign(10, REPLICA_PROCESS_REPEAT);
    Manager().Construct(&replica, false, addresses[0], false);
    Manager().SignalSerializeNeeded(&replica, addresses[0], false);
    ASSERT_TRUE(Pump([&] {
        return all[0]->Notices(ID_DISCONNECTION_NOTIFICATION) == 1 && receiver.manager.CountParticipants() == 0;
    }));
    EXPECT_EQ(Manager().CountParticipants(), 0u);
    // One line only: what still arrives after the closing comes from a stranger and is not
    // reported again.
    ASSERT_EQ(receiver.log.size(), 1u);
    EXPECT_NE(receiver.log[0].find("held more than 5"), std::string::npos);
    EXPECT_TRUE(receiver.copies.empty());
}

TEST_F(ReplicaLoopback, AParticipantHoldingTooManyBytesIsClosed)
{
    Start(1, true);
    Node& host = *all[0];
    host.manager.SetMaxHeldBytes(1024);
    // A peer of its own that speaks the messages directly: updates of 400 bytes each for an object
    // it never constructs, so the host holds every one.
    NetPeer sender;
    ASSERT_TRUE(sender.Initialize(1, 0, 1, testHost()));
    ASSERT_TRUE(sender.Connect(testHost(), host.peer.GetInternalID().Port, nullptr, 0));
    ASSERT_TRUE(Pump([&] { return host.manager.CountParticipants() == 1; }));
    const PlayerID hostAddress = loopback(host.peer.GetInternalID().Port);
    // Three updates carry 3 * 404 = 1212 bytes behind their headers, past the limit of 1024 even
    // without the overhead of holding them.
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(SendUpdateOfFourHundredBytes(sender, hostAddress, i));
    ASSERT_TRUE(Pump([&] { return host.manager.CountParticipants() == 0; }));
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("held more than 1024 bytes"), std::string::npos) << host.log[0];
    // This peer is not a Node, so no destructor of the fixture disconnects it.
    sender.Disconnect(0);
}

TEST_F(ReplicaLoopback, TheParticipantThatWouldPassTheOverallLimitIsClosed)
{
    Start(1, true);
    Node& host = *all[0];
    // Room for two of the first one's updates, not for a third.
    const std::size_t limit = 2 * (400 + ReplicaManager::kHeldMessageOverhead) + 200;
    // Two held updates take 2 * (404 + overhead), which is 8 bytes more than the first term of the
    // limit and leaves 192 bytes; a third needs at least 404.
    host.manager.SetMaxTotalHeldBytes(limit);
    // Two peers of their own, each within its own limit; the host holds every update they send
    // for an object never constructed.
    NetPeer first, second;
    for (NetPeer* sender : {&first, &second}) {
        ASSERT_TRUE(sender->Initialize(1, 0, 1, testHost()));
        ASSERT_TRUE(sender->Connect(testHost(), host.peer.GetInternalID().Port, nullptr, 0));
    }
    ASSERT_TRUE(Pump([&] { return host.manager.CountParticipants() == 2; }));
    const PlayerID hostAddress = loopback(host.peer.GetInternalID().Port);
    auto send = [&](NetPeer& sender, std::uint32_t value) {
        return SendUpdateOfFourHundredBytes(sender, hostAddress, value);
    };
    const PlayerID secondAddress = loopback(second.GetInternalID().Port);
    ASSERT_TRUE(send(first, 0));
    ASSERT_TRUE(send(first, 1));
    // The host must hold both before the other peer sends. Otherwise the second peer's update
    // could come in earlier and the first peer would be the one to pass the limit.
    ASSERT_TRUE(Pump([&] {
        const ParticipantStruct* p = host.manager.FindParticipant(loopback(first.GetInternalID().Port));
        return p && p->pendingMessages.Size() == 2;
    }));
    ASSERT_TRUE(send(second, 0));
    // The second peer holds less than the first, yet it goes, because its message is the one that
    // does not fit.
    ASSERT_TRUE(Pump([&] { return host.manager.FindParticipant(secondAddress) == nullptr; }));
    EXPECT_EQ(host.manager.CountParticipants(), 1u);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find(secondAddress.FormatAddress(true)), std::string::npos) << host.log[0];
    EXPECT_NE(host.log[0].find(std::to_string(limit) + " bytes"), std::string::npos) << host.log[0];
    first.Disconnect(0);
    second.Disconnect(0);
}

TEST_F(ReplicaLoopback, ALinkClosedOnThePeersThreadDropsItsParticipant)
{
    Start(3, true);
    TestReplica& replica = Original(1);
    Manager().Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    ASSERT_TRUE(Pump([&] { return all[1]->CopyOf(replica) && all[2]->CopyOf(replica); }));
    // Closed without a notice: the peer's own thread reports it while updates keep going.
    all[0]->peer.CloseConnection(addresses[0], false);
    // Asking for more than five rounds keeps updates flowing around the moment the closed link is
    // reported.
    int rounds = 0;
    ASSERT_TRUE(Pump([&] {
        // The condition runs once per round, so every round asks for fresh updates. Assigning
        // replaces any repeats left over instead of piling them up.
        replica.update.assign(3, REPLICA_PROCESS_REPEAT);
        Manager().SignalSerializeNeeded(&replica, UNASSIGNED_PLAYER_ID, true);
        return ++rounds > 5 && Manager().CountParticipants() == 1;
    }));
    EXPECT_EQ(Manager().FindParticipant(addresses[0]), nullptr);
    EXPECT_TRUE(Manager().ConstructedFor(&replica, addresses[1]));
    EXPECT_EQ(Manager().CountReplicas(), 1u);
}

} // namespace
