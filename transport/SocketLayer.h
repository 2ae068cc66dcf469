// The thin layer over the system's UDP sockets.
#pragma once
#include "DatagramReceiver.h"

#include <cstdint>
#include <functional>

namespace Net {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// The thin layer over the system's UDP sockets. Every datagram sent through it is scrambled
// (DatagramScrambler) into a buffer of the call's own, so two threads may send at once.
class SocketLayer {
public:
    // The largest datagram the transport accepts.
    static constexpr int kMaxDatagramBytes = 576;

    // A non-blocking UDP socket bound to port on bindAddress (every local address when null or
    // empty); INVALID_SOCKET on failure. blocking is ignored: the socket never blocks.
    static SOCKET CreateBoundSocket(std::uint16_t port, bool blocking, const char* bindAddress);
    static void CloseSocket(SOCKET s);

    // 0 sent, 1 when sendto failed, -1 without a socket. Only the server side sends plain.
    static int SendDatagram(SOCKET s, const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port,
                            bool scramble = true);
    static int SendDatagram(SOCKET s, const char* data, int length, const char* dottedAddress, std::uint16_t port);

    // Reads at most one datagram and hands it to receiver. 1 when one was read (an empty one, or
    // one that fails unscrambling, is dropped), 0 when nothing waits or the read failed (errorCode
    // 0), -1 without a socket (errorCode -1). With unscramble, the datagram is first run through
    // the inverse scrambler keyed by unscrambleKey (the server side).
    static int ReceiveDatagram(SOCKET s, DatagramReceiver* receiver, int* errorCode, bool unscramble = false,
                               std::uint8_t unscrambleKey = 0);
    // As above, with the choice made per sender once its address is known.
    static int ReceiveDatagram(SOCKET s, DatagramReceiver* receiver, int* errorCode,
                               const std::function<bool(std::uint32_t, std::uint16_t)>& unscrambleFrom,
                               std::uint8_t unscrambleKey);

    // Port the socket is bound to (host order), 0 when unknown.
    static std::uint16_t GetLocalPort(SOCKET s);
    // First IPv4 address of the name as dotted text in a buffer of the calling thread, or null.
    static const char* ResolveHostName(const char* host);
    // Up to 10 of this host's addresses as dotted text into slots of 16 bytes.
    static void GetLocalAddresses(char addresses[10][16]);
    static SOCKET Connect(SOCKET s, std::uint32_t binaryAddress, std::uint16_t port);
};

} // namespace Net
