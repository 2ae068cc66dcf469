#include "LayerHarness.h"
#include "transport/Clock.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace Net;

// The busy and starved connections again, over loopback UDP in real time. Each test takes its
// stated time; ctest runs them beside the rest (label "long").

namespace {

// A client layer sending to a server layer through the two kinds of socket, both cycled as the
// update thread cycles them.
struct UdpPair {
    UdpPair()
    {
        EXPECT_TRUE(client.Open(0, "127.0.0.1"));
        EXPECT_TRUE(server.Open(0, "127.0.0.1"));
        server.SetServerSide(true);
        clientAddress = PlayerID{htonl(INADDR_LOOPBACK), client.LocalPort()};
        serverAddress = PlayerID{htonl(INADDR_LOOPBACK), server.LocalPort()};
    }
    bool send(const std::vector<unsigned char>& bytes, DeliveryMode mode, std::uint8_t channel,
              PacketPriority priority)
    {
        return atClient.Send(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size() * 8),
                             priority, mode, channel, true, 576);
    }
    void cycle()
    {
        int error = 0;
        while (client.ReceiveDatagram(&toClient, &error) > 0) {
        }
        while (server.ReceiveDatagram(&toServer, &error) > 0) {
        }
        atClient.Update(&client, serverAddress, 576);
        atServer.Update(&server, clientAddress, 576);
        LayerPair::collect(atServer, got);
        unsigned char* payload = nullptr;
        while (atClient.Receive(&payload) != 0)
            delete[] payload;
    }
    static double seconds() { return static_cast<double>(GetUptimeUs()) / 1e6; }

    UDPDatagramSocket client, server;
    PlayerID clientAddress{}, serverAddress{};
    ReliabilityLayer atClient, atServer;
    LayerReceiver toClient{atClient}, toServer{atServer};
    std::vector<Message> got;
};

} // namespace

TEST(ReliabilityUdpLong, BusyConnectionKeepsDeliveringFor30Seconds)
{
    UdpPair pair;
    pair.atClient.SetPing(10);
    pair.atServer.SetPing(10);
    const int duration = 30;
    std::uint32_t unreliableSent = 0, reliableSent = 0;
    std::map<int, int> reliablePerSecond, unreliablePerSecond;
    std::size_t seen = 0;
    const double start = UdpPair::seconds();
    for (double now = start; now - start < duration; now = UdpPair::seconds()) {
        // Sends follow the clock, so a late cycle catches up instead of sending less.
        const double elapsed = now - start;
        while (unreliableSent < elapsed * 5000)
            pair.send(tagged('u', unreliableSent++, 6), DELIVERY_UNRELIABLE, 0, PRIORITY_HIGH);
        while (reliableSent < elapsed * 100)
            pair.send(tagged('r', reliableSent++, 12), DELIVERY_RELIABLE_ORDERED, 3, PRIORITY_HIGH);
        pair.cycle();
        const int second = static_cast<int>(elapsed);
        for (; seen < pair.got.size(); ++seen)
            ++(pair.got[seen].bytes[0] == 'r' ? reliablePerSecond : unreliablePerSecond)[second];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (double end = UdpPair::seconds() + 10; UdpPair::seconds() < end && pair.atClient.IsDataWaiting();) {
        pair.cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(pair.atClient.IsConnectionDead());
    std::uint32_t reliableGot = 0;
    for (const Message& m : pair.got) {
        if (m.bytes[0] == 'r') {
            EXPECT_EQ(numberOf(m), reliableGot++);
        }
    }
    EXPECT_EQ(reliableGot, reliableSent);
    // Half the offered load in every second once the rate has grown leaves room for a busy
    // machine; a stalled connection delivers nothing for seconds.
    for (int second = 5; second < duration; ++second) {
        EXPECT_GE(reliablePerSecond[second], 50) << "second " << second;
        EXPECT_GE(unreliablePerSecond[second], 2500) << "second " << second;
    }
}

TEST(ReliabilityUdpLong, StarvedLowPriorityMessagesArriveAfter12Seconds)
{
    UdpPair pair;
    const int starved = 5;
    for (int i = 0; i < starved; ++i)
        ASSERT_TRUE(pair.send(tagged('o', i, 40), DELIVERY_RELIABLE_ORDERED, 4, PRIORITY_LOW));
    std::uint32_t flooded = 0;
    const double start = UdpPair::seconds();
    while (UdpPair::seconds() - start < 12) {
        // A second's worth of small high-priority messages always waits, so nothing of lower
        // priority fits into any datagram.
        const std::uint32_t wanted = static_cast<std::uint32_t>(pair.atClient.GetSendRate() / (27 * 8)) + 30;
        for (std::uint32_t queued = pair.atClient.GetStatistics().messagesInSendBuffer[PRIORITY_HIGH];
             queued < wanted; ++queued)
            pair.send(tagged('f', flooded++, 20), DELIVERY_RELIABLE_ORDERED, 1, PRIORITY_HIGH);
        pair.cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const Message& m : pair.got)
        ASSERT_EQ(m.bytes[0], 'f') << "the flood did not starve the low priority";
    auto ordered = [&] {
        std::vector<std::uint32_t> numbers;
        for (const Message& m : pair.got)
            if (m.bytes[0] == 'o')
                numbers.push_back(numberOf(m));
        return numbers;
    };
    for (double end = UdpPair::seconds() + 20; UdpPair::seconds() < end && ordered().size() < starved;) {
        pair.cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ordered(), std::vector<std::uint32_t>({0, 1, 2, 3, 4}));
    EXPECT_FALSE(pair.atClient.IsConnectionDead());
}
