// The DatagramSocket over a system UDP socket, with scrambling by who opened the link.
#pragma once
#include "DatagramSocket.h"
#include "SocketLayer.h"

#include <mutex>
#include <unordered_map>

namespace Net {

// A DatagramSocket over a system UDP socket. Scrambling follows who opened the link: datagrams to
// a system that opened a connection to us go plain, those to a system we open are scrambled; what
// arrives from a system we open is plain, what arrives from one that opened us is unscrambled with
// the key of our own port. Systems with no link follow the side: the client side scrambles what it
// sends and takes what it receives as it comes, the server side unscrambles and sends plain.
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

    enum class LinkOrigin : std::uint8_t { None, OpenedHere, OpenedThere };
    // None forgets the system. Safe from any thread.
    void SetLinkOrigin(std::uint32_t binaryAddress, std::uint16_t port, LinkOrigin origin);
    LinkOrigin GetLinkOrigin(std::uint32_t binaryAddress, std::uint16_t port) const;
    void ForgetLinks();
    bool ScramblesTo(std::uint32_t binaryAddress, std::uint16_t port) const;
    bool UnscramblesFrom(std::uint32_t binaryAddress, std::uint16_t port) const;

    int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override;
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override;

private:
    SOCKET socket = INVALID_SOCKET;
    std::uint16_t localPort = 0;
    bool serverSide = false;
    mutable std::mutex linkMutex;
    std::unordered_map<std::uint64_t, LinkOrigin> links;
};

} // namespace Net
