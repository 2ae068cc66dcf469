// The console transport for plain telnet clients.
#pragma once
#include "console/TransportInterface.h"
#include "tcp/TCPInterface.h"
#include "tcp/TelnetUser.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Net {

// The console transport for plain telnet clients: listens through a TCP interface, echoes what
// users type, edits each user's line and hands every completed line to the console server.
// With a console password set, a user reaches the console server only after typing it as the
// first line; a wrong line closes that user. Everything runs in the console server's thread.
//
// What users make the console hold and do is bounded: each user's received bytes are copied into
// its own buffer as they arrive (that connection is not read further while the buffer holds the
// TCP interface's input limit) and freed as its lines are handed on, a few lines per user in each
// update, in turn with the other users, and no more lines and bytes in one update than the
// update limits; a user whose unsent replies pass the output limit is closed; connections past
// the connection limit are refused.
//
// A user the console server was told of hands on every complete line it sent before its loss is
// reported; one never reported leaves without a trace. Nothing after a close the console asked
// for (a quit) is handed on. Each connection has a record of its own, also when it comes from the
// address and port of one that ended: the console hears the old one's last lines and loss before
// the new one's arrival, and replies to the old one never reach the new one.
class TelnetTransport final : public TransportInterface {
public:
    static constexpr const char* kDefaultListenAddress = kDefaultConsoleListenAddress;
    static constexpr std::uint16_t kListenBacklog = 64;
    static constexpr std::uint32_t kDefaultLinesPerUpdate = 16;
    static constexpr std::uint32_t kDefaultUpdateLineLimit = 64;
    static constexpr std::uint32_t kDefaultUpdateByteLimit = 256 * 1024;

    TelnetTransport();
    ~TelnetTransport();
    TelnetTransport(const TelnetTransport&) = delete;
    TelnetTransport& operator=(const TelnetTransport&) = delete;

    // Local address to listen on, dotted; empty means every local address, null the default.
    // Used by the next Start.
    void SetListenAddress(const char* address);
    // The console password; null or empty means none. Used for users that connect afterwards.
    void SetPassword(const char* password);
    // Unsent reply bytes past which a user is closed (TCPInterface::SetOutputLimit).
    void SetOutputLimit(std::uint64_t bytes);
    // Received bytes held for one user past which that connection is not read
    // (TCPInterface::SetInputLimit; at least 1, 0 is taken as 1).
    void SetInputLimit(std::uint32_t bytes);
    // Connections past which new ones are refused (TCPInterface::SetConnectionLimit).
    void SetConnectionLimit(std::uint32_t connections);
    // Lines one user hands on in one update, that is from one Receive that follows a null one up
    // to the next null one (at least 1).
    void SetLinesPerUpdate(std::uint32_t lines);
    // Lines all users together hand on in one update, and received bytes taken from the
    // connections and sent through the line editors in one (each at least 1): what keeps one
    // update short however many users wait.
    void SetUpdateLimits(std::uint32_t lines, std::uint32_t bytes);
    // What the connections hold now: unsent replies and received bytes not yet handed on.
    std::uint64_t UnsentOutputBytes() const;
    std::uint64_t HeldInputBytes() const;
    // Received bytes waiting in the users' buffers, not yet through their line editors.
    std::uint64_t WaitingInputBytes() const;
    // Users with a record: connected, or gone with lines still to hand on, and not yet polled as lost.
    std::size_t UserCount() const { return remoteClients.size(); }

    bool Start(std::uint16_t port, bool serverMode) override;
    void Stop() override;
    __attribute__((format(printf, 3, 4))) void Send(PlayerID user, const char* format, ...) override;
    void CloseConnection(PlayerID user) override;
    Packet* Receive() override;
    void DeallocatePacket(Packet* packet) override;
    PlayerID PollNewConnection() override;
    PlayerID PollLostConnection() override;
    CommandParserInterface* GetOwnCommandParser() override { return nullptr; }

private:
    struct RemoteUser {
        RemoteUser(PlayerID playerId, std::uint64_t serial) : editor(playerId), connection(serial) {}
        TelnetUser editor;
        std::uint64_t connection; // the TCP interface's serial of its connection
        std::vector<char> input;   // received, not yet through the editor from inputUsed on
        std::size_t inputUsed = 0;
        TCPInterface::InputHold hold; // counts input against the connection's input limit
        std::uint32_t linesThisUpdate = 0;
        bool closing = false; // refused, or closed by the console: what it sends is dropped
        bool gone = false;    // its connection ended; its loss is reported once its lines are handed on
    };

    // Takes what the TCP interface has: connections that came and went, and received blocks.
    void pump();
    void takeBlock(Packet* packet);
    void acceptNewConnections();
    void acceptUser(PlayerID user, std::uint64_t connection);
    void dropUser(std::uint64_t connection);
    void dropInput(RemoteUser& user);
    void compactInput(RemoteUser& user);
    // Reports the loss of gone users with no complete line left.
    void finishGone();
    void checkPassword(RemoteUser& user);
    // The user's next line from its input, echoing what it takes, within this update's byte
    // budget; false when none is complete.
    bool nextLine(RemoteUser& user, std::string& line);
    // The record of a connection, gone or not.
    RemoteUser* findConnection(std::uint64_t connection);
    // The record the console server knows as this user: told of, its loss not yet reported.
    RemoteUser* findKnown(PlayerID user);
    // True when an older connection from the user's address and port still has a record, or its
    // loss is waiting to be polled: the console must hear of that one's end first.
    bool waitsForOlder(const RemoteUser& user) const;
    void sendRaw(const RemoteUser& user, const char* bytes, std::size_t length);

    std::unique_ptr<TCPInterface> tcpInterface;
    std::vector<std::unique_ptr<RemoteUser>> remoteClients;
    std::deque<std::uint64_t> newUsers; // connections for PollNewConnection
    std::deque<PlayerID> lostUsers;     // for PollLostConnection
    std::vector<std::uint64_t> endedConnections; // losses taken, applied once the blocks before them are
    std::string listenAddress = kDefaultListenAddress;
    std::string password;
    std::uint64_t outputLimit;
    std::uint32_t inputLimit;
    std::uint32_t connectionLimit = TCPInterface::kDefaultConnectionLimit;
    std::uint32_t linesPerUpdate = kDefaultLinesPerUpdate;
    std::uint32_t updateLineLimit = kDefaultUpdateLineLimit;
    std::uint32_t updateByteLimit = kDefaultUpdateByteLimit;
    std::uint32_t linesLeft = kDefaultUpdateLineLimit; // this update's budgets
    std::uint32_t bytesLeft = kDefaultUpdateByteLimit;  // to edit
    std::uint32_t takeLeft = kDefaultUpdateByteLimit;   // to take from the TCP interface
    bool inUpdate = false;   // between the first Receive of an update and its null one
    std::size_t turn = 0;    // the user whose line comes next
};

} // namespace Net
