// Helpers shared by the NetPeer source files; private to them.

#pragma once

#include "NetPeer.h"

#include <arpa/inet.h>

#include <cstdint>

namespace Net {

// Ids of connections and of raised caps: never the same twice in a process, never 0.
std::uint64_t NextUniqueId();

namespace {

// Is a earlier than b on the wrapping millisecond clock?
inline bool earlier(std::uint32_t a, std::uint32_t b)
{
    return a != b && b - a < 0x80000000u;
}

inline bool isReliable(DeliveryMode mode)
{
    return mode == DELIVERY_RELIABLE || mode == DELIVERY_RELIABLE_ORDERED || mode == DELIVERY_RELIABLE_SEQUENCED;
}

inline bool isClosing(RemoteSystemState state)
{
    return state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_SENT_SILENT || state == RS_CLOSE_WHEN_ACKED;
}

inline std::uint32_t readUint32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void writeUint32(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Dotted text of an address into the caller's buffer.
inline void formatDotted(std::uint32_t binaryAddress, char out[16])
{
    in_addr address;
    address.s_addr = binaryAddress;
    if (!inet_ntop(AF_INET, &address, out, 16))
        out[0] = '\0';
}

} // namespace

} // namespace Net
