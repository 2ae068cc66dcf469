// LightweightDatabaseClient: writing query, update and remove requests to a database server.
#include "LightweightDatabaseClient.h"

#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/StringCompressor.h"

namespace Net {

// Builds the database requests in a local BitStream and sends them reliably and in order. Each
// request method first has writeHeader put down the message id, table name and optional password,
// then appends its own fields and passes the stream to send. OnAdded has to have stored a peer
// before that: without one writeHeader fails and the request ends with no error to the caller. The
// field order is the contract with the server's reader, so a change here needs the same change
// there.
void LightweightDatabaseClient::OnAdded(NetPeerInterface* attachedTo)
{
    peer = attachedTo;
}

PluginReceiveResult LightweightDatabaseClient::OnReceive(NetPeerInterface*, Packet*)
{
    // Nothing is consumed here, so query replies and error ids go on to the application.
    return PLUGIN_PASS;
}

bool LightweightDatabaseClient::writeHeader(BitStream* out, std::uint8_t messageId, const char* tableName,
                                            const char* password) const
{
    // Checked before the first write, so a refused request leaves the stream empty, and send,
    // which uses peer unchecked, is not reached.
    if (!tableName || !tableName[0] || !peer)
        return false;
    StringCompressor* compressor = StringCompressor::Instance();
    out->Write(messageId);
    compressor->EncodeString(tableName, kDatabaseNameChars, out, 0);
    // Null and an empty password both go out as a false flag with no text after it.
    const bool hasPassword = password && password[0];
    out->Write(hasPassword);
    if (hasPassword)
        compressor->EncodeString(password, kDatabaseNameChars, out, 0);
    return true;
}

void LightweightDatabaseClient::send(BitStream* out, PlayerID target, bool broadcast)
{
    peer->Send(out, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, target, broadcast);
}

void LightweightDatabaseClient::QueryTable(const char* tableName, const char* queryPassword,
                                           const std::uint32_t* columnSubset, std::uint8_t numColumnSubset,
                                           const DatabaseFilter* filters, std::uint8_t numFilters,
                                           const std::uint32_t* rowIds, std::uint8_t numRowIds, PlayerID target,
                                           bool broadcast)
{
    BitStream out;
    if (!writeHeader(&out, ID_DATABASE_QUERY_REQUEST, tableName, queryPassword))
        return;
    // A missing array sends a count of 0, never elements it does not have.
    const std::uint8_t columnCount = columnSubset ? numColumnSubset : 0;
    out.Write(columnCount);
    for (unsigned i = 0; i < columnCount; ++i)
        out.Write(columnSubset[i]);
    const std::uint8_t filterCount = filters ? numFilters : 0;
    out.Write(filterCount);
    for (unsigned i = 0; i < filterCount; ++i)
        filters[i].Serialize(&out);
    const std::uint8_t rowCount = rowIds ? numRowIds : 0;
    out.Write(rowCount);
    for (unsigned i = 0; i < rowCount; ++i)
        out.Write(rowIds[i]);
    send(&out, target, broadcast);
}

void LightweightDatabaseClient::UpdateRow(const char* tableName, const char* updatePassword,
                                          RowUpdateMode updateMode, bool hasRowId, std::uint32_t rowId,
                                          const CellUpdate* cellUpdates, std::uint8_t numCellUpdates,
                                          PlayerID target, bool broadcast)
{
    // An update without cells sends nothing, so it cannot serve to add an empty row.
    if (!cellUpdates || numCellUpdates == 0)
        return;
    BitStream out;
    if (!writeHeader(&out, ID_DATABASE_UPDATE_ROW, tableName, updatePassword))
        return;
    out.Write(static_cast<std::uint8_t>(updateMode));
    // The row id follows only when the flag is true; the receiver reads the flag first to know
    // whether to expect it.
    out.Write(hasRowId);
    if (hasRowId)
        out.Write(rowId);
    out.Write(numCellUpdates);
    for (unsigned i = 0; i < numCellUpdates; ++i)
        cellUpdates[i].Serialize(&out);
    send(&out, target, broadcast);
}

void LightweightDatabaseClient::RemoveRow(const char* tableName, const char* removePassword, std::uint32_t rowId,
                                          PlayerID target, bool broadcast)
{
    BitStream out;
    if (!writeHeader(&out, ID_DATABASE_REMOVE_ROW, tableName, removePassword))
        return;
    out.Write(rowId);
    send(&out, target, broadcast);
}

} // namespace Net
