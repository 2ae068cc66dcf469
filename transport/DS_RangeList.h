// Lists of disjoint value ranges and their wire form, as acknowledgements use them.
#pragma once
#include "BitStream.h"
#include "DS_OrderedList.h"
#include "NetAssert.h"

namespace DataStructures {

template <class R>
struct RangeNode {
    R minIndex;
    R maxIndex;
};

template <class R>
int RangeNodeComp(const R& value, const RangeNode<R>& node)
{
    if (value < node.minIndex)
        return -1;
    if (value == node.minIndex)
        return 0;
    return 1;
}

// Sorted, disjoint, non-touching ranges of unsigned values, as acknowledgements travel.
template <class R>
class RangeList {
public:
    void Insert(R value)
    {
        const long long v = value; // wide, so the type's largest value needs no special case
        bool startsHere;
        const unsigned b = ranges.GetIndexFromKey(value, &startsHere);
        if (startsHere || (b > 0 && v <= static_cast<long long>(ranges[b - 1].maxIndex)))
            return;
        const bool joinsNext = b < ranges.Size() && static_cast<long long>(ranges[b].minIndex) == v + 1;
        if (b > 0 && static_cast<long long>(ranges[b - 1].maxIndex) + 1 == v) {
            ranges[b - 1].maxIndex = value;
            if (joinsNext) {
                ranges[b - 1].maxIndex = ranges[b].maxIndex;
                ranges.RemoveAtIndex(b);
            }
            return;
        }
        if (joinsNext) {
            ranges[b].minIndex = value;
            return;
        }
        ranges.Insert(value, RangeNode<R>{value, value});
    }

    // Writes as many ranges as fit maxBits after their packed count; returns the bits counted.
    int Serialize(Net::BitStream* out, int maxBits, bool clearSerialized)
    {
        NET_ASSERT(ranges.Size() < (unsigned short)-1);
        Net::BitStream scratch;
        int bits = 0;
        unsigned taken = 0;
        for (; taken < ranges.Size() && bits + 49 <= maxBits; ++taken) {
            const RangeNode<R>& range = ranges[taken];
            const bool single = range.minIndex == range.maxIndex;
            scratch.Write(single);
            scratch.Write(range.minIndex);
            if (single) {
                bits += 17;
            } else {
                scratch.Write(range.maxIndex);
                bits += 33;
            }
        }
        const int before = out->GetWritePosition();
        out->WritePacked(static_cast<std::uint16_t>(taken));
        out->Write(&scratch, scratch.GetUsedBitCount());
        if (clearSerialized)
            ranges.RemoveFirst(taken);
        return bits + (out->GetWritePosition() - before - scratch.GetUsedBitCount());
    }

    // Reads ranges as sent, without merging or sorting; false for a short or inverted range.
    bool Deserialize(Net::BitStream* in)
    {
        ranges.Clear(true);
        std::uint16_t count;
        if (!in->ReadPacked(count))
            return false;
        for (unsigned i = 0; i < count; ++i) {
            bool single;
            R minIndex, maxIndex;
            if (!in->Read(single) || !in->Read(minIndex))
                return false;
            if (single) {
                maxIndex = minIndex;
            } else if (!in->Read(maxIndex) || maxIndex < minIndex) {
                return false;
            }
            ranges.InsertAtEnd(RangeNode<R>{minIndex, maxIndex});
        }
        return true;
    }

    void Clear() { ranges.Clear(); }
    unsigned Size() const { return ranges.Size(); }
    const RangeNode<R>& operator[](unsigned index) const { return ranges[index]; }

private:
    OrderedList<R, RangeNode<R>, RangeNodeComp<R>> ranges;
};

} // namespace DataStructures
