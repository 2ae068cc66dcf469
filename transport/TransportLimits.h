// The transport's protocol limits, its message ids and the caps on what a peer may make us
// hold, in one place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Net {

// Datagrams.
inline constexpr int kMaxDatagramBytes = 576;   // the largest datagram the transport accepts
inline constexpr int kDefaultMtu = 576;
inline constexpr int kUdpHeaderBytes = 28;      // IP and UDP headers, counted against the MTU
inline constexpr int kEncryptionReserveBytes = 8;
inline constexpr int kMaxUnconnectedDatagramBytes = 512;

// Messages. The largest message is what a stream's signed 32-bit bit count holds in whole bytes:
// no peer sends a longer one, and no receiver puts one together or hands one on.
inline constexpr std::uint32_t kMaxMessageBytes = 0x7FFFFFFF / 8; // 268,435,455
inline constexpr std::uint32_t kMaxMessageBits = kMaxMessageBytes * 8;

// Reliability layer.
inline constexpr int kOrderingChannels = 32;
// An unreliable message split into parts is given up when no part came for this long.
inline constexpr std::uint64_t kStaleSplitUs = 10'000'000;
// The receiver takes a serial more than half the serial space past its window for an old one;
// the sender keeps every serial it writes within this span of the oldest reliable one not yet
// acknowledged, and the receiver stops waiting for a serial this far behind the newest.
inline constexpr std::uint64_t kMaxSerialSpan = 32000;

// What one remote system may make a reliability layer hold before the connection is given up
// (or, for acknowledgements, before further reliable messages are left for the sender to resend).
// The peer copies its settings into every layer; a connection's caps may be raised above them
// for a while (NetPeerInterface::RaiseReliabilityCapsFor).
struct ReliabilityCaps {
    std::size_t maxHeldOrderedMessages = 32768;
    std::size_t maxHeldOrderedBytes = std::size_t{8} << 20;
    std::size_t maxReassemblyParts = 16384;
    std::size_t maxReassemblyBytes = std::size_t{8} << 20;
    std::size_t maxPendingAckRanges = 4096;

    friend bool operator==(const ReliabilityCaps&, const ReliabilityCaps&) = default;
};

// Message ids: the first byte of every message, after an optional ID_TIMESTAMP prefix.
enum MessageId : std::uint8_t {
    ID_INTERNAL_PING = 10,
    ID_PING = 11,
    ID_PING_OPEN_CONNECTIONS = 12,
    ID_CONNECTED_PONG = 13,
    ID_REQUEST_STATIC_DATA = 15,
    ID_CONNECTION_REQUEST = 16,
    ID_SECURED_CONNECTION_RESPONSE = 17,
    ID_SECURED_CONNECTION_CONFIRMATION = 18,
    ID_RPC_MAPPING = 19,
    ID_DETECT_LOST_CONNECTIONS = 20,
    ID_OPEN_CONNECTION_REQUEST = 21,
    ID_OPEN_CONNECTION_REPLY = 22,
    ID_RPC = 23,
    ID_RPC_REPLY = 24,
    ID_BROADCAST_PINGS = 25,
    ID_SET_RANDOM_NUMBER_SEED = 26,
    ID_CONNECTION_REQUEST_ACCEPTED = 28,
    ID_CONNECTION_ATTEMPT_FAILED = 29,
    ID_NEW_INCOMING_CONNECTION = 30,
    ID_NO_FREE_INCOMING_CONNECTIONS = 31,
    ID_DISCONNECTION_NOTIFICATION = 32,
    ID_CONNECTION_LOST = 33,
    ID_RSA_PUBLIC_KEY_MISMATCH = 34,
    ID_CONNECTION_BANNED = 35,
    ID_INVALID_PASSWORD = 36,
    ID_MODIFIED_PACKET = 37,
    ID_TIMESTAMP = 38,
    ID_PONG = 39,
    ID_RECEIVED_STATIC_DATA = 40,
    ID_REMOTE_DISCONNECTION_NOTIFICATION = 41,
    ID_REMOTE_CONNECTION_LOST = 42,
    ID_REMOTE_NEW_INCOMING_CONNECTION = 43,
    ID_REMOTE_EXISTING_CONNECTION = 44,
    ID_REMOTE_STATIC_DATA = 45,
    ID_FILE_LIST_TRANSFER_HEADER = 46,
    ID_FILE_LIST_TRANSFER_FILE = 47,
    ID_DDT_DOWNLOAD_REQUEST = 48,
    ID_QUERY_MASTER_SERVER = 49,
    ID_MASTER_SERVER_DELIST_SERVER = 50,
    ID_MASTER_SERVER_UPDATE_SERVER = 51,
    ID_MASTER_SERVER_SET_SERVER = 52,
    ID_RELAYED_CONNECTION_NOTIFICATION = 53,
    ID_ADVERTISE_SYSTEM = 54,
    ID_TRANSPORT_STRING = 55,
    ID_REPLICA_MANAGER_CONSTRUCTION = 57,
    ID_REPLICA_MANAGER_DESTRUCTION = 58,
    ID_REPLICA_MANAGER_SCOPE_CHANGE = 59,
    ID_REPLICA_MANAGER_SERIALIZE = 60,
    ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE = 61,
    ID_CONNECTION_GRAPH_REQUEST = 62,
    ID_CONNECTION_GRAPH_REPLY = 63,
    ID_CONNECTION_GRAPH_UPDATE = 64,
    ID_CONNECTION_GRAPH_NEW_CONNECTION = 65,
    ID_CONNECTION_GRAPH_CONNECTION_LOST = 66,
    ID_CONNECTION_GRAPH_DISCONNECTION_NOTIFICATION = 67,
    ID_ROUTE_AND_MULTICAST = 68,
    ID_NAT_PUNCHTHROUGH_REQUEST = 81,
    ID_NAT_TARGET_NOT_CONNECTED = 82,
    ID_NAT_TARGET_CONNECTION_LOST = 83,
    ID_NAT_CONNECT_AT_TIME = 84,
    ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME = 85,
    ID_DATABASE_QUERY_REQUEST = 86,
    ID_DATABASE_UPDATE_ROW = 87,
    ID_DATABASE_REMOVE_ROW = 88,
    ID_DATABASE_QUERY_REPLY = 89,
    ID_DATABASE_UNKNOWN_TABLE = 90,
    ID_DATABASE_INCORRECT_PASSWORD = 91,
    ID_SPLIT_MESSAGE_PROGRESS = 92,
    ID_PLAYER_SYNC = 97,
    ID_VEHICLE_SYNC = 98,
    ID_PASSENGER_SYNC = 99,
    ID_AIM_SYNC = 100,
    ID_RCON_COMMAND = 101,
    ID_RCON_RESPONCE = 102,
    ID_STATS_UPDATE = 103,
    ID_WEAPONS_UPDATE = 104,
    ID_SPECTATOR_SYNC = 105,
    ID_TRAILER_SYNC = 106,
    ID_UNOCCUPIED_SYNC = 107,
};

// Ids from here on that a connected system sends and the peer does not consume go to the user.
inline constexpr std::uint8_t kFirstUserDeliveredId = ID_RPC;

} // namespace Net
