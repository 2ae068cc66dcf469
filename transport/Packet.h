// Packet, one received message or notice, with its allocation functions.
#pragma once
#include "PlayerID.h"

#include <cstdint>

// One received message or notice. The first data byte is its message id, or ID_TIMESTAMP, a
// 32-bit time and then the id. Handed back with the DeallocatePacket of the interface that
// returned it.
struct Packet {
    std::uint16_t senderIndex; // slot of the sender; 65535 when it has none
    PlayerID playerId;
    std::uint32_t length;      // bytes
    std::uint32_t bitCount;
    unsigned char* data;
    bool separateData;         // data is a new[] block of its own

    static constexpr std::uint16_t kNoSlot = 65535;
};

// Header and n data bytes in one malloc'ed block.
Packet* CreatePacket(std::uint32_t n);
// Header alone; takes ownership of a new[] buffer of n bytes.
Packet* WrapPacket(std::uint32_t n, unsigned char* buffer);
// Frees the separate buffer, then the header. Null is ignored.
void DeallocatePacket(Packet* packet);
