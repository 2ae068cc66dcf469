// Two peers over loopback UDP: connect time, reliable-ordered messages per second (64 B and
// 1 KB) and the CPU an idle connection costs. Each figure is printed beside a reference run in
// this same process: two bare reliability layers cycled by hand for the throughput, and a thread
// that only sleeps for the idle cost.
// Before them, the update thread's cost of one forged oversized datagram from a new port, with
// the peer's own port bans below their bound and at it, side by side.
#include "transport/Clock.h"
#include "transport/TransportLimits.h"
#include "transport/NetPeer.h"
#include "transport/ReliabilityLayer.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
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

// Forged oversized datagrams, each from an address and port not seen before, fed to a peer
// cycled by hand; the clock moves 125 us a datagram (8,000 a second), so no ban ends while the
// list fills. What the peer answers goes nowhere.
class DroppingSocket : public DatagramSocket {
public:
    int SendDatagram(const char*, int, std::uint32_t, std::uint16_t) override { return 0; }
    int ReceiveDatagram(DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
};

struct SpoofedTarget {
    std::uint64_t nowUs = 5'000'000;
    std::uint32_t senders = 0;
    std::vector<char> oversize = std::vector<char>(kMaxUnconnectedDatagramBytes + 1, 99);
    DroppingSocket socket;
    NetPeer peer;

    SpoofedTarget()
    {
        peer.SetClock([this] { return nowUs; });
        peer.UseDatagramSocket(&socket, loopback(7777), false);
        peer.Initialize(4, 0, 0);
    }
    void spoof()
    {
        nowUs += 125;
        ++senders;
        const std::uint32_t address = 0x0A000000u + (senders >> 16); // 10.0.0.0 onwards
        peer.ProcessNetworkPacket(htonl(address), static_cast<std::uint16_t>(senders & 0xFFFF), oversize.data(),
                                  static_cast<int>(oversize.size()));
    }
    void fill(std::size_t bans)
    {
        for (std::size_t i = 0; i < bans; ++i)
            spoof();
    }
};

// Bans held between half the bound and just below it.
void BM_PortBanBelowBound(benchmark::State& state)
{
    SpoofedTarget target;
    std::size_t held = kMaxPortBans / 2;
    target.fill(held);
    for (auto _ : state) {
        if (held == kMaxPortBans - 1) {
            state.PauseTiming();
            target.peer.ClearBanList();
            held = kMaxPortBans / 2;
            target.fill(held);
            state.ResumeTiming();
        }
        target.spoof();
        ++held;
    }
}
BENCHMARK(BM_PortBanBelowBound)->Unit(benchmark::kMicrosecond);

// The bound reached: every new ban makes room by ending another.
void BM_PortBanAtBound(benchmark::State& state)
{
    SpoofedTarget target;
    target.fill(kMaxPortBans);
    for (auto _ : state)
        target.spoof();
}
BENCHMARK(BM_PortBanAtBound)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the side-by-side line: the median when runs are
// repeated, else the one run.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    KeepingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                singles[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    // Time per iteration of a benchmark that ran, in its unit; negative when it did not.
    double microseconds(const std::string& name) const
    {
        if (const auto it = medians.find(name); it != medians.end())
            return it->second;
        const auto it = singles.find(name);
        return it != singles.end() ? it->second : -1;
    }

private:
    std::map<std::string, double> medians, singles;
};

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double below = reporter.microseconds("BM_PortBanBelowBound");
    const double at = reporter.microseconds("BM_PortBanAtBound");
    if (below >= 0 && at >= 0)
        std::printf("forged oversized datagram, new port: %.2f us below the ban bound, %.2f us at it, ratio %.2f\n",
                    below, at, ratio(at, below));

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
