// Two peers over an in-memory link that loses, duplicates and reorders datagrams, on a fake
// clock, each cycle run by the test: exact and fast.
#include "MemoryNetwork.h"
#include "PeerHarness.h"
#include "transport/PluginInterface.h"
#include "transport/RouterInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

using namespace Net;

namespace {

// Goes into the first byte of a test's own messages, so the inboxes can count them apart from the
// notices the peers raise themselves.
constexpr std::uint8_t kUserMessage = 120;

// Must stay where it was built: the clocks given to the peers capture this, and the inboxes refer
// to the peers inside it. The link starts with its default conditions; a test that wants losses or
// another latency sets network.conditions afterwards.
struct LossyPair {
    explicit LossyPair(std::uint32_t seed)
        : network(seed),
          endA(network.Add(loopback(1000))),
          endB(network.Add(loopback(2000))),
          atA(a),
          atB(b)
    {
        // Both peers read the same counter, in microseconds, so time passes only when a test moves
        // network.now. The clock is set before Initialize so that no peer starts on another one.
        for (NetPeer* peer : {&a, &b})
            peer->SetClock([this] { return network.now; });
        a.UseDatagramSocket(&endA, endA.Address(), false);
        b.UseDatagramSocket(&endB, endB.Address(), false);
        // Only B is given room for incoming connections, because the tests here always connect
        // from A to B.
        b.SetMaximumIncomingConnections(2);
        EXPECT_TRUE(a.Initialize(2, 0, 0));
        EXPECT_TRUE(b.Initialize(2, 0, 0));
    }

    // One step of 10 ms. Both peers run at the same clock value and time moves last, so a datagram
    // with the link's 5 ms latency is seen by the other side in the next cycle at the earliest.
    void cycle()
    {
        a.RunUpdateCycle();
        b.RunUpdateCycle();
        atA.drain();
        atB.drain();
        network.now += 10000;
    }

    // Cycles until done holds or the simulated time runs out.
    bool runUntil(const std::function<bool()>& done, std::uint64_t simulatedMs)
    {
        // The limit is in milliseconds, the clock in microseconds: 9000 becomes 9,000,000, which
        // is 900 cycles of 10,000. The condition is tested after a cycle, so even one that already
        // holds costs a cycle, and one that comes true in the last cycle still counts. A condition
        // that is always false just lets the time pass.
        const std::uint64_t end = network.now + simulatedMs * 1000;
        while (network.now < end) {
            cycle();
            if (done())
                return true;
        }
        return false;
    }

    // The order of these members matters: the endpoints come from the network and the inboxes need
    // the peers, so each is built after what it uses. Destruction runs the other way, and the
    // peers are gone before the network they send through.
    MemoryNetwork network;
    MemoryNetwork::Endpoint& endA;
    MemoryNetwork::Endpoint& endB;
    NetPeer a, b;
    Inbox atA, atB;
};

// Message number i of a sender: id, mode, 16-bit number, padding so that the messages fill many
// datagrams and losses hold later ordered ones back.
std::vector<unsigned char> numbered(DeliveryMode mode, int i)
{
    // The fill repeats the low byte of i, and the first four bytes are then overwritten. The
    // number is stored low byte first: 299 becomes 43 and 1, read back as 43 + 1 * 256.
    std::vector<unsigned char> bytes(120, static_cast<unsigned char>(i));
    bytes[0] = kUserMessage;
    bytes[1] = static_cast<unsigned char>(mode);
    bytes[2] = static_cast<unsigned char>(i & 0xFF);
    bytes[3] = static_cast<unsigned char>(i >> 8);
    return bytes;
}

} // namespace

TEST(NetPeerLossyLink, ConnectsAndDeliversReliableMessagesExactlyOnceThenStillCloses)
{
    LossyPair pair(7);
    // Set before Connect, so the handshake has to survive the losses as well as the messages.
    pair.network.conditions.loss = 0.2;
    pair.network.conditions.duplicate = 0.05;
    pair.network.conditions.reorder = 0.2;

    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil(
        [&] {
            return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 && pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1;
        },
        9000));

    constexpr int kEach = 150;
    for (int i = 0; i < kEach; ++i) {
        for (DeliveryMode mode : {DELIVERY_RELIABLE, DELIVERY_RELIABLE_ORDERED}) {
            // The mode is part of the bytes, so the reliable and the ordered message with the same
            // i differ. Each receiver should therefore end with 300 different messages, 150 of
            // each mode.
            const auto bytes = numbered(mode, i);
            ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(bytes.data()), 120, PRIORITY_HIGH, mode, 2,
                                    pair.endB.Address(), false));
            ASSERT_TRUE(pair.b.Send(reinterpret_cast<const char*>(bytes.data()), 120, PRIORITY_HIGH, mode, 2,
                                    pair.endA.Address(), false));
        }
    }
    // At least, not exactly: a duplicate could carry the count past 300 between two checks, and an
    // exact test would then wait for the time-out. Whether the messages are the right ones is
    // checked below.
    ASSERT_TRUE(pair.runUntil(
        [&] { return pair.atA.count(kUserMessage) >= 2 * kEach && pair.atB.count(kUserMessage) >= 2 * kEach; },
        120000));
    // A little longer: late duplicates would show now.
    pair.runUntil([] { return false; }, 3000);

    for (Inbox* inbox : {&pair.atA, &pair.atB}) {
        // Keyed by the whole content, so a damaged message shows up as an extra key, a lost one as
        // a missing key and a repeated one as a count above 1.
        std::map<std::vector<unsigned char>, int> seen;
        int lastOrdered = -1;
        for (const Received& r : inbox->got) {
            if (r.id != kUserMessage)
                continue;
            ++seen[r.bytes];
            // Only the ordered messages have to come in sequence; the plain reliable ones may
            // overtake each other. Starting from -1 makes 0 the first number expected.
            if (r.bytes[1] == DELIVERY_RELIABLE_ORDERED) {
                const int number = r.bytes[2] | r.bytes[3] << 8;
                EXPECT_EQ(number, lastOrdered + 1);
                lastOrdered = number;
            }
        }
        EXPECT_EQ(seen.size(), 2u * kEach);
        for (const auto& [bytes, times] : seen)
            EXPECT_EQ(times, 1);
    }

    // Ordered messages were held back on the way; the connection still closes on both sides.
    EXPECT_GT(pair.b.GetTrafficStatistics(pair.endA.Address())->orderedOutOfOrder, 0u);
    // The statistics above are read before this call because closing frees B's slot for A. A count
    // above zero there shows that the losses really did disturb the order, so the sequence check
    // was put to the test.
    pair.a.CloseConnection(pair.endB.Address(), true);
    ASSERT_TRUE(pair.runUntil(
        [&] {
            // The side that closes gets the notice too, not just its partner.
            return pair.atA.count(ID_DISCONNECTION_NOTIFICATION) == 1 &&
                   pair.atB.count(ID_DISCONNECTION_NOTIFICATION) == 1;
        },
        25000));
    EXPECT_EQ(pair.a.GetIndexFromPlayerID(pair.endB.Address()), -1);
    EXPECT_EQ(pair.b.GetIndexFromPlayerID(pair.endA.Address()), -1);
}

// A second Connect to a system while the first request is still queued, before its first open
// request goes or after it went and before the reply: refused, and the first request connects and
// stays connected.
TEST(NetPeerCleanLink, SecondConnectWhileTheFirstIsQueuedIsRefusedAndTheFirstConnects)
{
    // With 0 the second Connect comes before A has run at all. With 1, A has run once, but its
    // request is still on the way, so B cannot have answered.
    for (const int cyclesBetween : {0, 1}) {
        SCOPED_TRACE(cyclesBetween);
        LossyPair pair(1);
        ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
        for (int i = 0; i < cyclesBetween; ++i)
            pair.cycle();
        // The last two arguments differ from the first call's, so the refusal must depend on the
        // target and not on the two requests being equal.
        EXPECT_FALSE(pair.a.Connect(testHost(), 2000, "other", 5));
        ASSERT_TRUE(pair.runUntil(
            [&] {
                return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                       pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1;
            },
            5000));
        // Three more seconds, so that anything the refused call had left behind would have time to
        // raise a failure notice or break the connection.
        pair.runUntil([] { return false; }, 3000);
        EXPECT_NE(pair.a.GetPlayerIDFromIndex(0), UNASSIGNED_PLAYER_ID);
        EXPECT_EQ(pair.b.GetPlayerIDFromIndex(0), pair.endA.Address());
        for (const std::uint8_t notice : {ID_CONNECTION_ATTEMPT_FAILED, ID_DISCONNECTION_NOTIFICATION,
                                          ID_CONNECTION_LOST, ID_MODIFIED_PACKET}) {
            // The int conversion makes a failure print the number; a std::uint8_t would be
            // streamed as a character.
            EXPECT_EQ(pair.atA.count(notice), 0) << int{notice};
            EXPECT_EQ(pair.atB.count(notice), 0) << int{notice};
        }
        const unsigned char message[] = {kUserMessage, 1};
        ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(message), 2, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                pair.endB.Address(), false));
        EXPECT_TRUE(pair.runUntil([&] { return pair.atB.count(kUserMessage) == 1; }, 2000));

        // Once the connection is over, the system can be asked for again.
        pair.a.CloseConnection(pair.endB.Address(), true);
        // A's own slot is what counts here, since A is the one that connects again.
        ASSERT_TRUE(pair.runUntil([&] { return pair.a.GetIndexFromPlayerID(pair.endB.Address()) == -1; }, 5000));
        EXPECT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    }

    // So can a system that never answered, once its request has failed.
    LossyPair pair(1);
    // The pair has endpoints on ports 1000 and 2000 only, so nobody answers on 3000 and the
    // attempt has to run out.
    ASSERT_TRUE(pair.a.Connect(testHost(), 3000, nullptr, 0));
    pair.cycle();
    EXPECT_FALSE(pair.a.Connect(testHost(), 3000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atA.count(ID_CONNECTION_ATTEMPT_FAILED) == 1; }, 8000));
    EXPECT_TRUE(pair.a.Connect(testHost(), 3000, nullptr, 0));
}

TEST(NetPeerLossyLink, LosingTheOpenReplyOnlyDelaysTheConnection)
{
    // Every open-connection reply but the last is lost: the answering side replies again to a
    // repeated request from a sender it holds an unverified slot for.
    LossyPair pair(3);
    // Goes down with each reply B sends and is not stopped at zero, so the loop below uses only
    // the difference across one cycle.
    int repliesToDrop = 2;
    // A local class cannot use the test's local variables, so the plugin reaches the counter
    // through a pointer, which must be set before the plugin is added.
    struct DropReplies : PluginInterface {
        int* left;
        void OnRawSend(const char* data, std::uint32_t bits, PlayerID) override
        {
            // The length is compared first, so data[0] is read only from a datagram of two bytes.
            if (bits == 16 && data[0] == ID_OPEN_CONNECTION_REPLY)
                --*left;
        }
    } counter;
    counter.left = &repliesToDrop;
    pair.b.AddPlugin(&counter);
    pair.network.conditions.loss = 0;
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    // Drop B's first two replies by hand: run B's cycles with the network cut off from A.
    int dropped = 0;
    // Trace: the first reply takes the counter from 2 to 1 and dropped to 1, the second takes them
    // to 0 and 2, and the loop ends. The bound of 400 rounds, 4 seconds, ends the test if B does
    // not reply often enough.
    for (int i = 0; i < 400 && dropped < 2; ++i) {
        pair.a.RunUpdateCycle();
        const int before = repliesToDrop;
        // The loss is total only while B runs, so B's replies vanish while A's repeated requests,
        // sent with no loss, still reach B. This is why the loop steps the peers itself instead of
        // calling cycle.
        pair.network.conditions.loss = 1.0;
        pair.b.RunUpdateCycle();
        pair.network.conditions.loss = 0;
        dropped += before - repliesToDrop;
        pair.network.now += 10000;
    }
    ASSERT_EQ(dropped, 2);
    ASSERT_TRUE(pair.runUntil([&] { return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }, 5000));
    // The plugin is declared after the pair and so destroyed first; it has to be taken out while
    // it still exists. The same holds for the plugins and the router in the later tests.
    pair.b.RemovePlugin(&counter);
}

TEST(NetPeerCleanLink, StaticDataPingsAndTimestampsInTheReceiversClock)
{
    LossyPair pair(1);
    pair.network.conditions.latencyUs = 20000;
    // B's clock runs one second ahead of A's.
    pair.b.Disconnect(0);
    // B is stopped before its clock jumps and is started again below, so no running state sees the
    // leap of a second. Its socket and its limit of incoming connections carry over from the
    // constructor.
    pair.b.SetClock([&pair] { return pair.network.now + 1'000'000; });
    // Each peer stores its data under its own address before connecting, so that it is there to be
    // exchanged. The length 11 leaves out the terminating zero.
    pair.b.SetSystemStaticData(pair.endB.Address(), "server data", 11);
    ASSERT_TRUE(pair.b.Initialize(2, 0, 0));
    pair.a.SetSystemStaticData(pair.endA.Address(), "bot", 3);

    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil(
        [&] { return pair.atA.count(ID_RECEIVED_STATIC_DATA) == 1 && pair.atB.count(ID_RECEIVED_STATIC_DATA) == 1; },
        5000));
    BitStream* atA = pair.a.GetSystemStaticData(pair.endB.Address());
    ASSERT_NE(atA, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(atA->GetBuffer()), static_cast<std::size_t>(atA->GetByteCount())),
              "server data");
    // The packet starts with its id, whereas the stream that A was asked for above holds the data
    // alone.
    EXPECT_EQ(pair.atB.first(ID_RECEIVED_STATIC_DATA)->bytes, (std::vector<unsigned char>{ID_RECEIVED_STATIC_DATA, 'b', 'o', 't'}));

    // Both sides pinged on connecting: about two latencies, plus the cycles in between.
    ASSERT_TRUE(pair.runUntil([&] { return pair.a.GetLowestPing(pair.endB.Address()) != 65535; }, 2000));
    const int ping = pair.a.GetAveragePing(pair.endB.Address());
    // Two latencies of 20 ms make 40 the least possible. The upper bound leaves four cycles of 10
    // ms for datagrams that wait until a peer runs.
    EXPECT_GE(ping, 40);
    EXPECT_LE(ping, 80);

    // A time-stamped message in A's clock arrives in B's.
    const std::uint32_t aTime = static_cast<std::uint32_t>(pair.network.now / 1000);
    // B needs a measurement of A as well before the stamp is sent. The wait does not shift the
    // expected result, because aTime is already fixed and it is the stamp that is compared, not
    // the time of arrival.
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.GetLowestPing(pair.endA.Address()) != 65535; }, 2000));
    BitStream message;
    message.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    message.Write(aTime);
    message.Write(static_cast<std::uint8_t>(kUserMessage));
    ASSERT_TRUE(pair.a.Send(&message, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, pair.endB.Address(), false));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_TIMESTAMP) == 1; }, 2000));
    const std::vector<unsigned char>& got = pair.atB.first(ID_TIMESTAMP)->bytes;
    // One byte for ID_TIMESTAMP, four for the time and one for the message's own id.
    ASSERT_EQ(got.size(), 6u);
    // The time is read low byte first. The top byte is made unsigned before the shift, since a
    // value of 128 or more would otherwise reach the sign bit of an int.
    const std::uint32_t bTime = got[1] | got[2] << 8 | got[3] << 16 | static_cast<std::uint32_t>(got[4]) << 24;
    // B's lead of 1,000,000 microseconds is 1000 in the stamp's milliseconds; 30 ms are allowed
    // for the error in the measured clock difference.
    EXPECT_NEAR(static_cast<double>(bTime), static_cast<double>(aTime) + 1000.0, 30.0);
}

TEST(NetPeerCleanLink, SilentPartnerEndsAsConnectionLost)
{
    LossyPair pair(1);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));
    // Shows that slot 0 names A while connected, so the unassigned id at the end is a real change.
    EXPECT_EQ(pair.b.GetPlayerIDFromIndex(0), pair.endA.Address());
    // Cuts both directions, so neither side can tell the other that it is gone and each must find
    // out by itself.
    pair.network.conditions.loss = 1.0;
    const std::uint64_t silentFrom = pair.network.now;
    // Idle: the lost-connection probe after 5 s finds no acknowledgement, and the link dies.
    ASSERT_TRUE(pair.runUntil(
        [&] { return pair.atA.count(ID_CONNECTION_LOST) == 1 && pair.atB.count(ID_CONNECTION_LOST) == 1; }, 30000));
    EXPECT_GE(pair.network.now - silentFrom, 10'000'000u); // the layer's time-out
    EXPECT_EQ(pair.a.GetIndexFromPlayerID(pair.endB.Address()), -1);
    // The freed slot was connected when it was dropped; it names nobody now.
    EXPECT_EQ(pair.b.GetPlayerIDFromIndex(0), UNASSIGNED_PLAYER_ID);
}

TEST(NetPeerCleanLink, DisconnectNoticeReachesTheUserOnlyWhenTheSlotIsFreed)
{
    LossyPair pair(1);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));
    pair.a.CloseConnection(pair.endB.Address(), true);
    // The wait ends in the very cycle that delivers the notice, and nothing runs before the next
    // check. A slot freed even one cycle later would fail it.
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_DISCONNECTION_NOTIFICATION) == 1; }, 5000));
    EXPECT_EQ(pair.b.GetIndexFromPlayerID(pair.endA.Address()), -1);
    ASSERT_TRUE(pair.runUntil([&] { return pair.atA.count(ID_DISCONNECTION_NOTIFICATION) == 1; }, 5000));
    EXPECT_EQ(pair.a.GetIndexFromPlayerID(pair.endB.Address()), -1);
}

TEST(NetPeerCleanLink, WholeMessageCompressionRoundTrips)
{
    LossyPair pair(1);
    // All 256 values get a weight, so any byte can be coded, but 'a' outweighs the other 255
    // together and gets a much shorter code.
    std::uint32_t frequencies[256];
    for (int i = 0; i < 256; ++i)
        frequencies[i] = i == 'a' ? 1000 : 1;
    // What one peer packs the other must unpack with the same tree, so both get the same table for
    // both directions. They are stopped first and started again once the trees are in place.
    for (NetPeer* peer : {&pair.a, &pair.b}) {
        peer->Disconnect(0);
        ASSERT_TRUE(peer->BuildCompressionTree(frequencies, true));
        ASSERT_TRUE(peer->BuildCompressionTree(frequencies, false));
        peer->SetFrequencyTracking(true);
    }
    ASSERT_TRUE(pair.a.Initialize(2, 0, 0));
    ASSERT_TRUE(pair.b.Initialize(2, 0, 0));
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atA.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }, 5000));

    std::string text(200, 'a');
    // The id takes the place of one 'a', which leaves 199 of them to compress.
    text[0] = static_cast<char>(kUserMessage);
    ASSERT_TRUE(pair.a.Send(text.data(), 200, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, pair.endB.Address(), false));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(kUserMessage) == 1; }, 5000));
    EXPECT_EQ(std::string(pair.atB.first(kUserMessage)->bytes.begin(), pair.atB.first(kUserMessage)->bytes.end()),
              text);
    // The two ratios run opposite ways: for the same saving the sender's is below 1 and the
    // receiver's above 1. Being above 0 shows that the sender has counted something.
    EXPECT_GT(pair.a.GetSendCompressionRatio(), 0.0f);
    EXPECT_LT(pair.a.GetSendCompressionRatio(), 0.5f);
    EXPECT_GT(pair.b.GetReceiveCompressionRatio(), 1.0f);
}

namespace {

// Claims each message it is offered by returning true, which Send passes on as success, and notes
// only the size and target, not the data.
struct RecordingRouter : RouterInterface {
    bool RouteToTarget(const char*, std::uint32_t bits, PacketPriority, DeliveryMode, std::uint8_t,
                       PlayerID target) override
    {
        routed.push_back({bits, target});
        return true;
    }
    std::vector<std::pair<std::uint32_t, PlayerID>> routed;
};

struct LinkWatcher : PluginInterface {
    void OnLinkClosed(NetPeerInterface*, PlayerID id) override { closed.push_back(id); }
    std::vector<PlayerID> closed;
};

} // namespace

TEST(NetPeerCleanLink, RouterTakesSendsToUnconnectedSystemsAndPluginsHearClosedLinks)
{
    LossyPair pair(1);
    LinkWatcher watcher;
    pair.b.AddPlugin(&watcher);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));

    RecordingRouter router, other;
    pair.a.SetRouter(&router);
    pair.a.ClearRouter(&other); // not the set one: kept
    const char byte = static_cast<char>(kUserMessage);
    EXPECT_TRUE(pair.a.Send(&byte, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(9999), false));
    ASSERT_EQ(router.routed.size(), 1u);
    // The size is given in bits: one byte is 8.
    EXPECT_EQ(router.routed[0].first, 8u);
    EXPECT_EQ(router.routed[0].second, loopback(9999));
    // A connected target is not routed.
    EXPECT_TRUE(pair.a.Send(&byte, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, pair.endB.Address(), false));
    EXPECT_EQ(router.routed.size(), 1u);
    // Removes the router before it goes out of scope, ahead of the peer that points to it.
    pair.a.ClearRouter(&router);

    std::uint16_t count = 0;
    // With no list to fill, the call still reports the number of connections through count.
    EXPECT_TRUE(pair.b.GetConnectionList(nullptr, &count));
    EXPECT_EQ(count, 1);
    pair.b.CloseConnection(pair.endA.Address(), false);
    // The plugin is told while the peer runs, so one cycle is needed between the close and the
    // check.
    pair.cycle();
    ASSERT_EQ(watcher.closed.size(), 1u);
    EXPECT_EQ(watcher.closed[0], pair.endA.Address());
    pair.b.RemovePlugin(&watcher);
}

TEST(NetPeerCleanLink, RemoteProcedureCallsAreTakenInsideReceiveAndNeverReturned)
{
    LossyPair pair(1);
    struct SeesAll : PluginInterface {
        PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
        {
            // A time-stamped message carries its real id at index 5, after the stamp's id and four
            // bytes of time. The length check keeps a shorter packet from being read past its end.
            ids.push_back(packet->data[0] == ID_TIMESTAMP && packet->length >= 6 ? packet->data[5] : packet->data[0]);
            // The plugin lets everything through, so a call missing from the inbox was taken by
            // the peer and not by the plugin.
            return PLUGIN_PASS;
        }
        std::vector<std::uint8_t> ids;
    } plugin;
    pair.b.AddPlugin(&plugin);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));
    const unsigned char call[] = {ID_RPC, 1, 2, 3};
    const unsigned char stampedCall[] = {ID_TIMESTAMP, 0, 0, 0, 0, ID_RPC, 9};
    const unsigned char reply[] = {ID_RPC_REPLY, 1};
    const unsigned char after[] = {kUserMessage};
    // The sizes are taken here, where the names are still arrays; inside the pair each becomes a
    // plain pointer. Ordered delivery puts the user message last, so its arrival means that the
    // three before it have been handled.
    for (const auto& [bytes, size] : {std::pair{call, sizeof call}, std::pair{stampedCall, sizeof stampedCall},
                                      std::pair{reply, sizeof reply}, std::pair{after, sizeof after}})
        ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(bytes), static_cast<int>(size), PRIORITY_HIGH,
                                DELIVERY_RELIABLE_ORDERED, 0, pair.endB.Address(), false));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(kUserMessage) == 1; }, 5000));
    for (const Received& r : pair.atB.got) {
        EXPECT_NE(r.id, ID_RPC);
        EXPECT_NE(r.id, ID_RPC_REPLY);
        // A stamped call handed to the user would show up under this id, not under ID_RPC.
        EXPECT_NE(r.id, ID_TIMESTAMP);
    }
    // Plugins see the calls, not the reply.
    EXPECT_EQ(std::count(plugin.ids.begin(), plugin.ids.end(), ID_RPC), 2);
    EXPECT_EQ(std::count(plugin.ids.begin(), plugin.ids.end(), ID_RPC_REPLY), 0);
    pair.b.RemovePlugin(&plugin);
}

TEST(NetPeerLossyLink, PerPeerCapsReachEveryConnection)
{
    LossyPair pair(7);
    ReliabilityCaps tight;
    // With message 5 missing, 6 may be held, but 7 would be the second one waiting and breaks the
    // cap.
    tight.maxHeldOrderedMessages = 1;
    // Set before any connection exists, so the cap must be handed on to the one made later.
    pair.b.SetReliabilityCaps(tight);
    EXPECT_EQ(pair.b.GetReliabilityCaps().maxHeldOrderedMessages, 1u);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));
    // Losses make B hold ordered messages back; beyond its cap it gives the connection up. A lost
    // datagram's copy often goes with the next new messages, so enough are sent that some later
    // ones arrive before a gap is filled.
    pair.network.conditions.loss = 0.3;
    for (int i = 0; i < 300; ++i) {
        const auto bytes = numbered(DELIVERY_RELIABLE_ORDERED, i);
        ASSERT_TRUE(pair.a.Send(reinterpret_cast<const char*>(bytes.data()), 120, PRIORITY_HIGH,
                                DELIVERY_RELIABLE_ORDERED, 0, pair.endB.Address(), false));
    }
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_CONNECTION_LOST) == 1; }, 60000));
    // B gave up with a gap still open, so part of the 300 messages cannot have reached the user.
    EXPECT_LT(pair.atB.count(kUserMessage), 300);
}

TEST(NetPeerCleanLink, NetworkSimulatorDelaysEveryDatagram)
{
    LossyPair pair(1);
    for (NetPeer* peer : {&pair.a, &pair.b})
        peer->ApplyNetworkSimulator(0, 50, 0);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil(
        [&] {
            // The wait begins before the two are connected, so a negative answer has to be ruled
            // out as well as 65535.
            const int ping = pair.a.GetLowestPing(pair.endB.Address());
            return ping >= 0 && ping != 65535;
        },
        8000));
    // 50 ms extra each way on top of the link's 5 ms.
    EXPECT_GE(pair.a.GetLowestPing(pair.endB.Address()), 110);
    // The floor is 2 * (5 + 50) = 110 ms for the round trip; the 50 ms above it leave room for
    // waiting on the 10 ms cycles.
    EXPECT_LE(pair.a.GetLowestPing(pair.endB.Address()), 160);
}

TEST(NetPeerCleanLink, RefusedDatagramOfAConnectedSystemIsAModifiedPacketUnlessALateUnconnectedOne)
{
    LossyPair pair(1);
    ASSERT_TRUE(pair.a.Connect(testHost(), 2000, nullptr, 0));
    ASSERT_TRUE(pair.runUntil([&] { return pair.atB.count(ID_NEW_INCOMING_CONNECTION) == 1; }, 5000));
    // Sends straight from A's endpoint, past A's peer, so B gets bytes of the test's choosing from
    // an address it is connected to. The 100 ms that follow are ten cycles, enough for B to read
    // them before the counts are checked.
    const auto inject = [&](std::vector<unsigned char> bytes) {
        pair.endA.SendDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                               pair.endB.Address().BinaryAddress, pair.endB.Address().Port);
        pair.runUntil([] { return false; }, 100);
    };
    // The length decides: at 399 bytes B drops the advertisement quietly, and the one byte added
    // further down is enough to have it reported as modified.
    std::vector<unsigned char> advertisement(399, 0);
    advertisement[0] = ID_ADVERTISE_SYSTEM;
    inject(advertisement);
    inject({ID_OPEN_CONNECTION_REQUEST, 0});
    EXPECT_EQ(pair.atB.count(ID_MODIFIED_PACKET), 0);
    advertisement.push_back(0);
    inject(advertisement);
    EXPECT_EQ(pair.atB.count(ID_MODIFIED_PACKET), 1);
    // The connection goes on.
    EXPECT_NE(pair.b.GetIndexFromPlayerID(pair.endA.Address()), -1);
    // None of the injected advertisements was passed to the user, whatever its length.
    EXPECT_EQ(pair.atB.count(ID_ADVERTISE_SYSTEM), 0);
}
