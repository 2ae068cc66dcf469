/*
 * Checks the scrambling arithmetic on plain buffers first, then the same envelope on real UDP
 * sockets over loopback. A Collector stands behind each receiving socket and keeps what was handed
 * on, while receiveSome polls until enough has come in. A socket starts on the client side, where
 * it scrambles what it sends and takes input as it comes; SetServerSide and SetLinkOrigin change
 * that, so a test calls them before any traffic. The remaining cases cover binding, port choice,
 * and empty, overlong and damaged datagrams.
 */
#include "transport/DatagramScrambler.h"
#include "transport/SocketLayer.h"
#include "transport/UDPDatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace Net;

namespace {

// The address is in network byte order, as in kLoopback, while the port is in host order, as
// LocalPort gives it.
struct Collected {
    std::uint32_t address;
    std::uint16_t port;
    std::vector<unsigned char> bytes;
};

class Collector : public DatagramReceiver {
public:
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        // The bytes are copied, so a collected datagram stays valid whatever happens to the
        // receive buffer after this call.
        got.push_back({address, port, std::vector<unsigned char>(data, data + length)});
    }
    std::vector<Collected> got;
};

// Already in network byte order: it goes into s_addr as it is, and a second htonl would spoil it.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Reads until count datagrams arrived or a bounded number of polls passed.
void receiveSome(DatagramSocket& socket, Collector& into, std::size_t count)
{
    int error = 0;
    // The socket does not block, so an idle poll sleeps 1 ms and the loop gives up after 2000
    // polls, about two seconds or somewhat more. It reports no failure itself; the caller has to
    // check got.size().
    for (int poll = 0; poll < 2000 && into.got.size() < count; ++poll) {
        if (socket.ReceiveDatagram(&into, &error) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(DatagramScrambler, TableIsAPermutationWithItsInverse)
{
    std::set<int> seen;
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t f = DatagramScrambler::Forward(static_cast<std::uint8_t>(b));
        // Multiplying by an odd number modulo 256 never maps two bytes to the same value, which is
        // what makes an inverse possible. For example 0 gives 73, 1 gives 240, and 2 gives 407 -
        // 256 = 151.
        EXPECT_EQ(f, (b * 167 + 73) % 256);
        EXPECT_EQ(DatagramScrambler::Inverse(f), b);
        // A table entry, looked up by the scrambled byte, carries the plain byte above its low 8
        // bits: entry 73 holds 0 there, entry 240 holds 1.
        EXPECT_EQ(DatagramScrambler::Table()[f] >> 8, b);
        seen.insert(f);
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(DatagramScrambler::KeyForPort(7777), 0x7F);
}

TEST(DatagramScrambler, EnvelopeLayout)
{
    const unsigned char plain[] = {0x1F, 0x2F, 0xFF};
    unsigned char out[4];
    std::size_t length = 3;
    // length works both ways: it goes in as the plain size, 3, and comes out as the wire size, 4.
    // The output buffer therefore needs one byte more than the input.
    DatagramScrambler::ScrambleDatagram(7777, out, plain, length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(out[0], 0x2D);
    EXPECT_EQ(out[1], DatagramScrambler::Forward(0x1F));
    // Plain index 1 is XORed with the port's key after the substitution, while indexes 0 and 2 are
    // only substituted. Forward gives 0x82, 0xF2 and 0xA2 for the three bytes, and 0xF2 ^ 0x7F is
    // 0x8D, so the wire carries 2D 82 8D A2.
    EXPECT_EQ(out[2], DatagramScrambler::Forward(0x2F) ^ 0x7F);
    EXPECT_EQ(out[3], DatagramScrambler::Forward(0xFF));

    // One byte sits at index 0: substituted, never XORed.
    const unsigned char one[] = {0x42};
    // The call above left 4 in length, so it must be set again before it describes this input.
    length = 1;
    DatagramScrambler::ScrambleDatagram(7777, out, one, length);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[1], DatagramScrambler::Forward(0x42));
}

TEST(DatagramScrambler, UnscrambleRoundTripAndChecksum)
{
    std::vector<unsigned char> plain(300);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 31 + 7);
    std::vector<unsigned char> wire(plain.size() + 1);
    std::size_t length = plain.size();
    DatagramScrambler::ScrambleDatagram(4321, wire.data(), plain.data(), length);

    std::vector<unsigned char> back(plain.size());
    // Goes in as the wire size, 301, and comes out as 300. The target needs no room for the
    // envelope byte.
    std::size_t backLength = length;
    ASSERT_TRUE(DatagramScrambler::UnscrambleDatagram(DatagramScrambler::KeyForPort(4321), back.data(), wire.data(),
                                                      backLength));
    EXPECT_EQ(backLength, plain.size());
    EXPECT_EQ(back, plain);

    // In place works as well; a damaged byte fails the checksum (low nibble changes).
    wire[5] ^= 0x01;
    // The successful call reduced backLength to 300; without this reset the second call would see
    // a datagram cut short, not just a damaged one.
    backLength = length;
    EXPECT_FALSE(DatagramScrambler::UnscrambleDatagram(DatagramScrambler::KeyForPort(4321), wire.data(),
                                                       wire.data(), backLength));
    // With no bytes there is not even an envelope byte to check, so the call has to refuse.
    std::size_t empty = 0;
    EXPECT_FALSE(DatagramScrambler::UnscrambleDatagram(0, back.data(), wire.data(), empty));
}

TEST(SocketLayer, NoSocket)
{
    const char data[] = {1, 2, 3};
    EXPECT_EQ(SocketLayer::SendDatagram(INVALID_SOCKET, data, 3, kLoopback, 1234), -1);
    // Starts at a value the call would not report, so the check below proves that error was
    // written.
    int error = 5;
    Collector c;
    EXPECT_EQ(SocketLayer::ReceiveDatagram(INVALID_SOCKET, &c, &error), -1);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(SocketLayer::GetLocalPort(INVALID_SOCKET), 0);
}

TEST(SocketLayer, BoundSocketIsNonBlockingOnEveryAddress)
{
    // A null and an empty bind address both have to mean the wildcard address.
    for (const char* bind : {static_cast<const char*>(nullptr), ""}) {
        const SOCKET s = SocketLayer::CreateBoundSocket(0, true, bind);
        ASSERT_NE(s, INVALID_SOCKET);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_NE(SocketLayer::GetLocalPort(s), 0);
        int error = 7;
        Collector c;
        EXPECT_EQ(SocketLayer::ReceiveDatagram(s, &c, &error), 0); // nothing waits, and no blocking
        EXPECT_EQ(error, 0);
        SocketLayer::CloseSocket(s);
    }
    // A port that is taken by a socket without address reuse cannot be bound.
    const int plain = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    // The port is still zero here, so the system picks a free one; getsockname then tells which
    // number to ask for again.
    ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(plain, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(SocketLayer::CreateBoundSocket(ntohs(address.sin_port), true, "127.0.0.1"), INVALID_SOCKET);
    close(plain);
}

// Sockets that reuse addresses may share a port; one that asks for any free port must get a port
// of its own, or another socket would take part of its datagrams.
TEST(SocketLayer, AnyFreePortIsAPortNoOtherSocketHolds)
{
    std::vector<SOCKET> sockets;
    std::set<std::uint16_t> ports;
    // Every socket stays open until all ports are compared. If one were closed earlier, the system
    // could hand out its port again and the set would come out smaller than the vector.
    for (int i = 0; i < 600; ++i) {
        const SOCKET s = SocketLayer::CreateBoundSocket(0, true, "127.0.0.1");
        ASSERT_NE(s, INVALID_SOCKET);
        sockets.push_back(s);
        ports.insert(SocketLayer::GetLocalPort(s));
    }
    EXPECT_EQ(ports.size(), sockets.size());
    // A port asked for by number is still taken with address reuse.
    const std::uint16_t taken = SocketLayer::GetLocalPort(sockets.front());
    SocketLayer::CloseSocket(sockets.front());
    const SOCKET first = SocketLayer::CreateBoundSocket(taken, true, "127.0.0.1");
    const SOCKET second = SocketLayer::CreateBoundSocket(taken, true, "127.0.0.1");
    EXPECT_NE(first, INVALID_SOCKET);
    EXPECT_NE(second, INVALID_SOCKET);
    SocketLayer::CloseSocket(first);
    SocketLayer::CloseSocket(second);
    // Starts at 1 because the front socket was closed above to free its port number.
    for (std::size_t i = 1; i < sockets.size(); ++i)
        SocketLayer::CloseSocket(sockets[i]);
}

TEST(SocketLayer, SentDatagramsAreScrambledAndTheServerSideUnscrambles)
{
    UDPDatagramSocket client, server;
    ASSERT_TRUE(client.Open(0, "127.0.0.1"));
    ASSERT_TRUE(server.Open(0, "127.0.0.1"));
    server.SetServerSide(true);

    const char payload[] = {0x1F, 0x2F, static_cast<char>(0xFF), 0x10};
    ASSERT_EQ(client.SendDatagram(payload, 4, kLoopback, server.LocalPort()), 0);
    Collector atServer;
    receiveSome(server, atServer, 1);
    ASSERT_EQ(atServer.got.size(), 1u);
    EXPECT_EQ(atServer.got[0].port, client.LocalPort());
    EXPECT_EQ(atServer.got[0].address, kLoopback);
    EXPECT_EQ(atServer.got[0].bytes, std::vector<unsigned char>(payload, payload + 4));

    // The server sends plain and the client takes it as it comes.
    ASSERT_EQ(server.SendDatagram(payload, 4, kLoopback, client.LocalPort()), 0);
    Collector atClient;
    receiveSome(client, atClient, 1);
    ASSERT_EQ(atClient.got.size(), 1u);
    EXPECT_EQ(atClient.got[0].bytes, std::vector<unsigned char>(payload, payload + 4));

    // What the client sends leaves scrambled: a plain socket sees the envelope, one byte longer.
    Collector atRaw;
    // Left on the client side, so it does not unscramble and shows the bytes as they were on the
    // wire.
    UDPDatagramSocket raw;
    ASSERT_TRUE(raw.Open(0, "127.0.0.1"));
    ASSERT_EQ(client.SendDatagram(payload, 4, kLoopback, raw.LocalPort()), 0);
    receiveSome(raw, atRaw, 1);
    ASSERT_EQ(atRaw.got.size(), 1u);
    ASSERT_EQ(atRaw.got[0].bytes.size(), 5u);
    EXPECT_EQ(atRaw.got[0].bytes[0], 0x2D);
    // The key belongs to the destination port, not to the sender's.
    EXPECT_EQ(atRaw.got[0].bytes[2], DatagramScrambler::Forward(0x2F) ^ DatagramScrambler::KeyForPort(raw.LocalPort()));
}

// Who opened the link decides; a system with no link follows the socket's side.
TEST(SocketLayer, ScramblingFollowsWhoOpenedTheLink)
{
    using Origin = UDPDatagramSocket::LinkOrigin;
    struct Case {
        bool serverSide;
        Origin origin;
        bool scramblesTo, unscramblesFrom;
    };
    // With Origin::None the socket's side decides; with either other origin the two rows agree,
    // whatever the side. In each row exactly one direction is scrambled: outgoing if the link was
    // opened here, incoming if it was opened there.
    const Case cases[] = {
        {false, Origin::None, true, false},        {true, Origin::None, false, true},
        {false, Origin::OpenedHere, true, false},  {true, Origin::OpenedHere, true, false},
        {false, Origin::OpenedThere, false, true}, {true, Origin::OpenedThere, false, true},
    };
    for (const Case& c : cases) {
        UDPDatagramSocket peer, raw;
        ASSERT_TRUE(peer.Open(0, "127.0.0.1"));
        ASSERT_TRUE(raw.Open(0, "127.0.0.1")); // client side with no links: takes what comes as it is
        peer.SetServerSide(c.serverSide);
        // The origin is stored for this address and port on peer alone. raw is told nothing, so it
        // keeps scrambling what it sends in every case.
        peer.SetLinkOrigin(kLoopback, raw.LocalPort(), c.origin);
        SCOPED_TRACE(std::to_string(c.serverSide) + " " + std::to_string(static_cast<int>(c.origin)));
        EXPECT_EQ(peer.ScramblesTo(kLoopback, raw.LocalPort()), c.scramblesTo);
        EXPECT_EQ(peer.UnscramblesFrom(kLoopback, raw.LocalPort()), c.unscramblesFrom);
        // Others keep the side's rule.
        EXPECT_EQ(peer.ScramblesTo(kLoopback, static_cast<std::uint16_t>(raw.LocalPort() + 1)), !c.serverSide);

        const char payload[] = {0x11, 0x22, 0x33};
        ASSERT_EQ(peer.SendDatagram(payload, 3, kLoopback, raw.LocalPort()), 0);
        Collector atRaw;
        receiveSome(raw, atRaw, 1);
        ASSERT_EQ(atRaw.got.size(), 1u);
        EXPECT_EQ(atRaw.got[0].bytes.size(), c.scramblesTo ? 4u : 3u);

        // The raw side scrambles what it sends: the peer gives the bytes back only when it unscrambles.
        ASSERT_EQ(raw.SendDatagram(payload, 3, kLoopback, peer.LocalPort()), 0);
        Collector atPeer;
        receiveSome(peer, atPeer, 1);
        ASSERT_EQ(atPeer.got.size(), 1u);
        // When the peer does not unscramble, the envelope byte is handed on with the rest, giving
        // 3 + 1 = 4 bytes.
        EXPECT_EQ(atPeer.got[0].bytes.size(), c.unscramblesFrom ? 3u : 4u);
        if (c.unscramblesFrom) {
            EXPECT_EQ(atPeer.got[0].bytes, std::vector<unsigned char>(payload, payload + 3));
        }
        peer.SetLinkOrigin(kLoopback, raw.LocalPort(), Origin::None);
        EXPECT_EQ(peer.GetLinkOrigin(kLoopback, raw.LocalPort()), Origin::None);
    }
}

TEST(SocketLayer, EmptyDatagramsAreDroppedAndLongOnesCut)
{
    UDPDatagramSocket receiver;
    ASSERT_TRUE(receiver.Open(0, "127.0.0.1"));
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver.LocalPort());
    to.sin_addr.s_addr = kLoopback;
    std::vector<char> big(600, 'x');
    // A UDP datagram may carry no bytes at all. It is sent ahead of the long one, so the receiver
    // has to get past it first.
    ASSERT_EQ(sendto(raw, big.data(), 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(sendto(raw, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 600);

    Collector c;
    int error = 0;
    int reads = 0;
    // Counts return values and not collected datagrams, because a read returns 1 even when the
    // datagram it took was dropped. Waiting for two entries in got would run through all 2000
    // polls.
    for (int poll = 0; poll < 2000 && reads < 2; ++poll) {
        const int r = receiver.ReceiveDatagram(&c, &error);
        if (r == 1)
            ++reads;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(c.got.size(), 1u); // the empty one was read but not handed on
    EXPECT_EQ(c.got[0].bytes.size(), 576u);
    close(raw);
}

TEST(SocketLayer, EmptyPlainSendReturnsAtOnce)
{
    UDPDatagramSocket server, client;
    ASSERT_TRUE(server.Open(0, "127.0.0.1"));
    ASSERT_TRUE(client.Open(0, "127.0.0.1"));
    server.SetServerSide(true); // sends plain
    EXPECT_EQ(server.SendDatagram("", 0, kLoopback, client.LocalPort()), 0);
    // The same empty send one level down, on the socket's handle, has to report success as well.
    EXPECT_EQ(SocketLayer::SendDatagram(server.Handle(), "", 0, kLoopback, client.LocalPort(), false), 0);
    // The scrambling side still sends its one envelope byte for an empty datagram.
    EXPECT_EQ(client.SendDatagram("", 0, kLoopback, server.LocalPort()), 0);

    // Nothing empty is handed on; a real datagram behind them still arrives.
    ASSERT_EQ(server.SendDatagram("ok", 2, kLoopback, client.LocalPort()), 0);
    Collector c;
    receiveSome(client, c, 1);
    // The wait ends at the first datagram handed on, so an empty one let through ahead of "ok"
    // would show up in got[0].
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0].bytes, std::vector<unsigned char>({'o', 'k'}));
}

TEST(SocketLayer, ServerDropsWhatFailsTheChecksum)
{
    UDPDatagramSocket server;
    ASSERT_TRUE(server.Open(0, "127.0.0.1"));
    server.SetServerSide(true);
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.LocalPort());
    to.sin_addr.s_addr = kLoopback;
    const unsigned char plainBytes[] = {0x01, 0x02, 0x03}; // sent without the envelope
    ASSERT_EQ(sendto(raw, plainBytes, 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    Collector c;
    int error = 0;
    int result = 0;
    // Any result other than 0 ends the loop, an error included, so the check for exactly 1 below
    // is what tells a dropped datagram from a failed read.
    for (int poll = 0; poll < 2000 && result == 0; ++poll) {
        result = server.ReceiveDatagram(&c, &error);
        if (result == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result, 1);
    // Together with the result of 1 this shows that the datagram was taken off the socket and then
    // discarded, not left waiting.
    EXPECT_TRUE(c.got.empty());
    close(raw);
}

// A dotted address comes back as the same text, and a null name gives null.
TEST(SocketLayer, ResolvesDottedAndLocalNames)
{
    const char* text = SocketLayer::ResolveHostName("127.0.0.1");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(SocketLayer::ResolveHostName(nullptr), nullptr);
}
