// Messages into the client's receive post-processing (other-client notices, pings, seeds,
// the connection acceptance), with no socket: the peer runs over a silent link without its
// update thread. Records: a length byte and that many bytes.
#include "../FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/DatagramSocket.h"
#include "transport/NetClient.h"
#include "transport/TransportLimits.h"

#include <cstdint>
#include <vector>

namespace {

// Sends return 0 and go nowhere, and receives report no data and no error, so the packets the
// client hands out come from what the fuzz target queues itself.
class Silent : public Net::DatagramSocket {
public:
    int SendDatagram(const char*, int, std::uint32_t, std::uint16_t) override { return 0; }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }
};

// Built on the first call and never deleted, so one client serves every input and whatever it
// stores carries over from one input to the next. The link is static as well, because the client
// is given its address.
Net::NetClient& client()
{
    static Silent link;
    static Net::NetClient* instance = [] {
        auto* c = new Net::NetClient;
        c->UseDatagramSocket(&link, PlayerID{0x0100007F, 5000}, false);
        c->Initialize(1, 0, 0);
        return c;
    }();
    return *instance;
}

// The length prefix is a single byte, so a message must stay within 255 bytes; a longer one would
// get a wrapped count, 260 becoming 4, and its tail would be read as further records.
std::vector<std::uint8_t> record(const Net::BitStream& out)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(out.GetByteCount())};
    bytes.insert(bytes.end(), out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    return bytes;
}

std::vector<std::uint8_t> notice(std::uint8_t id, std::uint16_t port, bool withData)
{
    Net::BitStream out;
    out.Write(id);
    out.Write(PlayerID{0x0100007F, port});
    out.Write(std::uint16_t{3});
    if (withData)
        out.Write("data", 4);
    return record(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    client();
    writeSeedsToCorpus(argc, argv, [] {
        FuzzSeeds seeds;
        Net::BitStream accepted;
        accepted.Write(static_cast<std::uint8_t>(Net::ID_CONNECTION_REQUEST_ACCEPTED));
        accepted.Write(PlayerID{0x0100007F, 1});
        accepted.Write(std::uint16_t{5});
        accepted.Write(std::uint32_t{99});
        seeds.push_back(record(accepted));
        // Walks the ids by value with both ends included, so it relies on the notice ids being
        // consecutive. Only the static data notice carries a payload.
        for (std::uint8_t id = Net::ID_REMOTE_DISCONNECTION_NOTIFICATION; id <= Net::ID_REMOTE_STATIC_DATA; ++id)
            seeds.push_back(notice(id, 4000, id == Net::ID_REMOTE_STATIC_DATA));
        Net::BitStream pings;
        pings.Write(static_cast<std::uint8_t>(Net::ID_BROADCAST_PINGS));
        // One entry per address, port 4000 with ping 0 up to port 4002 with ping 2. The cast is
        // needed because the sum is an int, which braces refuse to narrow.
        for (std::uint16_t i = 0; i < 3; ++i) {
            pings.Write(PlayerID{0x0100007F, static_cast<std::uint16_t>(4000 + i)});
            pings.Write(i);
        }
        seeds.push_back(record(pings));
        Net::BitStream seed;
        seed.Write(static_cast<std::uint8_t>(Net::ID_TIMESTAMP));
        seed.Write(std::uint32_t{100});
        seed.Write(static_cast<std::uint8_t>(Net::ID_SET_RANDOM_NUMBER_SEED));
        seed.Write(std::uint32_t{7});
        seed.Write(std::uint32_t{9});
        seeds.push_back(record(seed));
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Net::NetClient& c = client();
    std::size_t at = 0;
    while (at < size) {
        // The length byte is capped at what is left: with 5 bytes in all and a first byte of 200,
        // the record takes the remaining 4. A zero length gives an empty packet, and the position
        // still moves on by one.
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(length));
        std::copy(data + at + 1, data + at + 1 + length, packet->data);
        packet->bitCount = static_cast<std::uint32_t>(length * 8);
        packet->playerId = PlayerID{0x0100007F, 7777};
        packet->senderIndex = 0;
        at += 1 + length;
        // Puts the packet where Receive will find it, as if it had come from the network. The
        // queue is drained before the next record, so messages are processed in input order, and
        // each packet handed out goes back to the client.
        c.RequeuePacket(packet, false);
        while (Packet* out = c.Receive())
            c.DeallocatePacket(out);
    }
    // Looks up the ports the seeds use, 4000 to 4002, and 3999, which no seed names. Static data
    // may be missing, hence the null check.
    for (std::uint16_t port = 3999; port < 4003; ++port) {
        c.GetOtherClientPing(PlayerID{0x0100007F, port});
        if (Net::BitStream* stored = c.GetClientStaticData(PlayerID{0x0100007F, port}))
            for (int i = 0; i < stored->GetByteCount(); ++i)
                (void)stored->GetBuffer()[i];
    }
    c.GetSharedRandomNumber();
    c.GetAssignedIndex();
    return 0;
}
