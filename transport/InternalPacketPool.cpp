// InternalPacketPool: handing out, taking back and freeing message records.
#include "InternalPacketPool.h"

// Starts with 64 records and allocates another when the queue is empty; released records join the
// queue, so it can grow beyond 64.
InternalPacketPool::InternalPacketPool()
{
    pool.ClearAndReserve(64);
    for (int i = 0; i < 64; ++i)
        pool.Push(new InternalPacket());
}

InternalPacketPool::~InternalPacketPool()
{
    FreeAllRecords();
}

InternalPacket* InternalPacketPool::GetRecord()
{
    if (pool.Size() > 0)
        return pool.Pop();
    return new InternalPacket();
}

void InternalPacketPool::ReleaseRecord(InternalPacket* record)
{
    if (record)
        pool.Push(record);
}

void InternalPacketPool::FreeAllRecords()
{
    // Records still handed out are not in the queue and stay untouched.
    while (pool.Size() > 0)
        delete pool.Pop();
}
