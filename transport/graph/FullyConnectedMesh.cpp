// FullyConnectedMesh: opening connections to the systems the connection graph reports.
#include "transport/graph/FullyConnectedMesh.h"

#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetAssert.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"

#include <cstdint>
#include <iterator>

namespace Net {

namespace {
// Longer than the transport's connection attempts (six, a second apart) take.
constexpr NetTime kConnectUnderWayMs = 7000;
} // namespace

void FullyConnectedMesh::SetConnectPassword(const char* password)
{
    connectPassword = password ? password : "";
}

PluginReceiveResult FullyConnectedMesh::OnReceive(NetPeerInterface* peer, Packet* packet)
{
    NET_ASSERT(packet);
    NET_ASSERT(peer);
    if (packet->length == 0 || packet->data[0] != ID_REMOTE_NEW_INCOMING_CONNECTION)
        return PLUGIN_PASS;
    // Only notices this peer made itself: another system must not pick whom we connect to.
    if (packet->playerId != UNASSIGNED_PLAYER_ID)
        return PLUGIN_PASS;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    // Two systems, each followed by a group byte; the notice goes on to the application anyway.
    for (int i = 0; i < 2; ++i) {
        PlayerID system;
        std::uint8_t group;
        if (!in.Read(system) || !in.Read(group))
            break;
        ConnectIfNew(peer, system);
    }
    return PLUGIN_PASS;
}

void FullyConnectedMesh::ConnectIfNew(NetPeerInterface* peer, PlayerID system)
{
    if (peer->GetIndexFromPlayerID(system) != -1)
        return;
    const NetTime now = GetUptimeMs();
    for (auto it = recentConnects.begin(); it != recentConnects.end();)
        it = now - it->second >= kConnectUnderWayMs ? recentConnects.erase(it) : std::next(it);
    if (!recentConnects.emplace(system, now).second)
        return; // asked for already, still under way
    // The result is not looked at: the next notice naming the system tries again.
    peer->Connect(peer->PlayerIDToDottedIP(system), system.Port, connectPassword.c_str(),
                  static_cast<int>(connectPassword.size()));
}

} // namespace Net
