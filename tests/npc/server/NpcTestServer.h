#pragma once
// A small game server for the bot's end-to-end tests, its benchmark and the sample run: it
// answers the join road (challenge, version, name and answer checked; set-up with an own player
// id; class and spawn answers), records what the bots send with arrival times, and sends any
// server-to-bot call or synchronisation message.

#include "transport/BitStream.h"
#include "transport/PlayerID.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Net {
class NetServer;
}

struct ServerEvent {
    std::uint32_t atMs;  // milliseconds since the server started
    PlayerID from;
    std::string what;    // "connected", "join", "rejected", "class", "spawn request", "spawn", "chat", "command",
                         // "sync", "disconnected"
    std::string text;    // chat and command text, the join name
    std::vector<unsigned char> bytes; // raw message or call arguments
};

class NpcTestServer {
public:
    struct Options {
        std::uint16_t port = 0; // 0: any free port
        std::string host = "127.0.0.1"; // the loopback address it listens on
        std::uint16_t maxPlayers = 8;
        std::uint32_t challenge = 0x1357ACE1;
        std::string password;
        std::uint16_t firstPlayerId = 5; // the ids the bots get, counting up
        bool allowClass = true;
        bool allowSpawn = true;
        std::uint8_t rejectReason = 0; // refuse every join with this reason
        bool answerJoins = true;       // false: join calls are only recorded
        float spawn[4] = {1.0f, 2.0f, 3.0f, 90.0f}; // position and facing angle
    };

    NpcTestServer();
    ~NpcTestServer();
    bool Start(const Options& options);
    void Stop();
    std::uint16_t Port() const;

    // Handles what arrived (calls, synchronisation, notices). Call it often.
    void Pump();
    // Pumps until pred holds or timeoutMs passes.
    bool WaitFor(const std::function<bool()>& pred, std::uint32_t timeoutMs);

    std::vector<ServerEvent> Events() const;
    std::vector<ServerEvent> EventsOf(const std::string& what) const;
    std::size_t Count(const std::string& what) const { return EventsOf(what).size(); }
    std::uint32_t NowMs() const;
    // The bots that joined, in order.
    std::vector<PlayerID> Bots() const;

    // Calls to a bot (or all bots when to is unassigned).
    void Call(std::uint8_t id, Net::BitStream& args, PlayerID to = UNASSIGNED_PLAYER_ID);
    // Any message as it stands (synchronisation messages 97-100 and 106 among them).
    void Raw(Net::BitStream& message, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPlayerJoin(std::uint16_t id, const std::string& name, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPlayerQuit(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendGameSetup(std::uint16_t ownId, PlayerID to);
    void SendChat(std::uint16_t from, const std::string& text, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPlayerStreamIn(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPlayerStreamOut(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPlayerDeath(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendVehicleStreamIn(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendVehicleStreamOut(std::uint16_t id, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendGameReset(PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendRejection(std::uint8_t reason, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendClientMessage(std::int32_t value, const std::string& text, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendPutInVehicle(std::uint16_t vehicle, std::uint8_t seat, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendRemoveFromVehicle(PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendSetPos(float x, float y, float z, PlayerID to = UNASSIGNED_PLAYER_ID);
    void SendSetFacingAngle(float degrees, PlayerID to = UNASSIGNED_PLAYER_ID);
    // Closes the connection to every bot with a notice.
    void KickAll();

    // Internal: the call handlers reach the running server through this.
    void OnCall(const char* what, PlayerID from, const unsigned char* args, std::uint32_t bits);

private:
    void record(ServerEvent e);

    std::unique_ptr<Net::NetServer> server_;
    Options options_;
    std::uint32_t startMs_ = 0;
    std::uint16_t nextId_ = 0;
    mutable std::mutex mutex_;
    std::vector<ServerEvent> events_;
    std::vector<PlayerID> bots_;
};
