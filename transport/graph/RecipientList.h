// The list of systems a routed message goes to.
#pragma once
#include "transport/BitStream.h"
#include "transport/DS_List.h"
#include "transport/PlayerID.h"

namespace Net {

// The systems a routed message goes to, in insertion order (duplicates allowed). Its stream and
// file form: a 16-bit count, then per entry the 4 address bytes as stored and the 16-bit port.
class RecipientList {
public:
    RecipientList() = default;
    explicit RecipientList(PlayerID recipient) { AddRecipient(recipient); }

    void AddRecipient(PlayerID recipient) { list.Insert(recipient); }
    // Removes the first equal entry; the rest keep their order.
    bool RemoveRecipient(PlayerID recipient);
    unsigned Count() const { return list.Size(); }
    PlayerID At(unsigned index) const { return list[index]; }
    const DataStructures::List<PlayerID>& GetList() const { return list; }
    void Clear() { list.Clear(); }
    bool Contains(PlayerID recipient) const;
    void Shuffle();

    void WriteTo(BitStream& out) const;
    // False, with the list unchanged, when the count cannot be read; false with an empty list
    // when the entries end early.
    bool ReadFrom(BitStream& in);
    bool SaveToFile(const char* path) const;
    // False when the file cannot be opened or is empty; otherwise true whatever its content.
    bool LoadFromFile(const char* path);

private:
    DataStructures::List<PlayerID> list;
};

} // namespace Net
