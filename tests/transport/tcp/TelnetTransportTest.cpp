#include "TelnetConsole.h"

#include <gtest/gtest.h>

namespace {

using telnet::Client;
using telnet::Console;
using telnet::kGreeting;
using telnet::kWillEcho;

TEST(TelnetConsole, GreetsEchoesAndRunsCommands)
{
    Console console;
    Client client = console.connect();
    ASSERT_TRUE(console.until(client, [&] { return client.has(kGreeting); }));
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

} // namespace
