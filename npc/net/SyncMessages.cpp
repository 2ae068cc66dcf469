// Reading the server's synchronisation messages and sending the bot's own.
#include "npc/net/GameState.h"

#include "npc/NPCClock.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetClientInterface.h"

#include <cstring>

namespace {

// Health in the high nibble, armour in the low one; 15 means full.
std::uint8_t nibbleValue(unsigned nibble)
{
    if (nibble == 15)
        return 100;
    return static_cast<std::uint8_t>(nibble * 7);
}

// Record fields are packed: values are copied in by bytes, never stored through a float pointer.
bool readQuat(Net::BitStream& in, void* field)
{
    float q[4];
    if (!in.ReadPackedQuat(q[0], q[1], q[2], q[3]))
        return false;
    std::memcpy(field, q, sizeof q);
    return true;
}

bool readVector(Net::BitStream& in, void* field)
{
    float v[3];
    if (!in.ReadPackedVector(v[0], v[1], v[2]))
        return false;
    std::memcpy(field, v, sizeof v);
    return true;
}

bool readRaw(Net::BitStream& in, void* to, unsigned bytes)
{
    unsigned char buffer[64];
    if (bytes > sizeof buffer || !in.Read(buffer, bytes))
        return false;
    std::memcpy(to, buffer, bytes);
    return true;
}

// The health-and-armour byte and the weapon byte, which both moving records carry.
template <class Record>
bool readHealthArmourWeapon(Net::BitStream& in, Record& r)
{
    std::uint8_t byte;
    if (!in.Read(byte))
        return false;
    r.health = nibbleValue(byte >> 4);
    r.armour = nibbleValue(byte & 15);
    if (!in.Read(byte))
        return false;
    r.weapon = byte;
    return true;
}

// The message id and the sender's player id; false when even these are missing. A time stamp
// in front of the id is skipped, so its bytes are never taken for the message's fields.
bool readHeader(Net::BitStream& in, std::uint16_t& playerId)
{
    std::uint8_t id;
    if (!in.Read(id))
        return false;
    if (id == ID_TIMESTAMP) {
        std::uint32_t time;
        if (!in.Read(time) || !in.Read(id))
            return false;
    }
    return in.Read(playerId);
}

// The same for the messages whose sender travels as one byte.
bool readShortHeader(Net::BitStream& in)
{
    std::uint8_t id, player;
    if (!in.Read(id))
        return false;
    if (id == ID_TIMESTAMP) {
        std::uint32_t time;
        if (!in.Read(time) || !in.Read(id))
            return false;
    }
    return in.Read(player);
}

// Reads the rest of an on-foot message into r; stops at the first failed read.
void readFootFields(Net::BitStream& in, PlayerSyncRecord& r)
{
    bool has = false;
    std::uint16_t word = 0;
    if (!in.Read(has) || (has && !in.Read(word)))
        return;
    r.keyWord1 = has ? word : 0;
    if (!in.Read(has) || (has && !in.Read(word)))
        return;
    r.keyWord2 = has ? word : 0;
    if (!in.Read(word))
        return;
    r.keys = word;
    if (!readRaw(in, r.position, sizeof r.position) || !readQuat(in, r.rotation) || !readHealthArmourWeapon(in, r))
        return;
    std::uint8_t action;
    if (!in.Read(action))
        return;
    r.specialAction = action;
    if (!readVector(in, r.velocity) || !in.Read(has))
        return;
    if (has) {
        std::uint16_t link;
        if (!in.Read(link))
            return;
        r.linkId = link;
        if (!readRaw(in, r.linkOffset, sizeof r.linkOffset))
            return;
    } else {
        r.linkId = INVALID_LINK_ID;
    }
    std::int32_t extra = 0;
    if (!in.Read(has) || (has && !in.Read(extra)))
        return;
    r.extraValue = has ? extra : 0;
}

void readDriverFields(Net::BitStream& in, VehicleSyncRecord& r)
{
    std::uint16_t words[4];
    for (std::uint16_t& w : words)
        if (!in.Read(w))
            return;
    r.vehicleId = words[0], r.keyWord1 = words[1], r.keyWord2 = words[2], r.keys = words[3];
    if (!readQuat(in, r.rotation) || !readRaw(in, r.position, sizeof r.position) || !readVector(in, r.velocity))
        return;
    std::uint16_t value;
    if (!in.Read(value))
        return;
    r.vehicleValue = static_cast<float>(value);
    if (!readHealthArmourWeapon(in, r))
        return;
    bool bit;
    if (!in.Read(bit))
        return;
    r.flag1 = bit ? 1 : 0;
    if (!in.Read(bit))
        return;
    r.flag2 = bit ? 1 : 0;
    std::uint32_t extra;
    if (!in.Read(bit) || (bit && !in.Read(extra)))
        return;
    if (bit)
        r.extraValue = extra;
    std::uint16_t word;
    if (!in.Read(bit) || (bit && !in.Read(word)))
        return;
    if (bit)
        r.extraWord = word;
}

void sendRaw(Net::NetClientInterface* client, std::uint8_t id, const void* record, unsigned size)
{
    if (!client)
        return;
    Net::BitStream out;
    out.Write(id);
    out.Write(static_cast<const char*>(record), size);
    client->Send(&out, PRIORITY_HIGH, DELIVERY_UNRELIABLE_SEQUENCED, 0);
}

} // namespace

namespace {

// A message whose record goes into a per-player table: the record starts zeroed, keeps what
// could be read, and is stored for players below 500 only.
template <class Record, class ReadFields>
void readIntoTable(const unsigned char* data, std::size_t length, Record (&table)[MAX_PLAYERS],
                   std::uint8_t (&states)[MAX_PLAYERS], std::uint8_t state, ReadFields readFields)
{
    Net::BitStream in(data, static_cast<unsigned>(length), false);
    std::uint16_t playerId;
    if (!readHeader(in, playerId))
        return;
    Record r{};
    readFields(in, r);
    if (playerId < MAX_PLAYERS) {
        table[playerId] = r;
        states[playerId] = state;
    }
}

void readPassengerFields(Net::BitStream& in, PassengerSyncRecord& r) { readRaw(in, &r, sizeof r); }

} // namespace

void CGameState::ReadPlayerSync(const unsigned char* data, std::size_t length)
{
    if (gameState == GAMESTATE_JOINED)
        readIntoTable(data, length, remoteFootRecords, playerSyncState, SYNC_ON_FOOT, readFootFields);
}

void CGameState::ReadVehicleSync(const unsigned char* data, std::size_t length)
{
    if (gameState == GAMESTATE_JOINED)
        readIntoTable(data, length, remoteDriverRecords, playerSyncState, SYNC_DRIVER, readDriverFields);
}

void CGameState::ReadPassengerSync(const unsigned char* data, std::size_t length)
{
    if (gameState == GAMESTATE_JOINED)
        readIntoTable(data, length, remotePassengerRecords, playerSyncState, SYNC_PASSENGER, readPassengerFields);
}

// Aim and trailer messages are read and nothing of them is kept.
void CGameState::ReadAimSync(const unsigned char* data, std::size_t length)
{
    if (gameState != GAMESTATE_JOINED)
        return;
    Net::BitStream in(data, static_cast<unsigned>(length), false);
    unsigned char rest[31];
    if (readShortHeader(in))
        in.Read(rest, sizeof rest);
}

void CGameState::ReadTrailerSync(const unsigned char* data, std::size_t length)
{
    if (gameState != GAMESTATE_JOINED)
        return;
    Net::BitStream in(data, static_cast<unsigned>(length), false);
    unsigned char rest[50];
    if (readShortHeader(in))
        in.Read(rest, sizeof rest);
}

void CGameState::SendFootSync() { sendRaw(client, ID_PLAYER_SYNC, &localFootRecord, sizeof localFootRecord); }

void CGameState::SendDriverSync()
{
    sendRaw(client, ID_VEHICLE_SYNC, &localDriverRecord, sizeof localDriverRecord);
}

void CGameState::SendIdleSync()
{
    const std::uint32_t now = GetMillisecondTicks();
    if (now - playback.lastSyncTime <= 500)
        return;
    if (currentVehicle != INVALID_VEHICLE_ID)
        return; // there is no idle driver message
    SendFootSync();
    playback.lastSyncTime = now;
}

void CGameState::ProcessSync()
{
    if (!spawned)
        return;
    if (playback.playbackState != PLAYBACK_NONE) {
        PlaybackFrame();
    } else {
        SendIdleSync();
        localSyncState = SYNC_ON_FOOT;
    }
}
