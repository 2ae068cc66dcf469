// RPCRegistry: adding, finding and removing remote procedures by name and index.
#include "RPCRegistry.h"

#include <algorithm>
#include <cstring>

namespace Net {

namespace {

// Keeps named handlers in a growable array of heap entries, where an entry's position is its
// index. Insert and AddAtIndex fill slots, Remove frees an entry and leaves a null slot, and
// lookups step over such holes. The public operations hold the mutex, Add and AddMember through
// Insert, while FindIndex, Reserve, FreeAll and FreeEntry take no lock themselves. The mutex is
// not recursive, so those helpers must not call a locking method. Each entry owns its name, copied
// here and freed in FreeEntry.
char* copyName(const char* name)
{
    const std::size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}

} // namespace

RPCRegistry::~RPCRegistry()
{
    FreeAll();
    delete[] items;
}

void RPCRegistry::FreeEntry(RPCEntry* entry)
{
    if (!entry)
        return;
    delete[] entry->name;
    delete entry;
}

// Copies only the first count pointers; slots from count up to capacity stay uninitialised, so
// whoever raises count must fill them first.
void RPCRegistry::Reserve(unsigned slots)
{
    if (slots <= capacity)
        return;
    auto** grown = new RPCEntry*[slots];
    for (unsigned i = 0; i < count; ++i)
        grown[i] = items[i];
    delete[] items;
    items = grown;
    capacity = slots;
}

std::uint8_t RPCRegistry::Add(const char* name, RPCHandler handler)
{
    return Insert(name, handler, nullptr, false);
}

std::uint8_t RPCRegistry::AddMember(const char* name, MemberRPCHandler handler)
{
    return Insert(name, nullptr, handler, true);
}

std::uint8_t RPCRegistry::Insert(const char* name, RPCHandler handler, MemberRPCHandler memberHandler, bool isMember)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t existing = FindIndex(name);
    if (existing != kNoIndex)
        return existing;
    unsigned index = 0;
    // Takes the lowest hole, or count when there is none. With A, B, C at 0, 1, 2 and B removed,
    // the next new name gets 1, and the one after it gets 3.
    while (index < count && items[index])
        ++index;
    if (index >= kMaxIndices)
        return kNoIndex; // 255 names already: the index would read as "none"
    auto* entry = new RPCEntry;
    entry->name = copyName(name);
    entry->handler = handler;
    entry->memberHandler = memberHandler;
    entry->isMember = isMember;
    // Only an append can need room; a filled hole leaves count as it is. Capacity starts at 16 and
    // doubles.
    if (index == count) {
        if (count == capacity)
            Reserve(capacity == 0 ? 16 : capacity * 2);
        ++count;
    }
    items[index] = entry;
    return static_cast<std::uint8_t>(index);
}

void RPCRegistry::AddAtIndex(const char* name, std::uint8_t index)
{
    if (!name || index >= kMaxIndices)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t existing = FindIndex(name);
    if (existing == index)
        return;
    // The name sits at another index, so it moves. Its old entry is freed together with its
    // handler, and the old slot becomes a hole.
    if (existing != kNoIndex) {
        FreeEntry(items[existing]);
        items[existing] = nullptr;
    }
    auto* entry = new RPCEntry;
    entry->name = copyName(name);
    // Whatever name held this slot is replaced, since the given index wins.
    if (index < count) {
        FreeEntry(items[index]);
        items[index] = entry;
        return;
    }
    Reserve(static_cast<unsigned>(index) + 1);
    // The skipped slots must be null, because lookups and FreeAll read every slot below count.
    // With count 2 and index 5, slots 2 to 4 become holes and count becomes 6.
    for (unsigned i = count; i < index; ++i)
        items[i] = nullptr;
    items[index] = entry;
    count = static_cast<unsigned>(index) + 1;
}

void RPCRegistry::Remove(const char* name)
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t index = FindIndex(name);
    if (index == kNoIndex)
        return;
    FreeEntry(items[index]);
    items[index] = nullptr;
}

std::uint8_t RPCRegistry::GetIndexFromName(const char* name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return FindIndex(name);
}

std::uint8_t RPCRegistry::FindIndex(const char* name) const
{
    if (!name)
        return kNoIndex;
    for (unsigned i = 0; i < count && i < kMaxIndices; ++i)
        if (items[i] && std::strcmp(items[i]->name, name) == 0)
            return static_cast<std::uint8_t>(i);
    return kNoIndex;
}

RPCEntry* RPCRegistry::GetEntryByName(const char* name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint8_t index = FindIndex(name);
    return index == kNoIndex ? nullptr : items[index];
}

RPCEntry* RPCRegistry::GetEntryAt(unsigned index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return index < count ? items[index] : nullptr;
}

bool RPCRegistry::CopyNameAt(unsigned index, char* buffer, std::size_t bufferBytes) const
{
    if (!buffer || bufferBytes == 0)
        return false;
    buffer[0] = '\0';
    std::lock_guard<std::mutex> lock(mutex);
    if (index >= count || !items[index])
        return false;
    // One byte is kept for the terminator: a buffer of 4 bytes receives "abc" from "abcdef".
    const std::size_t length = std::min(std::strlen(items[index]->name), bufferBytes - 1);
    std::memcpy(buffer, items[index]->name, length);
    buffer[length] = '\0';
    return true;
}

unsigned RPCRegistry::Count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

void RPCRegistry::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    FreeAll();
}

void RPCRegistry::FreeAll()
{
    for (unsigned i = 0; i < count; ++i)
        FreeEntry(items[i]);
    count = 0;
    if (capacity > 512) {
        delete[] items;
        items = nullptr;
        capacity = 0;
    }
}

} // namespace Net
