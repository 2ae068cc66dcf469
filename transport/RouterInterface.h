// The interface a peer hands sends to systems it has no connection with.
#pragma once
#include "PacketPriority.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

// Takes sends to systems this peer has no connection with.
class RouterInterface {
public:
    virtual bool RouteToTarget(const char* data, std::uint32_t bitLength, PacketPriority priority,
                               DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target) = 0;

    // The peer's send path hands its message over under this name.
    bool Send(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel, PlayerID target)
    {
        return RouteToTarget(data, bitLength, priority, reliability, orderingChannel, target);
    }

protected:
    ~RouterInterface() = default;
};

} // namespace Net
