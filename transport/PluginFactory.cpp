// The instance factory's pairs for the plugin and console classes (declared in PeerFactory.h).
// They live in the plugin library so the transport below it never names its plugins.
#include "PeerFactory.h"

#include "console/ConsoleServer.h"
#include "console/LogCommandParser.h"
#include "console/NetCommandParser.h"
#include "console/NetTransport.h"
#include "graph/ConnectionGraph.h"
#include "graph/Router.h"
#include "logger/PacketConsoleLogger.h"
#include "logger/PacketFileLogger.h"
#include "logger/PacketLogger.h"
#include "replica/ReplicaManager.h"
#include "tcp/TelnetTransport.h"

namespace Net::PeerFactory {

// Creates and destroys the plugin and console objects in matching pairs of new and delete. Each
// create function returns a default-constructed object that the caller owns until it passes it to
// the destroy function of the same class. No registry or other state is kept here, so nothing
// frees an object the caller forgets.
ConsoleServer* CreateConsoleServer()
{
    return new ConsoleServer;
}

void DestroyConsoleServer(ConsoleServer* server)
{
    // Deleting needs the complete class, which is why this source includes the full headers;
    // PeerFactory.h only forward-declares the types.
    delete server;
}

ReplicaManager* CreateReplicaManager()
{
    return new ReplicaManager;
}

void DestroyReplicaManager(ReplicaManager* manager)
{
    delete manager;
}

LogCommandParser* CreateLogCommandParser()
{
    return new LogCommandParser;
}

void DestroyLogCommandParser(LogCommandParser* parser)
{
    delete parser;
}

PacketLogger* CreatePacketLogger()
{
    return new PacketLogger;
}

void DestroyPacketLogger(PacketLogger* logger)
{
    // Takes only what CreatePacketLogger returned; console and file loggers have their own destroy
    // functions below.
    delete logger;
}

NetCommandParser* CreateNetCommandParser()
{
    return new NetCommandParser;
}

void DestroyNetCommandParser(NetCommandParser* parser)
{
    delete parser;
}

NetTransport* CreateNetTransport()
{
    return new NetTransport;
}

void DestroyNetTransport(NetTransport* transport)
{
    delete transport;
}

TelnetTransport* CreateTelnetTransport()
{
    return new TelnetTransport;
}

void DestroyTelnetTransport(TelnetTransport* transport)
{
    delete transport;
}

PacketConsoleLogger* CreatePacketConsoleLogger()
{
    // Plain new reports exhausted memory by throwing std::bad_alloc, so callers need no null
    // check.
    return new PacketConsoleLogger;
}

void DestroyPacketConsoleLogger(PacketConsoleLogger* logger)
{
    delete logger;
}

PacketFileLogger* CreatePacketFileLogger()
{
    return new PacketFileLogger;
}

void DestroyPacketFileLogger(PacketFileLogger* logger)
{
    delete logger;
}

Router* CreateRouter()
{
    return new Router;
}

void DestroyRouter(Router* router)
{
    delete router;
}

ConnectionGraph* CreateConnectionGraph()
{
    return new ConnectionGraph;
}

void DestroyConnectionGraph(ConnectionGraph* graph)
{
    // Needs no null test, because delete does nothing with a null pointer.
    delete graph;
}

} // namespace Net::PeerFactory
