// The substitution table, port keys and checksum of the datagram scrambler.
#include "DatagramScrambler.h"

#include "WireConstants.h"

#include <array>
#include <cstring>

namespace Net {
namespace {

// Turns a plain datagram into its wire envelope and back. ScrambleDatagram sums the plain bytes
// into a leading checksum and then substitutes and XORs the copy; UnscrambleDatagram undoes the
// XOR first and the substitution second, then checks the sum of the result. Both directions use
// one table computed at compile time. Its multiplier must be odd, or two byte values would share a
// substitute and no inverse could exist.
static_assert(wire::kScrambleMultiplier % 2 == 1, "an even multiplier is no permutation of the bytes");

constexpr std::array<std::uint16_t, 256> buildTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = static_cast<std::uint16_t>((b * wire::kScrambleMultiplier + wire::kScrambleAddend) & 0xFF);
    // An entry may already hold an inverse in its high byte, hence the masks. If 3 maps to 10,
    // entry 10 gets 3 as its high byte and keeps its own low byte.
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned forward = table[b] & 0xFF;
        table[forward] = static_cast<std::uint16_t>((table[forward] & 0xFF) | (b << 8));
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = buildTable();

} // namespace

const std::uint16_t* DatagramScrambler::Table()
{
    return kTable.data();
}

std::uint8_t DatagramScrambler::KeyForPort(std::uint16_t port)
{
    return wire::scrambleKeyForPort(port);
}

std::uint8_t DatagramScrambler::DatagramChecksum(const unsigned char* bytes, std::size_t n)
{
    // The sum wraps at 256: eighteen bytes of 0x0F add up to 270 and give 14.
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += bytes[i] & 0x0F;
    return static_cast<std::uint8_t>(sum);
}

void DatagramScrambler::ScrambleBytes(std::uint8_t evenKey, std::uint8_t oddKey, unsigned char* bytes,
                                      std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(Forward(bytes[i]) ^ ((i & 1) ? oddKey : evenKey));
}

void DatagramScrambler::UnscrambleBytes(std::uint8_t evenKey, std::uint8_t oddKey, unsigned char* bytes,
                                        std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = Inverse(static_cast<std::uint8_t>(bytes[i] ^ ((i & 1) ? oddKey : evenKey)));
}

void DatagramScrambler::ScrambleDatagram(std::uint16_t port, unsigned char* output, const unsigned char* input,
                                         std::size_t& length)
{
    // Summed over the plain input, and itself sent unscrambled. The key parity counts from the
    // byte after it.
    output[0] = DatagramChecksum(input, length);
    if (length > 0)
        std::memcpy(output + 1, input, length);
    ScrambleBytes(0, KeyForPort(port), output + 1, length);
    length += 1;
}

bool DatagramScrambler::UnscrambleDatagram(std::uint8_t key, unsigned char* output, const unsigned char* input,
                                           std::size_t& length)
{
    if (length == 0)
        return false;
    const std::uint8_t checksum = input[0]; // output may overlap input
    length -= 1;
    if (length > 0)
        std::memmove(output, input + 1, length);
    UnscrambleBytes(0, key, output, length);
    // On a mismatch output and length have already been changed.
    return DatagramChecksum(output, length) == checksum;
}

} // namespace Net
