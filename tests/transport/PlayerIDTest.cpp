/*
 * Checks small helpers of the transport: the order and text form of addresses, integer formatting,
 * case-blind comparison, network ids and the uptime clock. The cases share little, but two pieces
 * of state outlive a call: the text buffer that address formatting reuses within a thread, and the
 * static switch that decides whether a network id's owner counts. A test that turns the switch on
 * must turn it off again.
 */
#include "transport/Clock.h"
#include "transport/NetworkID.h"
#include "transport/PlayerID.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <thread>

namespace {

// Text that is no address does not fail here: the id then holds 0xFFFFFFFF, as one of the tests
// checks.
PlayerID player(const char* address, unsigned short port)
{
    PlayerID id{};
    id.SetBinaryAddress(address);
    id.Port = port;
    return id;
}

} // namespace

TEST(PlayerID, UnassignedValueAndOrdering)
{
    EXPECT_EQ(UNASSIGNED_PLAYER_ID, UNASSIGNED_PLAYER_ID);
    PlayerID almost{0xFFFFFFFFu, 0};
    EXPECT_NE(almost, UNASSIGNED_PLAYER_ID);

    // a and b share address 100, so their ports 9 and 10 decide.
    const PlayerID a{100, 9}, b{100, 10}, c{101, 0};
    EXPECT_TRUE(a < b && b > a);
    EXPECT_TRUE(b < c && c > b); // the address decides whatever the ports
    EXPECT_FALSE(a < a || a > a);
}

TEST(PlayerID, FormatsAddressAndPort)
{
    struct Case {
        unsigned short port;
        bool writePort;
        const char* text;
    };
    for (const Case& c : {Case{7777, false, "127.0.0.1"}, Case{7777, true, "127.0.0.1:7777"},
                          Case{0, true, "127.0.0.1:0"}, Case{65535, true, "127.0.0.1:65535"}}) {
        EXPECT_STREQ(player("127.0.0.1", c.port).FormatAddress(c.writePort), c.text);
    }
    // The longest possible text: 15 characters of address, a colon and 5 digits, 22 bytes with the
    // terminator.
    EXPECT_STREQ(player("255.255.255.255", 65535).FormatAddress(true), "255.255.255.255:65535");
    EXPECT_EQ(player("not an address", 1).BinaryAddress, 0xFFFFFFFFu);

    const char* first = player("1.2.3.4", 5).FormatAddress(true);
    player("9.9.9.9", 9).FormatAddress(true);
    EXPECT_STREQ(first, "9.9.9.9:9"); // one buffer per thread, reused
}

TEST(PlayerID, ThreadsFormatIntoTheirOwnBuffers)
{
    const char* mine = player("1.2.3.4", 5).FormatAddress(true);
    std::string theirs;
    const char* theirBuffer = nullptr;
    std::thread other([&] {
        theirBuffer = player("10.0.0.1", 80).FormatAddress(true);
        // Copied while the thread still runs, because its buffer may end with it. After the join
        // only the pointer's value is compared.
        theirs = theirBuffer;
    });
    other.join();
    EXPECT_NE(theirBuffer, mine);
    EXPECT_STREQ(mine, "1.2.3.4:5");
    EXPECT_EQ(theirs, "10.0.0.1:80");
}

TEST(PlayerID, FormatsIntegers)
{
    struct Case {
        int value;
        int base;
        const char* text;
    };
    // The minus sign appears in base 10 but not in base 16. Bases 1 and 17 are refused with an
    // empty text.
    for (const Case& c : {Case{-42, 10, "-42"}, Case{-42, 16, "2a"}, Case{255, 16, "ff"}, Case{0, 10, "0"},
                          Case{5, 1, ""}, Case{5, 17, ""}, Case{5, 2, "101"},
                          Case{-2147483647 - 1, 10, "-2147483648"}, Case{2147483647, 10, "2147483647"}}) {
        // Room for the worst case: 32 binary digits, a sign and the terminator.
        char buffer[34];
        EXPECT_STREQ(FormatInteger(c.value, buffer, c.base), c.text) << c.value << " base " << c.base;
    }
}

TEST(PlayerID, CaseInsensitiveComparisons)
{
    EXPECT_EQ(CompareNoCase("Data.TXT", "data.txt"), 0);
    // In plain byte order 'B' (66) would come before 'a' (97), so a negative result shows that
    // case was folded.
    EXPECT_LT(CompareNoCase("a", "B"), 0);
    EXPECT_EQ(CompareNoCaseN("ABCx", "abcy", 3), 0);
    EXPECT_NE(CompareNoCaseN("ABCx", "abcy", 4), 0);
}

TEST(NetworkID, OwnerCountsOnlyWhenSwitchedOn)
{
    // c has the lowest owner and the highest number, so its place flips with the switch: 8 puts it
    // after b, owner 0 puts it before a.
    const NetworkID a{PlayerID{1, 1}, 7}, b{PlayerID{2, 2}, 7}, c{PlayerID{0, 0}, 8};
    ASSERT_FALSE(NetworkID::GetIncludesPlayerId());
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a < b || a > b);
    EXPECT_TRUE(c > b && b < c);

    NetworkID::SetIncludesPlayerId(true);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(c < a); // owner first
    NetworkID::SetIncludesPlayerId(false);
    EXPECT_EQ(UNASSIGNED_NETWORK_ID, UNASSIGNED_NETWORK_ID);
}

TEST(Clock, StartsNearZeroAndAgrees)
{
    const NetTime ms = GetUptimeMs();
    const NetTimeUs us = GetUptimeUs();
    EXPECT_LT(ms, 60000u); // taken on the first call in this process
    // The millisecond clock truncates a negative microsecond difference toward zero, so it
    // may read one ahead of the microsecond clock whenever a second boundary lies between.
    EXPECT_GE(us / 1000 + 1, static_cast<NetTimeUs>(ms));
    SleepMilliseconds(2);
    EXPECT_GE(GetUptimeUs() - us, 2000);
}
