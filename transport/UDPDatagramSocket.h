#pragma once
#include "DatagramSocket.h"
#include "SocketLayer.h"

namespace Net {

// A DatagramSocket over a system UDP socket. The client side scrambles what it sends and takes
// what it receives as it comes; the server side unscrambles what it receives with the key of its
// own port and sends plain.
class UDPDatagramSocket : public DatagramSocket {
public:
    UDPDatagramSocket() = default;
    ~UDPDatagramSocket() override { Close(); }
    UDPDatagramSocket(const UDPDatagramSocket&) = delete;
    UDPDatagramSocket& operator=(const UDPDatagramSocket&) = delete;

    // Port 0 takes any free port. False when the socket cannot be made or bound.
    bool Open(std::uint16_t port, const char* bindAddress = nullptr);
    void Close();
    bool IsOpen() const { return socket != INVALID_SOCKET; }
    SOCKET Handle() const { return socket; }
    std::uint16_t LocalPort() const { return localPort; }
    void SetServerSide(bool on) { serverSide = on; }
    bool IsServerSide() const { return serverSide; }

    int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override;
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override;

private:
    SOCKET socket = INVALID_SOCKET;
    std::uint16_t localPort = 0;
    bool serverSide = false;
};

} // namespace Net
