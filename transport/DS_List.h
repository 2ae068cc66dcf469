// An array list with doubling growth.
#pragma once
#include "NetAssert.h"

#include <algorithm>

namespace DataStructures {

// An array list that grows to 16 entries and then doubles.
template <class T>
class List {
public:
    List() = default;
    ~List() { delete[] listArray; }
    List(const List& other) { copyFrom(other); }
    List& operator=(const List& other)
    {
        // Without this check, self-assignment would delete the very elements it is about to copy.
        if (this != &other) {
            delete[] listArray;
            // The fields are reset first because copyFrom returns at once for an empty source and
            // would leave them describing the deleted array.
            listArray = nullptr;
            listSize = allocationSize = 0;
            copyFrom(other);
        }
        return *this;
    }

    T& operator[](unsigned index)
    {
        NET_ASSERT(index < listSize);
        return listArray[index];
    }
    const T& operator[](unsigned index) const
    {
        NET_ASSERT(index < listSize);
        return listArray[index];
    }
    unsigned Size() const { return listSize; }

    void Insert(const T& item)
    {
        // From empty the storage goes 16, 32, 64. A copied list has storage for exactly its size,
        // so a copy of 5 entries grows to 10.
        if (listSize == allocationSize)
            reallocate(allocationSize == 0 ? 16 : allocationSize * 2);
        listArray[listSize++] = item;
    }

    void InsertAtIndex(const T& item, unsigned index)
    {
        NET_ASSERT(index <= listSize);
        if (listSize == allocationSize)
            reallocate(allocationSize == 0 ? 16 : allocationSize * 2);
        // Entries shift up one slot starting from the last, so none is overwritten before it has
        // moved. When index equals listSize nothing moves and the item is appended.
        std::move_backward(listArray + index, listArray + listSize, listArray + listSize + 1);
        listArray[index] = item;
        ++listSize;
    }

    void RemoveAtIndex(unsigned index)
    {
        if (index >= listSize)
            return;
        // Later entries move down one slot, which keeps their order. The slot past the new end
        // still holds an object until it is overwritten or the storage is freed.
        std::move(listArray + index + 1, listArray + listSize, listArray + index);
        --listSize;
    }

    // Removes the first count entries (all of them when count is larger) in one move.
    void RemoveFirst(unsigned count)
    {
        count = std::min(count, listSize);
        std::move(listArray + count, listArray + listSize, listArray);
        listSize -= count;
    }

    // Overwrites index, or extends the list to it, filling the gap with filler.
    void Replace(const T& item, const T& filler, unsigned index)
    {
        if (index < listSize) {
            listArray[index] = item;
            return;
        }
        // Storage grows to just index + 1 here, without doubling. On an empty list, index 20
        // allocates 21 entries, puts filler in 0 to 19 and makes the size 21.
        if (index >= allocationSize)
            reallocate(index + 1);
        for (unsigned i = listSize; i < index; ++i)
            listArray[i] = filler;
        listArray[index] = item;
        listSize = index + 1;
    }

    // Keeps up to 512 entries of storage so that lists emptied every update do not reallocate.
    void Clear(bool keepStorage = false)
    {
        // Only the count drops: elements in kept storage are not destroyed, so what they own lives
        // on until they are overwritten.
        listSize = 0;
        if (allocationSize > 512 && !keepStorage) {
            delete[] listArray;
            listArray = nullptr;
            allocationSize = 0;
        }
    }

    unsigned AllocationSize() const { return allocationSize; }

private:
    void reallocate(unsigned count)
    {
        // The new entries are default-constructed and then assigned, so T needs both operations.
        // The count must be at least listSize.
        T* grown = new T[count];
        for (unsigned i = 0; i < listSize; ++i)
            grown[i] = listArray[i];
        delete[] listArray;
        listArray = grown;
        allocationSize = count;
    }
    void copyFrom(const List& other)
    {
        if (other.listSize == 0)
            return;
        listArray = new T[other.listSize];
        for (unsigned i = 0; i < other.listSize; ++i)
            listArray[i] = other.listArray[i];
        listSize = allocationSize = other.listSize;
    }

    T* listArray = nullptr;
    unsigned listSize = 0;
    unsigned allocationSize = 0;
};

} // namespace DataStructures
