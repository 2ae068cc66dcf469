#include "transport/ReliabilityLayer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class NullSocket : public Net::DatagramSocket {
public:
    int SendDatagram(const char*, int, std::uint32_t, std::uint16_t) override { return 0; }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
};

} // namespace

// The input is a run of datagrams, each behind a one-byte length (and a flag byte choosing an
// encrypted link for the whole run), fed to one layer as a peer would send them; the layer also
// sends between datagrams, so acknowledgements meet records it has in flight.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint64_t now = 1'000'000;
    Net::ReliabilityLayer layer;
    layer.SetClock([&now] { return now; });
    layer.Reset(true);
    if (data[0] & 1) {
        const std::uint8_t key[16] = {1};
        layer.SetCipherKey(key);
    }
    NullSocket socket;
    const PlayerID peer{0x0100007F, 7777};
    for (int i = 0; i < 8; ++i)
        layer.Send("abcdefgh", 64, PRIORITY_HIGH, static_cast<DeliveryMode>(i % 5), static_cast<std::uint8_t>(i), true,
                   576);
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at] * 3u, size - at - 1);
        ++at;
        std::vector<unsigned char> datagram(data + at, data + at + length); // exact size: overreads are caught
        layer.HandleDatagram(datagram.data(), static_cast<int>(datagram.size()), peer);
        at += length;
        now += 50'000;
        layer.Update(&socket, peer, 576);
        unsigned char* payload = nullptr;
        while (layer.Receive(&payload) != 0)
            delete[] payload;
    }
    (void)layer.GetStatistics();
    (void)layer.IsDataWaiting();
    return 0;
}
