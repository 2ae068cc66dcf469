// LightweightDatabaseServer: tables and their rules, remote queries, updates and removals, and row expiry.
#include "LightweightDatabaseServer.h"

#include "LightweightDatabaseCommon.h"
#include "TableSerializer.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetAssert.h"
#include "transport/NetPeerInterface.h"
#include "transport/PluginLog.h"
#include "transport/Random.h"
#include "transport/StringCompressor.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

using DataStructures::Table;

namespace Net {

namespace {

// Keeps named tables whose rows remote systems can query, change and remove, within each table's
// rights and passwords and the server's size limits. OnReceive hands a request to the handler of
// its kind, which has readHeader find the table and check the password. Update does the delayed
// work: rows of closed links, closing systems that gave a wrong password, reply accounting and
// pings. Rows are tied to systems by the special id column named here, which remote writes cannot
// touch. Replies and refusals share one way of telling delivery: a message count marked before
// sending and compared later.
constexpr const char* kSystemIdColumn = "__systemId";
constexpr const char* kLastPongColumn = "__lastPingResponseTime";
constexpr const char* kNextPingColumn = "__nextPingSendTime";

// Pings for one row are at least this far apart; pingRound adds up to 999 ms so that rows made
// together drift apart.
constexpr NetTime kPingIntervalMs = 15000;
// Five ping intervals, so a few lost pings or answers do not cost a system its row.
constexpr NetTime kSilenceLimitMs = 75000;
// Least time between two looks at one table; a random 0 to 999 ms comes on top.
constexpr NetTime kPingCheckIntervalMs = 1000;
constexpr std::uint32_t kWrongPasswordBanMs = 1000;
// A refused system that never acknowledges the refusal is closed after this long anyway.
constexpr NetTime kCloseAfterRefusalMs = 2000;

// NetTime wraps: a is later than b when the unsigned difference is below half the range.
bool later(NetTime a, NetTime b)
{
    // Example: a = 5 just after the wrap and b = 0xFFFFFFF0 differ by 21, so a is later. The other
    // way round the difference is far above half the range and the answer is false.
    return a != b && static_cast<NetTime>(a - b) < 0x80000000u;
}

void copyText(char* field, const char* text)
{
    // Zeroing the whole field first does two things: a null text becomes the empty string, and a
    // text cut at kTextBytes - 1 still ends in a zero, which strncpy alone would not write. The
    // field must be kTextBytes long.
    std::memset(field, 0, LightweightDatabaseServer::kTextBytes);
    if (text)
        std::strncpy(field, text, LightweightDatabaseServer::kTextBytes - 1);
}

// The column at index when it still is one of that type; the application may have removed
// columns since the table was made.
bool usable(const Table& table, int index, Table::ColumnType type)
{
    // The test for a negative index comes before the cast: -1, the mark for a column that was not
    // made, would otherwise become a huge index.
    return index >= 0 && static_cast<unsigned>(index) < table.GetColumnCount() &&
           table.GetColumnType(static_cast<unsigned>(index)) == type;
}

bool isSystemsRow(const LightweightDatabaseServer::DatabaseTable& record, const Table::Row* row, PlayerID system)
{
    if (!usable(record.table, record.systemIdColumn, Table::BINARY))
        return false;
    const Table::Cell* cell = row->cells[static_cast<unsigned>(record.systemIdColumn)];
    // The stored size is compared before memcmp reads that many bytes, so a cell of another length
    // is simply no match.
    return !cell->isEmpty && cell->data && cell->value == static_cast<int>(sizeof(PlayerID)) &&
           std::memcmp(cell->data, &system, sizeof(PlayerID)) == 0;
}

// makeRow stamps new rows with their sender when one of these policies is on, and roomFor counts
// the stamp by the same test; the two have to stay in step.
bool hasRowPolicy(const LightweightDatabaseServer::DatabaseTable& record)
{
    return record.oneRowPerSystem || record.ownRowsOnly || record.pingSystems || record.dropOnDisconnect;
}

const char* passwordFor(const LightweightDatabaseServer::DatabaseTable& record, int operation)
{
    // The numbers have to follow the values of Operation, which readHeader casts to int; anything
    // but 0 and 1 gets the remove password.
    switch (operation) {
    case 0:
        return record.queryPassword;
    case 1:
        return record.updatePassword;
    default:
        return record.removePassword;
    }
}

std::uint32_t highPriorityThrough(const TransportStatistics& statistics)
{
    // Sent and still buffered are added so that a message moving from the buffer to the wire
    // leaves the sum alone: 10 sent and 2 buffered give 12, and so do 12 and 0. A newly buffered
    // message makes it 13.
    return statistics.messagesSent[PRIORITY_HIGH] + statistics.messagesInSendBuffer[PRIORITY_HIGH];
}

// Reads a one-byte count and that many ids, so a request can make the list 255 entries long at
// most. On false the list may be partly filled, and the callers drop the whole request.
bool readIds(BitStream* in, std::vector<std::uint32_t>& ids)
{
    std::uint8_t count = 0;
    if (!in->Read(count))
        return false;
    ids.resize(count);
    for (std::uint32_t& id : ids)
        if (!in->Read(id))
            return false;
    return true;
}

// Works for DatabaseFilter and CellUpdate, whose Deserialize reads one entry. An entry that fails
// ends the read, since the start of the next one is then unknown.
template <class Record>
bool readRecords(BitStream* in, std::vector<Record>& records)
{
    std::uint8_t count = 0;
    if (!in->Read(count))
        return false;
    records.resize(count);
    for (Record& record : records)
        if (!record.Deserialize(in))
            return false;
    return true;
}

} // namespace

// The binary search in findTable relies on the entries being in this strcmp order, so a change of
// order has to be made in both places.
int LightweightDatabaseServer::DatabaseTableComp(const char* const& a, const char* const& b)
{
    return std::strcmp(a, b);
}

LightweightDatabaseServer::~LightweightDatabaseServer()
{
    // Detaching comes first so that an attached peer does not call in while the tables are being
    // deleted.
    DetachFromPeers();
    Clear();
}

// ---------------------------------------------------------------------------------------------
// Local functions

Table* LightweightDatabaseServer::AddTable(const char* tableName, bool allowQuery, bool allowUpdate, bool allowRemove,
                                           const char* queryPassword, const char* updatePassword,
                                           const char* removePassword, bool oneRowPerSystem, bool ownRowsOnly,
                                           bool pingSystems, bool dropOnDisconnect, bool autoRowIds)
{
    // The caller gets a pointer into the record, which the server owns: it lasts until
    // RemoveTable, Clear or the destructor. Null means an empty name or one already taken.
    if (!tableName || !tableName[0])
        return nullptr;
    auto* record = new DatabaseTable{};
    copyText(record->tableName, tableName);
    // Names are compared as stored, so two long names that share their first 32 characters are one.
    if (findTable(record->tableName)) {
        delete record;
        return nullptr;
    }
    record->allowQuery = allowQuery;
    record->allowUpdate = allowUpdate;
    record->allowRemove = allowRemove;
    // A password is kept only for a right that is granted. With the right off the field is empty,
    // so readHeader asks for nothing and the handler turns the request down by the right itself.
    copyText(record->queryPassword, allowQuery ? queryPassword : nullptr);
    copyText(record->updatePassword, allowUpdate ? updatePassword : nullptr);
    copyText(record->removePassword, allowRemove ? removePassword : nullptr);
    // The row policies act on rows that remote updates make, so without the update right they are
    // stored as off.
    record->oneRowPerSystem = allowUpdate && oneRowPerSystem;
    record->ownRowsOnly = allowUpdate && ownRowsOnly;
    record->pingSystems = allowUpdate && pingSystems;
    record->dropOnDisconnect = allowUpdate && dropOnDisconnect;
    record->autoRowIds = autoRowIds;
    record->nextRowId = 0;
    // 0 makes pingRound look at the table on its next round.
    record->nextPingCheck = 0;
    // The key is the record's own copy of the name, not the caller's text, so it stays valid for
    // as long as the record does.
    tables.Set(record->tableName, record);

    record->systemIdColumn = oneRowPerSystem || ownRowsOnly || pingSystems || dropOnDisconnect
                                 ? record->table.AddColumn(kSystemIdColumn, Table::BINARY)
                                 : -1;
    // -1 stands for a column that was not made; usable turns it down before it can serve as an
    // index.
    record->lastPongColumn = record->nextPingColumn = -1;
    if (record->pingSystems) {
        record->lastPongColumn = record->table.AddColumn(kLastPongColumn, Table::NUMERIC);
        record->nextPingColumn = record->table.AddColumn(kNextPingColumn, Table::NUMERIC);
    }
    return &record->table;
}

// The map remembers the last key it found, and a key is a pointer: lookups with a caller's
// text search the entries directly so that no pointer to that text stays behind.
LightweightDatabaseServer::DatabaseTable* LightweightDatabaseServer::findTable(const char* tableName)
{
    if (!tableName)
        return nullptr;
    // Binary search over the range from low up to but not including high. With keys a, c, e and
    // the text d: c is smaller, so low becomes 2; e is larger, so high becomes 2; the range is
    // empty and the result is null.
    unsigned low = 0;
    unsigned high = tables.Size();
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        const int order = std::strcmp(tables.GetKeyAtIndex(middle), tableName);
        if (order == 0)
            return tables[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

bool LightweightDatabaseServer::RemoveTable(const char* tableName)
{
    DatabaseTable* record = findTable(tableName);
    if (!record)
        return false;
    // Popped before the delete, because the key in the map points into the record.
    tables.Pop(record->tableName);
    delete record; // the table clears itself
    return true;
}

Table* LightweightDatabaseServer::GetTable(const char* tableName)
{
    DatabaseTable* record = findTable(tableName);
    return record ? &record->table : nullptr;
}

// Gives the first page of the row list; further pages hang on its next pointer. Null for an
// unknown table.
Table::RowPage* LightweightDatabaseServer::GetTableRows(const char* tableName)
{
    Table* table = GetTable(tableName);
    return table ? table->GetRows().GetListHead() : nullptr;
}

// The table has to exist. makeRow draws from the same counter, so ids taken here and automatic ids
// of remote rows come from one sequence.
std::uint32_t LightweightDatabaseServer::GetAndIncrementRowId(const char* tableName)
{
    DatabaseTable* record = findTable(tableName);
    NET_ASSERT(record != nullptr);
    return record->nextRowId++;
}

void LightweightDatabaseServer::Clear()
{
    // The loop deletes only the records; the entries keep stale pointers until the Clear below, so
    // nothing may look up a table in between.
    for (unsigned i = 0; i < tables.Size(); ++i)
        delete tables[i];
    tables.Clear();
}

// ---------------------------------------------------------------------------------------------
// Plugin operations

void LightweightDatabaseServer::Update(NetPeerInterface* peer)
{
    // Takes over the links that OnLinkClosed has reported. Their rows go first, so that pingRound
    // no longer meets rows that are dropped on disconnect.
    const std::vector<PlayerID> closed = closedLinks.Take();
    for (const PlayerID& system : closed)
        removeSystemRows(system);
    closeAnsweredSystems(peer);
    settleReplies(peer);
    pingRound(peer);
}

PluginReceiveResult LightweightDatabaseServer::OnReceive(NetPeerInterface* peer, Packet* packet)
{
    // The first byte is read below, so an empty packet has to leave here.
    if (!packet || packet->length == 0)
        return PLUGIN_PASS;
    switch (packet->data[0]) {
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        // OnLinkClosed may report the same system as well; the second removal then finds no rows
        // and does nothing.
        removeSystemRows(packet->playerId);
        return PLUGIN_PASS;
    case ID_PONG:
        // The pong is only noted; passing it leaves it to the application as well.
        recordPong(packet->playerId);
        return PLUGIN_PASS;
    case ID_DATABASE_QUERY_REQUEST:
    case ID_DATABASE_UPDATE_ROW:
    case ID_DATABASE_REMOVE_ROW:
        // A system that gave a wrong password is only waited for until its link closes.
        if (refused(packet->playerId))
            return PLUGIN_DROP;
        break;
    default:
        break;
    }
    // Requests are dropped whatever their outcome, so the application does not see them even when
    // a handler turned them down.
    switch (packet->data[0]) {
    case ID_DATABASE_QUERY_REQUEST:
        handleQuery(peer, packet);
        return PLUGIN_DROP;
    case ID_DATABASE_UPDATE_ROW:
        handleUpdate(peer, packet);
        return PLUGIN_DROP;
    case ID_DATABASE_REMOVE_ROW:
        handleRemove(peer, packet);
        return PLUGIN_DROP;
    default:
        return PLUGIN_PASS;
    }
}

void LightweightDatabaseServer::OnLinkClosed(NetPeerInterface*, PlayerID system)
{
    // Only queued here; the tables are changed later in Update, not in the middle of the peer's
    // callback.
    closedLinks.Push(system);
}

// ---------------------------------------------------------------------------------------------
// Requests

void LightweightDatabaseServer::reply(NetPeerInterface* peer, PlayerID target, BitStream* out)
{
    peer->Send(out, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, target, false);
}

void LightweightDatabaseServer::replyId(NetPeerInterface* peer, PlayerID target, std::uint8_t id)
{
    BitStream out;
    out.Write(id);
    reply(peer, target, &out);
}

// Reads what the client's writeHeader wrote and returns the table, or null when the request must
// not go on. On success the stream stands at the first field of the operation itself. A header
// that cannot be read ends without a reply; an unknown table, a missing password and a wrong one
// are answered.
LightweightDatabaseServer::DatabaseTable* LightweightDatabaseServer::readHeader(NetPeerInterface* peer,
                                                                                Packet* packet, BitStream* in,
                                                                                Operation operation)
{
    StringCompressor* compressor = StringCompressor::Instance();
    char name[kDatabaseNameChars];
    // Skips the message id, which OnReceive has already used.
    in->SkipBits(8);
    if (!compressor->DecodeString(name, kDatabaseNameChars, in, 0))
        return nullptr;
    DatabaseTable* record = findTable(name);
    if (!record) {
        replyId(peer, packet->playerId, ID_DATABASE_UNKNOWN_TABLE);
        return nullptr;
    }
    const char* expected = passwordFor(*record, static_cast<int>(operation));
    bool hasPassword = false;
    if (!in->Read(hasPassword))
        return nullptr;
    if (hasPassword) {
        char password[kDatabaseNameChars];
        if (!compressor->DecodeString(password, kDatabaseNameChars, in, 0))
            return nullptr;
        // A table without a password accepts a request that brings one.
        if (expected[0] && std::strcmp(expected, password) != 0) {
            refusePassword(peer, packet->playerId);
            return nullptr;
        }
    } else if (expected[0]) {
        // Leaving the password out earns only this answer; a wrong one also leads to a ban and a
        // close through refusePassword.
        replyId(peer, packet->playerId, ID_DATABASE_INCORRECT_PASSWORD);
        return nullptr;
    }
    return record;
}

// Must run before the Send it is to follow: a mark that already counts the message would wait for
// a change that may not come. Without statistics the mark is 0, and deliveryOf reports the link as
// gone for as long as it has none.
LightweightDatabaseServer::SentMark LightweightDatabaseServer::markBefore(NetPeerInterface* peer, PlayerID system)
{
    const TransportStatistics* statistics = peer->GetTrafficStatistics(system);
    return SentMark{system, statistics ? highPriorityThrough(*statistics) : 0};
}

// Sends go through the peer's command queue: the link has taken the marked messages in once its
// high-priority count moved past the mark, and they are acknowledged when it then holds nothing.
LightweightDatabaseServer::Delivery LightweightDatabaseServer::deliveryOf(NetPeerInterface* peer,
                                                                          const SentMark& mark)
{
    const TransportStatistics* statistics = peer->GetTrafficStatistics(mark.system);
    if (!statistics)
        return Delivery::LinkGone;
    // Idle means that nothing waits for an acknowledgement and the send buffers of all priorities
    // are empty. That alone is not enough, as it can also be true before the link has taken the
    // message in.
    bool idle = statistics->messagesWaitingForAck == 0;
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p)
        idle = idle && statistics->messagesInSendBuffer[p] == 0;
    // The count is tested for being different, not larger, so the test also holds across a wrap.
    return idle && highPriorityThrough(*statistics) != mark.queuedBefore ? Delivery::Acknowledged
                                                                          : Delivery::Pending;
}

bool LightweightDatabaseServer::refused(PlayerID system) const
{
    return std::any_of(pendingCloses.begin(), pendingCloses.end(),
                       [&](const PendingClose& pending) { return pending.refusal.system == system; });
}

// The refusal goes out first; the link closes only once the refusal has been acknowledged (or
// after a short while without), so the close never overtakes it. Until then nothing more from
// that system is handled.
void LightweightDatabaseServer::refusePassword(NetPeerInterface* peer, PlayerID sender)
{
    const SentMark mark = markBefore(peer, sender);
    replyId(peer, sender, ID_DATABASE_INCORRECT_PASSWORD);
    peer->AddToBanList(sender.FormatAddress(false), kWrongPasswordBanMs);
    // One entry per system: a further refusal keeps the first mark and deadline, so it cannot push
    // the close back.
    if (!refused(sender))
        pendingCloses.push_back(PendingClose{mark, clock() + kCloseAfterRefusalMs});
}

void LightweightDatabaseServer::closeAnsweredSystems(NetPeerInterface* peer)
{
    for (std::size_t i = 0; i < pendingCloses.size();) {
        const PendingClose& pending = pendingCloses[i];
        const Delivery delivery = deliveryOf(peer, pending.refusal);
        // Example: refused at 10000, the deadline is 12000. A refusal acknowledged at 10300 closes
        // the link on the next call; one still pending closes it once the clock is past 12000.
        const bool close = delivery == Delivery::Acknowledged ||
                           (delivery == Delivery::Pending && later(clock(), pending.deadline));
        if (close)
            peer->CloseConnection(pending.refusal.system, false, 0);
        // The index moves on only when the entry stays, since erase puts the next one in its
        // place. A link that is already gone is forgotten without a close.
        if (close || delivery == Delivery::LinkGone)
            pendingCloses.erase(pendingCloses.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void LightweightDatabaseServer::SetMaxReplyBytes(std::size_t bytes)
{
    // Values above the ceiling are cut to it without notice.
    maxReplyBytes = std::min(bytes, kMaxReplyBytesCeiling);
}

// Replies to one system that are not yet acknowledged add up to at most the reply limit, so a
// system that asks faster than it takes the answers in cannot make the server queue without end.
bool LightweightDatabaseServer::takeReplyRoom(NetPeerInterface* peer, PlayerID target, std::size_t bytes)
{
    // Settled first, so that replies acknowledged since the last Update give back their room.
    settleReplies(peer);
    auto it = std::find_if(repliesInFlight.begin(), repliesInFlight.end(),
                           [&](const RepliesInFlight& entry) { return entry.replies.system == target; });
    const std::size_t held = it == repliesInFlight.end() ? 0 : it->bytes;
    // With a limit of 1000 bytes and 600 held, a reply of 300 fits and makes it 900; a following
    // one of 200 is refused.
    if (bytes > maxReplyBytes - held)
        return false;
    // The new mark replaces the old one for the whole sum, so earlier replies are released
    // together with the latest, not one by one. The caller has to send after this call, not
    // before.
    const SentMark mark = markBefore(peer, target);
    if (it == repliesInFlight.end())
        repliesInFlight.push_back(RepliesInFlight{mark, bytes});
    else
        *it = RepliesInFlight{mark, held + bytes};
    return true;
}

void LightweightDatabaseServer::settleReplies(NetPeerInterface* peer)
{
    repliesInFlight.erase(std::remove_if(repliesInFlight.begin(), repliesInFlight.end(),
                                         [&](const RepliesInFlight& entry) {
                                             // A gone link loses its entry just as an acknowledged
                                             // one does, as there is no queue left to limit.
                                             return deliveryOf(peer, entry.replies) != Delivery::Pending;
                                         }),
                          repliesInFlight.end());
}

void LightweightDatabaseServer::log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteLogLine(logFunction, format, arguments);
    va_end(arguments);
}

// Reads the lists in the order QueryTable writes them: columns, filters, row ids. The selection
// then has to pass the size limit and the limit on unacknowledged replies before the reply is
// built. A query turned down for its size is logged but gets no answer.
void LightweightDatabaseServer::handleQuery(NetPeerInterface* peer, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    DatabaseTable* record = readHeader(peer, packet, &in, Operation::Query);
    if (!record || !record->allowQuery)
        return;
    std::vector<std::uint32_t> columnSubset;
    // rowFilters will point into this vector, so it must not change before Select is done.
    std::vector<DatabaseFilter> filters;
    std::vector<std::uint32_t> rowIds;
    if (!readIds(&in, columnSubset) || !readRecords(&in, filters) || !readIds(&in, rowIds))
        return;

    // Filters on unknown columns, or with a value of another type, take no part.
    std::vector<Table::RowFilter> rowFilters;
    for (const DatabaseFilter& filter : filters) {
        const int column = record->table.FindColumn(filter.columnName);
        if (column < 0 || record->table.GetColumnType(static_cast<unsigned>(column)) != filter.columnType)
            continue;
        rowFilters.push_back(Table::RowFilter{static_cast<unsigned>(column), &filter.cellValue, filter.operation});
    }
    const Table::Selection selection =
        record->table.Select(columnSubset.data(), static_cast<unsigned>(columnSubset.size()), rowFilters.data(),
                             static_cast<unsigned>(rowFilters.size()), rowIds.data(),
                             static_cast<unsigned>(rowIds.size()));

    // The reply's size is known before it is built: the id byte, then the table form.
    const std::uint64_t limitBits = std::uint64_t{maxReplyBytes} * 8;
    const std::uint64_t bits = 8 + TableSerializer::SelectionBits(record->table, selection, 8, limitBits);
    if (bits > limitBits) {
        log("Database: a query of table %s from %s was refused: its reply would be larger than %zu bytes",
            record->tableName, packet->playerId.FormatAddress(), maxReplyBytes);
        return;
    }
    // Rounds up to whole bytes: 21 bits need 3. The same figure is charged to the system's reply
    // room and sizes the stream.
    const auto bytes = static_cast<std::size_t>((bits + 7) / 8);
    if (!takeReplyRoom(peer, packet->playerId, bytes)) {
        log("Database: a query of table %s from %s was refused: its reply of %zu bytes would take the replies "
            "not yet acknowledged past %zu bytes",
            record->tableName, packet->playerId.FormatAddress(), bytes, maxReplyBytes);
        return;
    }
    BitStream out(static_cast<int>(bytes));
    out.Write(static_cast<std::uint8_t>(ID_DATABASE_QUERY_REPLY));
    TableSerializer::SerializeSelection(record->table, selection, &out);
    reply(peer, packet->playerId, &out);
}

// Reads the request, finds the row, picks the writes, checks the size, makes the row if needed and
// only then writes cells. Up to the size check nothing in the table changes, so an update refused
// there leaves no empty or half-written row behind.
void LightweightDatabaseServer::handleUpdate(NetPeerInterface* peer, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    DatabaseTable* record = readHeader(peer, packet, &in, Operation::Update);
    if (!record || !record->allowUpdate)
        return;
    std::uint8_t mode = 0;
    bool hasRowId = false;
    std::uint32_t rowId = 0;
    std::vector<CellUpdate> updates;
    // The id is read only when the flag says it was sent, just as UpdateRow writes it.
    if (!in.Read(mode) || !in.Read(hasRowId) || (hasRowId && !in.Read(rowId)) || !readRecords(&in, updates))
        return;

    const PlayerID sender = packet->playerId;
    Table::Row* row = nullptr;
    // Any other mode leaves row null and goes on to adding. UPDATE_OR_ADD_ROW does the same when
    // no id was sent or no row has it, while UPDATE_EXISTING_ROW ends there.
    if (mode == UPDATE_EXISTING_ROW || mode == UPDATE_OR_ADD_ROW) {
        row = hasRowId ? record->table.GetRowById(rowId) : nullptr;
        // Another system's row ends the update; UPDATE_OR_ADD_ROW does not fall back to adding a
        // new one.
        if (row && record->ownRowsOnly && !isSystemsRow(*record, row, sender))
            return;
        if (!row && mode == UPDATE_EXISTING_ROW)
            return;
    }
    const std::vector<CellWrite> writes = applicableWrites(*record, updates);
    if (!roomFor(*record, row, writes, sender))
        return;
    if (!row)
        row = makeRow(record, sender, hasRowId, rowId);
    if (!row)
        return;

    for (const CellWrite& write : writes) {
        const Table::Cell& value = write.update->cellValue;
        if (value.isEmpty) {
            row->ClearCell(write.column);
            continue;
        }
        // applicableWrites has made sure that the sent type is the column's, so it can choose the
        // overload. BINARY passes its length in value; types other than NUMERIC and BINARY pass
        // only the data pointer.
        switch (write.update->columnType) {
        case Table::NUMERIC:
            row->UpdateCell(write.column, value.value);
            break;
        case Table::BINARY:
            row->UpdateCell(write.column, value.value, value.data);
            break;
        default:
            row->UpdateCell(write.column, value.data);
            break;
        }
    }
}

// Unknown and special columns take no remote writes; a value of another type than its column's is
// skipped, while an empty one clears the cell whatever its type.
std::vector<LightweightDatabaseServer::CellWrite>
LightweightDatabaseServer::applicableWrites(const DatabaseTable& record, const std::vector<CellUpdate>& updates)
{
    std::vector<CellWrite> writes;
    for (const CellUpdate& update : updates) {
        const int column = record.table.FindColumn(update.columnName);
        // After the first test column is 0 or more, so the -1 of an absent special column matches
        // nothing.
        if (column < 0 || column == record.systemIdColumn || column == record.lastPongColumn ||
            column == record.nextPingColumn)
            continue;
        const auto index = static_cast<unsigned>(column);
        if (!update.cellValue.isEmpty && update.columnType != record.table.GetColumnType(index))
            continue;
        // The entry keeps a pointer into updates, so the caller's vector has to outlive the
        // writes.
        writes.push_back(CellWrite{index, &update});
    }
    return writes;
}

// Works out by how many bytes the update would change the table, without touching it. A null row
// means one yet to be made, whose starting size then counts too. An update that does not grow the
// table passes even when the limit is already exceeded, so cells can still be shortened or
// cleared.
bool LightweightDatabaseServer::roomFor(const DatabaseTable& record, const Table::Row* row,
                                        const std::vector<CellWrite>& writes, PlayerID sender)
{
    const Table& table = record.table;
    const std::size_t empty = Table::HeldBytesOf(Table::Cell());
    // What each cell of the row holds now, and what a new row would start with.
    std::vector<std::size_t> cells(table.GetColumnCount(), empty);
    long long growth = 0;
    if (row) {
        for (unsigned i = 0; i < cells.size() && i < row->cells.Size(); ++i)
            cells[i] = Table::HeldBytesOf(*row->cells[i]);
    } else {
        growth += static_cast<long long>(table.HeldBytesOfEmptyRow());
        if (hasRowPolicy(record) && usable(table, record.systemIdColumn, Table::BINARY)) {
            const std::size_t systemId = Table::HeldBytesOf(Table::BINARY, static_cast<int>(sizeof(PlayerID)),
                                                            reinterpret_cast<const char*>(&sender));
            growth += static_cast<long long>(systemId - empty);
        }
    }
    // Later writes to a cell replace earlier ones.
    for (const CellWrite& write : writes) {
        const Table::Cell& value = write.update->cellValue;
        const std::size_t after =
            value.isEmpty ? empty : Table::HeldBytesOf(table.GetColumnType(write.column), value.value, value.data);
        // Example: a cell of 10 bytes with writes of 30 and then 20 adds 20 and then takes 10 off.
        // Growth is 10, the difference between the old value and the last one.
        growth += static_cast<long long>(after) - static_cast<long long>(cells[write.column]);
        cells[write.column] = after;
    }
    const std::size_t held = table.GetHeldBytes();
    // held is compared first, because maxTableBytes - held is unsigned and would wrap to a huge
    // room when the table is over its limit.
    if (growth <= 0 || (held <= maxTableBytes && static_cast<unsigned long long>(growth) <= maxTableBytes - held))
        return true;
    log("Database: an update of table %s from %s was refused: the table would hold more than %zu bytes",
        record.tableName, sender.FormatAddress(), maxTableBytes);
    return false;
}

// Adds the row and stamps it before handleUpdate writes the sent cells. Null means that no row was
// added: the row limit is reached, the system already has its one row, there is no id to use, or
// AddRow gave none.
Table::Row* LightweightDatabaseServer::makeRow(DatabaseTable* record, PlayerID sender, bool hasRowId,
                                               std::uint32_t rowId)
{
    Table& table = record->table;
    if (table.GetRowCount() >= maxRowsPerTable)
        return nullptr;
    // Walks the rows page by page until one of the sender's turns up, so the cost of adding grows
    // with the size of the table.
    if (record->oneRowPerSystem)
        for (const Table::RowPage* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                if (isSystemsRow(*record, leaf->data[i], sender))
                    return nullptr;
    // With automatic ids the sender's id is ignored. The counter moves on even if AddRow then
    // returns null, so the next request tries the next id.
    if (record->autoRowIds)
        rowId = record->nextRowId++;
    else if (!hasRowId)
        return nullptr;
    Table::Row* row = table.AddRow(rowId);
    if (!row)
        return nullptr;
    // This stamp is what isSystemsRow compares later; without it the ownership, disconnect and
    // pong code would not find the row.
    if (hasRowPolicy(*record) && usable(table, record->systemIdColumn, Table::BINARY))
        row->UpdateCell(static_cast<unsigned>(record->systemIdColumn), static_cast<int>(sizeof(PlayerID)),
                        reinterpret_cast<const char*>(&sender));
    if (record->pingSystems && usable(table, record->lastPongColumn, Table::NUMERIC) &&
        usable(table, record->nextPingColumn, Table::NUMERIC)) {
        // A new row counts as just heard from. With now = 50000 its first ping is due after 65000
        // and, without any answer, it can be removed after 125000.
        const NetTime now = clock();
        row->UpdateCell(static_cast<unsigned>(record->lastPongColumn), static_cast<int>(now));
        row->UpdateCell(static_cast<unsigned>(record->nextPingColumn), static_cast<int>(now + kPingIntervalMs));
    }
    return row;
}

// The password and the remove right are checked before the id is read. The sender is not told
// whether a row was removed.
void LightweightDatabaseServer::handleRemove(NetPeerInterface* peer, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    DatabaseTable* record = readHeader(peer, packet, &in, Operation::Remove);
    if (!record || !record->allowRemove)
        return;
    std::uint32_t rowId = 0;
    if (in.Read(rowId))
        record->table.RemoveRow(rowId);
}

// ---------------------------------------------------------------------------------------------
// Rows tied to systems

void LightweightDatabaseServer::removeSystemRows(PlayerID system)
{
    for (unsigned t = 0; t < tables.Size(); ++t) {
        DatabaseTable* record = tables[t];
        if (!record->dropOnDisconnect)
            continue;
        // Ids are gathered first and removed afterwards, because removing a row changes the pages
        // the loop is walking.
        std::vector<std::uint32_t> doomed;
        for (const Table::RowPage* leaf = record->table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                if (isSystemsRow(*record, leaf->data[i], system))
                    doomed.push_back(leaf->keys[i]);
        for (std::uint32_t id : doomed)
            record->table.RemoveRow(id);
    }
}

// Restarts the silence limit for the system's rows in the pinged tables. The clock is read once
// and only when a row matches, so these rows get the same time and a pong from an unknown system
// costs no clock call.
void LightweightDatabaseServer::recordPong(PlayerID system)
{
    bool haveNow = false;
    NetTime now = 0;
    for (unsigned t = 0; t < tables.Size(); ++t) {
        DatabaseTable* record = tables[t];
        if (!record->pingSystems || !usable(record->table, record->lastPongColumn, Table::NUMERIC))
            continue;
        for (const Table::RowPage* leaf = record->table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                if (isSystemsRow(*record, leaf->data[i], system)) {
                    if (!haveNow) {
                        now = clock();
                        haveNow = true;
                    }
                    // The time is stored as an int and cast back to NetTime when read, so times in
                    // the upper half of the range survive.
                    leaf->data[i]->UpdateCell(static_cast<unsigned>(record->lastPongColumn), static_cast<int>(now));
                }
    }
}

// For each pinged table that is due, removes the rows that have been silent too long and then
// pings for those whose ping time has come. The removal comes first so that no ping goes out for a
// row about to go.
void LightweightDatabaseServer::pingRound(NetPeerInterface* peer)
{
    bool haveNow = false;
    NetTime now = 0;
    for (unsigned t = 0; t < tables.Size(); ++t) {
        DatabaseTable* record = tables[t];
        if (!record->pingSystems)
            continue;
        if (!haveNow) {
            now = clock();
            haveNow = true;
        }
        // 0: the table has not been looked at yet, whatever the clock says (it may be past half its range).
        if (record->nextPingCheck != 0 && !later(now, record->nextPingCheck))
            continue;
        // Set before the column test, so a table that has lost its columns also waits for its next
        // turn. With now = 50000 and a random part of 250 that is 51250.
        record->nextPingCheck = now + kPingCheckIntervalMs + NextRandom() % 1000;
        Table& table = record->table;
        if (!usable(table, record->lastPongColumn, Table::NUMERIC) ||
            !usable(table, record->nextPingColumn, Table::NUMERIC))
            continue;
        const auto lastPong = static_cast<unsigned>(record->lastPongColumn);
        const auto nextPing = static_cast<unsigned>(record->nextPingColumn);

        // Rows silent for longer than the limit go; rows the application made without times stay.
        std::vector<std::uint32_t> silent;
        for (const Table::RowPage* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i) {
                const Table::Cell* cell = leaf->data[i]->cells[lastPong];
                // Example: with the last answer at 10000 the row stays at 85000 and goes at 85001.
                if (!cell->isEmpty && later(now, static_cast<NetTime>(cell->value) + kSilenceLimitMs))
                    silent.push_back(leaf->keys[i]);
            }
        for (std::uint32_t id : silent)
            table.RemoveRow(id);

        for (const Table::RowPage* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i) {
                Table::Row* row = leaf->data[i];
                const Table::Cell* due = row->cells[nextPing];
                if (due->isEmpty || !later(now, static_cast<NetTime>(due->value)))
                    continue;
                const Table::Cell* id = usable(table, record->systemIdColumn, Table::BINARY)
                                            ? row->cells[static_cast<unsigned>(record->systemIdColumn)]
                                            : nullptr;
                if (!id || id->isEmpty || !id->data || id->value != static_cast<int>(sizeof(PlayerID)))
                    continue;
                PlayerID system;
                // Copied out, not cast in place, as the cell's bytes need not be aligned for a
                // PlayerID. The size was checked just above.
                std::memcpy(&system, id->data, sizeof system);
                // Without a connection a ping has to be sent, and its answer reaches the row
                // through recordPong.
                if (peer->GetIndexFromPlayerID(system) == -1)
                    peer->Ping(system.FormatAddress(false), system.Port, false);
                else
                    row->UpdateCell(lastPong, static_cast<int>(now)); // a connection counts as an answer
                // Set in both cases, so a connected system's row is refreshed at the same pace as
                // others are pinged.
                row->UpdateCell(nextPing, static_cast<int>(now + kPingIntervalMs + NextRandom() % 1000));
            }
    }
}

} // namespace Net
