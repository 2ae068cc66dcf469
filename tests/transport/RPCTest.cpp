// Remote procedure calls: the registry, the call message, its dispatch and the index mapping,
// between two peers over loopback UDP.
#include "PeerHarness.h"
#include "transport/NetworkIDGenerator.h"
#include "transport/PluginInterface.h"
#include "transport/RouterInterface.h"
#include "transport/RPCRegistry.h"
#include "transport/StringCompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Net;

namespace {

// Two handlers that do nothing but have different addresses, so a test can tell which of them the
// registry kept.
void noop(RPCInvocation*) {}
void other(RPCInvocation*) {}

// An index must stay with its name, because other systems call by the index they were told.
// Removing "b" therefore empties slot 1 and leaves "c" at 2. "d" then fills the hole at 1, and "e"
// finds no hole and goes to 3.
TEST(RPCRegistry, SameNameKeepsFirstHandlerAndRemovalLeavesAHoleThatIsReused)
{
    RPCRegistry registry;
    EXPECT_EQ(registry.Add("a", noop), 0);
    EXPECT_EQ(registry.Add("b", noop), 1);
    EXPECT_EQ(registry.Add("c", noop), 2);
    EXPECT_EQ(registry.Add("a", other), 0);
    EXPECT_EQ(registry.GetEntryByName("a")->handler, &noop);
    registry.Remove("b");
    EXPECT_EQ(registry.GetEntryAt(1), nullptr);
    EXPECT_EQ(registry.GetIndexFromName("b"), RPCRegistry::kNoIndex);
    EXPECT_EQ(registry.GetIndexFromName("c"), 2);
    EXPECT_EQ(registry.Add("d", noop), 1);
    EXPECT_EQ(registry.Add("e", noop), 3);
    registry.Remove("unknown");
    // Four slots are in use, for a, d, c and e; removing an unknown name changed nothing.
    EXPECT_EQ(registry.Count(), 4u);
}

// The names take the indexes 0 to 254. The next index would be 255, which is kept to mean "no
// index", so one more name is refused.
TEST(RPCRegistry, GrowsPastItsFirstSlotsAndRefusesA256thName)
{
    RPCRegistry registry;
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(registry.Add(std::to_string(i).c_str(), noop), i);
    EXPECT_EQ(registry.Add("one too many", noop), RPCRegistry::kNoIndex);
    EXPECT_EQ(registry.GetIndexFromName("200"), 200);
}

// AddAtIndex stores a name at an index chosen by someone else, as an incoming mapping message
// does. A name has one slot and a slot has one name, so storing may empty the name's old slot or
// push out the slot's old name.
TEST(RPCRegistry, AddAtIndexMovesAndReplacesNames)
{
    RPCRegistry registry;
    registry.AddAtIndex("x", 5);
    // Count gives the slots up to the highest one, holes included: one name at index 5 makes 6.
    EXPECT_EQ(registry.Count(), 6u);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(registry.GetEntryAt(i), nullptr);
    EXPECT_EQ(registry.GetIndexFromName("x"), 5);
    registry.AddAtIndex("x", 2); // moved: the old place becomes a hole
    EXPECT_EQ(registry.GetIndexFromName("x"), 2);
    EXPECT_EQ(registry.GetEntryAt(5), nullptr);
    registry.AddAtIndex("y", 2); // replaces
    EXPECT_EQ(registry.GetIndexFromName("x"), RPCRegistry::kNoIndex);
    EXPECT_EQ(registry.GetIndexFromName("y"), 2);
    // Only a name and an index were given, so the entry has no handler to run.
    EXPECT_EQ(registry.GetEntryByName("y")->handler, nullptr);
    registry.AddAtIndex("z", 255); // 255 means none
    EXPECT_EQ(registry.GetIndexFromName("z"), RPCRegistry::kNoIndex);
}

// What the last handler call saw.
struct Seen {
    int calls = 0;
    std::vector<unsigned char> args;
    bool argsNull = false;
    // Counted in bits, because arguments need not fill whole bytes.
    std::uint32_t argBits = 0;
    PlayerID sender{};
    void* object = nullptr;
};
// Handlers are plain functions without a context argument, so what they saw goes into this global.
// It has no lock: a handler runs inside the receiving peer's Receive, usually on the test's own
// thread. Tests reset it before they count calls.
Seen seen;

void record(RPCInvocation* call)
{
    ++seen.calls;
    seen.argsNull = call->args == nullptr;
    seen.argBits = call->argBits;
    // Rounds the bits up to whole bytes: 59 bits give 8 bytes, 13 give 2. Zero bits give an empty
    // range, so null arguments are not read.
    seen.args.assign(call->args, call->args + (call->argBits + 7) / 8);
    seen.sender = call->sender;
}

// Member handlers also receive the object that the call's network id led to.
void recordMember(void* object, RPCInvocation* call)
{
    record(call);
    seen.object = object;
}

// The caller reads the reply back as a 32-bit value, so the width written here has to match.
void answer(RPCInvocation* call)
{
    record(call);
    call->reply->Write(static_cast<std::uint32_t>(0xC0FFEE));
}

// Keeps the first bytes of every ID_RPC message the peer is about to dispatch.
struct RPCWatcher : PluginInterface {
    // Runs before the peer dispatches the message. It copies the bytes and passes the packet on,
    // because dropping it would keep the handler from running.
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        // A timestamped message starts with its own id and four bytes of time, which puts the
        // call's id at byte 5. The length is tested first, so a shorter packet is not read past
        // its end.
        const bool stamped = packet->length >= 6 && packet->data[0] == ID_TIMESTAMP && packet->data[5] == ID_RPC;
        if (packet->data[0] == ID_RPC || stamped)
            messages.emplace_back(packet->data, packet->data + packet->length);
        return PLUGIN_PASS;
    }
    std::vector<std::vector<unsigned char>> messages;
};

struct Object : NetworkIDGenerator {
    // Having the authority lets the object get a network id by itself, without another system
    // assigning it.
    bool IsNetworkIDAuthority() const override { return true; }
};

// Sets up a connected server and client. The client calls, and the handlers run on the server
// while the test pumps the inboxes. Registering handlers is left to each test, since the order of
// registration decides the indexes that some of them check.
class RPCLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen{};
        server.SetMaximumIncomingConnections(2);
        ASSERT_TRUE(server.Initialize(2, 0, 1, testHost()));
        ASSERT_TRUE(client.Initialize(1, 0, 1, testHost()));
        server.AddPlugin(&watcher);
        // The port is known only after Initialize, so it is read back from the server.
        serverAddress = loopback(server.GetInternalID().Port);
        ASSERT_TRUE(client.Connect(testHost(), serverAddress.Port, nullptr, 0));
        // Waits for both ends. The client needs the connection to call, and the server's message
        // is needed for the address read next.
        ASSERT_TRUE(waitUntil(
            [&] {
                return atClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                       atServer.count(ID_NEW_INCOMING_CONNECTION) == 1;
            },
            {&atClient, &atServer}, 5000));
        // The client's address as the server sees it, which is what a handler should find as the
        // sender.
        clientAddress = atServer.first(ID_NEW_INCOMING_CONNECTION)->sender;
    }
    // The watcher is declared after the server and so is destroyed before it. Without this removal
    // the server would be left with a pointer to a plugin that is gone.
    void TearDown() override { server.RemovePlugin(&watcher); }

    // Sends to the server alone and passes no reply stream, so it does not wait for the handler.
    // Reliable ordered delivery keeps successive calls in sequence.
    bool call(const char* name, BitStream* args, bool timestamp = false, NetworkID object = UNASSIGNED_NETWORK_ID)
    {
        return client.CallRPC(name, args, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, serverAddress, false,
                              timestamp, object, nullptr);
    }
    // The count is a total since SetUp, so the second call of a test waits for 2. The server's
    // inbox has to be pumped here, because receiving is what runs the handler.
    bool waitForCalls(int n)
    {
        return waitUntil([&] { return seen.calls >= n; }, {&atServer, &atClient}, 5000);
    }

    // The peers come before the inboxes, which are built from references to them.
    NetPeer server;
    NetPeer client;
    Inbox atServer{server};
    Inbox atClient{client};
    RPCWatcher watcher;
    PlayerID serverAddress{};
    PlayerID clientAddress{};
};

TEST_F(RPCLoopback, FirstCallCarriesTheNameLaterCallsTheMappedIndex)
{
    // Takes index 0 so that "record" gets 1, an index that could not be confused with a zero left
    // by default.
    server.RegisterRPC("a", noop);
    server.RegisterRPC("record", record);
    BitStream args;
    args.Write(static_cast<std::uint8_t>(7));
    ASSERT_TRUE(call("record", &args));
    ASSERT_TRUE(waitForCalls(1));
    // The server answers a call by name with the index of that name, and the client stores it in
    // the registry it keeps for the server. A second call sent before that would still carry the
    // name.
    ASSERT_TRUE(waitUntil([&] { return client.GetRPCRegistry(serverAddress)->GetIndexFromName("record") == 1; },
                          {&atClient}, 5000));
    ASSERT_TRUE(call("record", &args));
    ASSERT_TRUE(waitForCalls(2));

    ASSERT_EQ(watcher.messages.size(), 2u);
    // Bit 8 tells an encoded name (1) from a packed index (0).
    EXPECT_EQ(watcher.messages[0][1] & 0x80, 0x80);
    // The flag is the first bit after the id byte, and bits are written from the top of a byte,
    // hence the mask 0x80.
    EXPECT_EQ(watcher.messages[1][1] & 0x80, 0);
    EXPECT_LT(watcher.messages[1].size(), watcher.messages[0].size());
    EXPECT_EQ(seen.args, std::vector<unsigned char>{7});
    EXPECT_EQ(seen.sender, clientAddress);
    // Receive handed none of it out.
    EXPECT_EQ(atServer.count(ID_RPC), 0);
}

// In the message the arguments follow other bit fields and may start in the middle of a byte. The
// handler must get them shifted so that the first argument bit is the top bit of the first byte.
TEST_F(RPCLoopback, OddBitCountsArriveLeftAligned)
{
    server.RegisterRPC("record", record);
    BitStream args;
    args.Write(true);
    args.Write(false);
    args.Write(true);
    args.Write(static_cast<std::uint16_t>(0xBEEF));
    args.Write("hello", 5);
    // Three flags, 16 bits of word and five letters make 59 bits, which leaves 5 unused bits in
    // the eighth byte.
    ASSERT_EQ(args.GetUsedBitCount(), 3 + 16 + 40);
    ASSERT_TRUE(call("record", &args));
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_EQ(seen.argBits, 59u);

    BitStream in(seen.args.data(), static_cast<unsigned>(seen.args.size()), false);
    // Each flag starts as the opposite of what was sent, so a read that changes nothing is
    // noticed.
    bool a = false, b = true, c = false;
    std::uint16_t word = 0;
    // The five letters were sent without a terminator; the sixth, zeroed byte supplies it.
    char text[6] = {};
    ASSERT_TRUE(in.Read(a) && in.Read(b) && in.Read(c) && in.Read(word) && in.Read(text, 5));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_STREQ(text, "hello");
}

TEST_F(RPCLoopback, ZeroArgumentCallGivesNullArguments)
{
    server.RegisterRPC("record", record);
    ASSERT_TRUE(call("record", nullptr));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(seen.argsNull);
    EXPECT_EQ(seen.argBits, 0u);
}

TEST_F(RPCLoopback, TimestampedCallIsDispatchedWithItsTimeConverted)
{
    server.RegisterRPC("record", record);
    BitStream args;
    args.Write(static_cast<std::uint8_t>(1));
    const std::uint32_t before = GetUptimeMs();
    ASSERT_TRUE(call("record", &args, true));
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_EQ(watcher.messages.size(), 1u);
    const std::vector<unsigned char>& m = watcher.messages[0];
    ASSERT_EQ(m[0], ID_TIMESTAMP);
    ASSERT_EQ(m[5], ID_RPC);
    // The time is stored lowest byte first. The top byte is widened to unsigned before the shift,
    // since a value of 128 or more shifted by 24 would not fit an int.
    const std::uint32_t time = m[1] | m[2] << 8 | m[3] << 16 | static_cast<std::uint32_t>(m[4]) << 24;
    // Both peers share this process's clock: converted, the time is the sender's moment.
    EXPECT_LE(static_cast<std::int32_t>(before - time), 50);
    // Unsigned subtraction read as signed gives the distance even when the clock wraps. A time 3
    // ms in the past gives -3 and passes; one 60 ms ahead gives 60 and fails.
    EXPECT_LE(static_cast<std::int32_t>(time - GetUptimeMs()), 50);
}

// "first" leaves slot 0 empty and "record" moves in. The unassigned id asks the server for its own
// registry, not for one it keeps about another system.
TEST_F(RPCLoopback, ReRegistrationAfterUnregisterReusesTheHole)
{
    server.RegisterRPC("first", noop);
    server.RegisterRPC("second", noop);
    server.UnregisterRPC("first");
    server.RegisterRPC("record", record);
    EXPECT_EQ(server.GetRPCRegistry(UNASSIGNED_PLAYER_ID)->GetIndexFromName("record"), 0);
    ASSERT_TRUE(call("record", nullptr));
    ASSERT_TRUE(waitForCalls(1));
}

TEST_F(RPCLoopback, MemberCallReachesTheNamedObjectOrItsParent)
{
    server.RegisterMemberRPC("member", recordMember);
    Object target;
    const NetworkID id = target.QueryNetworkID();
    ASSERT_TRUE(call("member", nullptr, false, id));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(seen.object, &target);

    // The handler gets the parent as an untyped pointer, so the address of any variable will do.
    // The network id stays the same; only the pointer handed out changes.
    int parent = 0;
    target.SetParentPointer(&parent);
    ASSERT_TRUE(call("member", nullptr, false, id));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(seen.object, &parent);
}

// CallRPC holds the test's thread until the reply is in, so the test cannot pump the inboxes
// meanwhile. Two threads receive instead: the server's runs the handler, and the client's frees
// what arrives there.
TEST_F(RPCLoopback, BlockingCallGetsTheReply)
{
    server.RegisterRPC("answer", answer);
    std::atomic<bool> stop{false};
    std::thread serverUser([&] {
        while (!stop) {
            while (Packet* p = server.Receive())
                server.DeallocatePacket(p);
            SleepMilliseconds(2);
        }
    });
    std::thread clientUser([&] {
        while (!stop) {
            while (Packet* p = client.Receive())
                client.DeallocatePacket(p);
            SleepMilliseconds(2);
        }
    });
    BitStream reply;
    const bool ok = client.CallRPC("answer", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                   serverAddress, false, false, UNASSIGNED_NETWORK_ID, &reply);
    // Both threads are joined before the first ASSERT. A failed ASSERT leaves the function at
    // once, and destroying a thread that was not joined ends the program.
    stop = true;
    serverUser.join();
    clientUser.join();
    ASSERT_TRUE(ok);
    std::uint32_t value = 0;
    ASSERT_TRUE(reply.Read(value));
    EXPECT_EQ(value, 0xC0FFEEu);
}

TEST_F(RPCLoopback, BlockingCallWithoutAReplyReturnsFalse)
{
    server.RegisterRPC("answer", answer);
    // Nobody receives on the server, and the client's ping is known: the wait runs out.
    ASSERT_TRUE(waitUntil([&] { return client.GetAveragePing(serverAddress) >= 0; }, {&atClient}, 10000));
    BitStream reply;
    EXPECT_FALSE(client.CallRPC("answer", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_UNRELIABLE, 0,
                                serverAddress, false, false, UNASSIGNED_NETWORK_ID, &reply));
    // A call that fails leaves the reply stream empty.
    EXPECT_EQ(reply.GetUsedBitCount(), 0);
}

// Nobody receives on the server, so no reply can come, and only the loss of the connection ends
// the wait. The close comes from a second thread because the calling one is blocked.
TEST_F(RPCLoopback, ReliableBlockingCallEndsFalseWhenTheTargetGoes)
{
    server.RegisterRPC("answer", answer);
    std::thread kicker([&] {
        // Gives the call time to be sent and to start waiting before the connection is closed.
        SleepMilliseconds(200);
        server.CloseConnection(clientAddress, true);
    });
    BitStream reply;
    const NetTime start = GetUptimeMs();
    const bool ok = client.CallRPC("answer", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                   serverAddress, false, false, UNASSIGNED_NETWORK_ID, &reply);
    kicker.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(GetUptimeMs() - start, 10000u);
    // The connection is gone: no target left.
    EXPECT_FALSE(client.CallRPC("answer", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                serverAddress, false, false, UNASSIGNED_NETWORK_ID, &reply));
}

// A name may have up to 256 characters. The call with the longest one answers true although the
// server has no such handler: the result tells that the call went out, not that it ran.
TEST_F(RPCLoopback, RefusedCalls)
{
    const std::string longest(256, 'n');
    const std::string tooLong(257, 'n');
    EXPECT_FALSE(call(tooLong.c_str(), nullptr));
    EXPECT_TRUE(call(longest.c_str(), nullptr));
    EXPECT_FALSE(call(nullptr, nullptr));
    EXPECT_FALSE(client.CallRPC("x", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                loopback(1), false, false, UNASSIGNED_NETWORK_ID, nullptr));
}

// Refuses every send the peer hands it, as a router does for a system its graph cannot reach,
// and notes the targets.
struct RefusingRouter : RouterInterface {
    // Returning false tells the peer that the router did not take the message.
    bool RouteToTarget(const char*, std::uint32_t, PacketPriority, DeliveryMode, std::uint8_t, PlayerID target) override
    {
        handed.push_back(target);
        return false;
    }
    std::vector<PlayerID> handed;
};

// Once armed with a system, the next message it judges closes its connection with that system
// and waits until the slot is gone: for a call, after its targets were read and before any copy
// goes out.
class LeavingPeer : public NetPeer {
public:
    // The peer asks this question on its way to sending, which makes it a place to act between
    // reading the targets and sending the copies. The function is const, hence the mutable members
    // and the cast.
    bool CanCarry(const char* data, std::uint64_t bits) const override
    {
        if (leaver) {
            auto& self = const_cast<LeavingPeer&>(*this);
            const PlayerID gone = *leaver;
            // Disarmed before the connection is closed, so that a message judged during the close
            // does not start a second one. The address was copied first because the reset destroys
            // it.
            leaver.reset();
            self.CloseConnection(gone, false);
            // A negative index means that the system no longer has a slot. No inbox is pumped,
            // since this runs in the middle of a send.
            leftInTime = waitUntil([&] { return self.GetIndexFromPlayerID(gone) < 0; }, {}, 10000);
        }
        return NetPeer::CanCarry(data, bits);
    }
    mutable std::optional<PlayerID> leaver;
    // Checked by the test, so that a round in which the target had not left in time does not pass
    // unnoticed.
    mutable bool leftInTime = false;
};

// One handler serves all the receivers, so calls are counted by the peer that received them.
std::map<NetPeerInterface*, int> tallies;
void tally(RPCInvocation* call)
{
    ++tallies[call->recipient];
}

// A target that leaves while a broadcast call is under way loses its copy, as it would without a
// router; the others run the call and it answers true. Nothing goes to the router, which would
// refuse a system the peer no longer holds and make the call read as carried to nobody.
TEST(RPCBroadcast, ATargetThatLeavesMidCallLosesItsCopyAndTheOthersRunIt)
{
    constexpr int kTargets = 3;
    // The leaving target is the first, the middle and the last in turn, so the result does not
    // hang on its place in the list.
    for (int leaving = 0; leaving < kTargets; ++leaving) {
        SCOPED_TRACE(leaving);
        // The keys are addresses of peers on the stack, and the next round's peers may get the
        // same ones; old counts would then be taken for new.
        tallies.clear();
        RefusingRouter router;
        LeavingPeer sender;
        NetPeer receivers[kTargets];
        PlayerID addresses[kTargets];
        Inbox atSender{sender};
        std::vector<Inbox> at;
        for (NetPeer& receiver : receivers)
            at.emplace_back(receiver);
        // Pointers into the vector are taken only after all inboxes are in it, because growing it
        // moves its elements.
        std::vector<Inbox*> all{&atSender};
        for (Inbox& inbox : at)
            all.push_back(&inbox);
        for (int i = 0; i < kTargets; ++i) {
            receivers[i].RegisterRPC("tally", tally);
            receivers[i].SetMaximumIncomingConnections(1);
            ASSERT_TRUE(receivers[i].Initialize(1, 0, 1, testHost()));
            addresses[i] = loopback(receivers[i].GetInternalID().Port);
        }
        ASSERT_TRUE(sender.Initialize(kTargets, 0, 1, testHost()));
        sender.SetRouter(&router);
        for (const PlayerID& to : addresses)
            ASSERT_TRUE(sender.Connect(testHost(), to.Port, nullptr, 0));
        ASSERT_TRUE(waitUntil([&] { return atSender.count(ID_CONNECTION_REQUEST_ACCEPTED) == kTargets; }, all, 10000));

        // Armed only once all connections stand; otherwise a message judged while connecting could
        // set off the close.
        sender.leaver = addresses[leaving];
        const char one = 1;
        // The argument length is given in bits, 8 for the single byte. With broadcast on, the
        // unassigned address leaves no system out.
        EXPECT_TRUE(sender.CallRPC("tally", &one, 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, UNASSIGNED_PLAYER_ID,
                                   true, false, UNASSIGNED_NETWORK_ID, nullptr));
        EXPECT_TRUE(sender.leftInTime);
        EXPECT_TRUE(router.handed.empty());
        EXPECT_TRUE(waitUntil(
            [&] {
                for (int i = 0; i < kTargets; ++i)
                    if (i != leaving && tallies[&receivers[i]] != 1)
                        return false;
                return true;
            },
            all, 10000));
        // Looked at after the others have run the call, since a count of zero before that would
        // say nothing.
        EXPECT_EQ(tallies[&receivers[leaving]], 0);
        sender.Disconnect(0);
        sender.ClearRouter(&router);
    }
}

// Builds an ID_RPC message by hand.
struct CallMessage {
    // The case table below fills these members by position, so their order matters there.
    bool encoded = false;
    std::string name;
    std::uint8_t index = 0;
    bool blocking = false;
    // Kept apart from presentBits so that a message can promise more argument bits than it
    // carries.
    std::uint32_t declaredBits = 0;
    bool hasObject = false;
    NetworkID object = UNASSIGNED_NETWORK_ID;
    int presentBits = 0;

    // Writes the fields in the order in which dispatch reads them: id, name flag, name or index,
    // blocking flag, bit count, object flag, object id, arguments. Only the id is sure to lie on a
    // byte boundary.
    std::vector<unsigned char> bytes() const
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_RPC));
        out.Write(encoded);
        if (encoded)
            StringCompressor::Instance()->EncodeString(name.c_str(), 256, &out);
        else
            out.WritePacked(index);
        out.Write(blocking);
        out.WritePacked(declaredBits);
        out.Write(hasObject);
        if (hasObject)
            out.Write(object);
        for (int i = 0; i < presentBits; ++i)
            out.Write(i % 3 == 0);
        if (declaredBits == 0)
            out.WritePacked(std::uint32_t{0});
        return std::vector<unsigned char>(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    }
};

// Hands the bytes straight to HandleRPCPacket, so the peer needs no connection and is not even
// initialized. "plain" has index 0, "member" 1, and the removed name leaves a hole at 2.
TEST(RPCDispatch, MalformedOrMismatchedCallsAreDropped)
{
    seen = Seen{};
    NetPeer peer;
    peer.RegisterRPC("plain", record);
    peer.RegisterMemberRPC("member", recordMember);
    peer.RegisterRPC("hole", noop);
    peer.UnregisterRPC("hole");
    Object object;
    const NetworkID id = object.QueryNetworkID();
    const PlayerID sender = loopback(1234);

    struct Case {
        const char* what;
        CallMessage message;
        // Separate from the number of calls: a member call for an unknown object is well formed
        // and accepted, yet no handler runs.
        bool accepted;
        int calls;
    };
    // The declared count must be checked against what is present before it is used. 64 bits are
    // promised where 13 follow, and 0xFFFFFFF0 would turn into -16 in a signed 32-bit comparison
    // and seem to fit.
    const Case cases[] = {
        {"plain by index", {false, "", 0}, true, 1},
        {"plain by name", {true, "plain"}, true, 1},
        {"unknown name", {true, "nope"}, false, 0},
        {"index 255", {false, "", 255}, false, 0},
        {"index past the registry", {false, "", 9}, false, 0},
        {"a hole", {false, "", 2}, false, 0},
        {"member with object", {false, "", 1, false, 0, true, id}, true, 1},
        {"member without object", {false, "", 1}, false, 0},
        {"plain with object", {false, "", 0, false, 0, true, id}, false, 0},
        {"member with unknown object", {false, "", 1, false, 0, true, NetworkID{UNASSIGNED_PLAYER_ID, 4000}}, true, 0},
        {"arguments as declared", {false, "", 0, false, 13, false, UNASSIGNED_NETWORK_ID, 13}, true, 1},
        {"fewer bits than declared", {false, "", 0, false, 64, false, UNASSIGNED_NETWORK_ID, 13}, false, 0},
        {"huge declared count", {false, "", 0, false, 0xFFFFFFF0u, false, UNASSIGNED_NETWORK_ID, 13}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen = Seen{};
        const std::vector<unsigned char> bytes = c.message.bytes();
        EXPECT_EQ(peer.HandleRPCPacket(bytes.data(), static_cast<int>(bytes.size()), sender), c.accepted);
        EXPECT_EQ(seen.calls, c.calls);
    }
    // Every truncation of a good call is refused without a handler call.
    const std::vector<unsigned char> good = CallMessage{false, "", 0, false, 13, false, UNASSIGNED_NETWORK_ID, 13}.bytes();
    // The lengths run from an empty message to one that lacks its last two bytes. The buffer stays
    // whole; only the length passed in shrinks.
    for (std::size_t n = 0; n + 1 < good.size(); ++n) {
        seen = Seen{};
        EXPECT_FALSE(peer.HandleRPCPacket(good.data(), static_cast<int>(n), sender)) << n;
        EXPECT_EQ(seen.calls, 0);
    }
}

TEST(RPCMapping, MessageStoresTheIndexInTheSystemsRegistry)
{
    NetPeer peer; // holds the string compressor
    BitStream out;
    // The layout of a mapping message: the id, the encoded name, then the packed index as an 8-bit
    // value.
    out.Write(static_cast<std::uint8_t>(ID_RPC_MAPPING));
    StringCompressor::Instance()->EncodeString("name", 256, &out);
    out.WritePacked(static_cast<std::uint8_t>(7));
    RPCRegistry registry;
    NetPeer::ApplyRPCMapping(registry, out.GetBuffer(), static_cast<std::uint32_t>(out.GetByteCount()));
    EXPECT_EQ(registry.GetIndexFromName("name"), 7);
    // Cut short: nothing stored.
    RPCRegistry untouched;
    // Two bytes hold the id and only the start of the name. The name and index must both be read
    // before anything is stored, so the count stays at 0.
    NetPeer::ApplyRPCMapping(untouched, out.GetBuffer(), 2);
    EXPECT_EQ(untouched.Count(), 0u);
}

} // namespace
