// Datagram sequences from several addresses into a peer's packet processing, over a fake socket
// on a fake clock. Each remote address has a reliability layer of its own, so a record can be
// either a raw datagram or a message that reaches the peer framed as a connected system sends it:
// the handshake, pings, static data and the secured exchange are all reachable, and so are the
// answer to a call by name (the index announcement) and the reply to a blocking call.
#include "../FuzzSeeds.h"
#include "transport/BigUInt.h"
#include "transport/BitStream.h"
#include "transport/NetPeer.h"
#include "transport/RSAKey.h"
#include "transport/ReliabilityLayer.h"
#include "transport/SecuredHandshake.h"
#include "transport/StringCompressor.h"
#include "transport/StringTable.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRemotes = 4;

PlayerID remoteAddress(int index)
{
    return PlayerID{0x0100007F, static_cast<std::uint16_t>(4000 + index)};
}

const PlayerID kPeerAddress{0x0100007F, 7777};

struct Datagram {
    PlayerID from;
    std::vector<unsigned char> bytes;
};

struct Remote {
    Net::ReliabilityLayer layer;
    std::deque<std::vector<unsigned char>> inbox; // what the peer sent to it
    std::uint8_t sessionKey[16] = {};
    bool keySet = false;
};

// The peer's socket: what it sends goes to the remotes, what they send waits here.
class Wire : public Net::DatagramSocket {
public:
    explicit Wire(Remote* remotes) : remotes(remotes) {}
    int SendDatagram(const char* data, int length, std::uint32_t address, std::uint16_t port) override
    {
        for (int i = 0; i < kRemotes; ++i)
            if (remoteAddress(i) == PlayerID{address, port} && remotes[i].inbox.size() < 64)
                remotes[i].inbox.emplace_back(data, data + length);
        return 0;
    }
    int ReceiveDatagram(Net::DatagramReceiver* receiver, int* errorCode) override
    {
        *errorCode = 0;
        if (waiting.empty())
            return 0;
        Datagram d = std::move(waiting.front());
        waiting.pop_front();
        // Exact size, so that reads past the end are caught.
        receiver->ProcessNetworkPacket(d.from.BinaryAddress, d.from.Port, reinterpret_cast<char*>(d.bytes.data()),
                                       static_cast<int>(d.bytes.size()));
        return 1;
    }
    std::deque<Datagram> waiting;

private:
    Remote* remotes;
};

// A remote's layer sends into the wire as that remote.
class RemoteSocket : public Net::DatagramSocket {
public:
    RemoteSocket(Wire& wire, PlayerID from) : wire(wire), from(from) {}
    int SendDatagram(const char* data, int length, std::uint32_t, std::uint16_t) override
    {
        wire.waiting.push_back({from, std::vector<unsigned char>(data, data + length)});
        return 0;
    }
    int ReceiveDatagram(Net::DatagramReceiver*, int* errorCode) override
    {
        *errorCode = 0;
        return 0;
    }

private:
    Wire& wire;
    PlayerID from;
};

void sendMessage(Remote& remote, const unsigned char* bytes, std::size_t length, DeliveryMode mode)
{
    remote.layer.Send(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(length * 8), PRIORITY_SYSTEM,
                      mode, 0, true, 576);
}

// The scripted side of the handshake, so that inputs reach connected and secured states: remote 0
// answers the peer's connection as a server (securely when asked), remote 1 completes the
// connection it opened to the peer.
void playHandshake(int index, Remote& remote, const unsigned char* message, std::size_t length, bool securedServer)
{
    static Net::RSAKey serverKey = [] {
        Net::RSAKey key;
        key.GenerateKeys();
        return key;
    }();
    unsigned char accepted[13] = {Net::ID_CONNECTION_REQUEST_ACCEPTED};
    std::memcpy(accepted + 1, &kPeerAddress.BinaryAddress, 4);
    accepted[5] = static_cast<unsigned char>(kPeerAddress.Port);
    accepted[6] = static_cast<unsigned char>(kPeerAddress.Port >> 8);
    if (index == 0 && message[0] == Net::ID_CONNECTION_REQUEST) {
        if (!securedServer) {
            sendMessage(remote, accepted, sizeof accepted, DELIVERY_RELIABLE);
            return;
        }
        unsigned char response[57] = {Net::ID_SECURED_CONNECTION_RESPONSE};
        std::uint32_t e = 0;
        serverKey.GetPublicKey(e, response + 25);
        std::memcpy(response + 21, &e, 4);
        sendMessage(remote, response, sizeof response, DELIVERY_UNRELIABLE);
    } else if (index == 0 && message[0] == Net::ID_SECURED_CONNECTION_CONFIRMATION && length == 53) {
        std::uint8_t key[16];
        if (Net::SecuredHandshake::ServerSessionKey(serverKey, message + 1, message + 21, key))
            sendMessage(remote, accepted, sizeof accepted, DELIVERY_RELIABLE);
    } else if (index == 1 && message[0] == Net::ID_SECURED_CONNECTION_RESPONSE && length == 57) {
        unsigned char confirmation[53] = {Net::ID_SECURED_CONNECTION_CONFIRMATION};
        std::memcpy(confirmation + 1, message + 1, 20);
        std::uint32_t e = 0;
        std::memcpy(&e, message + 21, 4);
        if (Net::SecuredHandshake::ClientAnswer(message + 1, e, message + 25, confirmation + 21, remote.sessionKey)) {
            remote.keySet = true;
            sendMessage(remote, confirmation, sizeof confirmation, DELIVERY_UNRELIABLE);
        }
    } else if (index == 1 && message[0] == Net::ID_CONNECTION_REQUEST_ACCEPTED && length == 13) {
        if (remote.keySet)
            remote.layer.SetCipherKey(remote.sessionKey);
        unsigned char incoming[7] = {Net::ID_NEW_INCOMING_CONNECTION};
        std::memcpy(incoming + 1, &kPeerAddress.BinaryAddress, 4);
        incoming[5] = static_cast<unsigned char>(kPeerAddress.Port);
        incoming[6] = static_cast<unsigned char>(kPeerAddress.Port >> 8);
        sendMessage(remote, incoming, sizeof incoming, DELIVERY_RELIABLE);
    }
}

void answerCall(Net::RPCInvocation* call)
{
    call->reply->Write(static_cast<std::uint8_t>(call->argBits));
}

// A call of "a" by name, as a connected system sends it.
std::vector<unsigned char> namedCall()
{
    Net::BitStream out;
    out.Write(static_cast<std::uint8_t>(Net::ID_RPC));
    out.Write(true);
    Net::StringCompressor::Instance()->EncodeString("a", 256, &out);
    out.Write(true); // blocking: it is answered
    out.WritePacked(std::uint32_t{8});
    out.Write(false);
    out.Write(static_cast<std::uint8_t>(0x5A));
    return {out.GetBuffer(), out.GetBuffer() + out.GetByteCount()};
}

std::vector<std::uint8_t> record(std::uint8_t control, std::vector<unsigned char> bytes)
{
    while (bytes.size() % 3 != 0)
        bytes.push_back(0);
    std::vector<std::uint8_t> out{control, static_cast<std::uint8_t>(bytes.size() / 3)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

struct ServerPrimes {
    std::uint8_t p[16];
    std::uint8_t q[16];
    ServerPrimes()
    {
        Net::RSAKey key;
        key.GenerateKeys();
        Net::BigNum::toBytes(key.SmallPrime(), p);
        Net::BigNum::toBytes(key.LargePrime(), q);
    }
};

} // namespace

// Input: one flag byte (bit 0: the peer answers securely, bit 1: the peer also connects to
// remote 0, bit 2: a password, bit 3: remote 1 connects to the peer, bit 4: remote 0 answers
// securely), then records of [control][length][bytes]: control bits 0-1 choose the
// remote, bit 2 sends the bytes as a reliable message through that remote's layer instead of
// raw, bits 3-5 advance the clock by that many 400 ms steps, bit 6 makes a blocking call of
// remote 1 from a thread of its own (once, when remote 1 is connected).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, [] {
        Net::StringCompressor::AddReference(); // kept for the run, like the inputs' own
        // Remote 1 connects; then it calls by name, the peer calls it and it replies.
        std::vector<std::uint8_t> seed{0x08};
        for (int i = 0; i < 12; ++i) {
            const std::vector<std::uint8_t> quiet = record(0x09, {});
            seed.insert(seed.end(), quiet.begin(), quiet.end());
        }
        for (const std::vector<std::uint8_t>& r :
             {record(0x05, namedCall()), record(0x41, {}), record(0x01, {}),
              record(0x05, {Net::ID_RPC_REPLY, 1, 2, 3}), record(0x01, {}), record(0x01, {})})
            seed.insert(seed.end(), r.begin(), r.end());
        return FuzzSeeds{seed};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const ServerPrimes primes;
    // Keeps the process-wide string tables alive between inputs instead of rebuilding them per peer.
    static const bool shared = [] {
        Net::StringCompressor::AddReference();
        Net::StringTable::AddReference();
        return true;
    }();
    (void)shared;
    std::uint64_t now = 1'000'000'000;

    Remote remotes[kRemotes];
    Wire wire(remotes);
    std::vector<std::unique_ptr<RemoteSocket>> remoteSockets;
    for (int i = 0; i < kRemotes; ++i) {
        remotes[i].layer.SetClock([&now] { return now; });
        remotes[i].layer.Reset(true);
        remoteSockets.push_back(std::make_unique<RemoteSocket>(wire, remoteAddress(i)));
    }

    Net::NetPeer peer;
    peer.SetClock([&now] { return now; });
    peer.UseDatagramSocket(&wire, kPeerAddress, false);
    peer.SetMaximumIncomingConnections(2);
    if (data[0] & 1)
        peer.InitializeSecurity(nullptr, nullptr, reinterpret_cast<const char*>(primes.p),
                                reinterpret_cast<const char*>(primes.q));
    if (data[0] & 4)
        peer.SetIncomingPassword("pw", 2);
    if (!peer.Initialize(3, 0, 0))
        return 0;
    peer.RegisterRPC("a", answerCall);
    std::thread caller;
    Net::BitStream reply;
    if (data[0] & 2)
        peer.Connect("127.0.0.1", remoteAddress(0).Port, "pw", 2);
    if (data[0] & 8) {
        // Remote 1 opens a connection properly, so the records meet a connected system.
        wire.waiting.push_back({remoteAddress(1), {Net::ID_OPEN_CONNECTION_REQUEST, 0}});
        const char request[3] = {static_cast<char>(Net::ID_CONNECTION_REQUEST), 'p', 'w'};
        remotes[1].layer.Send(request, (data[0] & 4) ? 24 : 8, PRIORITY_SYSTEM, DELIVERY_RELIABLE, 0, true, 576);
    }

    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] * 3u, size - at - 2);
        at += 2;
        const int index = control & 3;
        Remote& remote = remotes[index];
        if ((control & 0x40) && !caller.joinable() &&
            peer.GetPlayerIDFromIndex(peer.GetIndexFromPlayerID(remoteAddress(1))) == remoteAddress(1)) {
            const std::size_t before = remotes[1].inbox.size();
            caller = std::thread([&peer, &reply] {
                const char argument = 7;
                peer.CallRPC("a", &argument, 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, remoteAddress(1), false, false,
                             UNASSIGNED_NETWORK_ID, &reply);
            });
            // Until the call is handed over, this thread leaves the peer's user side alone.
            for (int wait = 0; wait < 20 && remotes[1].inbox.size() <= before; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                peer.RunUpdateCycle();
            }
        }
        if (control & 4) {
            if (length > 0)
                remote.layer.Send(reinterpret_cast<const char*>(data + at), static_cast<std::uint32_t>(length * 8),
                                  PRIORITY_SYSTEM, DELIVERY_RELIABLE, 0, true, 576);
        } else {
            wire.waiting.push_back({remoteAddress(index), std::vector<unsigned char>(data + at, data + at + length)});
        }
        at += length;
        now += 10'000 + ((control >> 3) & 7) * 400'000ull;

        // The remotes hear the peer and answer with acknowledgements and their queued messages.
        for (int i = 0; i < kRemotes; ++i) {
            while (!remotes[i].inbox.empty()) {
                std::vector<unsigned char> bytes = std::move(remotes[i].inbox.front());
                remotes[i].inbox.pop_front();
                if (i == 0 && bytes.size() == 2 && bytes[0] == Net::ID_OPEN_CONNECTION_REQUEST)
                    wire.waiting.push_back({remoteAddress(0), {Net::ID_OPEN_CONNECTION_REPLY, 0}});
                else
                    remotes[i].layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeerAddress);
            }
            unsigned char* payload = nullptr;
            while (std::uint32_t bits = remotes[i].layer.Receive(&payload)) {
                playHandshake(i, remotes[i], payload, (bits + 7) / 8, (data[0] & 0x10) != 0);
                delete[] payload;
            }
            remotes[i].layer.Update(remoteSockets[i].get(), kPeerAddress, 576);
        }
        peer.RunUpdateCycle();
        while (Packet* packet = peer.Receive())
            peer.DeallocatePacket(packet);
    }
    if (caller.joinable()) {
        // Stopping ends a call still waiting for its reply.
        peer.Disconnect(0);
        caller.join();
    }
    return 0;
}
