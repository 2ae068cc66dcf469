// The largest message, 268,435,455 bytes: what longer than it arrives, in a packet or claimed by a
// raised sender's parts, is refused with a log line and reaches no reader; what longer than it a
// program sends is refused by the call. Large buffers here are never written past their first
// bytes, so they hold next to no memory.
#include "LayerHarness.h"
#include "PeerHarness.h"
#include "StubPeer.h"
#include "transport/HuffmanEncodingTree.h"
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

// Log lines, from whichever thread writes them.
struct LogLines {
    LogFunction function()
    {
        return [this](const char* line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(line);
        };
    }
    int count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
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
