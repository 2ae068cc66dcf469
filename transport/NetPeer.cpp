#include "NetPeer.h"

#include "Clock.h"
#include "NetAssert.h"
#include "NetworkIDGenerator.h"
#include "Random.h"
#include "RouterInterface.h"
#include "SecuredHandshake.h"
#include "SocketLayer.h"
#include "StringCompressor.h"
#include "StringTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace Net {

namespace {

// Is a earlier than b on the wrapping millisecond clock?
bool earlier(std::uint32_t a, std::uint32_t b)
{
    return a != b && b - a < 0x80000000u;
}

bool isReliable(DeliveryMode mode)
{
    return mode == DELIVERY_RELIABLE || mode == DELIVERY_RELIABLE_ORDERED || mode == DELIVERY_RELIABLE_SEQUENCED;
}

bool isClosing(RemoteSystemState state)
{
    return state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_SENT_SILENT || state == RS_CLOSE_WHEN_ACKED;
}

std::uint32_t readUint32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeUint32(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Dotted text of an address into the caller's buffer.
void formatDotted(std::uint32_t binaryAddress, char out[16])
{
    in_addr address;
    address.s_addr = binaryAddress;
    if (!inet_ntop(AF_INET, &address, out, 16))
        out[0] = '\0';
}

} // namespace

NetPeer::NetPeer() : clock([] { return static_cast<std::uint64_t>(GetUptimeUs()); })
{
    StringCompressor::AddReference();
    StringTable::AddReference();
}

NetPeer::~NetPeer()
{
    ClearBanList();
    Disconnect(0, 0);
    StringCompressor::RemoveReference();
    StringTable::RemoveReference();
}

void NetPeer::UseDatagramSocket(DatagramSocket* external, PlayerID address, bool threadWanted)
{
    if (IsActive())
        return;
    externalSocket = external;
    externalAddress = address;
    runThread = threadWanted;
}

void NetPeer::SetReliabilityCaps(const ReliabilityCaps& caps)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    reliabilityCaps = caps;
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i)
        remoteSystemList[i].reliabilityLayer.SetCaps(caps);
}

ReliabilityCaps NetPeer::GetReliabilityCaps() const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    return reliabilityCaps;
}

void NetPeer::SetClock(Clock newClock)
{
    if (IsActive())
        return;
    clock = std::move(newClock);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

bool NetPeer::Initialize(std::uint16_t maxConnections, std::uint16_t localPort, int sleepMs, const char* bindAddress)
{
    if (IsActive() || maxConnections == 0)
        return false;

    if (!socket) {
        if (externalSocket) {
            socket = externalSocket;
            localPort = externalAddress.Port;
        } else {
            if (!udpSocket.Open(localPort, bindAddress))
                return false;
            socket = &udpSocket;
            localPort = udpSocket.LocalPort();
        }
    }

    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (maxPeers.load() == 0) {
            if (maxIncomingConnections.load() > maxConnections)
                maxIncomingConnections.store(maxConnections);
            remoteSystemList = new RemoteSystem[maxConnections];
            for (unsigned i = 0; i < maxConnections; ++i) {
                remoteSystemList[i].reliabilityLayer.SetClock(clock);
                remoteSystemList[i].reliabilityLayer.Reset(true);
                remoteSystemList[i].reliabilityLayer.ApplyNetworkSimulator(simMaxSendBPS, simMinExtraPing,
                                                                           simExtraPingVariance);
            }
            maxPeers.store(maxConnections);
            remoteSystemLookup.clear();
        }
    }

    std::fill(std::begin(sentByteCounts), std::end(sentByteCounts), 0u);
    rawBytesSent = rawBytesReceived = compressedBytesSent = decompressedBytesReceived = 0;
    threadSleepMs.store(sleepMs);
    ClearBufferedCommands();

    if (externalSocket) {
        ownAddress = externalAddress;
    } else {
        char addresses[10][16] = {};
        SocketLayer::GetLocalAddresses(addresses);
        PlayerID own{};
        if (bindAddress && bindAddress[0])
            own.SetBinaryAddress(bindAddress);
        else
            own.SetBinaryAddress(addresses[0][0] ? addresses[0] : "127.0.0.1");
        own.Port = localPort;
        ownAddress = own;
    }
    udpSocket.SetServerSide(maxIncomingConnections.load() > 0);
    stopRequested.store(false);

    if (runThread && !updateThreadRunning.load()) {
        try {
            std::thread(UpdateThreadEntry, this).detach();
        } catch (const std::system_error&) {
            Disconnect(0, 0);
            return false;
        }
        while (!updateThreadRunning.load())
            SleepMilliseconds(10);
    }

    for (PluginInterface* plugin : plugins)
        plugin->OnPeerInitialized(this);
    return true;
}

void NetPeer::UpdateThreadEntry(NetPeer* peer)
{
    peer->updateThreadRunning.store(true);
    while (!peer->stopRequested.load()) {
        peer->RunUpdateCycle();
        const int sleepMs = peer->threadSleepMs.load();
        if (sleepMs >= 0)
            SleepMilliseconds(static_cast<unsigned>(sleepMs));
    }
    peer->updateThreadRunning.store(false);
}

void NetPeer::Disconnect(std::uint32_t blockDurationMs, std::uint8_t orderingChannel)
{
    if (blockDurationMs > 0 && remoteSystemList && IsActive()) {
        for (unsigned i = 0; i < maxPeers.load(); ++i) {
            PlayerID address;
            {
                std::lock_guard<std::recursive_mutex> lock(slotMutex);
                address = remoteSystemList[i].playerId;
            }
            if (address != UNASSIGNED_PLAYER_ID)
                SendDisconnectNotice(address, false, orderingChannel);
        }
        const NetTime start = GetUptimeMs();
        for (;;) {
            bool anyActive = false;
            {
                std::lock_guard<std::recursive_mutex> lock(slotMutex);
                for (unsigned i = 0; i < maxPeers.load(); ++i)
                    anyActive = anyActive || remoteSystemList[i].active;
            }
            if (!anyActive || !IsActive() || GetUptimeMs() - start >= blockDurationMs)
                break;
            SleepMilliseconds(15);
        }
    }

    for (PluginInterface* plugin : plugins)
        plugin->OnPeerStopping(this);

    stopRequested.store(true);
    while (updateThreadRunning.load())
        SleepMilliseconds(15);

    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        for (unsigned i = 0; i < maxPeers.load(); ++i) {
            remoteSystemList[i].active = false;
            remoteSystemList[i].reliabilityLayer.Reset(false);
        }
        remoteSystemLookup.clear();
        maxPeers.store(0);
    }
    ClearIncoming();
    {
        std::lock_guard<std::mutex> replyLock(replyMutex);
        waitingForReply.store(false);
    }
    if (socket == &udpSocket)
        udpSocket.Close();
    socket = nullptr;
    ClearBufferedCommands();
    ClearRequestedConnections();
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    delete[] remoteSystemList;
    remoteSystemList = nullptr;
}

void NetPeer::ClearIncoming()
{
    while (Packet** packet = incomingPackets.ReadLock()) {
        ::DeallocatePacket(*packet);
        incomingPackets.ReadUnlock();
    }
    incomingPackets.Clear();
    while (packetQueue.Size() > 0)
        ::DeallocatePacket(packetQueue.Pop());
}

void NetPeer::ClearBufferedCommands()
{
    while (BufferedCommandStruct* command = bufferedCommands.ReadLock()) {
        delete[] command->data;
        command->data = nullptr;
        bufferedCommands.ReadUnlock();
    }
    bufferedCommands.Clear();
}

void NetPeer::ClearRequestedConnections()
{
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        delete[] request->extraData;
        request->extraData = nullptr;
        requestedConnections.ReadUnlock();
    }
    requestedConnections.Clear();
}

// ---------------------------------------------------------------------------------------------
// Settings

void NetPeer::InitializeSecurity(const char* publicE, const char* publicN, const char* privateP, const char* privateQ)
{
    if (IsActive())
        return;
    NET_ASSERT((publicE == nullptr) == (publicN == nullptr));
    NET_ASSERT((privateP == nullptr) == (privateQ == nullptr));
    // Cookie secrets and generated keys come from the system's own generator: the shared one
    // may be seeded from a clock (the server facade does), which would make them guessable.
    cycleUs = readClockUs();
    RegenerateCookieSecret();
    usingSecurity = true;
    if (!publicE && !privateP) {
        keysGeneratedLocally = true;
        rsaKey.GenerateKeys();
        return;
    }
    if (publicE) {
        std::memcpy(presetPublicE, publicE, sizeof presetPublicE);
        std::memcpy(presetPublicN, publicN, sizeof presetPublicN);
    }
    if (privateP)
        rsaKey.SetPrivateKey(reinterpret_cast<const std::uint8_t*>(privateP),
                             reinterpret_cast<const std::uint8_t*>(privateQ));
    keysGeneratedLocally = false;
}

void NetPeer::DisableSecurity()
{
    if (!IsActive())
        usingSecurity = false;
}

void NetPeer::SetMaximumIncomingConnections(std::uint16_t count)
{
    maxIncomingConnections.store(count);
}

std::uint16_t NetPeer::GetMaximumIncomingConnections() const
{
    return maxIncomingConnections.load();
}

void NetPeer::SetIncomingPassword(const char* password, int length)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!password || length <= 0)
        length = 0;
    length = std::min(length, kMaxPasswordBytes);
    if (length > 0)
        std::memcpy(requiredPassword, password, static_cast<std::size_t>(length));
    requiredPasswordLength = static_cast<std::uint8_t>(length);
}

void NetPeer::GetIncomingPassword(char* buffer, int* length)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!buffer) {
        *length = requiredPasswordLength;
        return;
    }
    *length = std::min<int>(*length, requiredPasswordLength);
    if (*length > 0)
        std::memcpy(buffer, requiredPassword, static_cast<std::size_t>(*length));
}

bool NetPeer::SetMTUSize(int size)
{
    if (IsActive())
        return false;
    mtuSize = std::clamp(size, kMinMTU, kMaxMTU);
    return true;
}

void NetPeer::SetTimeoutTime(std::uint32_t timeMs, PlayerID target)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (RemoteSystem* system = FindRemoteSystem(target, false, true))
        system->reliabilityLayer.SetTimeoutTime(timeMs);
}

void NetPeer::SetRemoteLayerInterval(int interval)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    splitProgressInterval.store(interval);
    if (remoteSystemList)
        for (unsigned i = 0; i < maxPeers.load(); ++i)
            remoteSystemList[i].reliabilityLayer.SetSplitProgressInterval(static_cast<std::uint32_t>(interval));
}

void NetPeer::SetRemoteLayerTimeout(int timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    unreliableTimeoutMs.store(timeoutMs);
    if (remoteSystemList)
        for (unsigned i = 0; i < maxPeers.load(); ++i)
            remoteSystemList[i].reliabilityLayer.SetUnreliableTimeout(static_cast<std::uint32_t>(timeoutMs));
}

void NetPeer::SetFrequencyTracking(bool track)
{
    trackSentBytes.store(track);
}

bool NetPeer::GetSentByteFrequencies(std::uint32_t frequencies[256])
{
    if (IsActive() || !trackSentBytes.load())
        return false;
    std::copy(std::begin(sentByteCounts), std::end(sentByteCounts), frequencies);
    return true;
}

bool NetPeer::BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming)
{
    if (IsActive())
        return false;
    auto tree = std::make_unique<HuffmanEncodingTree>();
    tree->BuildFromFrequencies(frequencies);
    (forIncoming ? incomingTree : outgoingTree) = std::move(tree);
    return true;
}

bool NetPeer::DeleteCompressionTree(bool forIncoming)
{
    if (IsActive())
        return false;
    (forIncoming ? incomingTree : outgoingTree).reset();
    return true;
}

float NetPeer::GetSendCompressionRatio() const
{
    const std::uint32_t raw = rawBytesSent.load();
    return raw == 0 ? 0.0f : static_cast<float>(compressedBytesSent.load()) / static_cast<float>(raw);
}

float NetPeer::GetReceiveCompressionRatio() const
{
    const std::uint32_t raw = rawBytesReceived.load();
    return raw == 0 ? 0.0f : static_cast<float>(decompressedBytesReceived.load()) / static_cast<float>(raw);
}

void NetPeer::AddPlugin(PluginInterface* plugin)
{
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (!plugin || std::find(plugins.begin(), plugins.end(), plugin) != plugins.end())
            return;
        plugins.push_back(plugin);
    }
    plugin->OnAdded(this);
}

void NetPeer::RemovePlugin(PluginInterface* plugin)
{
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        auto it = std::find(plugins.begin(), plugins.end(), plugin);
        if (!plugin || it == plugins.end())
            return;
        *it = plugins.back();
        plugins.pop_back();
    }
    plugin->OnRemoved(this);
}

void NetPeer::SetRouter(RouterInterface* newRouter)
{
    router.store(newRouter);
}

void NetPeer::ClearRouter(RouterInterface* oldRouter)
{
    RouterInterface* expected = oldRouter;
    router.compare_exchange_strong(expected, nullptr);
}

void NetPeer::ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    simMaxSendBPS = maxSendBPS;
    simMinExtraPing = minExtraPing;
    simExtraPingVariance = extraPingVariance;
    if (remoteSystemList)
        for (unsigned i = 0; i < maxPeers.load(); ++i)
            remoteSystemList[i].reliabilityLayer.ApplyNetworkSimulator(maxSendBPS, minExtraPing, extraPingVariance);
}

bool NetPeer::IsNetworkSimulatorActive() const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    return simMaxSendBPS > 0 || simMinExtraPing != 0 || simExtraPingVariance != 0;
}

TransportStatistics* NetPeer::GetTrafficStatistics(PlayerID playerId)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // The sum of a stopped peer is the last one made.
    if (!remoteSystemList || !IsActive())
        return playerId == UNASSIGNED_PLAYER_ID ? &statisticsResult : nullptr;
    if (playerId != UNASSIGNED_PLAYER_ID) {
        RemoteSystem* system = FindRemoteSystem(playerId, false, false);
        if (!system)
            return nullptr;
        statisticsResult = system->reliabilityLayer.GetStatistics();
        return &statisticsResult;
    }
    // Every counter from messagesInSendBuffer through deliveryQueueSize is summed; the rate and
    // the start time stay the first record's.
    constexpr std::size_t kSummed =
        (offsetof(TransportStatistics, deliveryQueueSize) + sizeof(std::uint32_t)) / sizeof(std::uint32_t);
    bool first = true;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        if (!remoteSystemList[i].active)
            continue;
        const TransportStatistics record = remoteSystemList[i].reliabilityLayer.GetStatistics();
        if (first) {
            statisticsResult = record;
            first = false;
            continue;
        }
        std::uint32_t sum[kSummed];
        std::uint32_t add[kSummed];
        std::memcpy(sum, &statisticsResult, sizeof sum);
        std::memcpy(add, &record, sizeof add);
        for (std::size_t k = 0; k < kSummed; ++k)
            sum[k] += add[k];
        std::memcpy(&statisticsResult, sum, sizeof sum);
    }
    return &statisticsResult;
}

// ---------------------------------------------------------------------------------------------
// Addresses

unsigned NetPeer::GetNumberOfAddresses()
{
    char addresses[10][16] = {};
    SocketLayer::GetLocalAddresses(addresses);
    unsigned count = 0;
    while (count < 10 && addresses[count][0])
        ++count;
    return count;
}

const char* NetPeer::GetLocalIP(unsigned index)
{
    thread_local char addresses[10][16];
    std::memset(addresses, 0, sizeof addresses);
    SocketLayer::GetLocalAddresses(addresses);
    return addresses[std::min(index, 9u)];
}

const char* NetPeer::PlayerIDToDottedIP(PlayerID playerId) const
{
    return playerId.FormatAddress(false);
}

void NetPeer::IPToPlayerID(const char* host, std::uint16_t remotePort, PlayerID* playerId)
{
    if (!host)
        return;
    playerId->SetBinaryAddress(host);
    playerId->Port = remotePort;
}

bool NetPeer::ResolveTarget(const char* host, char dotted[16])
{
    if (!host || !host[0])
        return false;
    in_addr address{};
    const bool looksDotted = host[0] >= '0' && host[0] <= '2';
    if (looksDotted && inet_pton(AF_INET, host, &address) == 1) {
        formatDotted(address.s_addr, dotted);
    } else {
        // A name, or digits that are no address: resolve it rather than let it become the
        // all-ones (broadcast) address.
        const char* resolved = SocketLayer::ResolveHostName(host);
        if (!resolved || inet_pton(AF_INET, resolved, &address) != 1)
            return false;
        formatDotted(address.s_addr, dotted);
    }
    return address.s_addr != INADDR_NONE;
}

PlayerID NetPeer::GetExternalID(PlayerID target) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    PlayerID inactiveAnswer = UNASSIGNED_PLAYER_ID;
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        if (target != UNASSIGNED_PLAYER_ID && system.playerId != target)
            continue;
        if (system.active)
            return system.externalAddress;
        inactiveAnswer = system.externalAddress;
    }
    return inactiveAnswer;
}

// ---------------------------------------------------------------------------------------------
// Slots

NetPeer::RemoteSystem* NetPeer::FindRemoteSystem(PlayerID target, bool fromUpdateThread, bool onlyActive) const
{
    if (target == UNASSIGNED_PLAYER_ID || !remoteSystemList)
        return nullptr;
    if (fromUpdateThread) {
        const int index = GetIndexFromPlayerID(target, true);
        return index < 0 ? nullptr : &remoteSystemList[index];
    }
    RemoteSystem* inactive = nullptr;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        RemoteSystem& system = remoteSystemList[i];
        if (system.playerId != target)
            continue;
        if (system.active)
            return &system;
        if (!inactive)
            inactive = &system;
    }
    return onlyActive ? nullptr : inactive;
}

int NetPeer::GetIndexFromPlayerID(PlayerID target, bool fromUpdateThread) const
{
    if (target == UNASSIGNED_PLAYER_ID || !remoteSystemList)
        return -1;
    if (fromUpdateThread) {
        auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), target,
                                   [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
        if (it == remoteSystemLookup.end() || it->playerId != target)
            return -1;
        return static_cast<int>(it->index);
    }
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    for (unsigned i = 0; i < maxPeers.load(); ++i)
        if (remoteSystemList[i].active && remoteSystemList[i].playerId == target)
            return static_cast<int>(i);
    return -1;
}

PlayerID NetPeer::GetPlayerIDFromIndex(int index)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // A freed slot keeps its last state; it names nobody.
    if (!remoteSystemList || index < 0 || index >= maxPeers.load() || !remoteSystemList[index].active ||
        remoteSystemList[index].state != RS_CONNECTED)
        return UNASSIGNED_PLAYER_ID;
    return remoteSystemList[index].playerId;
}

NetPeer::RemoteSystem* NetPeer::AddRemoteSystem(PlayerID address, RemoteSystemState state)
{
    RemoteSystem* system = nullptr;
    for (unsigned i = 0; i < maxPeers.load() && !system; ++i)
        if (!remoteSystemList[i].active)
            system = &remoteSystemList[i];
    if (!system)
        return nullptr;
    const std::uint32_t now = nowMs();
    system->playerId = address;
    system->active = true;
    ReliabilityLayer& layer = system->reliabilityLayer;
    layer.SetSplitProgressInterval(static_cast<std::uint32_t>(splitProgressInterval.load()));
    layer.SetUnreliableTimeout(static_cast<std::uint32_t>(unreliableTimeoutMs.load()));
    layer.SetCipherKey(nullptr);
    layer.SetCaps(reliabilityCaps);
    for (PingSample& sample : system->pingSamples)
        sample = PingSample{};
    system->state = state;
    system->pingWriteIndex = 0;
    system->lowestPing = 65535;
    system->nextPingTime = 0;
    system->initiatedLocally = false;
    system->staticData.Reset();
    system->connectTime = now;
    system->externalAddress = UNASSIGNED_PLAYER_ID;
    system->sessionKeySet = false;
    system->reliableSendTime = now;
    system->rpcRegistry.Clear();
    layer.Reset(true);

    auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), address,
                               [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
    if (it == remoteSystemLookup.end() || it->playerId != address)
        remoteSystemLookup.insert(it, PlayerIDAndIndex{address, static_cast<std::uint32_t>(SlotIndex(system))});
    return system;
}

void NetPeer::DropConnection(PlayerID target, bool sendNotice, bool immediately, std::uint8_t channel)
{
    if (target == UNASSIGNED_PLAYER_ID || !remoteSystemList || stopRequested.load())
        return;
    if (sendNotice) {
        SendDisconnectNotice(target, immediately, channel);
        return;
    }
    if (!immediately) {
        BufferedCommandStruct* command = bufferedCommands.WriteLock();
        *command = BufferedCommandStruct{};
        command->command = 1;
        command->target = target;
        command->orderingChannel = channel;
        bufferedCommands.WriteUnlock();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    RemoteSystem* system = FindRemoteSystem(target, false, true);
    if (!system)
        return;
    system->active = false;
    udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::None);
    for (PluginInterface* plugin : plugins)
        plugin->OnLinkClosed(this, target);
    system->reliabilityLayer.Reset(false);
    auto it = std::lower_bound(remoteSystemLookup.begin(), remoteSystemLookup.end(), target,
                               [](const PlayerIDAndIndex& entry, const PlayerID& id) { return entry.playerId < id; });
    if (it != remoteSystemLookup.end() && it->playerId == target)
        remoteSystemLookup.erase(it);
}

void NetPeer::CloseConnection(PlayerID target, bool sendNotice, std::uint8_t orderingChannel)
{
    DropConnection(target, sendNotice, false, orderingChannel);
}

bool NetPeer::GetConnectionList(PlayerID* systems, std::uint16_t* count) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!remoteSystemList || !IsActive()) {
        *count = 0;
        return false;
    }
    unsigned found = 0;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        if (!remoteSystemList[i].active || remoteSystemList[i].state != RS_CONNECTED)
            continue;
        if (systems && found < *count)
            systems[found] = remoteSystemList[i].playerId;
        ++found;
    }
    *count = static_cast<std::uint16_t>(found);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool NetPeer::Send(const char* data, int length, PacketPriority priority, DeliveryMode reliability,
                   std::uint8_t orderingChannel, PlayerID target, bool broadcast)
{
    if (!data || length < 0)
        return false;
    if (!remoteSystemList || !IsActive())
        return false;
    if (!broadcast && target == UNASSIGNED_PLAYER_ID)
        return false;
    RouterInterface* currentRouter = router.load();
    if (!broadcast && currentRouter && GetIndexFromPlayerID(target, false) < 0)
        return currentRouter->Send(data, static_cast<std::uint32_t>(length) * 8, priority, reliability,
                                   orderingChannel, target);
    QueueSend(data, length * 8, priority, reliability, orderingChannel, target, broadcast, RS_NONE);
    return true;
}

bool NetPeer::Send(BitStream* bitStream, PacketPriority priority, DeliveryMode reliability,
                   std::uint8_t orderingChannel, PlayerID target, bool broadcast)
{
    if (!bitStream || bitStream->GetUsedBitCount() == 0)
        return false;
    if (!remoteSystemList || !IsActive())
        return false;
    if (!broadcast && target == UNASSIGNED_PLAYER_ID)
        return false;
    const char* data = reinterpret_cast<const char*>(bitStream->GetBuffer());
    const int bits = bitStream->GetUsedBitCount();
    RouterInterface* currentRouter = router.load();
    if (!broadcast && currentRouter && GetIndexFromPlayerID(target, false) < 0)
        return currentRouter->Send(data, static_cast<std::uint32_t>(bits), priority, reliability, orderingChannel,
                                   target);
    QueueSend(data, bits, priority, reliability, orderingChannel, target, broadcast, RS_NONE);
    return true;
}

void NetPeer::QueueSend(const char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                        std::uint8_t channel, PlayerID target, bool broadcast, RemoteSystemState stateAfterSend)
{
    BufferedCommandStruct* command = bufferedCommands.WriteLock();
    const int bytes = (bitCount + 7) / 8;
    command->data = new char[static_cast<std::size_t>(std::max(bytes, 1))];
    if (bytes > 0)
        std::memcpy(command->data, data, static_cast<std::size_t>(bytes));
    command->bitCount = bitCount;
    command->priority = priority;
    command->reliability = reliability;
    command->orderingChannel = channel;
    command->target = target;
    command->broadcast = broadcast;
    command->stateAfterSend = stateAfterSend;
    command->command = 0;
    bufferedCommands.WriteUnlock();
}

bool NetPeer::DispatchSend(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                           std::uint8_t channel, PlayerID target, bool broadcast, bool callerBufferMayBeTaken)
{
    const unsigned byteCount = static_cast<unsigned>((bitCount + 7) / 8);
    std::vector<RemoteSystem*> targets;
    if (broadcast) {
        targets.reserve(maxPeers.load());
        for (unsigned i = 0; i < maxPeers.load(); ++i) {
            RemoteSystem& system = remoteSystemList[i];
            if (system.active && system.playerId != target && system.playerId != UNASSIGNED_PLAYER_ID)
                targets.push_back(&system);
        }
    } else {
        RemoteSystem* system = FindRemoteSystem(target, true, true);
        if (system && !isClosing(system->state))
            targets.push_back(system);
    }
    if (targets.empty())
        return false;

    bool taken = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < targets.size(); ++k) {
        ReliabilityLayer& layer = targets[k]->reliabilityLayer;
        if (trackSentBytes.load()) {
            for (unsigned b = 0; b < byteCount; ++b)
                ++sentByteCounts[bytes[b]];
            rawBytesSent += byteCount;
        }
        if (outgoingTree) {
            BitStream encoded(static_cast<int>(std::max(byteCount, 1u)));
            outgoingTree->Encode(bytes, byteCount, &encoded);
            compressedBytesSent += static_cast<std::uint32_t>(encoded.GetByteCount());
            layer.Send(reinterpret_cast<const char*>(encoded.GetBuffer()),
                       static_cast<std::uint32_t>(encoded.GetUsedBitCount()), priority, reliability, channel, true,
                       mtuSize);
        } else {
            const bool give = callerBufferMayBeTaken && !taken && k + 1 == targets.size();
            const bool queued = layer.Send(data, static_cast<std::uint32_t>(bitCount), priority, reliability, channel,
                                           !give, mtuSize);
            if (give && queued)
                taken = true;
        }
        if (isReliable(reliability))
            targets[k]->reliableSendTime = nowMs();
    }
    return taken;
}

void NetPeer::SendNow(const unsigned char* data, int length, PacketPriority priority, DeliveryMode reliability,
                      PlayerID target, bool broadcast, std::uint8_t channel)
{
    DispatchSend(const_cast<char*>(reinterpret_cast<const char*>(data)), length * 8, priority, reliability, channel,
                 target, broadcast, false);
}

void NetPeer::SendRaw(const char* data, int length, PlayerID target)
{
    for (PluginInterface* plugin : plugins)
        plugin->OnRawSend(data, static_cast<std::uint32_t>(length) * 8, target);
    if (socket)
        socket->SendDatagram(data, length, target.BinaryAddress, target.Port);
}

void NetPeer::SendRawFromUserThread(const char* data, int length, PlayerID target)
{
    for (PluginInterface* plugin : plugins)
        plugin->OnRawSend(data, static_cast<std::uint32_t>(length) * 8, target);
    if (externalSocket) {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (socket)
            socket->SendDatagram(data, length, target.BinaryAddress, target.Port);
        return;
    }
    // A buffer of its own per call; the scrambling follows who opened the link to the target.
    SocketLayer::SendDatagram(udpSocket.Handle(), data, length, target.BinaryAddress, target.Port,
                              udpSocket.ScramblesTo(target.BinaryAddress, target.Port));
}

// ---------------------------------------------------------------------------------------------
// Receiving

Packet* NetPeer::Receive()
{
    for (;;) {
        Packet* packet = PollPacket();
        if (!packet)
            return nullptr;
        const bool rpc = (packet->length > 0 && packet->data[0] == ID_RPC) ||
                         (packet->length >= 6 && packet->data[0] == ID_TIMESTAMP && packet->data[5] == ID_RPC);
        if (!rpc)
            return packet;
        HandleRPCPacket(packet->data, static_cast<int>(packet->length), packet->playerId);
        ::DeallocatePacket(packet);
    }
}

void NetPeer::DeallocatePacket(Packet* packet)
{
    ::DeallocatePacket(packet);
}

void NetPeer::RequeuePacket(Packet* packet, bool atHead)
{
    if (!packet)
        return;
    if (atHead)
        packetQueue.PushFront(packet);
    else
        packetQueue.Push(packet);
}

Packet* NetPeer::PollPacket()
{
    if (!IsActive())
        return nullptr;
    for (PluginInterface* plugin : plugins)
        plugin->Update(this);
    for (;;) {
        while (Packet** incoming = incomingPackets.ReadLock()) {
            packetQueue.Push(*incoming);
            incomingPackets.ReadUnlock();
        }
        if (packetQueue.Size() == 0)
            return nullptr;
        Packet* packet = packetQueue.Pop();
        if (packet->length == 0) {
            ::DeallocatePacket(packet);
            continue;
        }
        if (packet->length > 4 && packet->data[0] == ID_TIMESTAMP)
            ShiftIncomingTimestamp(packet->data + 1, packet->playerId);
        if (packet->data[0] == ID_RPC_REPLY) {
            HandleRPCReply(packet->data, packet->length, packet->playerId);
            ::DeallocatePacket(packet);
            continue;
        }
        bool stopped = false;
        for (PluginInterface* plugin : plugins) {
            const PluginReceiveResult result = plugin->OnReceive(this, packet);
            if (result == PLUGIN_DROP) {
                ::DeallocatePacket(packet);
                stopped = true;
                break;
            }
            if (result == PLUGIN_KEEP) {
                stopped = true;
                break;
            }
        }
        if (!stopped)
            return packet;
    }
}

void NetPeer::EnqueueIncoming(Packet* packet)
{
    *incomingPackets.WriteLock() = packet;
    incomingPackets.WriteUnlock();
}

void NetPeer::QueueNotice(std::uint8_t id, PlayerID sender, std::uint16_t senderIndex)
{
    Packet* packet = CreatePacket(1);
    packet->data[0] = id;
    packet->bitCount = 8;
    packet->playerId = sender;
    packet->senderIndex = senderIndex;
    EnqueueIncoming(packet);
}

// ---------------------------------------------------------------------------------------------
// Update cycle

bool NetPeer::RunUpdateCycle()
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!socket || !remoteSystemList)
        return false;
    cycleUs = readClockUs();
    udpSocket.SetServerSide(maxIncomingConnections.load() > 0);

    for (;;) {
        int errorCode = 0;
        const int result = socket->ReceiveDatagram(this, &errorCode);
        if (result > 0)
            continue;
        if (result == -1 && errorCode == -1) {
            ShutDownFromUpdateThread();
            return false;
        }
        break;
    }
    if (stopRequested.load())
        return false;

    while (BufferedCommandStruct* command = bufferedCommands.ReadLock()) {
        if (command->command == 1) {
            DropConnection(command->target, false, true, command->orderingChannel);
        } else {
            const bool taken =
                DispatchSend(command->data, command->bitCount, command->priority, command->reliability,
                             command->orderingChannel, command->target, command->broadcast, true);
            if (!taken)
                delete[] command->data;
            if (command->stateAfterSend != RS_NONE && command->target != UNASSIGNED_PLAYER_ID)
                if (RemoteSystem* system = FindRemoteSystem(command->target, true, true))
                    system->state = command->stateAfterSend;
        }
        command->data = nullptr;
        bufferedCommands.ReadUnlock();
    }

    ProcessRequestedConnections();

    for (unsigned i = 0; i < maxPeers.load(); ++i)
        if (remoteSystemList[i].active)
            UpdateRemoteSystem(remoteSystemList[i]);
    return true;
}

void NetPeer::ShutDownFromUpdateThread()
{
    // The socket is gone: stop. The user's Disconnect (or the destructor) frees the rest, since
    // only the user thread may read the hand-over queues it writes.
    stopRequested.store(true);
}

void NetPeer::ProcessRequestedConnections()
{
    const std::uint32_t now = nowMs();
    RequestedConnectionStruct* firstKept = nullptr;
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        if (!earlier(request->nextAttemptTime, now)) {
            if (!firstKept)
                firstKept = request;
            continue;
        }
        if (request->attempts >= kConnectAttempts || request->target == UNASSIGNED_PLAYER_ID) {
            delete[] request->extraData;
            request->extraData = nullptr;
            if (request->attempts >= kConnectAttempts && request->target != UNASSIGNED_PLAYER_ID &&
                request->actionToTake == kActionConnect)
                QueueNotice(ID_CONNECTION_ATTEMPT_FAILED, request->target, Packet::kNoSlot);
            if (request->target != UNASSIGNED_PLAYER_ID)
                ForgetUnusedLink(request->target);
            if (!firstKept)
                requestedConnections.ReadUnlock();
            else
                request->target = UNASSIGNED_PLAYER_ID;
            continue;
        }
        ++request->attempts;
        request->nextAttemptTime = now + kConnectAttemptIntervalMs;
        const char message[2] = {static_cast<char>(ID_OPEN_CONNECTION_REQUEST), 0};
        SendRaw(message, 2, request->target);
        if (!firstKept)
            firstKept = request;
    }
    if (firstKept)
        requestedConnections.CancelReadLock(firstKept);
}

void NetPeer::ForgetUnusedLink(PlayerID target)
{
    if (!FindRemoteSystem(target, true, true))
        udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::None);
}

int NetPeer::ConsumeRequestedConnections(PlayerID sender,
                                         const std::function<void(RequestedConnectionStruct&)>& answer)
{
    int consumed = 0;
    RequestedConnectionStruct* firstKept = nullptr;
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        if (request->target != sender) {
            if (!firstKept)
                firstKept = request;
            continue;
        }
        if (answer)
            answer(*request);
        ++consumed;
        delete[] request->extraData;
        request->extraData = nullptr;
        if (!firstKept)
            requestedConnections.ReadUnlock();
        else
            request->target = UNASSIGNED_PLAYER_ID;
    }
    if (firstKept)
        requestedConnections.CancelReadLock(firstKept);
    return consumed;
}

bool NetPeer::UpdateRemoteSystem(RemoteSystem& system)
{
    const std::uint32_t now = nowMs();
    ReliabilityLayer& layer = system.reliabilityLayer;
    const PlayerID address = system.playerId;
    const int index = SlotIndex(&system);

    if (system.state == RS_CONNECTED && earlier(system.reliableSendTime, now) &&
        now - system.reliableSendTime > kLostConnectionProbeMs && layer.GetStatistics().messagesWaitingForAck == 0) {
        const unsigned char probe = ID_DETECT_LOST_CONNECTIONS;
        SendNow(&probe, 1, PRIORITY_LOW, DELIVERY_RELIABLE, address);
        system.reliableSendTime = now + layer.GetTimeoutTime();
    }

    layer.Update(socket, address, mtuSize, plugins);

    const RemoteSystemState state = system.state;
    const bool handshaking = state == RS_CONNECT_REQUESTED || state == RS_ANSWERING_REQUEST ||
                             state == RS_UNVERIFIED || state == RS_KEY_PENDING;
    // IsDataWaiting counts only messages still held, so a connection that once held an
    // ordered message back still closes.
    const bool drop = layer.IsConnectionDead() ||
                      ((state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_SENT_SILENT) && !layer.IsDataWaiting()) ||
                      (state == RS_CLOSE_WHEN_ACKED && !layer.AreAcksWaiting()) ||
                      (handshaking && earlier(system.connectTime, now) && now - system.connectTime > kHandshakeTimeoutMs);
    if (drop) {
        if (state == RS_CONNECT_REQUESTED)
            QueueNotice(ID_CONNECTION_ATTEMPT_FAILED, address, static_cast<std::uint16_t>(index));
        else if (state == RS_CONNECTED)
            QueueNotice(ID_CONNECTION_LOST, address, static_cast<std::uint16_t>(index));
        else if (state == RS_CLOSE_WHEN_SENT || state == RS_CLOSE_WHEN_ACKED)
            QueueNotice(ID_DISCONNECTION_NOTIFICATION, address, static_cast<std::uint16_t>(index));
        DropConnection(address, false, true, 0);
        return false;
    }

    if (layer.IsTrafficModified()) {
        QueueNotice(ID_MODIFIED_PACKET, address, static_cast<std::uint16_t>(index));
        return true;
    }

    if (system.state == RS_CONNECTED && earlier(system.nextPingTime, now) &&
        (occasionalPing.load() || system.lowestPing == 65535)) {
        system.nextPingTime = now + kPingIntervalMs;
        SendInternalPing(address, true);
    }

    unsigned char* payload = nullptr;
    while (system.active) {
        const std::uint32_t bits = layer.Receive(&payload);
        if (bits == 0)
            break;
        HandleMessage(system, payload, bits);
    }
    return true;
}

void NetPeer::HandleMessage(RemoteSystem& system, unsigned char* data, std::uint32_t bits)
{
    std::uint32_t length = (bits + 7) / 8;
    if (incomingTree) {
        rawBytesReceived += length;
        BitStream decoded(static_cast<int>(std::max(length * 2, 16u)));
        incomingTree->DecodeToStream(data, length * 8, &decoded);
        delete[] data;
        length = static_cast<std::uint32_t>(decoded.GetByteCount());
        decompressedBytesReceived += length;
        data = new unsigned char[std::max(length, 1u)];
        if (length > 0)
            std::memcpy(data, decoded.GetBuffer(), length);
        bits = length * 8;
    }
    if (length == 0) {
        delete[] data;
        return;
    }

    const PlayerID sender = system.playerId;
    const auto index = static_cast<std::uint16_t>(SlotIndex(&system));
    auto deliver = [&](std::uint32_t bitCount) {
        Packet* packet = WrapPacket(length, data);
        packet->bitCount = bitCount;
        packet->playerId = sender;
        packet->senderIndex = index;
        EnqueueIncoming(packet);
    };

    const std::uint8_t id = data[0];
    if (system.state == RS_UNVERIFIED) {
        if (id == ID_CONNECTION_REQUEST) {
            HandleConnectionRequest(system, data, length);
        } else {
            // Anything but a connection request from an unverified sender.
            const std::uint32_t banMs = system.reliabilityLayer.GetTimeoutTime();
            char dotted[16];
            formatDotted(sender.BinaryAddress, dotted);
            DropConnection(sender, false, true, 0);
            AddToBanList(dotted, banMs);
        }
        delete[] data;
        return;
    }

    switch (id) {
    case ID_CONNECTION_REQUEST:
        if (system.state != RS_CONNECTED)
            HandleConnectionRequest(system, data, length);
        break;
    case ID_NEW_INCOMING_CONNECTION:
        if (length == 7 && (system.state == RS_ANSWERING_REQUEST || system.state == RS_KEY_PENDING ||
                            sender == ownAddress)) {
            system.state = RS_CONNECTED;
            SendInternalPing(sender, true);
            SendStaticDataInternal(sender, true);
            BitStream in(data + 1, 6, false);
            PlayerID external{};
            if (in.Read(external))
                system.externalAddress = external;
            deliver(bits);
            return;
        }
        break;
    case ID_CONNECTED_PONG:
        if (length == 9)
            HandlePong(system, data);
        break;
    case ID_INTERNAL_PING:
        if (length == 5) {
            unsigned char pong[9];
            pong[0] = ID_CONNECTED_PONG;
            std::memcpy(pong + 1, data + 1, 4);
            writeUint32(pong + 5, static_cast<std::uint32_t>(readClockUs() / 1000));
            SendNow(pong, 9, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, sender);
        }
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        system.state = RS_CLOSE_WHEN_ACKED;
        break;
    case ID_RPC_MAPPING:
        ApplyRPCMapping(system.rpcRegistry, data, length);
        break;
    case ID_REQUEST_STATIC_DATA:
        SendStaticDataInternal(sender, true);
        break;
    case ID_RECEIVED_STATIC_DATA:
        system.staticData.Reset();
        system.staticData.Write(data + 1, length - 1);
        deliver(bits);
        return;
    case ID_SECURED_CONNECTION_RESPONSE:
        if (length == 57)
            HandleSecuredConnectionResponse(system, data);
        break;
    case ID_SECURED_CONNECTION_CONFIRMATION:
        if (length == 53)
            HandleSecuredConnectionConfirmation(system, data);
        break;
    case ID_DETECT_LOST_CONNECTIONS:
        break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        if (length == 13) {
            HandleConnectionAccepted(system, data, bits);
            return;
        }
        break;
    default:
        if (id >= ID_RPC) {
            deliver(bits);
            return;
        }
        break;
    }
    delete[] data;
}

// ---------------------------------------------------------------------------------------------
// Datagram entry

void NetPeer::ProcessNetworkPacket(std::uint32_t binaryAddress, std::uint16_t port, char* data, int length)
{
    if (!data || length <= 0)
        return;
    const PlayerID sender{binaryAddress, port};
    const auto bits = static_cast<std::uint32_t>(length) * 8;
    char dotted[16];
    formatDotted(binaryAddress, dotted);
    auto rawReceived = [&] {
        for (PluginInterface* plugin : plugins)
            plugin->OnRawReceive(data, bits, sender);
    };

    if (IsBanned(dotted)) {
        rawReceived();
        const char banned[2] = {static_cast<char>(ID_CONNECTION_BANNED), 0};
        SendRaw(banned, 2, sender);
        return;
    }

    const auto id = static_cast<std::uint8_t>(data[0]);
    if (id == ID_OPEN_CONNECTION_REPLY && length <= 2) {
        rawReceived();
        ConsumeRequestedConnections(sender, [&](RequestedConnectionStruct& request) {
            RemoteSystem* system = FindRemoteSystem(sender, true, true);
            if (!system)
                system = AddRemoteSystem(sender, RS_UNVERIFIED);
            if (!system)
                return;
            system->state = RS_CONNECT_REQUESTED;
            system->initiatedLocally = true;
            unsigned char message[1 + 256];
            message[0] = ID_CONNECTION_REQUEST;
            std::memcpy(message + 1, request.password, request.passwordLength);
            SendNow(message, 1 + request.passwordLength, PRIORITY_SYSTEM, DELIVERY_RELIABLE, sender);
        });
        return;
    }

    if ((id == ID_CONNECTION_ATTEMPT_FAILED || id == ID_NO_FREE_INCOMING_CONNECTIONS || id == ID_CONNECTION_BANNED) &&
        length <= 2) {
        if (ConsumeRequestedConnections(sender, nullptr) > 0) {
            QueueNotice(id, sender, Packet::kNoSlot);
            ForgetUnusedLink(sender);
        }
    } else if (id == ID_OPEN_CONNECTION_REQUEST && length == 2) {
        rawReceived();
        RemoteSystem* system = FindRemoteSystem(sender, true, true);
        // A system that opens a link to us is answered plain from its request on, unless we are
        // opening one to it ourselves.
        if (udpSocket.GetLinkOrigin(sender.BinaryAddress, sender.Port) == UDPDatagramSocket::LinkOrigin::None)
            udpSocket.SetLinkOrigin(sender.BinaryAddress, sender.Port, UDPDatagramSocket::LinkOrigin::OpenedThere);
        if (!system || system->initiatedLocally || system->state == RS_UNVERIFIED) {
            // An unverified slot answers again: the first reply may have been lost.
            if (!system)
                system = AddRemoteSystem(sender, RS_UNVERIFIED);
            const char answer[2] = {static_cast<char>(system ? ID_OPEN_CONNECTION_REPLY : ID_NO_FREE_INCOMING_CONNECTIONS),
                                    0};
            SendRaw(answer, 2, sender);
            if (!system)
                ForgetUnusedLink(sender);
            return;
        }
        if (system->state == RS_CONNECTED || system->state == RS_CLOSE_WHEN_SENT ||
            system->state == RS_CLOSE_WHEN_SENT_SILENT) {
            const char answer[2] = {static_cast<char>(ID_CONNECTION_ATTEMPT_FAILED), 0};
            SendRaw(answer, 2, sender);
        }
    }

    if (RemoteSystem* system = FindRemoteSystem(sender, true, true)) {
        if (system->state == RS_KEY_PENDING && length > 7 && length % 8 == 0)
            system->reliabilityLayer.SetCipherKey(system->sessionKey);
        if (system->reliabilityLayer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, sender, plugins))
            return;
        const bool lateUnconnected =
            ((id == ID_OPEN_CONNECTION_REQUEST || id == ID_OPEN_CONNECTION_REPLY || id == ID_CONNECTION_ATTEMPT_FAILED) &&
             length <= 2) ||
            ((id == ID_PING || id == ID_PING_OPEN_CONNECTIONS || id == ID_PONG) && length > 4) ||
            (id == ID_ADVERTISE_SYSTEM && length <= 399);
        if (!lateUnconnected)
            QueueNotice(ID_MODIFIED_PACKET, sender, static_cast<std::uint16_t>(SlotIndex(system)));
        return;
    }

    rawReceived();
    if (length > kMaxUnconnectedDatagramBytes) {
        AddToBanList(dotted, kOversizeBanMs);
        return;
    }
    if ((id == ID_PING || id == ID_PING_OPEN_CONNECTIONS) && length == 5) {
        if (id == ID_PING || AllowIncomingConnections())
            AnswerUnconnectedPing(sender, data);
        return;
    }
    if ((id == ID_PONG && length >= 5 && length <= 404) || (id == ID_ADVERTISE_SYSTEM && length >= 2 && length <= 401)) {
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(length));
        std::memcpy(packet->data, data, static_cast<std::size_t>(length));
        packet->playerId = sender;
        EnqueueIncoming(packet);
    }
}

// ---------------------------------------------------------------------------------------------
// Handshake

bool NetPeer::Connect(const char* host, std::uint16_t remotePort, const char* password, int passwordLength)
{
    if (!host || !IsActive() || !socket)
        return false;
    char dotted[16];
    if (!ResolveTarget(host, dotted))
        return false;
    if ((std::strcmp(dotted, "127.0.0.1") == 0 || std::strcmp(dotted, "0.0.0.0") == 0) &&
        remotePort == ownAddress.Port)
        return false;
    int length = password ? std::clamp(passwordLength, 0, kMaxPasswordBytes) : 0;
    return SendConnectionRequest(dotted, remotePort, password, length);
}

bool NetPeer::SendConnectionRequest(const char* host, std::uint16_t port, const char* password, int length)
{
    PlayerID target{};
    IPToPlayerID(host, port, &target);
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (FindRemoteSystem(target, false, true))
            return false;
    }
    NET_ASSERT(length >= 0 && length <= 256);
    RequestedConnectionStruct* request = requestedConnections.WriteLock();
    *request = RequestedConnectionStruct{};
    request->target = target;
    request->nextAttemptTime = static_cast<std::uint32_t>(readClockUs() / 1000);
    request->attempts = 0;
    request->actionToTake = kActionConnect;
    if (length > 0)
        std::memcpy(request->password, password, static_cast<std::size_t>(length));
    request->passwordLength = static_cast<std::uint8_t>(length);
    // From the first request on, the target's datagrams arrive plain and ours go scrambled.
    udpSocket.SetLinkOrigin(target.BinaryAddress, target.Port, UDPDatagramSocket::LinkOrigin::OpenedHere);
    requestedConnections.WriteUnlock();
    return true;
}

std::uint16_t NetPeer::CountIncomingConnections() const
{
    if (!remoteSystemList || stopRequested.load())
        return 0;
    std::uint16_t count = 0;
    for (unsigned i = 0; i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        if (system.active && !system.initiatedLocally && system.state == RS_CONNECTED)
            ++count;
    }
    return count;
}

bool NetPeer::AllowIncomingConnections() const
{
    return CountIncomingConnections() < maxIncomingConnections.load();
}

void NetPeer::HandleConnectionRequest(RemoteSystem& system, const unsigned char* data, std::uint32_t length)
{
    if (!AllowIncomingConnections()) {
        const unsigned char refusal = ID_NO_FREE_INCOMING_CONNECTIONS;
        SendNow(&refusal, 1, PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
        return;
    }
    if (length - 1 != requiredPasswordLength ||
        std::memcmp(data + 1, requiredPassword, requiredPasswordLength) != 0) {
        const unsigned char refusal = ID_INVALID_PASSWORD;
        SendNow(&refusal, 1, PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
        return;
    }
    system.state = RS_ANSWERING_REQUEST;
    if (usingSecurity)
        SendSecuredConnectionResponse(system.playerId);
    else
        AcceptConnectionRequest(system, nullptr);
}

void NetPeer::RegenerateCookieSecret()
{
    std::memcpy(previousCookieSecret, cookieSecret, sizeof cookieSecret);
    for (int i = 0; i < 5; ++i)
        writeUint32(cookieSecret + 4 * i, NextSecretRandom());
    cookieExpiry = nowMs() + kCookieLifetimeMs;
}

void NetPeer::SendSecuredConnectionResponse(PlayerID target)
{
    if (earlier(cookieExpiry, nowMs()))
        RegenerateCookieSecret();
    unsigned char message[57];
    message[0] = ID_SECURED_CONNECTION_RESPONSE;
    SecuredHandshake::ComputeCookie(target, cookieSecret, message + 1);
    std::uint32_t exponent = 0;
    rsaKey.GetPublicKey(exponent, message + 25);
    writeUint32(message + 21, exponent);
    SendNow(message, 57, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, target);
}

void NetPeer::HandleSecuredConnectionResponse(RemoteSystem& system, const unsigned char* data)
{
    if (system.state != RS_CONNECT_REQUESTED)
        return;
    const unsigned char* cookie = data + 1;
    const unsigned char* exponentBytes = data + 21;
    const unsigned char* modulus = data + 25;
    const auto index = static_cast<std::uint16_t>(SlotIndex(&system));
    auto refuse = [&] {
        QueueNotice(ID_RSA_PUBLIC_KEY_MISMATCH, system.playerId, index);
        system.state = RS_CLOSE_WHEN_SENT_SILENT;
    };
    if (usingSecurity && !keysGeneratedLocally &&
        (std::memcmp(exponentBytes, presetPublicE, 4) != 0 || std::memcmp(modulus, presetPublicN, 32) != 0)) {
        refuse();
        return;
    }
    // A key that cannot be genuine (modulus zero, even or too small, exponent below 3) is refused
    // before any arithmetic runs on it.
    unsigned char message[53];
    std::uint8_t key[SecuredHandshake::kSessionKeyLength];
    if (!SecuredHandshake::ClientAnswer(cookie, readUint32(exponentBytes), modulus, message + 21, key)) {
        refuse();
        return;
    }
    std::memcpy(system.sessionKey, key, sizeof key);
    system.sessionKeySet = true;
    std::memset(key, 0, sizeof key);
    message[0] = ID_SECURED_CONNECTION_CONFIRMATION;
    std::memcpy(message + 1, cookie, 20);
    SendNow(message, 53, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, system.playerId);
}

void NetPeer::HandleSecuredConnectionConfirmation(RemoteSystem& system, const unsigned char* data)
{
    std::uint8_t cookie[SecuredHandshake::kCookieLength];
    SecuredHandshake::ComputeCookie(system.playerId, cookieSecret, cookie);
    if (std::memcmp(cookie, data + 1, sizeof cookie) != 0) {
        SecuredHandshake::ComputeCookie(system.playerId, previousCookieSecret, cookie);
        if (std::memcmp(cookie, data + 1, sizeof cookie) != 0)
            return;
    }
    std::uint8_t key[SecuredHandshake::kSessionKeyLength];
    if (!SecuredHandshake::ServerSessionKey(rsaKey, cookie, data + 21, key))
        return;
    AcceptConnectionRequest(system, key);
    std::memset(key, 0, sizeof key);
}

void NetPeer::AcceptConnectionRequest(RemoteSystem& system, const std::uint8_t* key)
{
    BitStream out(16);
    out.Write(static_cast<std::uint8_t>(ID_CONNECTION_REQUEST_ACCEPTED));
    out.Write(system.playerId);
    out.Write(static_cast<std::uint16_t>(GetIndexFromPlayerID(system.playerId, true)));
    out.Write(acceptanceWord.load());
    SendNow(out.GetBuffer(), out.GetByteCount(), PRIORITY_SYSTEM, DELIVERY_RELIABLE, system.playerId);
    system.sessionKeySet = key != nullptr;
    if (key) {
        std::memcpy(system.sessionKey, key, sizeof system.sessionKey);
        system.state = RS_KEY_PENDING;
    }
}

void NetPeer::HandleConnectionAccepted(RemoteSystem& system, unsigned char* data, std::uint32_t /*bits*/)
{
    const PlayerID sender = system.playerId;
    if (!(system.state == RS_CONNECT_REQUESTED || system.state == RS_ANSWERING_REQUEST || allowIPMigration.load())) {
        SendDisconnectNotice(sender, true, 0);
        delete[] data;
        return;
    }
    BitStream in(data + 1, 12, false);
    PlayerID external{};
    std::uint16_t slot = 0;
    in.Read(external);
    in.Read(slot);
    system.externalAddress = external;
    const bool wasAnswering = system.state == RS_ANSWERING_REQUEST;
    system.state = RS_CONNECTED;
    if (!wasAnswering)
        system.reliabilityLayer.SetCipherKey(system.sessionKeySet ? system.sessionKey : nullptr);

    Packet* packet = WrapPacket(13, data);
    packet->bitCount = 104;
    packet->playerId = sender;
    packet->senderIndex = static_cast<std::uint16_t>(GetIndexFromPlayerID(sender, true));
    EnqueueIncoming(packet);

    BitStream out(8);
    out.Write(static_cast<std::uint8_t>(ID_NEW_INCOMING_CONNECTION));
    out.Write(sender);
    SendNow(out.GetBuffer(), out.GetByteCount(), PRIORITY_SYSTEM, DELIVERY_RELIABLE, sender);
    if (!wasAnswering) {
        SendInternalPing(sender, true);
        SendStaticDataInternal(sender, true);
    }
}

void NetPeer::SendDisconnectNotice(PlayerID target, bool immediately, std::uint8_t channel)
{
    const unsigned char notice = ID_DISCONNECTION_NOTIFICATION;
    if (immediately) {
        SendNow(&notice, 1, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, target, false, channel);
        if (RemoteSystem* system = FindRemoteSystem(target, true, true))
            system->state = RS_CLOSE_WHEN_SENT;
    } else {
        QueueSend(reinterpret_cast<const char*>(&notice), 8, PRIORITY_LOW, DELIVERY_RELIABLE_ORDERED, channel, target,
                  false, RS_CLOSE_WHEN_SENT);
    }
}

// ---------------------------------------------------------------------------------------------
// Pings and clocks

void NetPeer::SendInternalPing(PlayerID target, bool immediately)
{
    if (!IsActive())
        return;
    unsigned char ping[5];
    ping[0] = ID_INTERNAL_PING;
    writeUint32(ping + 1, static_cast<std::uint32_t>(readClockUs() / 1000));
    if (immediately)
        SendNow(ping, 5, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, target);
    else
        Send(reinterpret_cast<const char*>(ping), 5, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, 0, target, false);
}

void NetPeer::Ping(PlayerID target)
{
    SendInternalPing(target, false);
}

void NetPeer::HandlePong(RemoteSystem& system, const unsigned char* data)
{
    const std::uint32_t sentTime = readUint32(data + 1);
    const std::uint32_t remoteTime = readUint32(data + 5);
    const auto now = static_cast<std::uint32_t>(readClockUs() / 1000);
    const std::uint32_t roundTrip = earlier(sentTime, now) ? now - sentTime : 0;
    PingSample& sample = system.pingSamples[system.pingWriteIndex];
    const std::uint32_t old = sample.roundTripMs;
    if (!(old == 0 || (roundTrip < 3 * old && roundTrip <= 1199)))
        return;
    sample.roundTripMs = static_cast<std::uint16_t>(roundTrip);
    sample.clockOffset = remoteTime - (sentTime + now) / 2;
    if (system.lowestPing == 65535 || system.lowestPing > roundTrip)
        system.lowestPing = static_cast<std::uint16_t>(roundTrip);
    system.reliabilityLayer.SetPing(roundTrip);
    system.pingWriteIndex = (system.pingWriteIndex + 1) % kPingSamples;
}

int NetPeer::GetAveragePing(PlayerID playerId)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    if (!system)
        return -1;
    int sum = 0;
    int count = 0;
    for (const PingSample& sample : system->pingSamples) {
        if (sample.roundTripMs == 65535)
            break;
        sum += sample.roundTripMs;
        ++count;
    }
    return count == 0 ? -1 : sum / count;
}

int NetPeer::GetLastPing(PlayerID playerId) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    if (!system)
        return -1;
    const std::uint32_t last = system->pingWriteIndex == 0 ? kPingSamples - 1 : system->pingWriteIndex - 1;
    return system->pingSamples[last].roundTripMs;
}

int NetPeer::GetLowestPing(PlayerID playerId) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    return system ? system->lowestPing : -1;
}

std::uint32_t NetPeer::GetBestClockDifferential(PlayerID address) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* system = FindRemoteSystem(address, false, true);
    if (!system)
        return 0;
    std::uint32_t best = 0;
    std::uint32_t bestRoundTrip = 65535;
    for (const PingSample& sample : system->pingSamples) {
        if (sample.roundTripMs == 65535)
            break;
        if (sample.roundTripMs < bestRoundTrip) {
            bestRoundTrip = sample.roundTripMs;
            best = sample.clockOffset;
        }
    }
    return best;
}

void NetPeer::ShiftIncomingTimestamp(unsigned char* timeBytes, PlayerID sender)
{
    writeUint32(timeBytes, readUint32(timeBytes) - GetBestClockDifferential(sender));
}

// ---------------------------------------------------------------------------------------------
// Static data

BitStream* NetPeer::GetSystemStaticData(PlayerID playerId)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (playerId == ownAddress)
        return &localStaticData;
    RemoteSystem* system = FindRemoteSystem(playerId, false, false);
    return system ? &system->staticData : nullptr;
}

void NetPeer::SetSystemStaticData(PlayerID playerId, const char* data, int length)
{
    if (!data || length <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    BitStream* target = nullptr;
    if (playerId == ownAddress) {
        target = &localStaticData;
    } else if (RemoteSystem* system = FindRemoteSystem(playerId, false, true)) {
        target = &system->staticData;
    }
    if (!target)
        return;
    target->Reset();
    target->Write(data, static_cast<unsigned>(length));
}

void NetPeer::SendStaticDataTo(PlayerID target)
{
    SendStaticDataInternal(target, false);
}

void NetPeer::SendStaticDataInternal(PlayerID target, bool immediately)
{
    std::vector<unsigned char> message;
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        message.resize(1 + static_cast<std::size_t>(localStaticData.GetByteCount()));
        message[0] = ID_RECEIVED_STATIC_DATA;
        if (message.size() > 1)
            std::memcpy(message.data() + 1, localStaticData.GetBuffer(), message.size() - 1);
    }
    const bool broadcast = target == UNASSIGNED_PLAYER_ID;
    if (immediately)
        SendNow(message.data(), static_cast<int>(message.size()), PRIORITY_SYSTEM, DELIVERY_RELIABLE, target,
                broadcast);
    else
        Send(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()), PRIORITY_SYSTEM,
             DELIVERY_RELIABLE, 0, target, broadcast);
}

// ---------------------------------------------------------------------------------------------
// Ban list, unconnected pings and advertising

void NetPeer::AddToBanList(const char* address, std::uint32_t milliseconds)
{
    if (!address || !address[0] || std::strlen(address) > 15)
        return;
    std::uint32_t expiry = 0;
    if (milliseconds != 0) {
        expiry = static_cast<std::uint32_t>(readClockUs() / 1000) + milliseconds;
        if (expiry == 0)
            expiry = 1; // 0 means never
    }
    banListMutex.Lock();
    for (BanEntry* entry : banList) {
        if (std::strcmp(entry->address, address) == 0) {
            entry->expiry = expiry;
            banListMutex.Unlock();
            return;
        }
    }
    banListMutex.Unlock();
    auto* entry = new BanEntry{};
    std::strcpy(entry->address, address);
    entry->expiry = expiry;
    banListMutex.Lock();
    banList.push_back(entry);
    banListMutex.Unlock();
}

void NetPeer::RemoveFromBanList(const char* address)
{
    if (!address || !address[0] || std::strlen(address) > 15)
        return;
    BanEntry* removed = nullptr;
    banListMutex.Lock();
    for (std::size_t i = 0; i < banList.size(); ++i) {
        if (std::strcmp(banList[i]->address, address) == 0) {
            removed = banList[i];
            banList[i] = banList.back();
            banList.pop_back();
            break;
        }
    }
    banListMutex.Unlock();
    delete removed;
}

void NetPeer::ClearBanList()
{
    banListMutex.Lock();
    for (BanEntry* entry : banList)
        delete entry;
    banList.clear();
    banListMutex.Unlock();
}

bool NetPeer::IsBanned(const char* address)
{
    if (!address || !address[0] || std::strlen(address) >= 16)
        return false;
    const auto now = static_cast<std::uint32_t>(readClockUs() / 1000);
    bool banned = false;
    banListMutex.Lock();
    for (std::size_t i = 0; i < banList.size() && !banned;) {
        BanEntry* entry = banList[i];
        if (entry->expiry != 0 && earlier(entry->expiry, now)) {
            banList[i] = banList.back();
            banList.pop_back();
            delete entry;
            continue;
        }
        for (int c = 0;; ++c) {
            if (entry->address[c] == address[c]) {
                if (address[c] == '\0') {
                    banned = true;
                    break;
                }
                continue;
            }
            banned = entry->address[c] != '\0' && address[c] != '\0' && entry->address[c] == '*';
            break;
        }
        ++i;
    }
    banListMutex.Unlock();
    return banned;
}

void NetPeer::Ping(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections)
{
    char dotted[16];
    if (!host || !IsActive() || !ResolveTarget(host, dotted))
        return;
    unsigned char message[5];
    message[0] = onlyReplyOnAcceptingConnections ? ID_PING_OPEN_CONNECTIONS : ID_PING;
    writeUint32(message + 1, static_cast<std::uint32_t>(readClockUs() / 1000));
    PlayerID target{};
    IPToPlayerID(dotted, remotePort, &target);
    SendRawFromUserThread(reinterpret_cast<const char*>(message), 5, target);
}

void NetPeer::SetOfflinePingResponse(const char* data, std::uint32_t length)
{
    NET_ASSERT(length < kMaxOfflinePingResponse);
    offlinePingMutex.Lock();
    offlinePingResponse.Reset();
    if (data && length > 0)
        offlinePingResponse.Write(data, length);
    offlinePingMutex.Unlock();
}

void NetPeer::AnswerUnconnectedPing(PlayerID sender, const char* data)
{
    char pong[5 + kMaxOfflinePingResponse];
    pong[0] = static_cast<char>(ID_PONG);
    std::memcpy(pong + 1, data + 1, 4);
    offlinePingMutex.Lock();
    const int extra = offlinePingResponse.GetByteCount();
    std::memcpy(pong + 5, offlinePingResponse.GetBuffer(), static_cast<std::size_t>(extra));
    offlinePingMutex.Unlock();
    SendRaw(pong, 5 + extra, sender);
}

void NetPeer::AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength)
{
    if (!IsActive() || !host)
        return;
    NET_ASSERT(dataLength >= 0 && dataLength <= 400);
    char dotted[16];
    if (!ResolveTarget(host, dotted))
        return;
    char message[1 + 400];
    message[0] = static_cast<char>(ID_ADVERTISE_SYSTEM);
    int length = 2;
    if (dataLength < 1 || !data) {
        message[1] = 0;
    } else {
        std::memcpy(message + 1, data, static_cast<std::size_t>(dataLength));
        length = 1 + dataLength;
    }
    PlayerID target{};
    IPToPlayerID(dotted, remotePort, &target);
    SendRawFromUserThread(message, length, target);
}

// ---------------------------------------------------------------------------------------------
// Remote procedure calls

namespace {

constexpr std::size_t kMaxRPCNameLength = 256; // characters, the terminator not counted
constexpr int kRPCNameLimit = 256;             // characters with the terminator, as encoded
constexpr std::uint32_t kUnreliableReplyWaitMs = 1500;
constexpr unsigned kReplyPollMs = 30;

bool usableName(const char* name)
{
    return name && name[0] != '\0';
}

} // namespace

void NetPeer::RegisterRPC(const char* name, RPCHandler handler)
{
    if (!usableName(name) || !handler)
        return;
    rpcRegistry.Add(name, handler);
}

void NetPeer::RegisterMemberRPC(const char* name, MemberRPCHandler handler)
{
    if (!usableName(name) || !handler)
        return;
    rpcRegistry.AddMember(name, handler);
}

void NetPeer::UnregisterRPC(const char* name)
{
    if (!usableName(name))
        return;
    rpcRegistry.Remove(name);
}

RPCRegistry* NetPeer::GetRPCRegistry(PlayerID playerId)
{
    if (playerId == UNASSIGNED_PLAYER_ID)
        return &rpcRegistry;
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    RemoteSystem* system = FindRemoteSystem(playerId, false, true);
    return system ? &system->rpcRegistry : nullptr;
}

bool NetPeer::CallRPC(const char* name, BitStream* arguments, PacketPriority priority, DeliveryMode reliability,
                      std::uint8_t orderingChannel, PlayerID target, bool broadcast, bool addTimestamp,
                      NetworkID object, BitStream* replyStream)
{
    const char* data = arguments ? reinterpret_cast<const char*>(arguments->GetBuffer()) : nullptr;
    const auto bits = arguments ? static_cast<std::uint32_t>(arguments->GetUsedBitCount()) : 0u;
    return CallRPC(name, data, bits, priority, reliability, orderingChannel, target, broadcast, addTimestamp, object,
                   replyStream);
}

bool NetPeer::CallRPC(const char* name, const char* data, std::uint32_t bitLength, PacketPriority priority,
                      DeliveryMode reliability, std::uint8_t orderingChannel, PlayerID target, bool broadcast,
                      bool addTimestamp, NetworkID object, BitStream* replyStream)
{
    if (!name || std::strlen(name) > kMaxRPCNameLength)
        return false;
    if (bitLength > 0 && !data)
        return false;
    if (replyStream) {
        // Claims the one reply state; a second blocking call while one waits is refused.
        std::lock_guard<std::mutex> replyLock(replyMutex);
        if (waitingForReply.load())
            return false;
    }

    // Address and announced index of every target, read under the lock that the update thread
    // holds while it stores a mapping.
    struct Target {
        PlayerID address;
        std::uint8_t index;
    };
    std::vector<Target> targets;
    bool routed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        if (remoteSystemList && IsActive()) {
            if (broadcast) {
                for (unsigned i = 0; i < maxPeers.load(); ++i) {
                    const RemoteSystem& system = remoteSystemList[i];
                    if (system.active && system.playerId != target)
                        targets.push_back({system.playerId, system.rpcRegistry.GetIndexFromName(name)});
                }
            } else {
                const int slot = GetIndexFromPlayerID(target, false);
                if (slot >= 0 && !isClosing(remoteSystemList[slot].state))
                    targets.push_back({target, remoteSystemList[slot].rpcRegistry.GetIndexFromName(name)});
                else if (router.load())
                    routed = true;
            }
        }
    }
    if (targets.empty() && !routed)
        return false;
    if (routed)
        targets.push_back({target, RPCRegistry::kNoIndex});

    for (const Target& to : targets) {
        BitStream message;
        if (addTimestamp) {
            message.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
            message.Write(CurrentTimeMs());
        }
        message.Write(static_cast<std::uint8_t>(ID_RPC));
        if (to.index == RPCRegistry::kNoIndex) {
            message.WriteOneBit();
            StringCompressor::Instance()->EncodeString(name, kRPCNameLimit, &message);
        } else {
            message.WriteZeroBit();
            message.WritePacked(to.index);
        }
        message.Write(replyStream != nullptr);
        message.WritePacked(bitLength);
        if (object == UNASSIGNED_NETWORK_ID) {
            message.WriteZeroBit();
        } else {
            message.WriteOneBit();
            message.Write(object);
        }
        if (bitLength > 0)
            message.AppendBits(reinterpret_cast<const unsigned char*>(data), static_cast<int>(bitLength), false);
        else
            message.WritePacked(std::uint32_t{0});

        if (routed) {
            RouterInterface* currentRouter = router.load();
            if (!currentRouter)
                return false;
            currentRouter->Send(reinterpret_cast<const char*>(message.GetBuffer()),
                                static_cast<std::uint32_t>(message.GetUsedBitCount()), priority, reliability,
                                orderingChannel, target);
        } else {
            Send(&message, priority, reliability, orderingChannel, to.address, false);
        }
    }

    if (!replyStream)
        return true;
    {
        std::lock_guard<std::mutex> replyLock(replyMutex);
        if (waitingForReply.load())
            return false; // another thread's blocking call got in first
        this->replyStream = replyStream;
        replyFrom = target;
        replyFromBroadcast = broadcast;
        waitingForReply.store(true);
    }
    return WaitForReply(target, reliability, routed, broadcast);
}

bool NetPeer::WaitForReply(PlayerID target, DeliveryMode reliability, bool routed, bool broadcast)
{
    const bool reliable = isReliable(reliability);
    // An unreliable call's reply may never come: wait three average round trips at most.
    const std::int64_t start = static_cast<std::int64_t>(GetUptimeMs());
    const std::int64_t stop = target == UNASSIGNED_PLAYER_ID
                                  ? start + kUnreliableReplyWaitMs
                                  : start + 3 * static_cast<std::int64_t>(GetAveragePing(target));
    while (waitingForReply.load() &&
           (reliable || static_cast<std::int64_t>(GetUptimeMs()) - start < stop - start)) {
        SleepMilliseconds(kReplyPollMs);
        if (!routed && !IsValidSendTarget(target, broadcast))
            break;
    }
    std::lock_guard<std::mutex> replyLock(replyMutex);
    const bool replied = !waitingForReply.load();
    waitingForReply.store(false);
    replyStream = nullptr;
    return replied;
}

bool NetPeer::IsValidSendTarget(PlayerID target, bool broadcast) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        if (system.active && system.state == RS_CONNECTED && (system.playerId == target) != broadcast)
            return true;
    }
    return false;
}

void NetPeer::HandleRPCReply(const unsigned char* data, std::uint32_t length, PlayerID sender)
{
    std::lock_guard<std::mutex> replyLock(replyMutex);
    if (!waitingForReply.load() || !replyStream || length == 0)
        return;
    if ((sender == replyFrom) == replyFromBroadcast)
        return;
    replyStream->Write(data + 1, length - 1);
    waitingForReply.store(false);
}

bool NetPeer::HasActiveSystem(PlayerID address) const
{
    return GetIndexFromPlayerID(address, false) >= 0;
}

bool NetPeer::GetFirstSystemAddress(PlayerID& address) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (!remoteSystemList || maxPeers.load() == 0)
        return false;
    address = remoteSystemList[0].playerId;
    return true;
}

void NetPeer::QueueMessage(const BitStream& message, PacketPriority priority, DeliveryMode reliability,
                           std::uint8_t channel, PlayerID target, bool broadcast)
{
    if (!remoteSystemList || !IsActive())
        return;
    QueueSend(reinterpret_cast<const char*>(message.GetBuffer()), message.GetUsedBitCount(), priority, reliability,
              channel, target, broadcast, RS_NONE);
}

bool NetPeer::HandleRPCPacket(const unsigned char* data, int length, PlayerID sender)
{
    if (!data || length < 1)
        return false;
    BitStream in(data, static_cast<unsigned>(length), false);
    in.SkipBits(8);
    if (data[0] == ID_TIMESTAMP) {
        // The time was converted on the way in; the call's own id follows it.
        if (length < 6)
            return false;
        in.SkipBits(40);
    }

    bool nameEncoded = false;
    if (!in.Read(nameEncoded))
        return false;
    std::uint8_t index = RPCRegistry::kNoIndex;
    if (nameEncoded) {
        char name[kRPCNameLimit];
        if (!StringCompressor::Instance()->DecodeString(name, kRPCNameLimit, &in))
            return false;
        index = rpcRegistry.GetIndexFromName(name);
    } else if (!in.ReadPacked(index)) {
        return false;
    }
    bool blocking = false;
    std::uint32_t argBits = 0;
    bool hasObject = false;
    NetworkID object = UNASSIGNED_NETWORK_ID;
    if (!in.Read(blocking) || !in.ReadPacked(argBits) || !in.Read(hasObject) || (hasObject && !in.Read(object)))
        return false;
    if (index == RPCRegistry::kNoIndex)
        return false;
    const RPCEntry* entry = rpcRegistry.GetEntryAt(index);
    if (!entry)
        return false;
    // A plain handler called with an object, or a member handler without one: the caller and we
    // disagree on the function; drop it rather than call a member handler with no object.
    if (hasObject != entry->isMember)
        return false;

    if (nameEncoded && HasActiveSystem(sender)) {
        BitStream mapping;
        mapping.Write(static_cast<std::uint8_t>(ID_RPC_MAPPING));
        StringCompressor::Instance()->EncodeString(entry->name, kRPCNameLimit, &mapping);
        mapping.WritePacked(index);
        QueueMessage(mapping, PRIORITY_HIGH, DELIVERY_UNRELIABLE, 0, sender, false);
    }

    BitStream reply;
    RPCInvocation invocation{nullptr, argBits, sender, this, &reply};
    // Sized from the declared count only once the message is known to hold that many bits.
    std::unique_ptr<unsigned char[]> args;
    if (argBits > 0) {
        if (static_cast<std::int64_t>(argBits) > in.GetBitsRemaining())
            return false;
        args.reset(new unsigned char[(argBits + 7) / 8]);
        if (!in.ExtractBits(args.get(), static_cast<int>(argBits), false))
            return false;
        invocation.args = args.get();
    }

    if (entry->isMember) {
        if (void* target = NetworkIDGenerator::FindObject(object))
            entry->memberHandler(target, &invocation);
    } else {
        entry->handler(&invocation);
    }

    if (blocking) {
        BitStream answer;
        answer.Write(static_cast<std::uint8_t>(ID_RPC_REPLY));
        answer.Write(reply.GetBuffer(), static_cast<unsigned>(reply.GetByteCount()));
        Send(&answer, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, sender, false);
    }
    return true;
}

void NetPeer::ApplyRPCMapping(RPCRegistry& registry, const unsigned char* data, std::uint32_t length)
{
    if (!data || length < 1)
        return;
    BitStream in(data, length, false);
    in.SkipBits(8);
    char name[kRPCNameLimit - 1];
    std::uint8_t index = RPCRegistry::kNoIndex;
    if (!StringCompressor::Instance()->DecodeString(name, sizeof name, &in) || !in.ReadPacked(index))
        return;
    if (name[0] == '\0' || index == RPCRegistry::kNoIndex)
        return;
    registry.AddAtIndex(name, index);
}

} // namespace Net
