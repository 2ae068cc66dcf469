/*
 * Fixes the byte layout of on-foot, driver and passenger state, with the constants that go with
 * it. The bot's own on-foot and driver records are sent raw, while incoming ones are unpacked
 * field by field into the same structs; a passenger record is read in one piece. Because the
 * layout is the format, moving or resizing a field would change both the messages and the frame
 * sizes in Recording.h, and the assertions stop the build first.
 */
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

// The three synchronisation records. They travel on the wire and in recording files byte for
// byte, so they are packed and little-endian like the host.
static_assert(std::endian::native == std::endian::little, "records are copied raw as little-endian bytes");

#pragma pack(push, 1)
struct PlayerSyncRecord {
    std::uint16_t keyWord1;
    std::uint16_t keyWord2;
    std::uint16_t keys;
    float position[3];
    float rotation[4]; // w, x, y, z
    // Incoming messages pack health and armour into one byte, four bits each: 15 becomes 100, and
    // 10 becomes 70.
    std::uint8_t health;
    std::uint8_t armour;
    std::uint8_t weapon;
    std::uint8_t specialAction;
    float velocity[3];
    // Read only when a message carries a link; otherwise it stays zero and linkId is 0xFFFF.
    float linkOffset[3];
    std::uint16_t linkId; // 0xFFFF = none
    std::int32_t extraValue;
};

struct VehicleSyncRecord {
    std::uint16_t vehicleId;
    std::uint16_t keyWord1;
    std::uint16_t keyWord2;
    std::uint16_t keys;
    float rotation[4]; // w, x, y, z
    float position[3];
    float velocity[3];
    // Arrives as a 16-bit whole number and is converted to float.
    float vehicleValue;
    std::uint8_t health;
    std::uint8_t armour;
    std::uint8_t weapon;
    std::uint8_t flag1;
    std::uint8_t flag2;
    // Lies at the odd offset 57, so it must not be reached through an ordinary 16-bit pointer.
    std::uint16_t extraWord;
    std::uint32_t extraValue;
};

// Filled by one raw read of 24 bytes; if fewer are left, the record stays zeroed.
struct PassengerSyncRecord {
    std::uint16_t vehicleId;
    std::uint8_t extraByte;
    std::uint8_t weapon;
    std::uint8_t health;
    std::uint8_t armour;
    std::uint16_t keyWord1;
    std::uint16_t keyWord2;
    std::uint16_t keys;
    float position[3];
};
#pragma pack(pop)

// A failure here means the format has changed, not that the number needs updating.
static_assert(sizeof(PlayerSyncRecord) == 68);
static_assert(offsetof(PlayerSyncRecord, keyWord2) == 2);
static_assert(offsetof(PlayerSyncRecord, keys) == 4);
static_assert(offsetof(PlayerSyncRecord, position) == 6);
static_assert(offsetof(PlayerSyncRecord, rotation) == 18);
static_assert(offsetof(PlayerSyncRecord, health) == 34);
static_assert(offsetof(PlayerSyncRecord, armour) == 35);
static_assert(offsetof(PlayerSyncRecord, weapon) == 36);
static_assert(offsetof(PlayerSyncRecord, specialAction) == 37);
static_assert(offsetof(PlayerSyncRecord, velocity) == 38);
static_assert(offsetof(PlayerSyncRecord, linkOffset) == 50);
static_assert(offsetof(PlayerSyncRecord, linkId) == 62);
static_assert(offsetof(PlayerSyncRecord, extraValue) == 64);

static_assert(sizeof(VehicleSyncRecord) == 63);
static_assert(offsetof(VehicleSyncRecord, keyWord1) == 2);
static_assert(offsetof(VehicleSyncRecord, keyWord2) == 4);
static_assert(offsetof(VehicleSyncRecord, keys) == 6);
static_assert(offsetof(VehicleSyncRecord, rotation) == 8);
static_assert(offsetof(VehicleSyncRecord, position) == 24);
static_assert(offsetof(VehicleSyncRecord, velocity) == 36);
static_assert(offsetof(VehicleSyncRecord, vehicleValue) == 48);
static_assert(offsetof(VehicleSyncRecord, health) == 52);
static_assert(offsetof(VehicleSyncRecord, armour) == 53);
static_assert(offsetof(VehicleSyncRecord, weapon) == 54);
static_assert(offsetof(VehicleSyncRecord, flag1) == 55);
static_assert(offsetof(VehicleSyncRecord, flag2) == 56);
static_assert(offsetof(VehicleSyncRecord, extraWord) == 57);
static_assert(offsetof(VehicleSyncRecord, extraValue) == 59);

static_assert(sizeof(PassengerSyncRecord) == 24);
static_assert(offsetof(PassengerSyncRecord, extraByte) == 2);
static_assert(offsetof(PassengerSyncRecord, weapon) == 3);
static_assert(offsetof(PassengerSyncRecord, health) == 4);
static_assert(offsetof(PassengerSyncRecord, armour) == 5);
static_assert(offsetof(PassengerSyncRecord, keyWord1) == 6);
static_assert(offsetof(PassengerSyncRecord, keyWord2) == 8);
static_assert(offsetof(PassengerSyncRecord, keys) == 10);
static_assert(offsetof(PassengerSyncRecord, position) == 12);

// Which record holds a player's latest data, and what the bot itself last sent.
enum : std::uint8_t {
    SYNC_NONE = 0,
    SYNC_ON_FOOT = 1,
    SYNC_DRIVER = 2,
    SYNC_PASSENGER = 3,
};

constexpr std::uint16_t INVALID_VEHICLE_ID = 0xFFFF;
constexpr std::uint16_t INVALID_LINK_ID = 0xFFFF;

// Game states of the game object.
enum : std::int32_t {
    // The values are not contiguous: 4 is not used here. Synchronisation messages are read only in
    // GAMESTATE_JOINED.
    GAMESTATE_NONE = 0,
    GAMESTATE_CONNECTING = 1,
    GAMESTATE_JOINED = 2,
    GAMESTATE_AWAITING_JOIN = 3,
    GAMESTATE_RESTARTING = 5,
};
