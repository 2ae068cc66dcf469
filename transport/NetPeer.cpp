// The peer's lifetime: construction, starting the socket and update thread, and shutting down.

#include "NetPeer.h"

#include "Clock.h"
#include "NetPeerInternal.h"
#include "SocketLayer.h"
#include "StringCompressor.h"
#include "StringTable.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <system_error>

namespace Net {

// Brings a peer up and takes it down, and holds the settings that must be fixed before or changed
// safely during that time. Initialize opens the socket, builds the slot table, clears
// stopRequested and starts the update thread; Disconnect undoes this in an order that lets the
// thread finish before anything it uses is freed. slotMutex guards the table and is taken before
// directoryMutex where both are needed. Connection and cap-raise ids come from one process-wide
// atomic counter that starts at 1, which leaves 0 to mean none.
std::uint64_t NextUniqueId()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

// The default clock counts microseconds of uptime; SetClock can replace it before the start.
NetPeer::NetPeer() : clock([] { return static_cast<std::uint64_t>(GetUptimeUs()); })
{
    StringCompressor::AddReference();
    StringTable::AddReference();
}

NetPeer::~NetPeer()
{
    ClearBanList();
    // A zero duration sends no notices and does not linger. Inside a destructor the call reaches
    // NetPeer's own version, since any derived part is already gone.
    Disconnect(0, 0);
    // Plugins still attached are told the peer is going, so that one ending later leaves it be.
    std::vector<PluginInterface*> attached;
    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        // The list is emptied under the lock and the plugins are called after it is released, so a
        // callback that changes the peer's list cannot disturb the loop.
        attached.swap(plugins);
    }
    for (PluginInterface* plugin : attached) {
        UnlistFromPlugin(plugin);
        plugin->OnRemoved(this);
    }
    StringCompressor::RemoveReference();
    StringTable::RemoveReference();
}

void NetPeer::UseDatagramSocket(DatagramSocket* external, PlayerID address, bool threadWanted)
{
    // Ignored while running, since the update thread may be using the current socket. The external
    // socket stays the caller's, and passing null returns the peer to its own UDP socket.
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
    // Existing slots are changed at once; the null test covers a peer that has no table yet.
    for (unsigned i = 0; remoteSystemList && i < maxPeers.load(); ++i)
        remoteSystemList[i].reliabilityLayer.SetCaps(caps);
}

ReliabilityCaps NetPeer::GetReliabilityCaps() const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    return reliabilityCaps;
}

// Returns the id that LowerReliabilityCapsFor needs to undo this raise, or 0 when no active system
// has that address.
std::uint64_t NetPeer::RaiseReliabilityCapsFor(PlayerID system, const ReliabilityCaps& raise)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    RemoteSystem* remote = FindRemoteSystem(system, false, true);
    if (!remote)
        return 0;
    const std::uint64_t id = NextUniqueId();
    remote->reliabilityLayer.RaiseCaps(id, raise);
    return id;
}

// Does nothing if the system has gone. As ids are not reused, an old id cannot undo a raise made
// for a later connection from the same address.
void NetPeer::LowerReliabilityCapsFor(PlayerID system, std::uint64_t raiseId)
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    if (RemoteSystem* remote = FindRemoteSystem(system, false, true))
        remote->reliabilityLayer.LowerCaps(raiseId);
}

ReliabilityCaps NetPeer::GetReliabilityCapsFor(PlayerID system) const
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    const RemoteSystem* remote = FindRemoteSystem(system, false, true);
    // With no active system at that address, the answer is the peer-wide caps.
    return remote ? remote->reliabilityLayer.GetCaps() : reliabilityCaps;
}

std::uint64_t NetPeer::GetConnectionId(PlayerID system) const
{
    // Free slots can carry the unassigned address, so it is turned away before the search.
    if (system == UNASSIGNED_PLAYER_ID)
        return 0;
    std::lock_guard<std::mutex> lock(directoryMutex);
    for (const SlotEntry& entry : slotDirectory)
        if (entry.active && entry.playerId == system)
            return entry.connectionId;
    return 0;
}

void NetPeer::SetLogFunction(LogFunction log)
{
    std::lock_guard<std::mutex> lock(logMutex);
    logFunction = std::move(log);
}

void NetPeer::Log(const char* format, ...)
{
    // The mutex stays held while the line is written, so lines from the two threads do not mix and
    // the function cannot be replaced midway. It is not recursive: a log function must not log
    // through the same peer.
    std::lock_guard<std::mutex> lock(logMutex);
    va_list arguments;
    va_start(arguments, format);
    WriteLogLine(logFunction, format, arguments);
    va_end(arguments);
}

void NetPeer::SetClock(Clock newClock)
{
    // Initialize copies the clock into each reliability layer, so a change while running would
    // leave the peer and its layers on different times.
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
            // From here on localPort is the port really in use, not the one asked for; it ends up
            // in ownAddress.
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
            // No more can come in than there are slots: a limit of 20 with a table of 8 becomes 8.
            if (maxIncomingConnections.load() > maxConnections)
                maxIncomingConnections.store(maxConnections);
            auto* table = new RemoteSystem[maxConnections];
            for (unsigned i = 0; i < maxConnections; ++i) {
                table[i].reliabilityLayer.SetClock(clock);
                table[i].reliabilityLayer.Reset(true);
                // The simulator settings live in the peer, so those applied before the start reach
                // the new layers here.
                table[i].reliabilityLayer.ApplyNetworkSimulator(simMaxSendBPS, simMinExtraPing, simExtraPingVariance);
            }
            {
                std::lock_guard<std::mutex> directoryLock(directoryMutex);
                remoteSystemList = table;
                slotDirectory.assign(maxConnections, SlotEntry{});
            }
            // Stored after the table is in place, because loops elsewhere use this count as the
            // bound for indexing it.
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
    // The peer counts as active from here. This has to come before the thread starts, as its loop
    // ends as soon as it sees the flag set.
    stopRequested.store(false);

    if (runThread && !updateThreadRunning.load()) {
        try {
            // The thread is detached, so updateThreadRunning is the sole way to learn that it has
            // ended.
            std::thread(UpdateThreadEntry, this).detach();
        } catch (const std::system_error&) {
            // The socket and table already exist when no thread can be created, so the full
            // shutdown releases them.
            Disconnect(0, 0);
            return false;
        }
        // Without this wait, a quick Disconnect could find the flag still false and free the table
        // under a thread that is just starting.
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
        // A negative value skips the sleep, so cycles follow one another without a pause.
        if (sleepMs >= 0)
            SleepMilliseconds(static_cast<unsigned>(sleepMs));
    }
    // Must stay the last use of peer: once the flag is false, Disconnect goes on and the object
    // may be destroyed.
    peer->updateThreadRunning.store(false);
}

// Waits for the update thread to end, so it must not be called from that thread. On a peer that
// never started, the table steps find nothing to do.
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
            // Checked about every 15 ms: with a duration of 40 the wait ends near 45 at the
            // latest, or sooner once no slot is active.
            if (!anyActive || !IsActive() || GetUptimeMs() - start >= blockDurationMs)
                break;
            SleepMilliseconds(15);
        }
    }

    for (PluginInterface* plugin : plugins)
        plugin->OnPeerStopping(this);

    stopRequested.store(true);
    // slotMutex must not be held here: the thread needs it to finish its cycle, and both would
    // wait forever.
    while (updateThreadRunning.load())
        SleepMilliseconds(15);

    {
        std::lock_guard<std::recursive_mutex> lock(slotMutex);
        for (unsigned i = 0; i < maxPeers.load(); ++i) {
            remoteSystemList[i].active = false;
            PublishSlot(remoteSystemList[i]);
            remoteSystemList[i].reliabilityLayer.Reset(false);
        }
        remoteSystemLookup.clear();
        // A count of zero is also what makes the next Initialize build a new table.
        maxPeers.store(0);
    }
    ClearIncoming();
    {
        std::lock_guard<std::mutex> replyLock(replyMutex);
        // Releases a blocking call that is still waiting, since its reply can no longer arrive.
        waitingForReply.store(false);
    }
    // Only the peer's own socket is closed; an external one is just let go, as it belongs to
    // whoever supplied it.
    if (socket == &udpSocket)
        udpSocket.Close();
    socket = nullptr;
    ClearBufferedCommands();
    ClearRequestedConnections();
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    // Both locks are held to the end of the function, so no reader sees the directory and the
    // table disagree or follows a freed pointer.
    std::lock_guard<std::mutex> directoryLock(directoryMutex);
    slotDirectory.clear();
    delete[] remoteSystemList;
    remoteSystemList = nullptr;
}

void NetPeer::ClearIncoming()
{
    // The queue holds bare pointers, so each packet is freed before its entry is released;
    // clearing the queue alone would leak them.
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
        // Nulled before the entry is released, so that no queue entry keeps a pointer to freed
        // memory.
        command->data = nullptr;
        bufferedCommands.ReadUnlock();
    }
    bufferedCommands.Clear();
}

void NetPeer::ClearRequestedConnections()
{
    std::lock_guard<std::recursive_mutex> lock(slotMutex);
    while (RequestedConnectionStruct* request = requestedConnections.ReadLock()) {
        delete[] request->extraData;
        request->extraData = nullptr;
        requestedConnections.ReadUnlock();
    }
    requestedConnections.Clear();
    // Emptied together with the requests it mirrors; a target left behind would still count as
    // having a request queued.
    queuedConnectTargets.clear();
}

} // namespace Net
