// Every way a connection attempt can fail, over real UDP on loopback, one row each. Rows that
// wait out the protocol's own timings (six requests 1000 ms apart, the 10-second handshake limit)
// run as tests of their own, in parallel with the rest.
#include "PeerHarness.h"
#include "transport/RSAKey.h"
#include "transport/ReliabilityLayer.h"
#include "transport/UDPDatagramSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

using namespace Net;

namespace {

// A stand-in server written straight on a socket and a reliability layer, for the answers a real
// peer never gives.
class ScriptedServer : public DatagramReceiver {
public:
    // Ordered by how far the client gets: no reply at all, a reply but no response, a response
    // with a bad key, then a good response with nothing after it.
    enum class Mode {
        Silent,              // never answers
        ReplyOnly,           // answers the open request, then ignores the connection request
        HostileKey,          // answers the connection request with a key that cannot be genuine
        IgnoresConfirmation, // sends a genuine secured response, then never accepts
    };

    // The hostile key: exponent, and the modulus as its lowest byte and the byte at position 31.
    struct Key {
        std::uint32_t exponent;
        // Goes out as the first of the 32 modulus bytes, lowest first, so its lowest bit decides
        // whether the modulus is odd. 2 makes an even one.
        std::uint8_t low;
        // 0x80 here makes the modulus 256 bits long. 0 leaves only the low byte, so 0xFF and 0
        // give 255.
        std::uint8_t high;
    };

    // Failures are reported with EXPECT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    explicit ScriptedServer(Mode mode, Key hostile = {}) : mode(mode), hostile(hostile)
    {
        // The client scrambles what it sends to a server, so this socket has to unscramble it.
        // Without the server side set, no request would be recognised.
        socket.SetServerSide(true);
        // Port 0 lets the system choose a free one, so tests running side by side do not collide.
        // Port() then reports the choice.
        EXPECT_TRUE(socket.Open(0, testHost()));
        layer.Reset(true);
        if (mode == Mode::IgnoresConfirmation)
            key.GenerateKeys();
        // Started last: the thread uses the socket, the layer and the key at once, and none of
        // them is set up again afterwards.
        thread = std::thread([this] { run(); });
    }
    // The thread must have ended before the members it uses are destroyed, and destroying a
    // std::thread that is still joinable ends the program.
    ~ScriptedServer() override
    {
        stop = true;
        thread.join();
    }

    std::uint16_t Port() const { return socket.LocalPort(); }
    std::vector<NetTime> OpenRequestTimes()
    {
        // The server's thread may be appending while the test reads, so the caller gets a copy
        // made under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        return openRequests;
    }

    // Called from inside ReceiveDatagram, so it runs on the server's own thread. The two-byte open
    // request is handled here, ahead of any reliability. Everything else goes to the layer and
    // comes out again in run() as whole messages.
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        if (length == 2 && data[0] == ID_OPEN_CONNECTION_REQUEST) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                openRequests.push_back(GetUptimeMs());
            }
            // Noted even in Silent mode. From here on run() has an address to update the layer
            // toward.
            client = PlayerID{address, port};
            if (mode != Mode::Silent) {
                const char reply[2] = {static_cast<char>(ID_OPEN_CONNECTION_REPLY), 0};
                socket.SendDatagram(reply, 2, address, port);
            }
            return;
        }
        layer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, PlayerID{address, port});
    }

private:
    // One pass drains the socket into the layer, takes finished messages out, and then updates the
    // layer, so a response queued in this pass can leave in the same pass.
    void run()
    {
        while (!stop) {
            int error = 0;
            while (socket.ReceiveDatagram(this, &error) > 0) {
            }
            unsigned char* payload = nullptr;
            // Receive gives the length in bits and zero when nothing is left, which ends the loop.
            // The payload belongs to this loop, which must free it with delete[].
            while (std::uint32_t bits = layer.Receive(&payload)) {
                if (payload[0] == ID_CONNECTION_REQUEST)
                    answerConnectionRequest();
                delete[] payload;
                (void)bits;
            }
            // Until the first open request arrives the port is zero and there is nobody to send
            // to.
            if (client.Port != 0)
                layer.Update(&socket, client, 576);
            SleepMilliseconds(2);
        }
    }

    // Builds the 57-byte response: the id at 0, twenty bytes left zero, the exponent at 21 to 24
    // and the modulus at 25 to 56. 1 + 20 + 4 + 32 makes 57.
    void answerConnectionRequest()
    {
        // ReplyOnly stops here. The request has been taken in but gets no response, which leaves
        // the client to run into its handshake limit.
        if (mode != Mode::HostileKey && mode != Mode::IgnoresConfirmation)
            return;
        unsigned char response[57] = {};
        response[0] = ID_SECURED_CONNECTION_RESPONSE;
        if (mode == Mode::HostileKey) {
            // Lowest byte first: an exponent of 3 is written as 3, 0, 0, 0.
            for (int i = 0; i < 4; ++i)
                response[21 + i] = static_cast<unsigned char>(hostile.exponent >> (8 * i));
            response[25] = hostile.low;
            response[56] = hostile.high;
        } else {
            std::uint32_t e = 0;
            key.GetPublicKey(e, response + 25);
            for (int i = 0; i < 4; ++i)
                response[21 + i] = static_cast<unsigned char>(e >> (8 * i));
        }
        // The length is given in bits, so 57 bytes are 456.
        layer.Send(reinterpret_cast<const char*>(response), 57 * 8, PRIORITY_SYSTEM, DELIVERY_UNRELIABLE, 0, true,
                   576);
    }

    Mode mode;
    Key hostile;
    UDPDatagramSocket socket;
    ReliabilityLayer layer;
    RSAKey key;
    // Written and read on the server's thread alone, so it needs no lock, unlike the request
    // times.
    PlayerID client{0, 0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<NetTime> openRequests;
    std::thread thread;
};

enum class Scenario {
    NoAnswer,
    PasswordOneByteLonger,
    PasswordOneByteShorter,
    ServerFull,
    Banned,
    AlreadyConnected,
    HandshakeTimeout,
    HostileSecuredResponse,
    HostileEvenModulus,
    HostileSmallModulus,
    HostileExponentTwo,
    DroppedSecuredMessage,
    ServerKeyMismatch,
};

struct Row {
    const char* name;
    Scenario scenario;
    std::uint8_t notice;    // what the connecting user receives
    std::uint32_t earliestMs; // after Connect
    // The test waits 500 ms beyond this, so a late notice is reported as late and not as missing.
    std::uint32_t latestMs;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// gtest appends this to the test's name and accepts only letters, digits and underscores there,
// with no name used twice.
std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

class ConnectionFailure : public testing::TestWithParam<Row> {};

} // namespace

TEST_P(ConnectionFailure, EndsAsTheProtocolSays)
{
    const Row& row = GetParam();
    NetPeer server;
    // One incoming place, so a single earlier client is enough to fill the server.
    server.SetMaximumIncomingConnections(1);
    std::unique_ptr<ScriptedServer> scripted;
    NetPeer client;
    NetPeer earlier;
    Inbox atClient(client), atServer(server), atEarlier(earlier);
    std::uint16_t serverPort = 0;
    const char* password = "secret";
    int passwordLength = 6;

    switch (row.scenario) {
    case Scenario::NoAnswer:
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::Silent);
        break;
    case Scenario::HandshakeTimeout:
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::ReplyOnly);
        break;
    case Scenario::HostileSecuredResponse:
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::HostileKey, ScriptedServer::Key{3, 0, 0});
        break;
    case Scenario::HostileEvenModulus:
        // The modulus is 2^255 + 2: long enough, but even, which a product of two odd primes
        // cannot be.
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::HostileKey, ScriptedServer::Key{3, 2, 0x80});
        break;
    case Scenario::HostileSmallModulus: // 255, far below what a 20-byte block needs
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::HostileKey, ScriptedServer::Key{3, 0xFF, 0});
        break;
    case Scenario::HostileExponentTwo:
        // The modulus is odd and of full length, leaving the exponent as the flaw. An RSA exponent
        // must be odd, since it may share no factor with an even number.
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::HostileKey, ScriptedServer::Key{2, 0xFF, 0x80});
        break;
    case Scenario::DroppedSecuredMessage:
        scripted = std::make_unique<ScriptedServer>(ScriptedServer::Mode::IgnoresConfirmation);
        break;
    case Scenario::ServerKeyMismatch: {
        server.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
        // The client insists on another server's key.
        RSAKey other;
        other.GenerateKeys();
        char e[4];
        char n[32];
        std::uint32_t exponent = 0;
        other.GetPublicKey(exponent, reinterpret_cast<std::uint8_t*>(n));
        std::memcpy(e, &exponent, 4);
        client.InitializeSecurity(e, n, nullptr, nullptr);
        break;
    }
    default:
        break;
    }
    if (scripted) {
        serverPort = scripted->Port();
    } else {
        server.SetIncomingPassword("secret", 6);
        // Four slots but one incoming place: in the ServerFull row the refusal comes from the
        // incoming limit while slots are still free.
        ASSERT_TRUE(server.Initialize(4, 0, 1, testHost()));
        serverPort = server.GetInternalID().Port;
    }
    ASSERT_TRUE(client.Initialize(1, 0, 1, testHost()));

    switch (row.scenario) {
    case Scenario::PasswordOneByteLonger:
        // Shares all six bytes of the real password, so a comparison that stopped at the shorter
        // length would let it in. The other row sends "secre" for the same reason.
        password = "secret!";
        passwordLength = 7;
        break;
    case Scenario::PasswordOneByteShorter:
        passwordLength = 5;
        break;
    case Scenario::ServerFull:
        ASSERT_TRUE(earlier.Initialize(1, 0, 1, testHost()));
        ASSERT_TRUE(earlier.Connect(testHost(), serverPort, "secret", 6));
        // Connect only starts the attempt. The place is taken for certain once the server has
        // announced the earlier client.
        ASSERT_TRUE(waitUntil([&] { return atServer.count(ID_NEW_INCOMING_CONNECTION) == 1; },
                              {&atServer, &atEarlier}, 5000));
        break;
    case Scenario::Banned:
        server.AddToBanList(testHost());
        break;
    case Scenario::AlreadyConnected: {
        // Connect, then restart the client on the same port without telling the server.
        ASSERT_TRUE(client.Connect(testHost(), serverPort, password, passwordLength));
        ASSERT_TRUE(waitUntil([&] { return atServer.count(ID_NEW_INCOMING_CONNECTION) == 1; },
                              {&atServer, &atClient}, 5000));
        const std::uint16_t port = client.GetInternalID().Port;
        client.Disconnect(0);
        // The same port makes the client look to the server like the system it still holds a link
        // with.
        ASSERT_TRUE(client.Initialize(1, port, 1, testHost()));
        // The first connection left its acceptance here, which would otherwise be taken for the
        // answer to the second attempt.
        atClient.got.clear();
        break;
    }
    default:
        break;
    }

    const NetTime start = GetUptimeMs();
    ASSERT_TRUE(client.Connect(testHost(), serverPort, password, passwordLength));
    const bool arrived =
        waitUntil([&] { return !atClient.got.empty(); }, {&atClient, &atServer, &atEarlier}, row.latestMs + 500);
    const NetTime elapsed = GetUptimeMs() - start;
    ASSERT_TRUE(arrived) << "nothing arrived";
    EXPECT_EQ(atClient.got.front().id, row.notice);
    // The notice names the server even where the client made it up itself, as when nothing ever
    // answered.
    EXPECT_EQ(atClient.got.front().sender, loopback(serverPort));
    EXPECT_GE(elapsed, row.earliestMs);
    EXPECT_LE(elapsed, row.latestMs);
    EXPECT_EQ(atClient.count(ID_CONNECTION_REQUEST_ACCEPTED), 0);

    if (row.scenario == Scenario::NoAnswer) {
        // Six requests, 1000 ms apart; the notice 1000 ms after the last.
        const std::vector<NetTime> times = scripted->OpenRequestTimes();
        // Six times give five gaps to check. 5 x 1000 ms plus the final 1000 ms make 6000, inside
        // the row's 5900 to 6800.
        ASSERT_EQ(times.size(), 6u);
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 950u);
            EXPECT_LE(times[i] - times[i - 1], 1200u);
        }
    }
    if (row.scenario == Scenario::PasswordOneByteLonger || row.scenario == Scenario::PasswordOneByteShorter ||
        row.scenario == Scenario::ServerFull) {
        // The refusing side frees the slot once the refusal is through, and tells its user nothing.
        EXPECT_TRUE(waitUntil(
            [&] {
                return server.GetIndexFromPlayerID(loopback(client.GetInternalID().Port)) == -1;
            },
            {&atClient, &atServer, &atEarlier}, 3000));
        // The one notice allowed in the ServerFull row is that of the earlier client.
        EXPECT_EQ(atServer.count(ID_NEW_INCOMING_CONNECTION), row.scenario == Scenario::ServerFull ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NetPeer, ConnectionFailure,
    testing::Values(
        Row{"NoAnswer", Scenario::NoAnswer, ID_CONNECTION_ATTEMPT_FAILED, 5900, 6800},
        Row{"PasswordOneByteLonger", Scenario::PasswordOneByteLonger, ID_INVALID_PASSWORD, 0, 3000},
        Row{"PasswordOneByteShorter", Scenario::PasswordOneByteShorter, ID_INVALID_PASSWORD, 0, 3000},
        Row{"ServerFull", Scenario::ServerFull, ID_NO_FREE_INCOMING_CONNECTIONS, 0, 3000},
        Row{"Banned", Scenario::Banned, ID_CONNECTION_BANNED, 0, 2000},
        Row{"AlreadyConnected", Scenario::AlreadyConnected, ID_CONNECTION_ATTEMPT_FAILED, 0, 2000},
        Row{"HandshakeTimeout", Scenario::HandshakeTimeout, ID_CONNECTION_ATTEMPT_FAILED, 9900, 11000},
        Row{"HostileSecuredResponse", Scenario::HostileSecuredResponse, ID_RSA_PUBLIC_KEY_MISMATCH, 0, 3000},
        Row{"HostileEvenModulus", Scenario::HostileEvenModulus, ID_RSA_PUBLIC_KEY_MISMATCH, 0, 3000},
        Row{"HostileSmallModulus", Scenario::HostileSmallModulus, ID_RSA_PUBLIC_KEY_MISMATCH, 0, 3000},
        Row{"HostileExponentTwo", Scenario::HostileExponentTwo, ID_RSA_PUBLIC_KEY_MISMATCH, 0, 3000},
        Row{"DroppedSecuredMessage", Scenario::DroppedSecuredMessage, ID_CONNECTION_ATTEMPT_FAILED, 9900, 11000},
        Row{"ServerKeyMismatch", Scenario::ServerKeyMismatch, ID_RSA_PUBLIC_KEY_MISMATCH, 0, 3000}),
    rowName);
