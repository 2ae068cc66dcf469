// An ordered map of keys to data over an ordered list.
#pragma once
#include "DS_OrderedList.h"
#include "NetAssert.h"

namespace DataStructures {

// Keys need only < and ==; anything neither less nor equal counts as greater, which gives the map
// its ascending order.
template <class K>
int defaultMapKeyComparison(const K& a, const K& b)
{
    if (a < b)
        return -1;
    if (a == b)
        return 0;
    return 1;
}

// An ordered list of key/data pairs that remembers the last key it found.
template <class K, class T, int (*KeyCompare)(const K&, const K&) = defaultMapKeyComparison<K>>
class Map {
public:
    struct MapNode {
        K mapNodeKey;
        T mapNodeData;
    };

    bool Has(const K& key)
    {
        // Asking again for the key found last skips the binary search, so Has followed by Get
        // searches once.
        if (cacheHit(key))
            return true;
        bool objectExists;
        const unsigned index = mapNodeList.GetIndexFromKey(key, &objectExists);
        if (objectExists)
            remember(key, index);
        return objectExists;
    }

    // The key must be present.
    T& Get(const K& key) { return mapNodeList[GetIndexAtKey(key)].mapNodeData; }

    // The index holds only until a Set that inserts or a Pop, since both shift the entries behind
    // the affected one.
    unsigned GetIndexAtKey(const K& key)
    {
        if (cacheHit(key))
            return lastSearchIndex;
        bool objectExists;
        const unsigned index = mapNodeList.GetIndexFromKey(key, &objectExists);
        NET_ASSERT(objectExists);
        remember(key, index);
        return index;
    }

    void Set(const K& key, const T& data)
    {
        if (cacheHit(key)) {
            mapNodeList[lastSearchIndex].mapNodeData = data;
            return;
        }
        bool objectExists;
        unsigned index = mapNodeList.GetIndexFromKey(key, &objectExists);
        // The search has just settled whether the key is present, so the Insert below cannot be
        // refused and returns a real index.
        if (objectExists)
            mapNodeList[index].mapNodeData = data;
        else
            index = mapNodeList.Insert(key, MapNode{key, data});
        // An insertion may have moved the pair cached before; remembering this key replaces that
        // outdated index.
        remember(key, index);
    }

    // Removes the key, which must be present, and returns its data.
    T Pop(const K& key)
    {
        bool objectExists;
        const unsigned index = mapNodeList.GetIndexFromKey(key, &objectExists);
        NET_ASSERT(objectExists);
        // The data is copied out first because removal moves the next entries over this slot.
        T data = mapNodeList[index].mapNodeData;
        mapNodeList.RemoveAtIndex(index);
        // Entries behind the removed one moved down, so the cached index could now name another
        // key's pair.
        lastSearchIndexValid = false;
        return data;
    }

    void Clear()
    {
        lastSearchIndexValid = false;
        mapNodeList.Clear();
    }

    unsigned Size() const { return mapNodeList.Size(); }
    T& operator[](unsigned index) { return mapNodeList[index].mapNodeData; }
    const K& GetKeyAtIndex(unsigned index) const { return mapNodeList[index].mapNodeKey; }

private:
    // Lets the ordered list compare a bare key with a whole pair, so searches need no dummy data.
    static int nodeComparison(const K& key, const MapNode& node) { return KeyCompare(key, node.mapNodeKey); }

    // The flag is tested first because lastSearchKey holds a mere default value until something is
    // remembered, and an outdated one after Pop or Clear.
    bool cacheHit(const K& key) const { return lastSearchIndexValid && KeyCompare(key, lastSearchKey) == 0; }
    void remember(const K& key, unsigned index)
    {
        lastSearchKey = key;
        lastSearchIndex = index;
        lastSearchIndexValid = true;
    }

    OrderedList<K, MapNode, &Map::nodeComparison> mapNodeList;
    K lastSearchKey{};
    unsigned lastSearchIndex = 0;
    bool lastSearchIndexValid = false;
};

} // namespace DataStructures
