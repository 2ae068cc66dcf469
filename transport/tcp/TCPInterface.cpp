// TCPInterface: its thread, listening, connecting, and moving byte blocks to and from the sockets.
#include "tcp/TCPInterface.h"

#include "Clock.h"
#include "NetAssert.h"
#include "SocketLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace Net {

namespace {

constexpr int kReadBufferBytes = 8096;
constexpr int kPollTimeoutMs = 25;
constexpr unsigned kIdleSleepMs = 50;
// A stalled send looks at the stop flag this often.
constexpr int kSendPollSliceMs = 25;

PlayerID takeNext(DataStructures::SingleProducerConsumer<PlayerID>& queue)
{
    const PlayerID* next = queue.ReadLock();
    if (!next)
        return UNASSIGNED_PLAYER_ID;
    const PlayerID playerId = *next;
    queue.ReadUnlock();
    return playerId;
}

void freeElement(Packet& element)
{
    delete[] element.data;
    element.data = nullptr;
}

} // namespace

TCPInterface::TCPInterface() = default;

TCPInterface::~TCPInterface()
{
    Stop();
    drainQueues();
}

bool TCPInterface::Start(std::uint16_t port, std::uint16_t maxIncomingConnections, const char* bindAddress)
{
    if (isStarted.load())
        return false;
    isStarted.store(true);
    // A failed start leaves nothing open, so Start may be tried again.
    const auto abandon = [this] {
        if (listenSocket >= 0)
            ::close(listenSocket);
        listenSocket = -1;
        isStarted.store(false);
        return false;
    };

    if (maxIncomingConnections > 0) {
        listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenSocket < 0)
            return abandon();
        int reuse = 1;
        ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if ((bindAddress && ::inet_pton(AF_INET, bindAddress, &address.sin_addr) != 1) ||
            ::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
            ::listen(listenSocket, maxIncomingConnections) < 0)
            return abandon();
    }

    threadRunning.store(true);
    try {
        std::thread(&TCPInterface::updateLoop, this).detach();
    } catch (const std::system_error&) {
        threadRunning.store(false);
        return abandon();
    }
    return true;
}

void TCPInterface::Stop()
{
    if (!isStarted.load())
        return;
    isStarted.store(false);
    // The thread polls the listening socket: close it only once the thread is gone.
    while (threadRunning.load())
        SleepMilliseconds(15);
    if (listenSocket >= 0) {
        ::close(listenSocket);
        listenSocket = -1;
    }
    for (RemoteClient* client : remoteClients) {
        ::close(client->socket);
        delete client;
    }
    remoteClients.clear();
    connectionCount.store(0);
    connectionPending.store(false);
    drainQueues();
}

void TCPInterface::drainQueues()
{
    // Both sides are stopped here: this thread may read every queue.
    for (Packet* packet : takenPackets) {
        freeElement(*packet);
        incomingMessages.ReadUnlock();
    }
    takenPackets.clear();
    while (Packet* packet = incomingMessages.ReadLock()) {
        freeElement(*packet);
        incomingMessages.ReadUnlock();
    }
    while (Packet* packet = outgoingMessages.ReadLock()) {
        freeElement(*packet);
        outgoingMessages.ReadUnlock();
    }
    while (RemoteClient** client = newRemoteClients.ReadLock()) {
        ::close((*client)->socket);
        delete *client;
        newRemoteClients.ReadUnlock();
    }
    while (newConnections.ReadLock())
        newConnections.ReadUnlock();
    while (lostConnections.ReadLock())
        lostConnections.ReadUnlock();
    while (requestedCloseConnections.ReadLock())
        requestedCloseConnections.ReadUnlock();
    incomingMessages.Clear();
    outgoingMessages.Clear();
    newRemoteClients.Clear();
    newConnections.Clear();
    lostConnections.Clear();
    requestedCloseConnections.Clear();
}

PlayerID TCPInterface::Connect(const char* host, std::uint16_t remotePort)
{
    if (!host || !threadRunning.load())
        return UNASSIGNED_PLAYER_ID;

    // Thread-safe resolution: the first IPv4 address of the name.
    const char* resolved = SocketLayer::ResolveHostName(host);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(remotePort);
    if (!resolved || ::inet_pton(AF_INET, resolved, &address.sin_addr) != 1)
        return UNASSIGNED_PLAYER_ID;

    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return UNASSIGNED_PLAYER_ID;
    int result;
    do
        result = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        ::close(s);
        return UNASSIGNED_PLAYER_ID;
    }

    auto* client = new RemoteClient;
    client->socket = s;
    client->playerId.BinaryAddress = address.sin_addr.s_addr;
    client->playerId.Port = remotePort;
    const PlayerID playerId = client->playerId;

    connectionPending.store(true);
    *newRemoteClients.WriteLock() = client;
    newRemoteClients.WriteUnlock();
    // Should the thread end meanwhile, Stop closes the queued connection.
    while (connectionPending.load() && threadRunning.load())
        SleepMilliseconds(1);
    if (connectionPending.load())
        return UNASSIGNED_PLAYER_ID;
    SleepMilliseconds(30);
    return playerId;
}

void TCPInterface::Send(const char* data, std::uint32_t length, PlayerID playerId)
{
    if (!isStarted.load() || connectionCount.load() == 0 || !data || length == 0)
        return;
    Packet* element = outgoingMessages.WriteLock();
    element->data = new unsigned char[length];
    std::memcpy(element->data, data, length);
    element->length = length;
    element->bitCount = length * 8;
    element->playerId = playerId;
    outgoingMessages.WriteUnlock();
}

Packet* TCPInterface::Receive()
{
    if (!isStarted.load())
        return nullptr;
    Packet* packet = incomingMessages.ReadLock();
    if (packet)
        takenPackets.push_back(packet);
    return packet;
}

void TCPInterface::DeallocatePacket(Packet* packet)
{
    if (!packet)
        return;
    const bool inOrder = !takenPackets.empty() && takenPackets.front() == packet;
    NET_ASSERT(inOrder && "incomingMessages.CheckReadUnlockOrder(packet)");
    takenPackets.pop_front();
    freeElement(*packet);
    incomingMessages.ReadUnlock();
}

void TCPInterface::CloseConnection(PlayerID playerId)
{
    if (!isStarted.load() || playerId == UNASSIGNED_PLAYER_ID)
        return;
    *requestedCloseConnections.WriteLock() = playerId;
    requestedCloseConnections.WriteUnlock();
}

PlayerID TCPInterface::PollNewConnection()
{
    return takeNext(newConnections);
}

PlayerID TCPInterface::PollLostConnection()
{
    return takeNext(lostConnections);
}

std::uint16_t TCPInterface::GetListenPort() const
{
    return listenSocket < 0 ? 0 : SocketLayer::GetLocalPort(listenSocket);
}

bool TCPInterface::SendWhole(int socket, const char* data, std::uint32_t length, std::uint32_t timeLimitMs,
                             const std::atomic<bool>& running)
{
    // Blocking writes would freeze the thread on a peer that stops reading, so Stop could never
    // return: wait in slices instead, and give up on that peer after the limit.
    NetTime lastProgress = GetUptimeMs();
    std::uint32_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
            lastProgress = GetUptimeMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (GetUptimeMs() - lastProgress >= timeLimitMs || !running.load())
            return false;
        pollfd waiting{socket, POLLOUT, 0};
        ::poll(&waiting, 1, kSendPollSliceMs);
    }
    return true;
}

void TCPInterface::endConnection(std::size_t index)
{
    RemoteClient* client = remoteClients[index];
    *lostConnections.WriteLock() = client->playerId;
    lostConnections.WriteUnlock();
    ::close(client->socket);
    delete client;
    remoteClients.erase(remoteClients.begin() + static_cast<std::ptrdiff_t>(index));
    connectionCount.store(static_cast<std::uint32_t>(remoteClients.size()));
}

void TCPInterface::writeOutgoing()
{
    while (Packet* element = outgoingMessages.ReadLock()) {
        const char* bytes = reinterpret_cast<const char*>(element->data);
        for (std::size_t i = 0; i < remoteClients.size();) {
            RemoteClient* client = remoteClients[i];
            const bool target = element->playerId == UNASSIGNED_PLAYER_ID || element->playerId == client->playerId;
            if (target && !SendWhole(client->socket, bytes, element->length, sendTimeLimitMs.load(), isStarted)) {
                endConnection(i); // the next one moves into its place
                continue;
            }
            ++i;
        }
        freeElement(*element);
        outgoingMessages.ReadUnlock();
    }
}

void TCPInterface::acceptOne()
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int s = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (s < 0)
        return;
    auto* client = new RemoteClient;
    client->socket = s;
    client->playerId.BinaryAddress = address.sin_addr.s_addr;
    client->playerId.Port = ntohs(address.sin_port);
    remoteClients.push_back(client);
    connectionCount.store(static_cast<std::uint32_t>(remoteClients.size()));
    *newConnections.WriteLock() = client->playerId;
    newConnections.WriteUnlock();
}

void TCPInterface::readConnections(std::vector<short>& pending)
{
    // pending[k] belongs to remoteClients[k] as they stood when the poll set was made; ending a
    // connection shifts both together.
    static thread_local unsigned char buffer[kReadBufferBytes];
    for (std::size_t i = 0; i < remoteClients.size();) {
        const short revents = pending[i];
        if (revents & POLLIN) {
            const ssize_t n = ::recv(remoteClients[i]->socket, buffer, sizeof buffer, 0);
            if (n > 0) {
                Packet* element = incomingMessages.WriteLock();
                element->data = new unsigned char[static_cast<std::size_t>(n) + 1];
                std::memcpy(element->data, buffer, static_cast<std::size_t>(n));
                element->data[n] = 0;
                element->length = static_cast<std::uint32_t>(n);
                element->bitCount = static_cast<std::uint32_t>(n) * 8;
                element->playerId = remoteClients[i]->playerId;
                element->senderIndex = Packet::kNoSlot;
                element->separateData = true;
                incomingMessages.WriteUnlock();
                ++i;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                ++i;
                continue;
            }
        } else if (!(revents & (POLLERR | POLLHUP | POLLNVAL))) {
            ++i;
            continue;
        }
        endConnection(i);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TCPInterface::updateLoop()
{
    std::vector<pollfd> watched;
    std::vector<short> clientEvents;
    while (isStarted.load()) {
        writeOutgoing();

        if (RemoteClient** fresh = newRemoteClients.ReadLock()) {
            remoteClients.push_back(*fresh);
            connectionCount.store(static_cast<std::uint32_t>(remoteClients.size()));
            newRemoteClients.ReadUnlock();
            connectionPending.store(false);
        }

        if (const PlayerID* closing = requestedCloseConnections.ReadLock()) {
            const PlayerID target = *closing;
            requestedCloseConnections.ReadUnlock();
            for (std::size_t i = 0; i < remoteClients.size(); ++i) {
                if (remoteClients[i]->playerId == target) {
                    endConnection(i);
                    break;
                }
            }
        }

        watched.clear();
        if (listenSocket >= 0)
            watched.push_back({listenSocket, POLLIN, 0});
        for (const RemoteClient* client : remoteClients)
            watched.push_back({client->socket, POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), kPollTimeoutMs);
        if (ready < 0)
            continue;
        if (ready == 0) {
            SleepMilliseconds(kIdleSleepMs);
            continue;
        }
        std::size_t first = 0;
        if (listenSocket >= 0) {
            const short listenEvents = watched[0].revents;
            if (listenEvents & POLLIN) {
                acceptOne();
                continue; // connections are read in the next pass
            }
            if (listenEvents & (POLLERR | POLLHUP | POLLNVAL))
                continue;
            first = 1;
        }
        clientEvents.clear();
        for (std::size_t k = first; k < watched.size(); ++k)
            clientEvents.push_back(watched[k].revents);
        readConnections(clientEvents);
    }
    threadRunning.store(false);
}

} // namespace Net
