// The database server's message handlers over a prepared set of tables, fed a run of messages
// from two systems with the clock moving between them. Afterwards every table keeps its shape
// and every reply reads back and keeps within the reply limit.
#include "RecordingPeer.h"
#include "TableMatch.h"
#include "fuzz/FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/StringCompressor.h"
#include "transport/database/LightweightDatabaseClient.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/database/TableSerializer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using DataStructures::Table;
using namespace Net;

namespace {

// Runs a database server through a message sequence and aborts when a table or reply breaks a
// limit. prepare sets up four tables, and makeSeeds records what a real client sends to each. For
// each message LLVMFuzzerTestOneInput notes the table sizes, delivers the packet, may close a link
// or drain a send buffer, moves the clock and updates the server. Sizes and replies are checked
// after each message, row shape and row count once at the end.
const std::uint8_t kIds[] = {ID_DATABASE_QUERY_REQUEST, ID_DATABASE_UPDATE_ROW, ID_DATABASE_REMOVE_ROW,
                             ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST, ID_PONG, ID_TIMESTAMP};
const char* const kTables[] = {"open", "guarded", "owned", "pinged"};
constexpr std::size_t kMaxReplyBytes = 2048;
// Below what the row limit would allow with the longest cells the records carry.
constexpr std::size_t kMaxTableBytes = 4096;

// Used instead of assert so that the checks also hold in builds that define NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

PlayerID systemNumber(int n)
{
    PlayerID id{};
    id.SetBinaryAddress(n == 0 ? "10.0.0.1" : "10.0.0.2");
    id.Port = static_cast<std::uint16_t>(4000 + n);
    return id;
}

void prepare(LightweightDatabaseServer& server)
{
    server.SetMaxRowsPerTable(64);
    // Small enough that some replies are refused, alone or with those not yet acknowledged.
    server.SetMaxReplyBytes(kMaxReplyBytes);
    server.SetMaxTableBytes(kMaxTableBytes);
    server.SetLogFunction([](const char*) {});
    server.AddTable(kTables[0], true, true, true, "", "", "", false, false, false, false, false);
    // These three strings match the ones makeSeeds passes to QueryTable, UpdateRow and RemoveRow;
    // change them together, or the seeds no longer carry the strings this table was set up with.
    server.AddTable(kTables[1], true, true, true, "q", "u", "r", false, false, false, false, true);
    server.AddTable(kTables[2], true, true, true, "", "", "", true, true, false, true, true);
    server.AddTable(kTables[3], true, true, false, "", "", "", false, false, true, true, false);
    for (const char* name : kTables) {
        Table* table = server.GetTable(name);
        table->AddColumn("n", Table::NUMERIC);
        table->AddColumn("s", Table::STRING);
        table->AddColumn("b", Table::BINARY);
        table->AddRow(1000);
        // The 5 satisfies the seeds' filter, n greater than 1, so the query has a row to match
        // from the start. The column index is looked up by name, so it does not depend on the
        // column's position.
        table->UpdateCell(1000, static_cast<unsigned>(table->FindColumn("n")), 5);
    }
}

// Walks the linked leaves of the row tree and checks that each row has exactly one cell per
// column.
bool wellShaped(const Table& table)
{
    for (auto* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->size; ++i)
            if (leaf->data[i]->cells.Size() != table.GetColumnCount())
                return false;
    return true;
}

// Wraps a client message in the input format. The message must hold at least its id byte, which
// pick replaces, and be shorter than 256 bytes for the length byte to be right; makeSeeds drops
// longer ones.
std::vector<std::uint8_t> framed(const BitStream& message, std::uint8_t sender, std::uint8_t pick)
{
    std::vector<std::uint8_t> out;
    const auto length = static_cast<std::size_t>(message.GetByteCount());
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(sender);
    out.insert(out.end(), message.GetBuffer(), message.GetBuffer() + length);
    out[2] = pick; // the id byte becomes the chooser
    return out;
}

FuzzSeeds makeSeeds()
{
    RecordingPeer peer;
    LightweightDatabaseClient client;
    client.OnAdded(&peer);
    CellUpdate cells[2];
    std::strcpy(cells[0].columnName, "n");
    cells[0].cellValue.Set(3);
    std::strcpy(cells[1].columnName, "s");
    cells[1].columnType = Table::STRING;
    cells[1].cellValue.Set("text");
    DatabaseFilter filter;
    std::strcpy(filter.columnName, "n");
    filter.operation = DataStructures::FILTER_GREATER_THAN;
    filter.cellValue.Set(1);
    const std::uint32_t columns[] = {0, 3};
    FuzzSeeds seeds;
    for (const char* table : kTables) {
        std::vector<std::uint8_t> seed;
        // Messages alternate between the systems: the first adds row 7, the second updates it, the
        // first queries and the second removes it.
        client.UpdateRow(table, "u", ADD_NEW_ROW, true, 7, cells, 2, UNASSIGNED_PLAYER_ID, false);
        client.UpdateRow(table, nullptr, UPDATE_OR_ADD_ROW, true, 7, cells, 2, UNASSIGNED_PLAYER_ID, false);
        client.QueryTable(table, "q", columns, 2, &filter, 1, nullptr, 0, UNASSIGNED_PLAYER_ID, false);
        client.RemoveRow(table, "r", 7, UNASSIGNED_PLAYER_ID, false);
        // Positions in kIds, in the order of the four client calls above: update, update, query,
        // remove. Reordering either list breaks the match.
        const std::uint8_t picks[] = {1, 1, 0, 2};
        for (std::size_t i = 0; i < peer.sent.size(); ++i) {
            BitStream message(peer.sent[i].bytes.data(), static_cast<unsigned>(peer.sent[i].bytes.size()), false);
            const auto bytes = framed(message, static_cast<std::uint8_t>(i % 2), picks[i % 4]);
            if (peer.sent[i].bytes.size() < 256)
                seed.insert(seed.end(), bytes.begin(), bytes.end());
        }
        // Clearing restarts the count at 0 for the next table, which keeps picks in step with its
        // messages and the seeds separate.
        peer.sent.clear();
        seeds.push_back(seed);
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StringCompressor::AddReference();
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

// Each message: a length byte, a byte whose low bit picks the sender and whose upper bits move
// the clock, then the message, whose first byte picks the message id.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RecordingPeer peer;
    peer.connected.push_back(systemNumber(1));
    peer.trafficOf(systemNumber(0));
    LightweightDatabaseServer server;
    NetTime now = 0xFFFF0000u; // wraps during longer runs
    // Captured by reference, so adding to now in the loop moves the server's clock.
    server.SetClock([&now] { return now; });
    prepare(server);

    std::size_t at = 0;
    while (at + 2 < size) {
        const std::size_t length = data[at];
        const std::uint8_t control = data[at + 1];
        at += 2;
        // An empty or overlong message ends the run instead of being clamped; bytes[0] below
        // relies on at least one byte.
        if (length == 0 || at + length > size)
            break;
        std::vector<unsigned char> bytes(data + at, data + at + length);
        at += length;
        // The remainder makes each byte value a listed id: 8 % 7 = 1 gives ID_DATABASE_UPDATE_ROW.
        // sizeof serves as the count because the entries are single bytes.
        bytes[0] = kIds[bytes[0] % sizeof kIds];
        // Taken before delivery, since the size check below compares each table with what it held
        // before this message.
        std::vector<std::size_t> heldBefore;
        for (const char* name : kTables)
            heldBefore.push_back(server.GetTable(name)->GetHeldBytes());
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->playerId = systemNumber(control & 1);
        packet->senderIndex = 0;
        packet->bitCount = static_cast<std::uint32_t>(bytes.size() * 8);
        server.OnReceive(&peer, packet);
        DeallocatePacket(packet);
        // Bit 1 closes a link and bit 2 says whose, so 2 closes the first system's and 6 the
        // second's. Bit 2 also triggers the drain below, so the first system is never closed and
        // drained by the same message.
        if (control & 2)
            server.OnLinkClosed(&peer, systemNumber((control >> 2) & 1));
        if (control & 4) { // the first system takes in everything sent to it
            // Moves the waiting messages over to the sent count, so the sum of the two stays the
            // same while the buffer empties.
            TransportStatistics& traffic = peer.trafficOf(systemNumber(0));
            traffic.messagesSent[PRIORITY_HIGH] += traffic.messagesInSendBuffer[PRIORITY_HIGH];
            traffic.messagesInSendBuffer[PRIORITY_HIGH] = 0;
        }
        // The top five bits give steps of up to 31000. The clock starts 65536 short of wrapping,
        // so three full steps pass zero.
        now += static_cast<NetTime>(control >> 3) * 1000;
        server.Update(&peer);

        // A table grows past its limit by no message; its count is what it holds.
        for (std::size_t t = 0; t < heldBefore.size(); ++t) {
            const Table& table = *server.GetTable(kTables[t]);
            require(table.GetHeldBytes() == recountedHeldBytes(table));
            // A table already above the limit may stay there but not grow: from 5000 bytes it may
            // hold up to 5000, from 3000 up to 4096.
            require(table.GetHeldBytes() <= std::max(kMaxTableBytes, heldBefore[t]));
        }

        for (const SentMessage& reply : peer.sent) {
            require(reply.bits > 0 && reply.bytes.size() <= kMaxReplyBytes);
            // Other replies are checked for size only, as just the query reply is read back as a
            // table, starting after its id byte.
            if (reply.id() != ID_DATABASE_QUERY_REPLY)
                continue;
            Table table;
            require(TableSerializer::DeserializeTable(reply.bytes.data() + 1,
                                                      static_cast<unsigned>(reply.bytes.size() - 1), &table));
        }
        // Each reply is checked once, against the message that caused it, and the list does not
        // pile up over a long run.
        peer.sent.clear();
    }
    for (const char* name : kTables) {
        const Table* table = server.GetTable(name);
        // The bound is one above the 64 rows set in prepare, which also adds row 1000 straight to
        // the table and not through a message.
        require(table && wellShaped(*table) && table->GetRowCount() <= 65);
    }
    return 0;
}
