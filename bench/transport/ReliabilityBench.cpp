#include "transport/Clock.h"
#include "transport/ReliabilityLayer.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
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

} // namespace

BENCHMARK_MAIN();
