#pragma once

namespace platform {

// While one lives, the heap grows in large steps backed by transparent huge pages where the
// kernel allows them, and is not handed back in between. Loading an installation builds tens of
// megabytes of small objects: touching each fresh 4 KiB page costs a fault, and on virtual
// machines the faults alone took about half the load. Settings go back to the defaults when
// it ends. Only the thread that creates it should allocate in bulk: the other threads' arenas
// are left as they are.
class BulkHeap {
public:
    BulkHeap();
    ~BulkHeap();
    BulkHeap(const BulkHeap&) = delete;
    BulkHeap& operator=(const BulkHeap&) = delete;
};

} // namespace platform
