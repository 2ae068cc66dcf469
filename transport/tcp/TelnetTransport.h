// The console transport for plain telnet clients.
#pragma once
#include "console/TransportInterface.h"
#include "tcp/TelnetUser.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Net {

class TCPInterface;

// The console transport for plain telnet clients: listens through a TCP interface, echoes what
// users type, edits each user's line and hands every completed line to the console server.
// With a console password set, a user reaches the console server only after typing it as the
// first line; a wrong line closes that user. Everything runs in the console server's thread.
//
// What one user makes the console do is bounded: a user's received blocks are held (and that
// connection not read further past the TCP interface's input limit) until their lines are
// handed on, at most a few lines per user in each update, in turn with the other users; a user
// whose unsent replies pass the output limit is closed.
class TelnetTransport final : public TransportInterface {
public:
    static constexpr const char* kDefaultListenAddress = kDefaultConsoleListenAddress;
    static constexpr std::uint16_t kListenBacklog = 64;
    static constexpr std::uint32_t kDefaultLinesPerUpdate = 16;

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
    // (TCPInterface::SetInputLimit).
    void SetInputLimit(std::uint32_t bytes);
    // Lines one user hands on in one update, that is from one Receive that follows a null one up
    // to the next null one (at least 1).
    void SetLinesPerUpdate(std::uint32_t lines);
    // What the connections hold now: unsent replies and received bytes not yet handed on.
    std::uint64_t UnsentOutputBytes() const;
    std::uint64_t HeldInputBytes() const;
    // Users with a record: connected and not yet polled as lost.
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
    // A block taken from the TCP interface; given back once every byte went through its user's
    // editor (or the user is gone), in the order taken.
    struct HeldBlock {
        Packet* packet = nullptr;
        std::uint32_t used = 0;
        bool done = false;
    };
    struct RemoteUser {
        explicit RemoteUser(PlayerID playerId) : editor(playerId) {}
        TelnetUser editor;
        std::deque<HeldBlock*> input; // not yet through the editor, oldest first
        std::uint32_t linesThisUpdate = 0;
        bool closing = false; // refused: what it sends is dropped
    };

    // Takes what the TCP interface has: connections that came and went, and received blocks.
    void pump();
    void acceptUser(PlayerID user);
    void dropUser(PlayerID user);
    void dropInput(RemoteUser& user);
    void checkPassword(RemoteUser& user);
    // The user's next line from its held blocks, echoing what it takes; false when none is complete.
    bool nextLine(RemoteUser& user, std::string& line);
    void releaseDone();
    RemoteUser* findUser(PlayerID user);
    void sendRaw(PlayerID user, const char* bytes, std::size_t length);

    std::unique_ptr<TCPInterface> tcpInterface;
    std::vector<std::unique_ptr<RemoteUser>> remoteClients;
    std::deque<HeldBlock> heldBlocks;
    std::deque<PlayerID> newUsers;  // for PollNewConnection
    std::deque<PlayerID> lostUsers; // for PollLostConnection
    std::string listenAddress = kDefaultListenAddress;
    std::string password;
    std::uint64_t outputLimit;
    std::uint32_t inputLimit;
    std::uint32_t linesPerUpdate = kDefaultLinesPerUpdate;
    bool inUpdate = false;   // between the first Receive of an update and its null one
    std::size_t turn = 0;    // the user whose line comes next
};

} // namespace Net
