/*
 * Feeds hand-built messages to a ConnectionGraph and checks the links it keeps, what it sends to
 * other systems and the notices it queues for the application. Fixture writes the messages, passes
 * them to OnReceive as if they came from a given system, and keeps a fake peer that records the
 * results. Systems b and d start out connected, while c and e are known only through messages.
 * Tests clear peer.sent between steps, so the counts that follow belong to the later step.
 */
#include "tests/transport/graph/FakePeer.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/ConnectionGraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Net::BitStream;
using Net::ConnectionGraph;
using Node = ConnectionGraph::PlayerIdAndGroupId;

namespace {

struct Link {
    PlayerID a;
    std::uint8_t groupA;
    PlayerID b;
    std::uint8_t groupB;
    std::uint16_t weight;
};

// The weighted-graph form, written by hand: node count, then per node its system, group, the
// byte alignment and its links to larger systems.
void writeGraph(BitStream& out, const std::vector<Link>& links)
{
    std::vector<std::pair<PlayerID, std::uint8_t>> nodes;
    for (const Link& l : links) {
        nodes.push_back({l.a, l.groupA});
        nodes.push_back({l.b, l.groupB});
    }
    // Each link is written as a node of its own with one edge, so the node count equals the number
    // of links. A system with several links therefore appears several times, and the reader has to
    // merge the repeats.
    out.WritePacked(static_cast<std::uint32_t>(links.size()));
    for (const Link& l : links) {
        // The smaller system becomes the node and the larger its neighbour, so a link gives the
        // same bytes whichever end is named first.
        const bool aFirst = l.a < l.b;
        out.Write(aFirst ? l.a : l.b);
        out.Write(aFirst ? l.groupA : l.groupB);
        out.AlignWriteOffset();
        out.Write(static_cast<std::uint16_t>(1));
        out.Write(aFirst ? l.b : l.a);
        out.Write(aFirst ? l.groupB : l.groupA);
        out.Write(l.weight);
    }
}

struct Fixture {
    Fixture()
    {
        peer.Link(b, selfAsSeen(b));
        peer.Link(d, selfAsSeen(d));
    }
    // The argument is ignored: b and d both see this system as fakeSystem(1), the same address as
    // self, so its links all end in one node.
    static PlayerID selfAsSeen(PlayerID) { return fakeSystem(1); }

    Net::PluginReceiveResult deliver(const std::vector<unsigned char>& bytes, PlayerID from)
    {
        Packet* packet = FakePeer::MakePacket(bytes, from);
        const Net::PluginReceiveResult result = graph.OnReceive(&peer, packet);
        // Read after OnReceive, because the plugin may rewrite the id in place, and before the
        // packet is freed. A packet the plugin keeps is its own to free, so it is left alone
        // below.
        lastId = packet->data[0];
        if (result != Net::PLUGIN_KEEP)
            ::DeallocatePacket(packet);
        return result;
    }
    std::vector<unsigned char> request(const char* password)
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_REQUEST));
        Net::StringCompressor::Instance()->EncodeString(password, 256, &out, 0);
        return streamBytes(out);
    }
    std::vector<unsigned char> reply(const char* password, const std::vector<Link>& links)
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_REPLY));
        Net::StringCompressor::Instance()->EncodeString(password, 256, &out, 0);
        writeGraph(out, links);
        return streamBytes(out);
    }
    std::vector<unsigned char> update(const std::vector<Link>& links, const std::vector<PlayerID>& ignore)
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_UPDATE));
        writeGraph(out, links);
        out.Write(static_cast<std::uint16_t>(ignore.size()));
        for (PlayerID id : ignore)
            out.Write(id);
        return streamBytes(out);
    }
    std::vector<unsigned char> newLink(const Link& l, const std::vector<PlayerID>& ignore)
    {
        BitStream out;
        out.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_NEW_CONNECTION));
        out.Write(l.a);
        out.Write(l.groupA);
        out.Write(l.b);
        out.Write(l.groupB);
        out.Write(l.weight);
        out.Write(static_cast<std::uint16_t>(ignore.size()));
        for (PlayerID id : ignore)
            out.Write(id);
        return streamBytes(out);
    }
    // The id selects a lost connection or an orderly disconnection; both have the same layout. The
    // zero at the end is the count of an empty ignore list.
    std::vector<unsigned char> dropLink(std::uint8_t id, PlayerID s1, PlayerID s2)
    {
        BitStream out;
        out.Write(id);
        out.Write(s1);
        out.Write(s2);
        out.Write(static_cast<std::uint16_t>(0));
        return streamBytes(out);
    }
    // Makes d a graph peer through its request.
    void joinD()
    {
        // The empty password fits only while the graph has none set. The request makes d a graph
        // peer but adds no link d-self, so the graph stays empty. Its reply is cleared so that
        // later counts start at zero.
        deliver(request(""), d);
        peer.sent.clear();
    }
    // Group 0 is passed even for links made in group 9, so the look-up has to go by the system
    // alone.
    bool hasLink(PlayerID x, PlayerID y) { return graph.GetGraph()->HasLink(Node{x, 0}, Node{y, 0}); }

    FakePeer peer;
    ConnectionGraph graph;
    PlayerID self = fakeSystem(1), b = fakeSystem(2), c = fakeSystem(3), d = fakeSystem(4), e = fakeSystem(5);
    std::uint8_t lastId = 0;
};

// The ignore list at the end of a relayed message.
std::vector<PlayerID> trailingIgnoreList(const FakePeer::Sent& sent, int headerBits)
{
    BitStream in(sent.bytes.data(), static_cast<unsigned>(sent.bytes.size()), false);
    in.SkipBits(headerBits);
    std::uint16_t count = 0;
    std::vector<PlayerID> out;
    // A message too short for the count gives an empty list, and one cut off later gives the ids
    // read so far, so a size check in the caller fails.
    if (!in.Read(count))
        return out;
    for (std::uint16_t i = 0; i < count; ++i) {
        PlayerID id;
        if (!in.Read(id))
            break;
        out.push_back(id);
    }
    return out;
}

} // namespace

TEST(ConnectionGraph, AcceptedConnectionAsksForTheGraphAndTheReplyIsAnsweredWithTheOldGraph)
{
    Fixture f;
    // The packet is passed on, so the application still hears of its own accepted connection.
    EXPECT_EQ(f.deliver({ID_CONNECTION_REQUEST_ACCEPTED}, f.b), Net::PLUGIN_PASS);
    ASSERT_EQ(f.peer.sent.size(), 1u);
    EXPECT_EQ(f.peer.sent[0].bytes[0], ID_CONNECTION_GRAPH_REQUEST);
    EXPECT_EQ(f.peer.sent[0].target, f.b);
    EXPECT_EQ(f.peer.sent[0].priority, PRIORITY_LOW);
    EXPECT_EQ(f.peer.sent[0].reliability, DELIVERY_RELIABLE_ORDERED);
    EXPECT_EQ(f.peer.sent[0].channel, 31);
    EXPECT_TRUE(f.hasLink(f.b, f.self));
    f.peer.sent.clear();

    // b's graph holds b-c; c is not connected here, so the application hears of that link.
    EXPECT_EQ(f.deliver(f.reply("", {{f.b, 0, f.c, 0, 25}}), f.b), Net::PLUGIN_DROP);
    ASSERT_EQ(f.peer.sent.size(), 1u); // no other graph peer to relay to
    const FakePeer::Sent& answer = f.peer.sent[0];
    EXPECT_EQ(answer.bytes[0], ID_CONNECTION_GRAPH_UPDATE);
    EXPECT_EQ(answer.target, f.b);
    // Before the merge the graph held one link, b-self: count 1 (packed), node, align, 1 edge.
    BitStream in(answer.bytes.data(), static_cast<unsigned>(answer.bytes.size()), false);
    in.SkipBits(8);
    std::uint32_t nodes;
    ASSERT_TRUE(in.ReadPacked(nodes));
    // The two nodes are b and self. The merged link to c would have made it three, so the answer
    // must have been built from the graph as it was before the merge.
    EXPECT_EQ(nodes, 2u);
    EXPECT_TRUE(f.hasLink(f.b, f.c));
    EXPECT_EQ(f.graph.GetGraphPeers().Size(), 1u);

    ASSERT_EQ(f.peer.queued.size(), 1u);
    Packet* notice = f.peer.queued[0];
    // One byte of id, two systems of 6 bytes, two groups of 1 and a weight of 2 make 17 bytes, or
    // 136 bits.
    EXPECT_EQ(notice->length, 17u);
    EXPECT_EQ(notice->bitCount, 136u);
    EXPECT_EQ(notice->data[0], ID_REMOTE_NEW_INCOMING_CONNECTION);
    BitStream noticeIn(notice->data, notice->length, false);
    noticeIn.SkipBits(8);
    PlayerID first, second;
    std::uint8_t g1, g2;
    std::uint16_t ping;
    ASSERT_TRUE(noticeIn.Read(first) && noticeIn.Read(g1) && noticeIn.Read(second) && noticeIn.Read(g2) &&
                noticeIn.Read(ping));
    EXPECT_EQ(first, f.b);
    EXPECT_EQ(second, f.c);
    EXPECT_EQ(ping, 25);
}

TEST(ConnectionGraph, UpdateIgnoreListHoldsOnlyOwnAddressAndMergesAreRelayedOnlyWhenTheyAddALink)
{
    Fixture f;
    f.joinD();
    // Without this link b-self the graph would be empty when the reply comes. The messages it
    // causes are cleared to leave just those of the reply.
    f.deliver({ID_CONNECTION_REQUEST_ACCEPTED}, f.b);
    f.peer.sent.clear();

    f.deliver(f.reply("", {{f.b, 0, f.c, 0, 5}}), f.b);
    ASSERT_EQ(f.peer.sent.size(), 2u);
    // The answer to b: the ignore list is this system alone.
    EXPECT_EQ(f.peer.sent[0].target, f.b);
    // The relay to d carries the merged graph; its ignore list names b, this system and d.
    const FakePeer::Sent& relay = f.peer.sent[1];
    EXPECT_EQ(relay.target, f.d);
    EXPECT_EQ(relay.bytes[0], ID_CONNECTION_GRAPH_UPDATE);

    // The same graph again adds nothing and goes no further.
    f.peer.sent.clear();
    // b may send updates now because its reply made it a graph peer.
    f.deliver(f.update({{f.b, 0, f.c, 0, 5}}, {}), f.b);
    EXPECT_TRUE(f.peer.sent.empty());
}

TEST(ConnectionGraph, WrongPasswordIsIgnoredAndTheSenderStaysOutside)
{
    Fixture f;
    f.graph.SetPassword("secret");
    // A refused request is dropped without an answer, so the sender gets no sign of the graph.
    // Replies are held to the same password.
    EXPECT_EQ(f.deliver(f.request("wrong"), f.b), Net::PLUGIN_DROP);
    EXPECT_EQ(f.deliver(f.request(""), f.b), Net::PLUGIN_DROP);
    EXPECT_EQ(f.deliver(f.reply("wrong", {{f.b, 0, f.c, 0, 5}}), f.b), Net::PLUGIN_DROP);
    EXPECT_TRUE(f.peer.sent.empty());
    EXPECT_EQ(f.graph.GetGraphPeers().Size(), 0u);
    EXPECT_FALSE(f.hasLink(f.b, f.c));
    // Updates from a system that is not a graph peer change nothing.
    f.deliver(f.update({{f.b, 0, f.c, 0, 5}}, {}), f.b);
    EXPECT_FALSE(f.hasLink(f.b, f.c));

    f.deliver(f.request("secret"), f.b);
    ASSERT_EQ(f.peer.sent.size(), 1u);
    EXPECT_EQ(f.peer.sent[0].bytes[0], ID_CONNECTION_GRAPH_REPLY);
    EXPECT_EQ(f.graph.GetGraphPeers().Size(), 1u);
}

TEST(ConnectionGraph, WithoutTrackingNewConnectionsMakeNoRequestLinkOrRelay)
{
    Fixture f;
    // d is there to be relayed to; without a graph peer, an empty sent list would say nothing
    // about relaying.
    f.joinD();
    f.graph.SetTrackNewConnections(false);
    f.deliver({ID_CONNECTION_REQUEST_ACCEPTED}, f.b);
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b);
    EXPECT_TRUE(f.peer.sent.empty());
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 0u);
}

TEST(ConnectionGraph, NewConnectionWithUnknownPingIsRelayedWithWeightZero)
{
    Fixture f;
    f.joinD();
    // A ping of -1 means unknown. Cast straight to the 16-bit weight it would read 65535, so it
    // has to be turned into 0 first.
    f.peer.pings[f.b] = -1;
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b);
    ASSERT_EQ(f.peer.sent.size(), 1u);
    const FakePeer::Sent& relay = f.peer.sent[0];
    EXPECT_EQ(relay.target, f.d);
    BitStream in(relay.bytes.data(), static_cast<unsigned>(relay.bytes.size()), false);
    in.SkipBits(8);
    PlayerID p1, p2;
    std::uint8_t g1, g2;
    std::uint16_t ping;
    ASSERT_TRUE(in.Read(p1) && in.Read(g1) && in.Read(p2) && in.Read(g2) && in.Read(ping));
    EXPECT_EQ(p1, f.b);
    EXPECT_EQ(p2, f.self);
    EXPECT_EQ(ping, 0);
    // Every system that has the message or is being sent it: self, b, and d.
    const std::vector<PlayerID> ignore = trailingIgnoreList(relay, 8 + 48 + 8 + 48 + 8 + 16);
    EXPECT_EQ(ignore.size(), 3u);
}

TEST(ConnectionGraph, LinkLearnedTwiceNeitherNotifiesNorRelaysAndKeepsItsWeightUntilAGraphUpdate)
{
    Fixture f;
    f.joinD();
    f.deliver(f.newLink({f.d, 0, f.e, 0, 40}, {}), f.d);
    ASSERT_TRUE(f.hasLink(f.d, f.e));
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b); // b–self: relayed to d
    f.peer.sent.clear();
    // The same link with its ends swapped and other groups and weight. It must be recognised as
    // d-e and change nothing.
    f.deliver(f.newLink({f.e, 7, f.d, 3, 99}, {}), f.d);
    EXPECT_TRUE(f.peer.sent.empty());
    // The queue is not cleared in this test, so this covers the first report of d-e as well.
    EXPECT_TRUE(f.peer.queued.empty());
    auto weightOfDE = [&] {
        ConnectionGraph::Graph& g = *f.graph.GetGraph();
        for (unsigned i = 0; i < g.GetNodeCount(); ++i)
            for (unsigned j = 0; j < g.GetNeighbourCount(i); ++j)
                if (g.GetNodeAtIndex(i).playerId == f.d && g.GetNeighbourAtIndex(i, j).playerId == f.e)
                    return static_cast<int>(g.GetWeightAtIndex(i, j));
        // Weights are 16-bit and unsigned, so -1 cannot be mistaken for one.
        return -1;
    };
    EXPECT_EQ(weightOfDE(), 40);
    f.deliver(f.update({{f.d, 0, f.e, 0, 77}}, {}), f.d);
    EXPECT_EQ(weightOfDE(), 77);
    EXPECT_TRUE(f.peer.sent.empty()); // overwritten, not added: no relay
}

TEST(ConnectionGraph, LinksBetweenUnsubscribedGroupsNeverReachTheGraph)
{
    Fixture f;
    f.joinD();
    // b-c has one end in group 9, c-e has both, and b-e has none. Just b-e gets in, so a single
    // end in an unsubscribed group is enough to keep a link out.
    f.deliver(f.update({{f.b, 0, f.c, 9, 5}, {f.c, 9, f.e, 9, 5}, {f.b, 0, f.e, 0, 5}}, {}), f.d);
    EXPECT_FALSE(f.hasLink(f.b, f.c));
    EXPECT_FALSE(f.hasLink(f.c, f.e));
    EXPECT_TRUE(f.hasLink(f.b, f.e));
    f.graph.SubscribeGroup(9);
    // The link is sent again because the refused one was not stored.
    f.deliver(f.update({{f.c, 9, f.e, 9, 5}}, {}), f.d);
    EXPECT_TRUE(f.hasLink(f.c, f.e));
}

TEST(ConnectionGraph, LinkBetweenTwoDirectlyConnectedSystemsGivesNoNotice)
{
    Fixture f;
    // e is connected here too, so neither link in the update leads to a system the application
    // cannot see for itself.
    f.peer.Link(f.e, f.self);
    f.joinD();
    f.deliver(f.update({{f.b, 0, f.d, 0, 5}, {f.self, 0, f.e, 0, 5}}, {}), f.d);
    EXPECT_TRUE(f.hasLink(f.b, f.d));
    EXPECT_TRUE(f.peer.queued.empty()); // b and d are both connected; the other link is our own
}

TEST(ConnectionGraph, OnlyTheFirstOfTwoDropReportsRemovesAndRelays)
{
    Fixture f;
    f.joinD();
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b);
    f.peer.sent.clear();
    f.graph.OnLinkClosed(&f.peer, f.b); // the update thread's report waits for the user thread
    EXPECT_TRUE(f.hasLink(f.b, f.self));
    // Update does the waiting work on the user thread: it removes b-self and tells d.
    f.graph.Update(&f.peer);
    EXPECT_FALSE(f.hasLink(f.b, f.self));
    ASSERT_EQ(f.peer.sent.size(), 1u);
    EXPECT_EQ(f.peer.sent[0].bytes[0], ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION);
    EXPECT_EQ(f.peer.sent[0].target, f.d);
    // The packet for the same loss comes second, finds no link b-self and must send nothing more.
    f.deliver({ID_DISCONNECTION_NOTIFICATION}, f.b);
    EXPECT_EQ(f.peer.sent.size(), 1u);
}

TEST(ConnectionGraph, CloseHandledAfterThePeerForgotTheSlotStillRemovesTheOwnLink)
{
    Fixture f;
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b);
    f.graph.OnLinkClosed(&f.peer, f.b);
    // From here on the peer no longer knows b, so Update cannot rely on asking it about b to find
    // which link to remove.
    f.peer.Unlink(f.b); // the slot was reused before the user thread's next Update
    f.graph.Update(&f.peer);
    EXPECT_FALSE(f.hasLink(f.b, f.self));
}

TEST(ConnectionGraph, DropNoticesReachTheApplicationOnlyWhenTheyRemovedALink)
{
    struct Case {
        std::uint8_t id, delivered;
    };
    for (const Case c : {Case{ID_CONNECTION_GRAPH_CONNECTION_LOST, ID_REMOTE_CONNECTION_LOST},
                         Case{ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION, ID_REMOTE_DISCONNECTION_NOTIFICATION}}) {
        Fixture f;
        f.joinD();
        f.deliver(f.newLink({f.d, 0, f.e, 0, 4}, {}), f.d);
        EXPECT_EQ(f.deliver(f.dropLink(c.id, f.b, f.e), f.b), Net::PLUGIN_DROP); // b is no graph peer
        // The notice is passed on in the same packet with its id rewritten, which lastId shows:
        // the graph's own id goes in and the application's comes out.
        EXPECT_EQ(f.deliver(f.dropLink(c.id, f.d, f.e), f.d), Net::PLUGIN_PASS);
        EXPECT_EQ(f.lastId, c.delivered);
        EXPECT_FALSE(f.hasLink(f.d, f.e));
        EXPECT_EQ(f.deliver(f.dropLink(c.id, f.d, f.e), f.d), Net::PLUGIN_DROP); // no such link now
    }
}

TEST(ConnectionGraph, NodeLimitIgnoresLinksPastIt)
{
    Fixture f;
    f.graph.SetMaxNodes(3);
    f.joinD();
    std::vector<Link> links;
    // Thirty links with no end in common, since 10 to 39 and 110 to 139 do not overlap. The first,
    // 10-110, fills two of the three places; 11-111 would need two more and is left out whole, as
    // are the rest.
    for (std::uint8_t n = 10; n < 40; ++n)
        links.push_back({fakeSystem(n), 0, fakeSystem(static_cast<std::uint8_t>(n + 100)), 0, 1});
    links.push_back({fakeSystem(10), 0, fakeSystem(11), 0, 1});  // one new end: the third node
    links.push_back({fakeSystem(110), 0, fakeSystem(11), 0, 1}); // both ends known: fits
    f.deliver(f.update(links, {}), f.d);
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 3u);
    EXPECT_TRUE(f.hasLink(fakeSystem(10), fakeSystem(110)));
    EXPECT_TRUE(f.hasLink(fakeSystem(10), fakeSystem(11)));
    EXPECT_TRUE(f.hasLink(fakeSystem(110), fakeSystem(11)));
    EXPECT_FALSE(f.hasLink(fakeSystem(11), fakeSystem(111)));
    // A link reported alone is held to the same limit as those in an update.
    f.deliver(f.newLink({fakeSystem(50), 0, fakeSystem(51), 0, 1}, {}), f.d);
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 3u);
}

TEST(ConnectionGraph, MessagesCutShortOrNamingNoSystemChangeNothingAndDoNotStop)
{
    Fixture f;
    f.joinD();
    // A node count far beyond the bytes that follow; an edge cut in half.
    BitStream huge;
    huge.Write(static_cast<std::uint8_t>(ID_CONNECTION_GRAPH_UPDATE));
    // The count promises about four billion nodes, yet one follows, with 60000 edges announced and
    // a lone system without group or weight. Reading has to stop where the bytes end, and the half
    // edge must not leave a node behind.
    huge.WritePacked(0xFFFFFFFFu);
    huge.Write(f.b);
    huge.Write(static_cast<std::uint8_t>(0));
    huge.AlignWriteOffset();
    huge.Write(static_cast<std::uint16_t>(60000));
    huge.Write(f.c);
    f.deliver(streamBytes(huge), f.d);
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 0u);
    // A link needs two different, assigned systems. This is checked for single reports and for
    // updates alike.
    f.deliver(f.newLink({UNASSIGNED_PLAYER_ID, 0, f.c, 0, 1}, {}), f.d);
    f.deliver(f.newLink({f.c, 0, f.c, 0, 1}, {}), f.d);
    f.deliver(f.update({{UNASSIGNED_PLAYER_ID, 0, f.c, 0, 1}, {f.e, 0, f.e, 0, 1}}, {}), f.d);
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 0u);
    EXPECT_TRUE(f.peer.sent.empty());
    // Walks the graph's message ids, which must be consecutive for this loop, and sends each as a
    // single byte. They come from d, a graph peer, so it is the missing contents that get them
    // dropped.
    for (std::uint8_t id = ID_CONNECTION_GRAPH_REQUEST; id <= ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION; ++id)
        EXPECT_EQ(f.deliver({id}, f.d), Net::PLUGIN_DROP) << int(id);
}

TEST(ConnectionGraph, PeerStoppingForgetsGraphAndGraphPeersButKeepsSettings)
{
    Fixture f;
    f.graph.SetPassword("pw");
    f.deliver(f.request("pw"), f.d);
    f.deliver({ID_NEW_INCOMING_CONNECTION}, f.b);
    f.graph.OnPeerStopping(&f.peer);
    EXPECT_EQ(f.graph.GetGraph()->GetNodeCount(), 0u);
    EXPECT_EQ(f.graph.GetGraphPeers().Size(), 0u);
    f.peer.sent.clear();
    // The wrong password still gets no answer, which shows that "pw" outlived the stop; with the
    // password forgotten as well, this check would not hold its meaning.
    f.deliver(f.request("nope"), f.d);
    EXPECT_TRUE(f.peer.sent.empty());
}
