// The operations of one transport endpoint, as users and plugins call them.
#pragma once
#include "BitStream.h"
#include "Packet.h"
#include "PacketPriority.h"
#include "PlayerID.h"
#include "NetworkID.h"
#include "PluginLog.h"
#include "RPCRegistry.h"
#include "TransportLimits.h"
#include "TransportStatistics.h"

#include <cstdint>
#include <cstdio>

namespace Net {

class PluginInterface;
class RouterInterface;

// The operations of one transport endpoint. NetPeer implements them; the client and server
// facades derive from it and the plugins drive a peer through this interface.
class NetPeerInterface {
public:
    virtual ~NetPeerInterface() = default;

    // Binds the socket (port 0: any free port), builds maxConnections slots and starts the update
    // thread, which sleeps threadSleepMs after each cycle (negative: not at all).
    virtual bool Initialize(std::uint16_t maxConnections, std::uint16_t localPort, int threadSleepMs,
                            const char* bindAddress = nullptr) = 0;
    // Secured handshake. A client gives the server's public e (4 bytes) and n (32 bytes) to insist
    // on that key; a server gives its primes p and q (16 bytes each); nothing generates a key pair.
    virtual void InitializeSecurity(const char* publicE, const char* publicN, const char* privateP,
                                    const char* privateQ) = 0;
    virtual void DisableSecurity() = 0;
    virtual void SetMaximumIncomingConnections(std::uint16_t count) = 0;
    virtual std::uint16_t GetMaximumIncomingConnections() const = 0;
    virtual void SetIncomingPassword(const char* password, int length) = 0;
    virtual void GetIncomingPassword(char* buffer, int* length) = 0;
    virtual bool Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength) = 0;
    virtual void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) = 0;
    virtual bool IsActive() const = 0;
    virtual bool GetConnectionList(PlayerID* systems, std::uint16_t* count) const = 0;
    // False for a message that cannot be carried: longer than kMaxMessageBytes as it goes on
    // the wire (coded, when the peer compresses what it sends), or a stream that overflowed.
    virtual bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID target, bool broadcast) = 0;
    virtual bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID target, bool broadcast) = 0;
    // As Send of a stream, but the peer takes the message's bytes (bitCount bits in a block made
    // with new char[]) rather than copying them, so a large message costs the calling thread no
    // copy. The block is the peer's from the call on, whether or not the message goes.
    virtual bool SendTakingBuffer(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                                  std::uint8_t orderingChannel, PlayerID target, bool broadcast)
    {
        BitStream message(data, static_cast<unsigned>((bitCount + 7) / 8), false);
        message.SetWritePosition(bitCount);
        const bool sent = Send(&message, priority, reliability, orderingChannel, target, broadcast);
        delete[] data;
        return sent;
    }
    // Remote procedure calls are dispatched inside and never returned.
    virtual Packet* Receive() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;
    virtual std::uint16_t GetMaxConnections() const = 0;
    // Remote procedure calls by name. A name keeps its first handler; a null or empty name, or a
    // null handler, registers nothing.
    virtual void RegisterRPC(const char* name, RPCHandler handler) = 0;
    virtual void RegisterMemberRPC(const char* name, MemberRPCHandler handler) = 0;
    virtual void UnregisterRPC(const char* name) = 0;
    // With a reply stream the call blocks until the reply came (true) or the wait ended without
    // one (false). The argument bits are taken from bit 0 of data. False, and nothing sent, when
    // the call's message would be longer than the largest message.
    virtual bool CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority,
                         DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target, bool broadcast,
                         bool addTimestamp, NetworkID object, BitStream* replyStream) = 0;
    virtual bool CallRPC(const char* name, BitStream* arguments, PacketPriority priority, DeliveryMode reliability,
                         std::uint8_t orderingChannel, PlayerID target, bool broadcast, bool addTimestamp,
                         NetworkID object, BitStream* replyStream) = 0;
    virtual void CloseConnection(PlayerID target, bool sendNotice,
                                 std::uint8_t orderingChannel = 0) = 0;
    virtual int GetIndexFromPlayerID(PlayerID playerId) = 0;
    virtual PlayerID GetPlayerIDFromIndex(int index) = 0;
    virtual void AddToBanList(const char* address, std::uint32_t milliseconds = 0) = 0;
    virtual void RemoveFromBanList(const char* address) = 0;
    virtual void ClearBanList() = 0;
    virtual bool IsBanned(const char* address) = 0;
    virtual void Ping(PlayerID target) = 0;
    virtual void Ping(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections) = 0;
    virtual int GetAveragePing(PlayerID playerId) = 0;
    virtual int GetLastPing(PlayerID playerId) const = 0;
    virtual int GetLowestPing(PlayerID playerId) const = 0;
    virtual void SetOccasionalPing(bool doPing) = 0;
    // Valid until the static data of that system changes.
    virtual BitStream* GetSystemStaticData(PlayerID playerId) = 0;
    virtual void SetSystemStaticData(PlayerID playerId, const char* data, int length) = 0;
    virtual void SendStaticDataTo(PlayerID target) = 0;
    virtual void SetOfflinePingResponse(const char* data, std::uint32_t length) = 0;
    virtual PlayerID GetInternalID() const = 0;
    virtual PlayerID GetExternalID(PlayerID target) const = 0;
    virtual void SetTimeoutTime(std::uint32_t timeMs, PlayerID target) = 0;
    virtual bool SetMTUSize(int size) = 0;
    virtual int GetMTUSize() const = 0;
    virtual unsigned GetNumberOfAddresses() = 0;
    // Text in a buffer of the calling thread.
    virtual const char* GetLocalIP(unsigned index) = 0;
    virtual const char* PlayerIDToDottedIP(PlayerID playerId) const = 0;
    virtual void IPToPlayerID(const char* host, std::uint16_t remotePort, PlayerID* playerId) = 0;
    virtual void AllowConnectionResponseIPMigration(bool allow) = 0;
    virtual void AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength) = 0;
    virtual void SetRemoteLayerInterval(int interval) = 0;
    virtual void SetRemoteLayerTimeout(int timeoutMs) = 0;
    virtual void SetFrequencyTracking(bool track) = 0;
    virtual bool GetSentByteFrequencies(std::uint32_t frequencies[256]) = 0;
    virtual bool BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming) = 0;
    virtual bool DeleteCompressionTree(bool forIncoming) = 0;
    virtual float GetSendCompressionRatio() const = 0;
    virtual float GetReceiveCompressionRatio() const = 0;
    virtual void AddPlugin(PluginInterface* plugin) = 0;
    virtual void RemovePlugin(PluginInterface* plugin) = 0;
    virtual void RequeuePacket(Packet* packet, bool atHead) = 0;
    virtual void SetRouter(RouterInterface* router) = 0;
    virtual void ClearRouter(RouterInterface* router) = 0;
    virtual void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing,
                                       std::uint16_t extraPingVariance) = 0;
    virtual bool IsNetworkSimulatorActive() const = 0;
    // Valid until the next statistics call on this peer.
    virtual TransportStatistics* GetTrafficStatistics(PlayerID playerId) = 0;
    // The peer's own handlers for UNASSIGNED_PLAYER_ID, else the indices that system announced.
    virtual RPCRegistry* GetRPCRegistry(PlayerID playerId) = 0;
    // What each remote system may make this peer hold; copied into every connection's layer,
    // those open now and those opened later.
    virtual void SetReliabilityCaps(const ReliabilityCaps& caps) = 0;
    virtual ReliabilityCaps GetReliabilityCaps() const = 0;
    // Lets one connected system make the peer hold more, each field up to the largest of the
    // peer's caps and the raises in force for it, until that raise is lowered or the connection
    // ends. Returns the raise's id (no peer hands out an id twice), 0 when that system is not
    // connected.
    virtual std::uint64_t RaiseReliabilityCapsFor(PlayerID system, const ReliabilityCaps& raise) = 0;
    // Ends one raise of the system's present connection. A raise that already ended, or was made
    // on an earlier connection with that system, lowers nothing.
    virtual void LowerReliabilityCapsFor(PlayerID system, std::uint64_t raiseId) = 0;
    // The caps in force for one connected system; the peer's own caps for any other.
    virtual ReliabilityCaps GetReliabilityCapsFor(PlayerID system) const = 0;
    // Names the peer's present connection with a system (no peer names two connections alike),
    // so that one connection's state is told from another's with the same address; 0 when there
    // is none.
    virtual std::uint64_t GetConnectionId(PlayerID system) const = 0;
    // Where the peer's log lines go (standard error when none is set): messages it refuses
    // because they are longer than the largest message, received or sent. Called from the update
    // thread, from Receive and from the sending calls.
    virtual void SetLogFunction(LogFunction log) = 0;
    // Whether a message of that many bits would go whole: no longer than the largest message in
    // the form it takes on the wire (coded, when the peer compresses what it sends). Lets a
    // plugin judge every copy of a message before any of them goes.
    virtual bool CanCarry(const char*, std::uint64_t bitCount) const { return bitCount <= kMaxMessageBits; }
    // Whether the connection with that system is complete and not closing, so that what is sent
    // to it arrives; a slot still in its handshake or closing does not count. Lets a plugin refuse
    // a send through such a system before any copy goes. A peer that keeps no connection states
    // answers false.
    virtual bool IsConnected(PlayerID) const { return false; }
    // Writes one line where the peer's log lines go.
    virtual void LogLine(const char* line)
    {
        std::fprintf(stderr, "%s\n", line);
    }
};

} // namespace Net
