// The system UDP socket calls: bind, close, scrambled send, receive, host name lookup and local addresses.
#include "SocketLayer.h"

#include "DatagramScrambler.h"
#include "NetAssert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace Net {

// Wraps the IPv4 UDP calls in static functions that share no state beyond a per-thread text buffer
// for resolved names. CreateBoundSocket yields a bound, non-blocking socket, which the send and
// receive calls use until CloseSocket. Outgoing data is scrambled unless the caller asks for
// plain, then passed to sendto. Incoming data lands in a stack buffer, is unscrambled in place
// when the sender calls for it, and reaches the receiver before the call returns. Binary addresses
// are in network byte order, ports in host order.
SOCKET SocketLayer::CreateBoundSocket(std::uint16_t port, bool /*blocking*/, const char* bindAddress)
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return INVALID_SOCKET;
    int reuse = 1;
    int receiveBuffer = 262144;
    int sendBuffer = 16384;
    int broadcast = 1;
    // Reuse lets a program take its own port again at once. A socket that asks for any free port
    // goes without: the system would hand it a port another reusing socket still holds, and the
    // two would split that port's datagrams.
    if (port != 0)
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // A socket that would block stalls the update thread: give up on it instead.
    const int flags = ::fcntl(s, F_GETFL, 0);
    // O_NONBLOCK is added to the flags already set. If either fcntl fails, the descriptor is
    // closed before returning, so it does not leak.
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (bindAddress && bindAddress[0])
        address.sin_addr.s_addr = ::inet_addr(bindAddress);
    else
        address.sin_addr.s_addr = INADDR_ANY;
    // With port 0 the system picks the port during this call; GetLocalPort reads it back
    // afterwards.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    return s;
}

void SocketLayer::CloseSocket(SOCKET s)
{
    if (s != INVALID_SOCKET)
        ::close(s);
}

int SocketLayer::SendDatagram(SOCKET s, const char* data, int length, std::uint32_t binaryAddress,
                              std::uint16_t port, bool scramble)
{
    if (s == INVALID_SOCKET)
        return -1;
    // Tested before the casts to size_t below, which would turn a negative length into a huge one.
    if (length < 0)
        return 1;
    // Small datagrams (all of the layer's) scramble on the stack.
    unsigned char local[kMaxDatagramBytes + 64];
    std::unique_ptr<unsigned char[]> large;
    unsigned char* out = local;
    // Room for one byte more than the payload is needed. The stack buffer has 576 + 64 = 640
    // bytes, so lengths up to 639 stay there and 640 moves to the heap.
    if (static_cast<std::size_t>(length) + 1 > sizeof local) {
        large = std::make_unique<unsigned char[]>(static_cast<std::size_t>(length) + 1);
        out = large.get();
    }
    std::size_t sendLength = static_cast<std::size_t>(length);
    const void* bytes = data;
    if (scramble) {
        DatagramScrambler::ScrambleDatagram(port, out, reinterpret_cast<const unsigned char*>(data), sendLength);
        bytes = out;
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = binaryAddress;
    // A datagram of some bytes that went out as none is tried again; an empty one (only the plain
    // side can send one) rightly goes out as none.
    ssize_t sent;
    do {
        sent = ::sendto(s, bytes, sendLength, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent == 0 && sendLength > 0);
    // A full send buffer on the non-blocking socket also counts as a failure; the datagram is not
    // queued here for a later try.
    return sent < 0 ? 1 : 0;
}

int SocketLayer::SendDatagram(SOCKET s, const char* data, int length, const char* dottedAddress,
                              std::uint16_t port)
{
    // The address must be numeric, since inet_addr resolves no names. The default argument makes
    // this overload scramble every time.
    return SendDatagram(s, data, length, ::inet_addr(dottedAddress), port);
}

int SocketLayer::ReceiveDatagram(SOCKET s, DatagramReceiver* receiver, int* errorCode, bool unscramble,
                                 std::uint8_t unscrambleKey)
{
    // The fixed choice becomes a callback that ignores the sender, so both overloads share one
    // receive path.
    return ReceiveDatagram(
        s, receiver, errorCode, [unscramble](std::uint32_t, std::uint16_t) { return unscramble; }, unscrambleKey);
}

int SocketLayer::ReceiveDatagram(SOCKET s, DatagramReceiver* receiver, int* errorCode,
                                 const std::function<bool(std::uint32_t, std::uint16_t)>& unscrambleFrom,
                                 std::uint8_t unscrambleKey)
{
    if (s == INVALID_SOCKET) {
        *errorCode = -1;
        return -1;
    }
    char buffer[kMaxDatagramBytes];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t received =
        ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        *errorCode = 0;
        return 0;
    }
    *errorCode = 0;
    std::size_t length = static_cast<std::size_t>(received);
    // The choice can only be made after recvfrom has filled in the sender.
    if (unscrambleFrom(from.sin_addr.s_addr, ntohs(from.sin_port))) {
        auto* bytes = reinterpret_cast<unsigned char*>(buffer);
        // The same pointer serves as source and target. Returning 1 for a rejected datagram lets a
        // caller that reads until 0 go on to the next one.
        if (!DatagramScrambler::UnscrambleDatagram(unscrambleKey, bytes, bytes, length))
            return 1; // not ours or damaged in transit
    }
    // The buffer dies with this call, so a receiver must copy whatever it wants to keep.
    if (length > 0 && receiver)
        receiver->ProcessNetworkPacket(from.sin_addr.s_addr, ntohs(from.sin_port), buffer, static_cast<int>(length));
    return 1;
}

std::uint16_t SocketLayer::GetLocalPort(SOCKET s)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (s == INVALID_SOCKET || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

const char* SocketLayer::ResolveHostName(const char* host)
{
    if (!host)
        return nullptr;
    // Asking for AF_INET alone makes the cast to sockaddr_in below valid, and naming one socket
    // type keeps an address from being listed once per type.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return nullptr;
    // The next call on the same thread overwrites this text, so callers copy it if they need it
    // longer.
    thread_local char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(result);
    return ok ? text : nullptr;
}

void SocketLayer::GetLocalAddresses(char addresses[10][16])
{
    char name[80];
    if (::gethostname(name, sizeof name) != 0)
        return;
    // gethostname may leave a name that was cut short without a terminator.
    name[sizeof name - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0)
        return;
    int slot = 0;
    // The slot advances only after a successful conversion, so filled slots have no gaps. Slots
    // beyond the last one stay untouched, as do all of them on an early return; a caller that
    // clears them first can tell where the list ends.
    for (addrinfo* entry = result; entry && slot < 10; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, addresses[slot], 16))
            ++slot;
    }
    ::freeaddrinfo(result);
}

// Connecting a UDP socket exchanges no packets: it sets the default peer and limits reception to
// that peer. The descriptor returned is the one passed in.
SOCKET SocketLayer::Connect(SOCKET s, std::uint32_t binaryAddress, std::uint16_t port)
{
    NET_ASSERT(s != -1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = binaryAddress;
    ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return s;
}

} // namespace Net
