// The client and server facades: the client's post-processing of what it receives, and a
// client and a server over loopback UDP.
#include "PeerHarness.h"
#include "transport/NetClient.h"
#include "transport/NetServer.h"
#include "transport/PluginInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Net;

namespace {

// Builds a message of an id, an address and an index as wide as indexBytes says. 2 writes it
// whole, 1 keeps its low byte, and with other values the message ends after the address.
std::vector<unsigned char> notice(std::uint8_t id, PlayerID who, int indexBytes, std::uint16_t index = 0)
{
    BitStream out;
    out.Write(id);
    out.Write(who);
    if (indexBytes == 2)
        out.Write(index);
    else if (indexBytes == 1)
        out.Write(static_cast<std::uint8_t>(index));
    return std::vector<unsigned char>(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
}

// Lays out a timestamp id (1 byte), the time (4), an inner id (1) and two seeds (4 each), 14 bytes
// in all, then cuts or zero-pads to length. A length of 13 therefore takes the last byte off b,
// which gives the table its one-byte-short case.
std::vector<unsigned char> seeds(std::uint32_t time, std::uint8_t inner, std::uint32_t a, std::uint32_t b,
                                 std::size_t length)
{
    BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    out.Write(time);
    out.Write(inner);
    out.Write(a);
    out.Write(b);
    std::vector<unsigned char> bytes(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    bytes.resize(length);
    return bytes;
}

// Runs the client's Receive without a server: the client is initialized but never connected, and
// feed puts hand-made messages into its queue. The addresses below serve only as values to compare
// and look up.
class ClientReceive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(client.Initialize(1, 0, -1, testHost())); }

    // Puts one message into the client's queue and returns what Receive makes of it.
    Packet* feed(const std::vector<unsigned char>& bytes)
    {
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->bitCount = static_cast<std::uint32_t>(bytes.size() * 8);
        // Each message starts out as from the server with index 0, so a different sender or index
        // after Receive was put there by the client's post-processing.
        packet->playerId = server;
        packet->senderIndex = 0;
        client.RequeuePacket(packet, false);
        // Null means that the client consumed the message itself. A packet that does come back
        // belongs to the caller, who must hand it to DeallocatePacket.
        return client.Receive();
    }

    NetClient client;
    const PlayerID server = loopback(7777);
    const PlayerID other = loopback(4000);
    const PlayerID third = loopback(4001);
};

// The cases go through one client in order, so what they leave behind adds up. The checks after
// the loop read that state, and reordering or adding cases can change what they should expect.
TEST_F(ClientReceive, PostProcessingTable)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool returned;
        PlayerID sender;
        std::uint16_t senderIndex;
    };
    std::vector<unsigned char> accepted = notice(ID_CONNECTION_REQUEST_ACCEPTED, other, 2, 5);
    accepted.insert(accepted.end(), {1, 2, 3, 4});
    std::vector<unsigned char> staticData = notice(ID_REMOTE_STATIC_DATA, third, 2, 9);
    staticData.insert(staticData.end(), {'a', 'b', 'c'});
    // Two whole entries of an address and a two-byte ping, then a single stray byte. The entries
    // before the stray byte must still be recorded: 42 for other and 7 for third.
    BitStream pings;
    pings.Write(static_cast<std::uint8_t>(ID_BROADCAST_PINGS));
    pings.Write(other);
    pings.Write(static_cast<std::uint16_t>(42));
    pings.Write(third);
    pings.Write(static_cast<std::uint16_t>(7));
    pings.Write(static_cast<std::uint8_t>(1)); // a cut entry ends the list
    const std::vector<unsigned char> pingBytes(pings.GetBuffer(), pings.GetBuffer() + pings.GetByteCount());

    // The remote notices come back under the address and index they carry, while the accepted one
    // keeps the server as sender and takes only the index, 5. A one-byte index makes the lost
    // notice too short, so it is swallowed. Seeds are consumed only when all 14 bytes are there
    // and the inner id matches; otherwise the message is returned like any other.
    const Case cases[] = {
        {"accepted", accepted, true, server, 5},
        {"pings", pingBytes, false, {}, 0},
        {"remote new", notice(ID_REMOTE_NEW_INCOMING_CONNECTION, other, 2, 3), true, other, 3},
        {"remote existing", notice(ID_REMOTE_EXISTING_CONNECTION, other, 2, 4), true, other, 4},
        {"remote lost, short", notice(ID_REMOTE_CONNECTION_LOST, other, 1), false, {}, 0},
        {"static data", staticData, true, third, 9},
        {"remote disconnection", notice(ID_REMOTE_DISCONNECTION_NOTIFICATION, other, 2, 6), true, other, 6},
        {"seeds, 14 bytes", seeds(GetUptimeMs(), ID_SET_RANDOM_NUMBER_SEED, 11, 13, 14), false, {}, 0},
        {"seeds, 13 bytes", seeds(1000, ID_SET_RANDOM_NUMBER_SEED, 21, 23, 13), true, server, 0},
        {"timestamp, other id", seeds(1000, 120, 31, 33, 14), true, server, 0},
        {"other id", {120, 1, 2}, true, server, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Packet* packet = feed(c.bytes);
        // A mismatch here ends the whole test, so the fields below are read only for a packet that
        // was expected and did arrive.
        ASSERT_EQ(packet != nullptr, c.returned);
        if (!packet)
            continue;
        EXPECT_EQ(packet->playerId, c.sender);
        EXPECT_EQ(packet->senderIndex, c.senderIndex);
        // Post-processing may change the sender fields but must leave the message bytes as they
        // were.
        EXPECT_EQ(std::vector<unsigned char>(packet->data, packet->data + packet->length), c.bytes);
        client.DeallocatePacket(packet);
    }
    // Set by the accepted message alone: the indices 3, 4, 9 and 6 in the later notices belong to
    // other clients and must not replace it.
    EXPECT_EQ(client.GetAssignedIndex(), 5);
    // The disconnection marked the record inactive; it is still found by its address.
    EXPECT_EQ(client.GetOtherClientPing(other), 42);
    EXPECT_EQ(client.GetOtherClientPing(third), 7);
    EXPECT_EQ(client.GetOtherClientPing(loopback(4002)), -1);
    // Only what follows the id, address and index is kept as static data, hence three bytes and
    // not the whole message.
    BitStream* stored = client.GetClientStaticData(third);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored->GetBuffer()), stored->GetByteCount()), "abc");
    // The seed message carried 11 and 13 just now.
    EXPECT_EQ(client.GetSharedRandomNumber(), 11u);
}

// Moves the announcement's time back instead of waiting. A pair stamped now yields its first seed,
// 101; a pair stamped 9001 ms ago is just past the nine seconds and yields its second, 107.
TEST_F(ClientReceive, SharedRandomNumberSwitchesNineSecondsAfterTheAnnouncement)
{
    Packet* consumed = feed(seeds(GetUptimeMs(), ID_SET_RANDOM_NUMBER_SEED, 101, 103, 14));
    EXPECT_EQ(consumed, nullptr);
    EXPECT_EQ(client.GetSharedRandomNumber(), 101u);
    feed(seeds(GetUptimeMs() - 9001, ID_SET_RANDOM_NUMBER_SEED, 105, 107, 14));
    EXPECT_EQ(client.GetSharedRandomNumber(), 107u);
}

// Fills the client's table with 32 addresses from one ping message, then offers a 33rd. Its static
// data message must still reach the caller, but nothing is stored for it. The last of the 32, port
// 5031 with ping 31, shows that the table really took them all.
TEST_F(ClientReceive, FullTableRecordsNoMoreClients)
{
    BitStream pings;
    pings.Write(static_cast<std::uint8_t>(ID_BROADCAST_PINGS));
    for (int i = 0; i < 32; ++i) {
        pings.Write(loopback(static_cast<std::uint16_t>(5000 + i)));
        pings.Write(static_cast<std::uint16_t>(i));
    }
    EXPECT_EQ(feed(std::vector<unsigned char>(pings.GetBuffer(), pings.GetBuffer() + pings.GetByteCount())), nullptr);
    std::vector<unsigned char> more = notice(ID_REMOTE_STATIC_DATA, loopback(6000), 2, 1);
    Packet* packet = feed(more);
    ASSERT_NE(packet, nullptr);
    client.DeallocatePacket(packet);
    EXPECT_EQ(client.GetClientStaticData(loopback(6000)), nullptr);
    EXPECT_EQ(client.GetOtherClientPing(loopback(5031)), 31);
}

// The client is neither initialized nor connected here, so each call must give a plain failure
// value instead of needing a server.
TEST(NetClientAlone, ServerOperationsBeforeConnectGiveTheirDefaults)
{
    NetClient client;
    EXPECT_FALSE(client.Send("x", 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0));
    EXPECT_FALSE(client.CallRPC("x", static_cast<BitStream*>(nullptr), PRIORITY_HIGH, DELIVERY_RELIABLE, 0, false));
    EXPECT_EQ(client.GetAveragePing(), -1);
    EXPECT_EQ(client.GetServerAddress(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(client.GetOwnAddress(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(client.GetServerStaticData(), nullptr);
    EXPECT_EQ(client.GetTrafficStatistics(), nullptr);
    EXPECT_FALSE(client.IsServerConnected());
    EXPECT_EQ(client.Receive(), nullptr);
}

TEST(NetClientAlone, PasswordTravelsWithItsNul)
{
    NetClient client;
    EXPECT_FALSE(client.IsPasswordSet());
    client.SetPassword("");
    EXPECT_FALSE(client.IsPasswordSet());
    client.SetPassword("p");
    EXPECT_TRUE(client.IsPasswordSet());
    client.SetPassword(nullptr);
    EXPECT_FALSE(client.IsPasswordSet());

    NetServer server;
    server.SetPassword("abc");
    int length = 0;
    // Without a buffer the call reports only the length: 4 for "abc", its three letters and the
    // NUL.
    server.GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 4);
    // Index 3 starts as 1, so the zero found there afterwards must have been copied from the
    // stored password.
    char stored[8] = {1, 1, 1, 1, 1};
    length = 8;
    server.GetIncomingPassword(stored, &length);
    EXPECT_EQ(stored[3], '\0');
    server.SetPassword(nullptr);
    EXPECT_FALSE(server.IsPasswordSet());
}

// The seeds are drawn at random, so one start proves little. Twenty starts check 40 seeds, and
// draws of even chance would all come out odd only once in 2^40 runs.
TEST(NetServerAlone, StartDrawsOddSeeds)
{
    for (int i = 0; i < 20; ++i) {
        NetServer server;
        ASSERT_TRUE(server.Start(2, 0, -1, 0, testHost()));
        EXPECT_EQ(server.GetSharedRandomNumber() % 2, 1u);
        EXPECT_EQ(server.GetNextSharedRandomNumber() % 2, 1u);
        EXPECT_EQ(server.GetAllowedPlayers(), 2);
    }
}

// Everything the client's user thread got back from Receive.
struct ClientInbox {
    explicit ClientInbox(NetClientInterface& client) : client(client) {}
    // Empties the queue, keeping just each message's first byte because the packet is freed right
    // after. Receive also does the client's own processing, so tests must keep draining for its
    // state to move on.
    void drain()
    {
        while (Packet* packet = client.Receive()) {
            ids.push_back(packet->data[0]);
            client.DeallocatePacket(packet);
        }
    }
    // Counts since the inbox was made; nothing resets it, so a test that waits for a second
    // message of one id has to wait for 2.
    int count(std::uint8_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    NetClientInterface& client;
    std::vector<std::uint8_t> ids;
};

// The server's counterpart, which also keeps who sent each message: senders[i] goes with ids[i],
// so the two must be filled together.
struct ServerInbox {
    explicit ServerInbox(NetServerInterface& server) : server(server) {}
    void drain()
    {
        while (Packet* packet = server.Receive()) {
            ids.push_back(packet->data[0]);
            senders.push_back(packet->playerId);
            server.DeallocatePacket(packet);
        }
    }
    int count(std::uint8_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    NetServerInterface& server;
    std::vector<std::uint8_t> ids;
    std::vector<PlayerID> senders;
};

// Drives both ends from the test's thread until done() holds, or returns false after timeoutMs.
// The condition is tested after each drain and before the time limit, so it is looked at least
// once, and also after the last drain.
bool pump(const std::function<bool()>& done, ClientInbox& client, ServerInbox& server, std::uint32_t timeoutMs = 5000)
{
    const NetTime start = GetUptimeMs();
    for (;;) {
        client.drain();
        server.drain();
        if (done())
            return true;
        if (GetUptimeMs() - start > timeoutMs)
            return false;
        SleepMilliseconds(5);
    }
}

// Shared by both ends, since client and server register the same plain function. A test reads it
// as the total of calls run on either side, and SetUp puts it back to 0.
int calls = 0;
// Overwritten by each call and not reset by SetUp, so it means something only once calls shows
// that a call has run.
std::uint32_t lastArgBits = 0;
void countCall(RPCInvocation* call)
{
    ++calls;
    lastArgBits = call->argBits;
}

// Records, for each incoming RPC message, the top bit of the byte after the RPC id. That byte is
// at 1 in a plain message and at 6 in a timestamped one, behind the timestamp id, four bytes of
// time and the RPC id.
struct RPCBits : PluginInterface {
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        if (packet->data[0] == ID_RPC)
            encodedBits.push_back((packet->data[1] & 0x80) != 0);
        else if (packet->length > 6 && packet->data[0] == ID_TIMESTAMP && packet->data[5] == ID_RPC)
            encodedBits.push_back((packet->data[6] & 0x80) != 0);
        // Passing the packet on lets the call still run; the plugin only watches.
        return PLUGIN_PASS;
    }
    std::vector<bool> encodedBits;
};

class ClientAndServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls = 0;
        ASSERT_TRUE(server.Start(4, 0, 1, 0, testHost()));
        // Known only once the server has started; connect() and the tests use it to reach this
        // server.
        port = server.GetInternalID().Port;
    }
    bool connect()
    {
        // Connect returning true is only the beginning. The wait lasts until both ends count the
        // connection, so a test can send either way straight afterwards.
        return client.Connect(testHost(), port, 0, 0, 1) &&
               pump([&] { return client.IsServerConnected() && server.GetConnectedPlayers() == 1; }, atClient,
                    atServer);
    }

    NetServer server;
    NetClient client;
    // The inboxes hold references to the two objects above; declared after them, they are built
    // later and destroyed earlier.
    ClientInbox atClient{client};
    ServerInbox atServer{server};
    std::uint16_t port = 0;
};

TEST_F(ClientAndServer, ConnectWithPasswordAndLearnTheSharedSeeds)
{
    server.SetPassword("pw");
    server.StartSharedRandomNumber();
    client.SetPassword("wrong");
    // Calls Connect directly because connect() would wait for a connection that a wrong password
    // never gives. The refusal must arrive before the same client tries again.
    ASSERT_TRUE(client.Connect(testHost(), port, 0, 0, 1));
    ASSERT_TRUE(pump([&] { return atClient.count(ID_INVALID_PASSWORD) == 1; }, atClient, atServer));

    client.SetPassword("pw");
    ASSERT_TRUE(connect());
    EXPECT_EQ(client.GetServerAddress(), loopback(port));
    // The newcomer is told the pair; the seed is the server's current one.
    ASSERT_TRUE(pump([&] { return client.GetSharedRandomNumber() == server.GetSharedRandomNumber(); }, atClient,
                     atServer));
    EXPECT_EQ(client.GetSharedRandomNumber() % 2, 1u);
    // The seeds came in a timestamped message that the client consumed, so none may show up in the
    // inbox.
    EXPECT_EQ(atClient.count(ID_TIMESTAMP), 0);
    EXPECT_EQ(atClient.count(ID_CONNECTION_REQUEST_ACCEPTED), 1);
    EXPECT_EQ(client.GetAssignedIndex(), 0);
    EXPECT_EQ(client.GetOwnAddress().Port, client.GetInternalID().Port);
}

TEST_F(ClientAndServer, TimedAnnouncementsAreNineSecondsApart)
{
    ASSERT_TRUE(connect());
    server.StartSharedRandomNumber();
    // The first Receive after switching on announces to everyone; the next one waits its period.
    std::vector<std::pair<std::uint32_t, NetTime>> changes;
    // Read before the first drain, as the server's Receive inside it makes the first announcement
    // and changes the seed.
    std::uint32_t last = server.GetSharedRandomNumber();
    const NetTime start = GetUptimeMs();
    // Two changes nine seconds apart need a little over 9 s, and the 12 s limit leaves about 3 s
    // to spare. The loop is written out because pump would not note when each change was seen.
    while (changes.size() < 2 && GetUptimeMs() - start < 12000) {
        atServer.drain();
        atClient.drain();
        if (server.GetSharedRandomNumber() != last) {
            last = server.GetSharedRandomNumber();
            changes.emplace_back(last, GetUptimeMs());
        }
        SleepMilliseconds(5);
    }
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_GE(changes[1].second - changes[0].second, 9000u);
    EXPECT_EQ(changes[1].first % 2, 1u);
    ASSERT_TRUE(pump([&] { return client.GetSharedRandomNumber() == changes[1].first; }, atClient, atServer));
}

TEST_F(ClientAndServer, CallsBothWays)
{
    RPCBits bits;
    server.AddPlugin(&bits);
    server.RegisterRPC("count", countCall);
    client.RegisterRPC("count", countCall);
    ASSERT_TRUE(connect());

    BitStream args;
    args.Write(true);
    args.Write(static_cast<std::uint8_t>(3));
    ASSERT_TRUE(client.CallRPC("count", &args, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, false));
    ASSERT_TRUE(pump([&] { return calls == 1; }, atClient, atServer));
    // One bit for the bool and eight for the byte: the length arrives in bits, not rounded up to
    // 16.
    EXPECT_EQ(lastArgBits, 9u);
    // The client must first learn the server's index for the name. Calling again before that would
    // send the name once more, and the second recorded bit would be true instead of false.
    ASSERT_TRUE(pump([&] { return client.GetRPCRegistry(client.GetServerAddress())->GetIndexFromName("count") == 0; },
                     atClient, atServer));
    ASSERT_TRUE(client.CallRPC("count", nullptr, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, true));
    ASSERT_TRUE(pump([&] { return calls == 2; }, atClient, atServer));
    // The first call went with the bit set, by name, and the second without it, by index.
    EXPECT_EQ(bits.encodedBits, (std::vector<bool>{true, false}));
    EXPECT_EQ(lastArgBits, 0u);

    // And back, to every client.
    ASSERT_TRUE(server.CallRPC("count", &args, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, UNASSIGNED_PLAYER_ID, true, true));
    ASSERT_TRUE(pump([&] { return calls == 3; }, atClient, atServer));
    // The server belongs to the fixture and outlives this local plugin, so it has to let go of the
    // pointer before the test returns.
    server.RemovePlugin(&bits);
}

// Uses one client through two of its base interfaces, so a call through either must reach the
// client's own versions. Only the server registers the function, so the single call counted ran
// there.
TEST_F(ClientAndServer, ThroughTheFactoryInterfaces)
{
    server.RegisterRPC("count", countCall);
    NetClientInterface* viaFactory = &client;
    NetPeerInterface* asPeer = &client;
    ASSERT_TRUE(connect());
    ASSERT_TRUE(viaFactory->CallRPC("count", nullptr, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, false));
    ASSERT_TRUE(pump([&] { return calls == 1; }, atClient, atServer));
    // The same post-processing through the peer's interface.
    Packet* packet = CreatePacket(14);
    const std::vector<unsigned char> bytes = seeds(GetUptimeMs(), ID_SET_RANDOM_NUMBER_SEED, 3, 5, 14);
    std::copy(bytes.begin(), bytes.end(), packet->data);
    asPeer->RequeuePacket(packet, true);
    EXPECT_EQ(asPeer->Receive(), nullptr);
    // The server's own announcements were never switched on in this test, so 3 can only be the
    // first seed of the message requeued above.
    EXPECT_EQ(viaFactory->GetSharedRandomNumber(), 3u);
}

} // namespace
