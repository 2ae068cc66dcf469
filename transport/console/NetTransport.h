// The console transport over a secured peer of our own.
#pragma once
#include "DS_Queue.h"
#include "NetTransportCommandParser.h"
#include "TransportInterface.h"

#include <string>

namespace Net {

class NetPeerInterface;

// A console transport over a peer of our own: up to 8 console clients connect with the secured
// handshake (and the console password, when one is set) and exchange text lines as
// ID_TRANSPORT_STRING messages.
class NetTransport final : public TransportInterface {
public:
    static constexpr unsigned kMaxClients = 8;
    static constexpr int kThreadSleepMs = 250;
    // Formatted texts are cut to this many characters.
    static constexpr unsigned kMaxTextLength = 511;

    NetTransport();
    ~NetTransport();
    NetTransport(const NetTransport&) = delete;
    NetTransport& operator=(const NetTransport&) = delete;

    bool Start(std::uint16_t port, bool serverMode) override;
    void Stop() override;
    __attribute__((format(printf, 3, 4))) void Send(PlayerID user, const char* format, ...) override;
    void CloseConnection(PlayerID user) override;
    Packet* Receive() override;
    void DeallocatePacket(Packet* packet) override;
    PlayerID PollNewConnection() override;
    PlayerID PollLostConnection() override;
    CommandParserInterface* GetOwnCommandParser() override;

    // The address the console listens on, dotted; used by the next Start. Empty means every
    // local address, null the default (127.0.0.1).
    void SetListenAddress(const char* address);
    // Null clears it. The password bytes include the terminating NUL, so a connecting client
    // must send them the same way. A password the peer cannot keep whole (over 254 characters)
    // is refused: false, and the old one stays.
    bool SetPassword(const char* password);
    // The current password; the text is overwritten by the next call.
    const char* GetPassword();
    // The transport's own peer (null before the first Start).
    NetPeerInterface* GetPeer() const { return peer; }

private:
    NetPeerInterface* peer = nullptr;
    DataStructures::Queue<PlayerID> newConnections;
    DataStructures::Queue<PlayerID> lostConnections;
    NetTransportCommandParser commandParser;
    std::string listenAddress = kDefaultConsoleListenAddress;
    char passwordText[256] = {};
};

} // namespace Net
