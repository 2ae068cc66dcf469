// Helpers shared by the ReliabilityLayer source files; private to them.

#pragma once

#include "PacketPriority.h"

#include <cstdint>

namespace Net {
namespace {

inline bool isReliable(std::int32_t mode)
{
    return mode == DELIVERY_RELIABLE || mode == DELIVERY_RELIABLE_ORDERED || mode == DELIVERY_RELIABLE_SEQUENCED;
}

inline std::uint32_t bytesOf(std::uint32_t bits)
{
    return (bits + 7) / 8;
}

} // namespace
} // namespace Net
