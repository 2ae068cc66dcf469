// Built with AddressSanitizer (leaks included): every create has its destroy, through the
// interface pointers the factory hands out.
#include "PeerHarness.h"
#include "transport/NetClient.h"
#include "transport/NetServer.h"
#include "transport/PeerFactory.h"
#include "transport/PluginInterface.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileListTransfer.h"
#include "transport/replica/ReplicaManager.h"

#include <gtest/gtest.h>

using namespace Net;

TEST(PeerFactory, NullIsIgnored)
{
    PeerFactory::DestroyPeer(nullptr);
    PeerFactory::DestroyClient(nullptr);
    PeerFactory::DestroyServer(nullptr);
}

TEST(PeerFactory, EachPairRoundTrips)
{
    for (int round = 0; round < 3; ++round) {
        NetPeerInterface* peer = PeerFactory::CreatePeer();
        ASSERT_TRUE(peer->Initialize(1, 0, 1, testHost()));
        PeerFactory::DestroyPeer(peer);

        NetClientInterface* client = PeerFactory::CreateClient();
        // The client is handed out as its second part, not the object's start.
        EXPECT_NE(static_cast<void*>(client), static_cast<void*>(static_cast<NetClient*>(client)));
        client->SetPassword("secret");
        PeerFactory::DestroyClient(client);

        NetServerInterface* server = PeerFactory::CreateServer();
        ASSERT_TRUE(server->Start(2, 0, 1, 0, testHost()));
        PeerFactory::DestroyServer(server);
    }
}

TEST(PeerFactory, DestroyingAConnectedClientStopsItsPeer)
{
    NetServerInterface* server = PeerFactory::CreateServer();
    ASSERT_TRUE(server->Start(2, 0, 1, 0, testHost()));
    server->StartSharedRandomNumber();
    NetClientInterface* client = PeerFactory::CreateClient();
    ASSERT_TRUE(client->Connect(testHost(), server->GetInternalID().Port, 0, 0, 1));
    const NetTime start = GetUptimeMs();
    while (!client->IsServerConnected() && GetUptimeMs() - start < 5000) {
        while (Packet* packet = client->Receive())
            client->DeallocatePacket(packet);
        while (Packet* packet = server->Receive())
            server->DeallocatePacket(packet);
        SleepMilliseconds(5);
    }
    ASSERT_TRUE(client->IsServerConnected());
    BitStream args;
    args.Write(static_cast<std::uint32_t>(1));
    EXPECT_TRUE(client->CallRPC("nobody", &args, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, false));
    PeerFactory::DestroyClient(client); // with messages and slots still held
    PeerFactory::DestroyServer(server);
}

namespace {
struct CountingPlugin final : PluginInterface {
    int removed = 0;
    void OnRemoved(NetPeerInterface*) override { ++removed; }
};

// Leaves its peers first thing, so the peer's last call finds it whole.
struct SelfDetachingPlugin final : PluginInterface {
    int* removedWhole = nullptr;
    bool whole = true;
    ~SelfDetachingPlugin()
    {
        DetachFromPeers();
        whole = false;
    }
    void OnRemoved(NetPeerInterface*) override
    {
        if (whole)
            ++*removedWhole;
    }
};
} // namespace

TEST(PluginAttachment, APluginThatDetachesInItsDestructorIsToldWhileWhole)
{
    int removedWhole = 0;
    NetPeerInterface* first = PeerFactory::CreatePeer();
    NetPeerInterface* second = PeerFactory::CreatePeer();
    auto* plugin = new SelfDetachingPlugin;
    plugin->removedWhole = &removedWhole;
    first->AddPlugin(plugin);
    second->AddPlugin(plugin);
    delete plugin;
    EXPECT_EQ(removedWhole, 2);
    PeerFactory::DestroyPeer(first);
    PeerFactory::DestroyPeer(second);
}

// Plugins are the program's and peers the factory's: neither outlives the other by contract, so
// whichever ends first, the other must never reach it again.
TEST(PluginAttachment, APeerAndItsPluginsEndCleanlyInEitherOrder)
{
    for (const bool pluginsFirst : {true, false}) {
        for (const bool running : {true, false}) {
            SCOPED_TRACE(std::string(pluginsFirst ? "plugins first" : "peer first") + (running ? ", running" : ", stopped"));
            NetPeerInterface* peer = PeerFactory::CreatePeer();
            NetPeerInterface* other = PeerFactory::CreatePeer();
            if (running) {
                ASSERT_TRUE(peer->Initialize(1, 0, 1, testHost()));
            }
            auto* counting = new CountingPlugin;
            ReplicaManager* replicas = PeerFactory::CreateReplicaManager();
            peer->AddPlugin(counting);
            other->AddPlugin(counting);
            peer->AddPlugin(replicas);
            if (pluginsFirst) {
                delete counting;
                PeerFactory::DestroyReplicaManager(replicas);
                PeerFactory::DestroyPeer(peer);
                PeerFactory::DestroyPeer(other);
            } else {
                PeerFactory::DestroyPeer(peer);
                EXPECT_EQ(counting->removed, 1) << "the peer tells its plugins it is going";
                PeerFactory::DestroyReplicaManager(replicas);
                other->RemovePlugin(counting);
                EXPECT_EQ(counting->removed, 2);
                delete counting;
                PeerFactory::DestroyPeer(other);
            }
        }
    }
}

// A delta plugin outlives the peer it was attached to: asked for a download afterwards, it must
// answer that there is no connection, never reach the peer that is gone.
TEST(PluginAttachment, ADirectoryDeltaWhosePeerEndedAsksNothingOfIt)
{
    NetPeerInterface* peer = PeerFactory::CreatePeer();
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
    peer->AddPlugin(&transfer);
    peer->AddPlugin(&delta);
    delta.SetFileListTransfer(&transfer);
    PeerFactory::DestroyPeer(peer);
    PlayerID host{};
    host.SetBinaryAddress(testHost());
    host.Port = 1;
    EXPECT_EQ(delta.RequestDownload("sub", "out", false, host, nullptr, PRIORITY_HIGH, 0), FileListTransfer::kNoSet);
}
