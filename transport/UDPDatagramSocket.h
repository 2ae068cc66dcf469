#pragma once
#include "DatagramSocket.h"
#include "SocketLayer.h"

namespace Net {

// A DatagramSocket over a system UDP socket. The server side unscrambles what it receives with
// the key of its own port; the client side takes datagrams as they come (servers send plain).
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
    void SetUnscrambleIncoming(bool on) { unscrambleIncoming = on; }
    bool UnscramblesIncoming() const { return unscrambleIncoming; }

    int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override;
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override;

private:
    SOCKET socket = INVALID_SOCKET;
    std::uint16_t localPort = 0;
    bool unscrambleIncoming = false;
};

} // namespace Net
