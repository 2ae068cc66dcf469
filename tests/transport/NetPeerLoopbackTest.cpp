// Two peers over real UDP on loopback: the answering side unscrambles what it receives and
// sends plain, the connecting side scrambles.
#include "PeerHarness.h"
#include "transport/PluginInterface.h"
#include "transport/UDPDatagramSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace Net;

namespace {

// First byte of the user messages sent here, by which an Inbox tells them from the protocol's own
// notices.
constexpr std::uint8_t kUserMessage = 120;

// A started server and client on ports chosen by the system, each with an Inbox. The peers are
// declared before the inboxes, because the inboxes are built from them and must be destroyed
// first.
struct ServerAndClient {
    explicit ServerAndClient(unsigned short incoming = 4)
    {
        server.SetMaximumIncomingConnections(incoming);
        EXPECT_TRUE(server.Initialize(8, 0, 1, testHost()));
        EXPECT_TRUE(client.Initialize(1, 0, 1, testHost()));
        // The addresses can be read only after Initialize, since port 0 leaves the choice to the
        // system.
        serverAddress = loopback(server.GetInternalID().Port);
        clientAddress = loopback(client.GetInternalID().Port);
    }

    // False means either that Connect refused or that five seconds passed without both notices.
    // The inboxes keep what they have received, so this suits a pair's first connection only: at a
    // second one the old notices would already satisfy the counts.
    bool connect(const char* password = nullptr, int length = 0)
    {
        if (!client.Connect(testHost(), serverAddress.Port, password, length))
            return false;
        return waitUntil(
            [&] {
                return atClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                       atServer.count(ID_NEW_INCOMING_CONNECTION) == 1;
            },
            {&atClient, &atServer}, 5000);
    }

    NetPeer server;
    NetPeer client;
    Inbox atServer{server};
    Inbox atClient{client};
    PlayerID serverAddress{};
    PlayerID clientAddress{};
};

// The size must be at least 1, as the first byte is always written. The rest counts up from the
// tag and wraps at 256, so with tag 3 byte 253 is 0. Bytes lost, swapped or taken from a message
// with another tag show up in a comparison.
std::vector<unsigned char> userMessage(std::uint8_t tag, std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    bytes[0] = kUserMessage;
    for (std::size_t i = 1; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(tag + i);
    return bytes;
}

// Sits between a client and a server and notes the length of every datagram as the peers wrote
// it: it takes the client's datagrams as a server does (unscrambling them) and passes them on as
// a client does (scrambled for the server's port); the server's plain answers go back plain.
class Relay {
public:
    // The front socket plays the server toward the client, and the back socket plays a client
    // toward the server. The server therefore sees the back socket's port, not the real client's.
    explicit Relay(std::uint16_t serverPort) : server(loopback(serverPort))
    {
        // Only the front is set to the server side. The back keeps the connecting role, so what it
        // sends is scrambled for the server's port.
        front.SetServerSide(true);
        EXPECT_TRUE(front.Open(0, testHost()));
        EXPECT_TRUE(back.Open(0, testHost()));
        thread = std::thread([this] { run(); });
    }
    // The thread uses both sockets and the lists, so it has to be joined before they are
    // destroyed.
    ~Relay()
    {
        stop = true;
        thread.join();
    }
    std::uint16_t Port() const { return front.LocalPort(); }
    // Copies under the lock, since the relay's thread keeps appending while the test reads.
    std::vector<int> Lengths(bool towardServer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return towardServer ? toServer : toClient;
    }

private:
    // Turns the receiver interface into a plain callback, so that one type can serve both sockets
    // with different handling.
    struct Forward : DatagramReceiver {
        std::function<void(PlayerID, char*, int)> to;
        void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
        {
            to(PlayerID{address, port}, data, length);
        }
    };

    void run()
    {
        Forward fromClient, fromServer;
        fromClient.to = [this](PlayerID from, char* data, int length) {
            // Learned from each datagram the client sends. The latest sender gets the answers, so
            // one relay serves one client.
            client = from;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Noted after the front has unscrambled the datagram and before the back scrambles
                // it again.
                toServer.push_back(length);
            }
            back.SendDatagram(data, length, server.BinaryAddress, server.Port);
        };
        // The sender is ignored: the back socket talks to nobody but the server.
        fromServer.to = [this](PlayerID, char* data, int length) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                toClient.push_back(length);
            }
            // Before the client has sent anything there is no address to pass an answer to.
            if (client.Port != 0)
                front.SendDatagram(data, length, client.BinaryAddress, client.Port);
        };
        // Both sockets are drained in turn on one thread, so the client's address is written and
        // read without a lock. The mutex covers the length lists, which the test reads too.
        while (!stop) {
            int error = 0;
            while (front.ReceiveDatagram(&fromClient, &error) > 0) {
            }
            while (back.ReceiveDatagram(&fromServer, &error) > 0) {
            }
            SleepMilliseconds(1);
        }
    }

    PlayerID server;
    PlayerID client{0, 0};
    UDPDatagramSocket front, back;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<int> toServer, toClient;
    std::thread thread;
};

} // namespace

TEST(NetPeerLoopback, InitializeBindsAnyPortAndRefusesASecondStart)
{
    NetPeer peer;
    EXPECT_FALSE(peer.IsActive());
    // Room for no connections is refused, and the refusal leaves the peer fit for the start that
    // follows.
    EXPECT_FALSE(peer.Initialize(0, 0, 1, testHost()));
    ASSERT_TRUE(peer.Initialize(2, 0, 1, testHost()));
    EXPECT_NE(peer.GetInternalID().Port, 0);
    EXPECT_TRUE(peer.IsActive());
    // The refused second start must also leave the first one's settings alone, so the maximum
    // stays 2 and does not become 3.
    EXPECT_FALSE(peer.Initialize(3, 0, 1, testHost()));
    EXPECT_EQ(peer.GetMaxConnections(), 2);
    peer.Disconnect(0);
    EXPECT_FALSE(peer.IsActive());
    // After Disconnect the same object can start again, now with a different number of
    // connections.
    ASSERT_TRUE(peer.Initialize(5, 0, 1, testHost()));
    EXPECT_EQ(peer.GetMaxConnections(), 5);
}

TEST(NetPeerLoopback, PlainConnectionCarriesEveryModePingsAndClosesWithNoticesOnBothSides)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());

    const Received* accepted = pair.atClient.first(ID_CONNECTION_REQUEST_ACCEPTED);
    ASSERT_EQ(accepted->bytes.size(), 13u);
    EXPECT_EQ(accepted->sender, pair.serverAddress);
    // The acceptor reports the address it saw us at.
    EXPECT_EQ(pair.client.GetExternalID(pair.serverAddress), pair.clientAddress);
    const Received* incoming = pair.atServer.first(ID_NEW_INCOMING_CONNECTION);
    EXPECT_EQ(incoming->bytes.size(), 7u);
    EXPECT_EQ(incoming->sender, pair.clientAddress);

    // Goes in as the room in the list and comes out as the number of connections, so it has to be
    // set again before every call.
    std::uint16_t count = 4;
    PlayerID list[4];
    ASSERT_TRUE(pair.server.GetConnectionList(list, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], pair.clientAddress);
    // There and back: the index found for an address must lead to that same address.
    EXPECT_EQ(pair.server.GetPlayerIDFromIndex(pair.server.GetIndexFromPlayerID(pair.clientAddress)),
              pair.clientAddress);

    const DeliveryMode modes[] = {DELIVERY_UNRELIABLE, DELIVERY_UNRELIABLE_SEQUENCED, DELIVERY_RELIABLE,
                                  DELIVERY_RELIABLE_ORDERED, DELIVERY_RELIABLE_SEQUENCED};
    std::vector<std::vector<unsigned char>> sent;
    for (DeliveryMode mode : modes) {
        // A small message and one that must be split, both directions.
        for (std::size_t size : {std::size_t{16}, std::size_t{1500}}) {
            // The tag mixes mode and size so that bodies differ. Cut to a byte, 1500 is 220, so
            // within one mode the two tags lie 204 apart.
            auto bytes = userMessage(static_cast<std::uint8_t>(mode * 7 + size), size);
            // Send takes its length in bytes, unlike SendTakingBuffer and CallRPC, which take
            // bits.
            ASSERT_TRUE(pair.client.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(size),
                                         PRIORITY_HIGH, mode, 1, pair.serverAddress, false));
            ASSERT_TRUE(pair.server.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(size),
                                         PRIORITY_HIGH, mode, 1, pair.clientAddress, false));
            // Recorded once for both directions, as each side sends the same bytes. Five modes
            // with two sizes give ten messages each way.
            sent.push_back(bytes);
        }
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return pair.atServer.count(kUserMessage) == static_cast<int>(sent.size()) &&
                   pair.atClient.count(kUserMessage) == static_cast<int>(sent.size());
        },
        {&pair.atClient, &pair.atServer}, 5000));
    for (Inbox* inbox : {&pair.atServer, &pair.atClient}) {
        std::vector<std::vector<unsigned char>> got;
        // Notices share the inbox with user messages, so they are filtered out before the lists
        // are compared. Comparing whole lists checks number, order and content at once.
        for (const Received& r : inbox->got)
            if (r.id == kUserMessage)
                got.push_back(r.bytes);
        EXPECT_EQ(got, sent); // loopback loses nothing, so even unreliable ones arrive in order
    }

    // The first ping goes out on connection; an explicit one refreshes it.
    pair.client.Ping(pair.serverAddress);
    // 65535 is what GetLowestPing gives while no ping has been measured, so any other value means
    // that a pong has come back.
    ASSERT_TRUE(waitUntil([&] { return pair.client.GetLowestPing(pair.serverAddress) != 65535; },
                          {&pair.atClient, &pair.atServer}, 3000));
    EXPECT_GE(pair.client.GetAveragePing(pair.serverAddress), 0);
    EXPECT_LT(pair.client.GetAveragePing(pair.serverAddress), 1000);
    // An address without a connection gives -1, which cannot be mistaken for a measured time.
    EXPECT_EQ(pair.client.GetAveragePing(loopback(1)), -1);

    pair.client.CloseConnection(pair.serverAddress, true);
    // The side that closes is told as well, so one notice is expected in each inbox.
    ASSERT_TRUE(waitUntil(
        [&] {
            return pair.atServer.count(ID_DISCONNECTION_NOTIFICATION) == 1 &&
                   pair.atClient.count(ID_DISCONNECTION_NOTIFICATION) == 1;
        },
        {&pair.atClient, &pair.atServer}, 5000));
    count = 4;
    // Without a list the call still reports the number of connections.
    EXPECT_TRUE(pair.server.GetConnectionList(nullptr, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pair.client.GetIndexFromPlayerID(pair.serverAddress), -1);
}

TEST(NetPeerLoopback, SecuredConnectionEncryptsBothWays)
{
    ServerAndClient pair;
    // The pair started the server plain. It is stopped so that the keys and the password are in
    // place before it starts again.
    pair.server.Disconnect(0);
    pair.server.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    pair.server.SetIncomingPassword("pw", 2);
    // The old port is asked for again, so the address stored in the pair stays right and connect()
    // still reaches the server.
    ASSERT_TRUE(pair.server.Initialize(8, pair.serverAddress.Port, 1, testHost()));
    ASSERT_TRUE(pair.connect("pw", 2));

    auto bytes = userMessage(3, 700);
    ASSERT_TRUE(pair.client.Send(reinterpret_cast<const char*>(bytes.data()), 700, PRIORITY_HIGH,
                                 DELIVERY_RELIABLE_ORDERED, 0, pair.serverAddress, false));
    ASSERT_TRUE(pair.server.Send(reinterpret_cast<const char*>(bytes.data()), 700, PRIORITY_HIGH,
                                 DELIVERY_RELIABLE_ORDERED, 0, pair.clientAddress, false));
    ASSERT_TRUE(waitUntil(
        [&] { return pair.atServer.count(kUserMessage) == 1 && pair.atClient.count(kUserMessage) == 1; },
        {&pair.atClient, &pair.atServer}, 5000));
    // Equal bytes show that each side decrypts what the other encrypted. The padding count below
    // shows that there was encryption to undo.
    EXPECT_EQ(pair.atServer.first(kUserMessage)->bytes, bytes);
    EXPECT_EQ(pair.atClient.first(kUserMessage)->bytes, bytes);

    // Block encryption pads every datagram to whole blocks; the padding shows in both directions.
    TransportStatistics* fromClient = pair.client.GetTrafficStatistics(pair.serverAddress);
    ASSERT_NE(fromClient, nullptr);
    EXPECT_GT(fromClient->encryptionBitsSent, 0u);
    TransportStatistics* fromServer = pair.server.GetTrafficStatistics(pair.clientAddress);
    ASSERT_NE(fromServer, nullptr);
    EXPECT_GT(fromServer->encryptionBitsSent, 0u);
    EXPECT_EQ(pair.atClient.count(ID_MODIFIED_PACKET), 0);
    EXPECT_EQ(pair.atServer.count(ID_MODIFIED_PACKET), 0);
}

TEST(NetPeerLoopback, DatagramLengthsShowTheCipherBothWays)
{
    // The plain round is the control: the same messages must give some lengths that are not whole
    // blocks, or the secured round would prove nothing.
    for (const bool secured : {false, true}) {
        NetPeer server, client;
        server.SetMaximumIncomingConnections(1);
        if (secured)
            server.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(server.Initialize(2, 0, 1, testHost()));
        ASSERT_TRUE(client.Initialize(1, 0, 1, testHost()));
        // Declared after the peers and so destroyed before them: forwarding stops while both still
        // exist.
        Relay relay(server.GetInternalID().Port);
        Inbox atServer(server), atClient(client);
        // The client is given the relay's port and takes the relay for the server, so later sends
        // must name that port too.
        ASSERT_TRUE(client.Connect(testHost(), relay.Port(), nullptr, 0));
        ASSERT_TRUE(waitUntil([&] { return atServer.count(ID_NEW_INCOMING_CONNECTION) == 1; }, {&atServer, &atClient},
                              5000));
        // Marks where the handshake ends in each list. Its datagrams are left out of the count,
        // because the cipher is not yet in use for all of them.
        const std::size_t handshakeToServer = relay.Lengths(true).size();
        const std::size_t handshakeToClient = relay.Lengths(false).size();
        // The server knows the client by the relay's back port. Its answers must go to the address
        // it saw, not to the client's own.
        const PlayerID relayAsClient = atServer.first(ID_NEW_INCOMING_CONNECTION)->sender;
        // Thirteen sizes from 3 to 39. Steps of 3 run through every remainder of 8 (3, 6, 1, 4, 7,
        // 2, 5, 0), so plain lengths cannot all happen to be multiples of 8.
        for (int size = 3; size < 40; size += 3) {
            auto bytes = userMessage(static_cast<std::uint8_t>(size), static_cast<std::size_t>(size));
            client.Send(reinterpret_cast<const char*>(bytes.data()), size, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                        loopback(relay.Port()), false);
            server.Send(reinterpret_cast<const char*>(bytes.data()), size, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                        relayAsClient, false);
            // size / 3 is the number of messages sent so far each way: at size 12 it is 4. Waiting
            // in every round keeps the messages from piling up and travelling together.
            ASSERT_TRUE(waitUntil([&] { return atServer.count(kUserMessage) == size / 3 && atClient.count(kUserMessage) == size / 3; },
                                  {&atServer, &atClient}, 3000));
        }
        for (const bool towardServer : {true, false}) {
            const std::vector<int> lengths = relay.Lengths(towardServer);
            const std::size_t after = towardServer ? handshakeToServer : handshakeToClient;
            // More than five datagrams must follow the handshake. With none, the secured check
            // would compare 0 with 0 and pass.
            ASSERT_GT(lengths.size(), after + 5);
            int whole = 0;
            // Adds 1 for each length that divides evenly by 8.
            for (std::size_t i = after; i < lengths.size(); ++i)
                whole += lengths[i] % 8 == 0;
            const int count = static_cast<int>(lengths.size() - after);
            // Secured, every datagram has to be whole blocks. Plain, a single one that is not will
            // do, since some plain lengths fit by chance.
            if (secured)
                EXPECT_EQ(whole, count) << (towardServer ? "toward the server" : "toward the client");
            else
                EXPECT_LT(whole, count) << (towardServer ? "toward the server" : "toward the client");
        }
    }
}

TEST(NetPeerLoopback, PlainConnectionSendsNoBlockPadding)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());
    // The counter that must be above zero on a secured link has to stay at zero here, which shows
    // that it measures the cipher's padding and nothing else.
    EXPECT_EQ(pair.client.GetTrafficStatistics(pair.serverAddress)->encryptionBitsSent, 0u);
    EXPECT_EQ(pair.server.GetTrafficStatistics(pair.clientAddress)->encryptionBitsSent, 0u);
}

TEST(NetPeerLoopback, BroadcastSkipsTheNamedSystemAndTheListCountsBeyondItsRoom)
{
    NetPeer server;
    server.SetMaximumIncomingConnections(4);
    ASSERT_TRUE(server.Initialize(4, 0, 1, testHost()));
    NetPeer a, b, c;
    Inbox atServer(server), atA(a), atB(b), atC(c);
    for (NetPeer* client : {&a, &b, &c}) {
        ASSERT_TRUE(client->Initialize(1, 0, 1, testHost()));
        ASSERT_TRUE(client->Connect(testHost(), server.GetInternalID().Port, nullptr, 0));
    }
    // The broadcast reaches only systems that are connected, so all three must be in before it is
    // sent.
    ASSERT_TRUE(waitUntil([&] { return atServer.count(ID_NEW_INCOMING_CONNECTION) == 3; },
                          {&atServer, &atA, &atB, &atC}, 5000));
    PlayerID list[2];
    // Room for two while three are connected. The call fills both entries and still reports 3, so
    // a caller can tell that its list was too short.
    std::uint16_t count = 2;
    ASSERT_TRUE(server.GetConnectionList(list, &count));
    EXPECT_EQ(count, 3);
    EXPECT_NE(list[0], list[1]);

    const unsigned char message[] = {kUserMessage, 1};
    // Without the broadcast flag the address names the receiver, and the unassigned address names
    // nobody.
    EXPECT_FALSE(server.Send(reinterpret_cast<const char*>(message), 2, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                             UNASSIGNED_PLAYER_ID, false));
    // With the broadcast flag the same argument names the one system to leave out, here the first
    // client.
    ASSERT_TRUE(server.Send(reinterpret_cast<const char*>(message), 2, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                            loopback(a.GetInternalID().Port), true));
    ASSERT_TRUE(waitUntil([&] { return atB.count(kUserMessage) == 1 && atC.count(kUserMessage) == 1; },
                          {&atServer, &atA, &atB, &atC}, 3000));
    // The others already have the message. The pause gives a wrongly sent copy time to arrive, so
    // that finding none means something.
    SleepMilliseconds(100);
    atA.drain();
    EXPECT_EQ(atA.count(kUserMessage), 0);

    // The unassigned address asks for the sum over all connections.
    TransportStatistics* sum = server.GetTrafficStatistics(UNASSIGNED_PLAYER_ID);
    ASSERT_NE(sum, nullptr);
    // Copied out at once, because a later call for the sum hands back the same object.
    const std::uint32_t total = sum->packetsReceived;
    std::uint32_t each = 0;
    for (NetPeer* client : {&a, &b, &c})
        each += server.GetTrafficStatistics(loopback(client->GetInternalID().Port))->packetsReceived;
    // The slack of 6 is added to each side in turn. Subtracting these unsigned counts could wrap
    // round to a huge number.
    EXPECT_GE(each + 6, total); // traffic may arrive between the reads
    EXPECT_GE(total + 6, each);
    // Each of the three clients must have got at least one packet through in order to connect.
    EXPECT_GE(total, 3u);

    // Stopped, the peer answers the sum with the last one made; a single system has none.
    const std::uint32_t lastSent = sum->packetsSent;
    server.Disconnect(0);
    TransportStatistics* stopped = server.GetTrafficStatistics(UNASSIGNED_PLAYER_ID);
    // The pointer taken before the stop must still be valid, and it must be the very one given out
    // again.
    ASSERT_EQ(stopped, sum);
    EXPECT_EQ(stopped->packetsSent, lastSent);
    EXPECT_EQ(server.GetTrafficStatistics(loopback(a.GetInternalID().Port)), nullptr);
}

TEST(NetPeerLoopback, DisconnectWithABlockTimeSendsTheNoticeAndReturnsOnceTheSlotIsFree)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());
    const NetTime start = GetUptimeMs();
    pair.client.Disconnect(300);
    // The 300 ms is an upper limit on the wait. The other 150 allow for a slow machine.
    EXPECT_LE(GetUptimeMs() - start, 450u);
    EXPECT_FALSE(pair.client.IsActive());
    // Only the server's inbox is watched. The client has stopped, so the notice must have left
    // before Disconnect returned.
    ASSERT_TRUE(waitUntil([&] { return pair.atServer.count(ID_DISCONNECTION_NOTIFICATION) == 1; }, {&pair.atServer},
                          3000));
}

TEST(NetPeerLoopback, ConnectRefusesItselfAndHostsThatAreNoAddress)
{
    NetPeer peer;
    ASSERT_TRUE(peer.Initialize(2, 0, 1, testHost()));
    const std::uint16_t own = peer.GetInternalID().Port;
    EXPECT_FALSE(peer.Connect("127.0.0.1", own, nullptr, 0));
    EXPECT_FALSE(peer.Connect("0.0.0.0", own, nullptr, 0));
    // The next port on the same host is a different system, so the attempt may start. True means
    // no more than that: nothing needs to be listening there.
    EXPECT_TRUE(peer.Connect(testHost(), static_cast<std::uint16_t>(own + 1), nullptr, 0));
    // Digits that are no address, and names that do not resolve, never become the all-ones address.
    EXPECT_FALSE(peer.Connect("1.2.3.4.5", 7777, nullptr, 0));
    // 299 does not fit in one byte of an address.
    EXPECT_FALSE(peer.Connect("299.1.1.1", 7777, nullptr, 0));
    // The .invalid ending is reserved and never resolves, so the result does not depend on the
    // network the test runs in.
    EXPECT_FALSE(peer.Connect("no-such-host.invalid", 7777, nullptr, 0));
    // All ones is also the value that classic address parsing returns for failure, so it is
    // refused even when written out in full.
    EXPECT_FALSE(peer.Connect("255.255.255.255", 7777, nullptr, 0));
    EXPECT_FALSE(peer.Connect(nullptr, 7777, nullptr, 0));
}

TEST(NetPeerLoopback, UnconnectedPingIsAnsweredWithTheOfflineResponse)
{
    // One incoming place, so that the connection made further down leaves none open.
    ServerAndClient pair(1);
    const std::string response = "vanta test server";
    pair.server.SetOfflinePingResponse(response.data(), static_cast<std::uint32_t>(response.size()));
    // The last argument is false, so the server is to answer whether or not it has a place free.
    pair.client.Ping(testHost(), pair.serverAddress.Port, false);
    ASSERT_TRUE(waitUntil([&] { return pair.atClient.count(ID_PONG) == 1; }, {&pair.atClient, &pair.atServer}, 3000));
    const Received* pong = pair.atClient.first(ID_PONG);
    // Five bytes come before the response, the message id being the first of them. The text is
    // compared from there on.
    EXPECT_EQ(pong->bytes.size(), 5 + response.size());
    EXPECT_EQ(std::string(pong->bytes.begin() + 5, pong->bytes.end()), response);
    // The answer comes from a system without a connection, so there is no slot to name.
    EXPECT_EQ(pong->senderIndex, Packet::kNoSlot);

    // The open-connections ping is answered only while connections are accepted.
    ASSERT_TRUE(pair.connect());
    NetPeer other;
    ASSERT_TRUE(other.Initialize(1, 0, 1, testHost()));
    Inbox atOther(other);
    // With the only place taken, this ping must go unanswered. The one after it is answered and
    // shows that the server is still there.
    other.Ping(testHost(), pair.serverAddress.Port, true);
    other.Ping(testHost(), pair.serverAddress.Port, false);
    ASSERT_TRUE(waitUntil([&] { return atOther.count(ID_PONG) >= 1; }, {&atOther, &pair.atServer}, 3000));
    // Time for a second pong to turn up, so that the count of exactly one can fail if both pings
    // were answered.
    SleepMilliseconds(100);
    atOther.drain();
    EXPECT_EQ(atOther.count(ID_PONG), 1);
}

TEST(NetPeerLoopback, AdvertisementReachesTheUser)
{
    ServerAndClient pair;
    // Without data the advertisement still arrives as two bytes, the id and a zero. With 400 bytes
    // of data it is the id and the data, 401 in all.
    pair.server.AdvertiseSystem(testHost(), pair.clientAddress.Port, nullptr, 0);
    const std::string data(400, 'a');
    pair.server.AdvertiseSystem(testHost(), pair.clientAddress.Port, data.data(), 400);
    ASSERT_TRUE(waitUntil([&] { return pair.atClient.count(ID_ADVERTISE_SYSTEM) == 2; },
                          {&pair.atClient, &pair.atServer}, 3000));
    // Taken by position: the pair never connects here, so the inbox should hold only the two
    // advertisements, in the order they were sent.
    EXPECT_EQ(pair.atClient.got[0].bytes, (std::vector<unsigned char>{ID_ADVERTISE_SYSTEM, 0}));
    EXPECT_EQ(pair.atClient.got[1].bytes.size(), 401u);
}

// Behind one NAT every system shares an address, and a forger needs only that address: an
// oversized datagram from a stranger's port bans that port alone and ends no live link.
TEST(NetPeerLoopback, AForgedOversizedDatagramBansItsPortAloneAndEndsNoLink)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());

    // Kept outside the block below, because the port is used again after the forging socket has
    // gone.
    std::uint16_t forgingPort = 0;
    {
        // Limited to this block so that the socket is gone before a peer tries to bind the same
        // port.
        UDPDatagramSocket forger; // scrambles for the server's port, as a connecting peer does
        ASSERT_TRUE(forger.Open(0, testHost()));
        forgingPort = forger.LocalPort();
        // One byte over the limit, the smallest datagram that counts as oversized.
        const std::vector<char> oversized(kMaxUnconnectedDatagramBytes + 1, 'x');
        // SendDatagram returns 0 when the datagram was sent.
        ASSERT_EQ(forger.SendDatagram(oversized.data(), static_cast<int>(oversized.size()),
                                      pair.serverAddress.BinaryAddress, pair.serverAddress.Port),
                  0);
    }

    // A fresh connection from the forging port is refused.
    NetPeer fromForgingPort;
    Inbox atForgingPort(fromForgingPort);
    ASSERT_TRUE(fromForgingPort.Initialize(1, forgingPort, 1, testHost()));
    // Connect succeeds even from the banned port, because the refusal comes from the server as an
    // answer. The test has to wait for it.
    ASSERT_TRUE(fromForgingPort.Connect(testHost(), pair.serverAddress.Port, nullptr, 0));
    ASSERT_TRUE(waitUntil([&] { return !atForgingPort.got.empty(); }, {&atForgingPort, &pair.atServer, &pair.atClient},
                          8000));
    EXPECT_EQ(atForgingPort.got.front().id, ID_CONNECTION_BANNED);

    // The connected system at the same address still trades both ways.
    const std::vector<unsigned char> toServer = userMessage(1, 40), toClient = userMessage(2, 40);
    // Reliable messages in both directions, each with its own tag, show that the existing link
    // carries data and is not merely still listed.
    ASSERT_TRUE(pair.client.Send(reinterpret_cast<const char*>(toServer.data()), 40, PRIORITY_HIGH, DELIVERY_RELIABLE,
                                 0, pair.serverAddress, false));
    ASSERT_TRUE(pair.server.Send(reinterpret_cast<const char*>(toClient.data()), 40, PRIORITY_HIGH, DELIVERY_RELIABLE,
                                 0, pair.clientAddress, false));
    EXPECT_TRUE(waitUntil([&] { return pair.atServer.count(kUserMessage) == 1 && pair.atClient.count(kUserMessage) == 1; },
                          {&pair.atServer, &pair.atClient}, 8000));

    // Another port of the address still connects.
    NetPeer neighbour;
    Inbox atNeighbour(neighbour);
    // Port 0 gives the neighbour a port of its own, so it shares nothing but the address with the
    // forger.
    ASSERT_TRUE(neighbour.Initialize(1, 0, 1, testHost()));
    ASSERT_TRUE(neighbour.Connect(testHost(), pair.serverAddress.Port, nullptr, 0));
    EXPECT_TRUE(waitUntil([&] { return atNeighbour.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; },
                          {&atNeighbour, &pair.atServer, &pair.atClient}, 8000));
    // Checked last, after all the other traffic, so an acceptance that came late would be found as
    // well.
    EXPECT_EQ(atForgingPort.count(ID_CONNECTION_REQUEST_ACCEPTED), 0);
    EXPECT_EQ(pair.atServer.count(ID_CONNECTION_LOST) + pair.atClient.count(ID_CONNECTION_LOST), 0);
    // The server must still hold a slot for the first client. A lost link would give -1.
    EXPECT_GE(pair.server.GetIndexFromPlayerID(pair.clientAddress), 0);
}

namespace {

// One counter for both peers, atomic because a handler may run on a thread other than the one that
// reads it.
std::atomic<int> echoCalls{0};
void countEcho(RPCInvocation* call)
{
    // Counts a call only when exactly one byte arrived and it has the expected value. A garbled
    // argument therefore shows as a missing call and makes the wait below run out.
    if (call->argBits == 8 && call->args && call->args[0] == 0x5A)
        ++echoCalls;
}

} // namespace

// Two peers that both take connections: whichever opens the link, each must scramble for the other
// exactly as the other expects, plain and secured.
TEST(NetPeerLoopback, TwoAcceptingPeersConnectEitherWayAndTalk)
{
    // Four rounds: plain and secured, each opened from either side.
    for (const bool secured : {false, true}) {
        for (const bool firstOpens : {true, false}) {
            // Adds the round to any failure message, as the same lines run four times.
            SCOPED_TRACE(std::string(secured ? "secured" : "plain") + (firstOpens ? ", first opens" : ", second opens"));
            NetPeer first, second;
            // Both get the same setup, including the RPC, since each of them receives a call later
            // on.
            for (NetPeer* peer : {&first, &second}) {
                peer->SetMaximumIncomingConnections(4);
                if (secured)
                    peer->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
                ASSERT_TRUE(peer->Initialize(4, 0, 1, testHost()));
                peer->RegisterRPC("echo", countEcho);
            }
            Inbox atFirst(first), atSecond(second);
            // Names for the roles, so that the code below is written once and holds whichever peer
            // opens the link.
            NetPeer& opener = firstOpens ? first : second;
            NetPeer& acceptor = firstOpens ? second : first;
            Inbox& atOpener = firstOpens ? atFirst : atSecond;
            Inbox& atAcceptor = firstOpens ? atSecond : atFirst;
            const PlayerID acceptorAddress = loopback(acceptor.GetInternalID().Port);
            const PlayerID openerAddress = loopback(opener.GetInternalID().Port);

            ASSERT_TRUE(opener.Connect(testHost(), acceptorAddress.Port, nullptr, 0));
            ASSERT_TRUE(waitUntil(
                [&] {
                    return atOpener.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                           atAcceptor.count(ID_NEW_INCOMING_CONNECTION) == 1;
                },
                {&atFirst, &atSecond}, 5000));

            const auto bytes = userMessage(9, 900); // split into several datagrams
            ASSERT_TRUE(opener.Send(reinterpret_cast<const char*>(bytes.data()), 900, PRIORITY_HIGH,
                                    DELIVERY_RELIABLE_ORDERED, 0, acceptorAddress, false));
            ASSERT_TRUE(acceptor.Send(reinterpret_cast<const char*>(bytes.data()), 900, PRIORITY_HIGH,
                                      DELIVERY_RELIABLE_ORDERED, 0, openerAddress, false));
            // The counter is shared by all four rounds, so it starts again at zero before this
            // round's calls.
            echoCalls = 0;
            const char argument = 0x5A;
            // The argument's length is in bits: 8 for the single byte.
            ASSERT_TRUE(opener.CallRPC("echo", &argument, 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                                       acceptorAddress, false, false, UNASSIGNED_NETWORK_ID, nullptr));
            ASSERT_TRUE(acceptor.CallRPC("echo", &argument, 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0,
                                         openerAddress, false, false, UNASSIGNED_NETWORK_ID, nullptr));
            // Two calls are expected, one run by each peer, along with one user message at each
            // end.
            ASSERT_TRUE(waitUntil(
                [&] { return atFirst.count(kUserMessage) == 1 && atSecond.count(kUserMessage) == 1 && echoCalls == 2; },
                {&atFirst, &atSecond}, 5000));
            EXPECT_EQ(atFirst.first(kUserMessage)->bytes, bytes);
            EXPECT_EQ(atSecond.first(kUserMessage)->bytes, bytes);
            EXPECT_EQ(atFirst.count(ID_MODIFIED_PACKET), 0);
            EXPECT_EQ(atSecond.count(ID_MODIFIED_PACKET), 0);
            // Equal bytes alone would also be seen on a plain link. The padding shows that both
            // directions really were encrypted.
            if (secured) {
                EXPECT_GT(opener.GetTrafficStatistics(acceptorAddress)->encryptionBitsSent, 0u);
                EXPECT_GT(acceptor.GetTrafficStatistics(openerAddress)->encryptionBitsSent, 0u);
            }
        }
    }
}

TEST(NetPeerLoopback, ClosingWhileAMessageArrivesInPartsEndsTheLinkAndLetsItConnectAgain)
{
    // The client closes while the server's large message is half across: the server stops
    // sending once it has the notice, so the client must not wait for the rest.
    ServerAndClient pair;
    pair.client.SetRemoteLayerInterval(1);
    ASSERT_TRUE(pair.connect());
    // 4 MiB, enough for the transfer to be still under way when the first progress notice arrives.
    const std::vector<unsigned char> big = userMessage(3, 4u << 20);
    ASSERT_TRUE(pair.server.Send(reinterpret_cast<const char*>(big.data()), static_cast<int>(big.size()),
                                 PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, pair.clientAddress, false));
    // A progress notice proves that some parts have arrived, so the close below falls in the
    // middle of the message.
    ASSERT_TRUE(waitUntil([&] { return pair.atClient.count(ID_SPLIT_MESSAGE_PROGRESS) > 0; },
                          {&pair.atClient, &pair.atServer}, 10000));
    pair.client.CloseConnection(pair.serverAddress, true);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The notice alone is not enough: the slot must be free as well, or the new attempt at
            // the end could be refused.
            return pair.atClient.count(ID_DISCONNECTION_NOTIFICATION) == 1 &&
                   pair.client.GetIndexFromPlayerID(pair.serverAddress) == -1;
        },
        {&pair.atClient, &pair.atServer}, 15000));
    // The unfinished message must be dropped and not handed over in part.
    EXPECT_EQ(pair.atClient.count(kUserMessage), 0);
    // The client has room for one connection, so being able to start another shows that the old
    // one no longer takes it up.
    EXPECT_TRUE(pair.client.Connect(testHost(), pair.serverAddress.Port, nullptr, 0));
}

TEST(NetPeerLoopback, AMessageWhoseBytesTheSenderHandsOverArrivesWhole)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());
    const std::vector<unsigned char> big = userMessage(5, 200u << 10);
    // Allocated with new[] because the peer takes the block over. After the call this test must
    // neither free it nor use it.
    auto* block = new char[big.size()];
    std::memcpy(block, big.data(), big.size());
    // The length is in bits here: 200 KiB are 204800 bytes, or 1638400 bits.
    ASSERT_TRUE(pair.client.SendTakingBuffer(block, static_cast<int>(big.size() * 8), PRIORITY_HIGH,
                                             DELIVERY_RELIABLE_ORDERED, 0, pair.serverAddress, false));
    ASSERT_TRUE(waitUntil([&] { return pair.atServer.count(kUserMessage) == 1; }, {&pair.atClient, &pair.atServer},
                          60000));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print the contents of both vectors.
    EXPECT_TRUE(pair.atServer.first(kUserMessage)->bytes == big);
    // Refused, the block is the peer's all the same.
    EXPECT_FALSE(pair.client.SendTakingBuffer(new char[8](), 64, PRIORITY_HIGH, DELIVERY_RELIABLE, 0,
                                              UNASSIGNED_PLAYER_ID, false));
}

TEST(NetPeerLoopback, ARaiseEndsWithItsConnectionAndAStaleLowerLeavesTheNextOnes)
{
    ServerAndClient pair;
    ASSERT_TRUE(pair.connect());
    // A default-made set of caps, which is also what a connection has until it is raised.
    const ReliabilityCaps defaults;
    ReliabilityCaps raise;
    raise.maxReassemblyBytes = defaults.maxReassemblyBytes * 4;
    // Identifies this one connection and not the address, which the next connection will share.
    const std::uint64_t firstLink = pair.server.GetConnectionId(pair.clientAddress);
    EXPECT_NE(firstLink, 0u);
    // The value returned stands for this raise and is what lowers it again. Zero would mean that
    // nothing was raised.
    const std::uint64_t firstRaise = pair.server.RaiseReliabilityCapsFor(pair.clientAddress, raise);
    EXPECT_NE(firstRaise, 0u);

    pair.client.CloseConnection(pair.serverAddress, true);
    // Both ends must have let go first. The client has only one slot, and a server still holding
    // the old link would refuse the new one.
    ASSERT_TRUE(waitUntil([&] {
        return pair.server.GetIndexFromPlayerID(pair.clientAddress) == -1 &&
               pair.client.GetIndexFromPlayerID(pair.serverAddress) == -1;
    }, {&pair.atClient, &pair.atServer}, 10000));
    EXPECT_EQ(pair.server.GetConnectionId(pair.clientAddress), 0u);
    // With no connection at the address there is nothing to raise, and nothing is kept for the
    // next one.
    EXPECT_EQ(pair.server.RaiseReliabilityCapsFor(pair.clientAddress, raise), 0u);
    // Connects by hand: the pair's connect() expects a count of one, which the first connection
    // has already used up.
    ASSERT_TRUE(pair.client.Connect(testHost(), pair.serverAddress.Port, nullptr, 0));
    // The inbox still holds the first notice, so the new connection makes two.
    ASSERT_TRUE(waitUntil([&] { return pair.atServer.count(ID_NEW_INCOMING_CONNECTION) == 2; },
                          {&pair.atClient, &pair.atServer}, 10000));

    // The same address, another connection: its own id, unraised.
    const std::uint64_t secondLink = pair.server.GetConnectionId(pair.clientAddress);
    EXPECT_NE(secondLink, 0u);
    EXPECT_NE(secondLink, firstLink);
    EXPECT_EQ(pair.server.GetReliabilityCapsFor(pair.clientAddress), defaults);
    const std::uint64_t secondRaise = pair.server.RaiseReliabilityCapsFor(pair.clientAddress, raise);
    // The two raises must be told apart, or the first one's number would undo the second.
    EXPECT_NE(secondRaise, firstRaise);
    pair.server.LowerReliabilityCapsFor(pair.clientAddress, firstRaise); // made on the first link
    // The raise made on this link is still in force after the old number was used.
    EXPECT_EQ(pair.server.GetReliabilityCapsFor(pair.clientAddress).maxReassemblyBytes, raise.maxReassemblyBytes);
    pair.server.LowerReliabilityCapsFor(pair.clientAddress, secondRaise);
    EXPECT_EQ(pair.server.GetReliabilityCapsFor(pair.clientAddress), defaults);
    // Lowering the same raise a second time must change nothing, and in particular must not push
    // the caps below the defaults.
    pair.server.LowerReliabilityCapsFor(pair.clientAddress, secondRaise);
    EXPECT_EQ(pair.server.GetReliabilityCapsFor(pair.clientAddress), defaults);
}
