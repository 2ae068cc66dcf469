#pragma once

namespace Net {

class NetClientInterface;
class NetPeerInterface;
class NetServerInterface;

// Creates and destroys the transport's public classes, so that users hold interface pointers
// only. A destroy function takes exactly what its create function returned; null is ignored.
namespace PeerFactory {

NetPeerInterface* CreatePeer();
void DestroyPeer(NetPeerInterface* peer);
NetClientInterface* CreateClient();
void DestroyClient(NetClientInterface* client);
NetServerInterface* CreateServer();
void DestroyServer(NetServerInterface* server);

} // namespace PeerFactory

} // namespace Net
