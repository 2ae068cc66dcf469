/*
 * Feeds hand-built sync messages to a CGameState and checks what it stores, then lets its sender
 * run and checks what reaches the fake client. Message packs fields bit by bit, and footMessage
 * and driverMessage use it to build whole messages whose optional parts are switched by arguments.
 * The SyncTest fixture supplies a joined game, a recording client and a clock that moves only when
 * a test changes fakeNow. Incoming data ends up in per-player records plus a sync state, and the
 * lookup tests read it back through the streamed-in flag.
 */
#include "npc/net/GameState.h"

#include "FakeNetClient.h"
#include "npc/NPCClock.h"
#include "transport/BitStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::uint32_t fakeNow = 0;
// A plain function, since both the game's tick source and the client's clock take it as a pointer.
// Sharing one clock lets a test compare a message's send time with the time it set.
std::uint32_t fakeTicks() { return fakeNow; }

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset for each test, because fakeNow is a global and keeps the value the previous test
        // left.
        fakeNow = 100000;
        SetMillisecondTickSource(fakeTicks);
        client.clock = fakeTicks;
        game = std::make_unique<CGameState>(&client);
        // Set by hand to skip the connection steps. In the other states tried below the readers
        // store nothing.
        game->gameState = GAMESTATE_JOINED;
    }
    // The tick source outlives the fixture, so it is unhooked here and later tests do not run on
    // this clock.
    void TearDown() override { SetMillisecondTickSource(nullptr); }

    // Declared before game so that it is destroyed after it: game holds a pointer to this client.
    FakeNetClient client;
    std::unique_ptr<CGameState> game;
};

// Message writer: raw values, packed quaternions and vectors as the server encodes them.
struct Message {
    Net::BitStream bs;
    Message& u8(std::uint8_t v) { bs.Write(v); return *this; }
    Message& u16(std::uint16_t v) { bs.Write(v); return *this; }
    Message& u32(std::uint32_t v) { bs.Write(v); return *this; }
    Message& f32(float v) { bs.Write(v); return *this; }
    // Takes a single bit, so the fields after it no longer start on a byte boundary. A reader that
    // skips or adds one bit misreads everything that follows.
    Message& bit(bool v) { bs.Write(v); return *this; }
    Message& floats(std::initializer_list<float> v)
    {
        for (float f : v)
            bs.Write(f);
        return *this;
    }
    // Four sign bits go first, in the order w, x, y, z, then the sizes of x, y and z scaled to
    // 0..65535. The size of w is not sent, because a unit quaternion gives it: x = y = z = 0 with
    // wNeg set means w = -sqrt(1 - 0) = -1.
    Message& quat(bool wNeg, std::uint16_t x, std::uint16_t y, std::uint16_t z, bool xNeg = false)
    {
        bs.Write(wNeg);
        bs.Write(xNeg);
        bs.Write(false);
        bs.Write(false);
        return u16(x).u16(y).u16(z);
    }
    // Copies the buffer out, so the result stays valid after the Message is gone.
    std::vector<unsigned char> bytes() const
    {
        return std::vector<unsigned char>(bs.GetBuffer(), bs.GetBuffer() + bs.GetByteCount());
    }
};

// Builds an on-foot message in wire order. Both key words, the link and the extra value each
// follow a presence bit and are left out when it is false, so the arguments change the length and
// the position of all later fields.
std::vector<unsigned char> footMessage(std::uint16_t player, bool key1, bool key2, bool link, bool extra,
                                       float magnitude = 2.0f)
{
    Message m;
    m.u8(97).u16(player);
    m.bit(key1);
    if (key1)
        m.u16(0x1111);
    m.bit(key2);
    if (key2)
        m.u16(0x2222);
    // z at full size leaves nothing for w, so the reader should get rotation (0, 0, 0, 1), which
    // is a half turn about z.
    m.u16(0x0404).floats({1.0f, 2.0f, 3.0f}).quat(false, 0, 0, 65535);
    // Health and armour share the first byte: the high nibble 15 means health 100 and the low
    // nibble 0 means armour 0.
    m.u8(0xF0).u8(24).u8(3);
    m.f32(magnitude);
    // The components follow only above this limit, and the reader must use the same one. They map
    // 0..65535 to -1..1 and are scaled by the magnitude, so with 2.0 the values 65535, 32768 and 0
    // give 2, nearly 0 and -2.
    if (magnitude > 0.00001f)
        m.u16(65535).u16(32768).u16(0);
    m.bit(link);
    if (link)
        m.u16(77).floats({0.5f, 0.25f, 0.125f});
    m.bit(extra);
    if (extra)
        m.u32(0xDEADBEEF);
    return m.bytes();
}

struct FootCase {
    bool key1, key2, link, extra;
};

class FootReader : public SyncTest, public ::testing::WithParamInterface<FootCase> {};

// Runs once per FootCase. A field whose bit is clear must get its default and must not disturb the
// fields behind it.
TEST_P(FootReader, EachOptionalFieldIsReadOrDefaulted)
{
    const FootCase c = GetParam();
    const auto bytes = footMessage(12, c.key1, c.key2, c.link, c.extra);
    game->ReadPlayerSync(bytes.data(), bytes.size());
    ASSERT_EQ(game->playerSyncState[12], SYNC_ON_FOOT);
    const PlayerSyncRecord& r = game->remoteFootRecords[12];
    EXPECT_EQ(r.keyWord1, c.key1 ? 0x1111 : 0);
    EXPECT_EQ(r.keyWord2, c.key2 ? 0x2222 : 0);
    EXPECT_EQ(r.keys, 0x0404);
    EXPECT_EQ(r.position[1], 2.0f);
    EXPECT_NEAR(r.rotation[3], 1.0f, 1e-6f);
    EXPECT_NEAR(r.rotation[0], 0.0f, 1e-6f);
    EXPECT_EQ(r.health, 100);
    EXPECT_EQ(r.armour, 0);
    EXPECT_EQ(r.weapon, 24);
    EXPECT_EQ(r.specialAction, 3);
    EXPECT_NEAR(r.velocity[0], 2.0f, 1e-4f);
    EXPECT_NEAR(r.velocity[2], -2.0f, 1e-4f);
    // The default for a missing link is 0xFFFF, not 0, as 0 could be a real id. The offset falls
    // back to zeros.
    EXPECT_EQ(r.linkId, c.link ? 77 : 0xFFFF);
    EXPECT_EQ(r.linkOffset[0], c.link ? 0.5f : 0.0f);
    // The foot record keeps this value signed, hence the cast. The driver record keeps its own
    // unsigned.
    EXPECT_EQ(r.extraValue, c.extra ? static_cast<std::int32_t>(0xDEADBEEF) : 0);
}

// No bit, each bit alone, then all four: a misread bit shows up in its own case instead of being
// hidden by the others.
INSTANTIATE_TEST_SUITE_P(Bits, FootReader,
                         ::testing::Values(FootCase{false, false, false, false}, FootCase{true, false, false, false},
                                           FootCase{false, true, false, false}, FootCase{false, false, true, false},
                                           FootCase{false, false, false, true}, FootCase{true, true, true, true}));

// A nibble counts steps of 7, except that 15 means a full 100. So 0x12 gives 1 * 7 = 7 health and
// 2 * 7 = 14 armour, and 0xEE gives 14 * 7 = 98 for both.
TEST_F(SyncTest, HealthAndArmourNibbles)
{
    const struct {
        std::uint8_t byte, health, armour;
    } cases[] = {{0xF0, 100, 0}, {0x12, 7, 14}, {0x0F, 0, 100}, {0xEE, 98, 98}};
    for (const auto& c : cases) {
        Message n;
        n.u8(97).u16(1).bit(false).bit(false).u16(0).floats({0, 0, 0}).quat(false, 0, 0, 0).u8(c.byte).u8(0).u8(0).f32(0);
        n.bit(false).bit(false);
        const auto bytes = n.bytes();
        game->ReadPlayerSync(bytes.data(), bytes.size());
        // The cast makes a failure print the byte as a number, not as a character.
        EXPECT_EQ(game->remoteFootRecords[1].health, c.health) << int(c.byte);
        EXPECT_EQ(game->remoteFootRecords[1].armour, c.armour) << int(c.byte);
    }
}

// Tests the limit itself: 0.00001 is not greater than 0.00001, so no components are sent. A reader
// that still expected them would take the link bit and id from the wrong place.
TEST_F(SyncTest, TinyPackedVectorReadsNothingMore)
{
    const auto bytes = footMessage(2, false, false, true, false, 0.00001f);
    game->ReadPlayerSync(bytes.data(), bytes.size());
    const PlayerSyncRecord& r = game->remoteFootRecords[2];
    EXPECT_EQ(r.velocity[0], 0.0f);
    EXPECT_EQ(r.velocity[2], 0.0f);
    EXPECT_EQ(r.linkId, 77); // the fields after the vector still line up
}

// Unlike the foot message, both key words are always present here. Only the two values at the end
// have presence bits.
std::vector<unsigned char> driverMessage(std::uint16_t player, bool extraValue, bool extraWord)
{
    Message m;
    m.u8(98).u16(player).u16(42).u16(1).u16(2).u16(3);
    m.quat(true, 0, 0, 0).floats({10, 20, 30}).f32(1.0f).u16(65535).u16(32768).u16(32768);
    m.u16(1000).u8(0x12).u8(31).bit(true).bit(false);
    m.bit(extraValue);
    if (extraValue)
        m.u32(0xCAFEF00D);
    m.bit(extraWord);
    if (extraWord)
        m.u16(0xBEEF);
    return m.bytes();
}

TEST_F(SyncTest, DriverReaderPerOptionalBit)
{
    // Counts through the four combinations for the same player. The extra value is set at 1 and
    // absent at 2, so that round also proves that the default overwrites what the round before
    // left in the record.
    for (int bits = 0; bits < 4; ++bits) {
        const bool ev = bits & 1, ew = bits & 2;
        const auto bytes = driverMessage(30, ev, ew);
        game->ReadVehicleSync(bytes.data(), bytes.size());
        ASSERT_EQ(game->playerSyncState[30], SYNC_DRIVER);
        const VehicleSyncRecord& r = game->remoteDriverRecords[30];
        EXPECT_EQ(r.vehicleId, 42);
        EXPECT_EQ(r.keyWord1, 1);
        EXPECT_EQ(r.keyWord2, 2);
        EXPECT_EQ(r.keys, 3);
        EXPECT_NEAR(r.rotation[0], -1.0f, 1e-6f);
        EXPECT_EQ(r.position[2], 30.0f);
        EXPECT_NEAR(r.velocity[0], 1.0f, 1e-4f);
        // Sent as a 16-bit integer but stored as a float.
        EXPECT_EQ(r.vehicleValue, 1000.0f);
        EXPECT_EQ(r.health, 7);
        EXPECT_EQ(r.armour, 14);
        EXPECT_EQ(r.weapon, 31);
        EXPECT_EQ(r.flag1, 1);
        EXPECT_EQ(r.flag2, 0);
        EXPECT_EQ(r.extraValue, ev ? 0xCAFEF00Du : 0u);
        EXPECT_EQ(r.extraWord, ew ? 0xBEEF : 0);
    }
}

// A passenger message is the header followed by the record's bytes with no packing, so the stored
// record must equal the sent one byte for byte.
TEST_F(SyncTest, PassengerIsCopiedRawAndAimAndTrailerKeepNothing)
{
    PassengerSyncRecord p{};
    p.vehicleId = 17;
    p.weapon = 5;
    p.health = 80;
    p.armour = 20;
    p.keys = 9;
    p.position[0] = -5.5f;
    Message m;
    m.u8(99).u16(40);
    m.bs.Write(reinterpret_cast<const char*>(&p), sizeof p);
    const auto bytes = m.bytes();
    game->ReadPassengerSync(bytes.data(), bytes.size());
    EXPECT_EQ(game->playerSyncState[40], SYNC_PASSENGER);
    EXPECT_EQ(std::memcmp(&game->remotePassengerRecords[40], &p, sizeof p), 0);

    std::vector<unsigned char> aim(33, 0x55), trailer(52, 0x66);
    aim[0] = 100;
    trailer[0] = 106;
    game->ReadAimSync(aim.data(), aim.size());
    game->ReadTrailerSync(trailer.data(), trailer.size());
    // Only the type byte is passed, so the reader has no player id to work with.
    game->ReadAimSync(aim.data(), 1);
    EXPECT_EQ(game->playerSyncState[0x55], SYNC_NONE);
    EXPECT_EQ(game->playerSyncState[0x66], SYNC_NONE);
}

// Nothing may be stored in any state but joined. Both readers are tried for player 8 before the
// check, so a write by either one fails it.
TEST_F(SyncTest, ReadersActOnlyWhileJoinedAndOnlyForIdsBelow500)
{
    const auto bytes = footMessage(8, false, false, false, false);
    for (int state : {GAMESTATE_NONE, GAMESTATE_CONNECTING, GAMESTATE_AWAITING_JOIN, GAMESTATE_RESTARTING}) {
        game->gameState = state;
        game->ReadPlayerSync(bytes.data(), bytes.size());
        const auto driver = driverMessage(8, false, false);
        game->ReadVehicleSync(driver.data(), driver.size());
        EXPECT_EQ(game->playerSyncState[8], SYNC_NONE) << state;
    }
    game->gameState = GAMESTATE_JOINED;
    // 500 is the first id past the end. All slots are scanned, so a write that landed in some
    // other player's slot would be noticed too.
    const auto far = footMessage(500, false, false, false, false);
    game->ReadPlayerSync(far.data(), far.size());
    for (int i = 0; i < MAX_PLAYERS; ++i)
        ASSERT_EQ(game->playerSyncState[i], SYNC_NONE);
}

TEST_F(SyncTest, ShortMessagesKeepWhatWasReadAndNoHeaderStoresNothing)
{
    // Type, id, flag, key word, flag and keys take 8 + 16 + 1 + 16 + 1 + 16 = 58 bits. Ten bytes
    // are 80 bits, so the cut falls 22 bits into the first coordinate.
    const auto full = footMessage(3, true, false, false, false);
    // Cut inside the position: key words and keys are kept, the rest stays zero.
    game->ReadPlayerSync(full.data(), 10);
    EXPECT_EQ(game->playerSyncState[3], SYNC_ON_FOOT);
    EXPECT_EQ(game->remoteFootRecords[3].keyWord1, 0x1111);
    EXPECT_EQ(game->remoteFootRecords[3].position[0], 0.0f);
    // Zero and not 0xFFFF: the "no link" default is applied when the presence bit is read as
    // false, and here that bit never arrived.
    EXPECT_EQ(game->remoteFootRecords[3].linkId, 0);

    // The type byte and only half of the 16-bit player id, so no reader can tell whose record to
    // fill.
    const unsigned char idOnly[] = {97, 4};
    game->ReadPlayerSync(idOnly, sizeof idOnly);
    game->ReadVehicleSync(idOnly, sizeof idOnly);
    game->ReadPassengerSync(idOnly, sizeof idOnly);
    game->ReadPlayerSync(nullptr, 0);
    for (int i = 0; i < MAX_PLAYERS; ++i)
        if (i != 3) {
            ASSERT_EQ(game->playerSyncState[i], SYNC_NONE);
        }
}

TEST_F(SyncTest, TimestampedMessageIsReadAfterItsStamp)
{
    Message stamped;
    // Read as little-endian, the low half of this stamp is 3. A reader that did not skip the stamp
    // would store the message under player 3.
    stamped.u8(38).u32(0x01F40003);
    const auto inner = footMessage(6, false, false, false, true);
    stamped.bs.Write(reinterpret_cast<const char*>(inner.data()), static_cast<unsigned>(inner.size()));
    const auto bytes = stamped.bytes();
    game->ReadPlayerSync(bytes.data(), bytes.size());
    EXPECT_EQ(game->playerSyncState[6], SYNC_ON_FOOT);
    EXPECT_EQ(game->remoteFootRecords[6].extraValue, static_cast<std::int32_t>(0xDEADBEEF));
    EXPECT_EQ(game->playerSyncState[3], SYNC_NONE); // the stamp's bytes were not taken for a player id
}

// The send falls due after 500 ms but not at 500 itself, and the clock moves in steps of 10, so it
// happens at 510. The last step is at 599 * 5 = 2995, rounded down to 2990, which leaves room for
// sends at 510, 1020, 1530, 2040 and 2550.
TEST_F(SyncTest, IdleSenderCadenceOnTheInjectedClock)
{
    game->spawned = true;
    const std::uint32_t start = fakeNow;
    // 5 ms loop with a 10 ms clock for 3 seconds.
    for (int step = 0; step < 600; ++step) {
        fakeNow = start + (step * 5) / 10 * 10;
        game->ProcessSync();
    }
    ASSERT_EQ(client.sent.size(), 5u);
    std::uint32_t last = start;
    for (const SentMessage& m : client.sent) {
        EXPECT_EQ(m.at - last, 510u);
        last = m.at;
        // One type byte and the 68 bytes of the foot record.
        ASSERT_EQ(m.bytes.size(), 69u);
        EXPECT_EQ(m.bytes[0], 97);
        EXPECT_EQ(m.priority, PRIORITY_HIGH);
        EXPECT_EQ(m.reliability, DELIVERY_UNRELIABLE_SEQUENCED);
        EXPECT_EQ(m.channel, 0);
    }
    EXPECT_EQ(game->localSyncState, SYNC_ON_FOOT);
}

TEST_F(SyncTest, NoIdleSyncWhileInAVehicleOrPlayingBackOrNotSpawned)
{
    // Far beyond the idle interval, so from here on silence can only come from the condition being
    // tested and not from the timer.
    fakeNow += 10000;
    game->ProcessSync(); // not spawned
    EXPECT_TRUE(client.sent.empty());
    game->spawned = true;
    game->currentVehicle = 12;
    for (int i = 0; i < 10; ++i) {
        fakeNow += 1000;
        game->ProcessSync();
    }
    EXPECT_TRUE(client.sent.empty());
    game->currentVehicle = INVALID_VEHICLE_ID;
    game->playback.playbackState = PLAYBACK_PAUSED; // paused recording: standstill records, not idle ones
    game->playback.playbackType = RECORDING_TYPE_ONFOOT;
    // Starts the playback's own timer now. The 600 ms that follow would be enough for an idle
    // send, yet nothing may go out.
    game->playback.lastSyncTime = fakeNow;
    fakeNow += 600;
    game->ProcessSync();
    EXPECT_TRUE(client.sent.empty());
}

// Outgoing records are not packed like incoming ones: the bytes after the type are the struct as
// it lies in memory, so changing its layout changes the message.
TEST_F(SyncTest, OwnRecordGoesOutRawAsTheRecordsBytes)
{
    game->spawned = true;
    game->localFootRecord.keys = 0xABCD;
    game->localFootRecord.extraValue = -2;
    fakeNow += 600;
    game->ProcessSync();
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(std::memcmp(client.sent[0].bytes.data() + 1, &game->localFootRecord, 68), 0);
    // Sends at once, without waiting for the clock: the time has not moved since the last message.
    game->SendDriverSync();
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[1].bytes.size(), 64u);
    EXPECT_EQ(client.sent[1].bytes[0], 98);
}

TEST_F(SyncTest, FacingAngleRoundTripsOnFoot)
{
    for (float angle : {0.0f, 45.0f, 90.0f, 180.0f, 270.0f, 359.0f}) {
        game->SetMyZAngle(angle);
        game->localSyncState = SYNC_ON_FOOT;
        EXPECT_NEAR(game->GetMyZAngle(), angle, 1e-3f);
    }
    // Angles come back within 0..360: -90 returns as 270 and 450 as 90.
    game->SetMyZAngle(-90.0f);
    EXPECT_NEAR(game->GetMyZAngle(), 270.0f, 1e-3f);
    game->SetMyZAngle(450.0f);
    EXPECT_NEAR(game->GetMyZAngle(), 90.0f, 1e-3f);
    game->localSyncState = SYNC_NONE;
    EXPECT_EQ(game->GetMyZAngle(), 0.0f);
}

// The sync state picks the record that holds the bot's position. With SYNC_NONE there is none, so
// setting is dropped and reading fails.
TEST_F(SyncTest, OwnPositionFollowsTheSyncState)
{
    const float p[3] = {1, 2, 3};
    float out[3];
    game->localSyncState = SYNC_NONE;
    game->SetMyPos(p);
    EXPECT_FALSE(game->GetMyPos(out));
    // Zero also stands for "no position", so a caller cannot tell it from standing on the point.
    EXPECT_EQ(game->GetDistanceFromMeToPoint(5, 5, 5), 0.0f);
    game->localSyncState = SYNC_DRIVER;
    game->SetMyPos(p);
    EXPECT_EQ(game->localDriverRecord.position[2], 3.0f);
    EXPECT_EQ(game->localFootRecord.position[2], 0.0f);
    ASSERT_TRUE(game->GetMyPos(out));
    EXPECT_EQ(out[1], 2.0f);
    // From (1, 2, 3) to (4, 6, 3) the differences are 3, 4 and 0, which gives 5.
    EXPECT_FLOAT_EQ(game->GetDistanceFromMeToPoint(4, 6, 3), 5.0f);
}

// Data is stored whether or not the player is streamed in. The flag only decides if the lookups
// answer.
TEST_F(SyncTest, PerPlayerLookupsAnswerOnlyForStreamedInPlayers)
{
    const auto foot = footMessage(20, true, true, false, false);
    game->ReadPlayerSync(foot.data(), foot.size());
    EXPECT_EQ(game->GetPlayerSyncState(20), SYNC_NONE); // not streamed in
    EXPECT_EQ(game->GetPlayerVehicleId(20), INVALID_VEHICLE_ID);
    float pos[3];
    EXPECT_FALSE(game->GetPlayerPos(20, pos));

    game->streamed.SetPlayer(20, true);
    EXPECT_EQ(game->GetPlayerSyncState(20), SYNC_ON_FOOT);
    ASSERT_TRUE(game->GetPlayerPos(20, pos));
    EXPECT_EQ(pos[2], 3.0f);
    EXPECT_EQ(game->GetPlayerVehicleId(20), INVALID_VEHICLE_ID);
    EXPECT_EQ(game->GetPlayerWeapon(20), 24);
    EXPECT_EQ(game->GetPlayerHealth(20), 100);
    EXPECT_EQ(game->GetPlayerSpecialAction(20), 3);
    std::uint16_t keys, k2, k1;
    // The outputs are the keys, then the second key word, then the first. Swapping the last two
    // would compile without a warning.
    ASSERT_TRUE(game->GetPlayerKeys(20, keys, k2, k1));
    EXPECT_EQ(keys, 0x0404);
    EXPECT_EQ(k2, 0x2222);
    EXPECT_EQ(k1, 0x1111);
    EXPECT_NEAR(game->GetPlayerFacingAngle(20), 180.0f, 1e-3f);

    const auto driver = driverMessage(20, false, false);
    game->ReadVehicleSync(driver.data(), driver.size());
    EXPECT_EQ(game->GetPlayerSyncState(20), SYNC_DRIVER);
    EXPECT_EQ(game->GetPlayerVehicleId(20), 42);
    // The foot record still holds action 3, but a driver has none, so the answer follows the
    // current state and not the older record.
    EXPECT_EQ(game->GetPlayerSpecialAction(20), 0);
    EXPECT_EQ(game->GetPlayerArmour(20), 14);

    // Streaming out clears only the flag: the record stays, the lookups stop answering.
    game->streamed.SetPlayer(20, false);
    EXPECT_EQ(game->GetPlayerHealth(20), 0);
    EXPECT_EQ(game->playerSyncState[20], SYNC_DRIVER);

    game->streamed.SetPlayer(21, true); // streamed in, no data
    EXPECT_EQ(game->GetPlayerSyncState(21), SYNC_NONE);
    EXPECT_FALSE(game->GetPlayerKeys(21, keys, k2, k1));
    EXPECT_EQ(game->GetPlayerVehicleId(600), INVALID_VEHICLE_ID);
    game->SetPlayerSyncState(600, SYNC_DRIVER); // ignored
}

} // namespace
