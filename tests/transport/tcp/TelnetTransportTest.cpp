#include "TelnetConsole.h"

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
    ASSERT_TRUE(pumpUntil([&] { return console.telnet.HeldInputBytes() == many.size() + 6; }));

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
    EXPECT_EQ(console.telnet.HeldInputBytes(), 0u) << "every block is given back once its lines are handed on";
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
