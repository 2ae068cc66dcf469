// The largest message, 268,435,455 bytes: what longer than it arrives, in a packet or claimed by a
// raised sender's parts, is refused with a log line and reaches no reader; what longer than it a
// program sends is refused by the call. Large buffers here are never written past their first
// bytes, so they hold next to no memory.
#include "LayerHarness.h"
#include "PeerHarness.h"
#include "StubPeer.h"
#include "ZeroCostlyCode.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/StringCompressor.h"
#include "transport/UDPDatagramSocket.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/filetransfer/FileListTransfer.h"
#include "transport/filetransfer/FileListTransferCBInterface.h"
#include "transport/graph/ConnectionGraph.h"
#include "transport/graph/Router.h"
#include "transport/replica/ReplicaManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Net;

namespace {

constexpr std::uint32_t kWaitMs = 8000;
constexpr std::uint8_t kUserMessage = 120;
const std::uint32_t kOverLargest = kMaxMessageBytes + 1;
const std::uint32_t k300MiB = std::uint32_t{300} << 20;

// A packet of `length` bytes whose first bytes are given; the rest is never written.
Packet* hugePacket(std::uint32_t length, const std::vector<unsigned char>& head, PlayerID sender)
{
    auto* bytes = new unsigned char[length];
    std::copy(head.begin(), head.end(), bytes);
    Packet* packet = WrapPacket(length, bytes);
    packet->bitCount = 0; // more bits than 32 bits count
    packet->playerId = sender;
    packet->senderIndex = 0;
    return packet;
}

// Every system counts as connected; sends are counted.
class ConnectedPeer : public StubPeer {
public:
    int GetIndexFromPlayerID(PlayerID) override { return 0; }
    std::uint64_t RaiseReliabilityCapsFor(PlayerID, const ReliabilityCaps&) override { return 1; }
    bool Send(BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override
    {
        ++sends;
        return true;
    }
    bool Send(const char*, int, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override
    {
        ++sends;
        return true;
    }
    int sends = 0;
};

struct CountingHandler : FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char*, const char*, std::uint32_t, std::uint32_t, std::uint16_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        ++calls;
    }
    void OnDownloadProgress(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint16_t, std::uint32_t,
                            std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) override
    {
        ++calls;
    }
    int calls = 0;
};

// Sees every packet the peer hands to plugins.
struct PacketCounter : PluginInterface {
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        ++seen;
        longest = std::max(longest, packet->length);
        return PLUGIN_PASS;
    }
    int seen = 0;
    std::uint32_t longest = 0;
};

} // namespace

TEST(LargestMessage, PluginsLeaveAPacketLongerThanAnyMessageUnread)
{
    const PlayerID sender = loopback(4100);
    struct Case {
        const char* name;
        std::vector<unsigned char> head;
        // Handles the packet; true when the plugin left it as unread (nothing delivered or held).
        std::function<bool(Packet*)> handle;
    };
    ConnectedPeer peer;

    FileListTransfer transfer;
    CountingHandler handler;
    transfer.OnAdded(&peer);
    const std::uint16_t set = transfer.SetupReceive(&handler, false, sender);
    ASSERT_NE(set, FileListTransfer::kNoSet);
    auto toTransfer = [&](Packet* packet) {
        return transfer.OnReceive(&peer, packet) == PLUGIN_DROP && handler.calls == 0;
    };

    LightweightDatabaseServer database;
    database.AddTable("t", true, true, true, "", "", "", false, false, false, false, true);
    database.OnAdded(&peer);
    auto toDatabase = [&](Packet* packet) {
        return database.OnReceive(&peer, packet) == PLUGIN_DROP && peer.sends == 0 &&
               database.GetTable("t")->GetRowCount() == 0;
    };

    ConnectionGraph graph;
    Router router;
    router.SetLinkGraph(graph.GetGraph());
    router.OnAdded(&peer);
    auto toRouter = [&](Packet* packet) { return router.OnReceive(&peer, packet) == PLUGIN_DROP && peer.sends == 0; };

    ReplicaManager replicas;
    replicas.OnAdded(&peer);
    replicas.AddParticipant(sender);
    auto toReplicas = [&](Packet* packet) {
        return replicas.OnReceive(&peer, packet) == PLUGIN_DROP && replicas.GetTotalHeldBytes() == 0;
    };

    const std::uint8_t setLow = static_cast<std::uint8_t>(set), setHigh = static_cast<std::uint8_t>(set >> 8);
    const std::vector<Case> cases = {
        {"file set header", {ID_FILE_LIST_TRANSFER_HEADER, setLow, setHigh, 0xC0}, toTransfer},
        {"file", {ID_FILE_LIST_TRANSFER_FILE, 0, setLow, setHigh}, toTransfer},
        {"database query", {ID_DATABASE_QUERY_REQUEST, 0x80}, toDatabase},
        {"database update", {ID_DATABASE_UPDATE_ROW, 0x80}, toDatabase},
        {"database removal", {ID_DATABASE_REMOVE_ROW, 0x80}, toDatabase},
        {"route", {ID_ROUTE_AND_MULTICAST, 0x80}, toRouter},
        {"time-stamped route", {ID_TIMESTAMP, 0, 0, 0, 0, ID_ROUTE_AND_MULTICAST}, toRouter},
        {"replica construction", {ID_REPLICA_MANAGER_CONSTRUCTION, 0}, toReplicas},
        {"replica update", {ID_REPLICA_MANAGER_SERIALIZE, 0, 0}, toReplicas},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t length : {kOverLargest, k300MiB}) {
            Packet* packet = hugePacket(length, c.head, sender);
            EXPECT_TRUE(c.handle(packet)) << c.name << ", " << length << " bytes";
            DeallocatePacket(packet);
        }
    }
    router.OnRemoved(&peer);
}

TEST(LargestMessage, APeerHandsNoPluginOrProgramAPacketLongerThanAnyMessage)
{
    NetPeer peer;
    LogLines log;
    peer.SetLogFunction(log.function());
    PacketCounter counter;
    peer.AddPlugin(&counter);
    ASSERT_TRUE(peer.Initialize(1, 0, 1, testHost()));
    const PlayerID from = loopback(4200);
    for (const std::uint32_t length : {kOverLargest, k300MiB})
        peer.RequeuePacket(hugePacket(length, {ID_FILE_LIST_TRANSFER_FILE}, from), false);
    peer.RequeuePacket(hugePacket(kMaxMessageBytes, {kUserMessage}, from), false);

    // The largest message still goes through, the longer ones go nowhere.
    Packet* packet = peer.Receive();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->length, kMaxMessageBytes);
    peer.DeallocatePacket(packet);
    EXPECT_EQ(peer.Receive(), nullptr);
    EXPECT_EQ(counter.seen, 1);
    EXPECT_EQ(counter.longest, kMaxMessageBytes);
    EXPECT_EQ(log.count("268435456 bytes from " + std::string(testHost()) + ":4200 refused"), 1);
    EXPECT_EQ(log.count("314572800 bytes from " + std::string(testHost()) + ":4200 refused"), 1);
    peer.Disconnect(0);
    peer.RemovePlugin(&counter);
}

namespace {

// Two real peers on loopback: a sender connected to a receiver.
struct LinkedPair {
    explicit LinkedPair(DatagramSocket* senderSocket = nullptr, PlayerID senderAddress = UNASSIGNED_PLAYER_ID)
    {
        receiver.SetLogFunction(log.function());
        sender.SetLogFunction(log.function());
        if (senderSocket)
            sender.UseDatagramSocket(senderSocket, senderAddress, true);
    }
    ~LinkedPair()
    {
        sender.Disconnect(0);
        receiver.Disconnect(0);
    }
    bool connect()
    {
        receiver.SetMaximumIncomingConnections(2);
        if (!receiver.Initialize(2, 0, 1, testHost()) || !sender.Initialize(1, 0, 1, testHost()))
            return false;
        receiverAddress = loopback(receiver.GetInternalID().Port);
        senderAddress = loopback(sender.GetInternalID().Port);
        return sender.Connect(testHost(), receiverAddress.Port, nullptr, 0) && pump([&] {
                   return atSender.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                          atReceiver.count(ID_NEW_INCOMING_CONNECTION) == 1;
               });
    }
    bool pump(const std::function<bool()>& done, std::uint32_t ms = kWaitMs)
    {
        return waitUntil(done, {&atSender, &atReceiver}, ms);
    }
    bool sendUser(std::uint8_t tag, DeliveryMode mode = DELIVERY_RELIABLE)
    {
        const unsigned char message[2] = {kUserMessage, tag};
        return sender.Send(reinterpret_cast<const char*>(message), 2, PRIORITY_HIGH, mode, 1, receiverAddress, false);
    }
    bool arrived(std::uint8_t tag) const
    {
        for (const Received& r : atReceiver.got)
            if (r.id == kUserMessage && r.bytes.size() == 2 && r.bytes[1] == tag)
                return true;
        return false;
    }

    LogLines log;
    NetPeer receiver, sender;
    Inbox atReceiver{receiver}, atSender{sender};
    PlayerID receiverAddress{}, senderAddress{};
};

} // namespace

TEST(LargestMessageLoopback, WhatNoMessageCanHoldIsRefusedBySendAndTheLinkStays)
{
    LinkedPair pair;
    ASSERT_TRUE(pair.connect());
    const std::unique_ptr<char[]> big(new char[k300MiB]); // never read: refused first
    big[0] = static_cast<char>(kUserMessage);
    const PlayerID to = pair.receiverAddress;
    EXPECT_FALSE(pair.sender.Send(big.get(), static_cast<int>(kOverLargest), PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to,
                                  false));
    EXPECT_FALSE(pair.sender.Send(big.get(), static_cast<int>(k300MiB), PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to, false));
    EXPECT_FALSE(pair.sender.Send(big.get(), static_cast<int>(kOverLargest), PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to,
                                  true));

    BitStream overflowed;
    overflowed.SetWritePosition(static_cast<int>(kMaxMessageBits) - 8);
    overflowed.Write(std::uint16_t{1});
    ASSERT_TRUE(overflowed.HasOverflowed());
    overflowed.SetWritePosition(16); // what is left of it would go, without the refused write
    EXPECT_FALSE(pair.sender.Send(&overflowed, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to, false));
    // The sending side says so, as the receiving side does.
    const std::string toReceiver = std::string(testHost()) + ":" + std::to_string(to.Port);
    EXPECT_EQ(pair.log.count("NetPeer: a message of " + std::to_string(kOverLargest) + " bytes to " + toReceiver +
                             " refused: a message holds at most"),
              1);
    EXPECT_EQ(pair.log.count("NetPeer: a message of " + std::to_string(kOverLargest) + " bytes to every system"), 1);
    EXPECT_EQ(pair.log.count("NetPeer: a message to " + toReceiver + " refused: its stream overflowed"), 1);

    // The call's own header takes arguments of the largest message's bits past it.
    pair.sender.RegisterRPC("Poke", [](RPCInvocation*) {});
    for (const std::uint32_t bits : {kMaxMessageBits, kMaxMessageBits + 1, 0xFFFFFFFFu})
        EXPECT_FALSE(pair.sender.CallRPC("Poke", big.get(), bits, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, to, false, false,
                                         UNASSIGNED_NETWORK_ID, nullptr))
            << bits;

    EXPECT_TRUE(pair.sendUser(1));
    EXPECT_TRUE(pair.pump([&] { return pair.arrived(1); }));
    EXPECT_EQ(pair.atReceiver.count(ID_CONNECTION_LOST), 0);
    EXPECT_EQ(pair.atSender.count(ID_CONNECTION_LOST), 0);
}

TEST(LargestMessageLoopback, WhatIsTooLongOnceCodedIsRefusedBySend)
{
    // A code in which byte 0 is the rarest and longest: the sender codes what it sends with it,
    // the receiver decodes with it.
    std::uint32_t frequencies[256];
    for (unsigned v = 0; v < 256; ++v)
        frequencies[v] = 1u << std::min(v, 20u);
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(frequencies);
    const std::uint32_t codeBits = tree.CodeLength(0);
    ASSERT_GT(codeBits, 8u);
    // Shorter than the largest message, longer than it once coded.
    const std::uint32_t length = kMaxMessageBits / codeBits + 1;
    ASSERT_LT(length, kMaxMessageBytes);

    LinkedPair pair;
    ASSERT_TRUE(pair.sender.BuildCompressionTree(frequencies, false));
    ASSERT_TRUE(pair.receiver.BuildCompressionTree(frequencies, true));
    ASSERT_TRUE(pair.connect());
    // Zeros nobody wrote are read from pages the system shares, so this holds no memory either.
    const std::unique_ptr<char, decltype(&std::free)> zeros(static_cast<char*>(std::calloc(length, 1)), &std::free);
    ASSERT_NE(zeros, nullptr);
    zeros.get()[0] = static_cast<char>(kUserMessage);
    EXPECT_FALSE(pair.sender.Send(zeros.get(), static_cast<int>(length), PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                  pair.receiverAddress, false));
    // The sending side says so, as the receiving side does.
    EXPECT_EQ(pair.log.count("NetPeer: a message of " + std::to_string(length) + " bytes to " +
                             std::string(testHost()) + ":" + std::to_string(pair.receiverAddress.Port) +
                             " refused: coded for the wire"),
              1);
    EXPECT_TRUE(pair.sender.Send(zeros.get(), 64, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, pair.receiverAddress, false));
    EXPECT_TRUE(pair.pump([&] { return pair.atReceiver.count(kUserMessage) == 1; }));
    EXPECT_EQ(pair.atReceiver.first(kUserMessage)->bytes.size(), 64u);
}

namespace {

// The sender's socket: it makes every split message claim one count of parts and moves its last
// part to the end of that count, so that the receiver sees the size of a message that long
// without its other parts being sent.
class ClaimingSocket : public DatagramSocket {
public:
    bool Open() { return socket.Open(0, testHost()); }
    PlayerID Address() const { return loopback(socket.LocalPort()); }
    int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override
    {
        // Datagrams of the handshake are not the layer's: only one that carries a part changes.
        BitStream out;
        bool split = false;
        rewriteDatagram(data, length, [&](InternalPacket& record) {
            if (record.splitCount == 2) {
                if (record.splitIndex == 1)
                    record.splitIndex = claimedCount.load() - 1;
                record.splitCount = claimedCount.load();
                split = true;
            }
            return true;
        }, out);
        if (!split)
            return socket.SendDatagram(data, length, binaryAddress, port);
        return socket.SendDatagram(reinterpret_cast<const char*>(out.GetBuffer()), out.GetByteCount(), binaryAddress,
                                   port);
    }
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override
    {
        return socket.ReceiveDatagram(receiver, errorCode);
    }

    std::atomic<std::uint32_t> claimedCount{2};

private:
    UDPDatagramSocket socket;
};

} // namespace

TEST(LargestMessageLoopback, ARaisedSenderMayNotPassTheLargestMessage)
{
    // A reliable message of two parts: the first full, the last of `lastBytes`. Claimed as the
    // first and last part of `count`, it is as long as the largest message, or one byte longer.
    InternalPacket split{};
    split.deliveryMode = DELIVERY_RELIABLE;
    split.splitCount = 1;
    const std::uint32_t part =
        kDefaultMtu - kUdpHeaderBytes - (ReliabilityLayer::HeaderBitsEstimate(split) + 7) / 8;
    const std::uint32_t full = kMaxMessageBytes / part, rest = kMaxMessageBytes % part;
    ASSERT_GT(rest, 0u);
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte past the largest" : "the largest");
        ClaimingSocket socket;
        ASSERT_TRUE(socket.Open());
        LinkedPair pair(&socket, socket.Address());
        ASSERT_TRUE(pair.connect());
        // As an open file set raises its sender's caps: far past one largest message.
        ASSERT_TRUE(pair.receiver.RaiseReliabilityCapsFor(pair.senderAddress, FileListTransfer::CapsForFiles()));
        socket.claimedCount = full + 1;
        std::vector<char> message(part + rest + (over ? 1 : 0), 7);
        message[0] = static_cast<char>(kUserMessage);
        ASSERT_TRUE(pair.sender.Send(message.data(), static_cast<int>(message.size()), PRIORITY_HIGH,
                                     DELIVERY_RELIABLE, 0, pair.receiverAddress, false));
        if (over) {
            // Given up at its last part, and its link with it: nothing is read, nothing held.
            EXPECT_TRUE(pair.pump([&] { return pair.atReceiver.count(ID_CONNECTION_LOST) == 1; }));
            const std::string line = "a message of at least 268435456 bytes from " + std::string(testHost()) + ":" +
                                     std::to_string(pair.senderAddress.Port) + " refused";
            EXPECT_EQ(pair.log.count(line), 1);
        } else {
            // Held, as any message may be while its parts come; the link goes on.
            EXPECT_TRUE(pair.sendUser(2));
            EXPECT_TRUE(pair.pump([&] { return pair.arrived(2); }));
            EXPECT_EQ(pair.log.count("refused"), 0);
            EXPECT_EQ(pair.atReceiver.count(ID_CONNECTION_LOST), 0);
        }
        EXPECT_EQ(pair.atReceiver.count(kUserMessage), over ? 0 : 1);
    }
}

namespace {

// A peer on loopback with a connection graph and a router, coding what it sends or decoding what
// it receives with the given code when asked.
struct RoutingSystem {
    RoutingSystem(const std::uint32_t* codeOut, const std::uint32_t* codeIn)
    {
        peer.SetLogFunction(log.function());
        if (codeOut) {
            EXPECT_TRUE(peer.BuildCompressionTree(codeOut, false));
        }
        if (codeIn) {
            EXPECT_TRUE(peer.BuildCompressionTree(codeIn, true));
        }
        peer.AddPlugin(&graph);
        peer.AddPlugin(&router);
        router.SetLinkGraph(graph.GetGraph());
        peer.SetMaximumIncomingConnections(4);
        EXPECT_TRUE(peer.Initialize(4, 0, 1, testHost()));
        address = loopback(peer.GetInternalID().Port);
    }
    ~RoutingSystem()
    {
        peer.Disconnect(0);
        peer.RemovePlugin(&router);
        peer.RemovePlugin(&graph);
    }
    // User messages that arrived longer than a marker.
    int longMessages() const
    {
        int n = 0;
        for (const Received& r : inbox.got)
            n += r.id == kUserMessage && r.bytes.size() > 2;
        return n;
    }

    LogLines log;
    NetPeer peer;
    ConnectionGraph graph;
    Router router;
    Inbox inbox{peer};
    PlayerID address{};
};

} // namespace

TEST(LargestMessageLoopback, ARoutedSendAnswersWhatHappenedOnceCoded)
{
    // a codes what it sends; b decodes it and passes it on to c, which a has no connection to (b
    // decodes all it receives, so c codes too).
    const ZeroCostlyCode code;
    ASSERT_EQ(code.zero, code.longest);
    RoutingSystem a(code.frequencies, nullptr), b(nullptr, code.frequencies), c(code.frequencies, nullptr);
    const std::vector<Inbox*> all{&a.inbox, &b.inbox, &c.inbox};
    ASSERT_TRUE(a.peer.Connect(testHost(), b.address.Port, nullptr, 0));
    ASSERT_TRUE(c.peer.Connect(testHost(), b.address.Port, nullptr, 0));
    // A marker routed to c goes once a's graph knows the way through b.
    const char marker[2] = {static_cast<char>(kUserMessage), 1};
    ASSERT_TRUE(waitUntil([&] {
        return a.peer.GetIndexFromPlayerID(b.address) >= 0 && a.peer.GetIndexFromPlayerID(c.address) < 0 &&
               a.peer.Send(marker, 2, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, c.address, false);
    }, all, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return c.inbox.count(kUserMessage) == 1; }, all, kWaitMs));

    // Too long once coded as it is: refused with its route message's log line.
    const std::uint32_t tooLong = kMaxMessageBits / code.zero + 2;
    Zeros zeros(tooLong);
    ASSERT_NE(zeros.get(), nullptr);
    zeros.get()[0] = static_cast<char>(kUserMessage);
    RecipientList both;
    both.AddRecipient(b.address);
    both.AddRecipient(c.address);
    EXPECT_FALSE(a.router.RouteToList(zeros.get(), tooLong * 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, both));
    EXPECT_EQ(a.log.count("Router: a routed message of " + std::to_string(tooLong) + " payload bytes refused"), 1);

    // The payload fits once coded, so the peer's Send hands it to the router; the route message
    // around it does not.
    const std::uint32_t fits = (kMaxMessageBits - code.tree.CodeLength(kUserMessage)) / code.zero + 1;
    ASSERT_LE(code.tree.CodeLength(kUserMessage) + std::uint64_t{fits - 1} * code.zero, kMaxMessageBits);
    ASSERT_GT(20 * code.shortest, code.zero); // what a route message adds costs more than is left
    EXPECT_FALSE(a.peer.Send(zeros.get(), static_cast<int>(fits), PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                             c.address, false));
    EXPECT_EQ(a.log.count("Router: a routed message of " + std::to_string(fits) + " payload bytes refused"), 1);

    // Nothing of either went: markers sent behind them on the same channel arrive alone.
    const char second[2] = {static_cast<char>(kUserMessage), 2};
    EXPECT_TRUE(a.router.RouteToList(second, 16, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, both));
    ASSERT_TRUE(waitUntil([&] { return b.inbox.count(kUserMessage) == 1 && c.inbox.count(kUserMessage) == 2; }, all,
                          kWaitMs));
    EXPECT_EQ(b.longMessages() + c.longMessages(), 0);
    EXPECT_EQ(b.inbox.count(ID_CONNECTION_LOST) + c.inbox.count(ID_CONNECTION_LOST), 0);
}

namespace {

std::atomic<int> pokes{0};
std::atomic<std::uint32_t> lastPokeBits{0};
void poke(RPCInvocation* call)
{
    lastPokeBits = call->argBits;
    ++pokes;
}

} // namespace

TEST(LargestMessageLoopback, ACallWhoseArgumentStreamOverflowedIsRefusedWhole)
{
    LinkedPair pair;
    pokes = 0;
    pair.receiver.RegisterRPC("Poke", poke);
    ASSERT_TRUE(pair.connect());
    BitStream overflowed;
    overflowed.SetWritePosition(static_cast<int>(kMaxMessageBits) - 8);
    overflowed.Write(std::uint16_t{1});
    ASSERT_TRUE(overflowed.HasOverflowed());
    overflowed.SetWritePosition(24); // what is left of it is not what was written
    for (const bool broadcast : {false, true})
        EXPECT_FALSE(pair.sender.CallRPC("Poke", &overflowed, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                                         broadcast ? UNASSIGNED_PLAYER_ID : pair.receiverAddress, broadcast, false,
                                         UNASSIGNED_NETWORK_ID, nullptr))
            << broadcast;
    EXPECT_EQ(pair.log.count("a call's arguments to "), 2);

    // A sound call behind them on the same channel is the only one run.
    BitStream sound;
    sound.Write(std::uint32_t{7});
    EXPECT_TRUE(pair.sender.CallRPC("Poke", &sound, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, pair.receiverAddress,
                                    false, false, UNASSIGNED_NETWORK_ID, nullptr));
    EXPECT_TRUE(pair.pump([&] { return pokes.load() >= 1; }));
    pair.pump([] { return false; }, 200); // room for a second, which must not come
    EXPECT_EQ(pokes.load(), 1);
    EXPECT_EQ(lastPokeBits.load(), 32u);
}

namespace {

std::atomic<int> namedCalls[2];
std::atomic<std::uint32_t> namedCallBits{0};
void namedCall0(RPCInvocation* call)
{
    namedCallBits = std::max(namedCallBits.load(), call->argBits);
    ++namedCalls[0];
}
void namedCall1(RPCInvocation* call)
{
    namedCallBits = std::max(namedCallBits.load(), call->argBits);
    ++namedCalls[1];
}

} // namespace

TEST(LargestMessageLoopback, ACodedBroadcastCallTooLongForOneTargetReachesNone)
{
    // The sender codes what it sends. Two receivers: one has announced the call's index, so its
    // copy has the short header; the other gets the call by its long name.
    const ZeroCostlyCode code;
    ASSERT_EQ(code.zero, code.longest);
    const std::string name(200, 'e');
    namedCalls[0] = namedCalls[1] = 0;
    namedCallBits = 0;
    LogLines log;
    NetPeer sender;
    sender.SetLogFunction(log.function());
    ASSERT_TRUE(sender.BuildCompressionTree(code.frequencies, false));
    NetPeer receivers[2];
    std::vector<Inbox*> all;
    Inbox atSender{sender}, at0{receivers[0]}, at1{receivers[1]};
    all = {&atSender, &at0, &at1};
    PlayerID addresses[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(receivers[i].BuildCompressionTree(code.frequencies, true));
        receivers[i].RegisterRPC(name.c_str(), i == 0 ? namedCall0 : namedCall1);
        receivers[i].SetMaximumIncomingConnections(1);
        ASSERT_TRUE(receivers[i].Initialize(1, 0, 1, testHost()));
        addresses[i] = loopback(receivers[i].GetInternalID().Port);
    }
    ASSERT_TRUE(sender.Initialize(2, 0, 1, testHost()));
    for (const PlayerID& to : addresses)
        ASSERT_TRUE(sender.Connect(testHost(), to.Port, nullptr, 0));
    ASSERT_TRUE(waitUntil([&] { return atSender.count(ID_CONNECTION_REQUEST_ACCEPTED) == 2; }, all, kWaitMs));
    const char one = 1;
    ASSERT_TRUE(sender.CallRPC(name.c_str(), &one, 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, addresses[0], false,
                               false, UNASSIGNED_NETWORK_ID, nullptr));
    ASSERT_TRUE(waitUntil([&] {
        const RPCRegistry* announced = sender.GetRPCRegistry(addresses[0]);
        return namedCalls[0] == 1 && announced && announced->GetIndexFromName(name.c_str()) != RPCRegistry::kNoIndex;
    }, all, kWaitMs));

    // Arguments of zeros that fit once coded behind the index, and not behind the name: the
    // index header is at most 8 bytes, and the name's codes add at least their whole bytes.
    BitStream encodedName;
    StringCompressor::Instance()->EncodeString(name.c_str(), 256, &encodedName);
    const auto nameBytes = static_cast<std::uint32_t>(encodedName.GetUsedBitCount() / 8);
    const std::uint32_t argBytes = kMaxMessageBits / code.zero - 8;
    ASSERT_LE(std::uint64_t{argBytes + 8} * code.longest, kMaxMessageBits);
    ASSERT_GT(std::uint64_t{argBytes - 1} * code.zero + std::uint64_t{nameBytes - 2} * code.shortest,
              std::uint64_t{kMaxMessageBits});
    Zeros zeros(argBytes);
    ASSERT_NE(zeros.get(), nullptr);
    EXPECT_FALSE(sender.CallRPC(name.c_str(), zeros.get(), argBytes * 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                                UNASSIGNED_PLAYER_ID, true, false, UNASSIGNED_NETWORK_ID, nullptr));
    EXPECT_EQ(log.count("NetPeer: a call of "), 1);

    // Neither got it: a short call behind it on the same channel reaches both, and is all they ran.
    ASSERT_TRUE(sender.CallRPC(name.c_str(), &one, 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                               UNASSIGNED_PLAYER_ID, true, false, UNASSIGNED_NETWORK_ID, nullptr));
    EXPECT_TRUE(waitUntil([&] { return namedCalls[0] == 2 && namedCalls[1] == 1; }, all, 20000));
    EXPECT_EQ(namedCallBits.load(), 8u);
    for (NetPeer& receiver : receivers)
        receiver.Disconnect(0);
    sender.Disconnect(0);
}
