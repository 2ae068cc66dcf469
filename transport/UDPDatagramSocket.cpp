#include "UDPDatagramSocket.h"

#include "DatagramScrambler.h"

namespace Net {

bool UDPDatagramSocket::Open(std::uint16_t port, const char* bindAddress)
{
    Close();
    socket = SocketLayer::CreateBoundSocket(port, true, bindAddress);
    if (socket == INVALID_SOCKET)
        return false;
    const std::uint16_t bound = SocketLayer::GetLocalPort(socket);
    localPort = bound != 0 ? bound : port;
    return true;
}

void UDPDatagramSocket::Close()
{
    SocketLayer::CloseSocket(socket);
    socket = INVALID_SOCKET;
    localPort = 0;
}

int UDPDatagramSocket::SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port)
{
    return SocketLayer::SendDatagram(socket, data, length, binaryAddress, port, !serverSide);
}

int UDPDatagramSocket::ReceiveDatagram(DatagramReceiver* receiver, int* errorCode)
{
    return SocketLayer::ReceiveDatagram(socket, receiver, errorCode, serverSide,
                                        DatagramScrambler::KeyForPort(localPort));
}

} // namespace Net
