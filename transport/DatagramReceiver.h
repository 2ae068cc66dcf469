// The interface the socket layer hands each received datagram to.
#pragma once
#include <cstdint>

namespace Net {

// Where the socket layer hands each received datagram (the peer's datagram entry point).
class DatagramReceiver {
public:
    virtual ~DatagramReceiver() = default;
    // data may be changed in place (decryption); it is valid only during the call.
    virtual void ProcessNetworkPacket(std::uint32_t binaryAddress, std::uint16_t port, char* data, int length) = 0;
};

} // namespace Net
