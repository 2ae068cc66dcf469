// A ring-buffer queue that doubles when full.
#pragma once
#include "NetAssert.h"

namespace DataStructures {

// A ring-buffer queue that doubles when a push fills it; never full at rest.
template <class T>
class Queue {
public:
    // head is the first element and tail the slot after the last. Equal offsets mean empty, so the
    // ring must not be left full.
    Queue() : array(new T[16]), allocationSize(16) {}
    ~Queue() { delete[] array; }
    Queue(const Queue& other) { copyFrom(other); }
    Queue& operator=(const Queue& other)
    {
        if (this != &other) {
            delete[] array;
            // copyFrom sets all four fields, so the deleted array's pointer and offsets need no
            // reset here.
            copyFrom(other);
        }
        return *this;
    }

    // When the elements wrap, the two parts are added: with 16 slots, head 14 and tail 3, that is
    // 16 - 14 + 3 = 5.
    unsigned Size() const { return tail >= head ? tail - head : allocationSize - head + tail; }
    unsigned AllocationSize() const { return allocationSize; }

    void Push(const T& item)
    {
        // ClearAndReserve(0) leaves no storage; the first push then brings 16 slots and avoids a
        // modulo by zero.
        if (allocationSize == 0)
            reset(16);
        array[tail] = item;
        tail = (tail + 1) % allocationSize;
        // The 16th element in 16 slots brings tail round to head. Growing at once matters, as the
        // full ring would otherwise read as empty.
        if (tail == head)
            grow();
    }

    void PushFront(const T& item)
    {
        if (allocationSize == 0)
            reset(16);
        // Stepping back from slot 0 wraps to the last slot.
        head = head == 0 ? allocationSize - 1 : head - 1;
        array[head] = item;
        if (tail == head)
            grow();
    }

    // The caller checks that the queue is not empty.
    T Pop()
    {
        NET_ASSERT(head != tail);
        T item = array[head];
        head = (head + 1) % allocationSize;
        return item;
    }
    T& Peek() const
    {
        NET_ASSERT(head != tail);
        return array[head];
    }
    T& operator[](unsigned index) const
    {
        NET_ASSERT(index < Size());
        return array[(head + index) % allocationSize];
    }

    void RemoveAtIndex(unsigned index)
    {
        if (head == tail || index >= Size())
            return;
        // The gap is closed by moving each later element one slot towards the head, so order is
        // kept and the cost grows with the number behind index.
        unsigned at = (head + index) % allocationSize;
        unsigned next = (at + 1) % allocationSize;
        while (next != tail) {
            array[at] = array[next];
            at = next;
            next = (next + 1) % allocationSize;
        }
        tail = tail == 0 ? allocationSize - 1 : tail - 1;
    }

    // Discards the contents; a count of zero also frees the storage.
    void ClearAndReserve(unsigned count) { reset(count); }

    // Shrinks the storage to the smallest power of two above the size.
    void Compress()
    {
        const unsigned size = Size();
        unsigned count = 1;
        // A size of 5 gives 8 slots, 8 gives 16 and 0 gives 1, so at least one slot stays free.
        while (count <= size)
            count <<= 1;
        T* smaller = new T[count];
        for (unsigned i = 0; i < size; ++i)
            smaller[i] = array[(head + i) % allocationSize];
        delete[] array;
        array = smaller;
        allocationSize = count;
        head = 0;
        tail = size;
    }

private:
    void reset(unsigned count)
    {
        delete[] array;
        array = count ? new T[count] : nullptr;
        allocationSize = count;
        head = tail = 0;
    }
    // Called when a push made the ring full: double and lay the elements out from the start.
    void grow()
    {
        T* bigger = new T[allocationSize * 2];
        // Size() would return 0 here because head equals tail, so the loop runs over
        // allocationSize: every slot is in use.
        for (unsigned i = 0; i < allocationSize; ++i)
            bigger[i] = array[(head + i) % allocationSize];
        head = 0;
        tail = allocationSize;
        allocationSize *= 2;
        delete[] array;
        array = bigger;
    }
    void copyFrom(const Queue& other)
    {
        allocationSize = other.allocationSize;
        array = allocationSize ? new T[allocationSize] : nullptr;
        // The copy keeps the source's capacity but is laid out from slot 0, so its tail is simply
        // the size.
        head = 0;
        tail = other.Size();
        for (unsigned i = 0; i < tail; ++i)
            array[i] = other.array[(other.head + i) % other.allocationSize];
    }

    T* array = nullptr;
    unsigned head = 0;
    unsigned tail = 0;
    unsigned allocationSize = 0;
};

} // namespace DataStructures
