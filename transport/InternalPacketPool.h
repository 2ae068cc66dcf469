// A pool of reusable message records for one reliability layer.
#pragma once
#include "DS_Queue.h"
#include "InternalPacket.h"

// Free message records of one reliability layer, reused first in, first out, so that steady
// traffic does not allocate a record per message. Records keep whatever their last user left
// in them; the pool never frees one until FreeAllRecords.
class InternalPacketPool {
public:
    InternalPacketPool();
    ~InternalPacketPool();
    InternalPacketPool(const InternalPacketPool&) = delete;
    InternalPacketPool& operator=(const InternalPacketPool&) = delete;

    InternalPacket* GetRecord();
    // The caller has already freed or handed on the payload. Null is ignored.
    void ReleaseRecord(InternalPacket* record);
    void FreeAllRecords();
    unsigned Size() const { return pool.Size(); }

private:
    DataStructures::Queue<InternalPacket*> pool;
};
