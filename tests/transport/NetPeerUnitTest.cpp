// The peer's rules one at a time, on a fake socket and a fake clock, with the test running each
// update cycle.
#include "PeerHarness.h"
#include "ZeroCostlyCode.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/Random.h"
#include "transport/ReliabilityLayer.h"
#include "transport/PluginInterface.h"
#include "transport/RPCRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

using namespace Net;

namespace {

struct Datagram {
    PlayerID peer;
    std::vector<unsigned char> bytes;
};

// Records what the peer sends and hands it datagrams the test queued.
class FakeSocket : public DatagramSocket {
public:
    int SendDatagram(const char* data, int length, std::uint32_t address, std::uint16_t port) override
    {
        sent.push_back({PlayerID{address, port}, std::vector<unsigned char>(data, data + length)});
        return 0;
    }
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override
    {
        *errorCode = 0;
        if (waiting.empty())
            return 0;
        Datagram d = std::move(waiting.front());
        waiting.pop_front();
        receiver->ProcessNetworkPacket(d.peer.BinaryAddress, d.peer.Port, reinterpret_cast<char*>(d.bytes.data()),
                                       static_cast<int>(d.bytes.size()));
        return 1;
    }
    std::deque<Datagram> waiting;
    std::vector<Datagram> sent;
};

struct FakePeer {
    // With frequencies, what the peer receives is decoded (and what it sends coded) with the code
    // they give.
    FakePeer(unsigned short incoming = 4, const std::uint32_t* incomingFrequencies = nullptr,
             const std::uint32_t* outgoingFrequencies = nullptr)
    {
        peer.SetClock([this] {
            const std::uint64_t now = nowUs;
            if (onClockRead)
                onClockRead();
            return now;
        });
        peer.UseDatagramSocket(&socket, loopback(7777), false);
        peer.SetMaximumIncomingConnections(incoming);
        if (incomingFrequencies) {
            EXPECT_TRUE(peer.BuildCompressionTree(incomingFrequencies, true));
        }
        if (outgoingFrequencies) {
            EXPECT_TRUE(peer.BuildCompressionTree(outgoingFrequencies, false));
        }
        EXPECT_TRUE(peer.Initialize(4, 0, 0));
    }
    void deliver(PlayerID from, std::vector<unsigned char> bytes)
    {
        socket.waiting.push_back({from, std::move(bytes)});
        peer.RunUpdateCycle();
        inbox.drain();
    }
    void advanceMs(std::uint64_t ms)
    {
        nowUs += ms * 1000;
        peer.RunUpdateCycle();
        inbox.drain();
    }

    std::uint64_t nowUs = 5'000'000;
    // Runs at every reading of the clock, after the time read is taken.
    std::function<void()> onClockRead;
    FakeSocket socket;
    NetPeer peer;
    Inbox inbox{peer};
};

const PlayerID kStranger = loopback(4000);

} // namespace

TEST(NetPeerBanList, LengthsExpiryAndWildcards)
{
    FakePeer fake;
    NetPeer& peer = fake.peer;
    peer.AddToBanList("192.168.100.100"); // 15 characters
    EXPECT_TRUE(peer.IsBanned("192.168.100.100"));
    peer.AddToBanList("192.168.100.1000");
    EXPECT_FALSE(peer.IsBanned("192.168.100.1000"));

    peer.AddToBanList("10.0.0.1", 10000);
    EXPECT_TRUE(peer.IsBanned("10.0.0.1"));
    fake.nowUs += 9999 * 1000;
    EXPECT_TRUE(peer.IsBanned("10.0.0.1"));
    fake.nowUs += 2 * 1000;
    EXPECT_FALSE(peer.IsBanned("10.0.0.1"));
    // Banning again only changes the expiry; 0 is permanent.
    peer.AddToBanList("10.0.0.2", 100);
    peer.AddToBanList("10.0.0.2", 0);
    fake.nowUs += 1'000'000'000;
    EXPECT_TRUE(peer.IsBanned("10.0.0.2"));

    peer.AddToBanList("192.168.1.*");
    EXPECT_TRUE(peer.IsBanned("192.168.1.7"));
    EXPECT_FALSE(peer.IsBanned("192.168.1."));
    EXPECT_FALSE(peer.IsBanned("192.168.10.1"));
    peer.RemoveFromBanList("192.168.1.*");
    EXPECT_FALSE(peer.IsBanned("192.168.1.7"));
    peer.ClearBanList();
    EXPECT_FALSE(peer.IsBanned("10.0.0.2"));
    EXPECT_FALSE(peer.IsBanned(nullptr));
    EXPECT_FALSE(peer.IsBanned(""));
}

TEST(NetPeerBanList, BannedSenderGetsTheBannedNoticeAndNothingElse)
{
    FakePeer fake;
    fake.peer.AddToBanList(testHost());
    fake.deliver(kStranger, {ID_OPEN_CONNECTION_REQUEST, 0});
    ASSERT_EQ(fake.socket.sent.size(), 1u);
    EXPECT_EQ(fake.socket.sent[0].bytes, (std::vector<unsigned char>{ID_CONNECTION_BANNED, 0}));
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(kStranger), -1);
}

namespace {

const std::vector<unsigned char> kOpenReply{ID_OPEN_CONNECTION_REPLY, 0};
const std::vector<unsigned char> kBannedNotice{ID_CONNECTION_BANNED, 0};

// What the peer answers an open-connection request from one system with.
std::vector<unsigned char> answerToOpenRequest(FakePeer& fake, PlayerID from)
{
    fake.socket.sent.clear();
    fake.deliver(from, {ID_OPEN_CONNECTION_REQUEST, 0});
    return fake.socket.sent.empty() ? std::vector<unsigned char>{} : fake.socket.sent.back().bytes;
}

} // namespace

// The ban names the sending port only: behind one address (a NAT) live other systems.
TEST(NetPeerBanList, OversizeUnconnectedDatagramBansItsSendersPortForTenSeconds)
{
    FakePeer fake(8);
    const PlayerID forger = loopback(4000);
    fake.deliver(loopback(4001), std::vector<unsigned char>(512, 99));
    EXPECT_EQ(answerToOpenRequest(fake, loopback(4001)), kOpenReply);

    fake.deliver(forger, std::vector<unsigned char>(513, 99));
    EXPECT_EQ(answerToOpenRequest(fake, forger), kBannedNotice);
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(forger), -1);
    EXPECT_EQ(answerToOpenRequest(fake, loopback(4002)), kOpenReply);
    EXPECT_FALSE(fake.peer.IsBanned(testHost())); // the program's list, whole addresses, is untouched
    fake.nowUs += 10'000'000;
    EXPECT_EQ(answerToOpenRequest(fake, forger), kBannedNotice);
    fake.nowUs += 1'000;
    EXPECT_EQ(answerToOpenRequest(fake, forger), kOpenReply);
}

// A link closed while the other side still streams leaves late full-size datagrams, which ban
// that side's port; connecting to it again must still work.
TEST(NetPeerBanList, ConnectingToASystemLiftsThePeersOwnBanOnItsPort)
{
    FakePeer fake;
    fake.deliver(kStranger, std::vector<unsigned char>(513, 99));
    ASSERT_TRUE(fake.peer.Connect(testHost(), kStranger.Port, nullptr, 0));
    fake.advanceMs(1);
    fake.socket.sent.clear();
    fake.deliver(kStranger, kOpenReply);
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(kStranger), 0);
    for (const Datagram& d : fake.socket.sent)
        EXPECT_NE(d.bytes, kBannedNotice);
}

TEST(NetPeerBanList, ThePeersOwnBansAreLiftedWithTheProgramsAndStayBounded)
{
    FakePeer fake(8);
    fake.deliver(loopback(4000), std::vector<unsigned char>(513, 99));
    fake.deliver(loopback(4001), std::vector<unsigned char>(513, 99));
    fake.peer.RemoveFromBanList(testHost());
    EXPECT_EQ(answerToOpenRequest(fake, loopback(4000)), kOpenReply);
    fake.peer.ClearBanList();
    EXPECT_EQ(answerToOpenRequest(fake, loopback(4001)), kOpenReply);

    // Past the limit, the ban that would end first makes room.
    for (std::uint16_t i = 0; i <= kMaxPortBans; ++i) {
        fake.nowUs += 1'000;
        fake.deliver(loopback(static_cast<std::uint16_t>(10000 + i)), std::vector<unsigned char>(513, 99));
    }
    EXPECT_EQ(answerToOpenRequest(fake, loopback(10000)), kOpenReply);
    EXPECT_EQ(answerToOpenRequest(fake, loopback(10001)), kBannedNotice);
    EXPECT_EQ(answerToOpenRequest(fake, loopback(static_cast<std::uint16_t>(10000 + kMaxPortBans))), kBannedNotice);
}

// A client behind a NAT may come back from the same address and port weeks later: however long
// its port was silent after its ban ended, it is let in.
TEST(NetPeerBanList, AnEndedPortBanStaysEndedHoweverLongThePortIsSilent)
{
    const PlayerID forger = loopback(4000);
    const std::uint64_t silencesAfterTheEndMs[] = {
        1,
        (1ull << 31) + 1'000,       // past half the 32-bit millisecond clock
        30ull * 24 * 3600 * 1000,   // a month
        (1ull << 32) - 1'000,       // just short of a full turn of it
    };
    for (const std::uint64_t silenceMs : silencesAfterTheEndMs) {
        SCOPED_TRACE(silenceMs);
        FakePeer fake;
        fake.deliver(forger, std::vector<unsigned char>(513, 99));
        fake.nowUs += (10'000 + silenceMs) * 1000;
        EXPECT_EQ(answerToOpenRequest(fake, forger), kOpenReply);
    }
}

TEST(NetPeerUnconnected, PingsPongsAndTheirSizes)
{
    FakePeer fake(1);
    const std::string response(399, 'r');
    fake.peer.SetOfflinePingResponse(response.data(), 399);
    fake.deliver(kStranger, {ID_PING, 1, 2, 3, 4});
    ASSERT_EQ(fake.socket.sent.size(), 1u);
    const std::vector<unsigned char>& pong = fake.socket.sent[0].bytes;
    ASSERT_EQ(pong.size(), 404u);
    EXPECT_EQ(pong[0], ID_PONG);
    EXPECT_EQ((std::vector<unsigned char>(pong.begin() + 1, pong.begin() + 5)), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_EQ(fake.socket.sent[0].peer, kStranger);

    // Six bytes is no ping, nor a pong.
    fake.deliver(kStranger, {ID_PING, 1, 2, 3, 4, 5});
    EXPECT_EQ(fake.socket.sent.size(), 1u);
    fake.deliver(kStranger, {ID_PING_OPEN_CONNECTIONS, 1, 2, 3, 4});
    EXPECT_EQ(fake.socket.sent.size(), 2u); // connections are still accepted

    // A pong of 404 bytes is delivered, and one of 405 is not.
    std::vector<unsigned char> big(404, 7);
    big[0] = ID_PONG;
    fake.deliver(kStranger, big);
    big.push_back(7);
    fake.deliver(kStranger, big);
    ASSERT_EQ(fake.inbox.count(ID_PONG), 1);
    EXPECT_EQ(fake.inbox.first(ID_PONG)->bytes.size(), 404u);
    EXPECT_EQ(fake.inbox.first(ID_PONG)->senderIndex, Packet::kNoSlot);
    fake.deliver(kStranger, {ID_ADVERTISE_SYSTEM});
    fake.deliver(kStranger, {ID_ADVERTISE_SYSTEM, 0});
    EXPECT_EQ(fake.inbox.count(ID_ADVERTISE_SYSTEM), 1);
}

TEST(NetPeerHandshake, OpenRequestTakesAnUnverifiedSlotAndAThreeByteReplyIsNoReply)
{
    FakePeer fake;
    ASSERT_TRUE(fake.peer.Connect(testHost(), 4000, nullptr, 0));
    fake.advanceMs(1);
    ASSERT_EQ(fake.socket.sent.size(), 1u);
    EXPECT_EQ(fake.socket.sent[0].bytes, (std::vector<unsigned char>{ID_OPEN_CONNECTION_REQUEST, 0}));
    fake.deliver(kStranger, {ID_OPEN_CONNECTION_REPLY, 0, 0});
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(kStranger), -1);
    fake.deliver(kStranger, {ID_OPEN_CONNECTION_REPLY, 0});
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(kStranger), 0);
    EXPECT_FALSE(fake.peer.Connect(testHost(), 4000, nullptr, 0)); // already has a slot

    // The other direction: a request from a new sender is answered and takes a slot.
    const PlayerID other = loopback(4001);
    fake.deliver(other, {ID_OPEN_CONNECTION_REQUEST, 0});
    EXPECT_EQ(fake.socket.sent.back().bytes, (std::vector<unsigned char>{ID_OPEN_CONNECTION_REPLY, 0}));
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(other), 1);
    EXPECT_EQ(fake.peer.GetPlayerIDFromIndex(1), UNASSIGNED_PLAYER_ID); // not connected yet

    // An unverified slot that is silent is dropped after 10 seconds, without a notice.
    fake.advanceMs(10001);
    fake.advanceMs(1);
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(other), -1);
    EXPECT_EQ(fake.inbox.count(ID_CONNECTION_ATTEMPT_FAILED), 1); // ours, from the connecting slot
}

TEST(NetPeerHandshake, FullTableRefusesTheOpenRequest)
{
    FakePeer fake;
    for (std::uint16_t port = 5000; port < 5004; ++port)
        fake.deliver(loopback(port), {ID_OPEN_CONNECTION_REQUEST, 0});
    fake.deliver(loopback(5004), {ID_OPEN_CONNECTION_REQUEST, 0});
    EXPECT_EQ(fake.socket.sent.back().bytes, (std::vector<unsigned char>{ID_NO_FREE_INCOMING_CONNECTIONS, 0}));
}

TEST(NetPeerHandshake, RawRefusalCancelsTheRequestAndBecomesANotice)
{
    FakePeer fake;
    ASSERT_TRUE(fake.peer.Connect(testHost(), 4000, nullptr, 0));
    fake.advanceMs(1);
    fake.deliver(loopback(4999), {ID_NO_FREE_INCOMING_CONNECTIONS, 0}); // not the one we asked
    EXPECT_EQ(fake.inbox.got.size(), 0u);
    fake.deliver(kStranger, {ID_NO_FREE_INCOMING_CONNECTIONS, 0});
    ASSERT_EQ(fake.inbox.got.size(), 1u);
    EXPECT_EQ(fake.inbox.got[0].id, ID_NO_FREE_INCOMING_CONNECTIONS);
    // No further requests go out.
    const std::size_t sent = fake.socket.sent.size();
    for (int i = 0; i < 8; ++i)
        fake.advanceMs(1000);
    EXPECT_EQ(fake.socket.sent.size(), sent);
    EXPECT_EQ(fake.inbox.got.size(), 1u);
}

namespace {

struct RecordingPlugin : PluginInterface {
    explicit RecordingPlugin(std::string name, std::vector<std::string>& log, PluginReceiveResult answer = PLUGIN_PASS)
        : name(std::move(name)), log(log), answer(answer)
    {
    }
    void OnAdded(NetPeerInterface*) override { log.push_back(name + " added"); }
    void OnRemoved(NetPeerInterface*) override { log.push_back(name + " removed"); }
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        log.push_back(name + " receive");
        if (answer == PLUGIN_KEEP)
            kept.push_back(packet);
        return answer;
    }
    void OnRawReceive(const char*, std::uint32_t bits, PlayerID) override { rawBitsReceived += bits; }
    void OnRawSend(const char*, std::uint32_t bits, PlayerID) override { rawBitsSent += bits; }
    void OnLinkClosed(NetPeerInterface*, PlayerID) override { log.push_back(name + " closed"); }
    ~RecordingPlugin()
    {
        for (Packet* packet : kept)
            DeallocatePacket(packet);
    }

    std::string name;
    std::vector<std::string>& log;
    PluginReceiveResult answer;
    std::vector<Packet*> kept;
    std::uint32_t rawBitsReceived = 0;
    std::uint32_t rawBitsSent = 0;
};

} // namespace

TEST(NetPeerPlugins, AttachOrderRemovalAndReceiveResults)
{
    FakePeer fake;
    std::vector<std::string> log;
    RecordingPlugin first("first", log), second("second", log), third("third", log, PLUGIN_KEEP);
    fake.peer.AddPlugin(&first);
    fake.peer.AddPlugin(&first);
    fake.peer.AddPlugin(&second);
    fake.peer.AddPlugin(&third);
    EXPECT_EQ(log, (std::vector<std::string>{"first added", "second added", "third added"}));
    log.clear();
    fake.peer.RemovePlugin(&first);
    fake.peer.RemovePlugin(&first);
    EXPECT_EQ(log, (std::vector<std::string>{"first removed"}));
    log.clear();

    // Order is now third, second: the third keeps the packet, so the second never sees it.
    std::vector<unsigned char> pong{ID_PONG, 0, 0, 0, 0};
    fake.deliver(kStranger, pong);
    EXPECT_EQ(log, (std::vector<std::string>{"third receive"}));
    EXPECT_EQ(fake.inbox.got.size(), 0u);
    ASSERT_EQ(third.kept.size(), 1u);
    EXPECT_EQ(third.rawBitsReceived, 40u);

    fake.peer.RemovePlugin(&third);
    log.clear();
    fake.deliver(kStranger, pong);
    EXPECT_EQ(log, (std::vector<std::string>{"second receive"}));
    EXPECT_EQ(fake.inbox.got.size(), 1u);
    fake.peer.RemovePlugin(&second);
}

TEST(NetPeerSettings, MtuClampCompressionAndFrequencyTracking)
{
    NetPeer peer;
    EXPECT_TRUE(peer.SetMTUSize(100));
    EXPECT_EQ(peer.GetMTUSize(), 512);
    EXPECT_TRUE(peer.SetMTUSize(1500));
    EXPECT_EQ(peer.GetMTUSize(), 576);
    EXPECT_TRUE(peer.SetMTUSize(550));
    EXPECT_EQ(peer.GetMTUSize(), 550);
    EXPECT_EQ(peer.GetSendCompressionRatio(), 0.0f);
    EXPECT_FALSE(peer.IsNetworkSimulatorActive());
    peer.ApplyNetworkSimulator(0, 0, 5);
    EXPECT_TRUE(peer.IsNetworkSimulatorActive());
    peer.ApplyNetworkSimulator(0, 0, 0);

    std::uint32_t frequencies[256];
    EXPECT_FALSE(peer.GetSentByteFrequencies(frequencies)); // tracking off
    ASSERT_TRUE(peer.Initialize(2, 0, 1));
    EXPECT_FALSE(peer.SetMTUSize(576));
    EXPECT_EQ(peer.GetMTUSize(), 550);
    peer.SetFrequencyTracking(true);
    EXPECT_FALSE(peer.GetSentByteFrequencies(frequencies)); // while running
    EXPECT_FALSE(peer.BuildCompressionTree(frequencies, true));
    EXPECT_FALSE(peer.DeleteCompressionTree(true));
    peer.Disconnect(0);
    EXPECT_TRUE(peer.GetSentByteFrequencies(frequencies));
}

TEST(NetPeerSettings, PasswordIsCutTo255AndReadBack)
{
    NetPeer peer;
    const std::string password(300, 'p');
    peer.SetIncomingPassword(password.data(), 300);
    int length = 0;
    peer.GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 255);
    char buffer[10];
    length = 10;
    peer.GetIncomingPassword(buffer, &length);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(buffer, 10), std::string(10, 'p'));
    peer.SetIncomingPassword(nullptr, 5);
    peer.GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 0);
}

TEST(NetPeerPackets, CreateAndWrap)
{
    Packet* one = CreatePacket(3);
    EXPECT_FALSE(one->separateData);
    EXPECT_EQ(one->length, 3u);
    EXPECT_EQ(one->data, reinterpret_cast<unsigned char*>(one + 1));
    DeallocatePacket(one);
    Packet* two = WrapPacket(4, new unsigned char[4]);
    EXPECT_TRUE(two->separateData);
    DeallocatePacket(two);
    DeallocatePacket(nullptr);
}

TEST(NetPeerSend, RefusesWithoutDataTargetOrRunningPeer)
{
    NetPeer peer;
    const char byte = 100;
    EXPECT_FALSE(peer.Send(&byte, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(1), false)); // not running
    ASSERT_TRUE(peer.Initialize(2, 0, 1));
    EXPECT_FALSE(peer.Send(nullptr, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(1), false));
    EXPECT_FALSE(peer.Send(&byte, -1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(1), false));
    EXPECT_FALSE(peer.Send(&byte, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, UNASSIGNED_PLAYER_ID, false));
    EXPECT_TRUE(peer.Send(&byte, 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, UNASSIGNED_PLAYER_ID, true));
    BitStream empty;
    EXPECT_FALSE(peer.Send(&empty, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(1), false));
    std::uint16_t count = 5;
    EXPECT_TRUE(peer.GetConnectionList(nullptr, &count));
    EXPECT_EQ(count, 0);
    peer.Disconnect(0);
    count = 5;
    EXPECT_FALSE(peer.GetConnectionList(nullptr, &count));
    EXPECT_EQ(count, 0);
}

namespace {

// Captures a bare layer's datagrams so a test can hand them to the peer as one remote system.
class Capture : public DatagramSocket {
public:
    int SendDatagram(const char* data, int length, std::uint32_t, std::uint16_t) override
    {
        datagrams.emplace_back(data, data + length);
        return 0;
    }
    int ReceiveDatagram(DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
    std::vector<std::vector<unsigned char>> datagrams;
};

} // namespace

namespace {

// An unverified system as the peer sees it: it takes a slot, then sends something other than a
// connection request. timeoutMs, when not 0, is set on its slot first.
void sendAsUnverified(FakePeer& fake, PlayerID from, std::uint32_t timeoutMs = 0)
{
    ASSERT_EQ(answerToOpenRequest(fake, from), kOpenReply);
    ASSERT_NE(fake.peer.GetIndexFromPlayerID(from), -1);
    if (timeoutMs != 0)
        fake.peer.SetTimeoutTime(timeoutMs, from);
    std::uint64_t remoteUs = fake.nowUs;
    ReliabilityLayer remote;
    remote.SetClock([&remoteUs] { return remoteUs; });
    remote.Reset(true);
    const unsigned char message[] = {120, 1, 2};
    remote.Send(reinterpret_cast<const char*>(message), 24, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);
    Capture capture;
    for (int i = 0; i < 100 && capture.datagrams.empty(); ++i) {
        remoteUs += 10000;
        remote.Update(&capture, loopback(7777), 576);
    }
    ASSERT_FALSE(capture.datagrams.empty());
    fake.deliver(from, capture.datagrams[0]);
}

} // namespace

TEST(NetPeerHandshake, UnverifiedSenderThatSkipsTheRequestIsDroppedAndBanned)
{
    FakePeer fake;
    sendAsUnverified(fake, kStranger);
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(kStranger), -1);
    EXPECT_EQ(fake.inbox.count(120), 0);
    // That port alone, for the layer's time-out, 10 seconds.
    EXPECT_EQ(answerToOpenRequest(fake, kStranger), kBannedNotice);
    EXPECT_EQ(answerToOpenRequest(fake, loopback(4001)), kOpenReply);
    fake.nowUs += 10'001'000;
    EXPECT_EQ(answerToOpenRequest(fake, kStranger), kOpenReply);
}

// Full of live bans, a new one ends the ban that would end soonest, not the oldest; bans that
// have ended leave before any live one does.
TEST(NetPeerBanList, AtTheBoundEndedBansLeaveFirstThenTheOneEndingSoonest)
{
    FakePeer fake(8);
    const std::uint64_t t0 = fake.nowUs;
    const auto at = [&](std::uint64_t ms) { fake.nowUs = t0 + ms * 1000; };
    const auto port = [](std::size_t i) { return loopback(static_cast<std::uint16_t>(10000 + i)); };
    const auto oversize = [&](std::size_t i) { fake.deliver(port(i), std::vector<unsigned char>(513, 99)); };

    // port(i) is banned at i ms for 10 s, except port(1): an unverified system's, for 5 s.
    oversize(0);
    at(1);
    sendAsUnverified(fake, port(1), 5'000);
    for (std::size_t i = 2; i < kMaxPortBans; ++i) {
        at(i);
        oversize(i);
    }
    at(kMaxPortBans);
    oversize(kMaxPortBans);
    EXPECT_EQ(answerToOpenRequest(fake, port(1)), kOpenReply);
    EXPECT_EQ(answerToOpenRequest(fake, port(0)), kBannedNotice);
    EXPECT_EQ(answerToOpenRequest(fake, port(kMaxPortBans)), kBannedNotice);

    // The bans of port(0) and port(2) to port(ended) are over; as many new ones take their place
    // and every live ban holds.
    const std::size_t ended = 11;
    at(10'000 + ended + 1);
    const std::size_t next = kMaxPortBans + 1;
    for (std::size_t i = next; i < next + ended; ++i)
        oversize(i);
    for (std::size_t i = ended + 1; i < next + ended; ++i)
        ASSERT_EQ(answerToOpenRequest(fake, port(i)), kBannedNotice) << i;
    EXPECT_EQ(answerToOpenRequest(fake, port(0)), kOpenReply);
    EXPECT_EQ(answerToOpenRequest(fake, port(ended)), kOpenReply);

    // Full again: the next ban ends the live one that would end soonest.
    oversize(next + ended);
    EXPECT_EQ(answerToOpenRequest(fake, port(ended + 1)), kOpenReply);
    EXPECT_EQ(answerToOpenRequest(fake, port(ended + 2)), kBannedNotice);
    EXPECT_EQ(answerToOpenRequest(fake, port(next + ended)), kBannedNotice);
}

namespace {
struct SecretPeer : Net::NetPeer {
    std::vector<std::uint8_t> Secret() const { return {CookieSecret(), CookieSecret() + 20}; }
};
} // namespace

// A server seeds the shared generator from its millisecond clock; two started in the same
// millisecond must still draw secrets nobody can derive from that clock.
TEST(NetPeerSecrets, CookieSecretsDoNotFollowTheSharedSeed)
{
    SecretPeer first, second;
    SeedRandom(123456);
    first.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    SeedRandom(123456);
    second.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(first.Secret(), second.Secret());
    EXPECT_NE(first.Secret(), std::vector<std::uint8_t>(20, 0));
    // The shared generator itself still follows its seed, for what is not secret.
    SeedRandom(99);
    const std::uint32_t a = NextRandom();
    SeedRandom(99);
    EXPECT_EQ(NextRandom(), a);
}

TEST(NetPeerCompression, AMessageThatDecodesPastTheLargestIsRefusedUnheld)
{
    // One byte value has a code of one bit: a message of an eighth of the largest, plus one byte,
    // decodes to more than the largest.
    std::uint32_t frequencies[256];
    std::fill(std::begin(frequencies), std::end(frequencies), 1u);
    frequencies['x'] = 0x80000000u;
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(frequencies);
    ASSERT_EQ(tree.CodeLength('x'), 1u);
    const unsigned char allX = (tree.CodeBytes('x')[0] & 0x80) ? 0xFF : 0x00;

    FakePeer fake(4, frequencies);
    std::vector<std::string> log;
    fake.peer.SetLogFunction([&](const char* line) { log.emplace_back(line); });
    ReliabilityCaps caps;
    caps.maxReassemblyBytes = std::size_t{64} << 20;
    caps.maxReassemblyParts = 1u << 20;
    fake.peer.SetReliabilityCaps(caps);
    fake.deliver(kStranger, {ID_OPEN_CONNECTION_REQUEST, 0});
    ASSERT_NE(fake.peer.GetIndexFromPlayerID(kStranger), -1);

    // The message's parts, as a sender's layer cuts them, a few datagrams per cycle.
    constexpr std::uint32_t kPart = 531;
    const std::uint32_t bytes = kMaxMessageBytes / 8 + 1;
    const std::uint32_t parts = (bytes + kPart - 1) / kPart;
    const std::vector<unsigned char> payload(kPart, allX);
    for (std::uint32_t i = 0; i < parts; ++i) {
        InternalPacket record{};
        record.messageSerial = static_cast<std::uint16_t>(i);
        record.deliveryMode = DELIVERY_RELIABLE;
        record.splitId = 1;
        record.splitIndex = i;
        record.splitCount = parts;
        record.payload = const_cast<unsigned char*>(payload.data());
        record.bitLength = (i + 1 < parts ? kPart : bytes - i * kPart) * 8;
        BitStream datagram;
        datagram.WriteZeroBit();
        ReliabilityLayer::WriteMessageRecord(datagram, record);
        fake.socket.waiting.push_back(
            {kStranger, std::vector<unsigned char>(datagram.GetBuffer(), datagram.GetBuffer() + datagram.GetByteCount())});
        if (fake.socket.waiting.size() == 64 || i + 1 == parts) {
            fake.nowUs += 1000;
            fake.peer.RunUpdateCycle();
        }
    }
    fake.advanceMs(10);
    EXPECT_EQ(fake.inbox.got.size(), 0u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("a message from " + std::string(testHost()) + ":4000 refused: it decodes to 268435456 bytes"), std::string::npos)
        << log[0];
}

// A freed slot keeps answering for its last holder (its last statistics) until a new system takes
// it. It must stop before the slot's layer is reset for the newcomer: the old holder would read
// the newcomer's empty statistics, nothing waiting, as if all it was sent had been acknowledged.
TEST(NetPeerSlots, AReusedSlotStopsAnsweringForItsOldHolderBeforeItsLayerIsReset)
{
    FakePeer fake;
    const PlayerID old = loopback(4000), newcomer = loopback(4001);
    fake.deliver(old, {ID_OPEN_CONNECTION_REQUEST, 0});
    ASSERT_EQ(fake.peer.GetIndexFromPlayerID(old), 0);
    fake.advanceMs(10'001); // silent and unverified: dropped
    fake.advanceMs(1);
    ASSERT_EQ(fake.peer.GetIndexFromPlayerID(old), -1);
    ASSERT_NE(fake.peer.GetTrafficStatistics(old), nullptr);

    // The layer's reset reads the clock: what the program's thread would be told at that moment.
    bool sawReset = false, oldAnswered = false;
    fake.onClockRead = [&] {
        if (fake.peer.GetLowestPing(newcomer) == -1)
            return; // the slot is not being taken yet
        sawReset = true;
        oldAnswered = oldAnswered || fake.peer.GetTrafficStatistics(old) != nullptr;
    };
    fake.deliver(newcomer, {ID_OPEN_CONNECTION_REQUEST, 0});
    fake.onClockRead = nullptr;
    ASSERT_TRUE(sawReset);
    EXPECT_FALSE(oldAnswered);
    EXPECT_EQ(fake.peer.GetIndexFromPlayerID(newcomer), 0);
    EXPECT_EQ(fake.peer.GetTrafficStatistics(old), nullptr);
    EXPECT_NE(fake.peer.GetTrafficStatistics(newcomer), nullptr);
}

// Every ban the program can set (up to 2^32 - 1 ms, about 49.7 days) holds to its end, to the
// millisecond, wherever the 32-bit millisecond clock stands.
TEST(NetPeerBanList, EveryBanLengthTheProgramCanSetHoldsToItsEnd)
{
    constexpr std::uint64_t kDayMs = 86'400'000;
    constexpr std::uint64_t kNearTurnMs = (1ull << 32) - 30'000; // the 32-bit clock turns 30 s later
    struct Case {
        std::uint32_t ms;
        std::uint64_t startMs;
    };
    const Case cases[] = {
        {10'000, 5'000},
        {24 * kDayMs, 5'000},
        {25 * kDayMs, 5'000},
        {30 * kDayMs, 5'000},
        {0xFFFFFFFFu, 5'000},
        {60'000, kNearTurnMs},
        {30 * kDayMs, kNearTurnMs},
        {0xFFFFFFFFu, kNearTurnMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms from " + std::to_string(c.startMs));
        FakePeer fake;
        const auto at = [&](std::uint64_t ms) { fake.nowUs = (c.startMs + ms) * 1000; };
        at(0);
        fake.peer.AddToBanList("10.0.0.1", c.ms);
        const std::uint64_t length = c.ms;
        for (const std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{1}, length / 2, length}) {
            at(ms);
            EXPECT_TRUE(fake.peer.IsBanned("10.0.0.1")) << ms;
        }
        at(length + 1);
        EXPECT_FALSE(fake.peer.IsBanned("10.0.0.1"));
        at(length + (1ull << 32)); // a turn of the 32-bit clock later
        EXPECT_FALSE(fake.peer.IsBanned("10.0.0.1"));
    }
}

// Entries that ended behind one that keeps matching are swept all the same: none comes back,
// however long the peer runs.
TEST(NetPeerBanList, EndedBansBehindAMatchingOneStayEnded)
{
    FakePeer fake;
    const std::uint64_t t0Ms = fake.nowUs / 1000;
    fake.peer.AddToBanList("10.0.0.*");
    fake.peer.AddToBanList("10.0.0.9", 1'000);
    fake.peer.AddToBanList("10.0.1.9", 1'000);
    // Traffic from the wildcard's addresses all along, until the 32-bit clock has moved on by more
    // than half a turn since the two ended.
    for (const std::uint64_t ms : {2'000ull, 1ull << 30, (1ull << 31) + 5'000}) {
        fake.nowUs = (t0Ms + ms) * 1000;
        EXPECT_TRUE(fake.peer.IsBanned("10.0.0.5")) << ms;
    }
    fake.peer.RemoveFromBanList("10.0.0.*");
    EXPECT_FALSE(fake.peer.IsBanned("10.0.0.9"));
    EXPECT_FALSE(fake.peer.IsBanned("10.0.1.9"));
}

namespace {

// Two systems with slots (unverified, which a broadcast call reaches as any other), each having
// announced name at index 3 unless told otherwise.
struct CallTargets {
    CallTargets(FakePeer& fake, const std::string& name, int announcing) : fake(fake)
    {
        for (int i = 0; i < 2; ++i) {
            fake.deliver(systems[i], {ID_OPEN_CONNECTION_REQUEST, 0});
            EXPECT_EQ(fake.peer.GetIndexFromPlayerID(systems[i]), i);
            if (i < announcing)
                fake.peer.GetRPCRegistry(systems[i])->AddAtIndex(name.c_str(), 3);
        }
        fake.peer.SetLogFunction([this](const char* line) { log.emplace_back(line); });
    }
    int logged(const std::string& part) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(),
                                              [&](const std::string& line) { return line.find(part) != line.npos; }));
    }
    FakePeer& fake;
    PlayerID systems[2] = {loopback(4000), loopback(4001)};
    std::vector<std::string> log;
};

} // namespace

// Each target of a broadcast call is judged on the form it gets: behind every target's index,
// arguments fit that would not fit behind the name.
TEST(NetPeerCallSize, ABroadcastIsJudgedOnTheFormEachTargetGets)
{
    const std::string name(200, 'e');
    // Behind an index the header is at most 64 bits: the id, the form bit, the packed index, the
    // reply bit, the packed argument count and the object bit. The name's codes take more.
    const std::uint32_t bits = kMaxMessageBits - 64;
    Zeros arguments(bits / 8);
    ASSERT_NE(arguments.get(), nullptr);
    const auto broadcast = [&](FakePeer& fake) {
        return fake.peer.CallRPC(name.c_str(), arguments.get(), bits, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                 UNASSIGNED_PLAYER_ID, true, false, UNASSIGNED_NETWORK_ID, nullptr);
    };
    {
        // One target would get it by name: too long for it, so for all.
        FakePeer fake;
        CallTargets targets(fake, name, 1);
        EXPECT_FALSE(broadcast(fake));
        EXPECT_EQ(targets.logged("NetPeer: a call of "), 1);
    }
    {
        FakePeer fake;
        CallTargets targets(fake, name, 2);
        EXPECT_TRUE(broadcast(fake));
        EXPECT_EQ(targets.logged("refused"), 0);
    }
}

// A coded call is judged on the very bytes that go. Its time stamp is part of them: here the
// clock moves on a millisecond at every reading, from a time written in cheap bytes under the
// code (0x14FFFFFF) to one written in three of its costliest (0x15000000).
TEST(NetPeerCallSize, ACodedTimeStampedCallIsJudgedOnTheBytesThatGo)
{
    const ZeroCostlyCode code;
    ASSERT_EQ(code.zero, code.longest);
    constexpr std::uint32_t kCheapMs = 0x14FFFFFF;
    constexpr std::uint8_t kIndex = 3;
    // The coded length of a call behind the index with `bytes` argument bytes of zeros, stamped
    // with `ms`: the header's bytes, then zeros (the arguments follow the header's last bit).
    const auto codedBits = [&](std::uint32_t ms, std::uint32_t bytes) {
        BitStream header;
        header.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
        header.Write(ms);
        header.Write(static_cast<std::uint8_t>(ID_RPC));
        header.WriteZeroBit();
        header.WritePacked(kIndex);
        header.Write(false);
        header.WritePacked(bytes * 8);
        header.WriteZeroBit();
        const std::uint64_t headerBits = static_cast<std::uint64_t>(header.GetUsedBitCount());
        const unsigned char none[8] = {};
        header.AppendBits(none, 64, false);
        const std::uint64_t headerBytes = (headerBits + 7) / 8;
        std::uint64_t coded = 0;
        for (std::uint64_t i = 0; i < headerBytes; ++i)
            coded += code.tree.CodeLength(header.GetBuffer()[i]);
        return coded + ((headerBits + 8 * std::uint64_t{bytes} + 7) / 8 - headerBytes) * code.zero;
    };
    // The most argument bytes that fit with the cheap stamp; with the costly one they do not.
    std::uint32_t bytes = kMaxMessageBits / code.zero;
    while (codedBits(kCheapMs, bytes) > kMaxMessageBits)
        --bytes;
    ASSERT_GT(codedBits(kCheapMs + 1, bytes), std::uint64_t{kMaxMessageBits});

    FakePeer fake(4, nullptr, code.frequencies);
    CallTargets targets(fake, "Poke", 2);
    Zeros arguments(bytes);
    ASSERT_NE(arguments.get(), nullptr);
    fake.nowUs = std::uint64_t{kCheapMs} * 1000;
    fake.onClockRead = [&] { fake.nowUs += 1000; };
    const bool sent = fake.peer.CallRPC("Poke", arguments.get(), bytes * 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                        UNASSIGNED_PLAYER_ID, true, true, UNASSIGNED_NETWORK_ID, nullptr);
    fake.onClockRead = nullptr;
    EXPECT_TRUE(sent);
    EXPECT_EQ(targets.logged("refused"), 0);
}
