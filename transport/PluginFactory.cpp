// The instance factory's pairs for the plugin and console classes (declared in PeerFactory.h).
// They live in the plugin library so the transport below it never names its plugins.
#include "PeerFactory.h"

#include "console/ConsoleServer.h"
#include "console/LogCommandParser.h"
#include "console/NetCommandParser.h"
#include "console/NetTransport.h"

namespace Net::PeerFactory {

ConsoleServer* CreateConsoleServer()
{
    return new ConsoleServer;
}

void DestroyConsoleServer(ConsoleServer* server)
{
    delete server;
}

LogCommandParser* CreateLogCommandParser()
{
    return new LogCommandParser;
}

void DestroyLogCommandParser(LogCommandParser* parser)
{
    delete parser;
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

} // namespace Net::PeerFactory
