// Built with AddressSanitizer (leaks included), with the plugin library's sources: each plugin and
// console pair of the factory creates and destroys, also after its object has done some work.
#include "PeerHarness.h"
#include "transport/PeerFactory.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/console/NetCommandParser.h"
#include "transport/console/NetTransport.h"
#include "transport/graph/ConnectionGraph.h"
#include "transport/graph/Router.h"
#include "transport/logger/PacketConsoleLogger.h"
#include "transport/logger/PacketFileLogger.h"
#include "transport/logger/PacketLogger.h"
#include "transport/replica/ReplicaManager.h"
#include "transport/tcp/TelnetTransport.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace Net;

// There is nothing to expect here: the test passes when none of the calls crashes or trips the
// sanitizer.
TEST(PluginFactory, NullIsIgnored)
{
    PeerFactory::DestroyConsoleServer(nullptr);
    PeerFactory::DestroyLogCommandParser(nullptr);
    PeerFactory::DestroyNetCommandParser(nullptr);
    PeerFactory::DestroyNetTransport(nullptr);
    PeerFactory::DestroyReplicaManager(nullptr);
    PeerFactory::DestroyTelnetTransport(nullptr);
    PeerFactory::DestroyPacketLogger(nullptr);
    PeerFactory::DestroyPacketConsoleLogger(nullptr);
    PeerFactory::DestroyPacketFileLogger(nullptr);
    PeerFactory::DestroyRouter(nullptr);
    PeerFactory::DestroyConnectionGraph(nullptr);
}

// The console objects are linked to each other before they go: the server is given both parsers
// and the transport. It is destroyed first, so the objects it was given are still alive while its
// destructor runs.
TEST(PluginFactory, ConsolePairsRoundTrip)
{
    ConsoleServer* server = PeerFactory::CreateConsoleServer();
    LogCommandParser* log = PeerFactory::CreateLogCommandParser();
    NetCommandParser* net = PeerFactory::CreateNetCommandParser();
    NetTransport* transport = PeerFactory::CreateNetTransport();
    ASSERT_TRUE(server && log && net && transport);
    server->AddCommandParser(log);
    server->AddCommandParser(net);
    ASSERT_TRUE(transport->Start(0, true));
    server->SetTransport(transport, 0);
    // Gives the parser some work after it was added to the server, so that destruction meets used
    // objects and not just fresh ones.
    log->Log("Game", "%s", "a line nobody reads");
    PeerFactory::DestroyConsoleServer(server);
    PeerFactory::DestroyLogCommandParser(log);
    PeerFactory::DestroyNetCommandParser(net);
    PeerFactory::DestroyNetTransport(transport); // takes its peer with it

    // Started on its own, without a console server, and destroyed without being stopped first, so
    // the cleanup rests on the destroy call.
    TelnetTransport* telnet = PeerFactory::CreateTelnetTransport();
    ASSERT_NE(telnet, nullptr);
    ASSERT_TRUE(telnet->Start(0, true)); // its thread and listening socket go with it
    PeerFactory::DestroyTelnetTransport(telnet);
}

// The plugins made by the factory, attached to a peer while it connects to another and trades,
// then detached and destroyed through the factory.
TEST(PluginFactory, PluginPairsRoundTripAfterWatchingTraffic)
{
    // Lives on the stack of the whole test, so it outlasts the console logger that is given its
    // address below.
    LogCommandParser log;
    PacketLogger* logger = PeerFactory::CreatePacketLogger();
    PacketConsoleLogger* consoleLogger = PeerFactory::CreatePacketConsoleLogger();
    PacketFileLogger* fileLogger = PeerFactory::CreatePacketFileLogger();
    ConnectionGraph* graph = PeerFactory::CreateConnectionGraph();
    Router* router = PeerFactory::CreateRouter();
    ReplicaManager* replicas = PeerFactory::CreateReplicaManager();
    ASSERT_TRUE(logger && consoleLogger && fileLogger && graph && router && replicas);
    consoleLogger->SetLogParser(&log);
    router->SetLinkGraph(graph->GetGraph());
    // With this on, a system that connects becomes a participant without a call to AddParticipant.
    // The wait on CountParticipants below depends on it.
    replicas->SetAutoAddParticipants(true);
    const std::vector<PluginInterface*> plugins{logger, consoleLogger, fileLogger, graph, router, replicas};
    // Kept outside the inner block: the name has to be read while the logger exists, but the file
    // is removed only after the logger is destroyed.
    std::string logFile;
    {
        // Both peers end with this block, so by the time the factory destroys the plugins no peer
        // is left that could call them.
        NetPeer host, guest;
        Inbox atHost(host), atGuest(guest);
        for (PluginInterface* plugin : plugins)
            host.AddPlugin(plugin);
        host.SetRouter(router);
        // Asked for after the plugins were added, since the logger has its file once it is
        // attached.
        logFile = fileLogger->GetFileName();
        host.SetMaximumIncomingConnections(1);
        ASSERT_TRUE(host.Initialize(1, 0, 1, testHost()));
        ASSERT_TRUE(guest.Initialize(1, 0, 1, testHost()));
        // The host was initialized with 0 in the port's place, so the port to connect to is read
        // back from the host itself.
        ASSERT_TRUE(guest.Connect(testHost(), host.GetInternalID().Port, nullptr, 0));
        // A participant count of 1 shows that the connection reached the plugins, not just the two
        // peers.
        ASSERT_TRUE(waitUntil([&] { return replicas->CountParticipants() == 1; }, {&atHost, &atGuest}, 5000));
        // The first byte is the message id under which the inbox counts it; 'x' is the content.
        // The length of 2 passed to Send covers both.
        const char message[] = {static_cast<char>(120), 'x'};
        ASSERT_TRUE(guest.Send(message, 2, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, loopback(host.GetInternalID().Port),
                               false));
        ASSERT_TRUE(waitUntil([&] { return atHost.count(120) == 1; }, {&atHost, &atGuest}, 5000));
        host.Disconnect(0);
        // The router was hooked in twice, as the host's router and as a plugin, so it has to be
        // taken out of both places before it is destroyed.
        host.ClearRouter(router);
        for (PluginInterface* plugin : plugins)
            host.RemovePlugin(plugin);
    }
    PeerFactory::DestroyPacketLogger(logger);
    PeerFactory::DestroyPacketConsoleLogger(consoleLogger);
    PeerFactory::DestroyPacketFileLogger(fileLogger);
    PeerFactory::DestroyConnectionGraph(graph);
    PeerFactory::DestroyRouter(router);
    PeerFactory::DestroyReplicaManager(replicas);
    // The name is empty when the logger had no file, and then there is nothing to remove.
    if (!logFile.empty())
        std::remove(logFile.c_str());
}

namespace {
// The least a replica needs to take part: it has the authority over its own network id, and its
// write callbacks report themselves done without writing anything. Only ReadUpdate answers
// differently, with REPLICA_PROCESS_LATER, and the test below expects the one update it delivers
// to be waiting in the queue.
class Owned : public Replica {
public:
    bool IsNetworkIDAuthority() const override { return true; }
    ReplicaReturnResult WriteConstruction(NetTime, PlayerID, BitStream*, bool*) override { return REPLICA_PROCESS_DONE; }
    void WriteDestruction(BitStream*, PlayerID) override {}
    ReplicaReturnResult OnDestructionReceived(BitStream*, PlayerID) override { return REPLICA_PROCESS_DONE; }
    ReplicaReturnResult WriteScopeChange(bool, BitStream*, NetTime, PlayerID) override { return REPLICA_PROCESS_DONE; }
    ReplicaReturnResult OnScopeChangeReceived(BitStream*, PlayerID) override { return REPLICA_PROCESS_DONE; }
    ReplicaReturnResult WriteUpdate(bool*, BitStream*, NetTime, PacketPriority*, DeliveryMode*, NetTime, PlayerID) override
    {
        return REPLICA_PROCESS_DONE;
    }
    ReplicaReturnResult ReadUpdate(BitStream*, NetTime, NetTime, PlayerID) override { return REPLICA_PROCESS_LATER; }
};
} // namespace

// Destroys a manager that still holds a participant, a constructed object and a waiting message.
// The leak check decides whether all of that was released.
TEST(PluginFactory, ReplicaManagerRoundTripsWithParticipantsAndHeldMessages)
{
    NetPeer peer;
    ASSERT_TRUE(peer.Initialize(2, 0, 1, testHost()));
    ReplicaManager* manager = PeerFactory::CreateReplicaManager();
    ASSERT_NE(manager, nullptr);
    peer.AddPlugin(manager);
    // A local of the test, so it is still alive when the manager that refers to it is destroyed at
    // the end.
    Owned object;
    // Nothing connects from this address. The participant is added by hand, and its message is
    // handed straight to the manager.
    const PlayerID participant = loopback(4999);
    manager->AddParticipant(participant);
    manager->Construct(&object, false, participant, false);
    manager->SetScope(&object, true, participant, false);
    // Called directly, so that the construction and scope requests get their turn before the
    // update message is delivered.
    manager->Update(&peer);
    // A message that waits in the participant's queue when the manager goes.
    BitStream message;
    // The message is just the id byte and the object's network id, with no update data behind
    // them.
    message.Write(static_cast<std::uint8_t>(ID_REPLICA_MANAGER_SERIALIZE));
    message.Write(object.QueryNetworkID());
    Packet* packet = CreatePacket(static_cast<std::uint32_t>(message.GetByteCount()));
    for (int i = 0; i < message.GetByteCount(); ++i)
        packet->data[i] = message.GetBuffer()[i];
    packet->playerId = participant;
    // PLUGIN_DROP keeps the message from the user. The packet still belongs to the test, which
    // made it and frees it next.
    EXPECT_EQ(manager->OnReceive(&peer, packet), PLUGIN_DROP);
    DeallocatePacket(packet);
    EXPECT_EQ(manager->FindParticipant(participant)->pendingMessages.Size(), 1u);
    // The manager leaves the peer first and is then destroyed with the message still queued, so
    // releasing that message falls to the destroy call.
    peer.RemovePlugin(manager);
    PeerFactory::DestroyReplicaManager(manager);
}
