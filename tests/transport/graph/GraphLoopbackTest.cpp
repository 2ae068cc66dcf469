// Three or four real peers on loopback, each with the graph plugins attached.
#include "tests/transport/PeerHarness.h"
#include "tests/transport/graph/RouteMessage.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/ConnectionGraph.h"
#include "transport/graph/FullyConnectedMesh.h"
#include "transport/graph/NatPunchthrough.h"
#include "transport/graph/Router.h"
#include "transport/replica/ReplicaManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Net;
using Node = ConnectionGraph::PlayerIdAndGroupId;

namespace {

constexpr std::uint8_t kUserMessage = 200;
constexpr std::uint8_t kProbe = 201;
constexpr std::uint32_t kWaitMs = 10000;

// Notes every graph message a peer receives, before the connection graph takes it.
struct GraphTrafficCounter : PluginInterface {
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        if (packet->length > 0 && packet->data[0] >= ID_CONNECTION_GRAPH_REQUEST &&
            packet->data[0] <= ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION)
            received.push_back({packet->data[0], packet->playerId,
                                std::vector<unsigned char>(packet->data, packet->data + packet->length)});
        return PLUGIN_PASS;
    }
    struct Message {
        std::uint8_t id;
        PlayerID from;
        std::vector<unsigned char> bytes;
    };
    std::vector<Message> received;
};

// A connection through its handshake, not just a slot.
bool handshakeDone(NetPeer& peer, PlayerID other)
{
    const int index = peer.GetIndexFromPlayerID(other);
    return index != -1 && peer.GetPlayerIDFromIndex(index) == other;
}

// The links a graph holds, each as an ordered pair of ports.
std::set<std::pair<int, int>> linksOf(ConnectionGraph& graph)
{
    std::set<std::pair<int, int>> out;
    ConnectionGraph::Graph& g = *graph.GetGraph();
    for (unsigned i = 0; i < g.GetNodeCount(); ++i)
        for (unsigned j = 0; j < g.GetNeighbourCount(i); ++j) {
            const int a = g.GetNodeAtIndex(i).playerId.Port, b = g.GetNeighbourAtIndex(i, j).playerId.Port;
            out.insert({std::min(a, b), std::max(a, b)});
        }
    return out;
}

// Notes every connection it is asked to open (by the test or by a plugin), by port.
class RecordingPeer : public NetPeer {
public:
    bool Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength) override
    {
        connectsAsked.push_back(remotePort);
        return NetPeer::Connect(host, remotePort, password, passwordLength);
    }
    std::vector<std::uint16_t> connectsAsked;
};

// Starts a peer that takes up to eight connections on loopback; its address there.
PlayerID startAccepting(NetPeer& peer)
{
    peer.SetMaximumIncomingConnections(8);
    EXPECT_TRUE(peer.Initialize(8, 0, 1, testHost()));
    return loopback(peer.GetInternalID().Port);
}

struct System {
    explicit System(bool withMesh = false)
    {
        address = startAccepting(peer);
        peer.AddPlugin(&counter);
        peer.AddPlugin(&graph);
        peer.AddPlugin(&router);
        peer.AddPlugin(&nat);
        if (withMesh)
            peer.AddPlugin(&mesh);
        router.SetLinkGraph(graph.GetGraph());
    }
    ~System()
    {
        peer.Disconnect(0);
        inbox.drain();
    }
    bool connectedTo(const System& other) { return handshakeDone(peer, other.address); }

    std::set<std::pair<int, int>> links() { return linksOf(graph); }

    RecordingPeer peer;
    GraphTrafficCounter counter;
    ConnectionGraph graph;
    Router router;
    NatPunchthrough nat;
    FullyConnectedMesh mesh;
    Inbox inbox{peer};
    PlayerID address{};
};

std::vector<Inbox*> inboxes(std::vector<System*> systems)
{
    std::vector<Inbox*> out;
    for (System* s : systems)
        out.push_back(&s->inbox);
    return out;
}

std::pair<int, int> link(const System& a, const System& b)
{
    return {std::min(a.address.Port, b.address.Port), std::max(a.address.Port, b.address.Port)};
}

bool connect(System& from, System& to, std::vector<System*> all)
{
    from.peer.Connect(testHost(), to.address.Port, nullptr, 0);
    return waitUntil([&] { return from.connectedTo(to) && to.connectedTo(from); }, inboxes(all), kWaitMs);
}

std::string describe(std::vector<System*> systems)
{
    std::string out;
    for (System* s : systems) {
        out += std::to_string(s->address.Port) + " {";
        for (auto [x, y] : s->links())
            out += " " + std::to_string(x) + "-" + std::to_string(y);
        out += " }; ";
    }
    return out;
}

// Waits until no graph message is under way: probes on the graph's ordered channel arrive after
// every graph message sent before them; rounds repeat until one passes without graph traffic.
bool settle(std::vector<System*> systems)
{
    const char probe[] = {static_cast<char>(kProbe)};
    for (int round = 0; round < 20; ++round) {
        std::size_t before = 0;
        for (System* s : systems)
            before += s->counter.received.size();
        std::map<System*, int> start, expected;
        for (System* s : systems)
            start[s] = s->inbox.count(kProbe);
        for (System* from : systems)
            for (System* to : systems)
                if (from != to && from->connectedTo(*to)) {
                    from->peer.Send(probe, 1, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, 31, to->address, false);
                    ++expected[to];
                }
        if (!waitUntil(
                [&] {
                    for (System* s : systems)
                        if (s->inbox.count(kProbe) - start[s] < expected[s])
                            return false;
                    return true;
                },
                inboxes(systems), kWaitMs))
            return false;
        std::size_t after = 0;
        for (System* s : systems)
            after += s->counter.received.size();
        if (after == before)
            return true;
    }
    return false;
}

bool graphsAre(std::vector<System*> systems, const std::set<std::pair<int, int>>& expected)
{
    for (System* s : systems)
        if (s->links() != expected)
            return false;
    return true;
}

} // namespace

TEST(GraphLoopback, GraphsAgreeAfterConnectsAndDisconnectsAndNoMessageCrossesALinkTwice)
{
    System a, b, c, d;
    std::vector<System*> all{&a, &b, &c, &d};
    std::set<std::pair<int, int>> expected;
    std::vector<System*> joined;
    // A ring with a chord, one link at a time, letting the graphs settle in between.
    for (auto [from, to] : std::vector<std::pair<System*, System*>>{{&a, &b}, {&b, &c}, {&c, &d}, {&a, &c}}) {
        ASSERT_TRUE(connect(*from, *to, all));
        expected.insert(link(*from, *to));
        for (System* s : {from, to})
            if (std::find(joined.begin(), joined.end(), s) == joined.end())
                joined.push_back(s);
        ASSERT_TRUE(waitUntil([&] { return graphsAre(joined, expected); }, inboxes(all), kWaitMs))
            << "after linking " << from->address.Port << " and " << to->address.Port << ": " << describe(all);
        ASSERT_TRUE(settle(all));
    }

    d.peer.CloseConnection(c.address, true);
    expected.erase(link(c, d));
    // d keeps what it learned of the others' links, less its own.
    ASSERT_TRUE(waitUntil([&] { return graphsAre(all, expected); }, inboxes(all), kWaitMs)) << describe(all);
    EXPECT_GE(a.inbox.count(ID_REMOTE_DISCONNECTION_NOTIFICATION) + b.inbox.count(ID_REMOTE_DISCONNECTION_NOTIFICATION),
              1);

    // Each link notice and drop notice crossed every link at most once, in one direction.
    std::map<std::tuple<std::uint8_t, std::vector<unsigned char>, std::pair<int, int>>, int> crossings;
    for (System* s : all)
        for (const GraphTrafficCounter::Message& m : s->counter.received) {
            if (m.id < ID_CONNECTION_GRAPH_NEW_CONNECTION)
                continue;
            // The link named by the message (its first 12 or 14 bytes after the id) identifies it.
            const std::size_t named = m.id == ID_CONNECTION_GRAPH_NEW_CONNECTION ? 17 : 13;
            std::vector<unsigned char> key(m.bytes.begin(), m.bytes.begin() + std::min(named, m.bytes.size()));
            const int x = std::min<int>(m.from.Port, s->address.Port), y = std::max<int>(m.from.Port, s->address.Port);
            const int times = ++crossings[std::make_tuple(m.id, key, std::make_pair(x, y))];
            EXPECT_EQ(times, 1) << "message " << int(m.id) << " crossed a link twice";
        }
    EXPECT_FALSE(crossings.empty());
}

TEST(GraphLoopback, WrongPasswordIsIgnored)
{
    System a, b;
    b.graph.SetPassword("right");
    a.graph.SetPassword("wrong");
    ASSERT_TRUE(connect(a, b, {&a, &b}));
    // Probes on the graph's ordered channel arrive after the request and its answer would.
    const char probe[] = {static_cast<char>(kUserMessage)};
    ASSERT_TRUE(waitUntil([&] { return b.counter.received.size() == 1; }, inboxes({&a, &b}), kWaitMs));
    b.peer.Send(probe, 1, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, 31, a.address, false);
    ASSERT_TRUE(waitUntil([&] { return a.inbox.count(kUserMessage) == 1; }, inboxes({&a, &b}), kWaitMs));
    EXPECT_EQ(b.graph.GetGraphPeers().Size(), 0u);
    EXPECT_EQ(a.graph.GetGraphPeers().Size(), 0u);
    for (const GraphTrafficCounter::Message& m : a.counter.received)
        EXPECT_NE(m.id, ID_CONNECTION_GRAPH_REPLY);
    EXPECT_EQ(b.links(), (std::set<std::pair<int, int>>{link(a, b)})); // its own link only
}

TEST(GraphLoopback, RouterDeliversAlongTheLineWithOriginatorAndTimeAndMulticastsThroughTheMiddle)
{
    System a, b, c;
    std::vector<System*> all{&a, &b, &c};
    ASSERT_TRUE(connect(a, b, all));
    ASSERT_TRUE(connect(c, b, all));
    ASSERT_TRUE(waitUntil([&] { return graphsAre(all, {link(a, b), link(b, c)}); }, inboxes(all), kWaitMs));
    ASSERT_FALSE(a.connectedTo(c));

    // A plain send to c is handed to the router, which goes through b.
    const NetTime sentAt = GetUptimeMs();
    BitStream stamped;
    stamped.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    stamped.Write(sentAt);
    stamped.Write(kUserMessage);
    stamped.Write(static_cast<std::uint8_t>(42));
    ASSERT_TRUE(a.peer.Send(&stamped, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, c.address, false));
    ASSERT_TRUE(waitUntil([&] { return c.inbox.count(ID_TIMESTAMP) == 1; }, inboxes(all), kWaitMs));
    const Received* got = c.inbox.first(ID_TIMESTAMP);
    ASSERT_EQ(got->bytes.size(), 7u);
    EXPECT_EQ(got->bytes[5], kUserMessage);
    EXPECT_EQ(got->bytes[6], 42);
    EXPECT_EQ(got->sender, a.address);
    EXPECT_EQ(got->senderIndex, Packet::kNoSlot);
    std::uint32_t time;
    BitStream timeIn(got->bytes.data(), 5, false);
    timeIn.SkipBits(8);
    ASSERT_TRUE(timeIn.Read(time));
    EXPECT_LT(GetUptimeMs() - time, kWaitMs); // converted into c's clock: in its recent past
    EXPECT_EQ(b.inbox.count(kUserMessage), 0);

    RecipientList both;
    both.AddRecipient(b.address);
    both.AddRecipient(c.address);
    const char multicast[] = {static_cast<char>(kUserMessage), 7};
    ASSERT_TRUE(a.router.RouteToList(multicast, 16, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, both));
    ASSERT_TRUE(waitUntil([&] { return b.inbox.count(kUserMessage) == 1 && c.inbox.count(kUserMessage) == 1; },
                          inboxes(all), kWaitMs));
    EXPECT_EQ(c.inbox.first(kUserMessage)->sender, a.address);
    EXPECT_EQ(b.inbox.first(kUserMessage)->sender, a.address);
    EXPECT_EQ(c.inbox.first(kUserMessage)->bytes, (std::vector<unsigned char>{kUserMessage, 7}));
}

TEST(GraphLoopback, MeshMakesAPartlyConnectedGroupFullyConnected)
{
    System a(true), b(true), c(true), d(true);
    std::vector<System*> all{&a, &b, &c, &d};
    auto fullyConnected = [&](std::vector<System*> group) {
        for (System* x : group)
            for (System* y : group)
                if (x != y && !x->connectedTo(*y))
                    return false;
        return true;
    };
    // Each newcomer links to b alone; the graph b answers with names the rest of the group. A
    // newcomer joins once the group has settled, so only it opens the missing connections.
    ASSERT_TRUE(connect(a, b, all));
    ASSERT_TRUE(settle(all));
    std::vector<System*> group{&a, &b};
    for (System* newcomer : {&c, &d}) {
        ASSERT_TRUE(connect(*newcomer, b, all));
        group.push_back(newcomer);
        EXPECT_TRUE(waitUntil([&] { return fullyConnected(group); }, inboxes(all), kWaitMs)) << describe(all);
        ASSERT_TRUE(settle(all));
    }
    EXPECT_TRUE(fullyConnected(all));
}

TEST(GraphLoopback, RequesterConnectsToTheTargetThroughAFacilitator)
{
    System facilitator, requester, target;
    std::vector<System*> all{&facilitator, &requester, &target};
    ASSERT_TRUE(connect(requester, facilitator, all));
    ASSERT_TRUE(connect(target, facilitator, all));
    target.nat.AllowFacilitator(facilitator.address);
    ASSERT_TRUE(requester.nat.RequestPunchthrough(target.address, nullptr, 0, facilitator.address));
    EXPECT_TRUE(waitUntil(
        [&] {
            return requester.connectedTo(target) && target.connectedTo(requester) &&
                   requester.inbox.count(ID_CONNECTION_REQUEST_ACCEPTED) == 2;
        },
        inboxes(all), kWaitMs));
    EXPECT_EQ(requester.nat.GetRequestCount(), 0u);
    EXPECT_EQ(target.nat.GetRequestCount(), 0u);
}

namespace {

// A peer that speaks the route message without a router: it sends whatever tree and originator
// it likes, to a system it is connected to.
struct HostileSender {
    HostileSender()
    {
        EXPECT_TRUE(peer.Initialize(2, 0, 1, testHost()));
        address = loopback(peer.GetInternalID().Port);
    }
    ~HostileSender()
    {
        peer.Disconnect(0);
        inbox.drain();
    }
    // Reliable and ordered on channel 0, as is what the router forwards, so later sends arrive later.
    void send(const std::vector<unsigned char>& bytes, PlayerID to)
    {
        peer.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), PRIORITY_HIGH,
                  DELIVERY_RELIABLE_ORDERED, 0, to, false);
    }
    static std::vector<unsigned char> route(std::vector<unsigned char> payload, PlayerID originator, SubtreeNode tree)
    {
        RouteMessage m;
        m.priority = PRIORITY_HIGH;
        m.reliability = DELIVERY_RELIABLE_ORDERED;
        m.payload = std::move(payload);
        m.originator = originator;
        m.tree = std::move(tree);
        return build(m);
    }

    NetPeer peer;
    Inbox inbox{peer};
    PlayerID address{};
};

bool connect(HostileSender& from, System& to, std::vector<Inbox*> all)
{
    from.peer.Connect(testHost(), to.address.Port, nullptr, 0);
    return waitUntil([&] { return handshakeDone(to.peer, from.address) && handshakeDone(from.peer, to.address); }, all,
                     kWaitMs);
}

} // namespace

TEST(GraphLoopback, ARouteMessageNamingOneSystemManyTimesIsNotMultiplied)
{
    System a, b;
    HostileSender hostile;
    std::vector<Inbox*> all{&a.inbox, &b.inbox, &hostile.inbox};
    ASSERT_TRUE(connect(a, b, {&a, &b}));
    ASSERT_TRUE(connect(hostile, a, all));

    const SubtreeNode toB{true, b.address, {}};
    hostile.send(HostileSender::route({kUserMessage, 1}, hostile.address,
                                      SubtreeNode{false, a.address, std::vector<SubtreeNode>(1000, toB)}),
                 a.address);
    // The same path once, properly: a forwards it to b behind whatever the first one made it send.
    hostile.send(HostileSender::route({kUserMessage, 2}, hostile.address, SubtreeNode{false, a.address, {toB}}),
                 a.address);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Received& r : b.inbox.got)
                if (r.bytes == std::vector<unsigned char>{kUserMessage, 2})
                    return true;
            return false;
        },
        all, kWaitMs));
    EXPECT_EQ(b.inbox.count(kUserMessage), 1) << "copies of the message naming b a thousand times reached b";
    EXPECT_EQ(b.inbox.first(kUserMessage)->sender, hostile.address);
}

TEST(GraphLoopback, ARouteMessageClaimingNoSenderCannotSteerTheMeshBehindTheRouter)
{
    System a(true), victim; // a's router is attached before its mesh
    HostileSender hostile;
    std::vector<Inbox*> all{&a.inbox, &victim.inbox, &hostile.inbox};
    ASSERT_TRUE(connect(hostile, a, all));

    // A connection notice as a's own peer would make it, naming the victim, delivered to a alone.
    BitStream notice;
    notice.Write(static_cast<std::uint8_t>(ID_REMOTE_NEW_INCOMING_CONNECTION));
    for (int i = 0; i < 2; ++i) {
        notice.Write(victim.address);
        notice.Write(static_cast<std::uint8_t>(0));
    }
    notice.Write(static_cast<std::uint16_t>(5));
    const std::vector<unsigned char> payload(notice.GetBuffer(), notice.GetBuffer() + notice.GetByteCount());
    const SubtreeNode onlyA{true, a.address, {}};
    hostile.send(HostileSender::route(payload, UNASSIGNED_PLAYER_ID, onlyA), a.address);
    hostile.send(HostileSender::route(payload, a.address, onlyA), a.address); // nor as a itself
    hostile.send(HostileSender::route({kUserMessage}, hostile.address, onlyA), a.address);

    ASSERT_TRUE(waitUntil([&] { return a.inbox.count(kUserMessage) == 1; }, all, kWaitMs));
    EXPECT_EQ(a.inbox.count(ID_REMOTE_NEW_INCOMING_CONNECTION), 0);
    EXPECT_TRUE(std::find(a.peer.connectsAsked.begin(), a.peer.connectsAsked.end(), victim.address.Port) ==
                a.peer.connectsAsked.end())
        << "the mesh was made to connect to the victim";
}

namespace {

// A system whose router comes first, so that the connection graph and the replica manager see
// what the router delivers.
struct BehindTheRouter {
    BehindTheRouter()
    {
        address = startAccepting(peer);
        peer.AddPlugin(&router);
        peer.AddPlugin(&graph);
        peer.AddPlugin(&replicas);
        router.SetLinkGraph(graph.GetGraph());
        replicas.SetAutoAddParticipants(true);
    }
    ~BehindTheRouter()
    {
        peer.Disconnect(0);
        inbox.drain();
    }

    NetPeer peer;
    Router router;
    ConnectionGraph graph;
    ReplicaManager replicas;
    Inbox inbox{peer};
    PlayerID address{};
};

} // namespace

TEST(GraphLoopback, ARoutedLinkNoticeNamingALiveSystemChangesNothingBehindTheRouter)
{
    BehindTheRouter a;
    System live;
    HostileSender hostile;
    std::vector<Inbox*> all{&a.inbox, &live.inbox, &hostile.inbox};
    live.peer.Connect(testHost(), a.address.Port, nullptr, 0);
    const std::pair<int, int> liveLink{std::min(a.address.Port, live.address.Port),
                                       std::max(a.address.Port, live.address.Port)};
    ASSERT_TRUE(waitUntil(
        [&] {
            return linksOf(a.graph).count(liveLink) == 1 && a.replicas.FindParticipant(live.address) != nullptr;
        },
        all, kWaitMs));
    hostile.peer.Connect(testHost(), a.address.Port, nullptr, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return handshakeDone(a.peer, hostile.address) && handshakeDone(hostile.peer, a.address); }, all,
        kWaitMs));

    // Notices that the live system's link is gone, claimed to come from it; then a message of the
    // hostile system's own, which arrives after them.
    const SubtreeNode onlyA{true, a.address, {}};
    for (std::uint8_t id : {ID_CONNECTION_LOST, ID_DISCONNECTION_NOTIFICATION})
        hostile.send(HostileSender::route({id}, live.address, onlyA), a.address);
    hostile.send(HostileSender::route({kUserMessage}, hostile.address, onlyA), a.address);
    ASSERT_TRUE(waitUntil([&] { return a.inbox.count(kUserMessage) == 1; }, all, kWaitMs));

    EXPECT_EQ(linksOf(a.graph).count(liveLink), 1u) << "the graph dropped the live system's link";
    EXPECT_NE(a.replicas.FindParticipant(live.address), nullptr) << "the replica manager dropped the live system";
    EXPECT_EQ(a.inbox.count(ID_CONNECTION_LOST) + a.inbox.count(ID_DISCONNECTION_NOTIFICATION), 0);
    EXPECT_TRUE(handshakeDone(a.peer, live.address));
}

namespace {

// Lets a held peer's thread go when the test ends, however it ends, so that the peer can stop.
struct ReleaseAtEnd {
    UpdateThreadHold& hold;
    ~ReleaseAtEnd() { hold.release(); }
};

// The second byte of every user message a system received, in order.
std::vector<unsigned char> marksAt(const Inbox& inbox)
{
    std::vector<unsigned char> marks;
    for (const Received& r : inbox.got)
        if (r.id == kUserMessage && r.bytes.size() == 2)
            marks.push_back(r.bytes[1]);
    return marks;
}

} // namespace

// A first hop that the peer holds a slot for but whose connection is still in its handshake, or
// closing with a notice, would lose its copy: a routed send through it is refused whole, with a
// log line, as through a hop the peer has no slot for, and the other first hop gets none either.
TEST(GraphLoopback, ARoutedSendThroughAFirstHopStillConnectingOrClosingSendsNothing)
{
    // Holds g's thread, so that g neither finishes a's handshake nor acknowledges a's notice.
    UpdateThreadHold hold;
    LogLines log;
    ConnectionGraph::Graph links;
    System a, b, g;
    ReleaseAtEnd releaseAtEnd{hold};
    g.peer.AddPlugin(&hold);
    a.peer.SetLogFunction(log.function());
    const std::vector<Inbox*> all = inboxes({&a, &b, &g});
    const std::vector<Inbox*> heldNot = inboxes({&a, &b});
    ASSERT_TRUE(connect(a, b, {&a, &b, &g}));

    // a routes by a graph that links it to both, whatever its connections are.
    const PlayerID own = a.peer.GetExternalID(a.peer.GetPlayerIDFromIndex(0));
    ASSERT_NE(own, UNASSIGNED_PLAYER_ID);
    links.SetLink(Node{own, 0}, Node{b.address, 0}, 10);
    links.SetLink(Node{own, 0}, Node{g.address, 0}, 10);
    a.router.SetLinkGraph(&links);
    RecipientList both;
    both.AddRecipient(b.address);
    both.AddRecipient(g.address);
    auto route = [&](std::uint8_t mark, const RecipientList& recipients) {
        const char message[] = {static_cast<char>(kUserMessage), static_cast<char>(mark)};
        return a.router.RouteToList(message, 16, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, recipients);
    };
    const std::string refused = std::string("its first hop ") + g.address.FormatAddress(true) + " is not connected";

    // Mid-handshake: g has a's request and is held as it answers.
    hold.engage();
    ASSERT_TRUE(a.peer.Connect(testHost(), g.address.Port, nullptr, 0));
    ASSERT_TRUE(hold.waitHolding(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return a.peer.GetIndexFromPlayerID(g.address) >= 0; }, heldNot, kWaitMs));
    ASSERT_FALSE(a.connectedTo(g));
    EXPECT_FALSE(route(1, both));
    EXPECT_EQ(log.count(refused), 1);

    // Connected: both get it.
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return a.connectedTo(g) && g.connectedTo(a); }, all, kWaitMs));
    EXPECT_TRUE(route(2, both));
    ASSERT_TRUE(waitUntil([&] { return !marksAt(b.inbox).empty() && !marksAt(g.inbox).empty(); }, all, kWaitMs));
    EXPECT_EQ(marksAt(g.inbox), std::vector<unsigned char>{2});

    // Closing: a has sent its notice, which g, held, does not acknowledge.
    hold.engage();
    const char probe = static_cast<char>(kProbe);
    ASSERT_TRUE(g.peer.Send(&probe, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, a.address, false));
    ASSERT_TRUE(hold.waitHolding(kWaitMs));
    a.peer.CloseConnection(g.address, true);
    ASSERT_TRUE(waitUntil([&] { return !a.connectedTo(g); }, heldNot, kWaitMs));
    ASSERT_GE(a.peer.GetIndexFromPlayerID(g.address), 0);
    EXPECT_FALSE(route(3, both));
    EXPECT_EQ(log.count(refused), 2);

    // b got neither refused send: one sent after them on the same ordered channel arrives right
    // behind the one that went.
    ASSERT_TRUE(route(4, RecipientList(b.address)));
    ASSERT_TRUE(waitUntil([&] { return marksAt(b.inbox).size() >= 2; }, heldNot, kWaitMs));
    EXPECT_EQ(marksAt(b.inbox), (std::vector<unsigned char>{2, 4}));
    EXPECT_EQ(log.count("Router:"), 2);
}
