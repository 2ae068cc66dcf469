#include "TelnetConsole.h"

#include "transport/console/CommandParserInterface.h"
#include "transport/tcp/TCPInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

using telnet::Client;
using telnet::Console;
using telnet::kGreeting;
using telnet::kWillEcho;
using tcptest::pumpUntil;

TEST(TelnetConsole, GreetsEchoesAndRunsCommands)
{
    Console console;
    Client client = console.connect();
    // The greeting ends with the parser list, which may arrive in a later block than its first line.
    ASSERT_TRUE(console.until(client, [&] { return client.has(kGreeting) && client.has("1. Logger\r\n"); }));
    EXPECT_EQ(client.got.rfind(kWillEcho, 0), 0u) << "the echo offer comes first";

    client.got.clear();
    client.type("help\r\n");
    ASSERT_TRUE(console.until(client, [&] { return client.has("INSTRUCTIONS:"); }));
    EXPECT_EQ(client.got.rfind("help\r\n", 0), 0u) << "the typed text is echoed before the reply";

    client.type("Subscribe\r\n");
    EXPECT_TRUE(console.until(client, [&] { return client.has("Subscribed to all channels.\r\n"); }));
}

TEST(TelnetConsole, TwoLinesInOneBlockBothArriveInOrder)
{
    Console console;
    Client client = console.connect();
    ASSERT_TRUE(console.until(client, [&] { return client.has(kGreeting); }));
    client.type("Subscribe\r\nUnsubscribe\r\n");
    ASSERT_TRUE(console.until(client, [&] { return client.has("Unsubscribed from all channels."); }));
    EXPECT_LT(client.got.find("Subscribed to all channels."), client.got.find("Unsubscribed from all channels."));
}

TEST(TelnetConsole, LineTypedBeforeTheGreetingIsAnsweredAfterIt)
{
    Console console;
    Client client = console.connect();
    client.type("\xff\xfd\x01Subscribe\r\n"); // with the client's answer to the echo offer in front
    ASSERT_TRUE(console.until(client, [&] { return client.has("Subscribed to all channels."); }));
    EXPECT_LT(client.got.find(kGreeting), client.got.find("Subscribed to all channels."));
}

TEST(TelnetConsole, PasswordComesFirstAndIsNotEchoed)
{
    Console console("open sesame");
    Client client = console.connect();
    ASSERT_TRUE(console.until(client, [&] { return client.has("Password: "); }));
    client.type("Subscribe\r\n");
    // Nothing reaches the console before the password: the first line is taken as a guess.
    ASSERT_TRUE(console.until(client, [&] { return client.closed; }));
    EXPECT_FALSE(client.has(kGreeting));
    EXPECT_FALSE(client.has("Subscribed"));

    Client second = console.connect();
    ASSERT_TRUE(console.until(second, [&] { return second.has("Password: "); }));
    second.type("open sesame\r\n");
    ASSERT_TRUE(console.until(second, [&] { return second.has(kGreeting); }));
    EXPECT_FALSE(second.has("open sesame")) << "the password is never echoed";
    second.type("Subscribe\r\n");
    EXPECT_TRUE(console.until(second, [&] { return second.has("Subscribed to all channels."); }));
}

TEST(TelnetConsole, QuitClosesTheUser)
{
    Console console;
    Client client = console.connect();
    ASSERT_TRUE(console.until(client, [&] { return client.has(kGreeting); }));
    client.type("quit\r\n");
    ASSERT_TRUE(console.until(client, [&] { return client.closed; }));
    EXPECT_TRUE(client.has("Goodbye!"));
}

TEST(TelnetConsole, AClientThatNeverReadsIsClosedWhileOthersAreAnswered)
{
    Console console;
    Client user = console.connect();
    ASSERT_TRUE(console.until(user, [&] { return user.has(kGreeting); }));

    // Asks for help as fast as it can and never reads the answers.
    Client flood = console.connect();
    std::atomic<bool> stop{false};
    std::atomic<bool> cut{false};
    std::thread flooder([&] {
        std::string burst;
        for (int i = 0; i < 1000; ++i)
            burst += "help\r\n";
        const int fd = flood.socket.handle();
        while (!stop.load()) {
            const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else if (n <= 0) {
                cut.store(true);
                return;
            }
        }
    });

    // What the console holds stays within one connection's limits (and a little for the user).
    const auto heldWithinLimits = [&] {
        EXPECT_LE(console.telnet.UnsentOutputBytes(), Net::TCPInterface::kDefaultOutputLimit + 64 * 1024);
        EXPECT_LE(console.telnet.HeldInputBytes(), Net::TCPInterface::kDefaultInputLimit + 2 * 8096u);
    };
    for (int question = 0; question < 3; ++question) {
        user.got.clear();
        user.type("help\r\n");
        EXPECT_TRUE(console.until(
            user,
            [&] {
                heldWithinLimits();
                return user.has("INSTRUCTIONS:");
            },
            std::chrono::seconds(10)))
            << "question " << question << " answered during the flood";
    }
    const bool closed = console.until(
        user,
        [&] {
            heldWithinLimits();
            return cut.load();
        },
        std::chrono::seconds(20));
    stop.store(true);
    flooder.join();
    EXPECT_TRUE(closed) << "the client that does not read is closed";
    // Generous: a blocked console took tens of seconds per update.
    EXPECT_LT(console.longestUpdate, std::chrono::seconds(2)) << "no update waits for the flood";
    user.got.clear();
    user.type("help\r\n");
    EXPECT_TRUE(console.until(user, [&] { return user.has("INSTRUCTIONS:"); }));
}

TEST(TelnetConsole, EachUserHandsOnItsShareOfLinesPerUpdateInTurn)
{
    Console console(nullptr, [](Net::TelnetTransport& telnet) { telnet.SetLinesPerUpdate(4); });
    Client busy = console.connect();
    Client quiet = console.connect();
    int reported = 0;
    ASSERT_TRUE(pumpUntil([&] {
        reported += console.telnet.PollNewConnection() != UNASSIGNED_PLAYER_ID;
        return reported == 2;
    }));
    std::string many;
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back("line" + std::to_string(i));
        many += expected.back() + "\r\n";
    }
    busy.type(many);
    quiet.type("mine\r\n");
    ASSERT_TRUE(pumpUntil([&] {
        console.telnet.PollLostConnection(); // takes what arrived
        return console.telnet.WaitingInputBytes() == many.size() + 6;
    }));

    std::vector<std::string> first = console.takeLines();
    ASSERT_EQ(first.size(), 5u) << "four of the busy user's lines and the quiet user's one";
    EXPECT_NE(std::find(first.begin(), first.end(), "mine"), first.end());
    first.erase(std::find(first.begin(), first.end(), "mine"));
    std::vector<std::string> busyLines = first;
    EXPECT_EQ(busyLines, std::vector<std::string>(expected.begin(), expected.begin() + 4));
    const std::vector<std::string> second = console.takeLines();
    EXPECT_EQ(second, std::vector<std::string>(expected.begin() + 4, expected.begin() + 8));
    const std::vector<std::string> third = console.takeLines();
    EXPECT_EQ(third, std::vector<std::string>(expected.begin() + 8, expected.end()));
    EXPECT_TRUE(console.takeLines().empty());
    EXPECT_EQ(console.telnet.WaitingInputBytes(), 0u);
    EXPECT_LE(console.telnet.HeldInputBytes(), 2 * 4096u) << "an emptied buffer keeps a few KiB at most";
}

TEST(TelnetConsole, UserGoneBeforeItWasReportedLeavesNoLine)
{
    Console console;
    std::vector<std::string> lines;
    {
        Client early = console.connect();
        early.type("Subscribe\r\n");
        // The transport knows the user and holds its line; the console has not polled it.
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<std::string> taken = console.takeLines();
            lines.insert(lines.end(), taken.begin(), taken.end());
            return console.telnet.UserCount() == 1 && console.telnet.HeldInputBytes() > 0;
        }));
    }
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> taken = console.takeLines();
        lines.insert(lines.end(), taken.begin(), taken.end());
        return console.telnet.UserCount() == 0;
    }));
    const std::vector<std::string> after = console.takeLines();
    lines.insert(lines.end(), after.begin(), after.end());
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(console.telnet.PollNewConnection(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(console.telnet.PollLostConnection(), UNASSIGNED_PLAYER_ID);
}

TEST(TelnetConsole, AnyInputLimitKeepsTheUserReadable)
{
    // One block as large as the limit fills a buffer that keeps some memory once emptied: that
    // memory must never count so much that the connection is not read again.
    for (const std::uint32_t limit : {0u, 1u, 1024u, 4096u}) {
        SCOPED_TRACE("input limit " + std::to_string(limit));
        Console console(nullptr, [&](Net::TelnetTransport& telnet) { telnet.SetInputLimit(limit); });
        Client user = console.connect();
        // Typed before the console is told of the user, so the whole block waits in its buffer.
        const std::string block = std::string(std::max<std::uint32_t>(limit, 3) - 2, 'x') + "\r\n";
        user.type(block);
        ASSERT_TRUE(pumpUntil([&] {
            console.telnet.PollLostConnection(); // takes what arrived
            return console.telnet.WaitingInputBytes() == block.size();
        }));
        ASSERT_NE(console.telnet.PollNewConnection(), UNASSIGNED_PLAYER_ID);
        std::vector<std::string> lines;
        const auto takeUntil = [&](std::size_t count) {
            return pumpUntil([&] {
                const std::vector<std::string> taken = console.takeLines();
                lines.insert(lines.end(), taken.begin(), taken.end());
                return lines.size() >= count;
            });
        };
        ASSERT_TRUE(takeUntil(1));
        user.type("next\r\n");
        ASSERT_TRUE(takeUntil(2)) << "the connection is read again";
        EXPECT_EQ(lines.back(), "next");
        EXPECT_LT(console.telnet.HeldInputBytes(), std::max<std::uint32_t>(limit, 1));
    }
}

TEST(TelnetConsole, EmptyListenAddressMeansEveryLocalAddress)
{
    Console console(nullptr, [](Net::TelnetTransport& telnet) { telnet.SetListenAddress(""); });
    ASSERT_NE(console.port, 0) << "the console listens";
    Client client = console.connect();
    EXPECT_TRUE(console.until(client, [&] { return client.has(kGreeting); }));
}

TEST(TelnetConsole, ConsoleServerSaysWhenTheTransportCannotListen)
{
    Net::TelnetTransport telnet;
    telnet.SetListenAddress("not-an-address");
    Net::ConsoleServer server;
    EXPECT_FALSE(server.SetTransport(&telnet, 0));
    Net::TelnetTransport good;
    EXPECT_TRUE(server.SetTransport(&good, 0));
}

} // namespace

namespace {

// Tells which users the console heard of and runs the command Mark, in the order it saw them.
class MarkParser : public Net::CommandParserInterface {
public:
    MarkParser() { AddCommand(0, "Mark", "Notes that the command ran."); }
    const char* ParserName() const override { return "Marks"; }
    void SendParserHelp(Net::TransportInterface*, PlayerID) override {}
    bool ExecuteCommand(const char*, unsigned, char**, Net::TransportInterface*, PlayerID, const char*) override
    {
        events.push_back("Mark");
        return true;
    }
    void OnConsoleConnected(PlayerID, Net::TransportInterface*) override { events.push_back("connected"); }
    void OnConsoleDisconnected(PlayerID, Net::TransportInterface*) override { events.push_back("lost"); }

    std::vector<std::string> events;
};

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(TelnetConsole, AKnownUsersLastLinesRunBeforeItsLossWhenItHangsUpAtOnce)
{
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> events;
        int rounds; // hang-ups: the line must never be lost to timing
    };
    std::vector<std::string> fortyMarks{"connected"};
    fortyMarks.insert(fortyMarks.end(), 40, "Mark");
    fortyMarks.push_back("lost");
    const Case cases[] = {
        {"one line", "Mark\r\n", {"connected", "Mark", "lost"}, 20},
        {"two lines and an unfinished one", "Mark\r\nMark\r\nMar", {"connected", "Mark", "Mark", "lost"}, 5},
        {"more lines than one update takes", repeated("Mark\r\n", 40), fortyMarks, 5},
        {"nothing after a quit", "quit\r\nMark\r\n", {"connected", "lost"}, 5},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            Console console;
            MarkParser marks;
            console.server.AddCommandParser(&marks);
            Client client = console.connect();
            ASSERT_TRUE(console.until(client, [&] { return marks.events.size() == 1; }));
            // Typed and hung up between two updates: once the client sees the console's side
            // close, the interface has queued both the line and the loss.
            client.type(c.typed);
            ::shutdown(client.socket.handle(), SHUT_WR);
            ASSERT_TRUE(client.socket.waitForClose());
            ASSERT_TRUE(console.until(client, [&] { return !marks.events.empty() && marks.events.back() == "lost"; }));
            EXPECT_EQ(marks.events, c.events);
            EXPECT_EQ(console.telnet.UserCount(), 0u);
        }
    }
}

TEST(TelnetConsole, AConnectionFromTheAddressAndPortOfOneThatEndedIsANewUser)
{
    // Rounds: whether the old connection's loss and the new one's arrival are taken in one update
    // or in two is up to timing; every order must give the same.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Console console;
        MarkParser marks;
        console.server.AddCommandParser(&marks);
        Client old{tcptest::Socket::connectFrom(0, console.port)};
        const std::uint16_t localPort = old.socket.localPort();
        ASSERT_TRUE(console.until(old, [&] { return marks.events.size() == 1; }));
        // Its last lines are taken from the connection and wait to be handed on when it ends
        // (a reset frees its port at once) and a new connection comes from the same port.
        const std::string lastLines = "Mark\r\nSubscribe\r\n";
        old.type(lastLines);
        ASSERT_TRUE(pumpUntil([&] {
            console.telnet.PollLostConnection(); // takes what arrived
            return console.telnet.WaitingInputBytes() == lastLines.size();
        }));
        old.socket.reset();
        Client fresh{tcptest::Socket::connectFrom(localPort, console.port)};
        ASSERT_TRUE(fresh.socket.valid());
        fresh.type("Mark\r\n");
        ASSERT_TRUE(console.until(fresh, [&] { return marks.events.size() == 5; })) << marks.events.size();
        EXPECT_EQ(marks.events, (std::vector<std::string>{"connected", "Mark", "lost", "connected", "Mark"}));
        EXPECT_EQ(console.telnet.UserCount(), 1u) << "the new user has a record while its socket is open";
        // Its own lines are answered, and only those: the answer to the old connection's line
        // would have come before its greeting.
        fresh.type("Subscribe\r\n");
        ASSERT_TRUE(console.until(fresh, [&] {
            const std::size_t greeting = fresh.got.find(kGreeting);
            return greeting != std::string::npos && fresh.got.find("Subscribed", greeting) != std::string::npos;
        }));
        EXPECT_LT(fresh.got.find(kGreeting), fresh.got.find("Subscribed"))
            << "the answer to the old connection's line never reaches the new one";
        EXPECT_EQ(fresh.got.find("Subscribed"), fresh.got.rfind("Subscribed"));
    }
}

TEST(TelnetConsole, OneUsersWaitingLinesHoldNoneOfTheOthersInput)
{
    Console console;
    constexpr int kOthers = 10;
    std::vector<Client> others = console.connectReported(kOthers);
    // The console has not been told of this user yet, so its lines wait.
    Client waiting = console.connect();
    waiting.type("one\r\ntwo\r\n");
    ASSERT_TRUE(pumpUntil([&] {
        EXPECT_TRUE(console.takeLines().empty());
        return console.telnet.UserCount() == kOthers + 1 && console.telnet.HeldInputBytes() >= 10;
    }));

    // The others type long unfinished lines, which go through their editors as they arrive.
    const std::string unfinished(12000, 'x');
    for (Client& other : others)
        other.type(unfinished);
    const std::size_t echoed = kOthers * unfinished.size();
    std::size_t got = 0;
    ASSERT_TRUE(pumpUntil([&] {
        EXPECT_TRUE(console.takeLines().empty());
        got = 0;
        for (Client& other : others) {
            other.drain();
            got += other.got.size();
        }
        return got >= echoed; // every byte went through its editor, which echoed it
    })) << got << " of " << echoed << " echoed";
    // What is held is the waiting lines and at most a few KiB of buffer per user, not the
    // others' input that arrived behind the waiting lines.
    EXPECT_LE(console.telnet.HeldInputBytes(), (kOthers + 1) * 4096u);

    std::vector<std::string> lines;
    ASSERT_TRUE(pumpUntil([&] {
        console.telnet.PollNewConnection();
        const std::vector<std::string> taken = console.takeLines();
        lines.insert(lines.end(), taken.begin(), taken.end());
        return lines.size() >= 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"})) << "the waiting lines are handed on once it is known";
}

TEST(TelnetConsole, OneUpdateHandsOnABoundedNumberOfLines)
{
    Console console;
    constexpr int kUsers = 10;
    constexpr int kLinesEach = 20;
    std::vector<Client> users = console.connectReported(kUsers);
    for (Client& user : users)
        user.type(repeated("line\r\n", kLinesEach));
    ASSERT_TRUE(pumpUntil([&] {
        console.telnet.PollLostConnection(); // takes what arrived
        return console.telnet.WaitingInputBytes() == std::uint64_t{kUsers} * kLinesEach * 6;
    }));
    std::size_t total = 0;
    std::vector<std::size_t> perUpdate;
    while (total < kUsers * kLinesEach && perUpdate.size() < 20) {
        perUpdate.push_back(console.takeLines().size());
        total += perUpdate.back();
    }
    EXPECT_EQ(total, std::size_t{kUsers * kLinesEach}) << "every line is handed on";
    EXPECT_EQ(perUpdate.front(), std::size_t{Net::TelnetTransport::kDefaultUpdateLineLimit});
    for (std::size_t count : perUpdate)
        EXPECT_LE(count, std::size_t{Net::TelnetTransport::kDefaultUpdateLineLimit});
}

TEST(TelnetConsole, OneUpdateEditsABoundedNumberOfBytes)
{
    constexpr std::uint32_t kBytesPerUpdate = 4096;
    Console console(nullptr,
                    [](Net::TelnetTransport& telnet) { telnet.SetUpdateLimits(1000, kBytesPerUpdate); });
    constexpr int kUsers = 4;
    const std::string unfinished(16 * 1024, 'u');
    std::vector<Client> users = console.connectReported(kUsers);
    // The echo offers are out of the way before the count starts.
    ASSERT_TRUE(pumpUntil([&] { return console.telnet.UnsentOutputBytes() == 0; }));
    for (Client& user : users) {
        user.drain();
        user.got.clear();
        user.type(unfinished);
    }
    ASSERT_TRUE(pumpUntil([&] {
        console.telnet.PollLostConnection();
        return console.telnet.WaitingInputBytes() == kUsers * unfinished.size();
    }));
    // Every byte an editor takes is echoed: the echo counts the update's work. It is read until
    // it holds what is expected; more would show in the count.
    const auto echoedAtLeast = [&](std::size_t expected) {
        std::size_t echoed = 0;
        pumpUntil([&] {
            echoed = 0;
            for (Client& user : users) {
                user.drain();
                echoed += user.got.size();
            }
            return echoed >= expected && console.telnet.UnsentOutputBytes() == 0;
        });
        return echoed;
    };
    EXPECT_TRUE(console.takeLines().empty());
    EXPECT_EQ(echoedAtLeast(kBytesPerUpdate), kBytesPerUpdate);
    EXPECT_EQ(console.telnet.WaitingInputBytes(), kUsers * unfinished.size() - kBytesPerUpdate);
    EXPECT_TRUE(console.takeLines().empty());
    EXPECT_EQ(echoedAtLeast(2 * kBytesPerUpdate), 2 * kBytesPerUpdate) << "the next update goes on where this one stopped";
}

TEST(TelnetConsole, OneUpdateTakesABoundedNumberOfBytesFromTheConnections)
{
    constexpr std::uint32_t kBytesPerUpdate = 4096;
    // Blocks are taken whole: the last one an update takes may pass its share by less than one
    // block, and one read gives at most this much.
    constexpr std::size_t kLargestBlock = 8096;
    Console console(nullptr,
                    [](Net::TelnetTransport& telnet) { telnet.SetUpdateLimits(1000, kBytesPerUpdate); });
    // The console is never told of this user, so what an update takes stays in its buffer, where
    // it is counted, and nothing goes through its editor.
    Client user = console.connect();
    const std::string unfinished(8 * kBytesPerUpdate, 't');
    user.type(unfinished);
    // Most of it waits in the TCP interface before the first update (it is under the input limit).
    ASSERT_TRUE(pumpUntil([&] { return console.telnet.HeldInputBytes() >= unfinished.size(); }));
    std::size_t taken = 0;
    int updates = 0;
    ASSERT_TRUE(pumpUntil([&] {
        EXPECT_TRUE(console.takeLines().empty());
        ++updates;
        const std::size_t before = taken;
        taken = console.telnet.WaitingInputBytes();
        EXPECT_LE(taken - before, kBytesPerUpdate - 1 + kLargestBlock) << "update " << updates;
        return taken == unfinished.size();
    })) << taken;
}

TEST(TelnetConsole, ConnectionsPastTheLimitAreRefused)
{
    Console console(nullptr, [](Net::TelnetTransport& telnet) { telnet.SetConnectionLimit(2); });
    Client first = console.connect();
    Client second = console.connect();
    ASSERT_TRUE(console.until(second, [&] { return second.has(kGreeting); }));
    Client third = console.connect();
    EXPECT_TRUE(console.until(third, [&] { return third.closed; })) << "refused";
    EXPECT_FALSE(third.has(kGreeting));
    first.socket.close();
    ASSERT_TRUE(console.until(second, [&] { return console.telnet.UserCount() == 1; }));
    Client fourth = console.connect();
    EXPECT_TRUE(console.until(fourth, [&] { return fourth.has(kGreeting); })) << "a freed place is taken";
}

} // namespace

namespace {

// Pours telnet no-operations (nothing echoed, no line) into each client as fast as its socket takes them.
void pourNoOperations(std::vector<Client>& clients)
{
    static const std::string noOperations = repeated("\xff\xf1", 32 * 1024);
    for (Client& client : clients) {
        while (::send(client.socket.handle(), noOperations.data(), noOperations.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    }
}

// Users who always have more bytes waiting than one update edits, and come first in turn, must
// not keep the bytes updates edit from the last user: neither known users nor strangers at the
// password prompt.
TEST(TelnetConsole, AUsersLineRunsWhileOthersPourMoreThanOneUpdateEdits)
{
    constexpr std::uint32_t kBytesPerUpdate = 4096;
    constexpr int kFlooders = 8;
    for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
        SCOPED_TRACE(password ? "strangers at the password prompt" : "known users");
        Console console(password, [](Net::TelnetTransport& telnet) { telnet.SetUpdateLimits(64, kBytesPerUpdate); });
        MarkParser marks;
        console.server.AddCommandParser(&marks);
        std::vector<Client> flooders;
        for (int i = 0; i < kFlooders; ++i)
            flooders.push_back(console.connect());
        const std::size_t known = password ? 0 : kFlooders;
        ASSERT_TRUE(console.until(flooders.back(), [&] {
            return marks.events.size() == known && console.telnet.UserCount() == kFlooders;
        }));
        Client typing = console.connect();
        if (password)
            typing.type("secret\r\n");
        ASSERT_TRUE(console.until(typing, [&] { return marks.events.size() == known + 1; }));
        ASSERT_TRUE(console.until(typing, [&] {
            pourNoOperations(flooders);
            return console.telnet.WaitingInputBytes() > kFlooders * kBytesPerUpdate;
        }));
        typing.type("Mark\r\n");
        EXPECT_TRUE(console.until(typing, [&] {
            pourNoOperations(flooders);
            return marks.events.size() == known + 2;
        }));
        EXPECT_EQ(marks.events.back(), "Mark");
        for (const Client& flooder : flooders)
            EXPECT_FALSE(flooder.closed);
    }
}

} // namespace
