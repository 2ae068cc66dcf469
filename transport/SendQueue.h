// The queue of messages one reliability layer has yet to send at one priority.
#pragma once
#include "DS_Queue.h"
#include "InternalPacket.h"
#include "InternalPacketPool.h"

#include <cstdint>

namespace Net {

// The bytes of one message split for sending, shared by its parts: the parts point into them
// rather than holding copies. Freed with the last part; parts live on the update thread only.
struct SplitMessageBytes {
    unsigned char* bytes; // new[]
    std::uint32_t parts;  // parts not yet released
};

// Frees what a message record holds (its payload, or its part's share of a split message's bytes)
// and gives the record back to the pool.
void ReleaseMessageRecord(InternalPacketPool& pool, InternalPacket* record);

// Messages waiting to be sent, first in, first out, as one queue of records. A split message
// waits as one entry, and each part's record is made only as the part comes to the head, so
// queueing a message of any size costs no time and no memory per part. The head is always a
// made record.
class SendQueue {
public:
    SendQueue() = default;
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // The pool records come from and go back to; set before anything is queued.
    void SetPool(InternalPacketPool* recordPool) { pool = recordPool; }
    // Records waiting, each part of a split message counted.
    unsigned Size() const { return count; }
    void Push(InternalPacket* record);
    // Queues every part of a split message. whole carries the parts' fields (splitId, splitCount,
    // ordering) and the message's bit length; its payload is shared's bytes. Parts are blockBytes
    // long but the last. The queue keeps whole until its last part is made.
    void PushSplit(InternalPacket* whole, SplitMessageBytes* shared, std::uint32_t blockBytes);
    InternalPacket* Peek() const { return head; }
    InternalPacket* Pop();
    // Frees every record and part still waiting.
    void Clear();

private:
    struct Entry {
        InternalPacket* record;     // a message, or the whole of a split one
        std::uint32_t blockBytes;   // 0 for a message that is not split
        std::uint32_t nextPart;     // of a split one: the next part to make
    };
    void MakeHead();

    InternalPacketPool* pool = nullptr;
    DataStructures::Queue<Entry> entries;
    InternalPacket* head = nullptr;
    unsigned count = 0;
};

} // namespace Net
