// The interface of transports that carry console text lines to remote users.
#pragma once
#include "Packet.h"
#include "PlayerID.h"

#include <cstdint>
#include <string>

namespace Net {

class CommandParserInterface;

// Console transports listen here unless given another address.
inline constexpr const char* kDefaultConsoleListenAddress = "127.0.0.1";

// One rule for every console transport's listen-address setting: null keeps the default, an
// empty text means every local address.
inline std::string ConsoleListenAddress(const char* setting)
{
    return setting ? setting : kDefaultConsoleListenAddress;
}

// The bind address a setting stands for: null for every local address.
inline const char* ConsoleBindAddress(const std::string& setting)
{
    return setting.empty() ? nullptr : setting.c_str();
}

// Carries console text lines between a console server and its remote users.
class TransportInterface {
public:
    // Opens the transport; true on success.
    virtual bool Start(std::uint16_t port, bool serverMode) = 0;
    // Closes every connection and the transport.
    virtual void Stop() = 0;
    // Formats a text and sends it to one user; UNASSIGNED_PLAYER_ID sends it to every user.
    __attribute__((format(printf, 3, 4))) virtual void Send(PlayerID user, const char* format, ...) = 0;
    virtual void CloseConnection(PlayerID user) = 0;
    // The next complete line from any user, or null. The data ends with a NUL byte and the
    // packet's playerId names the user.
    virtual Packet* Receive() = 0;
    // Every packet from Receive comes back here exactly once, in the order received.
    virtual void DeallocatePacket(Packet* packet) = 0;
    // The next user that connected (or whose connection ended) since the last call, else
    // UNASSIGNED_PLAYER_ID.
    virtual PlayerID PollNewConnection() = 0;
    virtual PlayerID PollLostConnection() = 0;
    // A parser that belongs to the transport itself, or null.
    virtual CommandParserInterface* GetOwnCommandParser() = 0;

protected:
    // Transports are destroyed as what they are, never through this interface.
    ~TransportInterface() = default;
};

} // namespace Net
