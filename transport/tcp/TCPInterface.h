// A small TCP endpoint with a thread of its own.
#pragma once
#include "Clock.h"
#include "Packet.h"
#include "PlayerID.h"
#include "SingleProducerConsumer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Net {

// A small TCP endpoint with a thread of its own: it can listen, open outgoing connections, and
// move raw byte blocks between the user's thread and the sockets. What one read returns is one
// packet; nothing is framed. Only one user thread may use an interface.
//
// What a peer makes us hold is bounded per connection: output it does not take (the connection
// is closed past the output limit) and input the user has not given back yet, counted with what
// each received block costs beyond its bytes (the connection is not read while it holds the
// input limit, so the peer waits). The number of connections is bounded too: past the
// connection limit new ones are refused.
//
// Every connection has a serial of its own (never 0, never given twice by one interface), which
// tells apart connections from the same address and port: one that ended and the one that came
// after it. Where an operation takes a serial, 0 means any connection of that address and port.
class TCPInterface {
    struct Connection;

public:
    using Clock = std::function<NetTime()>;

    static constexpr std::uint64_t kDefaultOutputLimit = 1 << 20;
    static constexpr std::uint32_t kDefaultInputLimit = 64 * 1024;
    static constexpr std::uint32_t kDefaultSendTimeLimitMs = 5000;
    static constexpr std::uint32_t kDefaultConnectionLimit = 64;
    // What a received block holds beyond its bytes: its queue element, its NUL and the two
    // allocations' headers and rounding. Counted against the input limit with the bytes.
    static constexpr std::uint32_t kBlockOverhead = 128;
    // After an accept fails for want of descriptors or memory, the listening socket rests this long.
    static constexpr NetTime kAcceptBackoffMs = 100;

    // Received bytes the user keeps after giving their packet back (a copy, say): they count
    // against the input limit of the connection they came from until set lower or the hold is
    // destroyed, so the user may give packets back at once and free each connection's input on
    // its own. A hold must not outlive its interface.
    class InputHold {
    public:
        InputHold() = default;
        ~InputHold() { Set(0); }
        InputHold(const InputHold&) = delete;
        InputHold& operator=(const InputHold&) = delete;
        void Set(std::uint32_t bytes);
        std::uint32_t Bytes() const { return held; }

    private:
        friend class TCPInterface;
        TCPInterface* owner = nullptr;
        std::shared_ptr<Connection> connection;
        std::uint32_t held = 0;
    };

    TCPInterface();
    ~TCPInterface();
    TCPInterface(const TCPInterface&) = delete;
    TCPInterface& operator=(const TCPInterface&) = delete;

    // False when already started, or when the listening socket or the thread cannot be made (the
    // interface is then stopped again). A maxIncomingConnections of 0 makes no listening socket;
    // otherwise it is the listen backlog. bindAddress, dotted, limits the listening socket to one
    // local address; null listens on every local address.
    bool Start(std::uint16_t port, std::uint16_t maxIncomingConnections, const char* bindAddress = nullptr);
    // Waits for the thread to end, then closes every socket and empties every queue; packets
    // taken with Receive and not given back are freed too. Never call it from the thread.
    void Stop();
    // Blocking: resolves host, connects, hands the connection to the thread. UNASSIGNED_PLAYER_ID
    // on any failure or when the interface is not running.
    PlayerID Connect(const char* host, std::uint16_t remotePort);
    // Copies the bytes for the thread; UNASSIGNED_PLAYER_ID sends to every connection. Dropped
    // when not started, when no such connection exists, or without bytes. A connection whose
    // unsent output would pass the output limit gets no more and is closed (reported lost).
    void Send(const char* data, std::uint32_t length, PlayerID playerId, std::uint64_t serial = 0);
    // The next received block (length bytes and a NUL behind them), or null.
    Packet* Receive();
    // Gives back a packet from Receive; packets go back in the order they were taken.
    void DeallocatePacket(Packet* packet);
    // Makes hold count for the connection the packet (taken, not yet given back) came from; what
    // it held for another connection moves along.
    void BindHold(const Packet* packet, InputHold& hold);
    // The serial of the connection a packet (taken, not yet given back) came from; else 0.
    std::uint64_t SerialOf(const Packet* packet) const;
    // Ends the connection once what was sent to it has been handed to the socket.
    void CloseConnection(PlayerID playerId, std::uint64_t serial = 0);
    // Accepted connections and ended ones (of either kind), each reported once, with the
    // connection's serial when asked for; else UNASSIGNED_PLAYER_ID. Outgoing connections from
    // Connect are not reported as new. A connection's blocks are queued before its loss.
    PlayerID PollNewConnection(std::uint64_t* serial = nullptr);
    PlayerID PollLostConnection(std::uint64_t* serial = nullptr);

    // How long output may wait, from when a connection's socket stopped taking bytes, before
    // that connection is closed and reported lost (milliseconds).
    void SetSendTimeLimit(std::uint32_t ms) { sendTimeLimitMs.store(ms, std::memory_order_relaxed); }
    // Unsent bytes one connection may have before it is closed.
    void SetOutputLimit(std::uint64_t bytes) { outputLimit.store(bytes, std::memory_order_relaxed); }
    // What one connection may hold of received input not yet given back (blocks with their
    // overhead, and holds) past which the connection is not read. At least 1 (0 is taken as 1):
    // a connection holding nothing is always read, one block of up to 8,096 bytes at a time.
    void SetInputLimit(std::uint32_t bytes)
    {
        inputLimit.store(std::max<std::uint32_t>(bytes, 1), std::memory_order_relaxed);
    }
    // Connections past which new ones are accepted and closed at once; 0 means no limit. A
    // connection that ended counts until what it left (blocks, holds) is given back.
    void SetConnectionLimit(std::uint32_t connections) { connectionLimit.store(connections, std::memory_order_relaxed); }
    // The time the send time limit is judged by; set before Start.
    void SetClock(Clock newClock) { clock = newClock ? std::move(newClock) : Clock(GetUptimeMs); }
    // What the connections hold now: bytes sent and not yet written to a socket, and received
    // input not yet given back (blocks with their overhead, and holds; also of ended connections).
    std::uint64_t UnsentOutputBytes() const;
    std::uint64_t HeldInputBytes() const;
    // The port the listening socket is bound to (useful after Start with port 0); 0 when none.
    std::uint16_t GetListenPort() const;

private:
    // Connections not yet freed (ended ones still referred to included) and the input they hold.
    struct Totals {
        std::atomic<std::uint32_t> connections{0};
        std::atomic<std::uint64_t> heldInput{0};
    };
    struct Connection {
        explicit Connection(std::shared_ptr<Totals> totals);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        // Changes what the connection holds; true when that took it from the limit to below it.
        bool changeHeld(std::int64_t bytes, std::uint32_t limit);

        std::shared_ptr<Totals> totals;
        int socket = -1;
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        std::uint64_t serial = 0; // connections made later have higher numbers
        std::atomic<std::uint64_t> unsentOutput{0};
        std::atomic<std::uint32_t> heldInput{0};
        std::atomic<bool> overLimit{false}; // set by Send; the thread then ends the connection
        // The thread's: output not yet taken by the socket, and since when the socket refuses it.
        std::string output;
        std::size_t outputStart = 0;
        bool stalled = false;
        NetTime stalledSince = 0;
    };

    struct OutgoingBlock {
        unsigned char* data = nullptr;
        std::uint32_t length = 0;
        PlayerID target = UNASSIGNED_PLAYER_ID;
        std::uint64_t targetSerial = 0; // 0: any connection of the target
        std::uint64_t lastSerial = 0;   // only connections that existed at Send take the block
    };
    // A connection named by its address and port and its serial (0: any of that address and port).
    struct ConnectionName {
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        std::uint64_t serial = 0;
        bool names(const Connection& connection) const
        {
            return connection.playerId == playerId && (serial == 0 || connection.serial == serial);
        }
    };
    struct IncomingBlock {
        Packet packet{};
        std::shared_ptr<Connection> from; // whose held input the block counts in
    };

    void updateLoop();
    void acceptOne();
    void addConnection(std::shared_ptr<Connection> connection);
    void endConnection(std::size_t index);
    bool readConnection(const std::shared_ptr<Connection>& from);
    bool flushOutput(Connection& connection);
    std::shared_ptr<Connection> newConnection(int socket);
    void takeOutgoing();
    void closeRequested();
    void endFailing();
    void drainQueues();
    static PlayerID takeNotice(DataStructures::SingleProducerConsumer<ConnectionName>& queue, std::uint64_t* serial);
    void wake();
    std::uint64_t sumOverConnections(std::uint64_t (*count)(const Connection&)) const;

    std::atomic<bool> connectionPending{false};
    std::atomic<bool> isStarted{false};
    std::atomic<bool> threadRunning{false};
    int listenSocket = -1;
    int wakeEvent = -1; // Send, a close and given-back input cut the thread's wait short
    NetTime acceptRestsUntil = 0; // the thread's
    bool acceptResting = false;
    // The thread changes the list under the mutex; Send and the byte counts read it under it.
    mutable std::mutex connectionsMutex;
    std::vector<std::shared_ptr<Connection>> connections;
    std::uint64_t lastSerial = 0;
    std::atomic<std::uint32_t> sendTimeLimitMs{kDefaultSendTimeLimitMs};
    std::atomic<std::uint64_t> outputLimit{kDefaultOutputLimit};
    std::atomic<std::uint32_t> inputLimit{kDefaultInputLimit};
    std::atomic<std::uint32_t> connectionLimit{kDefaultConnectionLimit};
    std::shared_ptr<Totals> totals = std::make_shared<Totals>();
    Clock clock = GetUptimeMs;

    DataStructures::SingleProducerConsumer<OutgoingBlock> outgoingMessages;
    DataStructures::SingleProducerConsumer<IncomingBlock> incomingMessages;
    DataStructures::SingleProducerConsumer<ConnectionName> newConnections;
    DataStructures::SingleProducerConsumer<ConnectionName> lostConnections;
    DataStructures::SingleProducerConsumer<ConnectionName> requestedCloseConnections;
    DataStructures::SingleProducerConsumer<std::shared_ptr<Connection>> newRemoteClients;
    std::deque<IncomingBlock*> takenPackets; // user side: taken with Receive, not yet given back
};

} // namespace Net
