// Every plugin of the transport destroyed while still attached: it leaves its peers from its own
// destructor, while it is still whole, since a running peer's thread may be calling it at that
// moment. Also built under ThreadSanitizer, where a plugin that leaves only from a base destructor
// races with the peer's thread.
#include "PeerHarness.h"
#include "transport/console/LogCommandParser.h"
#include "transport/database/LightweightDatabaseClient.h"
#include "transport/database/LightweightDatabaseServer.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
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

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace Net;

namespace {

// Notes what each plugin that leaves it still is at that moment.
struct WatchingPeer : NetPeer {
    void RemovePlugin(PluginInterface* plugin) override
    {
        if (plugin)
            leftAs.push_back(typeid(*plugin).name());
        NetPeer::RemovePlugin(plugin);
    }
    std::vector<std::string> leftAs;
};

// What a plugin is set up with, kept until after it is gone.
struct Companions {
    LogCommandParser logParser;
    ConnectionGraph graph;
    FileListTransfer transfer;
    std::string fileToRemove;
};

struct Kind {
    const char* name;
    const std::type_info* type;
    std::function<std::shared_ptr<PluginInterface>(Companions&)> make;
};

template <typename T>
Kind kind(const char* name, std::function<void(T&, Companions&)> setUp = nullptr)
{
    return Kind{name, &typeid(T), [setUp](Companions& companions) {
                    auto plugin = std::make_shared<T>();
                    if (setUp)
                        setUp(*plugin, companions);
                    return std::shared_ptr<PluginInterface>(plugin);
                }};
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        kind<PacketLogger>("PacketLogger"),
        kind<PacketConsoleLogger>("PacketConsoleLogger",
                                  [](PacketConsoleLogger& logger, Companions& c) { logger.SetLogParser(&c.logParser); }),
        kind<PacketFileLogger>("PacketFileLogger"),
        kind<ConnectionGraph>("ConnectionGraph"),
        kind<Router>("Router", [](Router& router, Companions& c) { router.SetLinkGraph(c.graph.GetGraph()); }),
        kind<FullyConnectedMesh>("FullyConnectedMesh",
                                 [](FullyConnectedMesh& mesh, Companions&) { mesh.SetConnectPassword("mesh"); }),
        kind<NatPunchthrough>("NatPunchthrough"),
        kind<LightweightDatabaseServer>("LightweightDatabaseServer",
                                        [](LightweightDatabaseServer& server, Companions&) {
                                            server.AddTable("scores", true, false, false, "", "", "", false, false,
                                                            false, false, false);
                                        }),
        kind<LightweightDatabaseClient>("LightweightDatabaseClient"),
        kind<FileListTransfer>("FileListTransfer"),
        kind<DirectoryDeltaTransfer>(
            "DirectoryDeltaTransfer",
            [](DirectoryDeltaTransfer& delta, Companions& c) { delta.SetFileListTransfer(&c.transfer); }),
        kind<ReplicaManager>("ReplicaManager",
                             [](ReplicaManager& replicas, Companions&) { replicas.SetAutoAddParticipants(true); }),
    };
    return all;
}

// The file logger writes a file in the working folder once attached.
void noteFile(PluginInterface* plugin, Companions& companions)
{
    if (auto* fileLogger = dynamic_cast<PacketFileLogger*>(plugin))
        companions.fileToRemove = fileLogger->GetFileName();
}

class PluginTeardown : public testing::TestWithParam<std::size_t> {
protected:
    const Kind& Plugin() const { return kinds()[GetParam()]; }
    // A loopback address of this case's own, so that no other test's traffic or ban reaches it.
    std::string Address() const { return "127.0.62." + std::to_string(GetParam() + 1); }
};

TEST_P(PluginTeardown, LeavesEveryPeerWhileStillWhole)
{
    WatchingPeer first, second;
    Companions companions;
    std::shared_ptr<PluginInterface> plugin = Plugin().make(companions);
    first.AddPlugin(plugin.get());
    second.AddPlugin(plugin.get());
    noteFile(plugin.get(), companions);
    plugin.reset();
    const std::vector<std::string> whole{Plugin().type->name()};
    EXPECT_EQ(first.leftAs, whole);
    EXPECT_EQ(second.leftAs, whole);
    if (!companions.fileToRemove.empty())
        std::remove(companions.fileToRemove.c_str());
}

// Counts the messages its peer's thread hands it, without ordering anything between that thread
// and the one that reads the count.
struct MessageCounter final : PluginInterface {
    ~MessageCounter() { DetachFromPeers(); }
    void OnLayerMessage(InternalPacket*, std::uint32_t, PlayerID, std::uint32_t, bool isSend) override
    {
        if (!isSend)
            received.fetch_add(1, std::memory_order_relaxed);
    }
    // True once the peer's thread handed over that many more messages than at the mark.
    bool WaitFor(int more, int mark) const
    {
        const NetTime start = GetUptimeMs();
        while (received.load(std::memory_order_relaxed) < mark + more) {
            if (GetUptimeMs() - start > 8000)
                return false;
            SleepMilliseconds(1);
        }
        return true;
    }
    std::atomic<int> received{0};
};

// A peer whose own thread takes a stream of messages from another over loopback and calls every
// attached plugin for each; the plugin is destroyed in the middle of that, a few times over. A
// counter attached first is called just before the plugin for each message, so once it has counted
// a few more, the peer's thread has just called the plugin, and nothing orders that before the
// plugin's destruction but the plugin's own leaving.
TEST_P(PluginTeardown, DestroyedWhileItsRunningPeerCallsIt)
{
    constexpr std::uint8_t kUserMessage = 120;
    WatchingPeer host;
    NetPeer sender;
    MessageCounter counter;
    Inbox hostInbox{host}, senderInbox{sender};
    host.SetMaximumIncomingConnections(1);
    ASSERT_TRUE(host.Initialize(1, 0, 1, Address().c_str()));
    ASSERT_TRUE(sender.Initialize(1, 0, 1, Address().c_str()));
    ASSERT_TRUE(sender.Connect(Address().c_str(), host.GetInternalID().Port, nullptr, 0));
    ASSERT_TRUE(waitUntil([&] { return hostInbox.count(ID_NEW_INCOMING_CONNECTION) == 1; },
                          {&hostInbox, &senderInbox}, 8000));
    PlayerID hostAddress{};
    hostAddress.SetBinaryAddress(Address().c_str());
    hostAddress.Port = host.GetInternalID().Port;
    host.AddPlugin(&counter);

    std::atomic<bool> sending{true};
    std::thread stream([&] {
        const char message[] = {static_cast<char>(kUserMessage), 1, 2, 3};
        while (sending.load()) {
            sender.Send(message, sizeof message, PRIORITY_HIGH, DELIVERY_UNRELIABLE, 0, hostAddress, false);
            SleepMilliseconds(1);
        }
    });
    for (int round = 0; round < 3; ++round) {
        Companions companions;
        std::shared_ptr<PluginInterface> plugin = Plugin().make(companions);
        host.AddPlugin(plugin.get());
        noteFile(plugin.get(), companions);
        const int seen = hostInbox.count(kUserMessage);
        EXPECT_TRUE(waitUntil([&] { return hostInbox.count(kUserMessage) >= seen + 5; }, {&hostInbox}, 8000));
        EXPECT_TRUE(counter.WaitFor(3, counter.received.load(std::memory_order_relaxed)));
        host.leftAs.clear();
        plugin.reset();
        EXPECT_EQ(host.leftAs, std::vector<std::string>{Plugin().type->name()});
        if (!companions.fileToRemove.empty())
            std::remove(companions.fileToRemove.c_str());
    }
    sending.store(false);
    stream.join();
    host.Disconnect(0);
    sender.Disconnect(0);
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, PluginTeardown, testing::Range<std::size_t>(0, kinds().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kinds()[info.param].name);
                         });

} // namespace
