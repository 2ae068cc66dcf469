/*
 * Feeds the server's calls to the registered handlers and checks what each one changes. A test
 * writes the arguments into a BitStream, invokes the handler by its one-byte id through
 * GameOnFake::Call, and then looks at the game state, the script's "event ..." lines and the calls
 * the bot sent back. Much of the work is on malformed input: cut arguments, lengths that don't
 * match the bytes and ids outside the tables. A true result from Call means that a handler took
 * the call, not that it accepted the arguments.
 */
#include "NetGameSupport.h"

#include "npc/NPCClock.h"
#include "transport/BitStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes out, so the result does not depend on the stream's later life.
Bytes bytesOf(Net::BitStream& bs) { return {bs.GetBuffer(), bs.GetBuffer() + bs.GetByteCount()}; }

int count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Every strict prefix of a call's arguments must be refused (a handler reads whole bytes).
void expectPrefixesRefused(GameOnFake& g, std::uint8_t id, Net::BitStream& full,
                           const std::function<bool()>& acted)
{
    const Bytes bytes = bytesOf(full);
    const auto bits = static_cast<std::uint32_t>(full.GetUsedBitCount());
    // The last cut is at least one whole byte short. Eleven bytes are 88 bits, so b runs from 0 to
    // 80 and the full call is not made.
    for (std::uint32_t b = 0; b + 8 <= bits; b += 8) {
        Bytes cut(bytes.begin(), bytes.begin() + b / 8);
        // The result is ignored, because a refused call still counts as handled; only acted()
        // tells whether it had an effect.
        g.Call(id, cut, b);
        ASSERT_FALSE(acted()) << "a call cut to " << b << " bits acted";
    }
}

} // namespace

TEST(GameCalls, TablesRegisterEveryIdOnce)
{
    GameOnFake g;
    // Listed by hand, so an id that drops out of the table is named in the failure and not just
    // missed in the total.
    const int game[] = {0x62, 0x63, 0x64, 0x7d, 0x7e, 0x7f, 0x65, 0x6b, 0x66, 0x67, 0x68, 0x80, 0x81, 0x6d, 0x6e,
                        0x6f, 0x70, 0x82, 0x83, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x84, 0x78, 0x79, 0x7a};
    for (int id : game)
        EXPECT_TRUE(g.fake->handlers.count(std::string(1, static_cast<char>(id)))) << std::hex << id;
    for (int id = 0x0b; id <= 0x50; ++id) {
        const bool registered = g.fake->handlers.count(std::string(1, static_cast<char>(id))) > 0;
        // The range has two gaps, 0x48 and 0x49, which must stay without a handler.
        EXPECT_EQ(registered, id != 0x48 && id != 0x49) << std::hex << id;
    }
    // 30 ids from the list and 68 from the range; an equal total shows that nothing else is
    // registered.
    EXPECT_EQ(g.fake->handlers.size(), 98u);
}

TEST(GameCalls, PlayerJoinAndQuit)
{
    struct Case {
        const char* what;
        std::uint16_t id;
        // Kept apart from the name so that a case can announce more bytes than it sends.
        std::uint8_t length;
        std::string name;
        bool added;
    };
    const Case cases[] = {
        {"plain", 3, 5, "Alice", true},
        {"24 bytes", 4, 24, std::string(24, 'x'), true},
        {"25 bytes is refused", 5, 25, std::string(25, 'x'), false},
        {"id 500 is ignored", 500, 3, "Bob", false},
        {"length beyond the bytes", 6, 20, "Eve", false},
        {"empty name", 7, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameOnFake g;
        Net::BitStream bs;
        bs.Write(c.id);
        bs.Write(static_cast<std::int32_t>(0));
        bs.Write(static_cast<std::uint8_t>(0));
        bs.Write(c.length);
        bs.Write(c.name.data(), static_cast<unsigned>(c.name.size()));
        // True for the refused cases too, since the handler exists and was run.
        ASSERT_TRUE(g.Call(0x62, bs));
        // Also asked with id 500, so IsConnected has to answer false for an id outside the table.
        EXPECT_EQ(g.game->players()->IsConnected(c.id), c.added);
        if (c.added) {
            EXPECT_EQ(std::string(g.game->players()->GetName(c.id)), c.name);
            Net::BitStream quit;
            quit.Write(c.id);
            quit.Write(static_cast<std::uint8_t>(1));
            g.Call(0x63, quit);
            EXPECT_FALSE(g.game->players()->IsConnected(c.id));
        }
    }
}

TEST(GameCalls, ShortCallsAreRefusedAtEveryLength)
{
    // One game serves all four calls. Nothing may act, so each check still starts from an
    // untouched state.
    GameOnFake g;
    Net::BitStream join;
    join.Write(static_cast<std::uint16_t>(3));
    join.Write(static_cast<std::int32_t>(0));
    join.Write(static_cast<std::uint8_t>(0));
    join.Write(static_cast<std::uint8_t>(3));
    join.Write("Abc", 3);
    expectPrefixesRefused(g, 0x62, join, [&] { return g.game->players()->IsConnected(3); });

    Net::BitStream setup;
    WriteGameSetup(setup, 9, "Host");
    // A set-up that stored its first fields and then ran short must not reach the joined state.
    expectPrefixesRefused(g, 0x64, setup, [&] { return g.game->GetGameState() == GAMESTATE_JOINED; });
    EXPECT_TRUE(g.fake->calls.empty()) << "no class request after a short set-up";

    Net::BitStream message;
    message.Write(static_cast<std::int32_t>(1));
    message.Write(static_cast<std::int32_t>(4));
    message.Write("text", 4);
    expectPrefixesRefused(g, 0x73, message, [&] { return g.Logged("event OnClientMessage"); });

    Net::BitStream vehicle;
    VehicleStreamInRecord record{};
    record.vehicleId = 12;
    vehicle.Write(reinterpret_cast<const char*>(&record), sizeof record);
    // The event is the sign to watch, because it comes even for a vehicle the table refuses.
    expectPrefixesRefused(g, 0x67, vehicle, [&] { return g.Logged("event OnVehicleStreamIn"); });
    EXPECT_TRUE(g.exits.empty());
}

TEST(GameCalls, GameSetupStoresJoinsAndRequestsAClass)
{
    // No Join here: the set-up call comes straight after Init, so the single 0x7e below is the one
    // this call caused.
    GameOnFake g;
    Net::BitStream setup;
    WriteGameSetup(setup, 9, "My Server");
    ASSERT_TRUE(g.Call(0x64, setup));
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_JOINED);
    EXPECT_STREQ(g.game->hostName, "My Server");
    EXPECT_EQ(g.game->players()->GetLocalPlayer(), 9);
    // The bot's own name is entered under the id the server gave it.
    EXPECT_STREQ(g.game->players()->GetName(9), "Bot");
    const GameSettings& s = g.game->settings;
    EXPECT_EQ(s.bytes[0], 1);
    EXPECT_EQ(s.bytes[2], 0);
    EXPECT_EQ(s.bytes[3], 1);
    EXPECT_FLOAT_EQ(s.floats[0], 1.5f);
    EXPECT_FLOAT_EQ(s.floats[1], 2.5f);
    EXPECT_EQ(s.bytes[5], 1) << "set whatever was read";
    // Integer fields carry their position as value: field 11 lands in ints[0], 13 in ints[1] and
    // 20 in ints[3]. Field 12 between them is the bot's own id.
    EXPECT_EQ(s.ints[0], 11);
    EXPECT_EQ(s.ints[1], 13);
    // Replaces the default 12 that Init had put here.
    EXPECT_EQ(s.bytes[8], 16);
    EXPECT_EQ(s.bytes[9], 17);
    EXPECT_FLOAT_EQ(s.floats[2], 0.25f);
    EXPECT_EQ(s.ints[2], 1);
    EXPECT_EQ(s.ints[3], 20);
    EXPECT_EQ(s.bytes[10], 1);
    // The four trailing words, 22 to 25, fill the start of the settings block.
    EXPECT_EQ(g.game->settingsBlock.words[0], 22);
    EXPECT_EQ(g.game->settingsBlock.words[3], 25);
    EXPECT_EQ(count(g.log.lines, "event OnNPCConnect"), 1);
    ASSERT_EQ(g.CallIds(), std::vector<int>{0x7e});
    EXPECT_EQ(g.fake->calls[0].args, (Bytes{0, 0, 0, 0}));

    // A second set-up is not ignored: it raises the connect event and asks for a class again.
    Net::BitStream again;
    WriteGameSetup(again, 9, "");
    g.Call(0x64, again);
    EXPECT_EQ(count(g.log.lines, "event OnNPCConnect"), 2);
    EXPECT_EQ(g.CallIds(), (std::vector<int>{0x7e, 0x7e}));
    // Only the terminator is written, so "My Server" becomes an empty string with "y Server" still
    // behind it.
    EXPECT_EQ(g.game->hostName[0], 0) << "an empty host name empties the field";
    EXPECT_EQ(g.game->hostName[1], 'y') << "without clearing it";
}

TEST(GameCalls, ChatReachesTheScriptWhichEchoesIt)
{
    struct Case {
        const char* what;
        std::uint8_t length;
        std::string text;
        bool echoed;
    };
    const Case cases[] = {
        {"plain", 5, "hello", true},
        {"length beyond the bytes", 200, "short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameOnFake g;
        g.Join();
        // Drops the join and class requests that Join left behind, so the echo is the only call in
        // the list.
        g.fake->calls.clear();
        Net::BitStream bs;
        // Player 4 was not added to the table; chat is passed to the script all the same.
        bs.Write(static_cast<std::uint16_t>(4));
        bs.Write(c.length);
        bs.Write(c.text.data(), static_cast<unsigned>(c.text.size()));
        g.Call(0x7d, bs);
        if (!c.echoed) {
            EXPECT_TRUE(g.fake->calls.empty());
            continue;
        }
        ASSERT_EQ(g.CallIds(), std::vector<int>{0x7d});
        // The echo is a length byte and then the text without a terminator: "hello" makes six
        // bytes, the first of them 5.
        Bytes expected{static_cast<unsigned char>(c.text.size())};
        expected.insert(expected.end(), c.text.begin(), c.text.end());
        EXPECT_EQ(g.fake->calls[0].args, expected);
    }
}

TEST(GameCalls, ClassAndSpawnReplies)
{
    // The spawn data is stored whether or not the class is allowed; only the spawn request depends
    // on the flag.
    for (std::uint8_t allowed : {0, 1}) {
        SCOPED_TRACE(int(allowed));
        GameOnFake g;
        g.Join();
        g.fake->calls.clear();
        unsigned char spawn[46] = {};
        const float pos[3] = {10.0f, -20.0f, 3.5f};
        const float angle = 90.0f;
        // Position at byte 6 and angle at byte 18. memcpy is used because byte 6 is not aligned
        // for a float.
        std::memcpy(spawn + 6, pos, 12);
        std::memcpy(spawn + 18, &angle, 4);
        Net::BitStream bs;
        bs.Write(allowed);
        bs.Write(reinterpret_cast<const char*>(spawn), 46);
        g.Call(0x7e, bs);
        const PlayerSyncRecord& own = g.game->state->localFootRecord;
        EXPECT_EQ(own.health, 100);
        EXPECT_EQ(own.armour, 100);
        float got[3];
        std::memcpy(got, own.position, 12);
        EXPECT_FLOAT_EQ(got[0], 10.0f);
        EXPECT_FLOAT_EQ(got[2], 3.5f);
        // The reply filled the on-foot record, so the state is set to on foot before the angle is
        // read.
        g.game->state->localSyncState = SYNC_ON_FOOT;
        EXPECT_NEAR(g.game->state->GetMyZAngle(), 90.0f, 0.01f);
        if (!allowed) {
            EXPECT_TRUE(g.fake->calls.empty());
            continue;
        }
        EXPECT_TRUE(g.Logged("NPC: RequestClass. Requesting Spawn."));
        ASSERT_EQ(g.CallIds(), std::vector<int>{0x7f});
        EXPECT_TRUE(g.fake->calls[0].args.empty());

        // A refused spawn leaves the flag off and sends nothing, which is why the call list below
        // goes straight from 0x7f to 0x69.
        Net::BitStream refused;
        refused.Write(static_cast<std::uint8_t>(0));
        g.Call(0x7f, refused);
        EXPECT_FALSE(g.game->state->spawned);
        Net::BitStream accepted;
        accepted.Write(static_cast<std::uint8_t>(1));
        g.Call(0x7f, accepted);
        EXPECT_TRUE(g.game->state->spawned);
        EXPECT_TRUE(g.Logged("event OnNPCSpawn"));
        ASSERT_EQ(g.CallIds(), (std::vector<int>{0x7f, 0x69}));
        // The spawn notice goes out sequenced, unlike the join call, which is plain reliable.
        EXPECT_EQ(g.fake->calls[1].reliability, DELIVERY_RELIABLE_SEQUENCED);
        EXPECT_EQ(g.fake->calls[1].priority, PRIORITY_HIGH);
    }
}

TEST(GameCalls, PlayerEventsOnlyForKnownPlayers)
{
    GameOnFake g;
    g.Join();
    auto idCall = [&](std::uint8_t call, std::uint16_t id) {
        Net::BitStream bs;
        bs.Write(id);
        // Only the stream-in call has more than the id. Its further fields bring it to 27 bytes,
        // so it is not refused merely for being short.
        if (call == 0x65) {
            bs.Write(static_cast<std::uint8_t>(1));
            bs.Write(static_cast<std::int32_t>(2));
            for (int i = 0; i < 4; ++i)
                bs.Write(1.0f);
            bs.Write(static_cast<std::int32_t>(3));
        }
        g.Call(call, bs);
    };
    // The calls are complete and well formed, so the unknown player is the only reason for them to
    // do nothing.
    idCall(0x65, 3);
    idCall(0x6b, 3);
    idCall(0x66, 3);
    EXPECT_FALSE(g.Logged("event OnPlayerStreamIn"));
    EXPECT_FALSE(g.Logged("event OnPlayerDeath"));
    EXPECT_FALSE(g.Logged("event OnPlayerStreamOut"));

    g.game->players()->Add(3, "Other");
    idCall(0x65, 3);
    EXPECT_TRUE(g.game->state->streamed.IsPlayerStreamedIn(3));
    EXPECT_TRUE(g.Logged("event OnPlayerStreamIn"));
    idCall(0x6b, 3);
    EXPECT_TRUE(g.Logged("event OnPlayerDeath"));
    idCall(0x66, 3);
    EXPECT_FALSE(g.game->state->streamed.IsPlayerStreamedIn(3));
    EXPECT_TRUE(g.Logged("event OnPlayerStreamOut"));
    // 60000 lies far outside the player table. The log was not cleared, so the count stays at the
    // one earlier event.
    idCall(0x65, 60000);
    EXPECT_EQ(count(g.log.lines, "event OnPlayerStreamIn"), 1);
}

TEST(GameCalls, VehicleStreamInAndOut)
{
    // 2000 is the first id past the end of the vehicle table; 12 is an ordinary one.
    for (std::uint16_t id : {std::uint16_t{12}, std::uint16_t{2000}}) {
        SCOPED_TRACE(id);
        GameOnFake g;
        VehicleStreamInRecord record{};
        record.vehicleId = id;
        Net::BitStream bs;
        bs.Write(reinterpret_cast<const char*>(&record), sizeof record);
        g.Call(0x67, bs);
        EXPECT_TRUE(g.Logged("event OnVehicleStreamIn")) << "called even when the table refuses the id";
        EXPECT_EQ(g.game->vehicles()->IsPresent(id), id < 2000);
        Net::BitStream out;
        out.Write(id);
        g.Call(0x68, out);
        EXPECT_FALSE(g.game->vehicles()->IsPresent(id));
        // The stream-out event also comes for id 2000, though that vehicle was not in the table.
        EXPECT_TRUE(g.Logged("event OnVehicleStreamOut"));
    }
}

TEST(GameCalls, SettingsBlockAndReset)
{
    GameOnFake g;
    g.Join();
    Bytes block(196);
    // Each byte holds its own index, so the last one is 195 and can't be mistaken for the zero
    // that was there before.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i);
    g.Call(0x83, Bytes(block.begin(), block.begin() + 195), 195 * 8);
    EXPECT_EQ(g.game->settingsBlock.bytes[195], 0) << "a short block is refused";
    g.Call(0x83, block, 196 * 8);
    EXPECT_EQ(g.game->settingsBlock.bytes[195], 195);
    // The reset call takes no arguments and leads to the same state as ResetGame.
    g.Call(0x71, {}, 0);
    EXPECT_EQ(g.game->GetGameState(), GAMESTATE_RESTARTING);
}

TEST(GameCalls, RejectionLogsDisconnectsAndEnds)
{
    struct Case {
        Bytes args;
        const char* message;
    };
    const Case cases[] = {
        {{1}, "BOT: CONNECTION REJECTED. INCORRECT Vanta VERSION!"},
        {{2}, "BOT: CONNECTION REJECTED. BAD NICKNAME!"},
        {{3}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        GameOnFake g;
        // Counted after the game is built, because Init writes lines of its own.
        const std::size_t before = g.log.lines.size();
        g.Call(0x72, c.args, static_cast<std::uint32_t>(c.args.size() * 8));
        if (c.message)
            EXPECT_TRUE(g.Logged(c.message));
        else
            EXPECT_EQ(g.log.lines.size(), before);
        // Rejection disconnects with 500 as its first argument, where the notices use 0. It is
        // read before teardown adds another entry.
        EXPECT_EQ(g.fake->disconnects, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{500, 0}}));
        EXPECT_EQ(g.exits, std::vector<int>{1});
    }
}

TEST(GameCalls, ClientMessageLengthIsCheckedBeforeUse)
{
    struct Case {
        const char* what;
        // Signed on the wire, so a negative length can arrive and must be refused before it turns
        // into a huge unsigned count.
        std::int32_t length;
        std::string text;
        bool delivered;
    };
    const Case cases[] = {
        {"plain", 4, "text", true},
        {"empty", 0, "", true},
        {"negative", -1, "text", false},
        {"most negative", INT32_MIN, "", false},
        {"beyond the bytes", 5, "text", false},
        {"huge", INT32_MAX, "text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameOnFake g;
        Net::BitStream bs;
        bs.Write(static_cast<std::int32_t>(7));
        bs.Write(c.length);
        bs.Write(c.text.data(), static_cast<unsigned>(c.text.size()));
        g.Call(0x73, bs);
        EXPECT_EQ(g.Logged("event OnClientMessage"), c.delivered);
    }
}

TEST(ScriptCalls, PositionAngleAndVehicle)
{
    GameOnFake g;
    g.Join();
    // The bot is driving, yet the position call must write the on-foot record and leave the driver
    // record alone.
    g.game->state->localSyncState = SYNC_DRIVER;
    float driverPos[3] = {1, 2, 3};
    std::memcpy(g.game->state->localDriverRecord.position, driverPos, 12);
    // Three different numbers, so swapped coordinates would show: y is 8 here and 2 in the driver
    // record.
    Net::BitStream pos;
    pos.Write(7.0f);
    pos.Write(8.0f);
    pos.Write(9.0f);
    g.Call(0x0f, pos);
    float got[3];
    std::memcpy(got, g.game->state->localFootRecord.position, 12);
    EXPECT_FLOAT_EQ(got[1], 8.0f);
    std::memcpy(got, g.game->state->localDriverRecord.position, 12);
    EXPECT_FLOAT_EQ(got[1], 2.0f) << "the driver record keeps its position";

    g.game->state->localSyncState = SYNC_ON_FOOT;
    Net::BitStream angle;
    angle.Write(180.0f);
    g.Call(0x21, angle);
    EXPECT_NEAR(g.game->state->GetMyZAngle(), 180.0f, 0.01f);

    Net::BitStream seat;
    seat.Write(static_cast<std::uint16_t>(12));
    seat.Write(static_cast<std::uint8_t>(0));
    g.Call(0x12, seat);
    EXPECT_EQ(g.game->state->currentVehicle, 12);
    EXPECT_EQ(g.game->state->currentSeat, 0);
    EXPECT_TRUE(g.Logged("event OnNPCEnterVehicle"));
    EXPECT_TRUE(g.Logged("NPC: Entering vehicle 12"));
    // The exit call has no arguments; the vehicle goes back to INVALID_VEHICLE_ID, not to 0.
    g.Call(0x13, {}, 0);
    EXPECT_EQ(g.game->state->currentVehicle, INVALID_VEHICLE_ID);
    EXPECT_TRUE(g.Logged("event OnNPCExitVehicle"));

    // Short forms change nothing.
    g.Call(0x12, {5}, 8);
    EXPECT_EQ(g.game->state->currentVehicle, INVALID_VEHICLE_ID);
    // One coordinate of three. The old x of 7 must survive, so all three have to be read before
    // any is stored.
    g.Call(0x0f, {0, 0, 0, 0}, 32);
    std::memcpy(got, g.game->state->localFootRecord.position, 12);
    EXPECT_FLOAT_EQ(got[0], 7.0f);
}

TEST(ScriptCalls, TextLengthsOutsideTheRangeReadNothing)
{
    GameOnFake g;
    // Just three bytes of text follow each length, so 100 also asks for more than the call holds.
    for (std::int32_t n : {-1, 0, 511, 512, INT32_MAX, 100}) {
        Net::BitStream bs;
        bs.Write(static_cast<std::int32_t>(1));
        bs.Write(static_cast<std::int32_t>(2));
        bs.Write(n);
        bs.Write("abc", 3);
        EXPECT_TRUE(g.Call(0x15, bs));
    }
    EXPECT_TRUE(g.exits.empty());
    // These two ids have no handler, so Call itself reports false, unlike the refused texts above.
    EXPECT_FALSE(g.Call(0x48, {}, 0));
    EXPECT_FALSE(g.Call(0x49, {}, 0));
    EXPECT_TRUE(g.Call(0x0b, {1, 2}, 16)) << "a short spawn record is read and dropped";
}
