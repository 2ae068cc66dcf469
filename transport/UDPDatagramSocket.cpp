// UDPDatagramSocket: opening the socket and deciding per system whether to scramble.
#include "UDPDatagramSocket.h"

#include "DatagramScrambler.h"

namespace Net {

// Opens and closes a UDP socket and decides for each remote address whether its datagrams are
// scrambled. Each send and receive asks for the link's origin in a map guarded by linkMutex, and
// an address without an entry follows serverSide. Opening closes first and closing forgets the
// links, so origins must be set after Open. The mutex covers the map alone, not the socket, the
// port or the side.
bool UDPDatagramSocket::Open(std::uint16_t port, const char* bindAddress)
{
    Close();
    socket = SocketLayer::CreateBoundSocket(port, true, bindAddress);
    if (socket == INVALID_SOCKET)
        return false;
    const std::uint16_t bound = SocketLayer::GetLocalPort(socket);
    // With port 0 the system picks the port, so the real one is read back; the requested number
    // stands in when that yields 0. ReceiveDatagram derives its key from this value.
    localPort = bound != 0 ? bound : port;
    return true;
}

void UDPDatagramSocket::Close()
{
    SocketLayer::CloseSocket(socket);
    socket = INVALID_SOCKET;
    localPort = 0;
    ForgetLinks();
}

static std::uint64_t linkKey(std::uint32_t binaryAddress, std::uint16_t port)
{
    // The address is widened before the shift, or its upper 16 bits would be lost. Address 1 with
    // port 2 gives 65538, and no two pairs share a key.
    return (static_cast<std::uint64_t>(binaryAddress) << 16) | port;
}

void UDPDatagramSocket::SetLinkOrigin(std::uint32_t binaryAddress, std::uint16_t port, LinkOrigin origin)
{
    std::lock_guard<std::mutex> lock(linkMutex);
    if (origin == LinkOrigin::None)
        links.erase(linkKey(binaryAddress, port));
    else
        links[linkKey(binaryAddress, port)] = origin;
}

UDPDatagramSocket::LinkOrigin UDPDatagramSocket::GetLinkOrigin(std::uint32_t binaryAddress, std::uint16_t port) const
{
    std::lock_guard<std::mutex> lock(linkMutex);
    const auto it = links.find(linkKey(binaryAddress, port));
    return it == links.end() ? LinkOrigin::None : it->second;
}

void UDPDatagramSocket::ForgetLinks()
{
    std::lock_guard<std::mutex> lock(linkMutex);
    links.clear();
}

bool UDPDatagramSocket::ScramblesTo(std::uint32_t binaryAddress, std::uint16_t port) const
{
    switch (GetLinkOrigin(binaryAddress, port)) {
    case LinkOrigin::OpenedHere: return true;
    case LinkOrigin::OpenedThere: return false;
    case LinkOrigin::None: break;
    }
    return !serverSide;
}

bool UDPDatagramSocket::UnscramblesFrom(std::uint32_t binaryAddress, std::uint16_t port) const
{
    switch (GetLinkOrigin(binaryAddress, port)) {
    case LinkOrigin::OpenedHere: return false;
    case LinkOrigin::OpenedThere: return true;
    case LinkOrigin::None: break;
    }
    return serverSide;
}

int UDPDatagramSocket::SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port)
{
    return SocketLayer::SendDatagram(socket, data, length, binaryAddress, port, ScramblesTo(binaryAddress, port));
}

int UDPDatagramSocket::ReceiveDatagram(DatagramReceiver* receiver, int* errorCode)
{
    // The sender is known only once a datagram has been read, so the decision goes in as a
    // callback, which takes linkMutex.
    return SocketLayer::ReceiveDatagram(
        socket, receiver, errorCode,
        [this](std::uint32_t binaryAddress, std::uint16_t port) { return UnscramblesFrom(binaryAddress, port); },
        DatagramScrambler::KeyForPort(localPort));
}

} // namespace Net
