// The replica manager's participants, destruction and received messages over a socketless peer.
#include "ReplicaFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace Net;

namespace {

// What the callbacks of one manager did; callbacks are plain functions, so they find it by the
// manager they are given.
struct Callbacks {
    // Answers handed out one by one by OnConstruction; once they are used up it answers done.
    std::deque<ReplicaReturnResult> constructionResults;
    // Filled together with constructedValues, and just for constructions that were answered with
    // done and had a readable value.
    std::vector<NetworkID> constructed;
    std::vector<std::uint32_t> constructedValues;
    std::deque<ReplicaReturnResult> sendResults;
    int downloadsSent = 0;
    int downloadsReceived = 0;
};
// An entry appears at the first use of a manager. The fixture erases it again, so a later manager
// at the same address does not inherit old answers or counts.
std::map<ReplicaManager*, Callbacks> callbacks;

ReplicaReturnResult OnConstruction(BitStream* in, NetTime, NetworkID id, PlayerID, ReplicaManager* manager)
{
    Callbacks& c = callbacks[manager];
    const ReplicaReturnResult result = TestReplica::Next(c.constructionResults);
    std::uint32_t value = 0;
    // A refused construction leaves the stream unread and records nothing, so the lists show
    // completed ones and not attempts.
    if (result == REPLICA_PROCESS_DONE && in->Read(value)) {
        c.constructed.push_back(id);
        c.constructedValues.push_back(value);
    }
    return result;
}

ReplicaReturnResult SendDownloadComplete(BitStream* out, NetTime, PlayerID, ReplicaManager* manager)
{
    // The byte is written before the answer is known, so an answer of later leaves a begun message
    // behind that must not be sent.
    out->Write(static_cast<std::uint8_t>(0x5A));
    Callbacks& c = callbacks[manager];
    const ReplicaReturnResult result = TestReplica::Next(c.sendResults);
    // Adds 1 for done and 0 for any other answer, so refused offers are not counted.
    c.downloadsSent += result == REPLICA_PROCESS_DONE;
    return result;
}

ReplicaReturnResult ReceiveDownloadComplete(BitStream*, PlayerID, ReplicaManager* manager)
{
    ++callbacks[manager].downloadsReceived;
    return REPLICA_PROCESS_DONE;
}

class ReplicaManagerTest : public ::testing::Test {
protected:
    // The manager is told of the peer directly and no network runs. Nothing happens between a
    // test's own calls, which is why the tests call Update and Deliver themselves.
    ReplicaManagerTest() { manager.OnAdded(&peer); }
    ~ReplicaManagerTest() override { callbacks.erase(&manager); }

    // Builds the bytes of a received message: an optional time stamp of 1 + 4 bytes, the message
    // id, the network id in the form that message uses, and a 4-byte value as its content.
    std::vector<unsigned char> Message(std::uint8_t id, NetworkID networkId, std::uint32_t value,
                                       bool stamped = false, NetTime time = 0)
    {
        BitStream s;
        if (stamped) {
            s.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
            s.Write(static_cast<std::uint32_t>(time));
        }
        s.Write(id);
        // A construction says in one bit whether an id follows, which leaves everything behind it
        // one bit off the byte boundary.
        if (id == ID_REPLICA_MANAGER_CONSTRUCTION)
            s.Write(networkId != UNASSIGNED_NETWORK_ID);
        // A download complete carries no network id, and a construction leaves it out when its bit
        // is false. Other messages write it even when it is unassigned, which the refused messages
        // below rely on.
        if (id != ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE &&
            (id != ID_REPLICA_MANAGER_CONSTRUCTION || networkId != UNASSIGNED_NETWORK_ID))
            s.Write(networkId);
        s.Write(value);
        // The byte count rounds up, so a construction ends with a few padding bits behind its
        // value.
        return std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
    }
    // Gives 0 for an unknown participant as well as for one that holds nothing, so tests that
    // expect a closing ask FindParticipant too.
    std::size_t Held(PlayerID who)
    {
        ParticipantStruct* p = manager.FindParticipant(who);
        return p ? p->pendingMessages.Size() : 0;
    }

    RecordingPeer peer;
    ReplicaManager manager;
    const PlayerID a = Participant(4001), b = Participant(4002), c = Participant(4003);
};

TEST_F(ReplicaManagerTest, ConstructBroadcastReachesEveryParticipant)
{
    manager.SetInitialScope(true);
    // Added out of order on purpose: the sends below come out as a, b, c.
    for (PlayerID who : {c, a, b})
        manager.AddParticipant(who);
    manager.AddParticipant(a); // once only
    EXPECT_EQ(manager.CountParticipants(), 3u);
    TestReplica replica;
    manager.Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    // Construct merely queues one command per participant; nothing is sent before Update.
    for (PlayerID who : {a, b, c})
        EXPECT_EQ(manager.FindParticipant(who)->commands.Size(), 1u);
    manager.Update(&peer);
    ASSERT_EQ(peer.sent.size(), 3u);
    // In participant order.
    EXPECT_EQ(peer.sent[0].target, a);
    EXPECT_EQ(peer.sent[1].target, b);
    EXPECT_EQ(peer.sent[2].target, c);
    for (PlayerID who : {a, b, c}) {
        EXPECT_TRUE(manager.ConstructedFor(&replica, who));
        EXPECT_TRUE(manager.InScopeFor(&replica, who));
    }
    // The message: id, the has-id bit, the id, the object's bits.
    BitStream s(peer.sent[0].bytes.data(), static_cast<unsigned>(peer.sent[0].bytes.size()), false);
    // The variables start with values other than the expected ones, such as 1 for a value that
    // should read as 0, so a read that stores nothing is noticed.
    std::uint8_t id = 0;
    bool hasId = false;
    NetworkID networkId{};
    std::uint32_t value = 1;
    ASSERT_TRUE(s.Read(id) && s.Read(hasId) && s.Read(networkId) && s.Read(value));
    EXPECT_EQ(id, ID_REPLICA_MANAGER_CONSTRUCTION);
    EXPECT_TRUE(hasId);
    EXPECT_TRUE(networkId == replica.QueryNetworkID());
    EXPECT_EQ(value, 0u);
}

TEST_F(ReplicaManagerTest, BroadcastSkipsTheNamedParticipant)
{
    for (PlayerID who : {a, b, c})
        manager.AddParticipant(who);
    TestReplica replica;
    // With broadcast on, the named participant is the exception and not the target.
    manager.Construct(&replica, false, b, true);
    manager.Update(&peer);
    EXPECT_TRUE(manager.ConstructedFor(&replica, a));
    EXPECT_FALSE(manager.ConstructedFor(&replica, b));
    EXPECT_TRUE(manager.ConstructedFor(&replica, c));
}

TEST_F(ReplicaManagerTest, TimeStampedConstructionAndUpdate)
{
    manager.SetInitialScope(true);
    manager.AddParticipant(a);
    TestReplica replica;
    replica.stampConstruction = true;
    replica.stampUpdate = true;
    manager.Construct(&replica, false, a, false);
    manager.SignalSerializeNeeded(&replica, a, false);
    manager.Update(&peer);
    // 57 is the construction and 60 the update. Ids looks behind the time stamp, while the raw
    // first byte checked below is the stamp's own id.
    ASSERT_EQ(peer.Ids(), (std::vector<int>{57, 60}));
    for (const RecordingPeer::Sent& s : peer.sent)
        EXPECT_EQ(s.bytes[0], ID_TIMESTAMP);
}

TEST_F(ReplicaManagerTest, ALaterConstructionHoldsBackTheDownloadComplete)
{
    manager.SetDownloadCompleteCallbacks(SendDownloadComplete, nullptr);
    manager.AddParticipant(a);
    TestReplica first, second;
    // Refused by the first two updates and sent by the third. The first object leaves at once, so
    // one 57 stands alone in between.
    second.construction = {REPLICA_PROCESS_LATER, REPLICA_PROCESS_LATER};
    manager.Construct(&first, false, a, false);
    manager.Construct(&second, false, a, false);
    for (int i = 0; i < 2; ++i)
        manager.Update(&peer);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57}));
    // The wish to send the notice is remembered while a construction is still outstanding.
    EXPECT_TRUE(manager.FindParticipant(a)->downloadCompletePending);
    manager.Update(&peer);
    // The third update sends the construction and then the notice, 61, in the same call.
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57, 57, 61}));
    // A further update must not send the notice again.
    manager.Update(&peer);
    EXPECT_EQ(callbacks[&manager].downloadsSent, 1);
    EXPECT_FALSE(manager.FindParticipant(a)->downloadCompletePending);
}

TEST_F(ReplicaManagerTest, ADownloadCompleteAskedLaterIsOfferedAgain)
{
    manager.SetDownloadCompleteCallbacks(SendDownloadComplete, nullptr);
    // Here the constructions go through and the notice itself is refused once.
    callbacks[&manager].sendResults = {REPLICA_PROCESS_LATER};
    manager.AddParticipant(a);
    TestReplica first, second;
    manager.Construct(&first, false, a, false);
    manager.Construct(&second, false, a, false);
    manager.Update(&peer);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57, 57}));
    // The command queue is empty already, so the pending notice has to be kept apart from the
    // commands; otherwise nothing would lead the manager back to it.
    EXPECT_EQ(manager.FindParticipant(a)->commands.Size(), 0u);
    // Offered again although no command is left.
    manager.Update(&peer);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57, 57, 61}));
    manager.Update(&peer);
    // Two offers were made, but only the one answered with done counts.
    EXPECT_EQ(callbacks[&manager].downloadsSent, 1);
}

TEST_F(ReplicaManagerTest, NewParticipantsGetEveryRegisteredObject)
{
    TestReplica first, second;
    manager.RegisterReplica(&first);
    manager.RegisterReplica(&second);
    // Registering the same object again changes nothing: the count stays at 2.
    manager.RegisterReplica(&second);
    EXPECT_EQ(manager.CountReplicas(), 2u);
    // Set before the participant is added, since the constructions are queued at that moment.
    manager.SetConstructForNewParticipants(true);
    manager.AddParticipant(a);
    EXPECT_EQ(manager.FindParticipant(a)->commands.Size(), 2u);
    manager.Update(&peer);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57, 57}));
}

TEST_F(ReplicaManagerTest, DestructKeepsTheRegistrationWhileAnotherParticipantHoldsIt)
{
    manager.AddParticipant(a);
    manager.AddParticipant(b);
    TestReplica replica;
    manager.Construct(&replica, false, UNASSIGNED_PLAYER_ID, true);
    manager.Update(&peer);
    // Drops the two constructions, so the list below starts with the destruction.
    peer.sent.clear();

    manager.Destruct(&replica, a, false);
    // The destruction, 58, is sent from within Destruct and does not wait for an Update.
    ASSERT_EQ(peer.Ids(), (std::vector<int>{58}));
    EXPECT_EQ(peer.sent[0].target, a);
    EXPECT_FALSE(manager.ConstructedFor(&replica, a));
    EXPECT_TRUE(manager.ConstructedFor(&replica, b));
    EXPECT_EQ(manager.CountReplicas(), 1u);

    manager.Destruct(&replica, b, false);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{58, 58}));
    // The last participant holding the object is gone, and the registration goes with it.
    EXPECT_EQ(manager.CountReplicas(), 0u);
    manager.Destruct(&replica, b, false); // not registered: nothing
    EXPECT_EQ(peer.sent.size(), 2u);
}

TEST_F(ReplicaManagerTest, DestructBeforeTheConstructionWentOutSendsNothing)
{
    manager.AddParticipant(a);
    TestReplica replica;
    manager.Construct(&replica, false, a, false);
    // The construction is still a queued command. Taking it back is enough, as the participant has
    // not heard of the object, and neither message goes out.
    manager.Destruct(&replica, a, false);
    manager.Update(&peer);
    EXPECT_TRUE(peer.sent.empty());
    EXPECT_EQ(manager.CountReplicas(), 0u);
}

TEST_F(ReplicaManagerTest, DestructionNotAllowedIsNotSent)
{
    manager.AddParticipant(a);
    TestReplica replica;
    manager.Construct(&replica, false, a, false);
    manager.Update(&peer);
    manager.DisableInterfaces(&replica, REPLICA_SEND_DESTRUCTION);
    manager.Destruct(&replica, a, false);
    EXPECT_EQ(peer.Ids(), (std::vector<int>{57}));
    // The flag suppresses the message alone; the manager still stops treating the object as
    // constructed there.
    EXPECT_FALSE(manager.ConstructedFor(&replica, a));
}

TEST_F(ReplicaManagerTest, ForgetReplicaRemovesEveryTrace)
{
    manager.AddParticipant(a);
    manager.AddParticipant(b);
    TestReplica replica;
    manager.Construct(&replica, false, a, false);
    manager.Update(&peer);
    // Leaves a waiting command for b, which does not have the object, so that both kinds of trace
    // exist: a constructed object at a and a request at b.
    manager.SetScope(&replica, true, b, false);
    manager.ForgetReplica(&replica);
    EXPECT_EQ(manager.CountReplicas(), 0u);
    EXPECT_FALSE(manager.ConstructedFor(&replica, a));
    EXPECT_EQ(manager.FindParticipant(b)->commands.Size(), 0u);
    // Index 0 is past the end of the now empty list, which answers null.
    EXPECT_EQ(manager.ReplicaAt(0), nullptr);
}

TEST_F(ReplicaManagerTest, ConnectionNoticesAddAndRemoveParticipants)
{
    // Connection notices are passed on even when the manager acts on them, so the application sees
    // them too.
    EXPECT_EQ(Deliver(manager, peer, a, {ID_NEW_INCOMING_CONNECTION}), PLUGIN_PASS);
    EXPECT_EQ(manager.CountParticipants(), 0u); // not switched on
    manager.SetAutoAddParticipants(true);
    EXPECT_EQ(Deliver(manager, peer, a, {ID_NEW_INCOMING_CONNECTION}), PLUGIN_PASS);
    EXPECT_EQ(Deliver(manager, peer, b, {ID_CONNECTION_REQUEST_ACCEPTED}), PLUGIN_PASS);
    EXPECT_EQ(Deliver(manager, peer, c, {ID_NEW_INCOMING_CONNECTION}), PLUGIN_PASS);
    EXPECT_EQ(manager.CountParticipants(), 3u);
    EXPECT_EQ(Deliver(manager, peer, a, {ID_DISCONNECTION_NOTIFICATION}), PLUGIN_PASS);
    EXPECT_EQ(Deliver(manager, peer, b, {ID_CONNECTION_LOST}), PLUGIN_PASS);
    EXPECT_EQ(manager.CountParticipants(), 1u);
    // A link closed on the update thread is dropped on the next call from the receiving thread.
    manager.OnLinkClosed(&peer, c);
    // The closing is just noted at first. The participant list changes in Update, so the other
    // thread does not alter it while it may be in use.
    EXPECT_EQ(manager.CountParticipants(), 1u);
    manager.Update(&peer);
    EXPECT_EQ(manager.CountParticipants(), 0u);
    // A message id the manager does not handle is left to others.
    EXPECT_EQ(Deliver(manager, peer, a, {120, 1, 2}), PLUGIN_PASS);
}

TEST_F(ReplicaManagerTest, ReceivedMessagesReachTheirObject)
{
    manager.SetConstructionCallback(OnConstruction);
    manager.SetDownloadCompleteCallbacks(nullptr, ReceiveDownloadComplete);
    manager.AddParticipant(a);
    TestReplica local(false);
    local.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 700});
    manager.RegisterReplica(&local);
    const NetworkID id = local.QueryNetworkID();

    // The callback records the value but creates no object; id 701 stays unknown, and that is
    // enough for the message to count as handled.
    EXPECT_EQ(Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_CONSTRUCTION, NetworkID{UNASSIGNED_PLAYER_ID, 701}, 5)),
              PLUGIN_DROP);
    EXPECT_EQ(callbacks[&manager].constructedValues, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, id, 77, true, 1234)), PLUGIN_DROP);
    EXPECT_EQ(local.updatesReceived, (std::vector<std::uint32_t>{77}));
    // The stamp in front of the message reaches the object as its time.
    EXPECT_EQ(local.lastTimestamp, 1234u);
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SCOPE_CHANGE, id, 0));
    EXPECT_EQ(local.scopesReceived.size(), 1u);
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_DESTRUCTION, id, 0));
    EXPECT_EQ(local.destructionsReceived, 1);
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE, id, 0));
    EXPECT_EQ(callbacks[&manager].downloadsReceived, 1);
    EXPECT_EQ(Held(a), 0u);

    // Interfaces switched off: the message is consumed and goes nowhere.
    manager.DisableInterfaces(&local, REPLICA_RECEIVE_SERIALIZE | REPLICA_RECEIVE_DESTRUCTION);
    // Same messages as before, now with their interfaces off: the counts stay at 1, and nothing
    // waits for the flags to change.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, id, 78));
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_DESTRUCTION, id, 0));
    EXPECT_EQ(local.updatesReceived.size(), 1u);
    EXPECT_EQ(local.destructionsReceived, 1);
    EXPECT_EQ(Held(a), 0u);
}

// Messages that must be consumed without reaching any object, nor waiting.
struct Refused {
    const char* name;
    std::vector<unsigned char> bytes;
    // False makes the test deliver the row from b, which it does not add as a participant.
    bool fromParticipant = true;
};

TEST_F(ReplicaManagerTest, BadOrStrayMessagesAreConsumedAndDropped)
{
    // Set so that a construction wrongly let through would leave a record to check.
    manager.SetConstructionCallback(OnConstruction);
    manager.AddParticipant(a);
    TestReplica local(false);
    local.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 710});
    manager.RegisterReplica(&local);
    // Registered in the index but not with this manager.
    TestReplica stranger(false);
    stranger.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 711});
    // Has a network id but is not a replica, so a lookup by id finds an object that the manager
    // cannot use.
    struct NotAReplica : NetworkIDGenerator {
        bool IsNetworkIDAuthority() const override { return false; }
    } plain;
    plain.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 712});

    // Two groups: bytes that end before their header is complete, and whole messages with a
    // sender, object or callback that does not fit. In the third row the first bit announces an id
    // that does not follow.
    const std::vector<Refused> rows = {
        {"time stamp cut short", {ID_TIMESTAMP, 1, 2, 3}},
        {"id cut short", {ID_REPLICA_MANAGER_SERIALIZE, 1}},
        {"construction without its id", {ID_REPLICA_MANAGER_CONSTRUCTION, 0x80}},
        {"construction without its bit", {ID_REPLICA_MANAGER_CONSTRUCTION}},
        {"from a stranger", Message(ID_REPLICA_MANAGER_SERIALIZE, local.QueryNetworkID(), 1), false},
        {"not this manager's object", Message(ID_REPLICA_MANAGER_SERIALIZE, stranger.QueryNetworkID(), 1)},
        {"not a replica", Message(ID_REPLICA_MANAGER_SERIALIZE, plain.QueryNetworkID(), 1)},
        {"construction of a known object", Message(ID_REPLICA_MANAGER_CONSTRUCTION, local.QueryNetworkID(), 1)},
        {"serialize without an id", Message(ID_REPLICA_MANAGER_SERIALIZE, UNASSIGNED_NETWORK_ID, 1)},
        {"download complete without a callback", Message(ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE, {}, 1)},
        {"update cut short", Message(ID_REPLICA_MANAGER_SERIALIZE, local.QueryNetworkID(), 1)},
    };
    for (const Refused& row : rows) {
        std::vector<unsigned char> bytes = row.bytes;
        // Takes 2 of the value's 4 bytes away. The header stays whole, so this one gets as far as
        // the object and fails there on reading.
        if (std::string(row.name) == "update cut short")
            bytes.resize(bytes.size() - 2);
        EXPECT_EQ(Deliver(manager, peer, row.fromParticipant ? a : b, bytes), PLUGIN_DROP) << row.name;
        EXPECT_EQ(Held(a), 0u) << row.name;
    }
    EXPECT_TRUE(local.updatesReceived.empty());
    EXPECT_TRUE(stranger.updatesReceived.empty());
    EXPECT_TRUE(callbacks[&manager].constructed.empty());
    // A bad message costs the message, not the connection.
    EXPECT_TRUE(peer.closed.empty());
}

TEST_F(ReplicaManagerTest, MessagesForAnObjectNotYetHereWaitAndKeepTheirOrder)
{
    manager.AddParticipant(a);
    TestReplica known(false);
    known.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 720});
    manager.RegisterReplica(&known);
    const NetworkID laterId{UNASSIGNED_PLAYER_ID, 721};

    // Nothing is registered under this id yet, so the message starts the queue.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, laterId, 1));
    // Could be handled, but waits behind the first.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, known.QueryNetworkID(), 2));
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, laterId, 3, true, 99));
    EXPECT_EQ(Held(a), 3u);
    EXPECT_TRUE(known.updatesReceived.empty());
    // Retries from the front. The first message still has no object, so the one for the known
    // object behind it does not move either.
    manager.Update(&peer);
    EXPECT_EQ(Held(a), 3u);

    // The object arrives (as a construction callback would make it).
    TestReplica later(false);
    later.AssignNetworkID(laterId);
    manager.RegisterReplica(&later);
    // One call empties the queue, since nothing at its front has to wait any longer.
    manager.Update(&peer);
    EXPECT_EQ(Held(a), 0u);
    EXPECT_EQ(later.updatesReceived, (std::vector<std::uint32_t>{1, 3}));
    // The stamp was kept with the held message and not lost in waiting.
    EXPECT_EQ(later.lastTimestamp, 99u);
    EXPECT_EQ(known.updatesReceived, (std::vector<std::uint32_t>{2}));
}

TEST_F(ReplicaManagerTest, AnAnswerOfLaterHoldsTheMessageAndItsSuccessors)
{
    manager.SetConstructionCallback(OnConstruction);
    // The first answer is used up on delivery and the second by the first Update, so the second
    // Update is the one that constructs.
    callbacks[&manager].constructionResults = {REPLICA_PROCESS_LATER, REPLICA_PROCESS_LATER};
    manager.AddParticipant(a);
    TestReplica known(false);
    known.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 730});
    manager.RegisterReplica(&known);
    known.readUpdate = {REPLICA_PROCESS_LATER};

    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_CONSTRUCTION, NetworkID{UNASSIGNED_PLAYER_ID, 731}, 42));
    // The object is here, but the construction in front is held, so this update is not offered to
    // it yet.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, known.QueryNetworkID(), 8));
    EXPECT_EQ(Held(a), 2u);
    manager.Update(&peer); // construction: later again
    EXPECT_EQ(Held(a), 2u);
    manager.Update(&peer); // constructed; the update asks for later once
    EXPECT_EQ(callbacks[&manager].constructedValues, (std::vector<std::uint32_t>{42}));
    // The construction left the queue and the update behind it was tried in the same call. Its
    // single answer of later keeps it for one more round.
    EXPECT_EQ(Held(a), 1u);
    manager.Update(&peer);
    EXPECT_EQ(Held(a), 0u);
    EXPECT_EQ(known.updatesReceived, (std::vector<std::uint32_t>{8}));
}

TEST_F(ReplicaManagerTest, TheHoldBackQueueIsLimited)
{
    std::vector<std::string> log;
    manager.SetLogFunction([&](const char* line) { log.emplace_back(line); });
    EXPECT_EQ(manager.GetMaxHeldMessages(), 1024u);
    manager.SetMaxHeldMessages(4);
    manager.AddParticipant(a);
    manager.AddParticipant(b);
    const NetworkID never{UNASSIGNED_PLAYER_ID, 740};
    // Four messages fill the limit of 4 exactly, which is still allowed; the fifth closes the
    // connection.
    for (std::uint32_t i = 0; i < 4; ++i)
        Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, never, i));
    EXPECT_EQ(Held(a), 4u);
    EXPECT_TRUE(peer.closed.empty());
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, never, 4));
    EXPECT_EQ(manager.FindParticipant(a), nullptr);
    ASSERT_EQ(peer.closed.size(), 1u);
    EXPECT_EQ(peer.closed[0], a);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("127.0.0.1:4001"), std::string::npos);
    // The limit is counted per participant, and b has sent nothing.
    EXPECT_NE(manager.FindParticipant(b), nullptr);
    // The dropped participant's later messages are strays.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, never, 5));
    // Still one: a message from somebody who is no longer a participant closes nothing again.
    EXPECT_EQ(peer.closed.size(), 1u);
}

TEST_F(ReplicaManagerTest, TheHoldBackQueueIsLimitedInBytes)
{
    std::vector<std::string> log;
    manager.SetLogFunction([&](const char* line) { log.emplace_back(line); });
    EXPECT_EQ(manager.GetMaxHeldBytes(), 16u * 1024 * 1024);
    manager.AddParticipant(a);
    manager.AddParticipant(b);
    const NetworkID later{UNASSIGNED_PLAYER_ID, 745};
    // A few messages of 3 MB each: far below the count limit, past the byte limit at the sixth.
    auto big = [&](std::uint32_t value) {
        std::vector<unsigned char> bytes = Message(ID_REPLICA_MANAGER_SERIALIZE, later, value);
        // The filler follows the value, so the object can read its number and leave the rest
        // alone.
        bytes.resize(bytes.size() + 3 * 1024 * 1024, 0xAB);
        return bytes;
    };
    // Five take a little over 15 MiB and stay below the 16 MiB limit; a sixth would bring it to
    // 18.
    for (std::uint32_t i = 0; i < 5; ++i)
        Deliver(manager, peer, a, big(i));
    EXPECT_EQ(Held(a), 5u);

    // Handled messages give their room back.
    TestReplica object(false);
    object.AssignNetworkID(later);
    manager.RegisterReplica(&object);
    manager.Update(&peer);
    EXPECT_EQ(Held(a), 0u);
    EXPECT_EQ(object.updatesReceived, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    // Forgetting the object and giving it another id makes the old id unknown again, so the next
    // messages for it have to wait.
    manager.ForgetReplica(&object);
    object.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 746});

    // The same five fit a second time. Had the first batch not been given back, the very first of
    // these would have passed the limit.
    for (std::uint32_t i = 0; i < 5; ++i)
        Deliver(manager, peer, a, big(i));
    EXPECT_EQ(Held(a), 5u);
    EXPECT_TRUE(peer.closed.empty());
    Deliver(manager, peer, a, big(5));
    EXPECT_EQ(manager.FindParticipant(a), nullptr);
    ASSERT_EQ(peer.closed.size(), 1u);
    EXPECT_EQ(peer.closed[0], a);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("127.0.0.1:4001 held more than 16777216 bytes"), std::string::npos) << log[0];
    EXPECT_NE(manager.FindParticipant(b), nullptr);

    // Settable; one message past the limit alone is enough.
    manager.SetMaxHeldBytes(ReplicaManager::kHeldMessageOverhead + 64);
    // Behind the header are the 4 bytes of the value, so this one counts as overhead + 4 and fits.
    const std::vector<unsigned char> small = Message(ID_REPLICA_MANAGER_SERIALIZE, later, 9);
    Deliver(manager, peer, b, small);
    EXPECT_EQ(Held(b), 1u);
    std::vector<unsigned char> large = small;
    // Now 68 bytes lie behind the header. That is overhead + 68 against a limit of overhead + 64,
    // too much even with an empty queue.
    large.resize(small.size() + 64);
    Deliver(manager, peer, b, large);
    EXPECT_EQ(manager.FindParticipant(b), nullptr);
    EXPECT_EQ(peer.closed.size(), 2u);
}

TEST_F(ReplicaManagerTest, SmallMessagesCountTheRecordsThatHoldThem)
{
    // Each waiting message is a record of its own, far larger than a short update: counting the
    // bytes alone would let a thousand of them hold hundreds of kilobytes against a few counted.
    manager.SetLogFunction([](const char*) {});
    manager.AddParticipant(a);
    // Beyond the 1,024 messages the loop may send, so the byte limit alone can end it.
    manager.SetMaxHeldMessages(100000);
    // The values of 1,024 updates come to just 4096 bytes, so 65536 can be reached only if the
    // record around each one is counted.
    manager.SetMaxHeldBytes(64 * 1024);
    const NetworkID later{UNASSIGNED_PLAYER_ID, 748};
    unsigned delivered = 0;
    while (manager.FindParticipant(a) && delivered < 1024)
        Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, later, delivered++));
    EXPECT_EQ(manager.FindParticipant(a), nullptr) << "1,024 short updates stayed within 64 KiB";
    // The last message delivered is the one that was refused, so one fewer was held at the same
    // time.
    EXPECT_LE(static_cast<std::size_t>(delivered - 1) * sizeof(ReceivedReplicaMessage), 64u * 1024);
    // Closing the participant gives back all that it held.
    EXPECT_EQ(manager.GetTotalHeldBytes(), 0u);
}

TEST_F(ReplicaManagerTest, WhatAllParticipantsHoldIsLimitedTogether)
{
    std::vector<std::string> log;
    manager.SetLogFunction([&](const char* line) { log.emplace_back(line); });
    EXPECT_EQ(manager.GetMaxTotalHeldBytes(), 64u * 1024 * 1024);
    const NetworkID later{UNASSIGNED_PLAYER_ID, 750};
    auto big = [&](std::uint32_t value) {
        std::vector<unsigned char> bytes = Message(ID_REPLICA_MANAGER_SERIALIZE, later, value);
        bytes.resize(bytes.size() + 3 * 1024 * 1024, 0xCD);
        return bytes;
    };
    // The rest behind the header (the value and the filler) and the record that holds it.
    const std::size_t each = 3 * 1024 * 1024 + 4 + ReplicaManager::kHeldMessageOverhead;
    std::vector<PlayerID> five;
    // Five participants are needed: one alone would meet its own 16 MiB limit long before the
    // shared one.
    for (std::uint16_t port = 4101; port <= 4105; ++port) {
        five.push_back(Participant(port));
        manager.AddParticipant(five.back());
    }
    // Each of four holds five messages, within its own limit: 60 MiB together.
    for (std::size_t p = 0; p < 4; ++p)
        for (std::uint32_t i = 0; i < 5; ++i)
            Deliver(manager, peer, five[p], big(i));
    Deliver(manager, peer, five[4], big(0));
    // 21 messages of 3 MiB are 63 MiB, and their small additions still fit below 64.
    EXPECT_EQ(manager.GetTotalHeldBytes(), 21 * each);
    EXPECT_TRUE(peer.closed.empty());
    // The fifth one's second message would pass 64 MiB: that participant goes, the others keep theirs.
    Deliver(manager, peer, five[4], big(1));
    // A 22nd message would make 66 MiB. Its sender is closed although it held just one message.
    EXPECT_EQ(manager.FindParticipant(five[4]), nullptr);
    ASSERT_EQ(peer.closed.size(), 1u);
    EXPECT_EQ(peer.closed[0], five[4]);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("127.0.0.1:4105"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("67108864 bytes"), std::string::npos) << log[0];
    for (std::size_t p = 0; p < 4; ++p)
        EXPECT_EQ(Held(five[p]), 5u);
    // The fifth one's held message is released with it, which takes the total from 21 to 20.
    EXPECT_EQ(manager.GetTotalHeldBytes(), 20 * each);

    // Room comes back as messages are handled and as participants leave.
    TestReplica object(false);
    object.AssignNetworkID(later);
    manager.RegisterReplica(&object);
    // The four queues all wait for the same object, so a single call handles their 20 messages.
    manager.Update(&peer);
    EXPECT_EQ(manager.GetTotalHeldBytes(), 0u);
    manager.ForgetReplica(&object);
    object.AssignNetworkID(NetworkID{UNASSIGNED_PLAYER_ID, 751});

    // Room for exactly three; reaching the limit is allowed, passing it is not.
    manager.SetMaxTotalHeldBytes(3 * each);
    Deliver(manager, peer, five[0], big(0));
    Deliver(manager, peer, five[0], big(1));
    Deliver(manager, peer, five[1], big(0));
    EXPECT_EQ(manager.GetTotalHeldBytes(), 3 * each);
    manager.RemoveParticipant(five[0]);
    // Removing the participant frees its two messages and leaves the one of five[1].
    EXPECT_EQ(manager.GetTotalHeldBytes(), each);
    Deliver(manager, peer, five[2], big(0));
    Deliver(manager, peer, five[2], big(1));
    // The total is back at three without a new closing; the one counted is the fifth participant's
    // from above.
    EXPECT_EQ(peer.closed.size(), 1u);
    Deliver(manager, peer, five[1], big(1));
    EXPECT_EQ(manager.FindParticipant(five[1]), nullptr);
    EXPECT_EQ(peer.closed.size(), 2u);
    // five[1] goes with the message it held, and the two of five[2] remain.
    EXPECT_EQ(manager.GetTotalHeldBytes(), 2 * each);
    manager.Clear();
    EXPECT_EQ(manager.GetTotalHeldBytes(), 0u);
}

TEST_F(ReplicaManagerTest, AHeldMessageKeepsEveryBitAtAnyAlignment)
{
    manager.AddParticipant(a);
    // A message for an object not here yet: everything behind it waits too.
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, NetworkID{UNASSIGNED_PLAYER_ID, 760}, 0));
    // Constructions leave the rest one bit past a byte boundary, updates on one; the rests end on
    // every bit of a byte and cross the copy's chunks.
    std::vector<std::vector<unsigned char>> sent;
    // A fixed seed gives the same bits in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (bool stamped : {false, true})
        for (std::uint8_t id : {ID_REPLICA_MANAGER_CONSTRUCTION, ID_REPLICA_MANAGER_SERIALIZE})
            for (int restBits : {0, 1, 7, 8, 9, 63, 4096 * 8 - 1, 4096 * 8 + 5, 3 * 4096 * 8 + 15}) {
                BitStream s;
                if (stamped) {
                    s.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
                    s.Write(static_cast<std::uint32_t>(77));
                }
                s.Write(id);
                if (id == ID_REPLICA_MANAGER_CONSTRUCTION)
                    s.Write(true);
                s.Write(NetworkID{UNASSIGNED_PLAYER_ID, 761});
                // Irregular bits make a shifted or dropped one show up, which a constant filler
                // could hide.
                for (int bit = 0; bit < restBits; ++bit) {
                    seed = seed * 1103515245u + 12345u;
                    s.Write(((seed >> 16) & 1) != 0);
                }
                // The byte count rounds up, so the receiver sees up to 7 padding bits as part of
                // the rest. The reference below is taken from these same bytes and includes them
                // too.
                sent.emplace_back(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
                Deliver(manager, peer, a, sent.back());
            }
    ParticipantStruct* p = manager.FindParticipant(a);
    ASSERT_NE(p, nullptr);
    // One more than was collected: the message that blocks the queue sits at index 0, so sent[i]
    // is held at i + 1.
    ASSERT_EQ(p->pendingMessages.Size(), sent.size() + 1);
    // Written once just to learn how many bits a network id takes in a stream.
    BitStream idForm;
    idForm.Write(NetworkID{UNASSIGNED_PLAYER_ID, 761});
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The reference: the same rest taken one bit at a time.
        BitStream in(sent[i].data(), static_cast<unsigned>(sent[i].size()), false);
        const bool stamped = sent[i][0] == ID_TIMESTAMP;
        // A time stamp fills bytes 0 to 4, so the message id is then at byte 5.
        const std::uint8_t id = sent[i][stamped ? 5 : 0];
        // Skips the header: 40 bits of stamp if there is one, 8 of message id, 1 more for a
        // construction, and the network id. A stamped construction thus skips 49 bits plus the id.
        in.SkipBits((stamped ? 40 : 0) + 8 + (id == ID_REPLICA_MANAGER_CONSTRUCTION ? 1 : 0) + idForm.GetUsedBitCount());
        BitStream expected;
        expected.Write(&in, in.GetBitsRemaining());
        const BitStream& held = p->pendingMessages[static_cast<unsigned>(i + 1)]->rest;
        // The lengths must agree before the bytes are compared, or the comparison could run past
        // the end of the expected buffer.
        ASSERT_EQ(held.GetUsedBitCount(), expected.GetUsedBitCount()) << i;
        EXPECT_TRUE(std::equal(held.GetBuffer(), held.GetBuffer() + held.GetByteCount(), expected.GetBuffer())) << i;
    }
}

TEST_F(ReplicaManagerTest, ClearAndStoppingForgetEverything)
{
    manager.AddParticipant(a);
    TestReplica replica;
    // Leaves a queued command and a registered object; the next message adds a held one, so that
    // stopping has something of each kind to forget.
    manager.Construct(&replica, false, a, false);
    Deliver(manager, peer, a, Message(ID_REPLICA_MANAGER_SERIALIZE, NetworkID{UNASSIGNED_PLAYER_ID, 750}, 1));
    manager.OnPeerStopping(&peer);
    EXPECT_EQ(manager.CountParticipants(), 0u);
    EXPECT_EQ(manager.CountReplicas(), 0u);
}

} // namespace
