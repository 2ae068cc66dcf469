// The scrambled envelope of datagrams: a checksum byte, a substitution and a port key.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Net {

// The envelope of every outgoing datagram: a checksum byte, then the bytes through a substitution
// table and, at odd indexes, XORed with a key byte of the destination port. The server side runs
// the inverse on what it receives.
class DatagramScrambler {
public:
    // 256 entries: low byte the forward substitution of the index, high byte the inverse.
    static const std::uint16_t* Table();
    static std::uint8_t Forward(std::uint8_t b) { return static_cast<std::uint8_t>(Table()[b] & 0xFF); }
    static std::uint8_t Inverse(std::uint8_t b) { return static_cast<std::uint8_t>(Table()[b] >> 8); }
    static std::uint8_t KeyForPort(std::uint16_t port);

    // 8-bit sum of the low nibbles.
    static std::uint8_t DatagramChecksum(const unsigned char* bytes, std::size_t n);
    static void ScrambleBytes(std::uint8_t evenKey, std::uint8_t oddKey, unsigned char* bytes, std::size_t n);
    static void UnscrambleBytes(std::uint8_t evenKey, std::uint8_t oddKey, unsigned char* bytes, std::size_t n);
    // output needs length + 1 bytes; length grows by one.
    static void ScrambleDatagram(std::uint16_t port, unsigned char* output, const unsigned char* input,
                                 std::size_t& length);
    // output needs length - 1 bytes; length shrinks by one. False for an empty input or a checksum
    // that does not match what came out.
    static bool UnscrambleDatagram(std::uint8_t key, unsigned char* output, const unsigned char* input,
                                   std::size_t& length);
};

} // namespace Net
