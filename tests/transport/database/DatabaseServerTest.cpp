// The database plugins against a recording peer: message forms, the request header, the
// refusal ordering and everything that runs on the server's clock.
#include "RecordingPeer.h"
#include "TableMatch.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/StringCompressor.h"
#include "transport/database/LightweightDatabaseClient.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/database/TableSerializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using DataStructures::Table;
using namespace Net;

namespace {

// Builds an identity from dotted text and a port without any socket; the braces start the
// remaining fields from zero.
PlayerID systemAt(const char* address, std::uint16_t port)
{
    PlayerID id{};
    id.SetBinaryAddress(address);
    id.Port = port;
    return id;
}

// Fixed identities of the two senders. They differ in address as well as port, and tests compare
// their written form with bans, pings and log lines.
const PlayerID kAlice = systemAt("10.0.0.1", 5000);
const PlayerID kBob = systemAt("10.0.0.2", 6000);
const PlayerID kServer = systemAt("10.0.0.9", 7777);

// Drives both plugins by hand on one thread. Requests are captured in clientPeer, deliver() passes
// them to the server under any chosen sender, and replies, bans, closes and pings are captured in
// serverPeer. Nothing happens between calls, so a test decides when Update() runs and what time it
// is.
class DatabaseServerTest : public ::testing::Test {
protected:
    DatabaseServerTest()
    {
        // Table and column names are encoded through the shared StringCompressor, so a reference
        // must be held before the first request and released after the last.
        StringCompressor::AddReference();
        // The client keeps the peer given here for its later sends. The server needs no such step
        // in these tests, as each call to it names the peer.
        client.OnAdded(&clientPeer);
        server.SetClock([this] { return now; });
    }
    ~DatabaseServerTest() override { StringCompressor::RemoveReference(); }

    // Hands every request the client sent to the server as coming from sender.
    void deliver(PlayerID sender)
    {
        for (const SentMessage& message : clientPeer.sent) {
            BitStream stream(message.bytes.data(), static_cast<unsigned>(message.bytes.size()), false);
            // The length is restored in bits. The bytes are rounded up, and without this the
            // padding of the last one would count as readable data.
            stream.SetWritePosition(static_cast<int>(message.bits));
            receive(stream, sender);
        }
        // Without clearing, the next deliver() would hand over the old requests again.
        clientPeer.sent.clear();
    }
    PluginReceiveResult receive(const BitStream& stream, PlayerID sender)
    {
        Packet* packet = packetFrom(stream, sender);
        // The server's verdict is kept until the packet has been freed; the packet belongs to this
        // function whether the plugin passes or drops it.
        const PluginReceiveResult result = server.OnReceive(&serverPeer, packet);
        DeallocatePacket(packet);
        return result;
    }
    // Feeds the server a message that consists of an id alone, such as a pong or a lost
    // connection.
    PluginReceiveResult notice(std::uint8_t id, PlayerID sender)
    {
        BitStream stream;
        stream.Write(id);
        return receive(stream, sender);
    }
    // Sends an update with the value 1 for column n, and delivers it at once. Tables used with it
    // need a numeric column of that name for the value to be kept.
    void addRow(const char* table, PlayerID sender, RowUpdateMode mode = ADD_NEW_ROW, bool hasRowId = false,
                std::uint32_t rowId = 0, const char* password = nullptr)
    {
        CellUpdate update;
        std::strcpy(update.columnName, "n");
        update.columnType = Table::NUMERIC;
        update.cellValue.Set(1);
        client.UpdateRow(table, password, mode, hasRowId, rowId, &update, 1, kServer, false);
        deliver(sender);
    }
    // Ids of the server's messages in sending order, from the start of the test: the list is not
    // cleared between requests, so comparisons cover everything sent so far.
    std::vector<std::uint8_t> replies() const
    {
        std::vector<std::uint8_t> ids;
        for (const SentMessage& message : serverPeer.sent)
            ids.push_back(message.id());
        return ids;
    }

    // The server's whole notion of time; it moves only when a test changes it.
    NetTime now = 1000;
    RecordingPeer clientPeer;
    RecordingPeer serverPeer;
    LightweightDatabaseClient client;
    LightweightDatabaseServer server;
};

// ---------------------------------------------------------------------------------------------
// Client

TEST_F(DatabaseServerTest, RequestsCarryTheHeaderAndTheSendArguments)
{
    // A null and an empty password must give the same message, one whose flag says that no
    // password follows.
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        client.QueryTable("t", password, nullptr, 0, nullptr, 0, nullptr, 0, kServer, true);
        ASSERT_EQ(clientPeer.sent.size(), 1u);
        const SentMessage& message = clientPeer.sent[0];
        EXPECT_EQ(message.priority, PRIORITY_HIGH);
        EXPECT_EQ(message.reliability, DELIVERY_RELIABLE_ORDERED);
        EXPECT_EQ(message.channel, 0);
        EXPECT_EQ(message.target, kServer);
        EXPECT_TRUE(message.broadcast);
        BitStream in(message.bytes.data(), static_cast<unsigned>(message.bytes.size()), false);
        in.SetWritePosition(static_cast<int>(message.bits));
        std::uint8_t id = 0;
        char name[32];
        // The variables start with values opposite to the expected ones, so a read that leaves
        // them untouched cannot pass.
        bool hasPassword = true;
        std::uint8_t counts[3] = {9, 9, 9};
        ASSERT_TRUE(in.Read(id));
        EXPECT_EQ(id, ID_DATABASE_QUERY_REQUEST);
        ASSERT_TRUE(StringCompressor::Instance()->DecodeString(name, 32, &in, 0));
        EXPECT_STREQ(name, "t");
        ASSERT_TRUE(in.Read(hasPassword));
        EXPECT_FALSE(hasPassword);
        // A query without columns, filters or row ids still writes a zero count for each of the
        // three lists.
        for (std::uint8_t& count : counts)
            ASSERT_TRUE(in.Read(count));
        EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
        // Shows that the message ends here, to the bit, with nothing following the counts.
        EXPECT_EQ(in.GetBitsRemaining(), 0);
        clientPeer.sent.clear();
    }
}

TEST_F(DatabaseServerTest, UpdateWithoutRowIdAndFilterWithoutValue)
{
    CellUpdate update;
    std::strcpy(update.columnName, "c");
    update.columnType = Table::STRING;
    update.cellValue.Set("x");
    // Two things must not travel: the characters of the name beyond the 31st, and the row id 77,
    // which is given although the flag says there is none.
    client.UpdateRow(std::string(40, 'T').c_str(), "pw", UPDATE_OR_ADD_ROW, false, 77, &update, 1, kServer, false);
    ASSERT_EQ(clientPeer.sent.size(), 1u);
    BitStream in(clientPeer.sent[0].bytes.data(), static_cast<unsigned>(clientPeer.sent[0].bytes.size()), false);
    in.SetWritePosition(static_cast<int>(clientPeer.sent[0].bits));
    std::uint8_t id, mode, count;
    // The name buffer is larger than the 32 characters the server would use, so that a name sent
    // too long would be seen here and not be cut by the reading side.
    char name[64], password[32];
    bool flag;
    ASSERT_TRUE(in.Read(id));
    ASSERT_TRUE(StringCompressor::Instance()->DecodeString(name, 64, &in, 0));
    EXPECT_EQ(std::string(name), std::string(31, 'T'));
    ASSERT_TRUE(in.Read(flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(StringCompressor::Instance()->DecodeString(password, 32, &in, 0));
    EXPECT_STREQ(password, "pw");
    ASSERT_TRUE(in.Read(mode));
    EXPECT_EQ(mode, UPDATE_OR_ADD_ROW);
    ASSERT_TRUE(in.Read(flag));
    EXPECT_FALSE(flag); // no row id follows
    ASSERT_TRUE(in.Read(count));
    EXPECT_EQ(count, 1);
    CellUpdate back;
    ASSERT_TRUE(back.Deserialize(&in));
    EXPECT_STREQ(back.columnName, "c");
    EXPECT_STREQ(back.cellValue.data, "x");

    DatabaseFilter filter;
    std::strcpy(filter.columnName, "c");
    // This comparison needs no value, so the filter is written with an empty cell.
    filter.operation = DataStructures::FILTER_NOT_EMPTY;
    BitStream out;
    filter.Serialize(&out);
    DatabaseFilter read;
    // Filled beforehand to show that reading replaces the whole filter: the old 4 must be gone
    // when the message says there is no value.
    read.cellValue.Set(4);
    ASSERT_TRUE(read.Deserialize(&out));
    EXPECT_EQ(read.operation, DataStructures::FILTER_NOT_EMPTY);
    EXPECT_TRUE(read.cellValue.isEmpty);
    EXPECT_EQ(out.GetBitsRemaining(), 0);
}

TEST_F(DatabaseServerTest, RequestsThatAreNotSent)
{
    CellUpdate update;
    // Nothing to write: first an empty list, then a null list despite a count of 1. Both are
    // refused on the client's side before a message is built.
    client.UpdateRow("t", nullptr, ADD_NEW_ROW, false, 0, &update, 0, kServer, false);
    client.UpdateRow("t", nullptr, ADD_NEW_ROW, false, 0, nullptr, 1, kServer, false);
    client.QueryTable("", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    client.RemoveRow(nullptr, nullptr, 1, kServer, false);
    // This client has not been added to a peer, so the call has nothing to send through and must
    // return quietly.
    LightweightDatabaseClient detached;
    detached.RemoveRow("t", nullptr, 1, kServer, false);
    EXPECT_TRUE(clientPeer.sent.empty());
}

TEST(DatabaseFilterDeathTest, AComparisonNeedsAValue)
{
    // The test stands outside the fixture and therefore takes its own reference, which the
    // filter's name encoding needs.
    StringCompressor::AddReference();
    DatabaseFilter filter;
    std::strcpy(filter.columnName, "c");
    filter.operation = DataStructures::FILTER_EQUAL;
    BitStream out;
    // The statement runs in a child process, and the test matches the text of the failed
    // assertion. Other comparisons, such as the not-empty one above, are written without a value
    // and do not stop.
    EXPECT_DEATH(filter.Serialize(&out), "cellValue.isEmpty==false");
    StringCompressor::RemoveReference();
}

TEST_F(DatabaseServerTest, UnknownTypeBytesEndTheRecordRead)
{
    // Neither number names a column type. Both records must be given up at that byte, since the
    // meaning of the value after it depends on the type.
    for (std::uint8_t type : {3, 200}) {
        BitStream out;
        StringCompressor::Instance()->EncodeString("c", 32, &out, 0);
        out.Write(type);
        out.Write(std::uint8_t{0});
        out.Write(false);
        out.Write(std::int32_t{1});
        DatabaseFilter filter;
        EXPECT_FALSE(filter.Deserialize(&out));
        // The same bits are read a second time as a cell update. The two records begin alike with
        // name and type, so one message serves for both.
        out.RewindRead();
        CellUpdate update;
        EXPECT_FALSE(update.Deserialize(&out));
    }
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST_F(DatabaseServerTest, AddTableRulesAndColumns)
{
    EXPECT_EQ(server.AddTable(nullptr, true, true, true, "", "", "", false, false, false, false, false), nullptr);
    EXPECT_EQ(server.AddTable("", true, true, true, "", "", "", false, false, false, false, false), nullptr);
    Table* plain = server.AddTable("plain", true, true, true, "", "", "", false, false, false, false, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetColumnCount(), 0u);
    // A name in use is refused and the existing table stays as it was; the pointer in plain is
    // used again further down.
    EXPECT_EQ(server.AddTable("plain", true, true, true, "", "", "", false, false, false, false, false), nullptr);
    const std::string longName(40, 'L');
    EXPECT_NE(server.AddTable(longName.c_str(), true, true, true, "", "", "", false, false, false, false, false),
              nullptr);
    // Names are cut to 32 characters on the server. Both long names begin with the same 32, so the
    // second counts as a duplicate, and the lookup with exactly 32 finds the first.
    EXPECT_EQ(server.AddTable((longName + "x").c_str(), true, true, true, "", "", "", false, false, false, false,
                              false),
              nullptr);
    EXPECT_NE(server.GetTable(std::string(32, 'L').c_str()), nullptr);

    // Updates not allowed: the policies are dropped, yet the system column is made.
    Table* locked = server.AddTable("locked", true, false, true, "", "", "", false, false, true, false, false);
    // One column and not three: without permission to update, the expiry policy is dropped and its
    // two time columns are not made.
    ASSERT_EQ(locked->GetColumnCount(), 1u);
    EXPECT_STREQ(locked->GetColumnName(0), "__systemId");
    EXPECT_EQ(locked->GetColumnType(0), Table::BINARY);
    locked->AddColumn("n", Table::NUMERIC);
    addRow("locked", kAlice);
    EXPECT_EQ(locked->GetRowCount(), 0u);

    // With updates allowed, the expiry policy brings the owner column and two time columns. The
    // application's own columns follow these, so the first of them has index 3.
    Table* pinged = server.AddTable("pinged", true, true, true, "", "", "", false, false, true, false, false);
    ASSERT_EQ(pinged->GetColumnCount(), 3u);
    EXPECT_STREQ(pinged->GetColumnName(1), "__lastPingResponseTime");
    EXPECT_STREQ(pinged->GetColumnName(2), "__nextPingSendTime");

    EXPECT_EQ(server.GetTableRows("nothing"), nullptr);
    plain->AddColumn("n", Table::NUMERIC);
    plain->AddRow(3);
    ASSERT_NE(server.GetTableRows("plain"), nullptr);
    EXPECT_EQ(server.GetTableRows("plain")->keys[0], 3u);
    // The counter starts at 0 and does not look at row 3, which was added directly with an id of
    // its own.
    EXPECT_EQ(server.GetAndIncrementRowId("plain"), 0u);
    EXPECT_EQ(server.GetAndIncrementRowId("plain"), 1u);
    EXPECT_TRUE(server.RemoveTable("plain"));
    EXPECT_FALSE(server.RemoveTable("plain"));
    EXPECT_EQ(server.GetTable("plain"), nullptr);
}

// A lookup with a caller's text must not leave that text behind as the map's remembered key.
TEST_F(DatabaseServerTest, LookupsDoNotKeepTheCallersText)
{
    Table* alpha = server.AddTable("alpha", true, true, true, "", "", "", false, false, false, false, false);
    Table* beta = server.AddTable("beta", true, true, true, "", "", "", false, false, false, false, false);
    char name[8] = "alpha";
    // Looks up through a buffer that is overwritten next. If the map remembered the pointer
    // together with its position, the buffer would then read beta while the position still meant
    // alpha, and the next lookup would return the wrong table.
    EXPECT_EQ(server.GetTable(name), alpha);
    std::strcpy(name, "beta");
    EXPECT_EQ(server.GetTable("beta"), beta);
    EXPECT_EQ(server.GetTable("alpha"), alpha);
    EXPECT_TRUE(server.RemoveTable("alpha"));
    EXPECT_EQ(server.GetTable("alpha"), nullptr);
    // The buffer now holds beta, so this also shows that removing alpha did not disturb the other
    // entry.
    EXPECT_EQ(server.GetTable(name), beta);
}

TEST_F(DatabaseServerTest, PasswordsBelongToAllowedOperationsOnly)
{
    // Queries are forbidden yet have a password, updates are open, and removals have a password of
    // their own, so each check can be told apart from the others.
    Table* table = server.AddTable("t", false, true, true, "query", "", "remove", false, false, false, false, false);
    table->AddColumn("n", Table::NUMERIC);
    table->AddRow(1);
    // Queries are not allowed: no reply at all, not even the password refusal.
    client.QueryTable("t", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kAlice);
    EXPECT_TRUE(serverPeer.sent.empty());
    // The remove password holds even though the query password is empty.
    client.RemoveRow("t", nullptr, 1, kServer, false);
    deliver(kAlice);
    // Leaving a password out brings the refusal alone; a ban and a close are reserved for a
    // password that was sent and is wrong.
    EXPECT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_INCORRECT_PASSWORD});
    EXPECT_TRUE(serverPeer.bans.empty());
    EXPECT_TRUE(serverPeer.closes.empty());
    EXPECT_EQ(table->GetRowCount(), 1u);
    client.RemoveRow("t", "remove", 1, kServer, false);
    deliver(kAlice);
    EXPECT_EQ(table->GetRowCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// A wrong password: refusal, ban, and a close that waits for the refusal to be acknowledged.

TEST_F(DatabaseServerTest, AWrongPasswordClosesOnlyAfterTheRefusalIsAcknowledged)
{
    server.AddTable("t", true, true, true, "secret", "", "", false, false, false, false, false);
    // Gives the recording peer statistics for this system, and the test then plays the link by
    // changing them. The server judges from these figures whether its refusal has been taken in.
    TransportStatistics& traffic = serverPeer.trafficOf(kAlice);
    client.QueryTable("t", "guess", nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kAlice);
    EXPECT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_INCORRECT_PASSWORD});
    ASSERT_EQ(serverPeer.bans.size(), 1u);
    EXPECT_EQ(serverPeer.bans[0].address, "10.0.0.1");
    EXPECT_EQ(serverPeer.bans[0].ms, 1000u);
    // The refusal must go out before the ban, so that the client still learns why it is being shut
    // out.
    EXPECT_EQ(serverPeer.events, (std::vector<std::string>{"send", "ban"}));

    // Still queued, then sent and unacknowledged: the link stays.
    server.Update(&serverPeer);
    EXPECT_TRUE(serverPeer.closes.empty());
    // Moves the refusal from the queue to sent but unacknowledged. An empty send buffer alone must
    // not be enough, because closing now could still lose the message.
    traffic.messagesInSendBuffer[PRIORITY_HIGH] = 0;
    traffic.messagesSent[PRIORITY_HIGH] = 1;
    traffic.messagesWaitingForAck = 1;
    server.Update(&serverPeer);
    EXPECT_TRUE(serverPeer.closes.empty());
    traffic.messagesWaitingForAck = 0;
    server.Update(&serverPeer);
    ASSERT_EQ(serverPeer.closes.size(), 1u);
    EXPECT_EQ(serverPeer.closes[0], kAlice);
    EXPECT_EQ(serverPeer.events.back(), "close");
    // A further update shows that the pending close was forgotten once carried out.
    server.Update(&serverPeer);
    EXPECT_EQ(serverPeer.closes.size(), 1u);
}

TEST_F(DatabaseServerTest, AWrongPasswordClosesAfterAWhileWithoutAcknowledgement)
{
    server.AddTable("t", true, true, true, "secret", "", "", false, false, false, false, false);
    TransportStatistics& traffic = serverPeer.trafficOf(kAlice);
    // Messages are left unacknowledged for the whole test, so the link can close only by the time
    // limit.
    traffic.messagesWaitingForAck = 3;
    client.QueryTable("t", "guess", nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kAlice);
    now += 1999;
    server.Update(&serverPeer);
    EXPECT_TRUE(serverPeer.closes.empty());
    // Now 2001 ms since the refusal. With the check at 1999 ms this places the limit at about two
    // seconds.
    now += 2;
    server.Update(&serverPeer);
    EXPECT_EQ(serverPeer.closes.size(), 1u);

    // A system whose link is already gone is not closed again.
    client.QueryTable("t", "guess", nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    // No statistics were made for this sender, which stands for a link that has gone. The refusal
    // is then followed by no close, and the count stays at the one from before.
    deliver(kBob);
    server.Update(&serverPeer);
    EXPECT_EQ(serverPeer.closes.size(), 1u);
}

// A client that withholds its acknowledgement keeps the link open for a while: nothing it sends
// in that time is handled, neither right passwords nor further guesses.
TEST_F(DatabaseServerTest, NothingFromARefusedSystemIsHandledUntilItsLinkCloses)
{
    Table* table = server.AddTable("t", true, true, true, "secret", "up", "", false, false, false, false, true);
    table->AddColumn("n", Table::NUMERIC);
    // Both systems need statistics: one so that its refusal counts as outstanding, the other so
    // that it is an ordinary connected client.
    serverPeer.trafficOf(kAlice);
    serverPeer.trafficOf(kBob);
    client.QueryTable("t", "guess", nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kAlice);
    ASSERT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_INCORRECT_PASSWORD});

    // A correct update password, so the only thing that can stop this row is the earlier refusal.
    addRow("t", kAlice, ADD_NEW_ROW, false, 0, "up");
    for (const char* password : {"guess2", "secret"}) {
        client.QueryTable("t", password, nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
        deliver(kAlice);
    }
    // Removals need no password in this table; the request is ignored because of its sender alone.
    client.RemoveRow("t", nullptr, 0, kServer, false);
    deliver(kAlice);
    server.Update(&serverPeer);
    EXPECT_EQ(table->GetRowCount(), 0u);
    // Still a single reply and a single ban after five requests: later guesses are neither
    // answered nor do they extend the ban.
    EXPECT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_INCORRECT_PASSWORD});
    EXPECT_EQ(serverPeer.bans.size(), 1u);
    EXPECT_TRUE(serverPeer.closes.empty());

    // Other systems are served meanwhile.
    addRow("t", kBob, ADD_NEW_ROW, false, 0, "up");
    EXPECT_EQ(table->GetRowCount(), 1u);
    client.QueryTable("t", "secret", nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kBob);
    EXPECT_EQ(replies().back(), ID_DATABASE_QUERY_REPLY);

    // The refusal is still unacknowledged, so the close comes from the time limit, and it concerns
    // the refused system alone.
    now += 2001;
    server.Update(&serverPeer);
    EXPECT_EQ(serverPeer.closes, std::vector<PlayerID>{kAlice});
}

TEST_F(DatabaseServerTest, MissingPasswordIsRefusedWithoutBan)
{
    server.AddTable("t", true, true, true, "secret", "", "", false, false, false, false, false);
    client.QueryTable("t", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, kServer, false);
    deliver(kAlice);
    EXPECT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_INCORRECT_PASSWORD});
    EXPECT_TRUE(serverPeer.bans.empty());
    // The extra update would carry out a pending close if the missing password had wrongly caused
    // one.
    server.Update(&serverPeer);
    EXPECT_TRUE(serverPeer.closes.empty());
}

TEST_F(DatabaseServerTest, TruncatedRequestsAreDroppedSilently)
{
    Table* table = server.AddTable("t", true, true, true, "", "", "", false, false, false, false, false);
    table->AddColumn("n", Table::NUMERIC);
    table->AddRow(5);
    for (std::uint8_t id : {ID_DATABASE_QUERY_REQUEST, ID_DATABASE_UPDATE_ROW, ID_DATABASE_REMOVE_ROW}) {
        // The message stops after the header: id, name and the flag for no password. Whatever the
        // particular request needs next is absent, so even the full form is incomplete.
        BitStream full;
        full.Write(id);
        StringCompressor::Instance()->EncodeString("t", 32, &full, 0);
        full.Write(false);
        // Tries every length in bits, from the bare id up to one bit short of the header, so that
        // a cut falls inside each field.
        for (int cut = 8; cut < full.GetUsedBitCount(); ++cut) {
            BitStream part;
            // Copying advances the read position of full, so it must go back to the start before
            // every cut.
            full.RewindRead();
            part.Write(&full, cut);
            Packet* packet = packetFrom(part, kAlice);
            packet->length = static_cast<std::uint32_t>(part.GetByteCount());
            EXPECT_EQ(server.OnReceive(&serverPeer, packet), PLUGIN_DROP);
            DeallocatePacket(packet);
        }
        EXPECT_EQ(receive(full, kAlice), PLUGIN_DROP);
    }
    // A cut inside the name's length can still read as a shorter, unknown name.
    for (std::uint8_t reply : replies())
        EXPECT_EQ(reply, ID_DATABASE_UNKNOWN_TABLE);
    EXPECT_EQ(table->GetRowCount(), 1u);
    // Messages that are none of the database's business are left for others to handle.
    EXPECT_EQ(notice(ID_TIMESTAMP, kAlice), PLUGIN_PASS);
}

// ---------------------------------------------------------------------------------------------
// Query replies are sized before they are built

class ReplyLimit : public DatabaseServerTest {
protected:
    ReplyLimit()
    {
        // One row with one binary cell, so the size of a reply is governed by setCell() and by how
        // often a query names the column.
        table = server.AddTable("b", true, false, false, "", "", "", false, false, false, false, false);
        table->AddColumn("bytes", Table::BINARY);
        table->AddRow(1);
        server.SetLogFunction([this](const char* line) { logged.emplace_back(line); });
        setCell(1000);
    }
    void setCell(std::size_t bytes)
    {
        const std::string blob(bytes, 'x');
        table->UpdateCell(1, 0, static_cast<int>(bytes), blob.data());
    }
    // A query that names the binary column repeats times.
    void query(PlayerID from, std::uint8_t repeats)
    {
        // The same column index repeated. A short request can thus ask for a reply many times the
        // size of the table.
        const std::vector<std::uint32_t> columns(repeats, 0);
        client.QueryTable("b", nullptr, columns.data(), repeats, nullptr, 0, nullptr, 0, kServer, false);
        deliver(from);
    }
    std::size_t lastReplyBytes() const { return serverPeer.sent.back().bytes.size(); }

    Table* table = nullptr;
    std::vector<std::string> logged;
};

TEST_F(ReplyLimit, AReplyLargerThanTheLimitIsNeitherBuiltNorSent)
{
    EXPECT_EQ(server.GetMaxReplyBytes(), std::size_t{8} << 20);
    // A request for 2 to the power of 40 bytes is cut down to the ceiling and not refused.
    server.SetMaxReplyBytes(std::size_t{1} << 40);
    EXPECT_EQ(server.GetMaxReplyBytes(), LightweightDatabaseServer::kMaxReplyBytesCeiling);

    query(kAlice, 3);
    ASSERT_EQ(replies(), std::vector<std::uint8_t>{ID_DATABASE_QUERY_REPLY});
    const std::size_t size = lastReplyBytes();
    Table result;
    ASSERT_TRUE(TableSerializer::DeserializeTable(serverPeer.sent[0].bytes.data() + 1,
                                                  static_cast<unsigned>(size - 1), &result));
    // The repeated column comes back three times, so repeats really do multiply the reply.
    EXPECT_EQ(result.GetColumnCount(), 3u);
    EXPECT_TRUE(logged.empty());

    server.SetMaxReplyBytes(size); // the limit counts the whole message
    // A limit equal to the size lets the reply through, and one byte less stops it. No statistics
    // exist for this sender here, and its earlier reply does not count against the next.
    query(kAlice, 3);
    EXPECT_EQ(serverPeer.sent.size(), 2u);
    server.SetMaxReplyBytes(size - 1);
    query(kAlice, 3);
    EXPECT_EQ(serverPeer.sent.size(), 2u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("10.0.0.1:5000"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("larger than"), std::string::npos) << logged[0];

    // 600 KB named 255 times: about 150 MB, more than a stream holds. Refused at the default limit.
    server.SetMaxReplyBytes(LightweightDatabaseServer::kDefaultMaxReplyBytes);
    setCell(600 * 1024);
    // 255 times 614,400 is 156,672,000 bytes. The size has to be worked out beforehand, as
    // building the reply first would already exceed the stream.
    query(kAlice, 255);
    EXPECT_EQ(serverPeer.sent.size(), 2u);
    EXPECT_EQ(logged.size(), 2u);
    // 13 times 614,400 is 7,987,200, just under the default of 8,388,608; a fourteenth copy would
    // pass it.
    query(kAlice, 13); // 7.8 MB still goes
    EXPECT_EQ(serverPeer.sent.size(), 3u);
    EXPECT_GT(lastReplyBytes(), 13u * 600 * 1024);
}

TEST_F(ReplyLimit, RepliesNotYetAcknowledgedCountAgainstTheLimit)
{
    TransportStatistics& alice = serverPeer.trafficOf(kAlice);
    serverPeer.trafficOf(kBob);
    query(kAlice, 1);
    const std::size_t size = lastReplyBytes();
    // Two and a half replies: two in flight fit, a third does not.
    server.SetMaxReplyBytes(size * 5 / 2);
    query(kAlice, 1);
    EXPECT_EQ(serverPeer.sent.size(), 2u);
    query(kAlice, 1); // a third would make three replies in flight
    EXPECT_EQ(serverPeer.sent.size(), 2u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("not yet acknowledged"), std::string::npos) << logged[0];
    // The count is kept per system, so one client's backlog does not hold up another.
    query(kBob, 1);
    EXPECT_EQ(serverPeer.sent.size(), 3u);

    // Taken in by the link but not acknowledged: still in flight.
    alice.messagesInSendBuffer[PRIORITY_HIGH] = 0;
    alice.messagesSent[PRIORITY_HIGH] = 2;
    alice.messagesWaitingForAck = 2;
    // The update gives the server a chance to see the new figures. Both replies have left the
    // buffer but wait for acknowledgement, so the next query is still refused.
    server.Update(&serverPeer);
    query(kAlice, 1);
    EXPECT_EQ(serverPeer.sent.size(), 3u);
    // No update follows this change: the next query looks at the statistics itself and finds room
    // for two more replies, then the third is refused again.
    alice.messagesWaitingForAck = 0;
    query(kAlice, 1);
    query(kAlice, 1);
    EXPECT_EQ(serverPeer.sent.size(), 5u);
    query(kAlice, 1);
    EXPECT_EQ(serverPeer.sent.size(), 5u);
}

// ---------------------------------------------------------------------------------------------
// Rows tied to systems

TEST_F(DatabaseServerTest, ClosedLinksLoseTheirRowsAtTheNextUpdate)
{
    Table* table = server.AddTable("t", true, true, true, "", "", "", false, false, false, true, true);
    table->AddColumn("n", Table::NUMERIC);
    addRow("t", kAlice);
    addRow("t", kBob);
    ASSERT_EQ(table->GetRowCount(), 2u);
    server.OnLinkClosed(&serverPeer, kAlice); // the update thread's call
    // The notice alone removes nothing. Rows go in Update(), on the thread that handles the
    // tables, since the notice may come from another.
    EXPECT_EQ(table->GetRowCount(), 2u);
    server.Update(&serverPeer);
    EXPECT_EQ(table->GetRowCount(), 1u);
    // A lost connection reported as a message removes the rows at once. It is passed on so that
    // the application hears of it as well.
    EXPECT_EQ(notice(ID_CONNECTION_LOST, kBob), PLUGIN_PASS);
    EXPECT_EQ(table->GetRowCount(), 0u);
}

TEST_F(DatabaseServerTest, RemoteRowsStopAtTheRowLimit)
{
    EXPECT_EQ(server.GetMaxRowsPerTable(), 100000u);
    server.SetMaxRowsPerTable(3);
    Table* table = server.AddTable("t", true, true, true, "", "", "", false, false, false, false, true);
    table->AddColumn("n", Table::NUMERIC);
    // Five adds against a limit of three leave the ids 0, 1 and 2; the last two are ignored.
    for (int i = 0; i < 5; ++i)
        addRow("t", kAlice);
    EXPECT_EQ(table->GetRowCount(), 3u);
    // Updates of rows that exist still work.
    CellUpdate update;
    std::strcpy(update.columnName, "n");
    update.columnType = Table::NUMERIC;
    update.cellValue.Set(42);
    // Row 2 is the last one that was let in. The table is full, but writing to it adds no row.
    client.UpdateRow("t", nullptr, UPDATE_EXISTING_ROW, true, 2, &update, 1, kServer, false);
    deliver(kAlice);
    EXPECT_EQ(table->GetRowById(2)->cells[0]->value, 42);
}

class TableByteLimit : public DatabaseServerTest {
protected:
    TableByteLimit()
    {
        table = server.AddTable("big", true, true, true, "", "", "", false, false, false, false, true);
        // Column 0 is blob, 1 is more and 2 is n. No policy needs an owner here, so no system
        // columns precede them.
        table->AddColumn("blob", Table::BINARY);
        table->AddColumn("more", Table::BINARY);
        table->AddColumn("n", Table::NUMERIC);
        server.SetLogFunction([this](const char* line) { logged.emplace_back(line); });
    }
    // Makes a binary cell filled with one character, so that a later comparison shows whose bytes
    // a row holds.
    static CellUpdate blob(const char* column, std::size_t bytes, char fill)
    {
        const std::string contents(bytes, fill);
        CellUpdate update;
        std::strcpy(update.columnName, column);
        update.columnType = Table::BINARY;
        update.cellValue.Set(contents.data(), static_cast<int>(bytes));
        return update;
    }
    void send(const std::vector<CellUpdate>& updates, RowUpdateMode mode = ADD_NEW_ROW, bool hasRowId = false,
              std::uint32_t rowId = 0)
    {
        client.UpdateRow("big", nullptr, mode, hasRowId, rowId, updates.data(),
                         static_cast<std::uint8_t>(updates.size()), kServer, false);
        deliver(kAlice);
    }
    // The row must exist, as it is not checked; an empty cell gives an empty string. For a binary
    // cell, value is the length.
    std::string blobOf(std::uint32_t rowId, unsigned column = 0) const
    {
        const Table::Cell* cell = table->GetRowById(rowId)->cells[column];
        return cell->isEmpty ? std::string() : std::string(cell->data, static_cast<std::size_t>(cell->value));
    }

    Table* table = nullptr;
    std::vector<std::string> logged;
};

TEST_F(TableByteLimit, RowsOfLargeCellsStopAtTheDefaultLimit)
{
    EXPECT_EQ(server.GetMaxTableBytes(), 64u * 1024 * 1024);
    // A row takes two such cells, 7,000,000 bytes. Nine make 63,000,000 against a limit of
    // 67,108,864, and ten would make 70,000,000, so three of the twelve adds are logged as
    // refused.
    const std::size_t cell = 3500 * 1000;
    for (int i = 0; i < 12; ++i)
        send({blob("blob", cell, 'a'), blob("more", cell, 'b')});
    // Nine rows of 7 MB fit into 64 MiB, a tenth does not.
    EXPECT_EQ(table->GetRowCount(), 9u);
    EXPECT_LE(table->GetHeldBytes(), 64u * 1024 * 1024);
    EXPECT_GE(table->GetHeldBytes(), 9 * 2 * cell);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[0].find("table big from 10.0.0.1:5000"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("67108864 bytes"), std::string::npos) << logged[0];
}

TEST_F(TableByteLimit, ARefusedAddOrUpdateChangesNothing)
{
    server.SetMaxTableBytes(64 * 1024);
    for (char fill : {'a', 'b', 'c'})
        send({blob("blob", 20000, fill)});
    ASSERT_EQ(table->GetRowCount(), 3u);
    // The reference for the refusals below: a refused request must leave this figure exactly as it
    // is.
    const std::size_t held = table->GetHeldBytes();

    // Three rows hold about 60,000 of 65,536 bytes; another 20,000 would take the table to 80,000.
    send({blob("blob", 20000, 'd')}); // a fourth row would pass the limit
    EXPECT_EQ(table->GetRowCount(), 3u);
    EXPECT_EQ(table->GetHeldBytes(), held);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("table big from 10.0.0.1:5000"), std::string::npos) << logged[0];

    // A growing update is refused whole, its other cells too.
    CellUpdate number;
    std::strcpy(number.columnName, "n");
    number.columnType = Table::NUMERIC;
    number.cellValue.Set(5);
    // The number comes first on purpose. If cells were written one by one until the limit was met,
    // the 5 would already be in the row; the size must be judged for the whole update beforehand.
    send({number, blob("blob", 40000, 'e')}, UPDATE_EXISTING_ROW, true, 0);
    EXPECT_EQ(blobOf(0), std::string(20000, 'a'));
    EXPECT_TRUE(table->GetRowById(0)->cells[2]->isEmpty);
    EXPECT_EQ(table->GetHeldBytes(), held);
    EXPECT_EQ(logged.size(), 2u);

    // Updates that do not make the table grow pass, even past the limit.
    send({blob("blob", 10, 'f')}, UPDATE_OR_ADD_ROW, true, 1);
    EXPECT_EQ(blobOf(1), std::string(10, 'f'));
    EXPECT_LT(table->GetHeldBytes(), held);
    table->AddRow(100);
    // Written directly into the table, so the limit for remote requests does not apply, and the
    // table now stands well above it.
    table->UpdateCell(100, 0, 100000, std::string(100000, 'g').data()); // the application's own row
    send({number}, UPDATE_EXISTING_ROW, true, 2);
    EXPECT_EQ(table->GetRowById(2)->cells[2]->value, 5);
    // Above the limit, growth from 20,000 to 30,000 is refused, while the number written just
    // before passed because it did not make the table larger.
    send({blob("blob", 30000, 'h')}, UPDATE_EXISTING_ROW, true, 2);
    EXPECT_EQ(blobOf(2), std::string(20000, 'c'));
    EXPECT_EQ(logged.size(), 3u);
    table->RemoveRow(100);

    // The refused add took no row id: the next one gets the id it would have had.
    send({blob("blob", 20000, 'i')});
    ASSERT_NE(table->GetRowById(3), nullptr);
    EXPECT_EQ(blobOf(3), std::string(20000, 'i'));
    EXPECT_EQ(table->GetRowById(4), nullptr);
    // Compares the running total with a fresh count, which would reveal any change that a refused,
    // shrinking or removed row left unaccounted for.
    EXPECT_EQ(table->GetHeldBytes(), recountedHeldBytes(*table));
}

class PingedTable : public DatabaseServerTest {
protected:
    PingedTable()
    {
        table = server.AddTable("p", true, true, true, "", "", "", false, false, true, false, true);
        table->AddColumn("n", Table::NUMERIC);
    }
    // Runs the server's update every 500 ms of its clock for ms.
    void advance(NetTime ms)
    {
        // Counts the elapsed time separately from now, so the loop is right even when now wraps. A
        // span that is no multiple of 500 is rounded up to the next step.
        for (NetTime t = 0; t < ms; t += 500) {
            now += 500;
            server.Update(&serverPeer);
        }
    }
    // Cells hold signed integers, so a time past half the clock's range is stored as a negative
    // number. The cast brings back the unsigned time for comparison with now.
    NetTime lastPong(std::uint32_t row) { return static_cast<NetTime>(table->GetRowById(row)->cells[1]->value); }
    Table* table = nullptr;
};

TEST_F(PingedTable, SilentSystemsLoseTheirRowsAfterSeventyFiveSeconds)
{
    serverPeer.connected.push_back(kBob);
    addRow("p", kAlice); // row 0: not connected, never answers
    addRow("p", kBob);   // row 1: connected
    EXPECT_EQ(lastPong(0), now);
    EXPECT_EQ(static_cast<NetTime>(table->GetRowById(0)->cells[2]->value), now + 15000);

    // The first ping is due 15 s after the row was made, so 18 s are enough for at least one.
    advance(18000);
    ASSERT_FALSE(serverPeer.pings.empty());
    EXPECT_EQ(serverPeer.pings[0].host, "10.0.0.1");
    EXPECT_EQ(serverPeer.pings[0].port, 5000);
    EXPECT_FALSE(serverPeer.pings[0].onlyAccepting);
    for (const PingCall& ping : serverPeer.pings)
        EXPECT_EQ(ping.port, 5000); // the connected system is never pinged
    EXPECT_GT(lastPong(1), 1000u);  // its connection counted as an answer

    advance(55000); // 74 s of silence
    EXPECT_NE(table->GetRowById(0), nullptr);
    // Now 77 s since the row was made without an answer, which is past the limit of 75.
    advance(4000);
    EXPECT_EQ(table->GetRowById(0), nullptr);
    EXPECT_NE(table->GetRowById(1), nullptr);
}

TEST_F(PingedTable, APongKeepsTheRow)
{
    addRow("p", kAlice);
    // Ten rounds of 10 s add up to 100 s, more than the limit. The row can last only because each
    // pong sets its time anew.
    for (int i = 0; i < 10; ++i) {
        advance(10000);
        EXPECT_EQ(notice(ID_PONG, kAlice), PLUGIN_PASS);
        EXPECT_EQ(lastPong(0), now);
    }
    EXPECT_NE(table->GetRowById(0), nullptr);
}

// The clock wraps through zero during the silence: differences, not values, decide.
TEST_F(PingedTable, ExpiryAcrossTheClockWrap)
{
    // The clock reaches zero about 30 s later. After that now is smaller than the stored times,
    // and a plain comparison would misjudge both the next ping and the expiry.
    now = 0xFFFFFFFFu - 30000;
    serverPeer.connected.push_back(kBob);
    addRow("p", kAlice);
    addRow("p", kBob);
    advance(70000);
    EXPECT_NE(table->GetRowById(0), nullptr);
    EXPECT_NE(table->GetRowById(1), nullptr);
    // The silence is now 78 s, although the clock shows a much smaller number than when the row
    // was made.
    advance(8000);
    EXPECT_EQ(table->GetRowById(0), nullptr);
    EXPECT_NE(table->GetRowById(1), nullptr);
}

// A table first looked at between 24.8 and 49.7 days of uptime: the clock is past half its range.
TEST_F(PingedTable, ExpiryWhenTheFirstLookIsPastHalfTheClock)
{
    for (NetTime start : {0x80000000u + 5000, 0xC0000000u}) {
        // A fresh table for each start time, so that no schedule or row from the previous start
        // carries over. The old pointer is replaced in the next line.
        server.RemoveTable("p");
        table = server.AddTable("p", true, true, true, "", "", "", false, false, true, false, true);
        table->AddColumn("n", Table::NUMERIC);
        now = start;
        addRow("p", kAlice);
        // The id is taken from the table itself, so the test does not depend on where the
        // numbering begins.
        const std::uint32_t row = table->GetRows().GetListHead()->keys[0];
        advance(74000);
        EXPECT_NE(table->GetRowById(row), nullptr) << start;
        EXPECT_FALSE(serverPeer.pings.empty()) << start;
        // Goes from 74 s to 78 s and so crosses the limit, as in the tests with lower clock
        // values.
        advance(4000);
        EXPECT_EQ(table->GetRowById(row), nullptr) << start;
    }
}

TEST_F(PingedTable, RowsWithoutTimesOrSystemAreLeftAlone)
{
    table->AddRow(50); // made by the application: no system, no times
    // 100 s is well past the limit, yet a row with empty time cells has nothing to measure from,
    // and without an owner there is no one to ping.
    advance(100000);
    EXPECT_NE(table->GetRowById(50), nullptr);
    EXPECT_TRUE(serverPeer.pings.empty());
}

} // namespace
