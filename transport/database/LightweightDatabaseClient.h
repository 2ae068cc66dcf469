// The client plugin that sends requests to a remote database server.
#pragma once
#include "LightweightDatabaseCommon.h"
#include "transport/PluginInterface.h"

#include <cstdint>

namespace Net {

// Sends database requests to a server's database plugin. Replies arrive as ordinary packets.
class LightweightDatabaseClient final : public PluginInterface {
public:
    LightweightDatabaseClient() = default;
    // Detaching here, not in the base class, happens while the overrides of this class can still
    // be called.
    virtual ~LightweightDatabaseClient() { DetachFromPeers(); }

    // Null arrays count as empty whatever their number says. A null or empty table name, or no
    // peer, means nothing is sent.
    void QueryTable(const char* tableName, const char* queryPassword, const std::uint32_t* columnSubset,
                    std::uint8_t numColumnSubset, const DatabaseFilter* filters, std::uint8_t numFilters,
                    const std::uint32_t* rowIds, std::uint8_t numRowIds, PlayerID target, bool broadcast);
    // rowId is sent only if hasRowId is true. Without cell updates there is no request.
    void UpdateRow(const char* tableName, const char* updatePassword, RowUpdateMode updateMode, bool hasRowId,
                   std::uint32_t rowId, const CellUpdate* cellUpdates, std::uint8_t numCellUpdates, PlayerID target,
                   bool broadcast);
    void RemoveRow(const char* tableName, const char* removePassword, std::uint32_t rowId, PlayerID target,
                   bool broadcast);

    void OnAdded(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;

private:
    bool writeHeader(BitStream* out, std::uint8_t messageId, const char* tableName, const char* password) const;
    void send(BitStream* out, PlayerID target, bool broadcast);

    // Set by OnAdded and not owned; null until then, which makes the requests return without
    // sending.
    NetPeerInterface* peer = nullptr;
};

} // namespace Net
