// The instance factory: create and destroy functions for the transport's public classes.
#pragma once

namespace Net {

class NetClientInterface;
class NetPeerInterface;
class NetServerInterface;
class ConnectionGraph;
class ConsoleServer;
class LogCommandParser;
class NetCommandParser;
class NetTransport;
class PacketConsoleLogger;
class PacketFileLogger;
class PacketLogger;
class ReplicaManager;
class Router;
class TelnetTransport;

// Creates and destroys the transport's public classes, so that users hold interface pointers
// only. A destroy function takes exactly what its create function returned; null is ignored.
namespace PeerFactory {

NetPeerInterface* CreatePeer();
void DestroyPeer(NetPeerInterface* peer);
// The client's interface part, not the object's start; DestroyClient finds the object again.
NetClientInterface* CreateClient();
void DestroyClient(NetClientInterface* client);
NetServerInterface* CreateServer();
void DestroyServer(NetServerInterface* server);

// The plugin and console classes (PluginFactory.cpp, in the plugin library).
ConsoleServer* CreateConsoleServer();
void DestroyConsoleServer(ConsoleServer* server);
ReplicaManager* CreateReplicaManager();
void DestroyReplicaManager(ReplicaManager* manager);
LogCommandParser* CreateLogCommandParser();
void DestroyLogCommandParser(LogCommandParser* parser);
PacketLogger* CreatePacketLogger();
void DestroyPacketLogger(PacketLogger* logger);
NetCommandParser* CreateNetCommandParser();
void DestroyNetCommandParser(NetCommandParser* parser);
NetTransport* CreateNetTransport();
void DestroyNetTransport(NetTransport* transport);
TelnetTransport* CreateTelnetTransport();
void DestroyTelnetTransport(TelnetTransport* transport);
PacketConsoleLogger* CreatePacketConsoleLogger();
void DestroyPacketConsoleLogger(PacketConsoleLogger* logger);
PacketFileLogger* CreatePacketFileLogger();
void DestroyPacketFileLogger(PacketFileLogger* logger);
Router* CreateRouter();
void DestroyRouter(Router* router);
ConnectionGraph* CreateConnectionGraph();
void DestroyConnectionGraph(ConnectionGraph* graph);

} // namespace PeerFactory

} // namespace Net
