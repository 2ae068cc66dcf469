#include "tests/transport/graph/FakePeer.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/FullyConnectedMesh.h"
#include "transport/graph/NatPunchthrough.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Net::BitStream;
using Net::FullyConnectedMesh;
using Net::NatPunchthrough;

namespace {

std::vector<unsigned char> notice43(PlayerID one, PlayerID two)
{
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_REMOTE_NEW_INCOMING_CONNECTION));
    out.Write(one);
    out.Write(static_cast<std::uint8_t>(0));
    out.Write(two);
    out.Write(static_cast<std::uint8_t>(0));
    out.Write(static_cast<std::uint16_t>(5));
    return streamBytes(out);
}

// A notice as the connection graph queues it: made here, from no system.
Packet* localNotice(PlayerID one, PlayerID two)
{
    Packet* packet = FakePeer::MakePacket(notice43(one, two), UNASSIGNED_PLAYER_ID);
    packet->senderIndex = Packet::kNoSlot;
    return packet;
}

} // namespace

TEST(FullyConnectedMesh, ConnectsToEachNamedSystemNotYetConnected)
{
    FakePeer peer;
    FullyConnectedMesh mesh;
    const PlayerID b = fakeSystem(2, 6000), c = fakeSystem(3, 6001);
    peer.Link(b, fakeSystem(1));
    Packet* packet = localNotice(b, c);
    EXPECT_EQ(mesh.OnReceive(&peer, packet), Net::PLUGIN_PASS);
    ::DeallocatePacket(packet);
    ASSERT_EQ(peer.connects.size(), 1u);
    EXPECT_EQ(peer.connects[0].host, "10.0.0.3");
    EXPECT_EQ(peer.connects[0].port, 6001);
    EXPECT_EQ(peer.connects[0].password, "");

    peer.Link(c, fakeSystem(1));
    packet = localNotice(b, c);
    mesh.OnReceive(&peer, packet);
    ::DeallocatePacket(packet);
    EXPECT_EQ(peer.connects.size(), 1u); // both connected now

    mesh.SetConnectPassword("pw");
    packet = localNotice(fakeSystem(8), fakeSystem(9));
    mesh.OnReceive(&peer, packet);
    ::DeallocatePacket(packet);
    ASSERT_EQ(peer.connects.size(), 3u);
    EXPECT_EQ(peer.connects[2].password, "pw");
}

TEST(FullyConnectedMesh, ASystemNamedBySeveralNoticesIsAskedForOnce)
{
    // A graph answer names one system in several links; a second request while the first is
    // under way would break the connection the first one opens.
    FakePeer peer;
    FullyConnectedMesh mesh;
    for (std::uint8_t other : {3, 4, 5}) {
        Packet* packet = localNotice(fakeSystem(2), fakeSystem(other));
        mesh.OnReceive(&peer, packet);
        ::DeallocatePacket(packet);
    }
    ASSERT_EQ(peer.connects.size(), 4u);
    EXPECT_EQ(peer.connects[0].host, "10.0.0.2");
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NE(peer.connects[i].host, "10.0.0.2");
}

TEST(FullyConnectedMesh, NoticesFromOtherSystemsOrCutShortOpenNothingWrong)
{
    FakePeer peer;
    FullyConnectedMesh mesh;
    // Another system cannot choose whom this one connects to.
    Packet* packet = FakePeer::MakePacket(notice43(fakeSystem(8), fakeSystem(9)), fakeSystem(2));
    EXPECT_EQ(mesh.OnReceive(&peer, packet), Net::PLUGIN_PASS);
    ::DeallocatePacket(packet);
    EXPECT_TRUE(peer.connects.empty());

    std::vector<unsigned char> cut = notice43(fakeSystem(8), fakeSystem(9));
    cut.resize(9); // the first system and its group, then nothing
    packet = FakePeer::MakePacket(cut, UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(mesh.OnReceive(&peer, packet), Net::PLUGIN_PASS);
    ::DeallocatePacket(packet);
    EXPECT_EQ(peer.connects.size(), 1u);
}

namespace {

// The facilitator with two connected systems and a clock the test moves.
struct Punch {
    Punch()
    {
        peer.Link(requester, self, 40);
        peer.Link(target, self, 60);
        nat.SetClock([this] { return now; });
        nat.OnAdded(&peer);
    }
    Net::PluginReceiveResult deliver(const std::vector<unsigned char>& bytes, PlayerID from)
    {
        Packet* packet = FakePeer::MakePacket(bytes, from);
        const Net::PluginReceiveResult result = nat.OnReceive(&peer, packet);
        if (result != Net::PLUGIN_KEEP)
            ::DeallocatePacket(packet);
        return result;
    }
    static std::vector<unsigned char> withSystem(std::uint8_t id, PlayerID system)
    {
        BitStream out;
        out.Write(id);
        out.Write(system);
        return streamBytes(out);
    }
    static std::vector<unsigned char> timed(std::uint8_t id, NetTime at, const PlayerID* requester = nullptr)
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
        out.Write(at);
        out.Write(id);
        if (requester)
            out.Write(*requester);
        return streamBytes(out);
    }
    void advanceTo(NetTime t)
    {
        now = t;
        nat.Update(&peer);
    }

    NetTime now = 0xFFFFFF00u; // close to the wrap, so every comparison must survive it
    PlayerID self = fakeSystem(1), requester = fakeSystem(2), target = fakeSystem(3), stranger = fakeSystem(9);
    FakePeer peer;
    NatPunchthrough nat;
};

} // namespace

TEST(NatPunchthrough, FacilitatorPingsWaitsThenSendsBothTimedMessages)
{
    Punch p;
    const NetTime start = p.now;
    EXPECT_EQ(p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester), Net::PLUGIN_DROP);
    EXPECT_EQ(p.peer.pingsSent, (std::vector<PlayerID>{p.target, p.requester}));
    for (NetTime step = 1; step <= 4; ++step) {
        p.advanceTo(start + step * 100 - 1);
        EXPECT_EQ(p.peer.pingsSent.size(), 2 * step) << "early at round " << step;
        p.advanceTo(start + step * 100);
        EXPECT_EQ(p.peer.pingsSent.size(), 2 * (step + 1)) << "round " << step;
    }
    // Round five starts the wait: 1.5 times the slower ping (60 ms) = 90 ms.
    p.advanceTo(start + 500);
    EXPECT_EQ(p.peer.pingsSent.size(), 10u);
    EXPECT_TRUE(p.peer.sent.empty());
    p.advanceTo(start + 589);
    EXPECT_TRUE(p.peer.sent.empty());
    p.advanceTo(start + 590);
    ASSERT_EQ(p.peer.sent.size(), 2u);
    const NetTime actAt = start + 590 + 300; // five times the slower ping
    EXPECT_EQ(p.peer.sent[0].target, p.requester);
    EXPECT_EQ(p.peer.sent[0].bytes, Punch::timed(ID_NAT_CONNECT_AT_TIME, actAt));
    EXPECT_EQ(p.peer.sent[0].priority, PRIORITY_SYSTEM);
    EXPECT_EQ(p.peer.sent[0].reliability, DELIVERY_RELIABLE);
    EXPECT_EQ(p.peer.sent[1].target, p.target);
    EXPECT_EQ(p.peer.sent[1].bytes, Punch::timed(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME, actAt, &p.requester));
    EXPECT_EQ(p.peer.sent[0].bytes.size(), 6u);
    EXPECT_EQ(p.peer.sent[1].bytes.size(), 12u);
    EXPECT_EQ(p.nat.GetRequestCount(), 0u);
}

TEST(NatPunchthrough, FacilitatorFailuresAndExpiry)
{
    {
        Punch p; // target not connected to the facilitator
        p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.stranger), p.requester);
        ASSERT_EQ(p.peer.sent.size(), 1u);
        EXPECT_EQ(p.peer.sent[0].bytes, Punch::withSystem(ID_NAT_TARGET_NOT_CONNECTED, p.stranger));
        EXPECT_EQ(p.peer.sent[0].target, p.requester);
    }
    {
        Punch p; // not facilitating: consumed, unanswered
        p.nat.SetFacilitate(false);
        EXPECT_EQ(p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester), Net::PLUGIN_DROP);
        EXPECT_TRUE(p.peer.sent.empty());
        EXPECT_TRUE(p.peer.pingsSent.empty());
    }
    {
        Punch p; // the target's link closes during the pings (reported by the update thread)
        p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester);
        p.nat.OnLinkClosed(&p.peer, p.target);
        p.advanceTo(p.now + 1);
        ASSERT_EQ(p.peer.sent.size(), 1u);
        EXPECT_EQ(p.peer.sent[0].bytes, Punch::withSystem(ID_NAT_TARGET_CONNECTION_LOST, p.target));
        EXPECT_EQ(p.peer.sent[0].target, p.requester);
        EXPECT_EQ(p.nat.GetRequestCount(), 0u);
    }
    {
        Punch p; // the requester's own link closes: dropped, nothing sent
        p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester);
        p.deliver({ID_CONNECTION_LOST}, p.requester);
        EXPECT_TRUE(p.peer.sent.empty());
        EXPECT_EQ(p.nat.GetRequestCount(), 0u);
    }
    {
        Punch p; // pings never answered (-1): the waits are -1 and -5 ms, so nothing stalls
        p.peer.pings.clear();
        const NetTime start = p.now;
        p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester);
        for (NetTime t = 100; t <= 500; t += 100)
            p.advanceTo(start + t);
        p.advanceTo(start + 500);
        ASSERT_EQ(p.peer.sent.size(), 2u);
        EXPECT_EQ(p.peer.sent[0].bytes, Punch::timed(ID_NAT_CONNECT_AT_TIME, start + 500 - 5));
    }
    {
        Punch p; // a requester record whose answer never comes expires silently after 30 s
        ASSERT_TRUE(p.nat.RequestPunchthrough(p.stranger, nullptr, 0, p.target));
        p.advanceTo(p.now + 30000);
        EXPECT_EQ(p.nat.GetRequestCount(), 1u);
        p.advanceTo(p.now + 1);
        EXPECT_EQ(p.nat.GetRequestCount(), 0u);
        EXPECT_TRUE(p.peer.connects.empty());
    }
}

TEST(NatPunchthrough, FacilitatorRecordsPerRequesterAreBounded)
{
    Punch p;
    p.nat.SetMaxRequestsPerSender(3);
    for (int i = 0; i < 10; ++i)
        p.deliver(Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.target), p.requester);
    EXPECT_EQ(p.nat.GetRequestCount(), 3u);
    EXPECT_EQ(p.peer.pingsSent.size(), 6u);
}

TEST(NatPunchthrough, RequesterConnectsAtTheTimeItIsGiven)
{
    Punch p; // this system requests; "target" plays the facilitator here
    const PlayerID facilitator = p.target;
    EXPECT_FALSE(p.nat.RequestPunchthrough(p.stranger, "pw", 2, fakeSystem(50))); // not connected to it
    EXPECT_TRUE(p.peer.sent.empty());
    ASSERT_TRUE(p.nat.RequestPunchthrough(p.stranger, "pw", 2, facilitator));
    ASSERT_TRUE(p.nat.RequestPunchthrough(fakeSystem(10), nullptr, 0, facilitator));
    ASSERT_EQ(p.peer.sent.size(), 2u);
    EXPECT_EQ(p.peer.sent[0].bytes, Punch::withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, p.stranger));
    EXPECT_EQ(p.peer.sent[0].priority, PRIORITY_HIGH);

    // From a system that facilitates none of them: ignored.
    EXPECT_EQ(p.deliver(Punch::timed(ID_NAT_CONNECT_AT_TIME, p.now + 10), p.requester), Net::PLUGIN_DROP);
    p.advanceTo(p.now + 20);
    EXPECT_TRUE(p.peer.connects.empty());

    // The first unscheduled record takes the time; the second waits for its own.
    const NetTime actAt = p.now + 50;
    p.deliver(Punch::timed(ID_NAT_CONNECT_AT_TIME, actAt), facilitator);
    p.advanceTo(actAt - 1);
    EXPECT_TRUE(p.peer.connects.empty());
    p.advanceTo(actAt);
    ASSERT_EQ(p.peer.connects.size(), 1u);
    EXPECT_EQ(p.peer.connects[0].host, "10.0.0.9");
    EXPECT_EQ(p.peer.connects[0].password, "pw");
    EXPECT_EQ(p.nat.GetRequestCount(), 1u);

    // A failure notice from the facilitator ends the other record and reaches the application.
    EXPECT_EQ(p.deliver(Punch::withSystem(ID_NAT_TARGET_NOT_CONNECTED, fakeSystem(10)), facilitator),
              Net::PLUGIN_PASS);
    EXPECT_EQ(p.nat.GetRequestCount(), 0u);
    EXPECT_EQ(p.deliver(Punch::withSystem(ID_NAT_TARGET_NOT_CONNECTED, fakeSystem(10)), facilitator),
              Net::PLUGIN_DROP);
}

TEST(NatPunchthrough, TargetPingsOnlyForAFacilitatorItNamedAndOnlyAFewAtOnce)
{
    Punch p; // this system is the target; "requester" is to be reached, "target" facilitates
    const PlayerID facilitator = p.target;
    const PlayerID toReach = fakeSystem(20, 7000);
    EXPECT_EQ(p.deliver(Punch::timed(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME, p.now, &toReach), facilitator),
              Net::PLUGIN_DROP);
    EXPECT_EQ(p.nat.GetRequestCount(), 0u); // never asked that system to facilitate

    p.nat.AllowFacilitator(facilitator);
    p.nat.SetMaxRequestsPerSender(2);
    for (int i = 0; i < 5; ++i)
        p.deliver(Punch::timed(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME, p.now + 30, &toReach), facilitator);
    EXPECT_EQ(p.nat.GetRequestCount(), 2u);
    p.advanceTo(p.now + 29);
    EXPECT_TRUE(p.peer.unconnectedPings.empty());
    p.advanceTo(p.now + 1);
    ASSERT_EQ(p.peer.unconnectedPings.size(), 2u);
    EXPECT_EQ(p.peer.unconnectedPings[0].host, "10.0.0.20");
    EXPECT_EQ(p.peer.unconnectedPings[0].port, 7000);
    EXPECT_FALSE(p.peer.unconnectedPings[0].onlyReplyOnAcceptingConnections);
    EXPECT_EQ(p.nat.GetRequestCount(), 0u);

    // Cut short: nothing recorded.
    std::vector<unsigned char> cut = Punch::timed(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME, p.now, &toReach);
    cut.resize(8);
    p.deliver(cut, facilitator);
    EXPECT_EQ(p.nat.GetRequestCount(), 0u);
}
