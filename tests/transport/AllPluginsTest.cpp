// Every plugin of the transport attached to each of two peers at once, trading over loopback:
// user messages, calls, routed messages, replicas, database queries, file sets and directory
// deltas each still reach the plugin or the user they are meant for. Also built under
// AddressSanitizer with leak detection.
#include "PeerHarness.h"
#include "filetransfer/FileTransferHarness.h"
#include "replica/TestReplica.h"
#include "transport/console/LogCommandParser.h"
#include "transport/database/LightweightDatabaseClient.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"
#include "transport/graph/ConnectionGraph.h"
#include "transport/graph/FullyConnectedMesh.h"
#include "transport/graph/NatPunchthrough.h"
#include "transport/graph/Router.h"
#include "transport/logger/PacketConsoleLogger.h"
#include "transport/logger/PacketFileLogger.h"
#include "transport/logger/PacketLogger.h"
#include "transport/replica/ReplicaManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using namespace Net;

namespace {

// Both ids must lie outside the range of plugin ids tested near the end of the test, since these
// messages are meant to show up in the inboxes.
constexpr std::uint8_t kUserMessage = 120;
constexpr std::uint8_t kRoutedMessage = 121;

// The RPC callback is a plain function without a context pointer, so the count is global and
// shared by both peers.
int callsReceived = 0;
// Owns the replicas that OnConstruction creates. The managers hold only raw pointers to them, so
// they are released after both peers are gone.
std::vector<std::unique_ptr<TestReplica>> copies;

void OnCall(RPCInvocation*)
{
    ++callsReceived;
}

// Runs when a peer is told to create its copy of a remote replica. The copy takes the sender's id
// before it is registered, because later updates are matched to it by that id.
ReplicaReturnResult OnConstruction(BitStream* in, NetTime, NetworkID id, PlayerID, ReplicaManager* manager)
{
    auto copy = std::make_unique<TestReplica>(false);
    // If the stream is too short, the copy is freed on return and was never registered.
    if (!in->Read(copy->value))
        return REPLICA_CANCEL_PROCESS;
    copy->AssignNetworkID(id);
    manager->RegisterReplica(copy.get());
    // Moving the unique_ptr leaves the object where it is, so the pointer given to the manager
    // stays valid.
    copies.push_back(std::move(copy));
    return REPLICA_PROCESS_DONE;
}

// One peer with every plugin of the transport attached.
struct Side {
    // The links between plugins are made before they are attached: the router reads the graph
    // plugin's graph, and the delta transfer sends its files through the file list transfer.
    Side()
    {
        replicas.SetAutoAddParticipants(true);
        replicas.SetInitialScope(true);
        replicas.SetConstructionCallback(OnConstruction);
        router.SetLinkGraph(graph.GetGraph());
        consoleLogger.SetLogParser(&logParser);
        delta.SetFileListTransfer(&transfer);
        // Each side has its own temporary folder, so the relative path "maps" means a different
        // directory on each peer.
        delta.SetApplicationDirectory(folder.str().c_str());
        for (PluginInterface* plugin : Plugins())
            peer.AddPlugin(plugin);
        peer.SetRouter(&router);
        peer.RegisterRPC("Poke", OnCall);
    }
    // Takes down in the order the links need: the connection ends while the plugins are still
    // attached, then the router and the plugins are detached, all before any member is destroyed.
    ~Side()
    {
        peer.Disconnect(0);
        peer.ClearRouter(&router);
        for (PluginInterface* plugin : Plugins())
            peer.RemovePlugin(plugin);
        if (!fileLogger.GetFileName().empty())
            std::remove(fileLogger.GetFileName().c_str());
    }
    // Attaching and detaching both use this list, so a plugin added here gets both. It holds
    // pointers to members, so a Side must stay where it was built.
    std::vector<PluginInterface*> Plugins()
    {
        return {&graph, &router, &mesh, &punchthrough, &replicas, &logger, &consoleLogger, &fileLogger,
                &databaseServer, &databaseClient, &transfer, &delta};
    }

    // Members are destroyed in reverse order, so whatever is pointed to is declared before its
    // user: the peer before the inbox, the graph before the router, the log parser before the
    // console logger, the transfer before the delta.
    TempFolder folder;
    NetPeer peer;
    Inbox inbox{peer};
    ConnectionGraph graph;
    Router router;
    FullyConnectedMesh mesh;
    NatPunchthrough punchthrough;
    ReplicaManager replicas;
    PacketLogger logger;
    LogCommandParser logParser;
    PacketConsoleLogger consoleLogger;
    PacketFileLogger fileLogger;
    LightweightDatabaseServer databaseServer;
    LightweightDatabaseClient databaseClient;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
};

// A missing message gives an empty vector, so the comparison fails instead of reading through a
// null pointer.
std::vector<unsigned char> Bytes(const Received* r)
{
    return r ? r->bytes : std::vector<unsigned char>();
}

// Connects two sides, starts all the traffic at once, waits a single time for everything to
// arrive, then checks contents and the disconnect.
TEST(AllPlugins, TwoPeersWithEveryPluginTradeEveryKindOfTraffic)
{
    callsReceived = 0;
    // Declared outside the inner block so that it outlives the host's replica manager, which is
    // given its address.
    TestReplica original;
    original.value = 42;
    {
        Side host, guest;
        host.peer.SetMaximumIncomingConnections(2);
        ASSERT_TRUE(host.peer.Initialize(2, 0, 1, testHost()));
        ASSERT_TRUE(guest.peer.Initialize(2, 0, 1, testHost()));
        // The port is read back from each peer after Initialize, which was given 0 as the port.
        const PlayerID hostAddress = loopback(host.peer.GetInternalID().Port);
        const PlayerID guestAddress = loopback(guest.peer.GetInternalID().Port);
        ASSERT_TRUE(guest.peer.Connect(testHost(), hostAddress.Port, nullptr, 0));
        auto pump = [&](const std::function<bool()>& done) {
            return waitUntil(done, {&host.inbox, &guest.inbox}, 8000);
        };
        // The connection notices alone are not enough: the routed message below needs the host's
        // graph to know the guest, so both graphs must hold two nodes first.
        ASSERT_TRUE(pump([&] {
            return guest.inbox.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 &&
                   host.inbox.count(ID_NEW_INCOMING_CONNECTION) == 1 && host.graph.GetGraph()->GetNodeCount() >= 2 &&
                   guest.graph.GetGraph()->GetNodeCount() >= 2;
        }));

        // Plain messages both ways, untouched.
        const std::vector<unsigned char> hello{kUserMessage, 'h', 'i'};
        ASSERT_TRUE(host.peer.Send(reinterpret_cast<const char*>(hello.data()), 3, PRIORITY_HIGH,
                                   DELIVERY_RELIABLE_ORDERED, 0, guestAddress, false));
        ASSERT_TRUE(guest.peer.Send(reinterpret_cast<const char*>(hello.data()), 3, PRIORITY_HIGH,
                                    DELIVERY_RELIABLE_ORDERED, 0, hostAddress, false));
        // A call, a routed message, a replica with its state.
        BitStream arguments;
        arguments.Write(static_cast<std::uint32_t>(7));
        ASSERT_TRUE(guest.peer.CallRPC("Poke", &arguments, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, hostAddress, false,
                                       false, UNASSIGNED_NETWORK_ID, nullptr));
        const unsigned char routed[] = {kRoutedMessage, 1, 2, 3};
        // Length is in bits here, 4 bytes * 8 = 32, while Send above takes 3 as a count of bytes.
        ASSERT_TRUE(host.router.RouteToTarget(reinterpret_cast<const char*>(routed), 32, PRIORITY_HIGH,
                                              DELIVERY_RELIABLE_ORDERED, 0, guestAddress));
        // Both peers share this process's one id index: the host's object steps out of it, keeping
        // its id, so that the guest's copy can be found under that id.
        NetworkIDGenerator::Index().Remove(NetworkIDNode{original.QueryNetworkID(), nullptr});
        host.replicas.Construct(&original, false, guestAddress, false);
        // Construction creates the guest's copy; this signal causes the separate update that
        // updatesReceived records.
        host.replicas.SignalSerializeNeeded(&original, guestAddress, false);
        // A database query.
        DataStructures::Table* table =
            host.databaseServer.AddTable("scores", true, false, false, "", "", "", false, false, false, false, false);
        table->AddColumn("points", DataStructures::Table::NUMERIC);
        // No columns, filters or rows are named. Only the arrival of one reply is checked, not its
        // contents.
        guest.databaseClient.QueryTable("scores", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, hostAddress, false);
        // A compressed file set, and a folder brought up to date.
        RecordingHandler files, deltaFiles;
        // The receiver opens the set first and the sender must use its id. With both peers in one
        // process, the id is simply passed across.
        const std::uint16_t setId = guest.transfer.SetupReceive(&files, false, hostAddress);
        ASSERT_NE(setId, FileListTransfer::kNoSet);
        FileList list;
        const std::string contents(3000, 'x');
        list.AddFile("notes.txt", contents.data(), static_cast<std::uint32_t>(contents.size()),
                     static_cast<std::uint32_t>(contents.size()), 0);
        host.transfer.Send(&list, &host.peer, guestAddress, setId, PRIORITY_HIGH, 0, true);
        // The file exists only in the host's folder, so the guest's request has exactly one file
        // to fetch.
        host.folder.write("maps/town.ipl", "inst\nend\n");
        host.delta.AddUploads("maps");
        ASSERT_NE(guest.delta.RequestDownload("maps", "", true, hostAddress, &deltaFiles, PRIORITY_HIGH, 0),
                  FileListTransfer::kNoSet);

        // The kinds of traffic may finish in any order, so one condition covers them all. The test
        // for an empty copies must stay ahead of copies[0].
        ASSERT_TRUE(pump([&] {
            return host.inbox.count(kUserMessage) == 1 && guest.inbox.count(kUserMessage) == 1 &&
                   callsReceived == 1 && guest.inbox.count(kRoutedMessage) == 1 && !copies.empty() &&
                   !copies[0]->updatesReceived.empty() && guest.inbox.count(ID_DATABASE_QUERY_REPLY) == 1 &&
                   files.files.size() == 1 && deltaFiles.files.size() == 1;
        }));
        EXPECT_EQ(Bytes(host.inbox.first(kUserMessage)), hello);
        EXPECT_EQ(Bytes(guest.inbox.first(kUserMessage)), hello);
        EXPECT_EQ(Bytes(guest.inbox.first(kRoutedMessage)), std::vector<unsigned char>(routed, routed + 4));
        EXPECT_EQ(copies[0]->value, 42u);
        // Exactly one update is expected, carrying the 42 set at the start.
        EXPECT_EQ(copies[0]->updatesReceived, (std::vector<std::uint32_t>{42}));
        EXPECT_EQ(files.files[0].data, contents);
        EXPECT_EQ(deltaFiles.files[0].data, "inst\nend\n");
        // Nothing a plugin handles leaks through to the user.
        for (const Side* side : {&host, &guest})
            for (const Received& r : side->inbox.got)
                EXPECT_TRUE(r.id < ID_REPLICA_MANAGER_CONSTRUCTION || r.id > ID_DATABASE_INCORRECT_PASSWORD ||
                            r.id == ID_DATABASE_QUERY_REPLY)
                    << int(r.id);
        // The file logger wrote lines beyond its header.
        std::ifstream log(host.fileLogger.GetFileName());
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            ++lines;
        EXPECT_GT(lines, 10);

        guest.peer.CloseConnection(hostAddress, true);
        // The guest became a participant by itself through SetAutoAddParticipants; the count
        // returning to 0 shows that the replica manager noticed the closed connection.
        ASSERT_TRUE(pump([&] { return host.replicas.CountParticipants() == 0; }));
        EXPECT_EQ(host.inbox.count(ID_DISCONNECTION_NOTIFICATION), 1);
    }
    // Both sides have been destroyed by now, so no manager still points at the copies. Emptying
    // the list also lets a repeated run start without old entries.
    copies.clear();
}

} // namespace
