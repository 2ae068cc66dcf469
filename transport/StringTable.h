// The table of well-known strings sent as a one-byte index.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Net {

class BitStream;

// Well-known strings sent as a one-byte index when both sides registered them, and compressed
// otherwise. Process-wide, created by the first reference.
class StringTable {
public:
    using StringTableType = std::uint8_t;

    static StringTable* Instance() { return instance; }
    static void AddReference();
    static void RemoveReference();

    // With copyString the table keeps a private copy; otherwise the caller keeps the string alive.
    void AddString(const char* str, bool copyString);
    void EncodeString(const char* input, int maxCharsToWrite, BitStream* output);
    bool DecodeString(char* output, int maxCharsToWrite, BitStream* input);

    unsigned Size() const { return orderedStringList.Size(); }

    ~StringTable();

private:
    StringTable() = default;

    struct Entry {
        const char* str;
        std::unique_ptr<char[]> ownedCopy;
    };
    // Sorted by strcmp; an entry's index is its position.
    struct OrderedStrings {
        std::vector<Entry> entries;
        unsigned Size() const { return static_cast<unsigned>(entries.size()); }
    } orderedStringList;

    // Index of str, or -1.
    int Find(const char* str) const;

    static StringTable* instance;
    static int referenceCount;
};

} // namespace Net
