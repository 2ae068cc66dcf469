/*
 * Checks how a router carries one message to several systems along a chain of peers, and what a
 * receiving router delivers, forwards or drops. Most sending tests build one Line as a, route a
 * payload, and take the bytes recorded in its peer's sent list; these are parsed, or wrapped in a
 * Packet and handed to a second Line standing at b. Tests of refused input build the route message
 * directly, so its tree, originator and bit count can be chosen freely. The remaining tests cover
 * the stream and file forms of RecipientList and the factory's create and destroy pairs.
 */
#include "tests/transport/graph/FakePeer.h"
#include "tests/transport/graph/RouteMessage.h"
#include "transport/MessageIdentifiers.h"
#include "transport/PeerFactory.h"
#include "transport/graph/Router.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using Net::BitStream;
using Net::ConnectionGraph;
using Net::RecipientList;
using Net::Router;
using Node = ConnectionGraph::PlayerIdAndGroupId;

namespace {

// A, B and C in a line (A-B-C), seen from one of them.
struct Line {
    // The graph is the same whichever system is self; what differs is the peer, which is linked
    // just to self's direct neighbours. Seen from a that is b alone, seen from b it is a and c. A
    // message from a to c therefore has to leave through b.
    explicit Line(PlayerID self) : self(self)
    {
        graph.SetLink(Node{a, 0}, Node{b, 0}, 10);
        graph.SetLink(Node{b, 0}, Node{c, 0}, 10);
        for (PlayerID n : {a, b, c})
            if (n != self && graph.HasLink(Node{n, 0}, Node{self, 0}))
                peer.Link(n, self);
        // One connected system is enough to fill the slot list here, so at b, which has two
        // connections, just the first of them gets a slot.
        peer.slots.push_back(peer.connections.begin()->first);
        router.OnAdded(&peer);
        router.SetLinkGraph(&graph);
    }
    // Hands the packet to the router as if it had just come in. The result says whether the packet
    // is for this system (PLUGIN_PASS) or not (PLUGIN_DROP). The router may rewrite the packet in
    // place, but the test still owns it and deallocates it after either result.
    Net::PluginReceiveResult deliver(Packet* packet) { return router.OnReceive(&peer, packet); }
    RecipientList bAndC() const
    {
        RecipientList both;
        both.AddRecipient(b);
        both.AddRecipient(c);
        return both;
    }

    // Declaration order matters: a, b and c must be set before the constructor body uses them, and
    // router comes last so that it is destroyed first, while the peer and graph it holds pointers
    // to still exist.
    PlayerID a = fakeSystem(1), b = fakeSystem(2), c = fakeSystem(3);
    PlayerID self;
    FakePeer peer;
    ConnectionGraph::Graph graph;
    Router router;
};

// The first byte, 200, is the message id that allow lists judge. Four bytes make the 32 bits the
// tests send, and a smaller count cuts the last byte.
const std::vector<unsigned char> kPayload = {200, 1, 2, 3};

} // namespace

TEST(Router, AttachingInstallsTheRouterAndDetachingClearsIt)
{
    Line line(fakeSystem(1));
    EXPECT_EQ(line.peer.router, static_cast<Net::RouterInterface*>(&line.router));
    line.router.OnRemoved(&line.peer);
    EXPECT_EQ(line.peer.router, nullptr);
}

TEST(Router, SendToOneLinkedRecipientCarriesASingleNodeSubtree)
{
    Line line(fakeSystem(1));
    ASSERT_TRUE(line.router.RouteToTarget(reinterpret_cast<const char*>(kPayload.data()), 32, PRIORITY_HIGH,
                                          DELIVERY_RELIABLE_ORDERED, 4, line.b));
    ASSERT_EQ(line.peer.sent.size(), 1u);
    EXPECT_EQ(line.peer.sent[0].target, line.b);
    EXPECT_EQ(line.peer.sent[0].priority, PRIORITY_HIGH);
    EXPECT_EQ(line.peer.sent[0].channel, 4);
    const RouteMessage m = parse(line.peer.sent[0].bytes);
    // Priority, reliability and channel are used for the first send and also travel inside the
    // message, so both places are checked.
    EXPECT_EQ(m.priority, PRIORITY_HIGH);
    EXPECT_EQ(m.reliability, DELIVERY_RELIABLE_ORDERED);
    EXPECT_EQ(m.channel, 4);
    EXPECT_EQ(m.payloadBits, 32u);
    EXPECT_EQ(m.payload, kPayload);
    EXPECT_EQ(m.originator, line.a);
    // The tree's root is the system the message is sent to, not the sender. With b as the single
    // recipient it is one node without children, so b has nothing to forward.
    EXPECT_TRUE(m.tree.recipient);
    EXPECT_EQ(m.tree.system, line.b);
    EXPECT_TRUE(m.tree.children.empty());

    // At b the message is delivered as one of a.
    Line atB(fakeSystem(2));
    // The packet arrives from a, its neighbour. Delivery strips the routing data, leaving the
    // payload as the packet's data and the originator as its playerId.
    Packet* packet = FakePeer::MakePacket(line.peer.sent[0].bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    EXPECT_EQ(std::vector<unsigned char>(packet->data, packet->data + packet->length), kPayload);
    EXPECT_EQ(packet->bitCount, 32u);
    EXPECT_EQ(packet->playerId, line.a);
    // The packet now names the originator, which need not be a system this peer is connected to,
    // so it carries no slot index.
    EXPECT_EQ(packet->senderIndex, Packet::kNoSlot);
    EXPECT_TRUE(atB.peer.sent.empty());
    ::DeallocatePacket(packet);
}

// Both recipients lie behind the same first hop, so a sends a single message, and b both keeps a
// copy and passes one on. The length of 27 bits, three bytes and three bits, shows that bit counts
// survive the trip without being rounded up to whole bytes.
TEST(Router, SendThroughBToBAndCIsForwardedByB)
{
    Line line(fakeSystem(1));
    const RecipientList both = line.bAndC();
    ASSERT_TRUE(line.router.RouteToList(reinterpret_cast<const char*>(kPayload.data()), 27, PRIORITY_MEDIUM,
                                        DELIVERY_RELIABLE, 0, both));
    ASSERT_EQ(line.peer.sent.size(), 1u);
    const RouteMessage m = parse(line.peer.sent[0].bytes);
    EXPECT_EQ(m.payloadBits, 27u);
    EXPECT_EQ(m.tree.system, line.b);
    EXPECT_TRUE(m.tree.recipient);
    ASSERT_EQ(m.tree.children.size(), 1u);
    EXPECT_EQ(m.tree.children[0].system, line.c);
    EXPECT_TRUE(m.tree.children[0].recipient);

    Line atB(fakeSystem(2));
    Packet* packet = FakePeer::MakePacket(line.peer.sent[0].bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    EXPECT_EQ(packet->bitCount, 27u);
    // 27 bits need (27 + 7) / 8 = 4 bytes, the last one partly used.
    EXPECT_EQ(packet->length, 4u);
    ::DeallocatePacket(packet);
    ASSERT_EQ(atB.peer.sent.size(), 1u);
    EXPECT_EQ(atB.peer.sent[0].target, line.c);
    const RouteMessage forwarded = parse(atB.peer.sent[0].bytes);
    EXPECT_EQ(forwarded.originator, line.a); // passed on as it came
    // b sends on just the subtree below itself: the tree b -> c that came in leaves as c alone, so
    // c finds itself at the root just as b did.
    EXPECT_EQ(forwarded.tree.system, line.c);
    EXPECT_TRUE(forwarded.tree.children.empty());
    EXPECT_EQ(forwarded.payloadBits, 27u);
}

// b is in the tree as a hop but is not marked as a recipient. It still forwards to c, yet the
// packet is dropped at b so that its plugins and application don't see a message meant for another
// system.
TEST(Router, SendOnlyToCPassesBWithoutACopy)
{
    Line line(fakeSystem(1));
    ASSERT_TRUE(line.router.RouteToTarget(reinterpret_cast<const char*>(kPayload.data()), 32, PRIORITY_HIGH,
                                          DELIVERY_RELIABLE, 0, line.c));
    Line atB(fakeSystem(2));
    Packet* packet = FakePeer::MakePacket(line.peer.sent.at(0).bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP);
    ::DeallocatePacket(packet);
    EXPECT_EQ(atB.peer.sent.size(), 1u);
}

// A time stamp at the front of the data is moved out of the payload to the front of the route
// message. It takes an id byte and four time bytes, 40 bits, so the 56 bits sent leave a payload
// of 16. Delivery puts the prefix back, and 16 + 40 gives 56 again.
TEST(Router, TimeStampedPayloadArrivesWithItsPrefixAndFortyMoreBits)
{
    Line line(fakeSystem(1));
    const std::vector<unsigned char> stamped = {ID_TIMESTAMP, 0x11, 0x22, 0x33, 0x44, 200, 9};
    ASSERT_TRUE(line.router.RouteToTarget(reinterpret_cast<const char*>(stamped.data()), 56, PRIORITY_HIGH,
                                          DELIVERY_RELIABLE, 0, line.b));
    const RouteMessage m = parse(line.peer.sent.at(0).bytes);
    EXPECT_TRUE(m.timePrefix);
    EXPECT_EQ(m.payloadBits, 16u);

    Line atB(fakeSystem(2));
    Packet* packet = FakePeer::MakePacket(line.peer.sent[0].bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    EXPECT_EQ(std::vector<unsigned char>(packet->data, packet->data + packet->length), stamped);
    EXPECT_EQ(packet->bitCount, 56u);
    ::DeallocatePacket(packet);
}

// Each refusal returns false before anything reaches the peer. Data that is itself a route message
// is refused, also when a time stamp stands before its id, so routed messages cannot be nested. No
// target, no bits, no path and no recipients are refused as well.
TEST(Router, RefusedSendsSendNothing)
{
    Line line(fakeSystem(1));
    const std::vector<unsigned char> route = {ID_ROUTE_AND_MULTICAST, 1};
    const std::vector<unsigned char> stampedRoute = {ID_TIMESTAMP, 0, 0, 0, 0, ID_ROUTE_AND_MULTICAST, 1};
    // Varies just what the refusals depend on: the data, its length in bits and the target.
    auto send = [&](const std::vector<unsigned char>& data, std::uint32_t bits, PlayerID target) {
        return line.router.RouteToTarget(reinterpret_cast<const char*>(data.data()), bits, PRIORITY_HIGH,
                                         DELIVERY_RELIABLE, 0, target);
    };
    EXPECT_FALSE(send(kPayload, 32, UNASSIGNED_PLAYER_ID));
    EXPECT_FALSE(send(route, 16, line.c));
    EXPECT_FALSE(send(stampedRoute, 56, line.c));
    EXPECT_FALSE(send(kPayload, 0, line.c));
    EXPECT_FALSE(send(kPayload, 32, fakeSystem(77))); // not in the graph
    RecipientList none;
    EXPECT_FALSE(line.router.RouteToList(reinterpret_cast<const char*>(kPayload.data()), 32, PRIORITY_HIGH,
                                         DELIVERY_RELIABLE, 0, none));
    // Checked once at the end, because one send from any of the calls above would be enough to
    // fail it.
    EXPECT_TRUE(line.peer.sent.empty());
}

namespace {

// As the real peer does, a send to a system it has no connection to goes to its router (which
// never routes a route message again); log lines are kept.
class RoutingPeer : public FakePeer {
public:
    // Sends to a connected system go on to FakePeer. Any other target is handed back to the
    // router, and the result is false when no router is attached. A router that simply tried to
    // send to an unconnected first hop would thus be called again from within its own send.
    bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel,
              PlayerID target, bool broadcast) override
    {
        if (!connections.contains(target))
            return router && router->Send(reinterpret_cast<const char*>(bitStream->GetBuffer()),
                                          static_cast<std::uint32_t>(bitStream->GetUsedBitCount()), priority,
                                          reliability, orderingChannel, target);
        return FakePeer::Send(bitStream, priority, reliability, orderingChannel, target, broadcast);
    }
    void LogLine(const char* line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

} // namespace

// The graph links a to b and to c, but a has no connection to c (yet, or any more), or one
// still in its handshake or closing: a routed send with c as a first hop sends nothing, to b
// neither, and says why.
TEST(Router, ASendWithAFirstHopThatIsNotConnectedSendsNothing)
{
    const PlayerID a = fakeSystem(1), b = fakeSystem(2), c = fakeSystem(3);
    // The first pass leaves c without any slot, the second gives it one that is not usable yet.
    // Both must be refused alike, so holding a slot does not count as being connected.
    for (const bool slotHeld : {false, true}) {
        SCOPED_TRACE(slotHeld ? "c's slot mid-handshake or closing" : "no slot for c");
        ConnectionGraph::Graph graph;
        graph.SetLink(Node{a, 0}, Node{b, 0}, 10);
        // Unlike in Line, c is a direct neighbour of a in the graph. Both b and c are first hops,
        // each needing a message of its own.
        graph.SetLink(Node{a, 0}, Node{c, 0}, 10);
        RoutingPeer peer;
        peer.Link(b, a);
        peer.slots.push_back(b);
        if (slotHeld)
            peer.LinkUnfinished(c, a);
        Router router;
        router.OnAdded(&peer);
        router.SetLinkGraph(&graph);
        RecipientList both;
        both.AddRecipient(b);
        both.AddRecipient(c);
        const char* data = reinterpret_cast<const char*>(kPayload.data());

        // b is connected and listed first, yet must get nothing: the first hops are all checked
        // before the first send. Otherwise the caller would be told false after b had already
        // received the message, and a retry would reach b twice.
        EXPECT_FALSE(router.RouteToList(data, 32, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, both));
        EXPECT_FALSE(router.RouteToTarget(data, 32, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, c));
        EXPECT_TRUE(peer.sent.empty());
        // One line for each refused call, not one for each recipient. The 32 bits sent are
        // reported as 4 bytes.
        ASSERT_EQ(peer.lines.size(), 2u);
        for (const std::string& line : peer.lines)
            EXPECT_EQ(line, "Router: a routed message of 4 payload bytes refused: its first hop 10.0.0.3:5000 is not "
                            "connected");

        // Once c is properly connected, the same call on the same router works without any reset.
        // It makes one send to b and one to c, and adds no log line.
        peer.Unlink(c);
        peer.Link(c, a);
        EXPECT_TRUE(router.RouteToList(data, 32, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, both));
        EXPECT_EQ(peer.sent.size(), 2u);
        EXPECT_EQ(peer.lines.size(), 2u);
    }
}

// The count of payload bits is read from the message, so it has to be checked against what the
// message really holds before anything is copied or forwarded. The packet must also come out
// unchanged, which is why its bytes are compared after the drop.
TEST(Router, PayloadBitCountBeyondTheMessageIsDroppedUntouched)
{
    Line line(fakeSystem(1));
    ASSERT_TRUE(line.router.RouteToTarget(reinterpret_cast<const char*>(kPayload.data()), 32, PRIORITY_HIGH,
                                          DELIVERY_RELIABLE, 0, line.b));
    std::vector<unsigned char> bytes = line.peer.sent.at(0).bytes;
    // 68, then three packed values of one nibble each (12 bits), then the 32-bit count.
    BitStream patched(bytes.data(), static_cast<unsigned>(bytes.size()), true);
    // The count starts at bit 20: 8 bits of id and three nibbles. Overwriting it leaves everything
    // behind it where it was.
    patched.SetWritePosition(8 + 12);
    // The value is just below the largest signed 32-bit number: adding 16 to it already gives
    // 0x80000000. A check that adds to the count before comparing could overflow, so this covers
    // more than a count that is merely too large.
    patched.Write(static_cast<std::uint32_t>(0x7FFFFFF0u));
    patched.SetWritePosition(static_cast<int>(bytes.size() * 8));
    std::vector<unsigned char> lying(patched.GetBuffer(), patched.GetBuffer() + bytes.size());
    Line atB(fakeSystem(2));
    Packet* packet = FakePeer::MakePacket(lying, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP);
    EXPECT_EQ(std::vector<unsigned char>(packet->data, packet->data + packet->length), lying);
    EXPECT_TRUE(atB.peer.sent.empty());
    ::DeallocatePacket(packet);
}

// The allow list is applied by the forwarding system too. b allows 201 while the payload's id is
// 200, so b neither delivers the message nor passes it on to c, although a was free to send it.
TEST(Router, RestrictedTypesAreDroppedAtEveryHop)
{
    Line line(fakeSystem(1));
    const RecipientList both = line.bAndC();
    line.router.RouteToList(reinterpret_cast<const char*>(kPayload.data()), 32, PRIORITY_HIGH, DELIVERY_RELIABLE,
                            0, both);
    Line atB(fakeSystem(2));
    atB.router.SetRestrictByType(true);
    atB.router.AddAllowedType(201);
    Packet* packet = FakePeer::MakePacket(line.peer.sent.at(0).bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP);
    EXPECT_TRUE(atB.peer.sent.empty());
    ::DeallocatePacket(packet);
    // Once 200 is allowed as well, the same bytes are delivered and forwarded. They need a new
    // packet, as the first one has been deallocated.
    atB.router.AddAllowedType(200);
    packet = FakePeer::MakePacket(line.peer.sent.at(0).bytes, line.a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    EXPECT_EQ(atB.peer.sent.size(), 1u);
    ::DeallocatePacket(packet);
}

namespace {

// A message carrying kPayload that makes its receiver serve the given tree.
std::vector<unsigned char> routeMessage(SubtreeNode tree, PlayerID originator)
{
    // The payload bit count is not set, so build takes the payload's whole bytes. A tree that is
    // meant to be served at b must have b at its root.
    RouteMessage m;
    m.priority = PRIORITY_HIGH;
    m.reliability = DELIVERY_RELIABLE;
    m.payload = kPayload;
    m.originator = originator;
    m.tree = std::move(tree);
    return build(m);
}

// A recipient with nothing below it.
SubtreeNode leaf(PlayerID system)
{
    return SubtreeNode{true, system, {}};
}

} // namespace

// A system may stand in the tree once, wherever the second mention is. Serving the first case as
// written would turn one incoming message into 1000 sends to c.
TEST(Router, TreeNamingASystemTwiceIsDroppedWithoutASend)
{
    Line atB(fakeSystem(2));
    const PlayerID a = atB.a, b = atB.b, c = atB.c, d = fakeSystem(4);
    // Line links b to a and c; with d added, b has two first hops to forward to, which the case of
    // two hops and the distinct tree need.
    atB.peer.Link(d, b);
    struct Case {
        const char* what;
        SubtreeNode tree;
    };
    // In the third case d is first named below c and then again as a hop of its own. A router that
    // sent while still reading the tree would have served c before meeting the second d, so the
    // whole tree must be checked before the first send.
    const std::vector<Case> cases = {
        {"one hop named many times", SubtreeNode{true, b, std::vector<SubtreeNode>(1000, leaf(c))}},
        {"a hop named again deeper", SubtreeNode{false, b, {SubtreeNode{false, c, {leaf(d), leaf(c)}}}}},
        {"a system under two hops", SubtreeNode{false, b, {SubtreeNode{false, c, {leaf(d)}}, leaf(d)}}},
        {"this system's own node named again", SubtreeNode{true, b, {leaf(c), leaf(b)}}},
    };
    for (const Case& test : cases) {
        atB.peer.sent.clear();
        Packet* packet = FakePeer::MakePacket(routeMessage(test.tree, a), a);
        EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP) << test.what;
        ::DeallocatePacket(packet);
        EXPECT_TRUE(atB.peer.sent.empty()) << test.what;
    }

    // The same shapes with distinct systems are served: one copy per first hop.
    atB.peer.sent.clear();
    // c is just a hop here, fakeSystem(5) sits behind it and d is a recipient. Two copies leave b,
    // in the tree's order. b needs no link to fakeSystem(5), as reaching it is left to c.
    const SubtreeNode distinct{true, b, {SubtreeNode{false, c, {leaf(fakeSystem(5))}}, leaf(d)}};
    Packet* packet = FakePeer::MakePacket(routeMessage(distinct, a), a);
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    ::DeallocatePacket(packet);
    ASSERT_EQ(atB.peer.sent.size(), 2u);
    EXPECT_EQ(atB.peer.sent[0].target, c);
    EXPECT_EQ(parse(atB.peer.sent[0].bytes).tree.children.at(0).system, fakeSystem(5));
    EXPECT_EQ(atB.peer.sent[1].target, d);
}

// The originator in the message becomes the delivered packet's playerId, so a message without one,
// or one that claims to come from b itself, is dropped. The packet then still names a, the system
// it came from, and c gets nothing either.
TEST(Router, MessagesClaimingNoOriginatorOrThisSystemAreDropped)
{
    Line atB(fakeSystem(2));
    const SubtreeNode tree{true, atB.b, {leaf(atB.c)}};
    // b's address as a sees it, and no system at all: neither may reach b's plugins or application.
    for (PlayerID originator : {UNASSIGNED_PLAYER_ID, atB.b}) {
        Packet* packet = FakePeer::MakePacket(routeMessage(tree, originator), atB.a);
        EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP);
        EXPECT_EQ(packet->playerId, atB.a);
        ::DeallocatePacket(packet);
        EXPECT_TRUE(atB.peer.sent.empty());
    }
    // A third system is taken at the sender's word.
    Packet* packet = FakePeer::MakePacket(routeMessage(tree, fakeSystem(9)), atB.a);
    // fakeSystem(9) is neither in the graph nor connected to b. The originator is not looked up
    // there, so the message is delivered under that name and forwarded to c.
    EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS);
    EXPECT_EQ(packet->playerId, fakeSystem(9));
    ::DeallocatePacket(packet);
    EXPECT_EQ(atB.peer.sent.size(), 1u);
}

TEST(Router, LinkNoticesAreNeitherDeliveredNorForwarded)
{
    // Only the peer itself makes these, about its own links: routed, each would reach b's plugins as
    // that notice about the claimed originator.
    const std::vector<std::uint8_t> notices = {
        ID_CONNECTION_REQUEST_ACCEPTED, ID_CONNECTION_ATTEMPT_FAILED, ID_NEW_INCOMING_CONNECTION,
        ID_NO_FREE_INCOMING_CONNECTIONS, ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST,
        ID_RSA_PUBLIC_KEY_MISMATCH, ID_CONNECTION_BANNED, ID_INVALID_PASSWORD, ID_MODIFIED_PACKET, ID_PONG,
        ID_SPLIT_MESSAGE_PROGRESS};
    const std::vector<unsigned char> timePrefix = {ID_TIMESTAMP, 1, 2, 3, 4};
    const PlayerID live = fakeSystem(9); // the system the notice would be about
    for (std::uint8_t id : notices) {
        struct Form {
            const char* what;
            std::vector<unsigned char> bytes;
        };
        // The notice's id comes first and the zero bytes behind it are just filler. The leaf for c
        // is there so that a notice wrongly forwarded would show up in sent.
        RouteMessage plain;
        plain.priority = PRIORITY_HIGH;
        plain.reliability = DELIVERY_RELIABLE;
        plain.payload = {id, 0, 0, 0, 0, 0, 0};
        plain.originator = live;
        Line atB(fakeSystem(2));
        plain.tree = SubtreeNode{true, atB.b, {leaf(atB.c)}};
        // The two prefixed forms differ in where the time stamp stands: inside the payload, behind
        // the routing data, or in front of the whole route message, as RouteToTarget writes it.
        // The notice's id must be found in both.
        RouteMessage ownPrefix = plain; // the payload carries the time prefix itself
        ownPrefix.payload.insert(ownPrefix.payload.begin(), timePrefix.begin(), timePrefix.end());
        std::vector<unsigned char> routePrefix = timePrefix; // the route message carries it
        const std::vector<unsigned char> plainBytes = build(plain);
        routePrefix.insert(routePrefix.end(), plainBytes.begin(), plainBytes.end());
        const std::vector<Form> forms = {
            {"plain", plainBytes}, {"behind its own time prefix", build(ownPrefix)}, {"time-stamped", routePrefix}};
        for (const Form& form : forms) {
            atB.peer.sent.clear();
            Packet* packet = FakePeer::MakePacket(form.bytes, atB.a);
            EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP) << int(id) << " " << form.what;
            EXPECT_EQ(packet->playerId, atB.a) << int(id) << " " << form.what;
            ::DeallocatePacket(packet);
            EXPECT_TRUE(atB.peer.sent.empty()) << int(id) << " " << form.what;
        }
    }
    // A payload that ends three bits into the byte behind its own time prefix: receivers read that
    // byte whole, its last bits taken from the originator that follows, and with 10.0.0.9 those
    // make it the notice again.
    {
        Line atB(fakeSystem(2));
        RouteMessage m;
        m.priority = PRIORITY_HIGH;
        m.reliability = DELIVERY_RELIABLE;
        m.payload = {ID_TIMESTAMP, 1, 2, 3, 4, ID_CONNECTION_LOST};
        // Five prefix bytes are 40 bits, and three more reach into the id. The missing five bits
        // come from the originator's first byte: 10 is 00001010, so they are 00001.
        m.payloadBits = 43;
        m.originator = live;
        m.tree = SubtreeNode{true, atB.b, {leaf(atB.c)}};
        const std::vector<unsigned char> bytes = build(m);
        // Makes sure the cut byte really reads as the notice. If the address or the id changed so
        // that it didn't, the drop below would no longer test this case.
        ASSERT_EQ(parse(bytes).payload.back(), ID_CONNECTION_LOST);
        Packet* packet = FakePeer::MakePacket(bytes, atB.a);
        EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_DROP);
        EXPECT_EQ(packet->playerId, atB.a);
        ::DeallocatePacket(packet);
        EXPECT_TRUE(atB.peer.sent.empty());
    }
    // Other messages from the same originator, in the same forms, are delivered and forwarded.
    for (std::uint8_t id : {std::uint8_t{ID_REMOTE_CONNECTION_LOST}, std::uint8_t{200}}) {
        // The counterpart to the drops above: ID_REMOTE_CONNECTION_LOST is not among the refused
        // notices and 200 is an ordinary user id, so a router that simply refused all time-stamped
        // payloads would fail here.
        Line atB(fakeSystem(2));
        RouteMessage m;
        m.priority = PRIORITY_HIGH;
        m.reliability = DELIVERY_RELIABLE;
        m.payload = {ID_TIMESTAMP, 1, 2, 3, 4, id};
        m.originator = live;
        m.tree = SubtreeNode{true, atB.b, {leaf(atB.c)}};
        Packet* packet = FakePeer::MakePacket(build(m), atB.a);
        EXPECT_EQ(atB.deliver(packet), Net::PLUGIN_PASS) << int(id);
        EXPECT_EQ(packet->playerId, live);
        ::DeallocatePacket(packet);
        EXPECT_EQ(atB.peer.sent.size(), 1u) << int(id);
    }
}

namespace {

// The payload behind the given number of time prefixes of its own.
std::vector<unsigned char> stamped(int prefixes, std::vector<unsigned char> tail)
{
    // With no prefixes the result is the tail alone. Each prefix adds 5 bytes, so the tail starts
    // at bit 40 * prefixes: 80 for two, 1600 for forty.
    std::vector<unsigned char> payload;
    for (int i = 0; i < prefixes; ++i)
        payload.insert(payload.end(), {ID_TIMESTAMP, 1, 2, 3, 4});
    payload.insert(payload.end(), tail.begin(), tail.end());
    return payload;
}

// Sets the whole address, since the cut cases depend on the bits of its first byte.
PlayerID systemAt(const char* address)
{
    PlayerID id{};
    id.SetBinaryAddress(address);
    id.Port = 5000;
    return id;
}

} // namespace

// A payload may carry time prefixes of its own, nested: the id receivers act on is the first one
// that is not a time stamp, so that one is judged, by the allow list and as a link notice. Cut a few
// bits into that id, the payload delivers the byte whole, its last bits taken from the originator
// that follows: 201 cut after three bits reads as 201 behind 73.0.0.9 and as 200 behind 65.0.0.9.
TEST(Router, TheIdBehindEveryTimePrefixIsJudged)
{
    // The two ids differ just in their last bit, 11001000 and 11001001, so a cut after three bits
    // keeps 110 of either. The borrowed bits then decide: 73 begins with 01001 and makes 201, 65
    // begins with 01000 and makes 200.
    const std::uint8_t allowed = 200, refused = 201;
    struct Case {
        const char* what;
        std::vector<unsigned char> payload;
        std::uint32_t bits; // 0: the whole bytes
        // When false, the allow list plays no part and just the rule against link notices is left.
        // That is why 201 passes in the last case.
        bool restricted;
        // The prefix's own id is judged as well: without ID_TIMESTAMP on the list, an allowed id
        // behind a prefix is still dropped.
        bool timeStampAllowed;
        PlayerID originator;
        bool delivered;
    };
    const PlayerID someone = fakeSystem(9), readsRefused = systemAt("73.0.0.9"), readsAllowed = systemAt("65.0.0.9");
    // The odd bit counts are whole prefixes plus three bits of the id: 43 = 40 + 3, 83 = 80 + 3
    // and 1603 = 1600 + 3. With 64 bits the payload ends 24 bits into the second prefix, so there
    // is no id behind it to judge.
    const std::vector<Case> cases = {
        {"allowed", stamped(0, {allowed, 9}), 0, true, true, someone, true},
        {"refused", stamped(0, {refused, 9}), 0, true, true, someone, false},
        {"allowed behind one prefix", stamped(1, {allowed, 9}), 0, true, true, someone, true},
        {"refused behind one prefix", stamped(1, {refused, 9}), 0, true, true, someone, false},
        {"allowed behind two prefixes", stamped(2, {allowed, 9}), 0, true, true, someone, true},
        {"refused behind two prefixes", stamped(2, {refused, 9}), 0, true, true, someone, false},
        {"allowed behind many prefixes", stamped(40, {allowed, 9}), 0, true, true, someone, true},
        {"refused behind many prefixes", stamped(40, {refused, 9}), 0, true, true, someone, false},
        {"allowed behind a prefix that is not", stamped(1, {allowed, 9}), 0, true, false, someone, false},
        {"cut into the id behind one prefix, read refused", stamped(1, {refused}), 43, true, true, readsRefused,
         false},
        {"cut into the id behind one prefix, read allowed", stamped(1, {refused}), 43, true, true, readsAllowed,
         true},
        {"cut into the id behind two prefixes, read refused", stamped(2, {refused}), 83, true, true, readsRefused,
         false},
        {"cut into the id behind two prefixes, read allowed", stamped(2, {refused}), 83, true, true, readsAllowed,
         true},
        {"cut into the id behind many prefixes, read refused", stamped(40, {refused}), 1603, true, true,
         readsRefused, false},
        {"cut into the id behind many prefixes, read allowed", stamped(40, {refused}), 1603, true, true,
         readsAllowed, true},
        // Nothing but time stamps: every id it carries is allowed.
        {"cut inside the second prefix", stamped(2, {}), 64, true, true, someone, true},
        {"a link notice behind two prefixes", stamped(2, {ID_CONNECTION_LOST, 0}), 0, false, true, someone, false},
        {"a link notice behind many prefixes", stamped(40, {ID_PONG, 0}), 0, false, true, someone, false},
        // 10.0.0.9's first bits make ID_CONNECTION_LOST of what its first three bits began.
        {"cut into a link notice behind two prefixes", stamped(2, {ID_CONNECTION_LOST}), 83, false, true, someone,
         false},
        {"a user message behind many prefixes", stamped(40, {refused, 0}), 0, false, true, someone, true},
    };
    for (const Case& test : cases) {
        // A new Line for each case, so that types allowed in one case don't carry over to the
        // next.
        Line atB(fakeSystem(2));
        atB.router.SetRestrictByType(test.restricted);
        atB.router.AddAllowedType(allowed);
        if (test.timeStampAllowed)
            atB.router.AddAllowedType(ID_TIMESTAMP);
        RouteMessage m;
        m.priority = PRIORITY_HIGH;
        m.reliability = DELIVERY_RELIABLE;
        m.payload = test.payload;
        m.payloadBits = test.bits;
        m.originator = test.originator;
        m.tree = SubtreeNode{true, atB.b, {leaf(atB.c)}};
        const std::vector<unsigned char> bytes = build(m);
        Packet* packet = FakePeer::MakePacket(bytes, atB.a);
        EXPECT_EQ(atB.deliver(packet), test.delivered ? Net::PLUGIN_PASS : Net::PLUGIN_DROP) << test.what;
        // A dropped packet keeps the neighbour a as its playerId; a delivered one names the
        // originator. Together with the count of sends this shows that a refusal changes nothing
        // and forwards nothing.
        EXPECT_EQ(packet->playerId, test.delivered ? test.originator : atB.a) << test.what;
        ::DeallocatePacket(packet);
        EXPECT_EQ(atB.peer.sent.size(), test.delivered ? 1u : 0u) << test.what;
    }
    // The cut bytes read as the cases say.
    for (PlayerID originator : {readsRefused, readsAllowed}) {
        // Confirms the premise of the cut cases apart from the router: the same 83 bits, holding
        // the start of 201, parse to a different last byte depending on the originator alone.
        RouteMessage m;
        m.payload = stamped(2, {refused});
        m.payloadBits = 83;
        m.originator = originator;
        EXPECT_EQ(parse(build(m)).payload.back(), originator == readsRefused ? refused : allowed);
    }
}

TEST(RecipientList, ShuffleRemoveAndStreamForm)
{
    RecipientList one(fakeSystem(1));
    // Shuffling a single entry is the edge case: there is nothing to swap, and the entry must
    // stay.
    one.Shuffle();
    EXPECT_EQ(one.Count(), 1u);
    EXPECT_EQ(one.At(0), fakeSystem(1));

    RecipientList three;
    for (std::uint8_t n = 1; n <= 3; ++n)
        three.AddRecipient(fakeSystem(n));
    // Removing the first entry moves the others up in their order, and removing a system that is
    // not listed returns false and changes nothing.
    EXPECT_TRUE(three.RemoveRecipient(fakeSystem(1)));
    EXPECT_FALSE(three.RemoveRecipient(fakeSystem(9)));
    ASSERT_EQ(three.Count(), 2u);
    EXPECT_EQ(three.At(0), fakeSystem(2));
    EXPECT_EQ(three.At(1), fakeSystem(3));

    BitStream out;
    three.WriteTo(out);
    // The stream holds a two-byte count, low byte first, and then 6 bytes for each system: 2 + 6 *
    // 2 = 14.
    EXPECT_EQ(out.GetByteCount(), 2 + 6 * 2);
    EXPECT_EQ(out.GetBuffer()[0], 2);
    EXPECT_EQ(out.GetBuffer()[1], 0);
    RecipientList back;
    BitStream in(out.GetBuffer(), static_cast<unsigned>(out.GetByteCount()), false);
    ASSERT_TRUE(back.ReadFrom(in));
    EXPECT_EQ(back.Count(), 2u);
    EXPECT_EQ(back.At(1), fakeSystem(3));

    // One byte short, the last entry cannot be read in full. The read fails and leaves the list
    // empty, dropping also the entries that back held before.
    BitStream cut(out.GetBuffer(), static_cast<unsigned>(out.GetByteCount() - 1), false);
    EXPECT_FALSE(back.ReadFrom(cut));
    EXPECT_EQ(back.Count(), 0u);
    BitStream empty;
    back.AddRecipient(fakeSystem(4));
    EXPECT_FALSE(back.ReadFrom(empty));
    EXPECT_EQ(back.Count(), 1u); // no count: unchanged
}

TEST(RecipientList, FileForm)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "recipient-list-test";
    // A folder left from an earlier run does no harm: create_directories accepts an existing one,
    // and opening with "wb" empties an existing file.
    std::filesystem::create_directories(dir);
    const std::string countOnly = (dir / "count-only").string();
    {
        std::FILE* f = std::fopen(countOnly.c_str(), "wb");
        // A count of 2 with no entries behind it.
        const unsigned char bytes[] = {0x02, 0x00};
        std::fwrite(bytes, 1, 2, f);
        std::fclose(f);
    }
    RecipientList list(fakeSystem(1));
    // Unlike the stream form, loading a file whose entries are missing still returns true. The
    // list ends up empty, so the entry it held before is gone.
    EXPECT_TRUE(list.LoadFromFile(countOnly.c_str()));
    EXPECT_EQ(list.Count(), 0u);

    const std::string saved = (dir / "saved").string();
    RecipientList original;
    original.AddRecipient(fakeSystem(5, 7777));
    original.AddRecipient(fakeSystem(6, 1));
    ASSERT_TRUE(original.SaveToFile(saved.c_str()));
    // The same layout as the stream form: 2 bytes of count and two entries of 6 bytes, 14 in all.
    EXPECT_EQ(std::filesystem::file_size(saved), 14u);
    ASSERT_TRUE(list.LoadFromFile(saved.c_str()));
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.At(0), fakeSystem(5, 7777));

    const std::string empty = (dir / "empty").string();
    std::fclose(std::fopen(empty.c_str(), "wb"));
    // Without even a count the load fails, and so does a missing file. Saving does not create
    // missing folders, so it fails as well.
    EXPECT_FALSE(list.LoadFromFile(empty.c_str()));
    EXPECT_FALSE(list.LoadFromFile((dir / "missing").string().c_str()));
    EXPECT_FALSE(original.SaveToFile((dir / "no-such-folder" / "x").string().c_str()));
    std::filesystem::remove_all(dir);
}

TEST(PluginFactory, RouterAndConnectionGraphPairs)
{
    Net::Router* router = Net::PeerFactory::CreateRouter();
    Net::ConnectionGraph* graph = Net::PeerFactory::CreateConnectionGraph();
    ASSERT_NE(router, nullptr);
    ASSERT_NE(graph, nullptr);
    FakePeer peer;
    peer.AddPlugin(router);
    router->OnAdded(&peer);
    router->SetLinkGraph(graph->GetGraph());
    EXPECT_EQ(graph->GetGraph()->GetNodeCount(), 0u);
    // The router goes first because it was given a pointer to the graph's data. Both destroy calls
    // must also accept null.
    Net::PeerFactory::DestroyRouter(router);
    Net::PeerFactory::DestroyConnectionGraph(graph);
    Net::PeerFactory::DestroyRouter(nullptr);
    Net::PeerFactory::DestroyConnectionGraph(nullptr);
}
