// ByteQueue: writing, reading and dropping bytes in its ring buffer.
#include "DS_ByteQueue.h"

#include <cstdio>
#include <cstring>

namespace DataStructures {

// The offsets alone tell how much is held: equal means empty, and a write offset below the read
// offset means the bytes wrap. With 256 allocated, reading at 250 and writing at 4 gives 4 + 6 =
// 10.
unsigned ByteQueue::GetBytesWritten() const
{
    if (writeOffset >= readOffset)
        return writeOffset - readOffset;
    return writeOffset + (lengthAllocated - readOffset);
}

void ByteQueue::WriteBytes(const std::uint8_t* in, unsigned length)
{
    if (length == 0)
        return;
    const unsigned held = GetBytesWritten();
    // One slot stays free so that a full queue is not mistaken for an empty one.
    if (lengthAllocated == 0 || length > lengthAllocated - held - 1) {
        // Growth adds twice the incoming length, but at least 256, which leaves room for the new
        // bytes and the spare slot.
        const unsigned grow = length * 2 < 256 ? 256 : length * 2;
        const unsigned newLength = lengthAllocated + grow;
        auto* grown = new std::uint8_t[newLength];
        if (data) {
            // Peeking unwraps the held bytes into the new buffer, so they start at 0 and end at
            // held. It relies on the old offsets and size, so those change only afterwards.
            ReadBytes(grown, held, true);
            delete[] data;
        }
        data = grown;
        lengthAllocated = newLength;
        readOffset = 0;
        writeOffset = held;
    }
    // Fill up to the end of the buffer, then put the rest at its start; without a wrap the second
    // copy has length zero.
    const unsigned first = length < lengthAllocated - writeOffset ? length : lengthAllocated - writeOffset;
    std::memcpy(data + writeOffset, in, first);
    std::memcpy(data, in + first, length - first);
    writeOffset = (writeOffset + length) % lengthAllocated;
}

bool ByteQueue::ReadBytes(std::uint8_t* out, unsigned length, bool peek)
{
    if (GetBytesWritten() < length)
        return false;
    if (length == 0)
        return true;
    const unsigned first = length < lengthAllocated - readOffset ? length : lengthAllocated - readOffset;
    std::memcpy(out, data + readOffset, first);
    std::memcpy(out + first, data, length - first);
    if (!peek)
        readOffset = (readOffset + length) % lengthAllocated;
    return true;
}

void ByteQueue::IncrementReadOffset(unsigned length)
{
    const unsigned held = GetBytesWritten();
    // Clamping keeps the read offset from passing the write offset, which would make stale bytes
    // count as held.
    if (length > held)
        length = held;
    // Before the first write the size is zero and the modulo would divide by it.
    if (lengthAllocated)
        readOffset = (readOffset + length) % lengthAllocated;
}

void ByteQueue::Print() const
{
    const unsigned held = GetBytesWritten();
    for (unsigned i = 0; i < held; ++i)
        std::printf("%i ", data[(readOffset + i) % lengthAllocated]);
    std::printf("\n");
}

void ByteQueue::Clear()
{
    delete[] data;
    data = nullptr;
    // With the size at zero the next write allocates afresh, so the queue stays usable after
    // clearing.
    readOffset = writeOffset = lengthAllocated = 0;
}

} // namespace DataStructures
