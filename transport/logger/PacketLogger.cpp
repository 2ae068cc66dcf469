// PacketLogger: the message id names and the formatting of traffic lines.
#include "logger/PacketLogger.h"

#include "BitStream.h"
#include "Clock.h"
#include "InternalPacket.h"
#include "MessageIdentifiers.h"
#include "NetPeerInterface.h"
#include "RPCRegistry.h"
#include "StringCompressor.h"

#include <cstdio>
#include <cstring>

namespace Net {

namespace {

// The transport's ids 10..91 without the unused ones (14, 27, 56), in id order.
constexpr const char* kTransportIdNames[] = {
    "ID_INTERNAL_PING", "ID_PING", "ID_PING_OPEN_CONNECTIONS", "ID_CONNECTED_PONG",
    "ID_REQUEST_STATIC_DATA", "ID_CONNECTION_REQUEST", "ID_SECURED_CONNECTION_RESPONSE",
    "ID_SECURED_CONNECTION_CONFIRMATION", "ID_RPC_MAPPING", "ID_DETECT_LOST_CONNECTIONS",
    "ID_OPEN_CONNECTION_REQUEST", "ID_OPEN_CONNECTION_REPLY", "ID_RPC", "ID_RPC_REPLY", "ID_BROADCAST_PINGS",
    "ID_SET_RANDOM_NUMBER_SEED",
    "ID_CONNECTION_REQUEST_ACCEPTED", "ID_CONNECTION_ATTEMPT_FAILED", "ID_NEW_INCOMING_CONNECTION",
    "ID_NO_FREE_INCOMING_CONNECTIONS", "ID_DISCONNECTION_NOTIFICATION", "ID_CONNECTION_LOST",
    "ID_RSA_PUBLIC_KEY_MISMATCH", "ID_CONNECTION_BANNED", "ID_INVALID_PASSWORD", "ID_MODIFIED_PACKET",
    "ID_TIMESTAMP", "ID_PONG", "ID_RECEIVED_STATIC_DATA", "ID_REMOTE_DISCONNECTION_NOTIFICATION",
    "ID_REMOTE_CONNECTION_LOST", "ID_REMOTE_NEW_INCOMING_CONNECTION", "ID_REMOTE_EXISTING_CONNECTION",
    "ID_REMOTE_STATIC_DATA", "ID_FILE_LIST_TRANSFER_HEADER", "ID_FILE_LIST_TRANSFER_FILE",
    "ID_DDT_DOWNLOAD_REQUEST", "ID_QUERY_MASTER_SERVER", "ID_MASTER_SERVER_DELIST_SERVER",
    "ID_MASTER_SERVER_UPDATE_SERVER", "ID_MASTER_SERVER_SET_SERVER", "ID_RELAYED_CONNECTION_NOTIFICATION",
    "ID_ADVERTISE_SYSTEM", "ID_TRANSPORT_STRING",
    "ID_REPLICA_MANAGER_CONSTRUCTION", "ID_REPLICA_MANAGER_DESTRUCTION", "ID_REPLICA_MANAGER_SCOPE_CHANGE",
    "ID_REPLICA_MANAGER_SERIALIZE", "ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE", "ID_CONNECTION_GRAPH_REQUEST",
    "ID_CONNECTION_GRAPH_REPLY", "ID_CONNECTION_GRAPH_UPDATE", "ID_CONNECTION_GRAPH_NEW_CONNECTION",
    "ID_CONNECTION_GRAPH_CONNECTION_LOST", "ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION",
    "ID_ROUTE_AND_MULTICAST",
    // Reserved for features this system does not have.
    "ID_RESERVED_69", "ID_RESERVED_70", "ID_RESERVED_71", "ID_RESERVED_72", "ID_RESERVED_73", "ID_RESERVED_74",
    "ID_RESERVED_75", "ID_RESERVED_76", "ID_RESERVED_77", "ID_RESERVED_78", "ID_RESERVED_79", "ID_RESERVED_80",
    "ID_NAT_PUNCHTHROUGH_REQUEST", "ID_NAT_TARGET_NOT_CONNECTED", "ID_NAT_TARGET_CONNECTION_LOST",
    "ID_NAT_CONNECT_AT_TIME", "ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME", "ID_DATABASE_QUERY_REQUEST",
    "ID_DATABASE_UPDATE_ROW", "ID_DATABASE_REMOVE_ROW", "ID_DATABASE_QUERY_REPLY", "ID_DATABASE_UNKNOWN_TABLE",
    "ID_DATABASE_INCORRECT_PASSWORD",
};
// Ids 10 to 91 are 82 values, less the three unused ones gives 79. A name added or dropped would
// shift each later name onto the wrong id, so the count is pinned here; a swapped pair would still
// compile.
static_assert(std::size(kTransportIdNames) == 79);

// Indexed by id minus ID_PLAYER_SYNC, so the names must stay in id order. A new id at the end
// needs its name here and a new upper bound in NameOfGameMessage.
constexpr const char* kGameIdNames[] = {
    "ID_PLAYER_SYNC", "ID_VEHICLE_SYNC", "ID_PASSENGER_SYNC", "ID_AIM_SYNC", "ID_RCON_COMMAND",
    "ID_RCON_RESPONCE", "ID_STATS_UPDATE", "ID_WEAPONS_UPDATE", "ID_SPECTATOR_SYNC", "ID_TRAILER_SYNC",
    "ID_UNOCCUPIED_SYNC",
};

constexpr const char* kUnknownRPC = "[UNKNOWN]";
// Room left for an RPC name so the fields behind it always fit the line.
constexpr int kNameFieldChars = 128;
// Longest RPC name decoded from a message.
constexpr int kDecodedNameBytes = 257;

// The lines print their numbers with %i, so a value from 2^31 up shows as negative: 4294967295
// comes out as -1.
int asInt(std::uint32_t value)
{
    return static_cast<int>(value);
}

// snprintf into a line buffer; a line that does not fit is cut and still ends in a line feed.
template <class... Args>
void formatLine(char (&line)[PacketLogger::kLineBytes], const char* format, Args... args)
{
    // snprintf returns the length the whole line would have had, without its NUL, even when it
    // wrote less.
    const int written = std::snprintf(line, sizeof line, format, args...);
    // On a formatting error the buffer's content can't be relied on, so the line becomes an empty
    // string.
    if (written < 0) {
        line[0] = '\0';
        return;
    }
    // A length of 255 just fits with its NUL. From 256 on the end is lost, line feed included, so
    // the last two bytes are set to a line feed and a NUL to keep the next line from joining this
    // one.
    if (static_cast<std::size_t>(written) >= sizeof line) {
        line[sizeof line - 2] = '\n';
        line[sizeof line - 1] = '\0';
    }
}

// A name from another system goes into one CSV field: no line breaks, no field separators.
void makeFieldSafe(char* text)
{
    // Bytes are replaced one for one, so the text keeps its length and needs no more room. The
    // unsigned cast matters where char is signed: bytes from 128 up would otherwise be negative,
    // count as below 32 and turn into question marks.
    for (char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 32 || byte == 127 || byte == ',')
            *c = '?';
    }
}

} // namespace

void PacketLogger::OnAdded(NetPeerInterface* newPeer)
{
    peer.store(newPeer);
}

// Goes through the virtual WriteLine, so the header reaches the derived logger's destination.
// PacketFileLogger calls this only after releasing its file mutex, because its WriteLine takes the
// same mutex.
void PacketLogger::WriteHeader()
{
    WriteLine(kHeader);
}

// Drops the line; a derived logger overrides this to give lines a destination.
void PacketLogger::WriteLine(const char*) {}

const char* PacketLogger::NameOfGameMessage(unsigned char id) const
{
    // Both bounds are inclusive and must match the table, since the difference is used as an index
    // without a further check.
    if (id >= ID_PLAYER_SYNC && id <= ID_UNOCCUPIED_SYNC)
        return kGameIdNames[id - ID_PLAYER_SYNC];
    return "Unknown";
}

// The name table leaves out the unused ids, so each gap passed raises the offset by one: 13 is at
// index 3, 15 at 4, 28 at 16, 57 at 44 and 91 at 78, the last entry.
const char* PacketLogger::MessageIdName(unsigned char id) const
{
    if (id >= 10 && id <= 13)
        return kTransportIdNames[id - 10];
    if (id >= 15 && id <= 26)
        return kTransportIdNames[id - 11];
    if (id >= 28 && id <= 55)
        return kTransportIdNames[id - 12];
    if (id >= 57 && id <= 91)
        return kTransportIdNames[id - 13];
    // Ids 14, 27 and 56 and those outside 10 to 91 end here. The call is virtual, so a derived
    // logger can name its own ids.
    return NameOfGameMessage(id);
}

PlayerID PacketLogger::localAddress() const
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // stores a new one in between. Before a peer is attached the unassigned id is logged.
    NetPeerInterface* attached = peer.load();
    return attached ? attached->GetInternalID() : UNASSIGNED_PLAYER_ID;
}

void PacketLogger::OnRawSend(const char* data, std::uint32_t bitCount, PlayerID remote)
{
    writeRawLine("Snd", data, bitCount, remote);
}

void PacketLogger::OnRawReceive(const char* data, std::uint32_t bitCount, PlayerID remote)
{
    writeRawLine("Rcv", data, bitCount, remote);
}

// Formats one line for a whole datagram. Message serial and frame number are not known at this
// level, so both columns hold NIL; the time is that of logging, not one handed in by the peer.
void PacketLogger::writeRawLine(const char* direction, const char* data, std::uint32_t bitCount, PlayerID remote)
{
    const PlayerID local = localAddress();
    const int time = asInt(GetUptimeMs());
    // A datagram without a whole first byte has no id to show.
    const bool hasId = data && bitCount >= 8;
    const auto id = hasId ? static_cast<unsigned char>(data[0]) : 0;
    char line[kLineBytes];
    // Relaxed order is enough because the flag guards no other data; a change simply shows from
    // some later line on.
    if (logIdNames.load(std::memory_order_relaxed)) {
        formatLine(line, "%s,Raw,NIL,NIL,%s,%i,%i,%u:%i,%u:%i\n", direction, hasId ? MessageIdName(id) : "NIL",
                   asInt(bitCount), time, local.BinaryAddress, local.Port, remote.BinaryAddress, remote.Port);
    } else if (hasId) {
        // With names off the fields are padded to a width of five, and the NIL entries carry two
        // blanks to match.
        formatLine(line, "%s,Raw,  NIL,  NIL,%5i,%5i,%i,%u:%i,%u:%i\n", direction, static_cast<int>(id),
                   asInt(bitCount), time, local.BinaryAddress, local.Port, remote.BinaryAddress, remote.Port);
    } else {
        formatLine(line, "%s,Raw,  NIL,  NIL,  NIL,%5i,%i,%u:%i,%u:%i\n", direction, asInt(bitCount), time,
                   local.BinaryAddress, local.Port, remote.BinaryAddress, remote.Port);
    }
    WriteLine(line);
}

// Walks the head of the message in wire order: the id with its optional time stamp, a bit telling
// how the call is named, the name or a packed index, then the blocking bit. A failed read ends the
// walk and leaves what was found so far.
void PacketLogger::describeRPC(const unsigned char* data, std::uint32_t byteCount, std::uint32_t bitCount,
                               bool timestamped, char* name, std::size_t nameBytes, bool& blocking) const
{
    // Both results get their defaults first, so every early return below leaves the caller
    // something printable.
    std::snprintf(name, nameBytes, "%s", kUnknownRPC);
    blocking = false;
    BitStream in(data, byteCount, false);
    // The stream holds whole bytes; the message's own bit count bounds what may be read.
    const std::uint32_t headBits = timestamped ? 48 : 8;
    // With a time stamp the head is 8 bits of ID_TIMESTAMP, 32 of time and 8 of ID_RPC, 48 in all;
    // without one it is the 8 bits of the id.
    if (bitCount < headBits)
        return;
    in.SkipBits(static_cast<int>(headBits));
    bool nameEncoded = false;
    if (!in.Read(nameEncoded))
        return;
    if (nameEncoded) {
        StringCompressor* compressor = StringCompressor::Instance();
        char decoded[kDecodedNameBytes];
        if (!compressor || !compressor->DecodeString(decoded, sizeof decoded, &in, 0))
            return;
        // The decoded text comes from the remote system, so it is cleaned before it enters a
        // comma-separated line.
        makeFieldSafe(decoded);
        std::snprintf(name, nameBytes, "%s", decoded);
    } else {
        std::uint8_t index = 0;
        if (!in.ReadPacked(index))
            return;
        // This runs on the peer's update thread while the program may register and unregister
        // calls on its own: the name is copied under the registry's lock.
        NetPeerInterface* attached = peer.load();
        RPCRegistry* registry = attached ? attached->GetRPCRegistry(UNASSIGNED_PLAYER_ID) : nullptr;
        // The default is written again, so the name is valid whatever a failed copy left in the
        // buffer.
        if (!registry || !registry->CopyNameAt(index, name, nameBytes))
            std::snprintf(name, nameBytes, "%s", kUnknownRPC);
    }
    // This bit stands behind the name, so it can be read only once the name or index has been
    // consumed. A message ending before it counts as not blocking.
    bool isBlocking = false;
    if (in.Read(isBlocking))
        blocking = isBlocking;
}

// Sorts a received message into one of four line types: Tms for a time-stamped message, Rpc or RpT
// for a call, and Nrm for the rest.
void PacketLogger::OnLayerMessage(InternalPacket* message, std::uint32_t datagramNumber, PlayerID remote,
                                  std::uint32_t timeMs, bool isSend)
{
    // Only received messages get a line; sends show as raw datagrams.
    if (isSend || !message || !message->payload || message->bitLength == 0)
        return;
    const unsigned char* data = message->payload;
    const std::uint32_t bits = message->bitLength;
    // Rounded up to whole bytes: 41 bits take 6 bytes.
    const std::uint32_t bytes = (bits + 7) / 8;
    const PlayerID local = localAddress();
    const bool names = logIdNames.load(std::memory_order_relaxed);
    const int serial = message->messageSerial;
    const int frame = asInt(datagramNumber);
    const int time = asInt(timeMs);
    const char* direction = "Rcv";
    char line[kLineBytes];

    // A time stamp takes the id byte and four bytes of time, so the real id is at index 5 and
    // needs at least six bytes.
    const bool timestamped = data[0] == ID_TIMESTAMP && bytes >= 6;
    if (timestamped && data[5] != ID_RPC) {
        if (names)
            formatLine(line, "%s,Tms,%i,%i,%s,%i,%i,%u:%i,%u:%i\n", direction, serial, frame, MessageIdName(data[5]),
                       asInt(bits), time, local.BinaryAddress, local.Port, remote.BinaryAddress, remote.Port);
        else
            formatLine(line, "%s,Tms,%5i,%5i,%5i,%5i,%i,%u:%i,%u:%i\n", direction, serial, frame,
                       static_cast<int>(data[5]), asInt(bits), time, local.BinaryAddress, local.Port,
                       remote.BinaryAddress, remote.Port);
    } else if (data[0] == ID_RPC || (bits > 40 && timestamped && data[5] == ID_RPC)) {
        // A stamped call of 41 to 47 bits gets here too, but describeRPC wants 48 bits before it
        // reads on, so such a line shows the unknown name.
        char name[kDecodedNameBytes];
        bool blocking = false;
        describeRPC(data, bytes, bits, data[0] == ID_TIMESTAMP, name, sizeof name, blocking);
        // RpT marks a blocking call and Rpc any other. The precision cuts the printed name at
        // kNameFieldChars; the buffer itself may hold more.
        formatLine(line, blocking ? "%s,RpT,%5i,%5i,%.*s,%5i,%i,%u:%i,%u:%i\n" : "%s,Rpc,%5i,%5i,%.*s,%5i,%i,%u:%i,%u:%i\n",
                   direction, serial, frame, kNameFieldChars, name, asInt(bits), time, local.BinaryAddress, local.Port,
                   remote.BinaryAddress, remote.Port);
    } else if (names) {
        // A message that starts with ID_TIMESTAMP but has fewer than six bytes also lands here and
        // is logged under the time stamp's own id.
        formatLine(line, "%s,Nrm,%i,%i,%s,%i,%i,%u:%i,%u:%i\n", direction, serial, frame, MessageIdName(data[0]),
                   asInt(bits), time, local.BinaryAddress, local.Port, remote.BinaryAddress, remote.Port);
    } else {
        formatLine(line, "%s,Nrm,%5i,%5i,%5i,%5i,%i,%u:%i,%u:%i\n", direction, serial, frame,
                   static_cast<int>(data[0]), asInt(bits), time, local.BinaryAddress, local.Port,
                   remote.BinaryAddress, remote.Port);
    }
    // Called while no lock of this class is held; a derived logger does its own locking.
    WriteLine(line);
}

} // namespace Net
