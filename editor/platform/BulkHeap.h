#pragma once

namespace platform {

// While one lives, the heap grows in large steps backed by transparent huge pages where the
// kernel allows them, and is not handed back in between. Loading an installation builds tens of
// megabytes of small objects: touching each fresh 4 KiB page costs a fault, and on virtual
// machines the faults alone took about half the load. When it ends the heap is trimmed again
// beyond a few megabytes. The huge pages serve the heap of the main thread (the other threads'
// arenas are left as they are), so the bulk should be allocated there.
class BulkHeap {
public:
    BulkHeap();
    ~BulkHeap();
    BulkHeap(const BulkHeap&) = delete;
    BulkHeap& operator=(const BulkHeap&) = delete;
};

} // namespace platform
