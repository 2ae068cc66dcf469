// The interface of plugins a peer calls as it runs and as traffic passes.
#pragma once
#include "PlayerID.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct InternalPacket;
struct Packet;

namespace Net {

class NetPeerInterface;

enum PluginReceiveResult : int {
    PLUGIN_DROP = 0, // the peer frees the packet and stops offering it
    PLUGIN_PASS = 1, // offer it to the next plugin, then to the user
    PLUGIN_KEEP = 2, // the plugin took the packet and frees it later
};

// A component attached to a peer to watch or take part in its traffic. The peer calls these at
// fixed points; see NetPeer for which thread calls which. The peer does not own plugins: a plugin
// that ends first detaches itself, and a peer that ends first detaches its plugins, so either may
// go first.
class PluginInterface {
public:
    virtual void OnAdded(NetPeerInterface*) {}
    virtual void OnRemoved(NetPeerInterface*) {}
    virtual void OnPeerInitialized(NetPeerInterface*) {}
    virtual void Update(NetPeerInterface*) {}
    virtual PluginReceiveResult OnReceive(NetPeerInterface*, Packet*) { return PLUGIN_PASS; }
    virtual void OnPeerStopping(NetPeerInterface*) {}
    virtual void OnLinkClosed(NetPeerInterface*, PlayerID) {}
    virtual void OnRawSend(const char*, std::uint32_t /*bitCount*/, PlayerID) {}
    virtual void OnRawReceive(const char*, std::uint32_t /*bitCount*/, PlayerID) {}
    virtual void OnLayerMessage(InternalPacket*, std::uint32_t /*datagramNumber*/, PlayerID, std::uint32_t /*timeMs*/,
                                bool /*isSend*/)
    {
    }

protected:
    PluginInterface() = default;
    // A copy is attached to nothing.
    PluginInterface(const PluginInterface&) {}
    PluginInterface& operator=(const PluginInterface&) { return *this; }
    ~PluginInterface();
    // Leaves every peer this plugin is attached to. A running peer's thread may be calling the
    // plugin until it has left, so every plugin class that can be the most derived one calls this
    // first in its own destructor, while its members and virtual functions are still its own; the
    // transport's plugins that nothing derives from are final, so no subclass can add members that
    // go before it. The base destructor does it too, which is enough only while no peer it is
    // attached to runs.
    void DetachFromPeers();

private:
    friend class NetPeer;
    std::mutex attachedMutex;
    std::vector<NetPeerInterface*> attachedPeers; // kept by the peers themselves
};

} // namespace Net
