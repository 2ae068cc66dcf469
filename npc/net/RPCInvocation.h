#pragma once
// What a call's handler receives. The transport defines it beside its call registry; until that
// registry is built, the same layout is declared here.
#if __has_include("transport/RPCRegistry.h")
#include "transport/RPCRegistry.h"
#else
#include "transport/PlayerID.h"

#include <cstdint>

namespace Net {
class BitStream;
class NetPeerInterface;

struct RPCInvocation {
    unsigned char* args; // null when the call carried no arguments
    std::uint32_t argBits;
    PlayerID sender;
    NetPeerInterface* recipient;
    BitStream* reply;
};
} // namespace Net
#endif
