// The datagram endpoint interface the peer and its reliability layers send and receive through.
#pragma once
#include "DatagramReceiver.h"

#include <cstdint>

namespace Net {

// One endpoint the reliability layer and the peer send and receive through: a real UDP socket,
// or an in-memory link in tests.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;
    // Sends plain bytes (the endpoint applies the scrambled envelope). 0 sent, 1 failed, -1 no socket.
    virtual int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) = 0;
    // Hands at most one waiting datagram to receiver. 1 one was read, 0 nothing waits (errorCode
    // 0), -1 no socket (errorCode -1).
    virtual int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) = 0;
};

} // namespace Net
