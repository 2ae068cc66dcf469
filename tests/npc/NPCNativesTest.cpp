/*
 * Calls the script natives of the NPC one at a time by name and checks the returned cell, the
 * cells written through references, the log lines and the network calls. The fixture builds a
 * small game state and hangs it, with a timer table, on the global link that NPCNativeGame()
 * returns, which is where the natives find their game. Arguments are cells: an integer, the bits
 * of a float, or a byte address in script data, so 0, 4 and 8 are three neighbouring cells. Tests
 * that reuse those cells call fill() in between, because a leftover result would hide a missing or
 * an unwanted write.
 */
#include "FakeNetClient.h"
#include "ScriptHostSupport.h"

#include "npc/NPCClock.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"
#include "npc/net/GameState.h"
#include "tests/server/amx/NativeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Walks the native table up to the entry whose name is null and keeps its order, which the table
// test compares.
std::vector<std::string> nativeNames()
{
    std::vector<std::string> names;
    for (const AMXNativeBinding* b = kNPCNatives; b->name; ++b)
        names.emplace_back(b->name);
    return names;
}

// No test expects this pattern as a result, so a cell that still holds it was not written.
constexpr cell kUntouched = 0x5A5A5A5A;
constexpr cell kText = 400, kOut = 200; // script addresses of a string argument and an output array

// A game state with players in every condition the lookups tell apart:
//   3 Alice   connected, streamed in, on foot at (1, 2, 3)
//   4 Bob     connected, streamed in, driving vehicle 77 at (5, 6, 7)
//   5 Carol   connected, streamed in, on foot (no vehicle)
//   6 Dave    connected, not streamed in
//   7         not connected
// The bot stands on foot at (10, 0, 0); vehicle 12 is streamed in.
class NPCNativesTest : public ::testing::Test {
protected:
    // Runs before each test. A failed ASSERT here ends the setup and keeps the test body from
    // running.
    void SetUp() override
    {
        ASSERT_EQ(machine.initError(), 0);
        ASSERT_EQ(RegisterNPCNatives(machine.amx()), 0);
        // Replaces the real exit with a recorder, so a native that ends the bot leaves its exit
        // code here and the test process goes on.
        state.exitProcess = [this](int code) { exitCodes.push_back(code); };
        const char* names[] = {"Alice", "Bob", "Carol", "Dave"};
        for (int id = 3; id <= 6; ++id)
            state.players->Add(id, names[id - 3]);
        // Stops one id short of the names above, which leaves Dave (6) connected but not streamed
        // in.
        for (int id = 3; id <= 5; ++id)
            state.streamed.SetPlayer(id, true);

        PlayerSyncRecord& alice = state.remoteFootRecords[3];
        const float alicePos[3] = {1, 2, 3};
        std::memcpy(alice.position, alicePos, sizeof alicePos);
        // The values differ from one another, so a native that reads the wrong field gives a wrong
        // number.
        alice.health = 100;
        alice.armour = 50;
        alice.weapon = 24;
        alice.specialAction = 2;
        alice.keys = 0x10;
        // GetPlayerKeys gives keyWord2 in its second reference and keyWord1 in its third. The high
        // bit is set so that a signed widening would show: 0xFF80 must arrive as 65408, not as
        // -128.
        alice.keyWord2 = 0xFF80;
        alice.keyWord1 = 0x0080;
        // The sync state selects the record that the queries read: Alice's on-foot record here,
        // Bob's driver record below. Filling a record without setting the matching state would not
        // be enough.
        state.SetPlayerSyncState(3, SYNC_ON_FOOT);

        VehicleSyncRecord& bob = state.remoteDriverRecords[4];
        bob.vehicleId = 77;
        const float bobPos[3] = {5, 6, 7};
        std::memcpy(bob.position, bobPos, sizeof bobPos);
        bob.health = 80;
        bob.armour = 0;
        bob.weapon = 31;
        state.SetPlayerSyncState(4, SYNC_DRIVER);

        // Each later query on Carol relies on this health or on her having no vehicle, so the rest
        // of her record is left alone.
        state.remoteFootRecords[5].health = 30;
        state.SetPlayerSyncState(5, SYNC_ON_FOOT);
        state.SetPlayerSyncState(6, SYNC_ON_FOOT); // has data, but is not streamed in

        // GetMyPos writes its references when the bot has a sync state of its own; one test sets
        // this back to SYNC_NONE to see them left alone.
        state.localSyncState = SYNC_ON_FOOT;
        const float own[3] = {10, 0, 0};
        std::memcpy(state.localFootRecord.position, own, sizeof own);

        VehicleStreamInRecord v{};
        v.vehicleId = 12;
        state.vehicles->Add(v);

        // The link is global and holds plain pointers to members of this fixture, so TearDown has
        // to clear it before they are destroyed.
        NPCNativeGame().state = &state;
        NPCNativeGame().timers = &timers;
        fill();
    }
    void TearDown() override
    {
        NPCNativeGame() = NPCGameLink{};
        // The tick source is global as well, and one test installs a fixed one, so it is reset for
        // the tests that follow.
        SetMillisecondTickSource(nullptr);
    }

    // Marks the first cells so that a write shows.
    void fill()
    {
        // Covers 16 cells at the start of the data and 16 at kOut. The text at kText lies beyond
        // both ranges and survives a refill.
        for (cell a = 0; a < 64; a += 4)
            machine.putCells(a, {kUntouched});
        for (cell a = kOut; a < kOut + 64; a += 4)
            machine.putCells(a, {kUntouched});
    }
    cell value(const std::string& name, const std::vector<cell>& args) { return machine.value(name, args); }
    // Reads the cell's bits as a float; the integer value of the cell is not converted.
    float floatAt(cell a) { return cellFloat(machine.cellAt(a)); }

    // Members are built in this order and destroyed in reverse: the log capture spans the life of
    // the others, and the client exists before the state that is given its address.
    LogCapture log;
    FakeNetClient client;
    CGameState state{&client};
    CNPCTimers timers;
    NativeMachine machine{nativeNames()};
    std::vector<int> exitCodes;
};

} // namespace

TEST_F(NPCNativesTest, TableHoldsTheNativesInOrder)
{
    const std::vector<std::string> expected = {
        "print", "printf", "format", "SetTimer", "KillTimer", "GetTickCount", "asin", "acos", "atan2", "atan",
        "StartRecordingPlayback", "StopRecordingPlayback", "PauseRecordingPlayback", "ResumeRecordingPlayback",
        "SendChat", "SendCommand", "GetPlayerState", "GetPlayerPos", "GetPlayerVehicleID", "GetPlayerArmedWeapon",
        "GetPlayerHealth", "GetPlayerArmour", "GetPlayerSpecialAction", "IsPlayerStreamedIn", "IsVehicleStreamedIn",
        "GetPlayerKeys", "GetMyPos", "SetMyPos", "GetMyFacingAngle", "SetMyFacingAngle", "GetDistanceFromMeToPoint",
        "IsPlayerInRangeOfPoint", "GetPlayerName", "IsPlayerConnected"};
    // Compares the whole list, so a native that is added, dropped, renamed or moved fails here.
    EXPECT_EQ(nativeNames(), expected);
}

// The player queries that answer with one integer.
TEST_F(NPCNativesTest, PlayerQueries)
{
    struct Row {
        const char* native;
        cell player;
        cell expected;
    };
    // No answer has more than one form for the vehicle: a connected player without one, or not
    // streamed in, gives 65535, while an unconnected id gives 0. Dave has a sync state, yet his
    // state and health read 0 because he is not streamed in. Player ids are cut to 16 bits, so
    // 0x10003 answers as player 3.
    const Row rows[] = {
        {"GetPlayerState", 3, SYNC_ON_FOOT},      {"GetPlayerState", 4, SYNC_DRIVER},
        {"GetPlayerState", 6, 0},                 {"GetPlayerState", 7, 0},
        {"GetPlayerVehicleID", 4, 77},            {"GetPlayerVehicleID", 5, 65535},
        {"GetPlayerVehicleID", 6, 65535},         {"GetPlayerVehicleID", 7, 0},
        {"GetPlayerArmedWeapon", 3, 24},          {"GetPlayerArmedWeapon", 4, 31},
        {"GetPlayerArmedWeapon", 7, 0},           {"GetPlayerHealth", 3, 100},
        {"GetPlayerHealth", 4, 80},               {"GetPlayerHealth", 5, 30},
        {"GetPlayerHealth", 6, 0},                {"GetPlayerArmour", 3, 50},
        {"GetPlayerArmour", 7, 0},                {"GetPlayerSpecialAction", 3, 2},
        {"GetPlayerSpecialAction", 4, 0},         {"IsPlayerStreamedIn", 3, 1},
        {"IsPlayerStreamedIn", 6, 0},             {"IsPlayerStreamedIn", 7, 0},
        {"IsPlayerConnected", 3, 1},              {"IsPlayerConnected", 6, 1},
        {"IsPlayerConnected", 7, 0},              {"IsPlayerConnected", -1, 0},
        {"IsPlayerConnected", 0x10003, 1},        {"IsPlayerConnected", 500, 0},
        {"IsVehicleStreamedIn", 12, 1},           {"IsVehicleStreamedIn", 13, 0},
        {"IsVehicleStreamedIn", -1, 0},
    };
    for (const Row& r : rows) {
        // The rows share one EXPECT, so the trace tells which call failed.
        SCOPED_TRACE(std::string(r.native) + "(" + std::to_string(r.player) + ")");
        EXPECT_EQ(value(r.native, {r.player}), r.expected);
    }
}

TEST_F(NPCNativesTest, PositionsAndKeysAreWrittenOnlyForAnsweringPlayers)
{
    // The player id comes first, then the addresses of the three cells that receive x, y and z.
    EXPECT_EQ(value("GetPlayerPos", {4, 0, 4, 8}), 1);
    EXPECT_FLOAT_EQ(floatAt(0), 5);
    EXPECT_FLOAT_EQ(floatAt(4), 6);
    EXPECT_FLOAT_EQ(floatAt(8), 7);
    // The successful call left 5, 6 and 7 in these cells; they must be marked again before the
    // refused calls are checked.
    fill();
    for (cell player : {6, 7, -1}) {
        EXPECT_EQ(value("GetPlayerPos", {player, 0, 4, 8}), 0);
        EXPECT_EQ(value("GetPlayerKeys", {player, 0, 4, 8}), 0);
    }
    EXPECT_EQ(machine.cellAt(0), kUntouched);
    EXPECT_EQ(machine.cellAt(8), kUntouched);

    EXPECT_EQ(value("GetPlayerKeys", {3, 0, 4, 8}), 1);
    EXPECT_EQ(machine.cellAt(0), 0x10);
    EXPECT_EQ(machine.cellAt(4), 0xFF80);
    EXPECT_EQ(machine.cellAt(8), 0x0080);
}

TEST_F(NPCNativesTest, InRangeOfPointIncludesTheSphere)
{
    struct Row {
        cell player;
        float range, x, y, z;
        cell expected;
    };
    // The border counts as inside. From Alice at (1, 2, 3) the point (1, 2, 4) is 1 away, and (4,
    // 6, 3) is 5 away (3 and 4 along x and y), so ranges 1.0 and 5.0 answer 1 while 0.99 and 4.99
    // answer 0. Range 0 still matches Bob's exact position. Players 6 and 7 answer 0 whatever the
    // range.
    const Row rows[] = {
        {3, 1.0f, 1, 2, 4, 1},  {3, 0.99f, 1, 2, 4, 0}, {3, 5.0f, 4, 6, 3, 1}, {3, 4.99f, 4, 6, 3, 0},
        {4, 0.0f, 5, 6, 7, 1},  {6, 100.0f, 0, 0, 0, 0}, {7, 100.0f, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.player);
        EXPECT_EQ(value("IsPlayerInRangeOfPoint",
                        {r.player, floatCell(r.range), floatCell(r.x), floatCell(r.y), floatCell(r.z)}),
                  r.expected);
    }
}

TEST_F(NPCNativesTest, OwnPositionAngleAndDistance)
{
    EXPECT_EQ(value("GetMyPos", {0, 4, 8}), 1);
    EXPECT_FLOAT_EQ(floatAt(0), 10);
    EXPECT_FLOAT_EQ(floatAt(4), 0);
    // The distance below is measured from the position set here: (1, 2, 2) to (1, 2, 5) is 3,
    // written to the cell at 12.
    EXPECT_EQ(value("SetMyPos", {floatCell(1), floatCell(2), floatCell(2)}), 1);
    EXPECT_FLOAT_EQ(state.localFootRecord.position[2], 2);
    EXPECT_EQ(value("GetDistanceFromMeToPoint", {floatCell(1), floatCell(2), floatCell(5), 12}), 1);
    EXPECT_FLOAT_EQ(floatAt(12), 3);
    EXPECT_EQ(value("SetMyFacingAngle", {floatCell(90)}), 1);
    EXPECT_EQ(value("GetMyFacingAngle", {16}), 1);
    // The angle has to come back within 0.01, not bit for bit.
    EXPECT_NEAR(floatAt(16), 90.0f, 0.01f);
    EXPECT_TRUE(log.contains("CNetGame::SetMyZAngle(90.000000)"));

    // Without an own state there is no position to give: the references keep their values.
    state.localSyncState = SYNC_NONE;
    // Cell 0 still holds the 10 from the first GetMyPos, so it is marked again.
    fill();
    // The answer is 1 even though nothing is written, so a script cannot tell this case from the
    // return value.
    EXPECT_EQ(value("GetMyPos", {0, 4, 8}), 1);
    EXPECT_EQ(machine.cellAt(0), kUntouched);
}

TEST_F(NPCNativesTest, PlayerNameIsCopiedLikeFormat)
{
    // The return value is the number of characters copied, without the terminator.
    EXPECT_EQ(value("GetPlayerName", {3, kOut, 32}), 5);
    EXPECT_EQ(machine.str(kOut), "Alice");
    fill();
    // The size counts the terminator: 3 cells hold 'B', 'o' and the zero at kOut to kOut + 8, and
    // the fourth cell at kOut + 12 stays as it was.
    EXPECT_EQ(value("GetPlayerName", {4, kOut, 3}), 2);
    EXPECT_EQ(machine.str(kOut), "Bo");
    EXPECT_EQ(machine.cellAt(kOut + 12), kUntouched);
    fill();
    EXPECT_EQ(value("GetPlayerName", {7, kOut, 32}), 0);
    // A size of 0 leaves no room even for the terminator, so nothing is written.
    EXPECT_EQ(value("GetPlayerName", {3, kOut, 0}), 0);
    EXPECT_EQ(machine.cellAt(kOut), kUntouched);
}

TEST_F(NPCNativesTest, PrintPrintfAndFormat)
{
    machine.put(kText, "hello");
    EXPECT_EQ(value("print", {kText}), 0);
    machine.put(kText, "x=%d y=%s");
    // The variable arguments of printf and format are passed by reference: the calls give the
    // addresses 0 and 300, not 42 and the text itself.
    machine.putCells(0, {42});
    machine.put(300, "yes", true);
    EXPECT_EQ(value("printf", {kText, 0, 300}), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"hello", "x=42 y=yes"}));

    machine.put(kText, "abcdef");
    // Size 4 leaves room for three characters and the terminator, so the text is cut to "abc" and
    // the fifth cell is not touched.
    EXPECT_EQ(value("format", {kOut, 4, kText}), 3);
    EXPECT_EQ(machine.str(kOut), "abc");
    EXPECT_EQ(machine.cellAt(kOut + 16), kUntouched);

    // Characters are widened with their sign.
    machine.put(kText, "%c!");
    // 0xE9 is 233, which as a signed 8-bit character is 233 - 256 = -23.
    machine.putCells(0, {0xE9});
    EXPECT_EQ(value("format", {kOut, 10, kText, 0}), 2);
    EXPECT_EQ(machine.cellAt(kOut), -23);
    EXPECT_EQ(machine.cellAt(kOut + 4), '!');
    // This cell held the 'c' of "abc", so the zero proves that a terminator was written.
    EXPECT_EQ(machine.cellAt(kOut + 8), 0);
}

TEST_F(NPCNativesTest, TimersTickCountAndInverseTrigonometry)
{
    machine.put(kText, "OnTick");
    // The arguments are the public's name, the interval in milliseconds and the repeat flag; the
    // answer is the new timer's id.
    EXPECT_EQ(value("SetTimer", {kText, 100, 1}), 1);
    EXPECT_EQ(value("SetTimer", {kText, 50, 0}), 2);
    EXPECT_STREQ(timers.Find(1)->name, "OnTick");
    EXPECT_EQ(timers.Find(1)->interval, 100);
    EXPECT_EQ(timers.Find(1)->repeat, 1);
    EXPECT_EQ(timers.Find(1)->amx, machine.amx());
    // Killing only marks the record, which is why Find still returns it on the next line. An
    // unknown id such as 0 also answers 1.
    EXPECT_EQ(value("KillTimer", {1}), 1);
    EXPECT_EQ(timers.Find(1)->killed, 1);
    EXPECT_EQ(value("KillTimer", {0}), 1);

    SetMillisecondTickSource([] { return 123450u; });
    EXPECT_EQ(value("GetTickCount", {}), 123450);

    // Angles are in degrees, and atan2 takes y before x: y = 1 with x = 0 is 90.
    EXPECT_FLOAT_EQ(cellFloat(value("atan2", {floatCell(1), floatCell(0)})), 90.0f);
    EXPECT_FLOAT_EQ(cellFloat(value("asin", {floatCell(0.5f)})), 30.0f);
    EXPECT_FLOAT_EQ(cellFloat(value("acos", {floatCell(0)})), 90.0f);
    EXPECT_FLOAT_EQ(cellFloat(value("atan", {floatCell(1)})), 45.0f);
    // A sine of 2 has no angle; the native passes the NaN on to the script instead of refusing the
    // call.
    EXPECT_TRUE(std::isnan(cellFloat(value("asin", {floatCell(2)}))));
}

TEST_F(NPCNativesTest, CheckedArgumentCountsAreRefusedWithTheMessage)
{
    struct Row {
        const char* native;
        std::vector<cell> args;
        int should;
    };
    machine.put(kText, "OnTick");
    // These natives want an exact count, so too many arguments are refused like too few. SetTimer
    // with two logs "Count is 2, Should be 3".
    const Row rows[] = {
        {"SetTimer", {kText, 100}, 3},   {"SetTimer", {kText, 100, 0, 0}, 3}, {"GetTickCount", {5}, 0},
        {"asin", {}, 1},                 {"acos", {1, 2}, 1},                 {"atan", {}, 1},
        {"atan2", {floatCell(1)}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.native);
        // The log is compared as a whole, so lines of the previous row have to go first.
        log.lines.clear();
        EXPECT_EQ(value(r.native, r.args), 0);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"SCRIPT: Bad parameter count (Count is " +
                                                       std::to_string(r.args.size()) + ", Should be " +
                                                       std::to_string(r.should) + "): "}));
    }
    EXPECT_EQ(timers.Count(), 0u);
}

// Natives called with fewer arguments than they read, or with refused references, answer 0 and
// touch nothing.
TEST_F(NPCNativesTest, ShortCallsAndRefusedReferencesTouchNothing)
{
    machine.put(kText, "text");
    const float before[3] = {state.localFootRecord.position[0], state.localFootRecord.position[1],
                             state.localFootRecord.position[2]};
    // A negative address lies outside the script's data.
    const cell refused = -4;
    struct Row {
        const char* native;
        std::vector<cell> args;
    };
    // Several rows have good references first and a refused one last. Cells 0 and 4 must stay
    // marked there too, so a native has to check all its references before it writes the first.
    const Row rows[] = {
        {"print", {}},
        {"printf", {}},
        {"format", {kOut, 10}},
        {"format", {refused, 10, kText}},
        {"KillTimer", {}},
        {"StartRecordingPlayback", {1}},
        {"SendChat", {}},
        {"SendCommand", {}},
        {"GetPlayerState", {}},
        {"GetPlayerPos", {3, 0, 4}},
        {"GetPlayerPos", {3, 0, 4, refused}},
        {"GetPlayerVehicleID", {}},
        {"GetPlayerArmedWeapon", {}},
        {"GetPlayerHealth", {}},
        {"GetPlayerArmour", {}},
        {"GetPlayerSpecialAction", {}},
        {"IsPlayerStreamedIn", {}},
        {"IsVehicleStreamedIn", {}},
        {"GetPlayerKeys", {3, 0, 4}},
        {"GetPlayerKeys", {3, 0, refused, 8}},
        {"GetMyPos", {0, 4}},
        {"GetMyPos", {0, 4, refused}},
        {"SetMyPos", {floatCell(9), floatCell(9)}},
        {"GetMyFacingAngle", {}},
        {"GetMyFacingAngle", {refused}},
        {"SetMyFacingAngle", {}},
        {"GetDistanceFromMeToPoint", {floatCell(1), floatCell(1), floatCell(1)}},
        {"GetDistanceFromMeToPoint", {floatCell(1), floatCell(1), floatCell(1), refused}},
        {"IsPlayerInRangeOfPoint", {3, floatCell(100), floatCell(1), floatCell(2)}},
        {"GetPlayerName", {3, kOut}},
        {"GetPlayerName", {3, refused, 10}},
        {"IsPlayerConnected", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.native + std::string(" with ") + std::to_string(r.args.size()) + " arguments");
        EXPECT_EQ(value(r.native, r.args), 0);
        for (cell a = 0; a < 16; a += 4)
            EXPECT_EQ(machine.cellAt(a), kUntouched);
        EXPECT_EQ(machine.cellAt(kOut), kUntouched);
    }
    // Compares the bytes, which catches a SetMyPos that stores its two given coordinates before it
    // misses the third.
    EXPECT_EQ(std::memcmp(state.localFootRecord.position, before, sizeof before), 0);
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(state.playback.playbackState, PLAYBACK_NONE);
    // Unlike the natives with a checked count, these refuse without a message.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(NPCNativesTest, ChatAndCommandsGoOutAsCalls)
{
    machine.put(kText, "hi there");
    EXPECT_EQ(value("SendChat", {kText}), 1);
    machine.put(kText, "/cmd x", true);
    EXPECT_EQ(value("SendCommand", {kText}), 1);
    // The length of a chat line travels in one byte, and 256 does not fit: its low 8 bits are 0,
    // so the call carries a zero length and no text.
    const std::string line256(256, 'c');
    machine.put(kText, line256);
    EXPECT_EQ(value("SendChat", {kText}), 1);
    machine.put(kText, "");
    EXPECT_EQ(value("SendChat", {kText}), 1);

    ASSERT_EQ(client.calls.size(), 3u) << "an empty text sends nothing";
    const SentCall& chat = client.calls[0];
    EXPECT_EQ(chat.name, std::string("\x7d"));
    // One length byte, then the characters without a terminator.
    EXPECT_EQ(chat.args, (std::vector<unsigned char>{8, 'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'}));
    EXPECT_EQ(chat.priority, PRIORITY_HIGH);
    EXPECT_EQ(chat.reliability, DELIVERY_RELIABLE);
    EXPECT_EQ(chat.channel, 0);
    EXPECT_FALSE(chat.timestamp);

    const SentCall& command = client.calls[1];
    EXPECT_EQ(command.name, std::string("\x5e"));
    // A command has a 32-bit length where chat has a single byte, so the text starts at offset 4.
    Net::BitStream in(command.args.data(), static_cast<unsigned>(command.args.size()), false);
    std::int32_t n = 0;
    ASSERT_TRUE(in.Read(n));
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(command.args.begin() + 4, command.args.end()), "/cmd x");

    EXPECT_EQ(client.calls[2].args, std::vector<unsigned char>{0}) << "a 256-byte line goes out empty";
}

TEST_F(NPCNativesTest, RecordingPlaybackControls)
{
    machine.put(kText, "missing");
    // The first argument is the recording type. The native answers 1 for a type it ignores and for
    // a recording it cannot find, so only the exit code tells the two apart.
    EXPECT_EQ(value("StartRecordingPlayback", {3, kText}), 1);
    EXPECT_TRUE(exitCodes.empty()) << "another type does nothing";
    EXPECT_EQ(value("StartRecordingPlayback", {2, kText}), 1);
    EXPECT_EQ(exitCodes, std::vector<int>{1}) << "a missing recording ends the bot";

    // No recording was loaded, so the state is set by hand to give the controls a running
    // playback. Stop comes last because it returns that state to PLAYBACK_NONE.
    state.playback.playbackState = PLAYBACK_WAIT_FRAME;
    state.playback.playbackType = RECORDING_TYPE_ONFOOT;
    EXPECT_EQ(value("PauseRecordingPlayback", {}), 1);
    EXPECT_EQ(state.playback.slowDownCount, 11);
    EXPECT_EQ(value("ResumeRecordingPlayback", {}), 1);
    EXPECT_EQ(state.playback.resumeCount, 9);
    EXPECT_EQ(value("StopRecordingPlayback", {}), 1);
    EXPECT_EQ(state.playback.playbackState, PLAYBACK_NONE);
}

TEST_F(NPCNativesTest, WithoutPlayerTableOrGameTheQueriesAnswerZero)
{
    // The rest of the state stays in place, yet GetMyPos now answers 0, where a missing sync state
    // alone let it answer 1.
    state.players.reset();
    EXPECT_EQ(value("IsPlayerConnected", {3}), 0);
    EXPECT_EQ(value("GetPlayerPos", {3, 0, 4, 8}), 0);
    EXPECT_EQ(value("GetMyPos", {0, 4, 8}), 0);
    EXPECT_EQ(machine.cellAt(0), kUntouched);
    // With an empty link the natives reach neither state nor timers: SetTimer gives 0, which is no
    // valid id, and vehicle 12 no longer answers although the state still holds it.
    NPCNativeGame() = NPCGameLink{};
    machine.put(kText, "OnTick");
    EXPECT_EQ(value("SetTimer", {kText, 1, 0}), 0);
    EXPECT_EQ(value("SendChat", {kText}), 0);
    EXPECT_EQ(value("GetMyFacingAngle", {0}), 0);
    EXPECT_EQ(value("IsVehicleStreamedIn", {12}), 0);
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(NPCNativesTest, FacingAngleOfAnotherPlayerIsOutsideTheTable)
{
    const float rotation[4] = {0.70710678f, 0, 0, 0.70710678f}; // a quarter turn about z
    std::memcpy(state.remoteFootRecords[3].rotation, rotation, sizeof rotation);
    // The native is not in the table, so it is called directly with a raw parameter block. The
    // first cell is the size of the arguments in bytes, 8 for two cells, followed by the player id
    // and the address of the result.
    const cell params[] = {8, 3, 0};
    EXPECT_EQ(n_GetPlayerFacingAngle(machine.amx(), params), 1);
    EXPECT_FLOAT_EQ(floatAt(0), state.GetPlayerFacingAngle(3));
    // Guards the comparison above, which would also hold if both sides were 0.
    EXPECT_NE(floatAt(0), 0.0f);
    const cell absent[] = {8, 7, 0};
    fill();
    EXPECT_EQ(n_GetPlayerFacingAngle(machine.amx(), absent), 0);
    EXPECT_EQ(machine.cellAt(0), kUntouched);
}
