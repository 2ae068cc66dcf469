// A list kept sorted by a compare function, with binary search.
#pragma once
#include "DS_List.h"
#include "NetAssert.h"

namespace DataStructures {

template <class K, class T>
int defaultOrderedListComparison(const K& key, const T& data)
{
    if (key < data)
        return -1;
    if (key == data)
        return 0;
    return 1;
}

// A list kept in ascending order of compare(key, element) (-1, 0 or 1); keys are unique.
template <class K, class T, int (*Compare)(const K&, const T&) = defaultOrderedListComparison<K, T>>
class OrderedList {
public:
    static constexpr unsigned kRefused = 0xFFFFFFFFu;

    // The index of key when found, else the index where it would go.
    unsigned GetIndexFromKey(const K& key, bool* objectExists) const
    {
        if (orderedList.Size() == 0) {
            *objectExists = false;
            return 0;
        }
        int low = 0;
        int high = static_cast<int>(orderedList.Size()) - 1;
        int index = static_cast<int>(orderedList.Size()) / 2;
        for (;;) {
            const int result = Compare(key, orderedList[static_cast<unsigned>(index)]);
            if (result == 0) {
                *objectExists = true;
                return static_cast<unsigned>(index);
            }
            if (result < 0)
                high = index - 1;
            else
                low = index + 1;
            if (low > high) {
                *objectExists = false;
                return static_cast<unsigned>(low);
            }
            index = low + (high - low) / 2;
        }
    }

    bool HasData(const K& key) const
    {
        bool objectExists;
        GetIndexFromKey(key, &objectExists);
        return objectExists;
    }

    // Returns the new element's index, or kRefused when the key is already present.
    unsigned Insert(const K& key, const T& data)
    {
        bool objectExists;
        const unsigned index = GetIndexFromKey(key, &objectExists);
        if (objectExists)
            return kRefused;
        if (index >= orderedList.Size())
            orderedList.Insert(data);
        else
            orderedList.InsertAtIndex(data, index);
        return index;
    }

    // The key must be present.
    unsigned Remove(const K& key)
    {
        bool objectExists;
        const unsigned index = GetIndexFromKey(key, &objectExists);
        NET_ASSERT(objectExists==true);
        orderedList.RemoveAtIndex(index);
        return index;
    }

    // Appends without searching: for callers that read an already ordered sequence.
    void InsertAtEnd(const T& data) { orderedList.Insert(data); }

    void RemoveAtIndex(unsigned index) { orderedList.RemoveAtIndex(index); }
    void RemoveFirst(unsigned count) { orderedList.RemoveFirst(count); }
    void Clear(bool keepStorage = false) { orderedList.Clear(keepStorage); }
    unsigned Size() const { return orderedList.Size(); }
    T& operator[](unsigned index) { return orderedList[index]; }
    const T& operator[](unsigned index) const { return orderedList[index]; }

private:
    List<T> orderedList;
};

} // namespace DataStructures
