// The registry of remote procedure handlers a peer calls by name or index.
#pragma once
#include "PlayerID.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Net {

class BitStream;
class NetPeerInterface;

// What a remote procedure call's handler receives. The argument bits start at bit 0 of args
// (left-aligned), whatever their count.
struct RPCInvocation {
    unsigned char* args;          // null when the call carried no arguments
    std::uint32_t argBits;
    PlayerID sender;
    NetPeerInterface* recipient;
    BitStream* reply;             // empty; sent back when the caller blocks on the call
};

// Handlers of remote procedure calls: plain ones get the invocation, member ones also the object
// that the call's network id names.
typedef void (*RPCHandler)(RPCInvocation* invocation);
typedef void (*MemberRPCHandler)(void* object, RPCInvocation* invocation);

struct RPCEntry {
    char* name = nullptr;               // own heap copy
    RPCHandler handler = nullptr;       // null in entries learnt from a mapping
    MemberRPCHandler memberHandler = nullptr;
    bool isMember = false;
};

// Names of remote procedure calls by index (0..254). A removal leaves a hole that the next new
// name fills, so indices of the other names never move. Every operation takes the registry's own
// lock, so another thread may read names (CopyNameAt) while its owner adds and removes them; the
// entries GetEntryAt and GetEntryByName hand out are for the thread that adds and removes.
class RPCRegistry {
public:
    static constexpr std::uint8_t kNoIndex = 255;
    static constexpr unsigned kMaxIndices = 255;

    RPCRegistry() = default;
    ~RPCRegistry();
    RPCRegistry(const RPCRegistry&) = delete;
    RPCRegistry& operator=(const RPCRegistry&) = delete;

    // An existing name keeps its entry and handler. kNoIndex when all indices are taken.
    std::uint8_t Add(const char* name, RPCHandler handler);
    std::uint8_t AddMember(const char* name, MemberRPCHandler handler);
    // A handler-less entry for a name at the index another system gave it.
    void AddAtIndex(const char* name, std::uint8_t index);
    void Remove(const char* name);
    std::uint8_t GetIndexFromName(const char* name) const;
    RPCEntry* GetEntryByName(const char* name) const;
    RPCEntry* GetEntryAt(unsigned index) const;
    // The name at the index, cut to fit the buffer; false (and an empty buffer) when there is none.
    bool CopyNameAt(unsigned index, char* buffer, std::size_t bufferBytes) const;
    void Clear();
    unsigned Count() const;

private:
    std::uint8_t Insert(const char* name, RPCHandler handler, MemberRPCHandler memberHandler, bool isMember);
    std::uint8_t FindIndex(const char* name) const;
    void Reserve(unsigned slots);
    void FreeAll();
    static void FreeEntry(RPCEntry* entry);

    mutable std::mutex mutex;
    RPCEntry** items = nullptr;
    unsigned capacity = 0;
    unsigned count = 0;
};

} // namespace Net
