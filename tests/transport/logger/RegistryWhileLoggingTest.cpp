// A packet logger names indexed calls from the peer's registry on the peer's update thread while
// the program registers and unregisters calls on its own thread. Also built under
// ThreadSanitizer.
#include "../PeerHarness.h"
#include "LoggerFixtures.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr unsigned kNames = 40; // past the registry's first growth

void noHandler(Net::RPCInvocation*) {}

// Keeps the name field of every call line; lines come from the update thread.
class CallNameLogger : public Net::PacketLogger {
public:
    void WriteLine(const char* text) override
    {
        const std::string line(text);
        if (line.compare(0, 8, "Rcv,Rpc,") != 0)
            return;
        // S|R, Typ, Pckt#, Frm # and then the name.
        std::size_t at = 0;
        for (int field = 0; field < 4; ++field)
            at = line.find(',', at) + 1;
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(line.substr(at, line.find(',', at) - at));
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }

private:
    std::mutex mutex;
    std::vector<std::string> names;
};

std::string callName(unsigned i)
{
    return "Call" + std::to_string(i);
}

TEST(PacketLoggerRegistry, CallsAreNamedWhileTheProgramRegistersAndUnregisters)
{
    Net::NetPeer server, client;
    CallNameLogger logger;
    server.SetMaximumIncomingConnections(2);
    ASSERT_TRUE(server.Initialize(2, 0, 1, testHost()));
    ASSERT_TRUE(client.Initialize(1, 0, 1, testHost()));
    server.AddPlugin(&logger);
    Inbox atServer(server), atClient(client);
    const PlayerID serverAddress = loopback(server.GetInternalID().Port);
    ASSERT_TRUE(client.Connect(testHost(), serverAddress.Port, nullptr, 0));
    ASSERT_TRUE(waitUntil([&] { return atClient.count(Net::ID_CONNECTION_REQUEST_ACCEPTED) == 1; },
                          {&atServer, &atClient}, 10000));

    std::set<std::string> known{"[UNKNOWN]"};
    for (unsigned i = 0; i < kNames; ++i)
        known.insert(callName(i));
    unsigned round = 0, sent = 0;
    const NetTime start = GetUptimeMs();
    for (std::size_t logged = 0; logged < 500 && GetUptimeMs() - start < 20000; logged = logger.Names().size()) {
        // A few calls under way at a time, so that a loaded machine does not bury the link.
        for (unsigned i = 0; i < 10 && sent < logged + 40; ++i, ++sent) {
            const auto index = static_cast<std::uint8_t>(sent % kNames);
            const std::vector<unsigned char> call = loggertest::rpcMessage(nullptr, index, false);
            client.Send(reinterpret_cast<const char*>(call.data()), static_cast<int>(call.size()), PRIORITY_HIGH,
                        DELIVERY_RELIABLE, 0, serverAddress, false);
        }
        // The program's thread: every name comes and goes, a few at a time, while calls arrive.
        for (unsigned i = 0; i < kNames; ++i) {
            const std::string name = callName((round + i) % kNames);
            if ((i + round) % 3 == 0)
                server.UnregisterRPC(name.c_str());
            else
                server.RegisterRPC(name.c_str(), noHandler);
        }
        atServer.drain();
        atClient.drain();
        ++round;
        SleepMilliseconds(1);
    }
    server.RemovePlugin(&logger);

    const std::vector<std::string> names = logger.Names();
    ASSERT_GE(names.size(), 500u);
    int named = 0;
    for (const std::string& name : names) {
        EXPECT_TRUE(known.count(name)) << name;
        named += name != "[UNKNOWN]";
    }
    EXPECT_GT(named, 0) << "the registry was read";
}

} // namespace
