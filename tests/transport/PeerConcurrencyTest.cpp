// Built with ThreadSanitizer: a peer's user thread and its update thread must share nothing
// unsynchronised, through start, traffic, queries and stop.
#include "PeerHarness.h"
#include "transport/StringCompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Net;

// Drives real peers over loopback from several threads at once, mixing traffic with queries,
// setting changes, remote calls and restarts. In the traffic tests one thread pumps the server
// while the test's own thread drives the client, and many results are ignored because the
// overlapping access is what matters. Atomic flags and counters are what the test threads share
// besides the peers. Each helper thread is told to finish through its flag and joined before the
// final counts are checked.
TEST(PeerConcurrency, StartAndStopRepeatedly)
{
    NetPeer peer;
    for (int round = 0; round < 5; ++round) {
        // The same peer object is reused, so each start works on what the previous Disconnect
        // left. The connection limit goes from 2 to 6 over the rounds.
        ASSERT_TRUE(peer.Initialize(static_cast<std::uint16_t>(2 + round), 0, round % 2));
        EXPECT_TRUE(peer.IsActive());
        peer.Disconnect(0);
        EXPECT_FALSE(peer.IsActive());
    }
}

TEST(PeerConcurrency, SendAndReceiveWhileBothSidesQueryAndChangeSettings)
{
    NetPeer server;
    server.SetMaximumIncomingConnections(2);
    ASSERT_TRUE(server.Initialize(2, 0, 0, testHost()));
    // The test fixes no port, so it reads back the one in use after Initialize and gives it to the
    // client.
    const std::uint16_t serverPort = server.GetInternalID().Port;
    constexpr int kMessages = 300;
    std::atomic<bool> serverDone{false};
    std::atomic<int> echoed{0};

    // The server's user thread echoes every message back.
    std::thread serverUser([&] {
        const NetTime start = GetUptimeMs();
        // The 150 second limit outlasts the client's 120 second loop, so the echoing does not end
        // first.
        while (!serverDone && GetUptimeMs() - start < 150000) {
            while (Packet* packet = server.Receive()) {
                // 120 is the first byte of the client's own messages; other packets, such as
                // connection notices, are released without an echo.
                if (packet->data[0] == 120) {
                    // The echo reads the packet's data and sender, so it has to be sent before
                    // DeallocatePacket.
                    server.Send(reinterpret_cast<const char*>(packet->data), static_cast<int>(packet->length),
                                PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, packet->playerId, false);
                    ++echoed;
                }
                server.DeallocatePacket(packet);
            }
            // Holds the capacity of list and is passed by pointer, so it is set afresh on each
            // pass.
            std::uint16_t count = 2;
            PlayerID list[2];
            server.GetConnectionList(list, &count);
            server.GetTrafficStatistics(UNASSIGNED_PLAYER_ID);
            server.AddToBanList("10.1.2.3", 100);
            server.SetOfflinePingResponse("x", 1);
            SleepMilliseconds(1);
        }
    });

    NetPeer client;
    ASSERT_TRUE(client.Initialize(1, 0, 0, testHost()));
    // The inbox has no lock of its own; only the test's thread drains and counts it.
    Inbox atClient(client);
    ASSERT_TRUE(client.Connect(testHost(), serverPort, nullptr, 0));
    const PlayerID serverAddress = loopback(serverPort);
    ASSERT_TRUE(waitUntil([&] { return atClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }, {&atClient}, 10000));

    int sent = 0;
    const NetTime start = GetUptimeMs();
    // Generous: the sanitizer and a loaded machine slow both threads many times over.
    while (atClient.count(120) < kMessages && GetUptimeMs() - start < 120000) {
        // Sends one message per pass so that the queries and setting changes below interleave with
        // the traffic. After the 300th, the loop only waits for the remaining echoes.
        if (sent < kMessages) {
            // The sequence number follows low byte first, since 300 values do not fit in one byte:
            // 299 becomes 43, 1.
            const unsigned char message[3] = {120, static_cast<unsigned char>(sent), static_cast<unsigned char>(sent >> 8)};
            ASSERT_TRUE(client.Send(reinterpret_cast<const char*>(message), 3, PRIORITY_HIGH,
                                    DELIVERY_RELIABLE_ORDERED, 0, serverAddress, false));
            ++sent;
        }
        atClient.drain();
        client.GetAveragePing(serverAddress);
        client.GetLastPing(serverAddress);
        client.GetExternalID(serverAddress);
        client.GetTrafficStatistics(serverAddress);
        client.SetSystemStaticData(client.GetInternalID(), "static", 6);
        client.SetIncomingPassword("pw", 2);
        client.Ping(testHost(), serverPort, false);
        SleepMilliseconds(1);
    }
    EXPECT_EQ(atClient.count(120), kMessages);
    client.Disconnect(300);
    // The order matters: the flag ends the echo loop and the join waits for it, so no user thread
    // is still calling the server when it is disconnected.
    serverDone = true;
    serverUser.join();
    server.Disconnect(0);
    EXPECT_EQ(echoed.load(), kMessages);
}

namespace {
// Atomic because the calls run on a different thread from the one that polls the total.
std::atomic<int> rpcCalls{0};
void countCall(RPCInvocation*)
{
    ++rpcCalls;
}
} // namespace

// The update thread stores the server's index mappings while the user thread reads them to
// build calls.
TEST(PeerConcurrency, CallsWhileMappingsArrive)
{
    NetPeer server;
    server.SetMaximumIncomingConnections(1);
    constexpr int kNames = 40;
    for (int i = 0; i < kNames; ++i)
        server.RegisterRPC(("call" + std::to_string(i)).c_str(), countCall);
    ASSERT_TRUE(server.Initialize(1, 0, 0, testHost()));
    std::atomic<bool> done{false};
    std::thread serverUser([&] {
        while (!done) {
            while (Packet* packet = server.Receive())
                server.DeallocatePacket(packet);
            SleepMilliseconds(1);
        }
    });

    NetPeer client;
    ASSERT_TRUE(client.Initialize(1, 0, 0, testHost()));
    Inbox atClient(client);
    ASSERT_TRUE(client.Connect(testHost(), server.GetInternalID().Port, nullptr, 0));
    const PlayerID serverAddress = loopback(server.GetInternalID().Port);
    ASSERT_TRUE(waitUntil([&] { return atClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }, {&atClient}, 10000));

    int made = 0;
    const NetTime start = GetUptimeMs();
    // Ten rounds over 40 names make 400 calls. The first round uses each name for the first time,
    // and later rounds repeat them as mappings come in.
    for (int round = 0; round < 10; ++round)
        for (int i = 0; i < kNames; ++i) {
            // Reliable but unordered delivery is enough, because only the number of calls is
            // compared.
            ASSERT_TRUE(client.CallRPC(("call" + std::to_string(i)).c_str(), static_cast<BitStream*>(nullptr),
                                       PRIORITY_HIGH, DELIVERY_RELIABLE, 0, serverAddress, false, false,
                                       UNASSIGNED_NETWORK_ID, nullptr));
            ++made;
            atClient.drain();
        }
    while (rpcCalls.load() < made && GetUptimeMs() - start < 30000)
        SleepMilliseconds(5);
    // Equality catches a call that ran twice as well as one that was lost.
    EXPECT_EQ(rpcCalls.load(), made);
    done = true;
    serverUser.join();
}

// The server keeps announcing indices (the update thread stores each in the client's registry
// for the server) while the client's user thread builds calls from that registry.
TEST(PeerConcurrency, MappingsStoredWhileCallsAreBuilt)
{
    NetPeer server;
    server.SetMaximumIncomingConnections(1);
    ASSERT_TRUE(server.Initialize(1, 0, 0, testHost()));
    NetPeer client;
    ASSERT_TRUE(client.Initialize(1, 0, 0, testHost()));
    Inbox atClient(client);
    // Used only until the connection is up; after that the announcer thread alone receives from
    // the server.
    Inbox atServer(server);
    ASSERT_TRUE(client.Connect(testHost(), server.GetInternalID().Port, nullptr, 0));
    const PlayerID serverAddress = loopback(server.GetInternalID().Port);
    ASSERT_TRUE(waitUntil(
        [&] {
            return atClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 && atServer.count(ID_NEW_INCOMING_CONNECTION) == 1;
        },
        {&atClient, &atServer}, 10000));
    // The wait above has already seen this notice, so first() does not return null here.
    const PlayerID clientAddress = atServer.first(ID_NEW_INCOMING_CONNECTION)->sender;

    std::atomic<bool> done{false};
    std::thread announcer([&] {
        for (int k = 0; k < 1500 && !done; ++k) {
            // Builds the mapping message by hand: the id byte, the encoded name, then the packed
            // index.
            BitStream mapping;
            mapping.Write(static_cast<std::uint8_t>(ID_RPC_MAPPING));
            // Eight names cycle against fifty indices, so a name keeps getting new ones: call0 is
            // announced with 0 at k = 0 and with 8 at k = 8. This makes the client's stored
            // entries change while they are read.
            StringCompressor::Instance()->EncodeString(("call" + std::to_string(k % 8)).c_str(), 256, &mapping);
            mapping.WritePacked(static_cast<std::uint8_t>(k % 50));
            server.Send(&mapping, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, clientAddress, false);
            while (Packet* packet = server.Receive())
                server.DeallocatePacket(packet);
            if (k % 10 == 0)
                SleepMilliseconds(1);
        }
    });
    int built = 0;
    const NetTime start = GetUptimeMs();
    while (GetUptimeMs() - start < 1500) {
        // Uses the same eight names as the announcer, so the lookups hit the entries being
        // rewritten.
        const std::string name = "call" + std::to_string(built % 8);
        // Odd calls go to the server's address and even ones are broadcast, which covers both ways
        // of building a call. Only the return value is checked, not whether the server runs
        // anything.
        EXPECT_TRUE(client.CallRPC(name.c_str(), static_cast<BitStream*>(nullptr), PRIORITY_LOW, DELIVERY_UNRELIABLE,
                                   0, built % 2 ? serverAddress : UNASSIGNED_PLAYER_ID, built % 2 == 0, false,
                                   UNASSIGNED_NETWORK_ID, nullptr));
        ++built;
        atClient.drain();
    }
    done = true;
    announcer.join();
    // Guards against a pass in which too few calls were built to overlap with the announcements.
    EXPECT_GT(built, 100);
}

// The program's thread asks who holds which slot while another thread starts and stops the peer,
// which makes and frees the slot table.
TEST(PeerConcurrency, LookupsWhileThePeerStartsAndStops)
{
    NetPeer peer;
    const PlayerID someone = loopback(4000);
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::thread asker([&] {
        while (!done) {
            // This address never connects, so -1 is the right answer whether the slot table exists
            // at that moment or not.
            EXPECT_EQ(peer.GetIndexFromPlayerID(someone), -1);
            ++lookups;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        // EXPECT lets the test go on after a failure, so the asker is still stopped and joined
        // below.
        EXPECT_TRUE(peer.Initialize(2, 0, 0, testHost()));
        peer.Disconnect(0);
    }
    done = true;
    asker.join();
    // Without at least one lookup the test would pass having exercised no overlap.
    EXPECT_GT(lookups.load(), 0);
}
