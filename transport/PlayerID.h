// PlayerID, the IPv4 address and UDP port of a system the transport talks to.
#pragma once
#include <cstdint>

// One system the transport talks to: an IPv4 address and a UDP port. Packed, because it is
// embedded at odd positions inside larger records.
#pragma pack(push, 1)
struct PlayerID {
    std::uint32_t BinaryAddress; // network byte order in memory, as the socket interface gives it
    std::uint16_t Port;          // host byte order

    // Dotted-decimal address, optionally followed by ":port". The text lives in a buffer of the
    // calling thread that the next call on the same thread overwrites.
    const char* FormatAddress(bool writePort = true) const;
    // Address from dotted text; anything else gives 0xFFFFFFFF. The port is left alone.
    void SetBinaryAddress(const char* text);

    friend bool operator==(const PlayerID& a, const PlayerID& b)
    {
        return a.BinaryAddress == b.BinaryAddress && a.Port == b.Port;
    }
    friend bool operator!=(const PlayerID& a, const PlayerID& b) { return !(a == b); }
    // Ordered by the stored address value, then by port.
    friend bool operator<(const PlayerID& a, const PlayerID& b)
    {
        return a.BinaryAddress < b.BinaryAddress || (a.BinaryAddress == b.BinaryAddress && a.Port < b.Port);
    }
    friend bool operator>(const PlayerID& a, const PlayerID& b) { return b < a; }
};
#pragma pack(pop)
static_assert(sizeof(PlayerID) == 6);

// No system; as a target it can also mean every system.
inline constexpr PlayerID UNASSIGNED_PLAYER_ID{0xFFFFFFFFu, 0xFFFF};

// Writes value in base 2..16 (lower-case digits) into buffer and returns it; another base gives
// an empty string. Only base 10 gets a minus sign. The buffer must hold 34 characters.
char* FormatInteger(int value, char* buffer, int base);

// Case-insensitive comparisons with the results of the C library's strncasecmp / strcasecmp.
int CompareNoCaseN(const char* a, const char* b, unsigned n);
int CompareNoCase(const char* a, const char* b);
