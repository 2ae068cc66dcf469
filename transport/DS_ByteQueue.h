// ByteQueue, a growable ring buffer of bytes.
#pragma once
#include <cstdint>

namespace DataStructures {

// A growable ring buffer of bytes.
class ByteQueue {
public:
    ByteQueue() = default;
    ~ByteQueue() { Clear(); }
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    void WriteBytes(const std::uint8_t* in, unsigned length);
    // False when fewer than length bytes are held; with peek the bytes stay in the queue.
    bool ReadBytes(std::uint8_t* out, unsigned length, bool peek);
    // Drops up to length bytes.
    void IncrementReadOffset(unsigned length);
    unsigned GetBytesWritten() const;
    void Print() const;
    void Clear();

private:
    std::uint8_t* data = nullptr;
    unsigned readOffset = 0;
    unsigned writeOffset = 0;
    unsigned lengthAllocated = 0;
};

} // namespace DataStructures
