// PluginInterface: a plugin that ends while still attached leaves its peers.
#include "PluginInterface.h"

#include "NetPeerInterface.h"

namespace Net {

PluginInterface::~PluginInterface()
{
    // The derived parts are gone by now, so the peer's OnRemoved call reaches only this base.
    DetachFromPeers();
}

void PluginInterface::DetachFromPeers()
{
    std::vector<NetPeerInterface*> peers;
    {
        std::lock_guard<std::mutex> lock(attachedMutex);
        peers.swap(attachedPeers);
    }
    for (NetPeerInterface* peer : peers)
        peer->RemovePlugin(this);
}

} // namespace Net
