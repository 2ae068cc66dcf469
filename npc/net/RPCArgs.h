#pragma once
#include "transport/RPCRegistry.h"
#include "transport/BitStream.h"

#include <algorithm>
#include <cstdint>

// A handler's reading stream over the call's argument bytes (no copy): argBits rounded up to
// whole bytes, nothing when the call carried no arguments.
class RPCArgs {
public:
    explicit RPCArgs(const Net::RPCInvocation* call)
        : in(call && call->args ? call->args : nullptr, call && call->args ? byteCount(call->argBits) : 0, false)
    {
    }
    Net::BitStream in;

    // Whether count more bytes are there to read; every length a call carries is checked with it
    // before anything is sized or read by it.
    bool HasBytes(long long count) const { return count >= 0 && count * 8 <= in.GetBitsRemaining(); }

private:
    static unsigned byteCount(std::uint32_t bits)
    {
        return static_cast<unsigned>(std::min<std::uint64_t>((std::uint64_t{bits} + 7) / 8, 0x0FFFFFFF));
    }
};

// The two-byte name a call is registered under: its one-byte id and the terminator.
struct RPCName {
    explicit RPCName(std::uint8_t id) : text{static_cast<char>(id), 0} {}
    char text[2];
};
