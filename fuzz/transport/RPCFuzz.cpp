// Remote procedure call messages into a peer's dispatch, and index announcements into a remote
// system's registry. Records: a kind byte, a length byte and that many bytes.
#include "../FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/NetPeer.h"
#include "transport/NetworkIDGenerator.h"
#include "transport/StringCompressor.h"
#include "transport/TransportLimits.h"

#include <cstdint>
#include <cstring>

namespace {

// Feeds one long-lived peer's call dispatch and a remote system's name registry from the same
// input. LLVMFuzzerInitialize builds the peer with its handlers and writes seeds made by call and
// mapping. LLVMFuzzerTestOneInput cuts the input into records, sending even kinds to the peer and
// odd kinds to a registry made anew for each input. The peer keeps its state from one input to the
// next.
volatile unsigned sink = 0;

// Reads every argument byte, so a short buffer shows up under the sanitizer.
void touch(Net::RPCInvocation* call)
{
    // Bits round up to whole bytes, so 13 argument bits read 2 bytes; a null args skips the loop.
    for (std::uint32_t i = 0; call->args && i < (call->argBits + 7) / 8; ++i)
        sink = sink + call->args[i];
    call->reply->Write(static_cast<std::uint8_t>(sink));
}

void touchMember(void* object, Net::RPCInvocation* call)
{
    if (!object)
        __builtin_trap(); // a member handler never runs without its object
    touch(call);
}

struct Object : Net::NetworkIDGenerator {
    bool IsNetworkIDAuthority() const override { return true; }
};

Net::NetPeer& peer()
{
    // Built on the first call and never deleted, so every input meets the same registrations.
    static Net::NetPeer* instance = [] {
        auto* p = new Net::NetPeer;
        p->RegisterRPC("a", touch);
        p->RegisterRPC("name", touch);
        p->RegisterMemberRPC("m", touchMember);
        p->RegisterRPC("gone", touch);
        p->UnregisterRPC("gone");
        // Static because it has to outlive this lambda; a plain local would be destroyed before
        // the first input ran.
        static Object object;
        object.QueryNetworkID();
        return p;
    }();
    return *instance;
}

// Builds a kind 0 record. With encoded set the name is written and index is ignored, otherwise the
// reverse. The declared bit count matches the arguments that follow: bits = 3 writes true, false,
// true.
std::vector<std::uint8_t> call(bool encoded, const char* name, std::uint8_t index, std::uint32_t bits, bool object,
                               bool timestamp)
{
    Net::BitStream out;
    if (timestamp) {
        out.Write(static_cast<std::uint8_t>(Net::ID_TIMESTAMP));
        out.Write(std::uint32_t{1234});
    }
    out.Write(static_cast<std::uint8_t>(Net::ID_RPC));
    out.Write(encoded);
    if (encoded)
        Net::StringCompressor::Instance()->EncodeString(name, 256, &out);
    else
        out.WritePacked(index);
    out.Write(false);
    out.WritePacked(bits);
    out.Write(object);
    if (object)
        out.Write(NetworkID{UNASSIGNED_PLAYER_ID, 0});
    for (std::uint32_t i = 0; i < bits; ++i)
        out.Write(i % 2 == 0);
    if (bits == 0)
        out.WritePacked(std::uint32_t{0});
    // The length has to fit in one byte, so a message may take at most 255 bytes; the seeds stay
    // far below that.
    std::vector<std::uint8_t> record{0, static_cast<std::uint8_t>(out.GetByteCount())};
    record.insert(record.end(), out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    return record;
}

std::vector<std::uint8_t> mapping(const char* name, std::uint8_t index)
{
    Net::BitStream out;
    out.Write(static_cast<std::uint8_t>(Net::ID_RPC_MAPPING));
    Net::StringCompressor::Instance()->EncodeString(name, 256, &out);
    out.WritePacked(index);
    std::vector<std::uint8_t> record{1, static_cast<std::uint8_t>(out.GetByteCount())};
    record.insert(record.end(), out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
    return record;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    peer();
    writeSeedsToCorpus(argc, argv, [] {
        FuzzSeeds seeds = {call(true, "a", 0, 0, false, false), call(false, "", 1, 13, false, true),
                           call(false, "", 2, 8, true, false), call(true, "name", 0, 40, false, true),
                           mapping("a", 3), mapping("name", 200)};
        // Two records in one input, so the loop runs twice. The mapping goes to the input's own
        // registry and the call to the shared peer, so the first does not affect how the second is
        // resolved.
        std::vector<std::uint8_t> both = mapping("x", 0);
        const std::vector<std::uint8_t> more = call(false, "", 0, 3, false, false);
        both.insert(both.end(), more.begin(), more.end());
        seeds.push_back(both);
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Net::RPCRegistry remote;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t kind = data[at];
        // Clamped to what is left, so a cut-off last record is still used: with 5 bytes of input
        // and a length byte of 200, length is 3. It may be 0.
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::uint8_t* bytes = data + at + 2;
        at += 2 + length;
        if (kind % 2 == 0) {
            // As Receive hands it over: a call or a time-stamped call.
            std::vector<std::uint8_t> message(bytes, bytes + length);
            // Forcing the id keeps mutated records on the call path. After a time stamp the inner
            // id is left as it came.
            if (!message.empty() && message[0] != Net::ID_TIMESTAMP)
                message[0] = Net::ID_RPC;
            peer().HandleRPCPacket(message.data(), static_cast<int>(message.size()), PlayerID{0x0100007F, 4000});
        } else {
            Net::NetPeer::ApplyRPCMapping(remote, bytes, static_cast<std::uint32_t>(length));
            // Every stored name is found again at its own index.
            for (unsigned i = 0; i < remote.Count(); ++i)
                if (const Net::RPCEntry* entry = remote.GetEntryAt(i))
                    if (remote.GetIndexFromName(entry->name) != i)
                        __builtin_trap();
        }
    }
    return 0;
}
