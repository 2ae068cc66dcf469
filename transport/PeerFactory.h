// The instance factory: create and destroy functions for the transport's public classes.
#pragma once

namespace Net {

class ConnectionGraph;
class NetClientInterface;
class NetPeerInterface;
class NetServerInterface;
class ConsoleServer;
class LogCommandParser;
class NetCommandParser;
class NetTransport;
class TelnetTransport;
class PacketLogger;
class PacketConsoleLogger;
class PacketFileLogger;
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

// The plugin and console classes (PluginFactory.cpp, in the plugin library).
ConsoleServer* CreateConsoleServer();
void DestroyConsoleServer(ConsoleServer* server);
LogCommandParser* CreateLogCommandParser();
void DestroyLogCommandParser(LogCommandParser* parser);
NetCommandParser* CreateNetCommandParser();
void DestroyNetCommandParser(NetCommandParser* parser);
NetTransport* CreateNetTransport();
void DestroyNetTransport(NetTransport* transport);
TelnetTransport* CreateTelnetTransport();
void DestroyTelnetTransport(TelnetTransport* transport);
PacketLogger* CreatePacketLogger();
void DestroyPacketLogger(PacketLogger* logger);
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
