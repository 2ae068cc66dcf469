// TCPInterface: its thread, listening, connecting, and moving byte blocks to and from the sockets.
#include "tcp/TCPInterface.h"

#include "NetAssert.h"
#include "SocketLayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace Net {

namespace {

// The most one read can deliver. A longer message arrives as several packets, and nothing here
// joins them.
constexpr int kReadBufferBytes = 8096;
// With nothing ready the loop waits this long and then up to kIdleSleepMs more, so about 75 ms can
// pass before it looks at isStarted or the send time limit again, unless it is woken.
constexpr int kPollTimeoutMs = 25;
constexpr unsigned kIdleSleepMs = 50;
// An output buffer that held more than this after a burst gives its memory back once empty.
constexpr std::size_t kKeptOutputCapacity = 64 * 1024;
// A heap allocation's header and rounding, as counted for received blocks.
constexpr std::uint32_t kAllocationOverhead = 32;

// Errors after which accepting again at once fails the same way.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

// Counted from construction to destruction, not while listed: a connection waiting in the queue,
// or kept alive by a packet or a hold after it ended, still counts toward the connection limit.
TCPInterface::Connection::Connection(std::shared_ptr<Totals> shared) : totals(std::move(shared))
{
    totals->connections.fetch_add(1);
}

TCPInterface::Connection::~Connection()
{
    // Returns whatever was still charged, so packets dropped without DeallocatePacket do not stay
    // in the shared total.
    totals->heldInput.fetch_sub(heldInput.load());
    totals->connections.fetch_sub(1);
}

// Adds to or takes from the input charged to this connection and to the total. Returns true only
// for the change that brings it from the limit or above to below it, so the thread is woken once:
// with a limit of 1000, going from 1050 to 950 reports true, and going on to 850 false.
bool TCPInterface::Connection::changeHeld(std::int64_t bytes, std::uint32_t limit)
{
    // A negative change wraps to a large unsigned number, and adding that subtracts: -100 becomes
    // 4294967196, which turns 500 into 400.
    const auto change = static_cast<std::uint32_t>(bytes);
    const std::uint32_t before = heldInput.fetch_add(change);
    totals->heldInput.fetch_add(static_cast<std::uint64_t>(bytes));
    return bytes < 0 && before >= limit && before + change < limit;
}

// Takes the new size of the hold, not a difference; the charge changes by what lies between the
// old and new size. Without a bound connection nothing is recorded.
void TCPInterface::InputHold::Set(std::uint32_t bytes)
{
    if (!connection || bytes == held)
        return;
    const std::int64_t change = std::int64_t{bytes} - std::int64_t{held};
    held = bytes;
    if (connection->changeHeld(change, owner->inputLimit.load(std::memory_order_relaxed)))
        owner->wake(); // the connection may be read again
}

TCPInterface::TCPInterface() = default;

TCPInterface::~TCPInterface()
{
    Stop();
    drainQueues();
}

// Opens the wake event, then a listening socket if incoming connections are wanted, and starts the
// thread last, once all it uses exists. Returns false if already started or if a step fails.
bool TCPInterface::Start(std::uint16_t port, std::uint16_t maxIncomingConnections, const char* bindAddress)
{
    if (isStarted.load())
        return false;
    // Set before the thread exists, because its loop runs only while this is true.
    isStarted.store(true);
    // A failed start leaves nothing open, so Start may be tried again.
    const auto abandon = [this] {
        if (listenSocket >= 0)
            ::close(listenSocket);
        listenSocket = -1;
        if (wakeEvent >= 0)
            ::close(wakeEvent);
        wakeEvent = -1;
        isStarted.store(false);
        return false;
    };
    // Non-blocking, so neither a wake nor the read that clears it can hold up a thread.
    wakeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeEvent < 0)
        return abandon();

    if (maxIncomingConnections > 0) {
        listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenSocket < 0)
            return abandon();
        // Lets the port be bound again while old connections of an earlier run still linger in the
        // system.
        int reuse = 1;
        ::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // A given address replaces INADDR_ANY. Text that is not a dotted IPv4 address fails the
        // start rather than listening everywhere.
        if ((bindAddress && ::inet_pton(AF_INET, bindAddress, &address.sin_addr) != 1) ||
            ::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
            ::listen(listenSocket, maxIncomingConnections) < 0)
            return abandon();
    }

    acceptResting = false;
    // Set here and not by the new thread; otherwise a Stop right after Start could see false and
    // close descriptors the thread is about to use.
    threadRunning.store(true);
    try {
        // The thread is detached, so threadRunning is the one sign of its end; Stop waits on that
        // instead of joining.
        std::thread(&TCPInterface::updateLoop, this).detach();
    } catch (const std::system_error&) {
        threadRunning.store(false);
        return abandon();
    }
    return true;
}

// Ends the thread first, then closes the sockets and empties the queues. Packets from Receive that
// were not yet deallocated are freed here, so their pointers must not be used afterwards.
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
    ::close(wakeEvent);
    wakeEvent = -1;
    {
        // Other threads may still be summing over the list, so it is emptied under the lock even
        // though the interface's thread is gone.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (const auto& connection : connections)
            ::close(connection->socket);
        connections.clear();
    }
    connectionPending.store(false);
    drainQueues();
}

// Makes the thread's poll return early. Wakes add up in the event's counter and one read clears
// them all, so many calls cost one pass. A failed write is ignored: if the counter is full, the
// event is readable anyway.
void TCPInterface::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeEvent, &one, sizeof one);
}

void TCPInterface::drainQueues()
{
    // Both sides are stopped here: this thread may read every queue.
    for (IncomingBlock* block : takenPackets) {
        delete[] block->packet.data;
        block->packet.data = nullptr;
        // Dropping the last reference runs the connection's destructor, which takes its charge out
        // of the totals.
        block->from.reset();
        incomingMessages.ReadUnlock();
    }
    takenPackets.clear();
    while (IncomingBlock* block = incomingMessages.ReadLock()) {
        delete[] block->packet.data;
        block->packet.data = nullptr;
        block->from.reset();
        incomingMessages.ReadUnlock();
    }
    while (OutgoingBlock* block = outgoingMessages.ReadLock()) {
        delete[] block->data;
        block->data = nullptr;
        outgoingMessages.ReadUnlock();
    }
    // These were connected but never listed, so the loop in Stop did not close their sockets.
    while (std::shared_ptr<Connection>* connection = newRemoteClients.ReadLock()) {
        ::close((*connection)->socket);
        connection->reset();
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

// Resolves and connects on the calling thread, which may block, then hands the socket to the
// interface's thread and waits until it is listed. A Send right after a successful return
// therefore finds the connection.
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

    auto connection = newConnection(s);
    connection->playerId.BinaryAddress = address.sin_addr.s_addr;
    connection->playerId.Port = remotePort;
    // Copied now, because the connection is moved into the queue below.
    const PlayerID playerId = connection->playerId;

    // Set before the connection is queued. The thread clears it after taking the connection, so
    // setting it later could undo that and leave the wait below hanging.
    connectionPending.store(true);
    *newRemoteClients.WriteLock() = std::move(connection);
    newRemoteClients.WriteUnlock();
    wake();
    // Should the thread end meanwhile, Stop closes the queued connection.
    while (connectionPending.load() && threadRunning.load())
        SleepMilliseconds(1);
    // Still pending means the thread ended before it took the connection.
    if (connectionPending.load())
        return UNASSIGNED_PLAYER_ID;
    SleepMilliseconds(30);
    return playerId;
}

// Copies the bytes, so the caller may reuse its buffer at once. UNASSIGNED_PLAYER_ID addresses
// every listed connection. The count is raised here, before the block is queued, so the limit also
// covers what the thread has not picked up. Nothing tells the caller of a refusal: the connection
// is marked, and the thread ends it.
void TCPInterface::Send(const char* data, std::uint32_t length, PlayerID playerId, std::uint64_t serial)
{
    if (!isStarted.load() || !data || length == 0)
        return;
    const std::uint64_t limit = outputLimit.load(std::memory_order_relaxed);
    std::uint64_t upTo = 0;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (const auto& connection : connections) {
            if ((playerId != UNASSIGNED_PLAYER_ID && !ConnectionName{playerId, serial}.names(*connection)) ||
                connection->overLimit.load())
                continue;
            // Only this thread adds to the count; the interface's thread only takes from it.
            const std::uint64_t unsent = connection->unsentOutput.load();
            // With a limit of 1000 and 900 unsent, 100 more still fit, while 200 mark the
            // connection and are not counted.
            if (unsent + length > limit) {
                connection->overLimit.store(true);
                continue;
            }
            connection->unsentOutput.fetch_add(length);
            taken = true;
        }
        // Read under the same lock as the counting. A connection added later has a higher serial
        // and skips this block; if it took the bytes, flushOutput would subtract what was never
        // added.
        upTo = lastSerial;
    }
    // Nobody was counted for the bytes, so queuing them would be useless.
    if (!taken)
        return;
    OutgoingBlock* block = outgoingMessages.WriteLock();
    block->data = new unsigned char[length];
    std::memcpy(block->data, data, length);
    block->length = length;
    block->target = playerId;
    block->targetSerial = serial;
    block->lastSerial = upTo;
    outgoingMessages.WriteUnlock();
    wake();
}

// Never waits; null means nothing has arrived. The packet lives inside its queue slot, which stays
// locked until DeallocatePacket, so each packet must be given back.
Packet* TCPInterface::Receive()
{
    if (!isStarted.load())
        return nullptr;
    IncomingBlock* block = incomingMessages.ReadLock();
    if (!block)
        return nullptr;
    takenPackets.push_back(block);
    return &block->packet;
}

// Packets must come back in the order Receive gave them, because the queue releases its slots from
// the oldest on. Null is ignored.
void TCPInterface::DeallocatePacket(Packet* packet)
{
    if (!packet)
        return;
    const bool inOrder = !takenPackets.empty() && &takenPackets.front()->packet == packet;
    NET_ASSERT(inOrder && "incomingMessages.CheckReadUnlockOrder(packet)");
    IncomingBlock* block = takenPackets.front();
    takenPackets.pop_front();
    // Must equal what readConnection charged, length plus overhead, or the connection's count
    // would drift and its reading stop too early or too late.
    const std::int64_t cost = std::int64_t{block->packet.length} + kBlockOverhead;
    if (block->from->changeHeld(-cost, inputLimit.load(std::memory_order_relaxed)))
        wake(); // the connection may be read again
    block->from.reset();
    delete[] block->packet.data;
    block->packet.data = nullptr;
    // Unlocked last: after this the slot may be filled again by the interface's thread.
    incomingMessages.ReadUnlock();
}

// Moves a hold to the connection a packet came from, so a hold of 300 bytes takes 300 off the old
// connection and adds 300 to the new one. The packet must not have been deallocated yet; otherwise
// the hold stays as it was.
void TCPInterface::BindHold(const Packet* packet, InputHold& hold)
{
    const auto taken = std::find_if(takenPackets.begin(), takenPackets.end(),
                                    [&](const IncomingBlock* block) { return &block->packet == packet; });
    if (taken == takenPackets.end() || hold.connection == (*taken)->from)
        return;
    // Saved first, since Set(0) releases the old charge and clears the size.
    const std::uint32_t bytes = hold.held;
    hold.Set(0);
    hold.owner = this;
    hold.connection = (*taken)->from;
    hold.Set(bytes);
}

// Gives 0 for a packet that is not among those taken and not yet returned.
std::uint64_t TCPInterface::SerialOf(const Packet* packet) const
{
    // Searched from the newest: a packet is usually asked about right after it was taken.
    const auto taken = std::find_if(takenPackets.rbegin(), takenPackets.rend(),
                                    [&](const IncomingBlock* block) { return &block->packet == packet; });
    return taken == takenPackets.rend() ? 0 : (*taken)->from->serial;
}

// Only files a request. The interface's thread closes the socket on a later pass, and
// PollLostConnection then reports it.
void TCPInterface::CloseConnection(PlayerID playerId, std::uint64_t serial)
{
    if (!isStarted.load() || playerId == UNASSIGNED_PLAYER_ID)
        return;
    *requestedCloseConnections.WriteLock() = ConnectionName{playerId, serial};
    requestedCloseConnections.WriteUnlock();
    wake();
}

PlayerID TCPInterface::takeNotice(DataStructures::SingleProducerConsumer<ConnectionName>& queue, std::uint64_t* serial)
{
    const ConnectionName* next = queue.ReadLock();
    if (!next)
        return UNASSIGNED_PLAYER_ID;
    // Copied before the unlock, after which the slot may be overwritten.
    const ConnectionName notice = *next;
    queue.ReadUnlock();
    if (serial)
        *serial = notice.serial;
    return notice.playerId;
}

PlayerID TCPInterface::PollNewConnection(std::uint64_t* serial)
{
    return takeNotice(newConnections, serial);
}

// Each notice is handed out once. Every connection ended while the thread runs gives one, whether
// the peer closed, sending failed, a limit was passed or CloseConnection asked for it; Stop gives
// none.
PlayerID TCPInterface::PollLostConnection(std::uint64_t* serial)
{
    return takeNotice(lostConnections, serial);
}

// The lock keeps the list steady but not the counters, so the sum is a snapshot that may be
// outdated on return.
std::uint64_t TCPInterface::sumOverConnections(std::uint64_t (*count)(const Connection&)) const
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    std::uint64_t total = 0;
    for (const auto& connection : connections)
        total += count(*connection);
    return total;
}

// Includes bytes still waiting in the outgoing queue, since Send counts them before queuing.
std::uint64_t TCPInterface::UnsentOutputBytes() const
{
    return sumOverConnections([](const Connection& c) -> std::uint64_t { return c.unsentOutput.load(); });
}

// Read from the shared total rather than the list, so it also covers ended connections whose
// packets or holds are still out.
std::uint64_t TCPInterface::HeldInputBytes() const
{
    return totals->heldInput.load();
}

std::uint16_t TCPInterface::GetListenPort() const
{
    return listenSocket < 0 ? 0 : SocketLayer::GetLocalPort(listenSocket);
}

std::shared_ptr<TCPInterface::Connection> TCPInterface::newConnection(int socket)
{
    auto connection = std::make_shared<Connection>(totals);
    connection->socket = socket;
    return connection;
}

// Runs on the interface's thread. The serial rises under the lock that Send holds while reading
// it, and tells a new connection from an earlier one with the same address and port.
void TCPInterface::addConnection(std::shared_ptr<Connection> connection)
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    connection->serial = ++lastSerial;
    connections.push_back(std::move(connection));
}

// Unlists the connection under the lock, then reports the loss and closes the socket. The next
// connection moves to this index, so a caller looping over the list must not step on.
void TCPInterface::endConnection(std::size_t index)
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connection = std::move(connections[index]);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    }
    *lostConnections.WriteLock() = ConnectionName{connection->playerId, connection->serial};
    lostConnections.WriteUnlock();
    ::close(connection->socket);
    // The object can outlive its socket in a packet or a hold, and the number may soon belong to
    // another socket.
    connection->socket = -1;
}

// Sends as much as the socket takes now and keeps the rest for later. False means a real send
// error, after which the caller ends the connection; a full socket still gives true.
bool TCPInterface::flushOutput(Connection& connection)
{
    // Never blocks: a peer that does not read must not hold up the others or Stop.
    while (connection.outputStart < connection.output.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which
        // would by default end the process.
        const ssize_t n = ::send(connection.socket, connection.output.data() + connection.outputStart,
                                 connection.output.size() - connection.outputStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            connection.outputStart += static_cast<std::size_t>(n);
            connection.unsentOutput.fetch_sub(static_cast<std::uint64_t>(n));
            // Any progress ends the stall, so a slow reader is timed from its latest refusal and
            // not from the first.
            connection.stalled = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The wait for a reader starts when its socket first refuses bytes.
            if (!connection.stalled) {
                connection.stalled = true;
                connection.stalledSince = clock();
            }
            break;
        }
        return false;
    }
    // Sent bytes are erased only once they pass half of the buffer, so each erase moves fewer
    // bytes than were sent: at 60 of 100 the last 40 move up, at 40 of 100 nothing moves.
    if (connection.outputStart == connection.output.size()) {
        connection.output.clear();
        connection.outputStart = 0;
        if (connection.output.capacity() > kKeptOutputCapacity)
            connection.output.shrink_to_fit();
    } else if (connection.outputStart > connection.output.size() / 2) {
        connection.output.erase(0, connection.outputStart);
        connection.outputStart = 0;
    }
    return true;
}

// Reads the list without the lock, which is sound because only this thread changes it while the
// loop runs; the lock is there for the other threads.
void TCPInterface::takeOutgoing()
{
    while (OutgoingBlock* block = outgoingMessages.ReadLock()) {
        // Exactly the connections Send counted the block for take it.
        for (const auto& connection : connections) {
            const bool target = block->target == UNASSIGNED_PLAYER_ID ||
                                ConnectionName{block->target, block->targetSerial}.names(*connection);
            if (!target || connection->serial > block->lastSerial || connection->overLimit.load())
                continue;
            connection->output.append(reinterpret_cast<const char*>(block->data), block->length);
        }
        delete[] block->data;
        block->data = nullptr;
        outgoingMessages.ReadUnlock();
    }
}

// Runs after takeOutgoing, so bytes queued before the close request are normally in the output by
// now. A name that matches no connection is ignored, for instance if it has already ended.
void TCPInterface::closeRequested()
{
    while (const ConnectionName* closing = requestedCloseConnections.ReadLock()) {
        const ConnectionName target = *closing;
        requestedCloseConnections.ReadUnlock();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (target.names(*connections[i])) {
                // What was sent before the close (a farewell) goes out if the socket takes it now.
                flushOutput(*connections[i]);
                endConnection(i);
                break;
            }
        }
    }
}

// Tries to send for every connection on each pass, so new output usually leaves here without
// waiting for POLLOUT. It ends those over their output limit, those with a send error and those
// whose socket has refused bytes for the whole time limit.
void TCPInterface::endFailing()
{
    const std::uint32_t timeLimit = sendTimeLimitMs.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < connections.size();) {
        Connection& connection = *connections[i];
        // Written first, then judged: a reader is only waited for once its socket refuses bytes.
        bool failed = connection.overLimit.load() || !flushOutput(connection);
        if (!failed && connection.stalled && connection.outputStart < connection.output.size())
            failed = static_cast<NetTime>(clock() - connection.stalledSince) >= timeLimit;
        if (failed) {
            endConnection(i); // the next one moves into its place
            continue;
        }
        ++i;
    }
}

// Takes one connection per pass. Others stay in the backlog, and the next poll reports them again.
void TCPInterface::acceptOne()
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int s = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (s < 0) {
        // Out of descriptors the listening socket stays readable: rest it rather than spin on it,
        // and keep serving the connections there are.
        if (outOfResources(errno)) {
            acceptResting = true;
            acceptRestsUntil = GetUptimeMs() + kAcceptBackoffMs;
        }
        return;
    }
    const std::uint32_t limit = connectionLimit.load(std::memory_order_relaxed);
    // Compares with the shared count, which includes outgoing connections and ended ones that
    // something still refers to.
    if (limit > 0 && totals->connections.load() >= limit) {
        ::close(s); // refused: the backlog is no limit, this is
        return;
    }
    auto connection = newConnection(s);
    connection->playerId.BinaryAddress = address.sin_addr.s_addr;
    // Host byte order, as in Connect, while the address stays in network order; ids from both ways
    // are built alike.
    connection->playerId.Port = ntohs(address.sin_port);
    // Stays valid after the move, because the list owns the connection and only this thread
    // removes it.
    Connection& added = *connection;
    addConnection(std::move(connection));
    *newConnections.WriteLock() = ConnectionName{added.playerId, added.serial};
    newConnections.WriteUnlock();
}

// Turns one read into one packet. False means the connection is over, by the peer's close or an
// error; an interrupted or empty read is neither.
bool TCPInterface::readConnection(const std::shared_ptr<Connection>& from)
{
    Connection& connection = *from;
    static thread_local unsigned char buffer[kReadBufferBytes];
    const ssize_t n = ::recv(connection.socket, buffer, sizeof buffer, 0);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0)
        return false;
    static_assert(sizeof(IncomingBlock) + 2 * sizeof(void*) + 2 * kAllocationOverhead <= kBlockOverhead,
                  "a block's overhead is counted in full");
    const auto count = static_cast<std::uint32_t>(n);
    IncomingBlock* block = incomingMessages.WriteLock();
    // The extra zero byte lets text searches such as those in AwaitReply stop at the end; length
    // does not count it.
    block->packet.data = new unsigned char[count + 1];
    std::memcpy(block->packet.data, buffer, count);
    block->packet.data[count] = 0;
    block->packet.length = count;
    block->packet.bitCount = count * 8;
    block->packet.playerId = connection.playerId;
    block->packet.senderIndex = Packet::kNoSlot;
    block->packet.separateData = true;
    // Charged before the block is handed over, so the refund in DeallocatePacket cannot come
    // first. An increase never reports a crossing, so the limit passed does not matter.
    connection.changeHeld(std::int64_t{count} + kBlockOverhead, 0);
    block->from = from;
    incomingMessages.WriteUnlock();
    return true;
}

// One pass takes over queued sends, new connections and close requests, writes what it can, then
// polls and serves what is ready. Only this thread changes the list while it runs, and it is the
// side that fills the incoming queue.
void TCPInterface::updateLoop()
{
    std::vector<pollfd> watched;
    std::vector<std::shared_ptr<Connection>> polled;
    while (isStarted.load()) {
        takeOutgoing();

        if (std::shared_ptr<Connection>* fresh = newRemoteClients.ReadLock()) {
            addConnection(std::move(*fresh));
            fresh->reset();
            newRemoteClients.ReadUnlock();
            // Cleared only after the connection is listed, because Connect returns on this.
            connectionPending.store(false);
        }

        closeRequested();
        endFailing();

        // The signed difference stays right when a 32-bit clock wraps: with the rest ending at 5
        // and the clock at 4294967290 it is -11, so the rest goes on.
        if (acceptResting && static_cast<std::int32_t>(GetUptimeMs() - acceptRestsUntil) >= 0)
            acceptResting = false;
        // Fixed for the whole pass. acceptOne may change acceptResting, yet the positions in
        // watched must still be read the way they were filled.
        const bool listening = listenSocket >= 0 && !acceptResting;
        const std::uint32_t heldLimit = inputLimit.load(std::memory_order_relaxed);
        watched.clear();
        polled.clear();
        watched.push_back({wakeEvent, POLLIN, 0});
        if (listening)
            watched.push_back({listenSocket, POLLIN, 0});
        for (const auto& connection : connections) {
            // A connection at its input limit is not read, so the socket's buffer fills and TCP
            // slows the peer. Errors and hang-ups are reported even with no events asked for.
            short events = 0;
            if (connection->heldInput.load() < heldLimit)
                events |= POLLIN;
            if (connection->outputStart < connection->output.size())
                events |= POLLOUT;
            watched.push_back({connection->socket, events, 0});
            // Keeps its own references in the order of watched, since connections may be added or
            // removed while the results are handled.
            polled.push_back(connection);
        }
        const int ready = ::poll(watched.data(), watched.size(), kPollTimeoutMs);
        // An interrupted poll leaves no usable results, so the pass starts over.
        if (ready < 0)
            continue;
        if (ready == 0) {
            // Idle: rest, unless the user thread has something for us.
            pollfd rest{wakeEvent, POLLIN, 0};
            ::poll(&rest, 1, kIdleSleepMs);
            // The wake event is not read here, so a wake that cut the rest short is still seen by
            // the next poll.
            continue;
        }
        // Clears all wakes so far. The next pass looks at the queues afterwards, so work queued
        // before this read is not missed.
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wakeEvent, &count, sizeof count);
        }
        std::size_t first = 1;
        if (listening) {
            if (watched[1].revents & POLLIN)
                acceptOne();
            first = 2;
        }
        for (std::size_t k = first; k < watched.size(); ++k) {
            const short revents = watched[k].revents;
            if (revents == 0)
                continue;
            const std::shared_ptr<Connection>& connection = polled[k - first];
            bool alive = !(revents & (POLLERR | POLLNVAL));
            if (alive && (revents & POLLOUT))
                alive = flushOutput(*connection);
            // Reading goes before the hang-up: if a peer sends and closes at once, its last bytes
            // are still delivered, and a later read that returns 0 ends the connection.
            if (alive && (revents & POLLIN))
                alive = readConnection(connection);
            else if (revents & POLLHUP)
                alive = false;
            if (!alive) {
                // Looked up again, because an earlier removal in this pass may have shifted the
                // indexes.
                const auto at = std::find(connections.begin(), connections.end(), connection);
                if (at != connections.end())
                    endConnection(static_cast<std::size_t>(at - connections.begin()));
            }
        }
    }
    // What the thread still refers to is let go before Stop may free the rest.
    polled.clear();
    // The thread's last use of the interface; from here Stop may close the descriptors.
    threadRunning.store(false);
}

} // namespace Net
