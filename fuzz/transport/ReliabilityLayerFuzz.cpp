#include "fuzz/FuzzSeeds.h"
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

const std::uint8_t kKey[16] = {1};

struct Part {
    std::uint16_t serial;
    DeliveryMode mode;
    std::uint32_t index, count;
    std::uint16_t splitId, number;
};

// One datagram: an optional acknowledgement, then the records; padded with zero bytes (which
// read as no further record) to the length the input format can state, encrypted when asked.
std::vector<std::uint8_t> datagram(const std::vector<Part>& parts, bool encrypted, int ackSerial = -1)
{
    Net::BitStream out;
    out.Write(ackSerial >= 0);
    if (ackSerial >= 0) {
        out.WritePacked(static_cast<std::uint16_t>(1));
        out.Write(true);
        out.Write(static_cast<std::uint16_t>(ackSerial));
    }
    for (const Part& p : parts) {
        InternalPacket record{};
        record.messageSerial = p.serial;
        record.deliveryMode = p.mode;
        record.orderingChannel = 3;
        record.orderingNumber = p.number;
        record.splitId = p.splitId;
        record.splitIndex = p.index;
        record.splitCount = p.count;
        unsigned char payload[40];
        for (unsigned i = 0; i < sizeof payload; ++i)
            payload[i] = static_cast<unsigned char>(p.index * 40 + i);
        record.payload = payload;
        record.bitLength = p.count ? 8 * sizeof payload : 24;
        Net::ReliabilityLayer::WriteMessageRecord(out, record);
    }
    std::vector<std::uint8_t> bytes(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    if (!encrypted) {
        bytes.resize((bytes.size() + 2) / 3 * 3);
        return bytes;
    }
    // The cipher's output is a whole number of 8-byte blocks; make it a multiple of 24 as well.
    while (Net::TEABlockEncryptor::EncryptedLength(bytes.size()) % 24 != 0)
        bytes.push_back(0);
    Net::TEABlockEncryptor tea;
    tea.SetKey(kKey);
    std::vector<std::uint8_t> sealed(Net::TEABlockEncryptor::EncryptedLength(bytes.size()));
    std::size_t n = 0;
    tea.Encrypt(bytes.data(), bytes.size(), sealed.data(), &n);
    sealed.resize(n);
    return sealed;
}

// Split messages of each kind, complete, out of order and interleaved, plain and encrypted.
FuzzSeeds makeSeeds()
{
    const std::vector<std::vector<std::vector<Part>>> runs = {
        {{{0, DELIVERY_UNRELIABLE, 0, 3, 1, 0}}, {{1, DELIVERY_UNRELIABLE, 1, 3, 1, 0}},
         {{2, DELIVERY_UNRELIABLE, 2, 3, 1, 0}}},
        {{{2, DELIVERY_RELIABLE_ORDERED, 2, 4, 7, 0}, {0, DELIVERY_RELIABLE_ORDERED, 0, 4, 7, 0}},
         {{3, DELIVERY_RELIABLE_ORDERED, 3, 4, 7, 0}},
         {{1, DELIVERY_RELIABLE_ORDERED, 1, 4, 7, 0}, {4, DELIVERY_RELIABLE_ORDERED, 0, 0, 0, 1}}},
        {{{0, DELIVERY_RELIABLE_SEQUENCED, 0, 2, 2, 5}, {1, DELIVERY_UNRELIABLE_SEQUENCED, 0, 2, 3, 1}},
         {{2, DELIVERY_UNRELIABLE_SEQUENCED, 1, 2, 3, 1}, {3, DELIVERY_RELIABLE_SEQUENCED, 1, 2, 2, 5}}},
        {{{0, DELIVERY_RELIABLE, 0, 2, 9, 0}, {1, DELIVERY_RELIABLE, 0, 2, 10, 0}},
         {{3, DELIVERY_RELIABLE, 1, 2, 10, 0}, {2, DELIVERY_RELIABLE, 1, 2, 9, 0}}},
        // Parts of messages longer than the largest, shown by a first part and by a last one.
        {{{0, DELIVERY_RELIABLE, 0, 0x700000, 11, 0}}, {{1, DELIVERY_RELIABLE_ORDERED, 0x6FFFFF, 0x700000, 12, 0}}},
    };
    FuzzSeeds seeds;
    for (std::uint8_t flags = 0; flags < 4; ++flags) {
        const bool encrypted = flags & 1;
        for (const auto& run : runs) {
            std::vector<std::uint8_t> seed{flags};
            int ack = 0;
            for (const auto& parts : run) {
                const std::vector<std::uint8_t> bytes = datagram(parts, encrypted, ack++ % 2 ? ack : -1);
                seed.push_back(static_cast<std::uint8_t>(bytes.size() / 3));
                seed.insert(seed.end(), bytes.begin(), bytes.end());
            }
            seeds.push_back(seed);
        }
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

// The input is a run of datagrams, each behind a one-byte length (and a flag byte choosing an
// encrypted link, and long steps of the clock, for the whole run), fed to one layer as a peer
// would send them; the layer also sends between datagrams, so acknowledgements meet records it
// has in flight, with long steps also records that have waited long enough to go every round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint64_t now = 1'000'000;
    Net::ReliabilityLayer layer;
    layer.SetClock([&now] { return now; });
    layer.Reset(true);
    if (data[0] & 1) {
        layer.SetCipherKey(kKey);
    }
    const std::uint64_t stepUs = data[0] & 2 ? 2'500'000 : 50'000;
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
        now += stepUs;
        layer.Update(&socket, peer, 576);
        unsigned char* payload = nullptr;
        while (layer.Receive(&payload) != 0)
            delete[] payload;
    }
    (void)layer.GetStatistics();
    (void)layer.IsDataWaiting();
    return 0;
}
