// NetPeer, one transport endpoint: its socket, its remote systems and its update thread.
#pragma once
#include "BitStream.h"
#include "DS_Queue.h"
#include "DatagramReceiver.h"
#include "HuffmanEncodingTree.h"
#include "NetPeerInterface.h"
#include "PluginInterface.h"
#include "RSAKey.h"
#include "ReliabilityLayer.h"
#include "SimpleMutex.h"
#include "SingleProducerConsumer.h"
#include "TransportLimits.h"
#include "UDPDatagramSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Net {

// Connection states of a slot. RS_NONE only appears in a buffered command: leave the state.
enum RemoteSystemState : std::int32_t {
    RS_NONE = 0,
    RS_CLOSE_WHEN_SENT = 1,
    RS_CLOSE_WHEN_SENT_SILENT = 2,
    RS_CLOSE_WHEN_ACKED = 3,
    RS_CONNECT_REQUESTED = 4,
    RS_ANSWERING_REQUEST = 5,
    RS_UNVERIFIED = 6,
    RS_KEY_PENDING = 7,
    RS_CONNECTED = 8,
};

// One UDP endpoint: a bound socket, a table of remote systems each with its reliability layer,
// and an update thread that does all socket input and output. The user thread hands sends and
// connection requests over through lock-free queues and takes received messages back the same
// way.
//
// The user thread's queries of the slot table take slotMutex, which the update thread holds for
// each cycle's work (not during its sleep). Plugin calls of the update thread therefore run with
// it held; it is recursive, so they may query the peer.
class NetPeer : public NetPeerInterface, public DatagramReceiver {
public:
    static constexpr int kPingSamples = 5;
    static constexpr std::uint32_t kConnectAttempts = 6;
    static constexpr std::uint32_t kConnectAttemptIntervalMs = 1000;
    static constexpr std::uint32_t kHandshakeTimeoutMs = 10000;
    static constexpr std::uint32_t kPingIntervalMs = 5000;
    static constexpr std::uint32_t kLostConnectionProbeMs = 5000;
    static constexpr std::uint32_t kCookieLifetimeMs = 5000;
    static constexpr std::uint32_t kOversizeBanMs = 10000;
    static constexpr int kMaxPasswordBytes = 255;
    static constexpr std::uint32_t kMaxOfflinePingResponse = 400;
    static constexpr int kMinMTU = 512;
    static constexpr int kMaxMTU = kDefaultMtu;

    using Clock = std::function<std::uint64_t()>;

    NetPeer();
    ~NetPeer() override;
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    // NetPeerInterface.
    bool Initialize(std::uint16_t maxConnections, std::uint16_t localPort, int threadSleepMs,
                    const char* bindAddress = nullptr) override;
    void InitializeSecurity(const char* publicE, const char* publicN, const char* privateP,
                            const char* privateQ) override;
    void DisableSecurity() override;
    void SetMaximumIncomingConnections(std::uint16_t count) override;
    std::uint16_t GetMaximumIncomingConnections() const override;
    void SetIncomingPassword(const char* password, int length) override;
    void GetIncomingPassword(char* buffer, int* length) override;
    bool Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength) override;
    void Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel = 0) override;
    bool IsActive() const override { return !stopRequested.load(); }
    bool GetConnectionList(PlayerID* systems, std::uint16_t* count) const override;
    bool Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
              std::uint8_t orderingChannel, PlayerID target, bool broadcast) override;
    bool Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability, std::uint8_t orderingChannel,
              PlayerID target, bool broadcast) override;
    bool SendTakingBuffer(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                          std::uint8_t orderingChannel, PlayerID target, bool broadcast) override;
    Packet* Receive() override;
    void DeallocatePacket(Packet* packet) override;
    std::uint16_t GetMaxConnections() const override { return maxPeers.load(); }
    void RegisterRPC(const char* name, RPCHandler handler) override;
    void RegisterMemberRPC(const char* name, MemberRPCHandler handler) override;
    void UnregisterRPC(const char* name) override;
    bool CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority,
                 DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target, bool broadcast,
                 bool addTimestamp, NetworkID object, BitStream* replyStream) override;
    bool CallRPC(const char* name, BitStream* arguments, PacketPriority priority, DeliveryMode reliability,
                 std::uint8_t orderingChannel, PlayerID target, bool broadcast, bool addTimestamp, NetworkID object,
                 BitStream* replyStream) override;
    void CloseConnection(PlayerID target, bool sendNotice, std::uint8_t orderingChannel = 0) override;
    int GetIndexFromPlayerID(PlayerID playerId) override { return GetIndexFromPlayerID(playerId, false); }
    PlayerID GetPlayerIDFromIndex(int index) override;
    void AddToBanList(const char* address, std::uint32_t milliseconds = 0) override;
    void RemoveFromBanList(const char* address) override;
    void ClearBanList() override;
    bool IsBanned(const char* address) override;
    void Ping(PlayerID target) override;
    void Ping(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections) override;
    int GetAveragePing(PlayerID playerId) override;
    int GetLastPing(PlayerID playerId) const override;
    int GetLowestPing(PlayerID playerId) const override;
    void SetOccasionalPing(bool doPing) override { occasionalPing.store(doPing); }
    BitStream* GetSystemStaticData(PlayerID playerId) override;
    void SetSystemStaticData(PlayerID playerId, const char* data, int length) override;
    void SendStaticDataTo(PlayerID target) override;
    void SetOfflinePingResponse(const char* data, std::uint32_t length) override;
    PlayerID GetInternalID() const override { return ownAddress; }
    PlayerID GetExternalID(PlayerID target) const override;
    void SetTimeoutTime(std::uint32_t timeMs, PlayerID target) override;
    bool SetMTUSize(int size) override;
    int GetMTUSize() const override { return mtuSize; }
    unsigned GetNumberOfAddresses() override;
    const char* GetLocalIP(unsigned index) override;
    const char* PlayerIDToDottedIP(PlayerID playerId) const override;
    void IPToPlayerID(const char* host, std::uint16_t remotePort, PlayerID* playerId) override;
    void AllowConnectionResponseIPMigration(bool allow) override { allowIPMigration.store(allow); }
    // The last word of the acceptance message (0 unless set): a game server's join challenge.
    void SetAcceptanceWord(std::uint32_t word) { acceptanceWord.store(word); }
    void AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength) override;
    void SetRemoteLayerInterval(int interval) override;
    void SetRemoteLayerTimeout(int timeoutMs) override;
    void SetFrequencyTracking(bool track) override;
    bool GetSentByteFrequencies(std::uint32_t frequencies[256]) override;
    bool BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming) override;
    bool DeleteCompressionTree(bool forIncoming) override;
    float GetSendCompressionRatio() const override;
    float GetReceiveCompressionRatio() const override;
    void AddPlugin(PluginInterface* plugin) override;
    void RemovePlugin(PluginInterface* plugin) override;
    void RequeuePacket(Packet* packet, bool atHead) override;
    void SetRouter(RouterInterface* newRouter) override;
    void ClearRouter(RouterInterface* oldRouter) override;
    void ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance) override;
    bool IsNetworkSimulatorActive() const override;
    TransportStatistics* GetTrafficStatistics(PlayerID playerId) override;
    // A remote system's registry is written by the update thread: hold no pointer to it across
    // a Receive or a call.
    RPCRegistry* GetRPCRegistry(PlayerID playerId) override;

    // Dispatches one ID_RPC message (optionally time-stamped) to its handler, in the calling
    // thread. False when the message is malformed or names no handler; nothing is answered then.
    bool HandleRPCPacket(const unsigned char* data, int length, PlayerID sender);
    // Stores the name-to-index announcement of an ID_RPC_MAPPING message in a system's registry.
    static void ApplyRPCMapping(RPCRegistry& registry, const unsigned char* data, std::uint32_t length);

    // Every received datagram (update thread).
    void ProcessNetworkPacket(std::uint32_t binaryAddress, std::uint16_t port, char* data, int length) override;

    // Puts a packet made with CreatePacket or WrapPacket into the receive queue (update thread).
    void EnqueueIncoming(Packet* packet);

    // Test and tooling hooks, set while the peer is inactive. A peer given a socket of its own
    // uses it instead of a UDP socket, with address as its own; without its thread, the owner
    // calls RunUpdateCycle. The clock gives microseconds to the peer and its reliability layers.
    void UseDatagramSocket(DatagramSocket* external, PlayerID address, bool runThread);
    void SetClock(Clock clock);
    bool RunUpdateCycle();

    void SetReliabilityCaps(const ReliabilityCaps& caps) override;
    ReliabilityCaps GetReliabilityCaps() const override;
    std::uint64_t RaiseReliabilityCapsFor(PlayerID system, const ReliabilityCaps& raise) override;
    void LowerReliabilityCapsFor(PlayerID system, std::uint64_t raiseId) override;
    ReliabilityCaps GetReliabilityCapsFor(PlayerID system) const override;
    std::uint64_t GetConnectionId(PlayerID system) const override;
    void SetLogFunction(LogFunction log) override;
    bool CanCarry(const char* data, std::uint64_t bitCount) const override;
    bool IsConnected(PlayerID system) const override { return IsValidSendTarget(system, false); }
    void LogLine(const char* line) override { Log("%s", line); }

protected:
    // The peer's millisecond clock, the one its time stamps are written in.
    std::uint32_t CurrentTimeMs() const { return static_cast<std::uint32_t>(readClockUs() / 1000); }
    // An active system with that address in its slot table (user-thread lookup).
    bool HasActiveSystem(PlayerID address) const;
    // The address of the first slot (the server, for a client); false when there is no table.
    bool GetFirstSystemAddress(PlayerID& address) const;
    // The secret the cookies of secured connections are made from.
    const std::uint8_t* CookieSecret() const { return cookieSecret; }
    // Queued send of a whole message, as the update thread's own messages are, never routed;
    // false when the peer has stopped.
    bool QueueMessage(const BitStream& message, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t channel, PlayerID target, bool broadcast);

private:
    // Takes this peer off the plugin's own list of the peers it is attached to.
    void UnlistFromPlugin(PluginInterface* plugin);

    struct PingSample {
        std::uint16_t roundTripMs = 65535;
        std::uint32_t clockOffset = 0;
    };

    struct RemoteSystem {
        bool active = false;
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        PlayerID externalAddress = UNASSIGNED_PLAYER_ID;
        ReliabilityLayer reliabilityLayer;
        bool initiatedLocally = false;
        PingSample pingSamples[kPingSamples];
        std::uint32_t pingWriteIndex = 0;
        std::uint16_t lowestPing = 65535;
        std::uint32_t nextPingTime = 0;
        std::uint32_t reliableSendTime = 0;
        BitStream staticData;
        std::uint32_t connectTime = 0;
        std::uint8_t sessionKey[16] = {};
        bool sessionKeySet = false;
        RemoteSystemState state = RS_NONE;
        RPCRegistry rpcRegistry; // guarded by slotMutex
        std::uint64_t connectionId = 0; // GetConnectionId
    };

    struct PlayerIDAndIndex {
        PlayerID playerId;
        std::uint32_t index;
    };

    struct BufferedCommandStruct {
        int bitCount = 0;
        PacketPriority priority = PRIORITY_SYSTEM;
        DeliveryMode reliability = DELIVERY_UNRELIABLE;
        std::uint8_t orderingChannel = 0;
        PlayerID target = UNASSIGNED_PLAYER_ID;
        bool broadcast = false;
        RemoteSystemState stateAfterSend = RS_NONE;
        char* data = nullptr;
        int command = 0; // 0 send, 1 close without notice
    };

    struct RequestedConnectionStruct {
        PlayerID target = UNASSIGNED_PLAYER_ID;
        std::uint32_t nextAttemptTime = 0;
        std::uint8_t attempts = 0;
        char* extraData = nullptr;
        char password[256] = {};
        std::uint8_t passwordLength = 0;
        int actionToTake = 0;
    };
    static constexpr int kActionConnect = 1;

    struct BanEntry {
        char address[16];
        std::uint64_t end; // the millisecond it ends, on BanClockMs; 0: never
    };

    // Remote procedure calls.
    void HandleRPCReply(const unsigned char* data, std::uint32_t length, PlayerID sender);
    bool IsValidSendTarget(PlayerID target, bool broadcast) const;
    bool WaitForReply(PlayerID target, DeliveryMode reliability, bool routed, bool broadcast);

    // Time.
    std::uint64_t readClockUs() const { return clock(); }
    // Every ban's end is kept on this clock: 64 bits of milliseconds never turn, so no ban the
    // program or the peer sets reads as ended early, and none that ended comes back.
    std::uint64_t BanClockMs() const { return readClockUs() / 1000; }
    std::uint32_t nowMs() const { return static_cast<std::uint32_t>(cycleUs / 1000); }

    // Sending.
    // CanCarry, writing a log line naming what is refused when it answers false.
    bool CarriesOrLogs(const char* data, std::uint64_t bits, const char* what, PlayerID target, bool broadcast);
    void LogOverflowedStream(const char* what, PlayerID target, bool broadcast);
    void QueueSend(const char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                   std::uint8_t channel, PlayerID target, bool broadcast, RemoteSystemState stateAfterSend);
    // As QueueSend, taking the caller's new[] block instead of a copy.
    void QueueTakenSend(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t channel, PlayerID target, bool broadcast, RemoteSystemState stateAfterSend);
    // Send's checks and routing for a message of that many bits; queued unless refused or routed.
    // taken, when given, is data itself as a new[] block that the peer keeps.
    bool SendBits(const char* data, std::uint64_t bits, PacketPriority priority, DeliveryMode reliability,
                  std::uint8_t channel, PlayerID target, bool broadcast, char* taken);
    bool DispatchSend(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t channel, PlayerID target, bool broadcast, bool callerBufferMayBeTaken);
    // A message built in the update thread; the layer keeps its own copy.
    void SendNow(const unsigned char* data, int length, PacketPriority priority, DeliveryMode reliability,
                 PlayerID target, bool broadcast = false, std::uint8_t channel = 0);
    void SendRaw(const char* data, int length, PlayerID target);
    void SendRawFromUserThread(const char* data, int length, PlayerID target);

    // Receiving.
    Packet* PollPacket();
    // Decodes a compressed message in place of the coded one; false (and the message freed) when
    // it would decode to more than the largest message.
    bool DecodeIncoming(RemoteSystem& system, unsigned char*& data, std::uint32_t& bits);
    void Log(const char* format, ...);
    void QueueNotice(std::uint8_t id, PlayerID sender, std::uint16_t senderIndex);
    void ShiftIncomingTimestamp(unsigned char* timeBytes, PlayerID sender);

    // Slots.
    RemoteSystem* FindRemoteSystem(PlayerID target, bool fromUpdateThread, bool onlyActive) const;
    RemoteSystem* AddRemoteSystem(PlayerID address, RemoteSystemState state);
    int GetIndexFromPlayerID(PlayerID target, bool fromUpdateThread) const;
    int SlotIndex(const RemoteSystem* system) const { return static_cast<int>(system - remoteSystemList); }
    void DropConnection(PlayerID target, bool sendNotice, bool immediately, std::uint8_t channel);
    void ClearBufferedCommands();
    void ClearRequestedConnections();
    void ClearIncoming();

    // Update cycle.
    static void UpdateThreadEntry(NetPeer* peer);
    void ProcessRequestedConnections();
    bool UpdateRemoteSystem(RemoteSystem& system);
    void HandleMessage(RemoteSystem& system, unsigned char* data, std::uint32_t bits);
    void ShutDownFromUpdateThread();

    // Handshake.
    bool SendConnectionRequest(const char* host, std::uint16_t port, const char* password, int length);
    void HandleConnectionRequest(RemoteSystem& system, const unsigned char* data, std::uint32_t length);
    void SendSecuredConnectionResponse(PlayerID target);
    void HandleSecuredConnectionResponse(RemoteSystem& system, const unsigned char* data);
    void HandleSecuredConnectionConfirmation(RemoteSystem& system, const unsigned char* data);
    void AcceptConnectionRequest(RemoteSystem& system, const std::uint8_t* key);
    void HandleConnectionAccepted(RemoteSystem& system, unsigned char* data, std::uint32_t bits);
    void SendDisconnectNotice(PlayerID target, bool immediately, std::uint8_t channel);
    void SendInternalPing(PlayerID target, bool immediately);
    void HandlePong(RemoteSystem& system, const unsigned char* data);
    void SendStaticDataInternal(PlayerID target, bool immediately);
    void RegenerateCookieSecret();
    std::uint32_t GetBestClockDifferential(PlayerID address) const;
    std::uint16_t CountIncomingConnections() const;
    bool AllowIncomingConnections() const;
    // Cancels (or releases from the front) every queued request to sender; calls answer for each.
    int ConsumeRequestedConnections(PlayerID sender, const std::function<void(RequestedConnectionStruct&)>& answer);
    // Forgets who opened the link to target once no slot holds it (update thread).
    void ForgetUnusedLink(PlayerID target);
    // A queued request to target is over (answered, refused or given up; slotMutex held).
    void ForgetQueuedConnect(PlayerID target);
    void AnswerUnconnectedPing(PlayerID sender, const char* data);
    // The bans the peer sets by itself (an oversized unconnected datagram, anything but a
    // connection request from an unverified system) name the address and port they were earned
    // by, so that one forged datagram cannot shut out every system behind a shared address, and
    // they are only checked for senders without a slot, so they never end a live connection.
    // Set and checked by the update thread; ClearBanList, RemoveFromBanList and a Connect to the
    // system lift them.
    void BanSenderPort(PlayerID sender, std::uint32_t milliseconds);
    bool IsSenderPortBanned(PlayerID sender);
    void LiftSenderPortBan(PlayerID sender);
    // Forgets the bans that ended before nowMs (banListMutex held).
    void ForgetEndedPortBans(std::uint64_t nowMs);
    void ErasePortBan(std::map<PlayerID, std::uint64_t>::iterator ban); // banListMutex held
    // Address text of a host: dotted as given, else resolved. False when neither works or it
    // names the broadcast address.
    static bool ResolveTarget(const char* host, char dotted[16]);

    std::atomic<bool> stopRequested{true};
    std::atomic<bool> updateThreadRunning{false};
    std::atomic<bool> occasionalPing{false};
    std::atomic<std::uint16_t> maxPeers{0};
    std::atomic<std::uint16_t> maxIncomingConnections{0};
    BitStream localStaticData;
    BitStream offlinePingResponse;
    PlayerID ownAddress = UNASSIGNED_PLAYER_ID;
    char requiredPassword[256] = {};
    std::uint8_t requiredPasswordLength = 0;
    RemoteSystem* remoteSystemList = nullptr;
    std::vector<PlayerIDAndIndex> remoteSystemLookup;
    SimpleMutex offlinePingMutex;
    SimpleMutex banListMutex;
    std::vector<BanEntry*> banList;
    // The peer's own bans: sender → the millisecond the ban ends (BanClockMs); and the same bans
    // by end, so that the ended ones and the one ending soonest are found at the front. Both under
    // banListMutex.
    std::map<PlayerID, std::uint64_t> portBans;
    std::set<std::pair<std::uint64_t, PlayerID>> portBanEnds;
    std::vector<PluginInterface*> plugins;
    DataStructures::SingleProducerConsumer<RequestedConnectionStruct> requestedConnections;
    // Targets of the requests in requestedConnections (slotMutex): one request per system, as a
    // second would send a second connection request over the link the first opened, and end it.
    std::vector<PlayerID> queuedConnectTargets;
    std::uint32_t sentByteCounts[256] = {};
    std::unique_ptr<HuffmanEncodingTree> incomingTree;
    std::unique_ptr<HuffmanEncodingTree> outgoingTree;
    std::atomic<std::uint32_t> rawBytesSent{0}, rawBytesReceived{0}, compressedBytesSent{0},
        decompressedBytesReceived{0};
    DataStructures::SingleProducerConsumer<BufferedCommandStruct> bufferedCommands;
    int mtuSize = kMaxMTU;
    std::atomic<bool> trackSentBytes{false};
    std::atomic<int> threadSleepMs{0};
    UDPDatagramSocket udpSocket;
    DatagramSocket* socket = nullptr; // udpSocket or an external one; null when none
    DatagramSocket* externalSocket = nullptr;
    PlayerID externalAddress = UNASSIGNED_PLAYER_ID;
    bool runThread = true;
    std::atomic<RouterInterface*> router{nullptr};
    double simMaxSendBPS = 0;
    std::uint16_t simMinExtraPing = 0;
    std::uint16_t simExtraPingVariance = 0;
    RSAKey rsaKey;
    std::uint8_t presetPublicE[4] = {};
    std::uint8_t presetPublicN[32] = {};
    bool keysGeneratedLocally = false;
    bool usingSecurity = false;
    std::uint32_t cookieExpiry = 0;
    std::uint8_t cookieSecret[20] = {};
    std::uint8_t previousCookieSecret[20] = {};
    std::atomic<bool> allowIPMigration{false};
    std::atomic<std::uint32_t> acceptanceWord{0};
    std::atomic<int> splitProgressInterval{0};
    std::atomic<int> unreliableTimeoutMs{0};
    DataStructures::SingleProducerConsumer<Packet*> incomingPackets;
    DataStructures::Queue<Packet*> packetQueue;

    Clock clock;
    std::uint64_t cycleUs = 0; // the update cycle's time
    mutable std::recursive_mutex slotMutex;
    // What the program's thread asks of the slots (who holds which, the connection's id, its
    // statistics) it reads here, so it never waits while the update thread holds slotMutex for
    // a cycle of sending. Written with both locks held wherever a slot is taken or freed and where
    // the table is made or freed; directoryMutex is held for nothing else.
    struct SlotEntry {
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        bool active = false;
        std::uint64_t connectionId = 0;
    };
    mutable std::mutex directoryMutex;
    std::vector<SlotEntry> slotDirectory;
    void PublishSlot(const RemoteSystem& system);
    // SlotEntry{} names nobody: a slot being handed to a new system, until PublishSlot.
    void WriteSlotEntry(const RemoteSystem& system, const SlotEntry& entry);
    // Guarded by directoryMutex.
    TransportStatistics statisticsResult{};
    ReliabilityCaps reliabilityCaps;
    std::mutex logMutex;
    LogFunction logFunction;

    RPCRegistry rpcRegistry; // the user thread's own handlers
    // One blocking call at a time; the reply is taken by whichever thread calls Receive.
    std::mutex replyMutex;
    std::atomic<bool> waitingForReply{false};
    BitStream* replyStream = nullptr;
    PlayerID replyFrom = UNASSIGNED_PLAYER_ID;
    bool replyFromBroadcast = false;
};

} // namespace Net
