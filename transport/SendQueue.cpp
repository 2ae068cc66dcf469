// SendQueue: waiting messages, with split messages cut into parts as they come to the head.
#include "SendQueue.h"

namespace Net {

namespace {

void dropShares(SplitMessageBytes* shared, std::uint32_t n)
{
    shared->parts -= n;
    if (shared->parts == 0) {
        delete[] shared->bytes;
        delete shared;
    }
}

// The whole of a split message leaves the queue; its bytes stay with the parts.
void releaseWhole(InternalPacketPool& pool, InternalPacket* whole)
{
    whole->payload = nullptr;
    whole->splitBytes = nullptr;
    pool.ReleaseRecord(whole);
}

} // namespace

void ReleaseMessageRecord(InternalPacketPool& pool, InternalPacket* record)
{
    if (!record)
        return;
    if (record->splitBytes)
        dropShares(record->splitBytes, 1);
    else
        delete[] record->payload;
    record->payload = nullptr;
    record->splitBytes = nullptr;
    pool.ReleaseRecord(record);
}

SendQueue::~SendQueue()
{
    Clear();
}

void SendQueue::Push(InternalPacket* record)
{
    entries.Push(Entry{record, 0, 0});
    ++count;
    if (!head)
        MakeHead();
}

void SendQueue::PushSplit(InternalPacket* whole, SplitMessageBytes* shared, std::uint32_t blockBytes)
{
    whole->payload = shared->bytes;
    whole->splitBytes = shared;
    entries.Push(Entry{whole, blockBytes, 0});
    count += whole->splitCount;
    if (!head)
        MakeHead();
}

InternalPacket* SendQueue::Pop()
{
    InternalPacket* popped = head;
    if (!popped)
        return nullptr;
    --count;
    const Entry& front = entries.Peek();
    if (front.blockBytes == 0) {
        entries.Pop();
    } else if (front.nextPart == front.record->splitCount) {
        releaseWhole(*pool, front.record);
        entries.Pop();
    }
    head = nullptr;
    MakeHead();
    return popped;
}

void SendQueue::MakeHead()
{
    if (entries.Size() == 0)
        return;
    Entry& front = entries.Peek();
    if (front.blockBytes == 0) {
        head = front.record;
        return;
    }
    const InternalPacket& whole = *front.record;
    const std::uint32_t i = front.nextPart++;
    const std::uint32_t offset = i * front.blockBytes;
    InternalPacket* part = pool->GetRecord();
    *part = whole;
    part->payload = whole.splitBytes->bytes + offset;
    part->bitLength = i + 1 < whole.splitCount ? front.blockBytes * 8 : whole.bitLength - offset * 8;
    part->splitIndex = i;
    head = part;
}

void SendQueue::Clear()
{
    // The head is the one made part of a split message; the parts not made hold their shares of
    // its bytes only in the count.
    if (head && entries.Peek().blockBytes != 0)
        ReleaseMessageRecord(*pool, head);
    head = nullptr;
    while (entries.Size() > 0) {
        const Entry front = entries.Pop();
        if (front.blockBytes == 0) {
            ReleaseMessageRecord(*pool, front.record);
            continue;
        }
        SplitMessageBytes* shared = front.record->splitBytes;
        const std::uint32_t notMade = front.record->splitCount - front.nextPart;
        releaseWhole(*pool, front.record);
        if (notMade > 0)
            dropShares(shared, notMade);
    }
    count = 0;
}

} // namespace Net
