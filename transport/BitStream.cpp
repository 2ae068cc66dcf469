// BitStream: writing and reading bits, bytes, integers and compressed values in its growable buffer.
#include "BitStream.h"

#include "NetAssert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Net {

namespace {

// Held as long long so that bit counts can be computed and compared with the limit before they are
// narrowed to the int fields.
constexpr long long kMaxBits = static_cast<long long>(BitStream::kMaxBytes) * 8;

// Blocks come from malloc because EnsureCapacity later grows them with realloc and the destructor
// releases them with free; new[] would not fit either call. The caller owns the result.
unsigned char* allocateBlock(std::size_t bytes)
{
    // malloc(0) may return null on success, so a zero request asks for one byte and null can only
    // mean failure.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(block);
}

} // namespace

BitStream::BitStream() = default;

// Reserves room without writing anything. Sizes up to kInlineBytes need no heap block, and larger
// ones get exactly the bytes asked for, up to the limit.
BitStream::BitStream(int initialBytes)
{
    // The limit is applied before the multiplication by eight below, which keeps the capacity in
    // bits within kMaxBits.
    if (static_cast<long long>(initialBytes) > kMaxBits / 8)
        initialBytes = static_cast<int>(kMaxBits / 8);
    if (initialBytes > kInlineBytes) {
        data = allocateBlock(static_cast<std::size_t>(initialBytes));
        capacityInBits = initialBytes * 8;
    }
}

BitStream::BitStream(const unsigned char* bytes, unsigned lengthInBytes, bool copy)
    : BitStream(reinterpret_cast<const char*>(bytes), lengthInBytes, copy)
{
}

// The given bytes count as already written, so they can be read at once and later writes go after
// them. With copy false the stream borrows the memory, which must outlive its use here.
BitStream::BitStream(const char* bytes, unsigned lengthInBytes, bool copy)
{
    const long long bits = static_cast<long long>(lengthInBytes) * 8;
    if (bits > kMaxBits) {
        // More than any message holds: nothing to read, whoever sent it.
        data = nullptr;
        capacityInBits = 0;
        overflowed = true;
        return;
    }
    numberOfBitsUsed = capacityInBits = static_cast<int>(bits);
    if (!copy) {
        // Wrapped caller memory is read, or rewritten within its length, never grown.
        data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes));
        // Clearing ownership stops the destructor from freeing the caller's memory.
        ownsBuffer = false;
        return;
    }
    if (lengthInBytes == 0) {
        data = nullptr;
    } else if (lengthInBytes < static_cast<unsigned>(kInlineBytes)) {
        std::memcpy(inlineBuffer, bytes, lengthInBytes);
        // The whole inline buffer is available, not just the bytes copied, so short appends need
        // no allocation.
        capacityInBits = kInlineBytes * 8;
    } else {
        data = allocateBlock(lengthInBytes);
        std::memcpy(data, bytes, lengthInBytes);
    }
}

BitStream::~BitStream()
{
    if (ownsHeapBlock())
        std::free(data);
}

// Only the pointer and the ownership change. The used length and capacity stay as they were, so
// the new memory must hold at least that capacity and outlive the stream's use of it.
void BitStream::AttachBuffer(unsigned char* bytes)
{
    // An owned heap block would otherwise be lost here.
    if (ownsHeapBlock())
        std::free(data);
    data = bytes;
    ownsBuffer = false;
}

// Turns a wrapped stream into one that may grow. The whole capacity is copied, not just the used
// bits, and the read and write positions stay valid because offsets are kept as bit counts, not
// pointers.
void BitStream::EnsureOwnCopy()
{
    if (ownsBuffer)
        return;
    ownsBuffer = true;
    if (capacityInBits <= 0) {
        data = nullptr;
        return;
    }
    std::size_t bytes = (static_cast<std::size_t>(capacityInBits) + 7) / 8;
    unsigned char* block = allocateBlock(bytes);
    std::memcpy(block, data, bytes);
    data = block;
}

// Hands the caller an array to release with delete[], and returns its length in bits, not bytes.
// For example, 13 used bits give a 2-byte array and a return value of 13.
int BitStream::DuplicateBytes(unsigned char** out) const
{
    std::size_t bytes = (static_cast<std::size_t>(numberOfBitsUsed) + 7) / 8;
    *out = new unsigned char[bytes];
    if (bytes)
        std::memcpy(*out, data, bytes);
    return numberOfBitsUsed;
}

// Gate for the writers: they store nothing when it returns false, so a write that would pass the
// limit is dropped whole instead of being cut short. A request for zero or fewer bits succeeds and
// changes nothing.
bool BitStream::EnsureCapacity(long long bits)
{
    if (overflowed)
        return false;
    if (bits <= 0)
        return true;
    long long needed = numberOfBitsUsed + bits;
    if (needed > kMaxBits) {
        // The flag makes later requests fail too, even small ones that would fit, so data after a
        // dropped value cannot slip in and shift the layout.
        overflowed = true;
        return false;
    }
    // Whole bytes are compared because the capacity need not be a multiple of 8. With 128 bits of
    // capacity, needing 129 compares 15 with 16 and grows to 258 bits in 33 bytes; needing 262
    // then compares 32 with 32 and reuses the same block.
    if (!data || ((capacityInBits - 1) >> 3) < ((needed - 1) >> 3)) {
        // realloc must not be given a caller's pointer, so a wrapped stream needs EnsureOwnCopy
        // before a write goes past its end.
        NET_ASSERT(ownsBuffer);
        // Doubling stops at the largest stream, which still takes the bits asked for.
        needed = needed * 2 < kMaxBits ? needed * 2 : kMaxBits;
        std::size_t bytes = static_cast<std::size_t>((needed + 7) / 8);
        // The inline buffer is part of the object and cannot go to realloc, so leaving it means a
        // new block and a copy of its contents.
        if (data == inlineBuffer || !data) {
            if (bytes > static_cast<std::size_t>(kInlineBytes)) {
                unsigned char* block = allocateBlock(bytes);
                if (data)
                    std::memcpy(block, inlineBuffer, (static_cast<std::size_t>(capacityInBits) + 7) / 8);
                data = block;
            } else {
                data = inlineBuffer;
            }
        } else {
            // The result is kept apart from data because a failed realloc leaves the old block
            // allocated; data still points to it when the exception leaves.
            void* grown = std::realloc(data, bytes);
            if (!grown)
                throw std::bad_alloc();
            data = static_cast<unsigned char*>(grown);
        }
    }
    if (needed > capacityInBits)
        capacityInBits = static_cast<int>(needed);
    return true;
}

// Bits go in from the high end of each byte. rightAligned says where a final partial source byte
// holds its bits: in its low end if true, in its high end if false. It has no effect on full
// bytes.
void BitStream::AppendBits(const unsigned char* src, int bits, bool rightAligned)
{
    if (bits <= 0 || !EnsureCapacity(bits))
        return;
    const int shift = numberOfBitsUsed & 7;
    int remaining = bits;
    for (int i = 0; remaining > 0; ++i) {
        unsigned char byte = src[i];
        const int take = remaining < 8 ? remaining : 8;
        if (take < 8) {
            if (rightAligned)
                byte = static_cast<unsigned char>(byte << (8 - take));
            else
                byte &= static_cast<unsigned char>(0xFF << (8 - take)); // the low bits must be 0
        }
        // With 3 bits used, the byte 0xAB is split: 0xAB >> 3 puts 0x15 into the current byte, and
        // 0xAB << 5 leaves 0x60 for the next one.
        unsigned char* out = data + (numberOfBitsUsed >> 3);
        if (shift == 0) {
            out[0] = byte;
        } else {
            // OR is enough because whatever first writes to a byte sets all of it, leaving the
            // unused low bits zero.
            out[0] |= static_cast<unsigned char>(byte >> shift);
            // The next byte is touched only when bits spill into it, as it may otherwise lie past
            // the reserved space. It is assigned, not ORed, to clear old contents.
            if (take > 8 - shift)
                out[1] = static_cast<unsigned char>(byte << (8 - shift));
        }
        numberOfBitsUsed += take;
        remaining -= take;
    }
}

void BitStream::WriteOneBit()
{
    if (!EnsureCapacity(1))
        return;
    const int shift = numberOfBitsUsed & 7;
    // The first bit of a byte assigns the whole byte, which clears stale memory and lets later
    // bits be ORed in.
    if (shift == 0)
        data[numberOfBitsUsed >> 3] = 0x80;
    else
        data[numberOfBitsUsed >> 3] |= static_cast<unsigned char>(0x80 >> shift);
    ++numberOfBitsUsed;
}

void BitStream::WriteZeroBit()
{
    if (!EnsureCapacity(1))
        return;
    // Within a started byte the bit is already zero, so moving the position is enough.
    if ((numberOfBitsUsed & 7) == 0)
        data[numberOfBitsUsed >> 3] = 0;
    ++numberOfBitsUsed;
}

void BitStream::Write(const char* bytes, unsigned count)
{
    if (count == 0)
        return;
    const long long bits = static_cast<long long>(count) * 8;
    if (!EnsureCapacity(bits))
        return;
    // On a byte boundary a plain copy gives the same result as AppendBits without shifting each
    // byte.
    if ((numberOfBitsUsed & 7) == 0) {
        std::memcpy(data + (numberOfBitsUsed >> 3), bytes, count);
        numberOfBitsUsed += static_cast<int>(bits);
    } else {
        AppendBits(reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(bits), true);
    }
}

// The data starts on a byte boundary, so the reader must use ReadWholeBytes at the same point to
// skip the same padding.
void BitStream::WriteWholeBytes(const char* bytes, unsigned count)
{
    AlignWriteOffset();
    Write(bytes, count);
}

// Moves up to the given number of unread bits from the other stream, advancing its read position.
// Fewer are copied if it runs out, and none are consumed if this stream has no room.
void BitStream::Write(BitStream* other, int bits)
{
    const int available = other->numberOfBitsUsed - other->readOffset;
    if (!EnsureCapacity(bits < available ? bits : available))
        return;
    for (int copied = 0; copied < bits && other->readOffset < other->numberOfBitsUsed; ++copied) {
        const int at = other->readOffset++;
        const bool one = (other->data[at >> 3] & (0x80 >> (at & 7))) != 0;
        const int shift = numberOfBitsUsed & 7;
        unsigned char& out = data[numberOfBitsUsed >> 3];
        if (shift == 0)
            out = one ? 0x80 : 0x00;
        else if (one)
            out |= static_cast<unsigned char>(0x80 >> shift);
        ++numberOfBitsUsed;
    }
}

void BitStream::Write(BitStream* other)
{
    // The full length is only an upper limit; the copy starts at the read position and stops at
    // the end, so just the unread part is taken.
    Write(other, other->numberOfBitsUsed);
}

void BitStream::Write(std::uint8_t value)
{
    AppendBits(&value, 8, true);
}

void BitStream::Write(std::uint16_t value)
{
    // Bytes are split off by shifting, low byte first, so the stream layout does not depend on the
    // host's byte order.
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    AppendBits(bytes, 16, true);
}

void BitStream::Write(std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    AppendBits(bytes, 32, true);
}

void BitStream::Write(float value)
{
    std::uint32_t raw;
    // memcpy takes the exact bit pattern; reading the float through an integer pointer would break
    // the aliasing rules.
    std::memcpy(&raw, &value, sizeof raw);
    Write(raw);
}

void BitStream::Write(const PlayerID& value)
{
    // The address goes out in memory order, which is its network byte order.
    unsigned char address[4];
    std::memcpy(address, &value.BinaryAddress, sizeof address);
    AppendBits(address, 32, true);
    Write(static_cast<std::uint16_t>(value.Port));
}

// Takes 64 bits with the player and 16 without. No marker is written, so both ends must have the
// same GetIncludesPlayerId setting.
void BitStream::Write(const NetworkID& value)
{
    if (NetworkID::GetIncludesPlayerId())
        Write(value.playerId);
    Write(static_cast<std::uint16_t>(value.localId));
}

// Drops leading filler bytes, with src holding the least significant byte first. Each filler byte
// costs a 1 bit; the first other byte writes a 0 bit and then everything from there down in full.
// As 32 bits, 5 takes 8 bits, 32 takes 12 and 300 takes 19, while a value with its top byte in use
// takes 33.
void BitStream::WritePacked(const unsigned char* src, int sizeInBits, bool isUnsigned)
{
    // Signed values use 0xFF as filler, so small negative numbers pack short: -3 in 16 bits takes
    // 6 bits.
    const unsigned char match = isUnsigned ? 0x00 : 0xFF;
    for (int k = sizeInBits / 8 - 1; k > 0; --k) {
        if (src[k] == match) {
            WriteOneBit();
        } else {
            WriteZeroBit();
            AppendBits(src, (k + 1) * 8, true);
            return;
        }
    }
    // Reached only when all higher bytes were filler. The same idea is then applied to the upper
    // half of the lowest byte.
    const unsigned char matchNibble = isUnsigned ? 0x00 : 0xF0;
    if ((src[0] & 0xF0) == matchNibble) {
        WriteOneBit();
        AppendBits(src, 4, true);
    } else {
        WriteZeroBit();
        AppendBits(src, 8, true);
    }
}

void BitStream::WritePacked(std::uint8_t value)
{
    WritePacked(&value, 8, true);
}

void BitStream::WritePacked(std::uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    WritePacked(bytes, 16, true);
}

void BitStream::WritePacked(std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    WritePacked(bytes, 32, true);
}

// Checks the full length first, so a short stream leaves both dst and the read position untouched.
// alignRight must match the alignment used in writing: the four bits 1010 come out as 0x0A with it
// and 0xA0 without.
bool BitStream::ExtractBits(unsigned char* dst, int bits, bool alignRight)
{
    if (bits <= 0 || !hasBits(bits))
        return false;
    std::memset(dst, 0, (static_cast<std::size_t>(bits) + 7) / 8);
    const int shift = readOffset & 7;
    int remaining = bits;
    for (int i = 0; remaining > 0; ++i) {
        const unsigned char* in = data + (readOffset >> 3);
        const int take = remaining < 8 ? remaining : 8;
        // Reverses the split in AppendBits: at shift 3, 0x15 << 3 gives 0xA8 and 0x60 >> 5 gives
        // 0x03, which together restore 0xAB.
        unsigned char byte = static_cast<unsigned char>(in[0] << shift);
        // The second byte is read only when bits are needed from it, since it may lie past the end
        // of the buffer.
        if (shift != 0 && take > 8 - shift)
            byte |= static_cast<unsigned char>(in[1] >> (8 - shift));
        if (take < 8) {
            // Keep only the bits asked for; the rest belong to the next value.
            byte &= static_cast<unsigned char>(0xFF << (8 - take));
            if (alignRight)
                byte = static_cast<unsigned char>(byte >> (8 - take));
        }
        dst[i] = byte;
        readOffset += take;
        remaining -= take;
    }
    return true;
}

bool BitStream::Read(bool& value)
{
    if (!hasBits(1))
        return false;
    value = ReadOneBit();
    return true;
}

// Past the end this returns false, just like a stored 0 bit. Use Read(bool&) where the two must be
// told apart.
bool BitStream::ReadOneBit()
{
    if (readOffset < 0 || readOffset >= numberOfBitsUsed)
        return false;
    const bool one = (data[readOffset >> 3] & (0x80 >> (readOffset & 7))) != 0;
    ++readOffset;
    return one;
}

bool BitStream::Read(char* bytes, unsigned count)
{
    const long long bits = static_cast<long long>(count) * 8;
    if ((readOffset & 7) == 0) {
        if (!hasBits(bits))
            return false;
        if (count)
            std::memcpy(bytes, data + (readOffset >> 3), count);
        readOffset += static_cast<int>(bits);
        return true;
    }
    // ExtractBits takes an int, so a count too large for one is refused before the cast.
    if (bits > 0x7FFFFFFF)
        return false;
    return ExtractBits(reinterpret_cast<unsigned char*>(bytes), static_cast<int>(bits), true);
}

bool BitStream::ReadWholeBytes(char* bytes, int count)
{
    if (count <= 0)
        return false;
    AlignReadOffset();
    const long long bits = static_cast<long long>(count) * 8;
    if (!hasBits(bits))
        return false;
    std::memcpy(bytes, data + (readOffset >> 3), static_cast<std::size_t>(count));
    readOffset += static_cast<int>(bits);
    return true;
}

bool BitStream::Read(std::uint8_t& value)
{
    return ExtractBits(&value, 8, true);
}

bool BitStream::Read(std::int8_t& value)
{
    std::uint8_t raw;
    if (!Read(raw))
        return false;
    value = static_cast<std::int8_t>(raw);
    return true;
}

bool BitStream::Read(char& value)
{
    std::uint8_t raw;
    if (!Read(raw))
        return false;
    value = static_cast<char>(raw);
    return true;
}

bool BitStream::Read(std::uint16_t& value)
{
    unsigned char bytes[2];
    if (!ExtractBits(bytes, 16, true))
        return false;
    value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool BitStream::Read(std::int16_t& value)
{
    std::uint16_t raw;
    if (!Read(raw))
        return false;
    value = static_cast<std::int16_t>(raw);
    return true;
}

bool BitStream::Read(std::uint32_t& value)
{
    unsigned char bytes[4];
    if (!ExtractBits(bytes, 32, true))
        return false;
    value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

bool BitStream::Read(std::int32_t& value)
{
    std::uint32_t raw;
    if (!Read(raw))
        return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool BitStream::Read(float& value)
{
    std::uint32_t raw;
    if (!Read(raw))
        return false;
    std::memcpy(&value, &raw, sizeof value);
    return true;
}

bool BitStream::Read(PlayerID& value)
{
    // 32 address bits and 16 port bits are checked together, so the reads below cannot run short
    // and value is never half updated.
    if (!hasBits(48))
        return false;
    unsigned char address[4];
    std::uint16_t port = 0;
    ExtractBits(address, 32, true);
    Read(port);
    std::uint32_t binary;
    std::memcpy(&binary, address, sizeof binary);
    value.BinaryAddress = binary;
    value.Port = port;
    return true;
}

bool BitStream::Read(NetworkID& value)
{
    const bool withPlayer = NetworkID::GetIncludesPlayerId();
    if (!hasBits(withPlayer ? 64 : 16))
        return false;
    // Starts from the current player, so that without one in the stream the assignment below
    // leaves that field as it was.
    PlayerID player = value.playerId;
    if (withPlayer)
        Read(player);
    std::uint16_t local = 0;
    Read(local);
    value.playerId = player;
    value.localId = local;
    return true;
}

// Mirror of the byte-array WritePacked; the size and signedness must be those used in writing,
// since the stream records neither.
bool BitStream::ReadPacked(unsigned char* dst, int sizeInBits, bool isUnsigned)
{
    // Decoded into a scratch copy so that a short stream changes neither the destination nor
    // the read position.
    const int bytes = sizeInBits / 8;
    if (bytes <= 0)
        return false;
    const unsigned char match = isUnsigned ? 0x00 : 0xFF;
    const int start = readOffset;
    unsigned char value[16] = {};
    // Values up to 128 bits use the stack array; larger ones use a heap array that is released
    // below on success and failure alike.
    unsigned char* out = bytes <= 16 ? value : new unsigned char[bytes]();
    bool ok = true;
    int k = bytes - 1;
    for (; k > 0; --k) {
        bool same;
        if (!Read(same)) {
            ok = false;
            break;
        }
        if (!same) {
            // Bytes k down to 0 follow in full, while those above k already hold the filler.
            // Leaving the loop with k above 0 also skips the half-byte step below.
            ok = ExtractBits(out, (k + 1) * 8, true);
            break;
        }
        out[k] = match;
    }
    if (ok && k == 0) {
        bool shortForm;
        if (!Read(shortForm)) {
            ok = false;
        } else if (shortForm) {
            ok = ExtractBits(out, 4, true);
            // ExtractBits left the upper half zero, so a signed value needs its dropped 0xF0 put
            // back.
            if (ok)
                out[0] = static_cast<unsigned char>(out[0] | (isUnsigned ? 0x00 : 0xF0));
        } else {
            ok = ExtractBits(out, 8, true);
        }
    }
    if (ok)
        std::memcpy(dst, out, static_cast<std::size_t>(bytes));
    else
        readOffset = start;
    if (out != value)
        delete[] out;
    return ok;
}

bool BitStream::ReadPacked(std::uint8_t& value)
{
    return ReadPacked(&value, 8, true);
}

bool BitStream::ReadPacked(std::uint16_t& value)
{
    unsigned char bytes[2];
    if (!ReadPacked(bytes, 16, true))
        return false;
    value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool BitStream::ReadPacked(std::uint32_t& value)
{
    unsigned char bytes[4];
    if (!ReadPacked(bytes, 32, true))
        return false;
    value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

namespace {

// Maps 0 to -1 and 65535 to +1. Zero has no exact code: 32767 and 32768 give about -0.000015 and
// +0.000015.
float unpackUnit(std::uint16_t v)
{
    return static_cast<float>(static_cast<double>(v) / 32767.5 - 1.0);
}

} // namespace

bool BitStream::ReadPacked(float& value)
{
    std::uint16_t v;
    if (!Read(v))
        return false;
    value = unpackUnit(v);
    return true;
}

// Reads a 32-bit length, then three 16-bit direction parts only if the length is above the
// threshold, so a vector takes 80 or 32 bits. The writer must use the same threshold or the
// following values shift.
bool BitStream::ReadPackedVector(float& x, float& y, float& z)
{
    const int start = readOffset;
    float magnitude;
    if (!Read(magnitude))
        return false;
    // A NaN length also fails this comparison and gives the zero vector.
    if (magnitude > 0.00001f) {
        std::uint16_t cx = 0, cy = 0, cz = 0;
        if (!hasBits(48)) {
            // The length was already consumed, so the position goes back to let a failed call
            // leave the stream unchanged.
            readOffset = start;
            return false;
        }
        Read(cx);
        Read(cy);
        Read(cz);
        x = unpackUnit(cx) * magnitude;
        y = unpackUnit(cy) * magnitude;
        z = unpackUnit(cz) * magnitude;
    } else {
        x = y = z = 0.0f;
    }
    return true;
}

// Reads four sign bits in the order w, x, y, z and then three 16-bit magnitudes; w is derived from
// the unit length. With x stored as 39321 (0.6) and y and z as 0, w is the square root of 0.64, or
// 0.8.
bool BitStream::ReadPackedQuat(float& w, float& x, float& y, float& z)
{
    if (!hasBits(4 + 48))
        return false;
    bool wNeg = false, xNeg = false, yNeg = false, zNeg = false;
    Read(wNeg);
    Read(xNeg);
    Read(yNeg);
    Read(zNeg);
    std::uint16_t cx = 0, cy = 0, cz = 0;
    Read(cx);
    Read(cy);
    Read(cz);
    x = static_cast<float>(cx / 65535.0);
    y = static_cast<float>(cy / 65535.0);
    z = static_cast<float>(cz / 65535.0);
    if (xNeg)
        x = -x;
    if (yNeg)
        y = -y;
    if (zNeg)
        z = -z;
    float d = 1.0f - x * x - y * y - z * z;
    // Rounding or arbitrary input can push the sum of squares above 1; without the clamp the
    // square root would give NaN.
    if (d < 0.0f)
        d = 0.0f;
    w = static_cast<float>(std::sqrt(static_cast<double>(d)));
    if (wNeg)
        w = -w;
    return true;
}

void BitStream::DumpBits() const
{
    if (numberOfBitsUsed <= 0) {
        std::printf("No bits\n");
        return;
    }
    for (int byteIndex = 0; byteIndex < GetByteCount(); ++byteIndex) {
        // The last byte may be partly used, so just its written bits are printed: 13 bits show as
        // a group of 8 and a group of 5.
        const int bitsHere = numberOfBitsUsed - byteIndex * 8 < 8 ? numberOfBitsUsed - byteIndex * 8 : 8;
        for (int bit = 0; bit < bitsHere; ++bit)
            std::putchar((data[byteIndex] & (0x80 >> bit)) ? '1' : '0');
        std::putchar(' ');
    }
    std::putchar('\n');
}

void BitStream::AssertStreamEmpty() const
{
    NET_ASSERT(readOffset == numberOfBitsUsed);
}

// The ranges must not overlap. Reversing {1, 2} in place would give {2, 2}, because the first byte
// is overwritten before it is read.
void BitStream::ReverseCopy(const unsigned char* src, unsigned char* dst, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        dst[i] = src[count - 1 - i];
}

} // namespace Net
