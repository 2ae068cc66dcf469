#pragma once

namespace Net {

class ConnectionGraph;
class NetClientInterface;
class NetPeerInterface;
class NetServerInterface;
class Router;

// Creates and destroys the transport's public classes, so that users hold interface pointers
// only. A destroy function takes exactly what its create function returned; null is ignored.
namespace PeerFactory {

NetPeerInterface* CreatePeer();
void DestroyPeer(NetPeerInterface* peer);
NetClientInterface* CreateClient();
void DestroyClient(NetClientInterface* client);
NetServerInterface* CreateServer();
void DestroyServer(NetServerInterface* server);

// In the plugin library.
Router* CreateRouter();
void DestroyRouter(Router* router);
ConnectionGraph* CreateConnectionGraph();
void DestroyConnectionGraph(ConnectionGraph* graph);

} // namespace PeerFactory

} // namespace Net
