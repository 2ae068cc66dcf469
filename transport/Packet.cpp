#include "Packet.h"

#include <cstdlib>
#include <new>

Packet* CreatePacket(std::uint32_t n)
{
    void* block = std::malloc(sizeof(Packet) + n);
    if (!block)
        throw std::bad_alloc();
    auto* packet = static_cast<Packet*>(block);
    packet->senderIndex = Packet::kNoSlot;
    packet->playerId = UNASSIGNED_PLAYER_ID;
    packet->length = n;
    packet->bitCount = n * 8;
    packet->data = reinterpret_cast<unsigned char*>(packet + 1);
    packet->separateData = false;
    return packet;
}

Packet* WrapPacket(std::uint32_t n, unsigned char* buffer)
{
    void* block = std::malloc(sizeof(Packet));
    if (!block)
        throw std::bad_alloc();
    auto* packet = static_cast<Packet*>(block);
    packet->senderIndex = Packet::kNoSlot;
    packet->playerId = UNASSIGNED_PLAYER_ID;
    packet->length = n;
    packet->bitCount = n * 8;
    packet->data = buffer;
    packet->separateData = true;
    return packet;
}

void DeallocatePacket(Packet* packet)
{
    if (!packet)
        return;
    if (packet->separateData)
        delete[] packet->data;
    std::free(packet);
}
