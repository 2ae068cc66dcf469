// Allocating and freeing packets: header and data in one block, or a header over a separate buffer.
#include "Packet.h"

#include <cstdlib>
#include <new>

namespace {

// A malloc'ed header with extra bytes behind it, describing n bytes at data.
Packet* allocateHeader(std::size_t extra, std::uint32_t n, unsigned char* data, bool separate)
{
    void* block = std::malloc(sizeof(Packet) + extra);
    if (!block)
        throw std::bad_alloc();
    auto* packet = static_cast<Packet*>(block);
    packet->senderIndex = Packet::kNoSlot;
    packet->playerId = UNASSIGNED_PLAYER_ID;
    packet->length = n;
    packet->bitCount = n * 8;
    packet->data = data ? data : reinterpret_cast<unsigned char*>(packet + 1);
    packet->separateData = separate;
    return packet;
}

} // namespace

Packet* CreatePacket(std::uint32_t n)
{
    return allocateHeader(n, n, nullptr, false);
}

Packet* WrapPacket(std::uint32_t n, unsigned char* buffer)
{
    return allocateHeader(0, n, buffer, true);
}

void DeallocatePacket(Packet* packet)
{
    if (!packet)
        return;
    if (packet->separateData)
        delete[] packet->data;
    std::free(packet);
}
