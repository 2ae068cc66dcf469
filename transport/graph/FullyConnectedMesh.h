// The plugin that turns a partly connected group into a fully connected one.
#pragma once
#include "transport/Clock.h"
#include "transport/PluginInterface.h"

#include <map>
#include <string>

namespace Net {

// Turns a partly connected group into a fully connected one: every notice of a link between two
// other systems (from a connection graph on the same peer) opens a connection to each of them
// this system is not yet connected to. Sends no messages of its own.
class FullyConnectedMesh final : public PluginInterface {
public:
    FullyConnectedMesh() = default;
    virtual ~FullyConnectedMesh() { DetachFromPeers(); }

    // The password of every connection the mesh opens; null or empty for none.
    void SetConnectPassword(const char* password);

    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;

private:
    void ConnectIfNew(NetPeerInterface* peer, PlayerID system);

    std::string connectPassword;
    // When each connection the mesh started was asked for: one system is often named by several
    // notices at once, and a second request while the first is under way breaks the first.
    std::map<PlayerID, NetTime> recentConnects;
};

} // namespace Net
