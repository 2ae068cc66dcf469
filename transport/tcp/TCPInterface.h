// A small TCP endpoint with a thread of its own.
#pragma once
#include "Packet.h"
#include "PlayerID.h"
#include "SingleProducerConsumer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace Net {

// A small TCP endpoint with a thread of its own: it can listen, open outgoing connections, and
// move raw byte blocks between the user's thread and the sockets. What one read returns is one
// packet; nothing is framed. The user's thread and the interface's thread meet only in the
// single-producer/single-consumer queues and the atomic flags, so only one user thread may use
// an interface.
class TCPInterface {
public:
    TCPInterface();
    ~TCPInterface();
    TCPInterface(const TCPInterface&) = delete;
    TCPInterface& operator=(const TCPInterface&) = delete;

    // False when already started, or when the listening socket or the thread cannot be made (the
    // interface then counts as started until Stop). A maxIncomingConnections of 0 makes no
    // listening socket; otherwise it is the listen backlog. bindAddress, dotted, limits the
    // listening socket to one local address; null listens on every local address.
    bool Start(std::uint16_t port, std::uint16_t maxIncomingConnections, const char* bindAddress = nullptr);
    // Waits for the thread to end, then closes every socket and empties every queue; packets
    // taken with Receive and not given back are freed too. Never call it from the thread.
    void Stop();
    // Blocking: resolves host, connects, hands the connection to the thread. UNASSIGNED_PLAYER_ID
    // on any failure or when the interface is not running.
    PlayerID Connect(const char* host, std::uint16_t remotePort);
    // Copies the bytes for the thread; UNASSIGNED_PLAYER_ID sends to every connection. Dropped
    // when not started, when no connection exists, or without bytes.
    void Send(const char* data, std::uint32_t length, PlayerID playerId);
    // The next received block (length bytes and a NUL behind them), or null.
    Packet* Receive();
    // Gives back a packet from Receive; packets go back in the order they were taken.
    void DeallocatePacket(Packet* packet);
    void CloseConnection(PlayerID playerId);
    // Accepted connections and ended ones (of either kind), each reported once; else
    // UNASSIGNED_PLAYER_ID. Outgoing connections from Connect are not reported as new.
    PlayerID PollNewConnection();
    PlayerID PollLostConnection();

    // How long one block may wait for a peer that does not read before that connection is
    // closed and reported lost (milliseconds; 5000 by default).
    void SetSendTimeLimit(std::uint32_t ms) { sendTimeLimitMs.store(ms, std::memory_order_relaxed); }
    // The port the listening socket is bound to (useful after Start with port 0); 0 when none.
    std::uint16_t GetListenPort() const;

    // Writes every byte to a connected stream socket without ever raising SIGPIPE. False when the
    // connection fails, when the peer takes nothing for timeLimitMs, or when running turns false.
    static bool SendWhole(int socket, const char* data, std::uint32_t length, std::uint32_t timeLimitMs,
                          const std::atomic<bool>& running);

private:
    struct RemoteClient {
        int socket = -1;
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
    };

    void updateLoop();
    void acceptOne();
    void readConnections(std::vector<short>& pending);
    void endConnection(std::size_t index);
    void writeOutgoing();
    void drainQueues();

    std::atomic<bool> connectionPending{false};
    std::atomic<bool> isStarted{false};
    std::atomic<bool> threadRunning{false};
    int listenSocket = -1;
    std::vector<RemoteClient*> remoteClients; // the thread's
    std::atomic<std::uint32_t> connectionCount{0};
    std::atomic<std::uint32_t> sendTimeLimitMs{5000};

    DataStructures::SingleProducerConsumer<Packet> outgoingMessages;
    DataStructures::SingleProducerConsumer<Packet> incomingMessages;
    DataStructures::SingleProducerConsumer<PlayerID> newConnections;
    DataStructures::SingleProducerConsumer<PlayerID> lostConnections;
    DataStructures::SingleProducerConsumer<PlayerID> requestedCloseConnections;
    DataStructures::SingleProducerConsumer<RemoteClient*> newRemoteClients;
    std::deque<Packet*> takenPackets; // user side: taken with Receive, not yet given back
};

} // namespace Net
