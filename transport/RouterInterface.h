#pragma once
#include "PacketPriority.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

// Takes sends to systems this peer has no connection with.
class RouterInterface {
public:
    virtual bool Send(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID target) = 0;

protected:
    ~RouterInterface() = default;
};

} // namespace Net
