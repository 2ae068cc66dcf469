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
class TelnetTransport final : public TransportInterface {
public:
    static constexpr const char* kDefaultListenAddress = "127.0.0.1";
    static constexpr std::uint16_t kListenBacklog = 64;

    TelnetTransport();
    ~TelnetTransport();
    TelnetTransport(const TelnetTransport&) = delete;
    TelnetTransport& operator=(const TelnetTransport&) = delete;

    // Local address to listen on, dotted ("0.0.0.0" for every one); used by the next Start.
    void SetListenAddress(const char* address);
    // The console password; null or empty means none. Used for users that connect afterwards.
    void SetPassword(const char* password);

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
    struct ReadyLine {
        PlayerID user;
        std::string text;
    };

    // Takes what the TCP interface has: connections that came and went, and received blocks.
    void pump();
    void acceptUser(PlayerID user);
    void dropUser(PlayerID user);
    void handleBlock(const Packet& block);
    TelnetUser* findUser(PlayerID user);
    bool waitingForReport(PlayerID user);
    void sendRaw(PlayerID user, const char* bytes, std::size_t length);

    std::unique_ptr<TCPInterface> tcpInterface;
    std::vector<std::unique_ptr<TelnetUser>> remoteClients;
    std::deque<ReadyLine> readyLines;
    std::deque<PlayerID> newUsers;  // for PollNewConnection
    std::deque<PlayerID> lostUsers; // for PollLostConnection
    std::string listenAddress = kDefaultListenAddress;
    std::string password;
};

} // namespace Net
