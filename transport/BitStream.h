// BitStream, the bit buffer every message and datagram is written into and read from.
#pragma once
#include "NetworkID.h"
#include "PlayerID.h"
#include "TransportLimits.h"

#include <cstdint>

namespace Net {

// Growable bit buffer in which every message and datagram is written and read. Bits go most
// significant first within a byte; multi-byte values go least significant byte first. Reads
// return false and leave the read position where it was when too few bits remain.
// A stream holds at most kMaxBytes (the largest message). A write that would take it further
// writes nothing and marks the stream overflowed; every later write is refused too, until Reset
// or RewindWrite, so an overflowed stream never holds a message with a hole in it, and the peer
// refuses to send one.
class BitStream {
public:
    static constexpr int kInlineBytes = 256;
    static constexpr std::uint32_t kMaxBytes = kMaxMessageBytes;

    BitStream();
    // A buffer of that many bytes (at most kMaxBytes).
    explicit BitStream(int initialBytes);
    // Over existing bytes: wraps them when copy is false, else copies them. More than kMaxBytes
    // gives an empty stream, marked overflowed, from which every read fails.
    BitStream(const unsigned char* bytes, unsigned lengthInBytes, bool copy);
    BitStream(const char* bytes, unsigned lengthInBytes, bool copy);
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Points the stream at caller memory, which it will not free (positions unchanged).
    void AttachBuffer(unsigned char* bytes);
    // Makes the stream own a copy of wrapped memory.
    void EnsureOwnCopy();
    // Copies the used bytes into a new[] block stored through out; returns the bits used.
    int DuplicateBytes(unsigned char** out) const;

    void Reset() { numberOfBitsUsed = 0; readOffset = 0; overflowed = false; }
    void RewindRead() { readOffset = 0; }
    void RewindWrite() { numberOfBitsUsed = 0; overflowed = false; }
    void SetWritePosition(int bits) { numberOfBitsUsed = bits; }
    void SkipBits(int bits) { readOffset += bits; }
    void AlignWriteOffset() { numberOfBitsUsed = alignUp(numberOfBitsUsed); }
    void AlignReadOffset() { readOffset = alignUp(readOffset); }
    int GetUsedBitCount() const { return numberOfBitsUsed; }
    int GetWritePosition() const { return numberOfBitsUsed; }
    int GetByteCount() const { return (numberOfBitsUsed + 7) / 8; }
    int GetReadPosition() const { return readOffset; }
    int GetBitsRemaining() const { return numberOfBitsUsed - readOffset; }
    unsigned char* GetBuffer() const { return data; }
    void SetCapacityInBits(int bits) { capacityInBits = bits; }
    // A write was refused because the stream would have passed kMaxBytes.
    bool HasOverflowed() const { return overflowed; }

    // Writing.
    void AppendBits(const unsigned char* src, int bits, bool rightAligned = true);
    void WriteOneBit();
    void WriteZeroBit();
    void Write(bool value) { value ? WriteOneBit() : WriteZeroBit(); }
    void Write(const char* bytes, unsigned count);
    void Write(const unsigned char* bytes, unsigned count) { Write(reinterpret_cast<const char*>(bytes), count); }
    void WriteWholeBytes(const char* bytes, unsigned count);
    // Copies up to bits unread bits of other, advancing its read position.
    void Write(BitStream* other, int bits);
    void Write(BitStream* other);
    void Write(std::uint8_t value);
    void Write(std::int8_t value) { Write(static_cast<std::uint8_t>(value)); }
    void Write(char value) { Write(static_cast<std::uint8_t>(value)); }
    void Write(std::uint16_t value);
    void Write(std::int16_t value) { Write(static_cast<std::uint16_t>(value)); }
    void Write(std::uint32_t value);
    void Write(std::int32_t value) { Write(static_cast<std::uint32_t>(value)); }
    void Write(float value);
    void Write(const PlayerID& value);
    void Write(const NetworkID& value);
    void WritePacked(const unsigned char* src, int sizeInBits, bool isUnsigned);
    void WritePacked(std::uint8_t value);
    void WritePacked(std::uint16_t value);
    void WritePacked(std::uint32_t value);

    // Reading.
    bool ExtractBits(unsigned char* dst, int bits, bool alignRight = true);
    bool Read(bool& value);
    // One bit without a length check of the caller's own; past the end it gives false and
    // stays put instead of reading outside the buffer.
    bool ReadOneBit();
    bool Read(char* bytes, unsigned count);
    bool Read(unsigned char* bytes, unsigned count) { return Read(reinterpret_cast<char*>(bytes), count); }
    bool ReadWholeBytes(char* bytes, int count);
    bool Read(std::uint8_t& value);
    bool Read(std::int8_t& value);
    bool Read(char& value);
    bool Read(std::uint16_t& value);
    bool Read(std::int16_t& value);
    bool Read(std::uint32_t& value);
    bool Read(std::int32_t& value);
    bool Read(float& value);
    bool Read(PlayerID& value);
    bool Read(NetworkID& value);
    bool ReadPacked(unsigned char* dst, int sizeInBits, bool isUnsigned);
    bool ReadPacked(std::uint8_t& value);
    bool ReadPacked(std::uint16_t& value);
    bool ReadPacked(std::uint32_t& value);
    // A value in -1..1 sent as 16 bits.
    bool ReadPacked(float& value);
    bool ReadPackedVector(float& x, float& y, float& z);
    bool ReadPackedQuat(float& w, float& x, float& y, float& z);

    // Diagnostics.
    void DumpBits() const;
    void AssertStreamEmpty() const;
    static void ReverseCopy(const unsigned char* src, unsigned char* dst, unsigned count);

private:
    static int alignUp(int bits) { return bits == 0 ? 0 : (bits + 7) & ~7; }
    bool hasBits(long long bits) const
    {
        return static_cast<long long>(numberOfBitsUsed) - readOffset >= bits;
    }
    // Room for bits more; false (and the stream overflowed) when that passes kMaxBytes.
    bool EnsureCapacity(long long bits);
    bool ownsHeapBlock() const { return ownsBuffer && data && data != inlineBuffer; }

    int numberOfBitsUsed = 0;
    int capacityInBits = kInlineBytes * 8;
    int readOffset = 0;
    unsigned char* data = inlineBuffer;
    bool ownsBuffer = true;
    bool overflowed = false;
    unsigned char inlineBuffer[kInlineBytes];
};

} // namespace Net
