/*
 * Checks the comma-separated lines that the packet loggers make from layer messages and raw
 * datagrams. Most tests call the logger's callbacks directly with hand-built bytes, and a
 * capturing logger keeps each line for an exact comparison. FixedAddressPeer supplies the local
 * address and the registry of call names, so OnAdded has to run before any line that is expected
 * to show either. The file logger tests work in a temporary directory and mostly read the log back
 * after the logger is destroyed. The last test pairs each factory create function with its destroy
 * function.
 */
#include "LoggerFixtures.h"
#include "transport/Clock.h"
#include "transport/PeerFactory.h"
#include "transport/console/LogCommandParser.h"
#include "transport/logger/PacketConsoleLogger.h"
#include "transport/logger/PacketFileLogger.h"
#include "transport/tcp/TCPInterface.h"
#include "transport/tcp/TelnetTransport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace loggertest;

namespace {

// The tests need only a name and its index in the registry, so the handler has nothing to do.
void noHandler(Net::RPCInvocation*) {}

// One message and the line it must give. The bytes are the whole message, so the bit count in the
// expected line is eight times their number.
struct LineCase {
    const char* name;
    std::vector<unsigned char> bytes;
    // Passed to SetLogIdNames. When false, the id is shown as a number and the numeric columns are
    // padded to five characters, as in "   42".
    bool names;
    std::string expected;
};

const std::string kEnds = ",1000,16777343:7777,16777343:5555\n";

std::vector<LineCase> messageLineCases()
{
    // In the timed rows 38 marks a time stamp, the next four bytes are the time and the real id is
    // at offset 5. So eight bytes with 97 there give ID_PLAYER_SYNC and 64 bits. With five bytes
    // there is nothing at offset 5, and the message is logged as a plain one under the stamp's own
    // id. The other rows probe both sides of gaps in the id table: 27 has no name while 28 has
    // one, and 91 is named while 92 is not.
    return {
        {"TimedNamed", {38, 1, 2, 3, 4, 97, 0, 0}, true, "Rcv,Tms,42,7,ID_PLAYER_SYNC,64" + kEnds},
        {"TimedNumber", {38, 1, 2, 3, 4, 97, 0, 0}, false, "Rcv,Tms,   42,    7,   97,   64" + kEnds},
        {"TimedTooShortIsPlain", {38, 1, 2, 3, 4}, true, "Rcv,Nrm,42,7,ID_TIMESTAMP,40" + kEnds},
        {"PlainNamed", {33}, true, "Rcv,Nrm,42,7,ID_CONNECTION_LOST,8" + kEnds},
        {"PlainNumber", {200, 9}, false, "Rcv,Nrm,   42,    7,  200,   16" + kEnds},
        {"FirstTransportId", {10}, true, "Rcv,Nrm,42,7,ID_INTERNAL_PING,8" + kEnds},
        {"AfterFirstGap", {15}, true, "Rcv,Nrm,42,7,ID_REQUEST_STATIC_DATA,8" + kEnds},
        {"AfterSecondGap", {28}, true, "Rcv,Nrm,42,7,ID_CONNECTION_REQUEST_ACCEPTED,8" + kEnds},
        {"AfterThirdGap", {57}, true, "Rcv,Nrm,42,7,ID_REPLICA_MANAGER_CONSTRUCTION,8" + kEnds},
        {"Reserved", {70}, true, "Rcv,Nrm,42,7,ID_RESERVED_70,8" + kEnds},
        {"LastTransportId", {91}, true, "Rcv,Nrm,42,7,ID_DATABASE_INCORRECT_PASSWORD,8" + kEnds},
        {"UnusedId", {27}, true, "Rcv,Nrm,42,7,Unknown,8" + kEnds},
        {"SplitProgressIsNotInTheTable", {92}, true, "Rcv,Nrm,42,7,Unknown,8" + kEnds},
        {"LastGameId", {107}, true, "Rcv,Nrm,42,7,ID_UNOCCUPIED_SYNC,8" + kEnds},
    };
}

class PacketLoggerMessageLine : public testing::TestWithParam<LineCase> {};

TEST_P(PacketLoggerMessageLine, MatchesTheFormat)
{
    const LineCase& c = GetParam();
    FixedAddressPeer peer;
    CapturingLogger logger;
    logger.OnAdded(&peer);
    logger.SetLogIdNames(c.names);
    Record record(c.bytes);
    // The 7 becomes the frame column and 1000 the time. The 42 in the packet number column comes
    // from the record, which is built here without a number of its own.
    logger.OnLayerMessage(record.get(), 7, remoteAddress(), 1000, false);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0], c.expected);
}

// The row names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, PacketLoggerMessageLine, testing::ValuesIn(messageLineCases()),
                         [](const testing::TestParamInfo<LineCase>& caseInfo) { return caseInfo.param.name; });

// Starts each test with a logger on a peer that knows two call names, and turns call messages into
// lines.
struct RPCLines : testing::Test {
    FixedAddressPeer peer;
    CapturingLogger logger;
    std::uint8_t greetIndex = 0;

    void SetUp() override
    {
        // With a second name registered, a lookup that ignored the index could give Filler, and
        // the Greet checks would notice.
        peer.RegisterRPC("Filler", noHandler);
        peer.RegisterRPC("Greet", noHandler);
        // The index is asked of the registry, so the tests don't depend on how it numbers its
        // entries.
        greetIndex = peer.GetRPCRegistry(UNASSIGNED_PLAYER_ID)->GetIndexFromName("Greet");
        logger.OnAdded(&peer);
    }
    // Clears the earlier lines first, so one test can call it repeatedly and still get the line of
    // this message. If no line was written it returns an empty string, which fails the comparison
    // instead of reading past an empty vector.
    std::string lineFor(const std::vector<unsigned char>& bytes)
    {
        Record record(bytes);
        logger.lines.clear();
        logger.OnLayerMessage(record.get(), 7, remoteAddress(), 1000, false);
        return logger.lines.empty() ? std::string() : logger.lines[0];
    }
    // Call lines keep the padded columns even when id names are on, so the bit count is formatted
    // to five characters here: 2 bytes give "   16".
    static std::string bits(const std::vector<unsigned char>& bytes)
    {
        char field[16];
        std::snprintf(field, sizeof field, "%5i", static_cast<int>(bytes.size() * 8));
        return field;
    }
};

TEST_F(RPCLines, KnownIndexUnknownIndexEncodedNameAndBlocking)
{
    const auto known = rpcMessage(nullptr, greetIndex, false);
    EXPECT_EQ(lineFor(known), "Rcv,Rpc,   42,    7,Greet," + bits(known) + kEnds);
    const auto blocking = rpcMessage(nullptr, greetIndex, true);
    EXPECT_EQ(lineFor(blocking), "Rcv,RpT,   42,    7,Greet," + bits(blocking) + kEnds);
    // Only two names are registered, so index 200 has no entry.
    const auto unknown = rpcMessage(nullptr, 200, false);
    EXPECT_EQ(lineFor(unknown), "Rcv,Rpc,   42,    7,[UNKNOWN]," + bits(unknown) + kEnds);
    const auto named = rpcMessage("RemoteCall", 0, false);
    EXPECT_EQ(lineFor(named), "Rcv,Rpc,   42,    7,RemoteCall," + bits(named) + kEnds);
    // A time stamp in front of a call doesn't make it a Tms line. It stays RpT because the call
    // blocks, and the name is still found behind the stamp, whose bytes are included in the bit
    // count.
    const auto timed = rpcMessage(nullptr, greetIndex, true, true);
    EXPECT_EQ(lineFor(timed), "Rcv,RpT,   42,    7,Greet," + bits(timed) + kEnds);
    logger.SetLogIdNames(false);
    EXPECT_EQ(lineFor(known), "Rcv,Rpc,   42,    7,Greet," + bits(known) + kEnds) << "the name shows either way";
}

// A name carried in the message is the sender's text. The comma, carriage return and line feed are
// each replaced by one question mark, so the name can neither add a column nor start a second
// line.
TEST_F(RPCLines, NamesFromThePeerCannotBreakTheLine)
{
    const auto hostile = rpcMessage("a,b\r\nSnd,Raw", 0, false);
    EXPECT_EQ(lineFor(hostile), "Rcv,Rpc,   42,    7,a?b??Snd?Raw," + bits(hostile) + kEnds);
}

// The name alone is shortened to make the line fit its buffer; the time, both addresses and the
// line break must still follow it.
TEST_F(RPCLines, LongNamesAreCutWithinTheLine)
{
    const std::string longName(255, 'n');
    const std::string line = lineFor(rpcMessage(longName.c_str(), 0, false));
    EXPECT_LT(line.size(), Net::PacketLogger::kLineBytes);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_NE(line.find(kEnds), std::string::npos) << "the fields behind the name survive";
}

// The message ends after its id, so there is no index or name to read, and its 8 bits are still
// reported.
TEST_F(RPCLines, TruncatedHeadGivesUnknown)
{
    EXPECT_EQ(lineFor({ID_RPC}), "Rcv,Rpc,   42,    7,[UNKNOWN],    8" + kEnds);
}

TEST(PacketLoggerLines, SentMessagesGetNoLine)
{
    CapturingLogger logger;
    Record record({120, 1});
    // The last argument marks the message as sent. The same call with false gives a line.
    logger.OnLayerMessage(record.get(), 7, remoteAddress(), 1000, true);
    EXPECT_TRUE(logger.lines.empty());
}

TEST(PacketLoggerLines, RawLinesInBothDirectionsAndBothIdForms)
{
    FixedAddressPeer peer;
    CapturingLogger logger;
    logger.OnAdded(&peer);
    // Three bytes make the 24 bits passed below. The cast is needed because 200 doesn't fit a
    // signed char in a braced list.
    const char datagram[] = {static_cast<char>(200), 1, 2};
    logger.OnRawSend(datagram, 24, remoteAddress());
    logger.OnRawReceive(datagram, 24, remoteAddress());
    logger.SetLogIdNames(false);
    logger.OnRawSend(datagram, 24, remoteAddress());
    ASSERT_EQ(logger.lines.size(), 3u);
    // Raw lines take their time from the clock, so withoutTime puts T in its place. The local
    // address comes first for sends and receives alike; only the Snd or Rcv at the start tells the
    // direction.
    const std::string ends = ",T,16777343:7777,16777343:5555\n";
    EXPECT_EQ(withoutTime(logger.lines[0]), "Snd,Raw,NIL,NIL,Unknown,24" + ends);
    EXPECT_EQ(withoutTime(logger.lines[1]), "Rcv,Raw,NIL,NIL,Unknown,24" + ends);
    EXPECT_EQ(withoutTime(logger.lines[2]), "Snd,Raw,  NIL,  NIL,  200,   24" + ends);
}

// With fewer than 8 bits there is no complete id, so the id column reads NIL even though the first
// byte holds a known value. The null datagram has 0 bits and must not be read at all.
TEST(PacketLoggerLines, DatagramWithoutAWholeByteShowsNoId)
{
    CapturingLogger logger;
    const char partial = 38;
    logger.OnRawReceive(&partial, 4, remoteAddress());
    logger.OnRawReceive(nullptr, 0, remoteAddress());
    logger.SetLogIdNames(false);
    logger.OnRawReceive(&partial, 7, remoteAddress());
    ASSERT_EQ(logger.lines.size(), 3u);
    // This logger was never added to a peer, so the local address is the unassigned one, with all
    // bits set.
    const std::string ends = ",T,4294967295:65535,16777343:5555\n";
    EXPECT_EQ(withoutTime(logger.lines[0]), "Rcv,Raw,NIL,NIL,NIL,4" + ends);
    EXPECT_EQ(withoutTime(logger.lines[1]), "Rcv,Raw,NIL,NIL,NIL,0" + ends);
    EXPECT_EQ(withoutTime(logger.lines[2]), "Rcv,Raw,  NIL,  NIL,  NIL,    7" + ends);
}

// Runs each test in a fresh directory, where the file logger writes.
class InTemporaryDirectory : public testing::Test {
protected:
    // Saves the old directory before leaving it. mkdtemp replaces the X characters in the array
    // itself, so pattern must be writable and holds the real path afterwards.
    void SetUp() override
    {
        original = std::filesystem::current_path();
        char pattern[] = "/tmp/packetlog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        std::filesystem::current_path(directory);
    }
    // Goes back first, so the directory being removed is no longer the current one. The saved path
    // is absolute and works even after a test has deleted its own working directory.
    void TearDown() override
    {
        std::filesystem::current_path(original);
        std::filesystem::remove_all(directory);
    }
    // Puts back the line break that getline drops, so the results compare directly with whole
    // expected lines.
    static std::vector<std::string> readLines(const std::string& name)
    {
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line + "\n");
        return lines;
    }
    // Returns the text unchanged, so a check against the header also shows that nothing follows
    // it.
    static std::string readAll(const std::string& name)
    {
        std::ifstream in(name);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::filesystem::path original;
    std::filesystem::path directory;
};

using PacketFileLoggerTest = InTemporaryDirectory;

TEST_F(PacketFileLoggerTest, NewFileNamedByUptimeStartsWithTheHeader)
{
    FixedAddressPeer peer;
    const NetTime before = GetUptimeMs();
    std::string name;
    {
        // The logger lives only in this block. Its destruction finishes the file before it is
        // read, and the name is taken while the logger still exists.
        Net::PacketFileLogger logger;
        logger.OnAdded(&peer);
        name = logger.GetFileName();
    }
    const NetTime after = GetUptimeMs();
    ASSERT_EQ(name.rfind("PacketLog", 0), 0u);
    // Skips the nine letters of "PacketLog"; stoul then stops at the dot, so "PacketLog1234.csv"
    // gives 1234. The number must lie between the two clock readings around the logger's life.
    const unsigned number = static_cast<unsigned>(std::stoul(name.substr(9)));
    EXPECT_GE(number, before);
    EXPECT_LE(number, after);
    EXPECT_EQ(name, "PacketLog" + std::to_string(number) + ".csv");
    EXPECT_EQ(readAll(name), Net::PacketLogger::kHeader);
}

TEST_F(PacketFileLoggerTest, ExistingLogsAreNeverOverwritten)
{
    const NetTime now = GetUptimeMs();
    // Occupies 300 consecutive numbers, starting at the current uptime, with files of known
    // content.
    for (NetTime n = now; n < now + 300; ++n)
        std::ofstream("PacketLog" + std::to_string(n) + ".csv") << "keep\n";
    FixedAddressPeer peer;
    Net::PacketFileLogger logger;
    logger.OnAdded(&peer);
    const std::string name = logger.GetFileName();
    ASSERT_FALSE(name.empty());
    for (NetTime n = now; n < now + 300; ++n)
        EXPECT_EQ(readAll("PacketLog" + std::to_string(n) + ".csv"), "keep\n") << n;
    // The logger is still alive here, so the header must already be in the file and can't wait for
    // the destructor.
    EXPECT_EQ(readAll(name), Net::PacketLogger::kHeader);
}

TEST_F(PacketFileLoggerTest, WritesNothingWithoutAFile)
{
    // A working directory that no longer exists: no file can be made there, whoever runs this.
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(directory / "gone");
    FixedAddressPeer peer;
    Net::PacketFileLogger logger;
    logger.OnAdded(&peer);
    // An empty name tells that no file was opened. The calls after it have nowhere to write and
    // must simply return.
    EXPECT_TRUE(logger.GetFileName().empty());
    Record record({120});
    logger.OnLayerMessage(record.get(), 1, remoteAddress(), 5, false);
    logger.OnRawSend("x", 8, remoteAddress());
}

TEST_F(PacketFileLoggerTest, CsvHoldsEveryKindOfLine)
{
    FixedAddressPeer peer;
    peer.RegisterRPC("Greet", noHandler);
    const std::uint8_t greet = peer.GetRPCRegistry(UNASSIGNED_PLAYER_ID)->GetIndexFromName("Greet");
    const PlayerID remote = remoteAddress();
    std::string name;
    const auto known = rpcMessage(nullptr, greet, false);
    // Index 201 isn't registered and the call blocks, which gives an RpT line with [UNKNOWN].
    const auto unknown = rpcMessage(nullptr, 201, true);
    {
        Net::PacketFileLogger logger;
        logger.OnAdded(&peer);
        name = logger.GetFileName();
        const char request[] = {static_cast<char>(ID_OPEN_CONNECTION_REQUEST), 0};
        logger.OnRawSend(request, 16, remote);
        const char reply[] = {static_cast<char>(ID_OPEN_CONNECTION_REPLY), 0};
        logger.OnRawReceive(reply, 16, remote);
        // The third argument is the packet number shown in the line. The id behind the stamp is
        // 98, and seven bytes make 56 bits.
        Record timed({38, 0, 0, 0, 1, 98, 5}, 0, 1);
        logger.OnLayerMessage(timed.get(), 3, remote, 2000, false);
        Record rpcKnown(known, 0, 2);
        logger.OnLayerMessage(rpcKnown.get(), 3, remote, 2001, false);
        Record rpcUnknown(unknown, 0, 3);
        logger.OnLayerMessage(rpcUnknown.get(), 4, remote, 2002, false);
        Record normal({120, 1, 2}, 0, 4);
        logger.OnLayerMessage(normal.get(), 5, remote, 2003, false);
        // Logged as sent this time, which adds no line. The file therefore has 7 lines: the
        // header, two raw ones and four received messages.
        logger.OnLayerMessage(normal.get(), 5, remote, 2004, true);
    }
    const std::vector<std::string> lines = readLines(name);
    ASSERT_EQ(lines.size(), 7u);
    const std::string addresses = "16777343:7777,16777343:5555\n";
    char knownBits[8], unknownBits[8];
    std::snprintf(knownBits, sizeof knownBits, "%5i", static_cast<int>(known.size() * 8));
    std::snprintf(unknownBits, sizeof unknownBits, "%5i", static_cast<int>(unknown.size() * 8));
    EXPECT_EQ(lines[0], Net::PacketLogger::kHeader);
    EXPECT_EQ(withoutTime(lines[1]), "Snd,Raw,NIL,NIL,ID_OPEN_CONNECTION_REQUEST,16,T," + addresses);
    EXPECT_EQ(withoutTime(lines[2]), "Rcv,Raw,NIL,NIL,ID_OPEN_CONNECTION_REPLY,16,T," + addresses);
    EXPECT_EQ(lines[3], "Rcv,Tms,1,3,ID_VEHICLE_SYNC,56,2000," + addresses);
    EXPECT_EQ(lines[4], "Rcv,Rpc,    2,    3,Greet," + std::string(knownBits) + ",2001," + addresses);
    EXPECT_EQ(lines[5], "Rcv,RpT,    3,    4,[UNKNOWN]," + std::string(unknownBits) + ",2002," + addresses);
    EXPECT_EQ(lines[6], "Rcv,Nrm,4,5,Unknown,24,2003," + addresses);
}

using PluginFactoryPairs = InTemporaryDirectory;

TEST_F(PluginFactoryPairs, CreateAndDestroyTheLoggersAndTheTelnetTransport)
{
    namespace PF = Net::PeerFactory;
    FixedAddressPeer peer;
    Net::PacketFileLogger* fileLogger = PF::CreatePacketFileLogger();
    fileLogger->OnAdded(&peer);
    const std::string name = fileLogger->GetFileName();
    Record record({33});
    fileLogger->OnLayerMessage(record.get(), 1, remoteAddress(), 9, false);
    // Destroying the logger finishes the file, so both lines can be read back next.
    PF::DestroyPacketFileLogger(fileLogger);
    EXPECT_EQ(readLines(name).size(), 2u) << "the header and the line";

    Net::LogCommandParser parser;
    Net::PacketConsoleLogger* consoleLogger = PF::CreatePacketConsoleLogger();
    consoleLogger->SetLogParser(&parser);
    // FindChannel gives an index, so zero or more means SetLogParser has registered the channel.
    EXPECT_GE(parser.FindChannel("PacketConsoleLogger"), 0);
    PF::DestroyPacketConsoleLogger(consoleLogger);

    Net::PacketLogger* plain = PF::CreatePacketLogger();
    plain->OnAdded(&peer);
    // There is no captured text to compare; the plain logger only has to take the call.
    plain->OnLayerMessage(record.get(), 1, remoteAddress(), 9, false);
    PF::DestroyPacketLogger(plain);

    // A started transport closes its listening socket when destroyed: its port is free again.
    Net::TelnetTransport* telnet = PF::CreateTelnetTransport();
    std::uint16_t port = 0;
    {
        // Port 0 lets the system pick a free port. The probe must be gone before the transport
        // starts, or the port would still be taken.
        Net::TCPInterface probe;
        ASSERT_TRUE(probe.Start(0, 1, "127.0.0.1"));
        port = probe.GetListenPort();
    }
    ASSERT_TRUE(telnet->Start(port, true));
    PF::DestroyTelnetTransport(telnet);
    Net::TelnetTransport again;
    EXPECT_TRUE(again.Start(port, true));

    // Each destroy function must accept null.
    PF::DestroyPacketFileLogger(nullptr);
    PF::DestroyPacketConsoleLogger(nullptr);
    PF::DestroyPacketLogger(nullptr);
    PF::DestroyTelnetTransport(nullptr);
}

} // namespace
