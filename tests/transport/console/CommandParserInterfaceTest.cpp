/*
 * Checks the shared base of the console parsers: splitting a line into words, the table of
 * commands, the wording of result replies and the building of a PlayerID. TableParser fills in the
 * pure virtual methods with as little as possible, so what is tested is the base class code.
 * Replies go into a FakeTransport, where the tests compare them piece by piece.
 */
#include "FakeTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using Net::CommandParserInterface;
using Net::CommandRecord;

namespace {

class TableParser : public CommandParserInterface {
public:
    const char* ParserName() const override { return "Table"; }
    void SendParserHelp(Net::TransportInterface*, PlayerID) override {}
    bool ExecuteCommand(const char*, unsigned, char**, Net::TransportInterface*, PlayerID, const char*) override
    {
        return true;
    }
};

// Splits a private copy of the line, because the parser returns pointers into the text it is
// given. The words are copied into strings before that copy goes away.
std::vector<std::string> Split(std::string line, char delimiter = ' ', char toggle = '"', unsigned listLength = 20)
{
    // The filler value 1 is neither null nor a real word, so a slot that the parser writes by
    // mistake shows up in the loop below.
    std::vector<char*> list(listLength, reinterpret_cast<char*>(1));
    // Starts at a wrong value, so a parser that forgets to set the count is noticed even for an
    // empty line.
    unsigned count = 99;
    CommandParserInterface::ParseConsoleString(line.data(), delimiter, toggle, &count, list.data(), listLength);
    std::vector<std::string> words;
    for (unsigned i = 0; i < count; ++i)
        words.emplace_back(list[i]);
    // The null end mark needs a slot of its own, so with 20 slots there can be at most 19 words.
    EXPECT_EQ(list[count], nullptr);
    for (unsigned i = count + 1; i < listLength; ++i)
        EXPECT_EQ(list[i], reinterpret_cast<char*>(1)) << "written beyond the end mark";
    return words;
}

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(ParseConsoleString, SplitsByBlanksQuotesAndLineEnds)
{
    // A quote also ends the word before it, so ab"cd gives two words. A line end splits even
    // inside quotes, an unclosed quote runs to the end of the line, and an empty pair of quotes
    // yields no word.
    const SplitCase cases[] = {
        {"", {}},
        {"    ", {}},
        {"help", {"help"}},
        {"  say   hi  ", {"say", "hi"}},
        {"say \"a b\" c", {"say", "a b", "c"}},
        {"ab\"cd", {"ab", "cd"}},
        {"say \"open to the end", {"say", "open to the end"}},
        {"a\r\nb", {"a", "b"}},
        {"\"x\ry\"", {"x", "y"}},
        {"\"\"", {}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(Split(c.line), c.words) << c.line;
}

TEST(ParseConsoleString, StopsAtNineteenParametersAndWritesNothingBeyond)
{
    // 25 words go in, w1 to w25. The first 19 come back and the rest are dropped without an error.
    std::string line;
    for (int i = 1; i <= 25; ++i)
        line += "w" + std::to_string(i) + " ";
    const std::vector<std::string> words = Split(line);
    ASSERT_EQ(words.size(), 19u);
    EXPECT_EQ(words.front(), "w1");
    EXPECT_EQ(words.back(), "w19");
}

TEST(CommandTable, KeepsFirstSpellingAndFindsWithoutRegardToCase)
{
    TableParser parser;
    parser.AddCommand(Net::ANY_PARAMETER_COUNT, "Subscribe", "first");
    // Differs from the first name only in case, so it counts as a duplicate: its parameter count
    // and help text are discarded too.
    parser.AddCommand(1, "subscribe", "second");
    EXPECT_EQ(parser.CommandCount(), 1u);
    CommandRecord record{};
    ASSERT_TRUE(parser.FindCommand("SUBSCRIBE", &record));
    EXPECT_STREQ(record.name, "Subscribe");
    EXPECT_STREQ(record.help, "first");
    EXPECT_EQ(record.parameterCount, Net::ANY_PARAMETER_COUNT);
    // A mere prefix of a name is no match, and a null name is simply not found.
    EXPECT_FALSE(parser.FindCommand("Subscrib", &record));
    EXPECT_FALSE(parser.FindCommand(nullptr, &record));
}

TEST(CommandTable, SendsNamesInCaseInsensitiveOrderEachAsItsOwnSend)
{
    TableParser parser;
    FakeTransport transport;
    const PlayerID user = ConsoleUser(5000);
    parser.SendCommandNames(&transport, user);
    EXPECT_EQ(transport.TakePieces(), std::vector<std::string>{"No registered commands\r\n"});

    parser.AddCommand(0, "b", "");
    parser.AddCommand(0, "A", "");
    parser.AddCommand(0, "c", "");
    parser.SendCommandNames(&transport, user);
    EXPECT_EQ(transport.TakePieces(), (std::vector<std::string>{"A", ", ", "b", ", ", "c", "\r\n"}));
}

TEST(CommandTable, GrowsPastItsFirstAllocation)
{
    TableParser parser;
    std::vector<std::string> names;
    // The names run down from cmd100 to cmd61. Compared as text, cmd100 sorts before cmd61, since
    // '1' comes before '6'.
    for (int i = 0; i < 40; ++i)
        names.push_back("cmd" + std::to_string(100 - i));
    for (const std::string& name : names)
        parser.AddCommand(0, name.c_str(), "");
    ASSERT_EQ(parser.CommandCount(), 40u);
    for (unsigned i = 1; i < parser.CommandCount(); ++i)
        EXPECT_LT(strcasecmp(parser.CommandAt(i - 1).name, parser.CommandAt(i).name), 0);
    // The record pointer may be null when only the presence of a command matters.
    for (const std::string& name : names)
        EXPECT_TRUE(parser.FindCommand(name.c_str(), nullptr));
}

TEST(ReplyResult, WritesEachResultForm)
{
    TableParser parser;
    FakeTransport transport;
    const PlayerID user = ConsoleUser(5000);
    parser.ReplyResult(true, "IsActive", &transport, user);
    parser.ReplyResult(false, "IsActive", &transport, user);
    // The percent sign has to arrive unchanged, which works only if the text is passed as an
    // argument and not as part of the format.
    parser.ReplyResult("text 100%", "GetLocalIP", &transport, user);
    parser.ReplyResult(-7, "GetMTUSize", &transport, user);
    parser.ReplyResult("ClearBanList", &transport, user);
    PlayerID id{};
    // A PlayerID is written as dotted address, then the stored number, then the port. On a
    // little-endian machine the bytes 192, 168, 0, 1 read as 0x0100A8C0, which is 16820416.
    id.BinaryAddress = inet_addr("192.168.0.1");
    id.Port = 7777;
    parser.ReplyResult(id, "GetInternalID", &transport, user);
    EXPECT_EQ(transport.TakePieces(), (std::vector<std::string>{
                                          "IsActive returned true.\r\n",
                                          "IsActive returned false.\r\n",
                                          "GetLocalIP returned text 100%.\r\n",
                                          "GetMTUSize returned -7.\r\n",
                                          "Successfully called ClearBanList.\r\n",
                                          "GetInternalID returned 192.168.0.1 16820416:7777\r\n",
                                      }));
    for (const FakeTransport::Sent& s : transport.sent)
        EXPECT_EQ(s.user, user);
}

TEST(MakePlayerID, TakesTheStoredAddressNumberAndTheLowPortBits)
{
    // 7777 + 65536 is 73313; keeping the low 16 bits gives 7777 again.
    const PlayerID id = CommandParserInterface::MakePlayerID(16820416, 7777 + 65536);
    EXPECT_EQ(id.BinaryAddress, inet_addr("192.168.0.1"));
    EXPECT_EQ(id.Port, 7777);
}

} // namespace
