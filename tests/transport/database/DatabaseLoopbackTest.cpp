// A database server and its clients as real peers on loopback, one rule of the server per test.
#include "PeerHarness.h"
#include "TableMatch.h"
#include "transport/database/LightweightDatabaseClient.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/database/TableSerializer.h"
#include "transport/PluginInterface.h"
#include "transport/UDPDatagramSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using DataStructures::Table;
using namespace Net;

namespace {

// Default limit for pump(). A condition that does not come true costs this long and then fails its
// check, so a lost message ends a test instead of hanging it.
constexpr std::uint32_t kWaitMs = 8000;

// A client's loopback socket that can stop hearing: while deaf, every datagram that reaches
// it is read and dropped, so its peer acknowledges nothing the server sends.
class DeafeningSocket : public DatagramSocket, private DatagramReceiver {
public:
    // Port 0 leaves the choice of port to the system, so Address() has a meaning only after Open()
    // has succeeded and LocalPort() can tell which one was given.
    bool Open() { return socket.Open(0, testHost()); }
    PlayerID Address() const { return loopback(socket.LocalPort()); }
    int SendDatagram(const char* data, int length, std::uint32_t binaryAddress, std::uint16_t port) override
    {
        // Sending ignores the deaf flag. That asymmetry is what the tests need: a deaf client's
        // requests still reach the server while the server's replies go unacknowledged.
        return socket.SendDatagram(data, length, binaryAddress, port);
    }
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override
    {
        // The caller's receiver is remembered before the real socket is read, because the read is
        // given this object instead and ProcessNetworkPacket() forwards to peer. The other order
        // could forward through a null or stale pointer.
        peer = receiver;
        return socket.ReceiveDatagram(this, errorCode);
    }

    // Atomic because the test body sets it while the peer's own thread reads it for arriving
    // datagrams.
    std::atomic<bool> deaf{false};

private:
    void ProcessNetworkPacket(std::uint32_t binaryAddress, std::uint16_t port, char* data, int length) override
    {
        if (!deaf.load())
            peer->ProcessNetworkPacket(binaryAddress, port, data, length);
    }

    UDPDatagramSocket socket;
    DatagramReceiver* peer = nullptr;
};

// Counts the database requests a peer receives from one system; placed before the server, it
// sees each request just before the server handles it.
struct RequestCounter : PluginInterface {
    PluginReceiveResult OnReceive(NetPeerInterface*, Packet* packet) override
    {
        // An empty packet is read as id 0 instead of touching data[0]. The range test below relies
        // on the request ids lying between the query and the remove id.
        const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
        if (packet->playerId == from && id >= ID_DATABASE_QUERY_REQUEST && id <= ID_DATABASE_REMOVE_ROW)
            ++count;
        // Passing the packet on is essential: a dropped one would not reach the database plugin
        // behind this counter, and the test would then prove nothing about the server.
        return PLUGIN_PASS;
    }
    PlayerID from{};
    int count = 0;
};

// One client with its own peer, inbox and database plugin. The peer is given pointers to the
// socket and the plugin, and the inbox refers to the peer, so a Client must not move once
// connected; the fixture keeps each on the heap.
struct Client {
    DeafeningSocket socket; // outlives the peer, whose thread uses it
    NetPeer peer;
    Inbox inbox{peer};
    LightweightDatabaseClient database;
    PlayerID address{};
};

// Builds a cell for a numeric column. The name is copied unchecked into the fixed columnName
// array, so callers must pass names that fit it with their terminator.
CellUpdate numberUpdate(const char* column, int value)
{
    CellUpdate update;
    std::strcpy(update.columnName, column);
    update.columnType = Table::NUMERIC;
    update.cellValue.Set(value);
    return update;
}

// The text counterpart of numberUpdate(). The type follows the value, not the real column, which
// lets a test aim a text at a numeric column on purpose.
CellUpdate textUpdate(const char* column, const char* text)
{
    CellUpdate update;
    std::strcpy(update.columnName, column);
    update.columnType = Table::STRING;
    update.cellValue.Set(text);
    return update;
}

// Runs one server and any number of clients over real sockets. Network waits use real time through
// pump(), whereas the server plugin's time limits run on now, which stands still unless a test
// moves it. So a slow machine cannot trigger an expiry by itself.
class DatabaseLoopback : public ::testing::Test {
protected:
    DatabaseLoopback()
    {
        database.SetClock([this] { return now; });
        server.AddPlugin(&database);
        server.SetMaximumIncomingConnections(8);
        EXPECT_TRUE(server.Initialize(8, 0, 1, testHost()));
        // The port was left open in Initialize(), so it has to be read back here before connect()
        // can dial it.
        serverAddress = loopback(server.GetInternalID().Port);
        // Every request is followed by a query of this table: its reply shows the server has
        // handled what came before on the same ordered channel.
        database.AddTable("sync", true, false, false, "", "", "", false, false, false, false, false);
    }

    // Connects a new client and returns when both ends report the link, so a test may ask the
    // server about client.address at once. With deafening set, the client's traffic runs through
    // its DeafeningSocket, which hears normally until the test turns deaf on.
    Client& connect(bool deafening = false)
    {
        clients.push_back(std::make_unique<Client>());
        // The reference stays valid when a later connect() makes the vector grow, because the
        // vector moves the owning pointers and not the clients.
        Client& client = *clients.back();
        if (deafening) {
            EXPECT_TRUE(client.socket.Open());
            // The socket has to be handed over before Initialize(), which starts the peer on
            // whatever socket it has.
            client.peer.UseDatagramSocket(&client.socket, client.socket.Address(), true);
        }
        EXPECT_TRUE(client.peer.Initialize(1, 0, 1, testHost()));
        client.peer.AddPlugin(&client.database);
        client.address = loopback(client.peer.GetInternalID().Port);
        // Notices of earlier clients stay counted in the server's inbox, so the wait is for one
        // more than before: with one client connected, before is 1 and the second connection is
        // complete at 2.
        const int before = atServer.count(ID_NEW_INCOMING_CONNECTION);
        EXPECT_TRUE(client.peer.Connect(testHost(), serverAddress.Port, nullptr, 0));
        EXPECT_TRUE(pump([&] {
            return client.inbox.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                   atServer.count(ID_NEW_INCOMING_CONNECTION) == before + 1;
        }));
        return client;
    }

    // Waits for done while serving the server and all clients together. Both sides must be served,
    // since a request makes progress only if the server reads it and the client then reads the
    // reply. The list is rebuilt per call so that clients connected meanwhile take part.
    bool pump(const std::function<bool()>& done, std::uint32_t ms = kWaitMs)
    {
        std::vector<Inbox*> inboxes{&atServer};
        for (auto& client : clients)
            inboxes.push_back(&client->inbox);
        return waitUntil(done, inboxes, ms);
    }

    // The three ids that can answer a query. An update or a removal that succeeds brings none of
    // them, which is why those are followed by a query of the sync table.
    static bool isReply(std::uint8_t id)
    {
        return id == ID_DATABASE_QUERY_REPLY || id == ID_DATABASE_UNKNOWN_TABLE ||
               id == ID_DATABASE_INCORRECT_PASSWORD;
    }

    // Sends through send and waits for the database reply it brings.
    Received request(Client& client, const std::function<void()>& send)
    {
        // Replies already in the inbox belong to earlier requests. Starting the search here keeps
        // them from being taken for the answer to this one.
        const std::size_t before = client.inbox.got.size();
        send();
        const Received* found = nullptr;
        pump([&] {
            // The first reply after the mark wins. A test that has sent an unanswered query
            // directly must therefore check that the reply is really the one it asked for, for
            // example by its size.
            for (std::size_t i = before; i < client.inbox.got.size() && !found; ++i)
                if (isReply(client.inbox.got[i].id))
                    found = &client.inbox.got[i];
            return found != nullptr;
        });
        // On a timeout the result has id 0 and no bytes, so the caller's comparison with the
        // expected reply id fails in the ordinary way.
        return found ? *found : Received{0, {}, UNASSIGNED_PLAYER_ID, 0};
    }

    // Queries without a column list or row ids, which returns the full table apart from what the
    // filters exclude. A null password is sent as no password at all, which the server treats
    // differently from a wrong one.
    Received query(Client& client, const char* table, const char* password = nullptr,
                   const std::vector<DatabaseFilter>& filters = {})
    {
        return request(client, [&] {
            client.database.QueryTable(table, password, nullptr, 0, filters.data(),
                                       static_cast<std::uint8_t>(filters.size()), nullptr, 0, serverAddress, false);
        });
    }

    // An update, then the sync query that shows it was handled.
    void update(Client& client, const char* table, RowUpdateMode mode, bool hasRowId, std::uint32_t rowId,
                const std::vector<CellUpdate>& cells)
    {
        client.database.UpdateRow(table, nullptr, mode, hasRowId, rowId, cells.data(),
                                  static_cast<std::uint8_t>(cells.size()), serverAddress, false);
        // Updates are not answered, so this reply is the proof of handling: both messages travel
        // on one ordered channel, and the server reaches the query only after the update.
        EXPECT_EQ(query(client, "sync").id, ID_DATABASE_QUERY_REPLY);
    }

    static bool readTable(const Received& reply, Table* table)
    {
        // The id is tested first, and that also protects the size: a timed-out reply has no bytes,
        // and size() - 1 would wrap to a huge length. The table itself starts at byte 1, behind
        // the message id.
        return reply.id == ID_DATABASE_QUERY_REPLY &&
               TableSerializer::DeserializeTable(reply.bytes.data() + 1, static_cast<unsigned>(reply.bytes.size() - 1),
                                                 table);
    }

    static std::vector<std::uint32_t> rowIds(const Table& table)
    {
        std::vector<std::uint32_t> ids;
        // Walks the linked leaves from the first one, so the ids come out in key order and can be
        // compared with a sorted list.
        for (auto* leaf = table.GetRows().GetListHead(); leaf; leaf = leaf->next)
            for (int i = 0; i < leaf->size; ++i)
                ids.push_back(leaf->keys[i]);
        return ids;
    }

    static bool ownedBy(const Table::Row* row, unsigned column, PlayerID system)
    {
        const Table::Cell* cell = row->cells[column];
        // For a binary cell, value holds the length. An owner is stored as six bytes, a 32-bit
        // address and a 16-bit port, and is compared with the first six bytes of the PlayerID in
        // memory.
        return !cell->isEmpty && cell->value == 6 && std::memcmp(cell->data, &system, 6) == 0;
    }

    NetTime now = 1000;
    // Declared before the peer, so it is destroyed after it; the peer holds a pointer to this
    // plugin.
    LightweightDatabaseServer database;
    NetPeer server;
    Inbox atServer{server};
    PlayerID serverAddress{};
    // Declared last and therefore destroyed first, while the server they talk to still exists.
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(DatabaseLoopback, UnknownTablesAreNamedInTheReply)
{
    // The server can hold this 32-character name, but a remote query brings just the first 31
    // characters, which make a different key. The table is therefore unknown to clients although
    // it exists.
    database.AddTable(std::string(32, 'x').c_str(), true, false, false, "", "", "", false, false, false, false, false);
    Client& client = connect();
    EXPECT_EQ(query(client, "nothing").id, ID_DATABASE_UNKNOWN_TABLE);
    // Only 31 characters of a name travel.
    EXPECT_EQ(query(client, std::string(32, 'x').c_str()).id, ID_DATABASE_UNKNOWN_TABLE);
    const Received reply = query(client, "sync");
    Table table;
    ASSERT_TRUE(readTable(reply, &table));
    EXPECT_EQ(table.GetColumnCount(), 0u);
}

TEST_F(DatabaseLoopback, AWrongPasswordIsAnsweredThenBannedAndClosed)
{
    // The three flags after the name allow queries, updates and removals, and the three strings
    // are the passwords for these in the same order.
    database.AddTable("locked", true, false, false, "pw", "", "", false, false, false, false, false);
    Client& client = connect();
    // Establishes that the link is there first; otherwise the negative index at the end could come
    // from a client that had not connected.
    ASSERT_GE(server.GetIndexFromPlayerID(client.address), 0);
    const NetTime sent = GetUptimeMs();
    // The refusal arrives although the server closes the link right after it.
    EXPECT_EQ(query(client, "locked", "guess").id, ID_DATABASE_INCORRECT_PASSWORD);
    // The ban lasts 1000 ms of real time. If the reply took 800 ms or longer, the ban may have run
    // out before it is checked, so the check is skipped instead of failing on a slow machine.
    if (GetUptimeMs() - sent < 800) {
        EXPECT_TRUE(server.IsBanned(testHost()));
    }
    // The server's clock is not moved in this test, so the close here follows from the
    // acknowledged refusal and not from the time limit.
    EXPECT_TRUE(pump([&] { return server.GetIndexFromPlayerID(client.address) < 0; }));
}

TEST_F(DatabaseLoopback, AMissingPasswordIsRefusedWithoutClosing)
{
    Table* table = database.AddTable("locked", true, false, false, "pw", "", "", false, false, false, false, false);
    table->AddColumn("n", Table::NUMERIC);
    // A row with an unusual id makes the later reply recognisable as this table's contents.
    table->AddRow(4);
    Client& client = connect();
    EXPECT_EQ(query(client, "locked").id, ID_DATABASE_INCORRECT_PASSWORD);
    EXPECT_FALSE(server.IsBanned(testHost()));
    Table result;
    ASSERT_TRUE(readTable(query(client, "locked", "pw"), &result));
    EXPECT_EQ(rowIds(result), std::vector<std::uint32_t>{4});
    EXPECT_GE(server.GetIndexFromPlayerID(client.address), 0);
}

// A client that withholds its acknowledgements after a wrong password: nothing it sends later is
// handled, not a right password and not another guess, and its link closes after a short while.
TEST_F(DatabaseLoopback, AfterAWrongPasswordNothingMoreFromThatSystemIsHandled)
{
    // Distinct query and update passwords let the test send a correct update after a wrong query.
    // The last flag gives rows automatic ids, so that update would add a row if it were handled.
    Table* table = database.AddTable("locked", true, true, false, "pw", "up", "", false, false, false, false, true);
    table->AddColumn("n", Table::NUMERIC);
    Client& client = connect(true);
    RequestCounter counter;
    counter.from = client.address;
    // Plugins see a packet in the order they were added. The database plugin is taken out and
    // added again so that the counter stands in front of it; behind it, requests the server drops
    // would go uncounted.
    server.RemovePlugin(&database);
    server.AddPlugin(&counter);
    server.AddPlugin(&database);
    const TransportStatistics* before = server.GetTrafficStatistics(client.address);
    ASSERT_NE(before, nullptr);
    // A reply counts as sent or as still buffered depending on the moment, so both figures are
    // added. The sum before the first request is the baseline that repliesSent() subtracts.
    const std::uint32_t sentBefore = before->messagesSent[PRIORITY_HIGH] + before->messagesInSendBuffer[PRIORITY_HIGH];

    // Must come before the wrong guess: a refusal heard by the client would be acknowledged, and
    // the link would close without the waiting period this test examines.
    client.socket.deaf = true;
    client.database.QueryTable("locked", "guess", nullptr, 0, nullptr, 0, nullptr, 0, serverAddress, false);
    const CellUpdate cell = numberUpdate("n", 1);
    client.database.UpdateRow("locked", "up", ADD_NEW_ROW, false, 0, &cell, 1, serverAddress, false);
    constexpr int kGuesses = 10;
    for (int i = 0; i < kGuesses; ++i) {
        const std::string guess = "guess" + std::to_string(i);
        client.database.QueryTable("locked", guess.c_str(), nullptr, 0, nullptr, 0, nullptr, 0, serverAddress, false);
    }
    // One wrong query, one update and ten more guesses make twelve requests. Waiting for all of
    // them ensures that the checks below do not pass merely because requests are still on their
    // way.
    ASSERT_TRUE(pump([&] { return counter.count == kGuesses + 2; }));
    EXPECT_EQ(table->GetRowCount(), 0u);
    // Replies reach the link through the peer's command queue.
    auto repliesSent = [&] {
        const TransportStatistics* traffic = server.GetTrafficStatistics(client.address);
        return traffic ? traffic->messagesSent[PRIORITY_HIGH] + traffic->messagesInSendBuffer[PRIORITY_HIGH] - sentBefore
                       : 0u;
    };
    // First waits for the refusal to show up, then demands exactly one. Twelve requests with a
    // single reply mean the other eleven were dropped without an answer.
    ASSERT_TRUE(pump([&] { return repliesSent() >= 1; }));
    EXPECT_EQ(repliesSent(), 1u);
    // The server's clock has not moved: the link waits for the refusal to be acknowledged.
    EXPECT_GE(server.GetIndexFromPlayerID(client.address), 0);

    // One millisecond past the 2000 ms for which the server waits for an acknowledgement.
    now += 2001;
    EXPECT_TRUE(pump([&] { return server.GetIndexFromPlayerID(client.address) < 0; }));
    // The counter is a local of this test and goes before the fixture's server does, so it must be
    // unregistered here.
    server.RemovePlugin(&counter);
}

// Replies are sized before they are built: one that would not fit a message is refused, and so
// are replies past the limit to a client that takes nothing in. The server goes on serving.
TEST_F(DatabaseLoopback, QueryRepliesStayWithinTheLimit)
{
    std::vector<std::string> logged;
    database.SetLogFunction([&](const char* line) { logged.emplace_back(line); });
    Table* table = database.AddTable("blobs", true, false, false, "", "", "", false, false, false, false, false);
    table->AddColumn("bytes", Table::BINARY);
    table->AddRow(1);
    // 614,400 bytes. Named 255 times this would be 156,672,000 bytes, far above the default limit,
    // while the request itself carries little more than 255 column numbers.
    const std::string blob(600 * 1024, 'b');
    table->UpdateCell(1, 0, static_cast<int>(blob.size()), blob.data());
    Client& client = connect(true);

    // 600 KB named 255 times in a query of about 1 KB: a reply of 150 MB is never made.
    const std::vector<std::uint32_t> columns(255, 0);
    client.database.QueryTable("blobs", nullptr, columns.data(), 255, nullptr, 0, nullptr, 0, serverAddress, false);
    const Received reply = query(client, "sync");
    EXPECT_EQ(reply.id, ID_DATABASE_QUERY_REPLY);
    EXPECT_EQ(reply.bytes.size(), 9u); // the sync table's reply, not the blobs'
    // The refused query brought no reply of its own; this log line is the sole trace of it, so it
    // is counted here and again below.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("blobs"), std::string::npos) << logged[0];

    // Three 20 KB cells fit a 64 KB limit. A client that takes nothing in is sent one such reply,
    // however often it asks (the limit holds for the replies not yet acknowledged).
    const std::string small(20 * 1024, 's');
    table->UpdateCell(1, 0, static_cast<int>(small.size()), small.data());
    database.SetMaxReplyBytes(64 * 1024);
    client.socket.deaf = true;
    constexpr int kQueries = 10;
    for (int i = 0; i < kQueries; ++i)
        client.database.QueryTable("blobs", nullptr, columns.data(), 3, nullptr, 0, nullptr, 0, serverAddress, false);
    // One line from the large query plus nine for the refused small ones gives ten. Waiting on the
    // log is necessary because the deaf client cannot report any reply.
    ASSERT_TRUE(pump([&] { return logged.size() == 1 + (kQueries - 1); })) << logged.size();
    // Every query was answered or refused: the first was built, the others not. The server goes on.
    Client& other = connect();
    EXPECT_EQ(query(other, "sync").id, ID_DATABASE_QUERY_REPLY);
    EXPECT_EQ(logged.size(), static_cast<std::size_t>(kQueries));
}

TEST_F(DatabaseLoopback, RemoteRowsStopAtTheTableByteLimit)
{
    std::vector<std::string> logged;
    database.SetLogFunction([&](const char* line) { logged.emplace_back(line); });
    database.SetMaxTableBytes(3000);
    Table* table = database.AddTable("t", true, true, true, "", "", "", false, false, false, false, true);
    table->AddColumn("bytes", Table::BINARY);
    Client& client = connect();
    // Two rows hold 2000 bytes of contents and leave room for bookkeeping within 3000. A third
    // would use up the limit with its contents alone, so the last two of the four adds are refused
    // and logged.
    const std::string blob(1000, 'z');
    CellUpdate cell;
    std::strcpy(cell.columnName, "bytes");
    cell.columnType = Table::BINARY;
    cell.cellValue.Set(blob.data(), static_cast<int>(blob.size()));
    for (int i = 0; i < 4; ++i)
        update(client, "t", ADD_NEW_ROW, false, 0, {cell});
    EXPECT_EQ(table->GetRowCount(), 2u);
    EXPECT_LE(table->GetHeldBytes(), 3000u);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("table t from " + std::string(client.address.FormatAddress())), std::string::npos)
        << logged[0];
    // The client stays connected and is answered.
    EXPECT_EQ(query(client, "sync").id, ID_DATABASE_QUERY_REPLY);
}

TEST_F(DatabaseLoopback, FiltersOnUnknownColumnsOrOtherTypesAreDropped)
{
    Table* table = database.AddTable("fruit", true, false, false, "", "", "", false, false, false, false, false);
    table->AddColumn("n", Table::NUMERIC);
    table->AddColumn("s", Table::STRING);
    const char* names[] = {"apple", "fig", "pear"};
    // Gives the rows 0, apple; 10, fig; and 20, pear under the ids 0, 1 and 2. The cast to int
    // selects the numeric form of UpdateCell.
    for (std::uint32_t id = 0; id < 3; ++id) {
        table->AddRow(id);
        table->UpdateCell(id, 0, static_cast<int>(id * 10));
        table->UpdateCell(id, 1, names[id]);
    }
    Client& client = connect();
    std::vector<DatabaseFilter> filters(3);
    std::strcpy(filters[0].columnName, "missing");
    filters[0].cellValue.Set(1);
    std::strcpy(filters[1].columnName, "s"); // a number for a text column
    filters[1].columnType = Table::NUMERIC;
    filters[1].cellValue.Set(1);
    std::strcpy(filters[2].columnName, "n");
    filters[2].operation = DataStructures::FILTER_GREATER_THAN;
    filters[2].cellValue.Set(5);
    Table all;
    // Both filters are unusable. Dropping them leaves an unfiltered query and the full table;
    // treating them as conditions nothing meets would give an empty one.
    ASSERT_TRUE(readTable(query(client, "fruit", nullptr, {filters[0], filters[1]}), &all));
    EXPECT_EQ(tableDifference(all, *table), "");
    Table some;
    ASSERT_TRUE(readTable(query(client, "fruit", nullptr, filters), &some));
    // With the valid filter added, n > 5 keeps the values 10 and 20, hence rows 1 and 2. The two
    // bad filters do not spoil the good one beside them.
    EXPECT_EQ(rowIds(some), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_STREQ(some.GetRowById(2)->cells[1]->data, "pear");
}

TEST_F(DatabaseLoopback, UpdateModesAndRemoval)
{
    Table* table = database.AddTable("t", true, true, true, "", "", "", false, false, false, false, false);
    table->AddColumn("n", Table::NUMERIC);
    table->AddColumn("s", Table::STRING);
    Client& client = connect();
    // Without a row id there is no row to update, and this mode does not add one.
    update(client, "t", UPDATE_EXISTING_ROW, false, 0, {numberUpdate("n", 1)});
    EXPECT_EQ(table->GetRowCount(), 0u);
    update(client, "t", ADD_NEW_ROW, true, 5, {numberUpdate("n", 5), textUpdate("s", "five")});
    ASSERT_NE(table->GetRowById(5), nullptr);
    EXPECT_EQ(table->GetRowById(5)->cells[0]->value, 5);
    update(client, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 1)}); // no id, no automatic ids
    EXPECT_EQ(table->GetRowCount(), 1u);
    update(client, "t", UPDATE_OR_ADD_ROW, true, 5, {numberUpdate("n", 50)});
    EXPECT_EQ(table->GetRowById(5)->cells[0]->value, 50);
    update(client, "t", UPDATE_OR_ADD_ROW, true, 6, {numberUpdate("n", 6)});
    EXPECT_EQ(table->GetRowById(6)->cells[0]->value, 6);
    update(client, "t", UPDATE_EXISTING_ROW, true, 7, {numberUpdate("n", 7)});
    EXPECT_EQ(table->GetRowById(7), nullptr);
    // The value 9 is no declared mode. The server treats it as one that adds, so row 8 appears.
    update(client, "t", static_cast<RowUpdateMode>(9), true, 8, {numberUpdate("n", 8)});
    EXPECT_NE(table->GetRowById(8), nullptr);
    // An empty value clears; a value of another type is skipped.
    CellUpdate clear;
    std::strcpy(clear.columnName, "s");
    // One update with two cells: the empty one clears s, and the text meant for the numeric n is
    // passed over, leaving 50 in place. The skipped cell does not make the whole update fail.
    update(client, "t", UPDATE_EXISTING_ROW, true, 5, {clear, textUpdate("n", "not a number")});
    EXPECT_TRUE(table->GetRowById(5)->cells[1]->isEmpty);
    EXPECT_EQ(table->GetRowById(5)->cells[0]->value, 50);

    client.database.RemoveRow("t", nullptr, 6, serverAddress, false);
    EXPECT_EQ(query(client, "sync").id, ID_DATABASE_QUERY_REPLY);
    EXPECT_EQ(table->GetRowById(6), nullptr);

    // With automatic ids the id a client sends is disregarded: three adds that all ask for 100
    // become rows 0, 1 and 2.
    Table* automatic = database.AddTable("auto", true, true, true, "", "", "", false, false, false, false, true);
    automatic->AddColumn("n", Table::NUMERIC);
    for (int i = 0; i < 3; ++i)
        update(client, "auto", ADD_NEW_ROW, true, 100, {numberUpdate("n", i)});
    Table result;
    ASSERT_TRUE(readTable(query(client, "auto"), &result));
    EXPECT_EQ(rowIds(result), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(DatabaseLoopback, OneRowPerSystem)
{
    // The five closing flags are, in order: one row per system, updates of own rows only, expiry
    // of silent systems, removal at disconnection, and automatic row ids. The first of them also
    // puts the owner in column 0.
    Table* table = database.AddTable("t", true, true, true, "", "", "", true, false, false, false, true);
    table->AddColumn("n", Table::NUMERIC);
    Client& first = connect();
    Client& second = connect(); // the same address, another port
    update(first, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 1)});
    update(first, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 2)});
    // The second add is refused, since this system already has a row. It uses up no id either, so
    // the other client's row below gets id 1.
    EXPECT_EQ(table->GetRowCount(), 1u);
    update(second, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 3)});
    ASSERT_EQ(table->GetRowCount(), 2u);
    EXPECT_TRUE(ownedBy(table->GetRowById(0), 0, first.address));
    EXPECT_TRUE(ownedBy(table->GetRowById(1), 0, second.address));
}

TEST_F(DatabaseLoopback, OwnRowsOnly)
{
    Table* table = database.AddTable("t", true, true, true, "", "", "", false, true, false, false, true);
    table->AddColumn("n", Table::NUMERIC);
    Client& owner = connect();
    Client& other = connect();
    update(owner, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 1)});
    update(other, "t", UPDATE_EXISTING_ROW, true, 0, {numberUpdate("n", 2)});
    // The row exists but belongs to another system. The mode that may add does not fall back to
    // adding a new row either, as the unchanged count shows.
    update(other, "t", UPDATE_OR_ADD_ROW, true, 0, {numberUpdate("n", 3)});
    EXPECT_EQ(table->GetRowById(0)->cells[1]->value, 1);
    EXPECT_EQ(table->GetRowCount(), 1u);
    update(owner, "t", UPDATE_EXISTING_ROW, true, 0, {numberUpdate("n", 4)});
    EXPECT_EQ(table->GetRowById(0)->cells[1]->value, 4);
}

TEST_F(DatabaseLoopback, SpecialColumnsAreNeverWrittenRemotely)
{
    Table* table = database.AddTable("t", true, true, true, "", "", "", false, false, true, false, true);
    table->AddColumn("n", Table::NUMERIC);
    Client& client = connect();
    CellUpdate systemId;
    std::strcpy(systemId.columnName, "__systemId");
    systemId.columnType = Table::BINARY;
    // Six bytes, the length of a genuine owner entry, so the length alone would not give this
    // value away.
    systemId.cellValue.Set("forged", 6);
    const std::vector<CellUpdate> cells = {systemId, numberUpdate("__lastPingResponseTime", 99999),
                                           numberUpdate("__nextPingSendTime", 99999), numberUpdate("n", 7)};
    update(client, "t", ADD_NEW_ROW, false, 0, cells);
    const Table::Row* row = table->GetRowById(0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(ownedBy(row, 0, client.address));
    // The times come from the server's clock, not from the cells sent: with now at 1000 the last
    // response is 1000 and the next ping is due at 16000. The ordinary column in the same update
    // is still written.
    EXPECT_EQ(row->cells[1]->value, static_cast<int>(now));
    EXPECT_EQ(row->cells[2]->value, static_cast<int>(now + 15000));
    EXPECT_EQ(row->cells[3]->value, 7);
    update(client, "t", UPDATE_EXISTING_ROW, true, 0, cells);
    EXPECT_TRUE(ownedBy(row, 0, client.address));
    EXPECT_EQ(row->cells[1]->value, static_cast<int>(now));
}

TEST_F(DatabaseLoopback, ADisconnectionDropsTheSystemsRowsInEveryTable)
{
    Table* first = database.AddTable("one", true, true, true, "", "", "", false, false, false, true, true);
    Table* second = database.AddTable("two", true, true, true, "", "", "", false, false, false, true, true);
    first->AddColumn("n", Table::NUMERIC);
    second->AddColumn("n", Table::NUMERIC);
    Client& leaving = connect();
    Client& staying = connect();
    for (int i = 0; i < 3; ++i) {
        update(leaving, "one", ADD_NEW_ROW, false, 0, {numberUpdate("n", i)});
        update(leaving, "two", ADD_NEW_ROW, false, 0, {numberUpdate("n", i)});
    }
    // Added after the three rows of the leaving client, so it has id 3 in table one, the row that
    // must remain at the end.
    update(staying, "one", ADD_NEW_ROW, false, 0, {numberUpdate("n", 9)});
    ASSERT_EQ(first->GetRowCount(), 4u);
    ASSERT_EQ(second->GetRowCount(), 3u);
    leaving.peer.Disconnect(500);
    EXPECT_TRUE(pump([&] { return first->GetRowCount() == 1 && second->GetRowCount() == 0; }));
    EXPECT_TRUE(ownedBy(first->GetRowById(3), 0, staying.address));
}

// The server's clock may start anywhere, past half its range too (24.8 days of uptime).
class DatabaseExpiry : public DatabaseLoopback, public ::testing::WithParamInterface<NetTime> {};

TEST_P(DatabaseExpiry, SilentSystemsExpireOnTheServersClock)
{
    // Set before any row exists, because a row's times are taken from the clock when it is added.
    now = GetParam();
    Table* table = database.AddTable("t", true, true, true, "", "", "", false, false, true, false, true);
    table->AddColumn("n", Table::NUMERIC);
    Client& gone = connect();
    Client& connected = connect();
    update(gone, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 1)});
    update(connected, "t", ADD_NEW_ROW, false, 0, {numberUpdate("n", 2)});
    ASSERT_EQ(table->GetRowCount(), 2u);
    gone.peer.Disconnect(500); // its socket closes: pings go unanswered
    ASSERT_TRUE(pump([&] { return server.GetIndexFromPlayerID(gone.address) < 0; }));

    // 74 s of the server's clock: both rows stay.
    for (int step = 0; step < 148; ++step) {
        now += 500;
        atServer.drain();
    }
    EXPECT_NE(table->GetRowById(0), nullptr);
    // Eight more steps bring the silence to 78 s, beyond the 75 s a system may stay silent.
    for (int step = 0; step < 8; ++step) {
        now += 500;
        atServer.drain();
    }
    EXPECT_EQ(table->GetRowById(0), nullptr);
    EXPECT_NE(table->GetRowById(1), nullptr);
    EXPECT_GE(server.GetIndexFromPlayerID(connected.address), 0);
}

// Covers an ordinary start, one just past half the range, and one 65,536 ms before the 32-bit
// clock wraps, so that the wrap falls within the 74 s of waiting.
INSTANTIATE_TEST_SUITE_P(StartTimes, DatabaseExpiry,
                         ::testing::Values(NetTime{1000}, NetTime{0x80000000u + 1000}, NetTime{0xFFFF0000u}));

} // namespace
