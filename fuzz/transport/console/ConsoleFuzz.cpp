// Console lines from several users into a console server with the Logger and Net parsers
// installed, the Net parser driving a peer without sockets. Each record is one line; its first
// byte picks the user and whether that user connects, leaves or logs the line instead.
#include "CheckingPeer.h"
#include "fuzz/FuzzSeeds.h"
#include "tests/transport/console/FakeTransport.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/console/NetCommandParser.h"

#include <cstdint>
#include <string>

namespace {

// Plays a console session against a server built anew for each input. LLVMFuzzerTestOneInput
// splits the input at newlines, lets the first byte of a line queue a join, a leave or a log
// entry, types the rest as that user, and runs one server update per line. The checks lie in
// CheckingPeer, which aborts when a command passes it bad arguments.
const char* const kChannels[] = {"Game", "Chat", "PacketConsoleLogger"};

FuzzSeeds MakeSeeds()
{
    // Some literals are split after the escape because a hex escape takes in every hex digit that
    // follows: "\x01" joined to "Connect" would swallow the C.
    const char* lines[] = {
        "\x10help",
        "\x01help Net",
        "\x01Logger Subscribe game",
        "\x01" "2 SetOfflinePingResponse abc 4",
        "\x01SetIncomingPassword pw 3\n\x01GetIncomingPassword",
        "\x01" "Connect 127.0.0.1 7777 pw 3",
        "\x01" "AdvertiseSystem 127.0.0.1 7777 \"some data\" 10",
        "\x01GetConnectionList\n\x01" "0 x\n\x01quit",
        "\x21" "anything to log",
        "\x01Subscribe \"a b\" c\n\x41\n\x01help Subscribe",
    };
    FuzzSeeds seeds;
    for (const char* line : lines)
        seeds.emplace_back(line, line + std::char_traits<char>::length(line));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, MakeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The server is declared last, so it is destroyed first, while the transport and parsers it
    // was given still exist.
    FakeTransport transport;
    CheckingPeer peer;
    Net::LogCommandParser logger;
    Net::NetCommandParser net;
    net.SetNetPeerInterface(&peer);
    Net::ConsoleServer server;
    server.SetTransport(&transport, 0);
    server.AddCommandParser(&logger);
    server.AddCommandParser(&net);

    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        // Blank lines are skipped, which also guarantees a control byte to read.
        if (end > at) {
            const std::uint8_t control = data[at];
            const PlayerID user{0x0100007Fu, static_cast<std::uint16_t>(3000 + (control & 3))};
            const unsigned char* line = data + at + 1;
            const std::size_t length = end - at - 1;
            // Bits 4 to 6 pick the action and bits 0 and 1 the user: 0x21 logs to "Game" (33 % 3 =
            // 0) and types as port 3001.
            switch ((control >> 4) & 7) {
            case 1:
                transport.newUsers.push_back(user);
                break;
            case 2: {
                // The copy supplies the terminator that %s needs; the line itself ends at a
                // newline or at the end of the input.
                const std::string text(reinterpret_cast<const char*>(line), length);
                logger.Log(kChannels[control % 3], "%s", text.c_str());
                break;
            }
            case 3:
                logger.Log(kChannels[control % 3], "%s %d", "line", static_cast<int>(length));
                break;
            case 4:
                transport.lostUsers.push_back(user);
                break;
            default:
                break;
            }
            transport.TypeBytes(user, line, length);
            server.Update();
            transport.sent.clear();
        }
        at = end + 1;
    }
    return 0;
}
