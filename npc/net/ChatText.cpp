// The two calls through which the bot speaks: a chat line and a command.
#include "npc/net/GameState.h"

#include "transport/BitStream.h"
#include "transport/NetClientInterface.h"
#include "transport/PacketPriority.h"

#include <cstring>

namespace {

// Game calls are named by their one-byte id.
constexpr char kChatCall[] = {0x7d, 0};
constexpr char kCommandCall[] = {0x5e, 0};

void call(Net::NetClientInterface* client, const char* name, Net::BitStream& args)
{
    if (client)
        client->CallRPC(name, &args, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, false);
}

} // namespace

void CGameState::SendChatText(const char* text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    // The length travels in one byte: a longer line goes out cut to its length modulo 256.
    const auto n = static_cast<std::uint8_t>(length % 256);
    Net::BitStream args;
    args.Write(n);
    args.Write(text ? text : "", n);
    call(client, kChatCall, args);
}

void CGameState::SendCommandText(const char* text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    Net::BitStream args;
    args.Write(static_cast<std::int32_t>(length));
    args.Write(text ? text : "", static_cast<unsigned>(length));
    call(client, kCommandCall, args);
}
