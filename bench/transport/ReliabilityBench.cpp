#include "transport/Clock.h"
#include "transport/ReliabilityLayer.h"
#include "transport/UDPDatagramSocket.h"
#include "tests/transport/HeavyLossRun.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>

namespace {

class Feed : public Net::DatagramReceiver {
public:
    explicit Feed(Net::ReliabilityLayer& layer) : layer(layer) {}
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        layer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, PlayerID{address, port});
    }
    Net::ReliabilityLayer& layer;
};


// Reliable-ordered messages from a client layer to a server layer over loopback UDP, scrambled on
// the way in and unscrambled by the server, both sides cycling as the update thread does (1 ms).
void BM_ReliableOrderedOverLoopback(benchmark::State& state)
{
    const int messageBytes = static_cast<int>(state.range(0));
    Net::UDPDatagramSocket client, server;
    if (!client.Open(0, "127.0.0.1") || !server.Open(0, "127.0.0.1")) {
        state.SkipWithError("no loopback socket");
        return;
    }
    server.SetServerSide(true);
    const PlayerID clientAddress{htonl(INADDR_LOOPBACK), client.LocalPort()};
    const PlayerID serverAddress{htonl(INADDR_LOOPBACK), server.LocalPort()};
    Net::ReliabilityLayer sender, receiver;
    sender.SetPing(1);
    receiver.SetPing(1);
    Feed toSender(sender), toReceiver(receiver);
    std::vector<char> message(static_cast<std::size_t>(messageBytes), 'm');
    const int batch = 2000;
    std::int64_t delivered = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            sender.Send(message.data(), static_cast<std::uint32_t>(messageBytes * 8), PRIORITY_HIGH,
                        DELIVERY_RELIABLE_ORDERED, 0, true, 576);
        int got = 0;
        int error = 0;
        while (got < batch) {
            while (server.ReceiveDatagram(&toReceiver, &error) > 0) {
            }
            while (client.ReceiveDatagram(&toSender, &error) > 0) {
            }
            sender.Update(&client, serverAddress, 576);
            receiver.Update(&server, clientAddress, 576);
            unsigned char* payload = nullptr;
            while (receiver.Receive(&payload) != 0) {
                delete[] payload;
                ++got;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        delivered += got;
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(delivered) * messageBytes, benchmark::Counter::kIsRate);
    state.counters["rate bit/s"] = sender.GetSendRate();
}
BENCHMARK(BM_ReliableOrderedOverLoopback)->Arg(16)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU an idle connection costs: one second of 10 ms update cycles on a layer with nothing to send.
void BM_IdleConnectionSecond(benchmark::State& state)
{
    Net::UDPDatagramSocket socket;
    socket.Open(0, "127.0.0.1");
    Net::ReliabilityLayer layer;
    std::uint64_t t = 0;
    layer.SetClock([&t] { return t; });
    layer.Reset(true);
    const PlayerID peer{htonl(INADDR_LOOPBACK), 9};
    for (auto _ : state) {
        for (int cycle = 0; cycle < 100; ++cycle) {
            t += 10'000;
            layer.Update(&socket, peer, 576);
        }
    }
    state.SetLabel("time per iteration = CPU per idle connection-second");
}
BENCHMARK(BM_IdleConnectionSecond)->Unit(benchmark::kMicrosecond);

class NullSocket : public Net::DatagramSocket {
public:
    int SendDatagram(const char*, int, std::uint32_t, std::uint16_t) override { return 0; }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
};

double threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Times every datagram handed to the layer and reports the worst and the mean.
struct DatagramTimer {
    void handle(Net::ReliabilityLayer& layer, std::vector<unsigned char> bytes)
    {
        // Thread CPU time: on a shared machine the wall clock also counts other processes.
        const double start = threadCpuUs();
        layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), PlayerID{1, 1});
        const double us = threadCpuUs() - start;
        if (us > worstUs)
            worstAt = count;
        worstUs = std::max(worstUs, us);
        totalUs += us;
        ++count;
    }
    void report(benchmark::State& state) const
    {
        state.counters["worst us/datagram"] = worstUs;
        state.counters["mean us/datagram"] = count ? totalUs / static_cast<double>(count) : 0;
        state.counters["worst at"] = static_cast<double>(worstAt);
    }
    double worstUs = 0, totalUs = 0;
    std::size_t count = 0, worstAt = 0;
};

std::vector<unsigned char> bytesOf(const Net::BitStream& stream)
{
    return std::vector<unsigned char>(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
}

// A peer acknowledging wide ranges of serials it was never sent while reliable messages are in
// flight, then sending reliable records at scattered serials, each a range of its own.
void BM_HostileAcknowledgementStorm(benchmark::State& state)
{
    std::uint64_t t = 1'000'000;
    NullSocket socket;
    DatagramTimer timer;
    for (auto _ : state) {
        Net::ReliabilityLayer layer;
        layer.SetClock([&t] { return t; });
        layer.Reset(true);
        layer.SetTimeoutTime(3'600'000);
        for (int i = 0; i < 20000; ++i)
            layer.Send("12345678", 64, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);
        for (int i = 0; i < 300; ++i) {
            t += 10'000;
            layer.Update(&socket, PlayerID{1, 1}, 576);
        }
        state.counters["in flight"] = layer.GetStatistics().messagesWaitingForAck;
        for (int d = 0; d < 2000; ++d) {
            Net::BitStream out;
            out.Write(true);
            const int ranges = 130;
            out.WritePacked(static_cast<std::uint16_t>(ranges));
            for (int r = 0; r < ranges; ++r) {
                out.Write(false);
                out.Write(static_cast<std::uint16_t>(20000 + r));
                out.Write(static_cast<std::uint16_t>(65535));
            }
            timer.handle(layer, bytesOf(out));
        }
        std::uint32_t scatter = 1;
        for (int d = 0; d < 2000; ++d) {
            Net::BitStream out;
            out.Write(false);
            for (int r = 0; r < 100; ++r) {
                InternalPacket record{};
                scatter = scatter * 1103515245u + 12345u;
                record.messageSerial = static_cast<std::uint16_t>((scatter >> 8) & 0xFFFE);
                record.deliveryMode = DELIVERY_RELIABLE;
                unsigned char payload = 1;
                record.payload = &payload;
                record.bitLength = 8;
                Net::ReliabilityLayer::WriteMessageRecord(out, record);
            }
            timer.handle(layer, bytesOf(out));
        }
        unsigned char* payload = nullptr;
        while (layer.Receive(&payload) != 0)
            delete[] payload;
    }
    timer.report(state);
}
BENCHMARK(BM_HostileAcknowledgementStorm)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer starting thousands of unreliable split messages that never complete.
void BM_HostileSplitFlood(benchmark::State& state)
{
    std::uint64_t t = 1'000'000;
    DatagramTimer timer;
    for (auto _ : state) {
        Net::ReliabilityLayer layer;
        layer.SetClock([&t] { return t; });
        layer.Reset(true);
        std::uint16_t serial = 0;
        for (int d = 0; d < 400; ++d) {
            Net::BitStream out;
            out.Write(false);
            for (int r = 0; r < 40; ++r) {
                InternalPacket record{};
                record.messageSerial = serial;
                record.deliveryMode = DELIVERY_UNRELIABLE;
                record.splitCount = 1000;
                record.splitId = serial++;
                unsigned char payload = 1;
                record.payload = &payload;
                record.bitLength = 8;
                Net::ReliabilityLayer::WriteMessageRecord(out, record);
            }
            t += 1000;
            timer.handle(layer, bytesOf(out));
        }
        state.counters["splits held"] = layer.GetStatistics().messagesWaitingForReassembly;
    }
    timer.report(state);
}
BENCHMARK(BM_HostileSplitFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Small messages offered faster than a receiver that waits a fixed 10 s for a missing serial could
// place them: the sender writes no serial more than 32,000 past one that may be missing while that
// wait may last. Unreliable serials are known to have arrived only when an acknowledged reliable
// message shared their datagram; others in doubt are settled by one-byte reliable fillers under
// their own serials before the bound is reached. The cost shows as messages per second and bytes
// sent per message of an unreliable flood against the same flood sent reliable (acknowledged, so
// never in doubt). Simulated clock, lossless in-memory link, 30 s.
class MemoryLink : public Net::DatagramSocket {
public:
    int SendDatagram(const char* data, int length, std::uint32_t, std::uint16_t) override
    {
        sent.emplace_back(data, data + length);
        bytes += static_cast<std::uint64_t>(length);
        return 0;
    }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
    void deliverTo(Net::ReliabilityLayer& layer)
    {
        for (auto& bytes : sent)
            layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), PlayerID{1, 1});
        sent.clear();
    }
    std::vector<std::vector<unsigned char>> sent;
    std::uint64_t bytes = 0;
};

std::pair<double, double> deliveredPerSecondAndBytesPerMessage(DeliveryMode mode)
{
    std::uint64_t t = 1'000'000;
    Net::ReliabilityLayer a, b;
    for (Net::ReliabilityLayer* layer : {&a, &b}) {
        layer->SetClock([&t] { return t; });
        layer->Reset(true);
        layer->SetPing(20);
    }
    MemoryLink toB, toA;
    const char message[6] = {'m', 1, 2, 3, 4, 5};
    std::uint64_t delivered = 0;
    constexpr int kSeconds = 30;
    for (int cycle = 0; cycle < kSeconds * 100; ++cycle) {
        for (int i = 0; i < 100; ++i) // 10,000 a second offered
            a.Send(message, 48, PRIORITY_HIGH, mode, 0, true, 576);
        a.Update(&toB, PlayerID{2, 2}, 576);
        toB.deliverTo(b);
        b.Update(&toA, PlayerID{1, 1}, 576);
        toA.deliverTo(a);
        unsigned char* payload = nullptr;
        while (const std::uint32_t bits = b.Receive(&payload)) {
            ++delivered;
            delete[] payload;
        }
        t += 10'000;
    }
    return {static_cast<double>(delivered) / kSeconds,
            delivered ? static_cast<double>(toB.bytes) / static_cast<double>(delivered) : 0.0};
}

void BM_SerialBoundForFixedWaitReceivers(benchmark::State& state)
{
    std::pair<double, double> unreliable, reliable;
    for (auto _ : state) {
        unreliable = deliveredPerSecondAndBytesPerMessage(DELIVERY_UNRELIABLE);
        reliable = deliveredPerSecondAndBytesPerMessage(DELIVERY_RELIABLE);
    }
    state.counters["unreliable msgs/s"] = unreliable.first;
    state.counters["reliable msgs/s (reference)"] = reliable.first;
    state.counters["rate ratio"] = reliable.first > 0 ? unreliable.first / reliable.first : 0;
    state.counters["unreliable bytes/msg"] = unreliable.second;
    state.counters["reliable bytes/msg (reference)"] = reliable.second;
}
BENCHMARK(BM_SerialBoundForFixedWaitReceivers)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 reliable ordered 8-byte messages toward a receiver that waits the time-out for a missing
// serial, the link losing the given share of datagrams each way, seeds 1-10; queued at once or 100
// a second, with no pong yet, a fixed 20 ms ping (the link's) or one of 1 s. Datagrams and bytes
// the sender (and the receiver, its acknowledgements) sent per delivered message, beside the
// figures measured the same way before late copies were kept dense, the round trip was taken from
// acknowledgements and what awaits acknowledgement was bounded under loss.
struct LossFigures {
    double datagrams, bytes, ackDatagrams, ackBytes;
    int stalled;
};

LossFigures orderedUnderLoss(double loss, bool burst, std::uint32_t pingMs)
{
    double datagrams = 0, bytes = 0, ackDatagrams = 0, ackBytes = 0, delivered = 0;
    int stalled = 0;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        HeavyLossCase c;
        c.loss = loss;
        c.seed = seed;
        c.count = 10000;
        c.burst = burst;
        c.pingMs = pingMs;
        const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
        datagrams += out.senderDatagrams;
        bytes += out.senderBytes;
        ackDatagrams += out.receiverDatagrams;
        ackBytes += out.receiverBytes;
        delivered += out.delivered;
        stalled += out.stalled ? 1 : 0;
    }
    return {datagrams / delivered, bytes / delivered, ackDatagrams / delivered, ackBytes / delivered, stalled};
}

// Measured before the change: sender datagrams and bytes per delivered message, stalled runs of 10.
struct LossReference {
    double loss;
    bool burst;
    std::uint32_t pingMs;
    double datagrams, bytes;
    int stalled;
};
constexpr LossReference kLossReference[] = {
    {0.2, true, 0, 0.049, 26.3, 1},
    {0.2, true, 20, 0.044, 23.7, 0},
    {0.2, false, 0, 1.060, 32.2, 6},
    {0.2, false, 20, 0.146, 23.6, 0},
    {0.5, true, 0, 0.818, 441.4, 10},
    {0.5, true, 20, 0.113, 60.9, 0},
    {0.5, false, 0, 11.463, 3586.8, 9},
    {0.5, false, 20, 0.113, 60.8, 0},
    {0.2, true, 1000, 0.049, 26.3, 1},
    {0.2, false, 1000, 1.060, 32.2, 6},
    {0.5, true, 1000, 0.818, 441.4, 10},
    {0.5, false, 1000, 11.463, 3586.8, 9},
};

void BM_OrderedTowardFixedWaitReceiverUnderLoss(benchmark::State& state)
{
    const LossReference& reference = kLossReference[state.range(0)];
    LossFigures now{};
    for (auto _ : state)
        now = orderedUnderLoss(reference.loss, reference.burst, reference.pingMs);
    state.SetLabel(std::to_string(static_cast<int>(reference.loss * 100)) + "% loss, " +
                   (reference.burst ? "burst" : "100/s") + ", " +
                   (reference.pingMs ? "ping " + std::to_string(reference.pingMs) + " ms" : "no pong"));
    state.counters["datagrams/msg"] = now.datagrams;
    state.counters["datagrams/msg (before)"] = reference.datagrams;
    state.counters["bytes/msg"] = now.bytes;
    state.counters["bytes/msg (before)"] = reference.bytes;
    state.counters["bytes ratio"] = now.bytes / reference.bytes;
    state.counters["ack bytes/msg"] = now.ackBytes;
    state.counters["stalled of 10"] = now.stalled;
    state.counters["stalled of 10 (before)"] = reference.stalled;
}
BENCHMARK(BM_OrderedTowardFixedWaitReceiverUnderLoss)
    ->DenseRange(0, static_cast<int>(std::size(kLossReference)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 10,000 reliable ordered 1 KB messages queued at once toward our receiver over a long link that
// loses a little each way, seeds 1-3: simulated seconds until all arrived and sender bytes per
// message (means), beside the figures measured the same way before unacknowledged data was bounded
// under loss, with that bound alone, and while copies sent early or late by choice counted as
// resends in the rate window. Without a pong the layer before took a 1 s round trip, which kept
// resends out of its rate windows; with a pong of the true round trip both see the loss.
struct LongLinkReference {
    double loss;
    std::uint32_t latencyMs;
    bool pong;
    double seconds, bytes;
    double secondsBoundAlone;
    double secondsCopiesCounted;
};
constexpr LongLinkReference kLongLinkReference[] = {
    {0.01, 200, false, 31.9, 1068, 113.7, 112.3}, {0.05, 200, false, 35.2, 1162, 390.0, 326.3},
    {0.01, 400, false, 32.8, 1068, 392.0, 28.7},  {0.05, 400, false, 35.1, 1165, 2241.0, 44.7},
    {0.01, 200, true, 115.7, 1070, 106.1, 111.6}, {0.05, 200, true, 917.4, 1164, 402.1, 453.0},
    {0.01, 400, true, 28.3, 1071, 413.3, 28.3},
    {0.05, 400, true, 31.4, 1168, 2233.2, 44.2}, // before: seeds 2 and 3, seed 1 lost its link
};

void BM_LongLossyLink(benchmark::State& state)
{
    const LongLinkReference& reference = kLongLinkReference[state.range(0)];
    double seconds = 0, bytes = 0, delivered = 0;
    int lost = 0;
    for (auto _ : state) {
        seconds = bytes = delivered = 0;
        lost = 0;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            HeavyLossCase c;
            c.loss = reference.loss;
            c.latencyUs = reference.latencyMs * 1000ull;
            c.pingMs = reference.pong ? 2 * reference.latencyMs : 0;
            c.seed = seed;
            c.count = 10000;
            c.bytes = 1024;
            c.literalReceiver = false;
            const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
            seconds += out.seconds;
            bytes += out.senderBytes;
            delivered += out.delivered;
            lost += out.dead ? 1 : 0;
        }
    }
    state.SetLabel(std::to_string(static_cast<int>(reference.loss * 100)) + "% loss, " +
                   std::to_string(reference.latencyMs) + " ms each way, " + (reference.pong ? "pong" : "no pong"));
    state.counters["seconds"] = seconds / 3;
    state.counters["seconds (before)"] = reference.seconds;
    state.counters["seconds (bound alone)"] = reference.secondsBoundAlone;
    state.counters["seconds (copies counted)"] = reference.secondsCopiesCounted;
    state.counters["time ratio"] = seconds / 3 / reference.seconds;
    state.counters["bytes/msg"] = delivered > 0 ? bytes / delivered : 0;
    state.counters["bytes/msg (before)"] = reference.bytes;
    state.counters["links lost of 3"] = lost;
}
BENCHMARK(BM_LongLossyLink)
    ->DenseRange(0, static_cast<int>(std::size(kLongLinkReference)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 10,000 reliable ordered 8-byte messages toward a receiver that waits the time-out for a missing
// serial over a 1 s round trip losing 30-50 % of the datagrams each way, no pong, queued at once
// or 100 a second, seeds 1-10: simulated seconds until done (all delivered, stalled or reported
// lost; means), sender bytes per delivered message, runs stalled silently and runs reported lost,
// beside the figures before a message unanswered for the time-out ended the link.
struct HeavyLossReference {
    double loss;
    bool burst;
    double seconds, bytes;
    int stalled;
};
constexpr HeavyLossReference kHeavyLossReference[] = {
    {0.3, true, 196, 36.7, 0}, {0.3, false, 312, 37.1, 0}, {0.4, true, 296, 51.2, 0},
    {0.4, false, 351, 51.7, 0}, {0.5, true, 420, 102.6, 5}, {0.5, false, 430, 82.9, 2},
};

void BM_HeavyLossLongLink(benchmark::State& state)
{
    const HeavyLossReference& reference = kHeavyLossReference[state.range(0)];
    double seconds = 0, bytes = 0, delivered = 0;
    int stalled = 0, lost = 0;
    for (auto _ : state) {
        seconds = bytes = delivered = 0;
        stalled = lost = 0;
        for (std::uint32_t seed = 1; seed <= 10; ++seed) {
            HeavyLossCase c;
            c.loss = reference.loss;
            c.latencyUs = 500000;
            c.seed = seed;
            c.count = 10000;
            c.burst = reference.burst;
            const HeavyLossOutcome out = runOrderedTowardLiteralReceiver(c);
            seconds += out.seconds;
            bytes += out.senderBytes;
            delivered += out.delivered;
            stalled += out.stalled ? 1 : 0;
            lost += out.dead ? 1 : 0;
        }
    }
    state.SetLabel(std::to_string(static_cast<int>(reference.loss * 100)) + "% loss, 1 s round trip, " +
                   (reference.burst ? "burst" : "100/s"));
    state.counters["seconds"] = seconds / 10;
    state.counters["seconds (before)"] = reference.seconds;
    state.counters["time ratio"] = seconds / 10 / reference.seconds;
    state.counters["bytes/msg"] = delivered > 0 ? bytes / delivered : 0;
    state.counters["bytes/msg (before)"] = reference.bytes;
    state.counters["stalled of 10"] = stalled;
    state.counters["stalled of 10 (before)"] = reference.stalled;
    state.counters["reported lost of 10"] = lost;
}
BENCHMARK(BM_HeavyLossLongLink)
    ->DenseRange(0, static_cast<int>(std::size(kHeavyLossReference)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
