// The packet loggers' line formatting over messages and datagrams from the network. Input: a
// flags byte, then the message's bytes. Flags: bit 0 ids as numbers, bits 1-2 which call,
// bits 4-6 bits missing from the last byte.
#include "../../FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/InternalPacket.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeer.h"
#include "transport/StringCompressor.h"
#include "transport/logger/PacketLogger.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void noHandler(Net::RPCInvocation*) {}

// Built once and never freed, so the registered names last for the whole run. The 200-character
// name presses on the line's length limit, and seeds reach the two registrations by index 0 and 1,
// with 77 as an index that has none.
Net::NetPeer& peer()
{
    static Net::NetPeer* instance = [] {
        auto* p = new Net::NetPeer;
        p->RegisterRPC("Greet", noHandler);
        p->RegisterRPC(std::string(200, 'L').c_str(), noHandler);
        return p;
    }();
    return *instance;
}

// Every line must stay one bounded CSV row of nine fields.
class CheckingLogger : public Net::PacketLogger {
public:
    void WriteLine(const char* text) override
    {
        // The empty case is tested first because the last character is read at length - 1.
        const std::size_t length = std::strlen(text);
        if (length == 0 || length >= kLineBytes || text[length - 1] != '\n')
            __builtin_trap();
        // Nine fields need exactly eight commas, wherever they stand. A name such as "a,b\nc" from
        // the seeds must therefore reach the line without its comma and newline.
        int commas = 0;
        for (std::size_t i = 0; i < length; ++i) {
            commas += text[i] == ',';
            if (text[i] == '\n' && i + 1 != length)
                __builtin_trap();
        }
        if (commas != 8)
            __builtin_trap();
    }
};

// Returns a whole input, flags byte first. One bit tells the reader whether an encoded name or a
// packed index follows; the index is ignored when a name is given.
std::vector<std::uint8_t> rpc(std::uint8_t flags, const char* name, std::uint8_t index, bool timestamped)
{
    Net::BitStream out;
    if (timestamped) {
        out.Write(static_cast<std::uint8_t>(Net::ID_TIMESTAMP));
        out.Write(std::uint32_t{99});
    }
    out.Write(static_cast<std::uint8_t>(Net::ID_RPC));
    out.Write(name != nullptr);
    if (name)
        Net::StringCompressor::Instance()->EncodeString(name, 256, &out);
    else
        out.WritePacked(index);
    out.Write(true);
    std::vector<std::uint8_t> input{flags};
    input.insert(input.end(), out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    return input;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    peer();
    // Flags 4 and 5 choose the layer call, with ids as names and as numbers; 0 is a raw send and 2
    // a raw receive. 0x14 is the layer call with one bit missing, so its single byte counts as 7
    // bits.
    writeSeedsToCorpus(argc, argv, [] {
        return FuzzSeeds{
            {4, 38, 0, 0, 0, 1, 97, 3},
            {5, 38, 0, 0, 0, 1, 97},
            {0, 200, 1, 2},
            {2, 33},
            {0x14, 10},
            rpc(4, nullptr, 0, false),
            rpc(4, nullptr, 1, true),
            rpc(5, nullptr, 77, false),
            rpc(4, "a,b\nc", 0, false),
            rpc(4, std::string(255, 'z').c_str(), 0, true),
        };
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    const std::uint32_t missing = (flags >> 4) & 7;
    std::uint32_t bits = static_cast<std::uint32_t>(bytes.size() * 8);
    // Two bytes with 3 missing give 13 bits. An empty message stays at 0, where the unsigned
    // subtraction would wrap to a huge length.
    bits = bits > missing ? bits - missing : 0;

    CheckingLogger logger;
    logger.OnAdded(&peer());
    logger.SetLogIdNames((flags & 1) == 0);
    PlayerID remote{};
    remote.SetBinaryAddress("127.0.0.1");
    remote.Port = 4000;
    // Values 2 and 3 both lead to the layer call.
    switch ((flags >> 1) & 3) {
    case 0:
        logger.OnRawSend(reinterpret_cast<const char*>(bytes.data()), bits, remote);
        break;
    case 1:
        logger.OnRawReceive(reinterpret_cast<const char*>(bytes.data()), bits, remote);
        break;
    default: {
        // The layer's payload has exactly the bytes its bit length needs.
        std::vector<unsigned char> payload(bytes.begin(), bytes.begin() + (bits + 7) / 8);
        // Fields not set below stay zero. An empty message is passed as a null payload with bit
        // length 0.
        InternalPacket record{};
        record.messageSerial = 7;
        record.bitLength = bits;
        record.payload = payload.empty() ? nullptr : payload.data();
        logger.OnLayerMessage(&record, 3, remote, 1000, false);
        break;
    }
    }
    return 0;
}
