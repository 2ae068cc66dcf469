// Two peers over loopback UDP: connect time, reliable-ordered messages per second (64 B and
// 1 KB) and the CPU an idle connection costs. Each figure is printed beside a reference run in
// this same process: two bare reliability layers cycled by hand for the throughput, and a thread
// that only sleeps for the idle cost.
#include "transport/Clock.h"
#include "transport/TransportLimits.h"
#include "transport/NetPeer.h"
#include "transport/ReliabilityLayer.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Net;

namespace {

constexpr std::uint32_t kRunMs = 3000;

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

PlayerID loopback(std::uint16_t port)
{
    return PlayerID{htonl(INADDR_LOOPBACK), port};
}

struct Pair {
    NetPeer server, client;
    PlayerID serverAddress{};
    double connectMs = -1;

    explicit Pair(int sleepMs)
    {
        server.SetMaximumIncomingConnections(1);
        if (!server.Initialize(1, 0, sleepMs, "127.0.0.1") || !client.Initialize(1, 0, sleepMs, "127.0.0.1"))
            return;
        serverAddress = loopback(server.GetInternalID().Port);
        const NetTimeUs start = GetUptimeUs();
        client.Connect("127.0.0.1", serverAddress.Port, nullptr, 0);
        bool accepted = false, incoming = false;
        while (!(accepted && incoming) && GetUptimeUs() - start < 10'000'000) {
            while (Packet* p = client.Receive()) {
                accepted = accepted || p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
                client.DeallocatePacket(p);
            }
            while (Packet* p = server.Receive()) {
                incoming = incoming || p->data[0] == ID_NEW_INCOMING_CONNECTION;
                server.DeallocatePacket(p);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (accepted && incoming)
            connectMs = static_cast<double>(GetUptimeUs() - start) / 1000.0;
    }
};

// Messages per second from client to server through the peers, keeping a window in flight.
double peerMessagesPerSecond(int bytes)
{
    Pair pair(1);
    if (pair.connectMs < 0)
        return 0;
    std::vector<char> message(static_cast<std::size_t>(bytes), 'm');
    message[0] = static_cast<char>(120);
    std::int64_t sent = 0, received = 0;
    const NetTime start = GetUptimeMs();
    while (GetUptimeMs() - start < kRunMs) {
        while (sent - received < 256) {
            pair.client.Send(message.data(), bytes, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, pair.serverAddress,
                             false);
            ++sent;
        }
        while (Packet* p = pair.server.Receive()) {
            received += p->data[0] == 120;
            pair.server.DeallocatePacket(p);
        }
        while (Packet* p = pair.client.Receive())
            pair.client.DeallocatePacket(p);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return static_cast<double>(received) * 1000.0 / kRunMs;
}

class Feed : public DatagramReceiver {
public:
    explicit Feed(ReliabilityLayer& layer) : layer(layer) {}
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        layer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, PlayerID{address, port});
    }
    ReliabilityLayer& layer;
};

// The same traffic between two bare layers cycled every millisecond in one thread.
double layerMessagesPerSecond(int bytes)
{
    UDPDatagramSocket a, b;
    if (!a.Open(0, "127.0.0.1") || !b.Open(0, "127.0.0.1"))
        return 0;
    b.SetServerSide(true);
    ReliabilityLayer sender, receiver;
    Feed toSender(sender), toReceiver(receiver);
    std::vector<char> message(static_cast<std::size_t>(bytes), 'm');
    std::int64_t sent = 0, received = 0;
    const NetTime start = GetUptimeMs();
    while (GetUptimeMs() - start < kRunMs) {
        while (sent - received < 256) {
            sender.Send(message.data(), static_cast<std::uint32_t>(bytes * 8), PRIORITY_HIGH,
                        DELIVERY_RELIABLE_ORDERED, 0, true, 576);
            ++sent;
        }
        int error = 0;
        while (b.ReceiveDatagram(&toReceiver, &error) > 0) {
        }
        while (a.ReceiveDatagram(&toSender, &error) > 0) {
        }
        sender.Update(&a, loopback(b.LocalPort()), 576);
        receiver.Update(&b, loopback(a.LocalPort()), 576);
        unsigned char* payload = nullptr;
        while (receiver.Receive(&payload)) {
            delete[] payload;
            ++received;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<double>(received) * 1000.0 / kRunMs;
}

// CPU milliseconds per second of wall time of an idle connection (10 ms update sleep, as the bot).
double idlePeerCpuMsPerSecond()
{
    Pair pair(10);
    if (pair.connectMs < 0)
        return 0;
    const double before = processCpuMs();
    const NetTime start = GetUptimeMs();
    while (GetUptimeMs() - start < kRunMs) {
        while (Packet* p = pair.server.Receive())
            pair.server.DeallocatePacket(p);
        while (Packet* p = pair.client.Receive())
            pair.client.DeallocatePacket(p);
        SleepMilliseconds(5); // the bot's main loop sleep
    }
    return (processCpuMs() - before) * 1000.0 / kRunMs;
}

// Two threads that only sleep as the two update threads do, and the polling loop.
double idleReferenceCpuMsPerSecond()
{
    std::atomic<bool> stop{false};
    auto sleeper = [&] {
        while (!stop)
            SleepMilliseconds(10);
    };
    std::thread a(sleeper), b(sleeper);
    const double before = processCpuMs();
    const NetTime start = GetUptimeMs();
    while (GetUptimeMs() - start < kRunMs)
        SleepMilliseconds(5);
    const double used = processCpuMs() - before;
    stop = true;
    a.join();
    b.join();
    return used * 1000.0 / kRunMs;
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main()
{
    double connectSum = 0;
    int connects = 0;
    for (int i = 0; i < 5; ++i) {
        Pair pair(1);
        if (pair.connectMs >= 0) {
            connectSum += pair.connectMs;
            ++connects;
        }
    }
    std::printf("connect over loopback (1 ms update sleep): %.1f ms average of %d\n",
                connects ? connectSum / connects : -1.0, connects);

    for (int bytes : {64, 1024}) {
        const double peer = peerMessagesPerSecond(bytes);
        const double layer = layerMessagesPerSecond(bytes);
        std::printf("reliable ordered %4d B: peer %.0f msg/s, bare layers %.0f msg/s, ratio %.2f\n", bytes, peer,
                    layer, ratio(peer, layer));
    }

    const double idle = idlePeerCpuMsPerSecond();
    const double reference = idleReferenceCpuMsPerSecond();
    std::printf("idle connection: %.2f ms CPU per second, sleeping threads alone %.2f, ratio %.2f\n", idle, reference,
                ratio(idle, reference));
    return 0;
}
