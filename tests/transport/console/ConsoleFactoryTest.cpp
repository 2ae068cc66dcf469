/*
 * Creates each console class through the factory, uses the objects together briefly and destroys
 * them, then passes null to each destroy function.
 */
#include "transport/PeerFactory.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/console/NetCommandParser.h"
#include "transport/console/NetTransport.h"

#include <gtest/gtest.h>

namespace PF = Net::PeerFactory;

TEST(ConsoleFactory, CreatesAndDestroysEachConsoleClassAndIgnoresNull)
{
    Net::ConsoleServer* server = PF::CreateConsoleServer();
    Net::LogCommandParser* log = PF::CreateLogCommandParser();
    Net::NetCommandParser* net = PF::CreateNetCommandParser();
    Net::NetTransport* transport = PF::CreateNetTransport();
    ASSERT_TRUE(server && log && net && transport);
    EXPECT_STREQ(log->ParserName(), "Logger");
    EXPECT_STREQ(net->ParserName(), "Net");
    server->AddCommandParser(log);
    server->AddCommandParser(net);
    // The server goes first, while the parsers registered with it still exist. It does not own
    // them: each is destroyed separately afterwards, and a server that deleted them too would
    // cause a double free.
    PF::DestroyConsoleServer(server);
    PF::DestroyLogCommandParser(log);
    PF::DestroyNetCommandParser(net);
    // A started transport takes its peer with it.
    ASSERT_TRUE(transport->Start(0, true));
    PF::DestroyNetTransport(transport);

    // Null must be accepted by each function, as it is by delete.
    PF::DestroyConsoleServer(nullptr);
    PF::DestroyLogCommandParser(nullptr);
    PF::DestroyNetCommandParser(nullptr);
    PF::DestroyNetTransport(nullptr);
}
