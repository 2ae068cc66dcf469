// StringTable: registering well-known strings and sending them as an index or compressed.
#include "StringTable.h"

#include "BitStream.h"
#include "NetAssert.h"
#include "StringCompressor.h"

#include <algorithm>
#include <cstring>

namespace Net {

// Sends a registered string as a one bit and its 8-bit index, and any other as a zero bit and its
// compressed form. Entries stay in strcmp order, so lookups are binary searches. Both ends must
// register the same set before exchanging strings, in whatever order. The fallback uses
// StringCompressor's instance, so a reference to that must be held as well.
StringTable* StringTable::instance = nullptr;
int StringTable::referenceCount = 0;

StringTable::~StringTable() = default;

void StringTable::AddReference()
{
    if (++referenceCount == 1)
        instance = new StringTable;
}

void StringTable::RemoveReference()
{
    NET_ASSERT(referenceCount > 0);
    if (--referenceCount == 0) {
        delete instance;
        instance = nullptr;
    }
}

int StringTable::Find(const char* str) const
{
    const auto& e = orderedStringList.entries;
    auto it = std::lower_bound(e.begin(), e.end(), str,
                               [](const Entry& entry, const char* s) { return std::strcmp(entry.str, s) < 0; });
    // lower_bound gives the first entry not less than str, which may be a different string.
    if (it == e.end() || std::strcmp(it->str, str) != 0)
        return -1;
    return static_cast<int>(it - e.begin());
}

void StringTable::AddString(const char* str, bool copyString)
{
    // A duplicate changes nothing, so the first registration also decides who owns the text.
    if (Find(str) >= 0)
        return;
    Entry entry{str, nullptr};
    if (copyString) {
        const std::size_t n = std::strlen(str) + 1;
        entry.ownedCopy = std::make_unique<char[]>(n);
        std::memcpy(entry.ownedCopy.get(), str, n);
        // When the vector moves entries, the heap block stays put, so this pointer remains valid.
        entry.str = entry.ownedCopy.get();
    }
    auto& e = orderedStringList.entries;
    auto it = std::lower_bound(e.begin(), e.end(), str,
                               [](const Entry& en, const char* s) { return std::strcmp(en.str, s) < 0; });
    // Inserting shifts later indexes: adding "a" moves "b" from 0 to 1.
    e.insert(it, std::move(entry));
    // The index travels in 8 bits and 255 is never used.
    NET_ASSERT(orderedStringList.Size() < (StringTableType)-1);
}

void StringTable::EncodeString(const char* input, int maxCharsToWrite, BitStream* output)
{
    // Null must not reach strcmp; the compressor accepts it.
    const int index = input ? Find(input) : -1;
    if (index >= 0) {
        output->WriteOneBit();
        output->Write(static_cast<std::uint8_t>(index));
        return;
    }
    output->WriteZeroBit();
    StringCompressor::Instance()->EncodeString(input, maxCharsToWrite, output, 0);
}

bool StringTable::DecodeString(char* output, int maxCharsToWrite, BitStream* input)
{
    NET_ASSERT(maxCharsToWrite>0);
    bool known = false;
    if (!input->Read(known))
        return false;
    if (!known)
        return StringCompressor::Instance()->DecodeString(output, maxCharsToWrite, input, 0);
    std::uint8_t index = 0;
    if (!input->Read(index))
        return false;
    if (index >= orderedStringList.Size())
        return false;
    std::strncpy(output, orderedStringList.entries[index].str, static_cast<std::size_t>(maxCharsToWrite));
    // strncpy adds no terminator when the text fills the buffer.
    output[maxCharsToWrite - 1] = 0;
    return true;
}

} // namespace Net
