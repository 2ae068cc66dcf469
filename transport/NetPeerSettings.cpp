// Settings, tuning and statistics of the peer: security, passwords, limits, MTU and timeouts,
// compression, plugins and router, the network simulator, traffic statistics and local addresses.

#include "NetPeer.h"

#include "NetAssert.h"
#include "NetPeerInternal.h"
#include "RouterInterface.h"
#include "SocketLayer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Settings

void NetPeer::InitializeSecurity(const char* publicE, const char* publicN, const char* privateP, const char* privateQ)
{
    // Security can only be set up while the peer is stopped; a call on an active peer changes
    // nothing and reports nothing.
    if (IsActive())
        return;
    // Each key comes in two halves that are useless alone, so both or neither must be given. The
    // public and the private pair are independent of each other.
    NET_ASSERT((publicE == nullptr) == (publicN == nullptr));
    NET_ASSERT((privateP == nullptr) == (privateQ == nullptr));
    // Cookie secrets and generated keys come from the system's own generator: the shared one
    // may be seeded from a clock (the server facade does), which would make them guessable.
    cycleUs = readClockUs();
    RegenerateCookieSecret();
    usingSecurity = true;
    // With no key from the caller, the peer makes its own pair.
    if (!publicE && !privateP) {
        keysGeneratedLocally = true;
        rsaKey.GenerateKeys();
        return;
    }
    if (publicE) {
        // These are raw key bytes, not strings: the caller's buffers must hold at least the full
        // size of the preset arrays.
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
    // Only the flag is cleared; keys set earlier stay in place.
    if (!IsActive())
        usingSecurity = false;
}

void NetPeer::SetMaximumIncomingConnections(std::uint16_t count)
{
    // This just stores the limit; no connection is closed here when the new count is lower than
    // the number already held.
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
    // A password that is too long is cut to kMaxPasswordBytes without notice. Null or a length of
    // zero or less stores an empty one.
    length = std::min(length, kMaxPasswordBytes);
    if (length > 0)
        std::memcpy(requiredPassword, password, static_cast<std::size_t>(length));
    requiredPasswordLength = static_cast<std::uint8_t>(length);
}

void NetPeer::GetIncomingPassword(char* buffer, int* length)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // A null buffer asks for the length only. Otherwise *length is the buffer's capacity on entry
    // and the number of bytes copied on return, with no terminator added.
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
    // A size out of range is moved to the nearest limit and still answered with true; false only
    // means that the peer is active.
    mtuSize = std::clamp(size, kMinMTU, kMaxMTU);
    return true;
}

void NetPeer::SetTimeoutTime(std::uint32_t timeMs, PlayerID target)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // The value goes to the one system found. It is not kept for later connections, and an unknown
    // target is ignored.
    if (RemoteSystem* system = FindRemoteSystem(target, false, true))
        system->reliabilityLayer.SetTimeoutTime(timeMs);
}

void NetPeer::SetRemoteLayerInterval(int interval)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // The value is kept in the peer and also pushed to every slot, active or not, so slots already
    // allocated follow the change.
    splitProgressInterval.store(interval);
    if (remoteSystemList)
        for (unsigned i = 0; i < maxPeers.load(); ++i)
            remoteSystemList[i].reliabilityLayer.SetSplitProgressInterval(static_cast<std::uint32_t>(interval));
}

void NetPeer::SetRemoteLayerTimeout(int timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // Stored and pushed to all slots in the same way as the split progress interval.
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
    // The counts are copied without a lock, so they are handed out only when the peer is stopped
    // and tracking is on.
    if (IsActive() || !trackSentBytes.load())
        return false;
    std::copy(std::begin(sentByteCounts), std::end(sentByteCounts), frequencies);
    return true;
}

bool NetPeer::BuildCompressionTree(const std::uint32_t frequencies[256], bool forIncoming)
{
    if (IsActive())
        return false;
    // The new tree is complete before it replaces the old one, which the assignment then frees.
    // Each direction has its own tree.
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
    // The total is read once, so the value tested for zero is also the divisor. With 1000 raw
    // bytes and 600 compressed the ratio is 0.6; before anything is sent it is 0.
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
        // Null and a plugin already in the list are refused, so OnAdded is called once per
        // attachment.
        if (!plugin || std::find(plugins.begin(), plugins.end(), plugin) != plugins.end())
            return;
        plugins.push_back(plugin);
    }
    {
        // The plugin keeps its own list of peers under its own mutex. It is taken after slotMutex
        // is released, so this method never holds both.
        std::lock_guard<std::mutex> lock(plugin->attachedMutex);
        plugin->attachedPeers.push_back(this);
    }
    // The callback runs after both locks taken here are released, so the plugin may call back into
    // the peer.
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
        // The last plugin takes the freed place, so removing one can change the order of the
        // others.
        plugins.pop_back();
    }
    UnlistFromPlugin(plugin);
    // By now neither side lists the other. A plugin that was not attached returns above and gets
    // no callback.
    plugin->OnRemoved(this);
}

void NetPeer::UnlistFromPlugin(PluginInterface* plugin)
{
    std::lock_guard<std::mutex> lock(plugin->attachedMutex);
    std::erase(plugin->attachedPeers, static_cast<NetPeerInterface*>(this));
}

void NetPeer::SetRouter(RouterInterface* newRouter)
{
    // The peer does not own the router: the previous one is neither deleted nor told.
    router.store(newRouter);
}

void NetPeer::ClearRouter(RouterInterface* oldRouter)
{
    RouterInterface* expected = oldRouter;
    // The pointer is cleared only if it is still oldRouter. If A was set and then B,
    // ClearRouter(A) leaves B in place.
    router.compare_exchange_strong(expected, nullptr);
}

void NetPeer::ApplyNetworkSimulator(double maxSendBPS, std::uint16_t minExtraPing, std::uint16_t extraPingVariance)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // The settings are kept for IsNetworkSimulatorActive as well as applied to the slots that
    // exist now.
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
    // One setting above its neutral value is enough, so extra ping without a bandwidth limit
    // counts as active.
    return simMaxSendBPS > 0 || simMinExtraPing != 0 || simExtraPingVariance != 0;
}

TransportStatistics* NetPeer::GetTrafficStatistics(PlayerID playerId)
{
    // Each layer publishes its statistics as it goes; only the slot's owner is looked up, so
    // this never waits for the update thread's cycle.
    std::lock_guard<std::mutex> lock(directoryMutex);
    // The sum of a stopped peer is the last one made.
    if (!remoteSystemList || slotDirectory.empty() || !IsActive())
        return playerId == UNASSIGNED_PLAYER_ID ? &statisticsResult : nullptr;
    if (playerId != UNASSIGNED_PLAYER_ID) {
        // The active slot of that system, else the last slot it held.
        const SlotEntry* found = nullptr;
        std::size_t index = 0;
        for (std::size_t i = 0; i < slotDirectory.size(); ++i) {
            if (slotDirectory[i].playerId != playerId)
                continue;
            // An inactive slot is held only until an active one turns up. If slot 2 is inactive
            // and slot 5 active for the same player, 2 is noted first, then 5 replaces it and the
            // search ends.
            if (!found || (slotDirectory[i].active && !found->active)) {
                found = &slotDirectory[i];
                index = i;
            }
            if (found->active)
                break;
        }
        if (!found)
            return nullptr;
        // Every answer shares this one member, so the returned pointer shows new contents after
        // the next call, whichever player that asks for. Callers who need to keep the numbers must
        // copy them.
        statisticsResult = remoteSystemList[index].reliabilityLayer.GetStatistics();
        return &statisticsResult;
    }
    // Every counter from messagesInSendBuffer through deliveryQueueSize is summed; the rate and
    // the start time stay the first record's.
    constexpr std::size_t kSummed =
        (offsetof(TransportStatistics, deliveryQueueSize) + sizeof(std::uint32_t)) / sizeof(std::uint32_t);
    bool first = true;
    for (std::size_t i = 0; i < slotDirectory.size(); ++i) {
        if (!slotDirectory[i].active)
            continue;
        const TransportStatistics record = remoteSystemList[i].reliabilityLayer.GetStatistics();
        if (first) {
            statisticsResult = record;
            first = false;
            continue;
        }
        // The start of the structure is treated as a plain array of 32-bit counters. If
        // deliveryQueueSize sat at offset 40, kSummed would be 44 / 4 = 11. A field of another
        // type or width placed before it would break the sum. Totals wrap at 32 bits.
        std::uint32_t sum[kSummed];
        std::uint32_t add[kSummed];
        std::memcpy(sum, &statisticsResult, sizeof sum);
        std::memcpy(add, &record, sizeof add);
        for (std::size_t k = 0; k < kSummed; ++k)
            sum[k] += add[k];
        // Only the summed part is written back, which leaves the fields behind it as the first
        // record set them.
        std::memcpy(&statisticsResult, sum, sizeof sum);
    }
    return &statisticsResult;
}

// ---------------------------------------------------------------------------------------------
// Addresses

unsigned NetPeer::GetNumberOfAddresses()
{
    // The array starts zeroed, so the first empty text marks the end of the addresses found; ten
    // is the most that can be counted.
    char addresses[10][16] = {};
    SocketLayer::GetLocalAddresses(addresses);
    unsigned count = 0;
    while (count < 10 && addresses[count][0])
        ++count;
    return count;
}

const char* NetPeer::GetLocalIP(unsigned index)
{
    // The storage outlives the call, so the returned pointer stays valid until this thread asks
    // again, and threads do not overwrite each other's result.
    thread_local char addresses[10][16];
    std::memset(addresses, 0, sizeof addresses);
    SocketLayer::GetLocalAddresses(addresses);
    // An index past the table is held to its last row. A row that was not filled reads as an empty
    // string, not null.
    return addresses[std::min(index, 9u)];
}

const char* NetPeer::PlayerIDToDottedIP(PlayerID playerId) const
{
    return playerId.FormatAddress(false);
}

void NetPeer::IPToPlayerID(const char* host, std::uint16_t remotePort, PlayerID* playerId)
{
    // A null host leaves the whole id as it was, the port included.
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
    // A leading 0, 1 or 2 is only a hint. inet_pton must accept the text as well, so a name such
    // as 1host still goes to the resolver.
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
    // The all-ones address is refused on both paths, even when it was typed as 255.255.255.255.
    // dotted has been written by then, so callers must go by the result.
    return address.s_addr != INADDR_NONE;
}

PlayerID NetPeer::GetExternalID(PlayerID target) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    PlayerID inactiveAnswer = UNASSIGNED_PLAYER_ID;
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i) {
        const RemoteSystem& system = remoteSystemList[i];
        // An unassigned target matches every slot, which makes the answer that of the first active
        // system.
        if (target != UNASSIGNED_PLAYER_ID && system.playerId != target)
            continue;
        if (system.active)
            return system.externalAddress;
        // Used only if no active slot matches. Later matches overwrite earlier ones, so the
        // highest matching slot wins.
        inactiveAnswer = system.externalAddress;
    }
    return inactiveAnswer;
}

} // namespace Net
