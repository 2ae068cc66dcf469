// NetTransport: the console's peer, its secured connections and its text lines.
#include "NetTransport.h"

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "NetPeer.h"
#include "NetPeerInterface.h"
#include "PeerFactory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Net {

// No peer exists until Start or SetPassword creates one, so the other methods check for null
// before using it. Incoming traffic is pulled through Receive, which hands out text lines and puts
// connects and disconnects into two queues for the Poll methods.
NetTransport::NetTransport() = default;

// The peer is destroyed only here; Stop disconnects it but keeps the object for a later Start.
NetTransport::~NetTransport()
{
    PeerFactory::DestroyPeer(peer);
}

bool NetTransport::Start(std::uint16_t port, bool serverMode)
{
    // A peer may already exist from an earlier Start or from SetPassword; reusing it keeps a
    // password that was set before starting.
    if (!peer)
        peer = PeerFactory::CreatePeer();
    // No keys given: the peer makes its own, so every client connects secured.
    peer->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    // Only a server sets a limit for incoming connections; otherwise the peer's present limit
    // stays.
    if (serverMode)
        peer->SetMaximumIncomingConnections(kMaxClients);
    return peer->Initialize(kMaxClients, port, kThreadSleepMs, ConsoleBindAddress(listenAddress));
}

void NetTransport::Stop()
{
    if (!peer)
        return;
    peer->Disconnect(1000, 0);
    // Events not yet polled belong to the session that just ended, so they are dropped rather than
    // reported after the next Start.
    newConnections.ClearAndReserve(16);
    lostConnections.ClearAndReserve(16);
}

void NetTransport::Send(PlayerID user, const char* format, ...)
{
    if (!peer || !format || format[0] == '\0')
        return;
    char text[kMaxTextLength + 1];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text would have had: 600 characters give 600 here
    // while the buffer holds 511. That is why the size sent comes from strlen and this value only
    // tells of a formatting error.
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;

    BitStream message;
    const unsigned char id = ID_TRANSPORT_STRING;
    message.Write(reinterpret_cast<const char*>(&id), 1);
    // The NUL is sent too, because Receive on the other side rejects a line that does not end with
    // one.
    message.Write(text, static_cast<unsigned>(std::strlen(text)) + 1);
    // UNASSIGNED_PLAYER_ID as the user turns the send into a broadcast. Ordered delivery on one
    // channel keeps lines in the sequence they were sent.
    peer->Send(&message, PRIORITY_MEDIUM, DELIVERY_RELIABLE_ORDERED, 0, user, user == UNASSIGNED_PLAYER_ID);
}

void NetTransport::CloseConnection(PlayerID user)
{
    if (peer)
        peer->CloseConnection(user, true, 0);
}

// Handles at most one message per call. Null means either that nothing was waiting or that the
// message was an event or was discarded, so it does not prove the peer's queue is empty.
Packet* NetTransport::Receive()
{
    if (!peer)
        return nullptr;
    Packet* packet = peer->Receive();
    if (!packet)
        return nullptr;
    if (packet->length > 0 && packet->data[0] == ID_TRANSPORT_STRING) {
        // A line must end with its NUL inside the message; anything else is not a console line.
        if (packet->length >= 2 && packet->data[packet->length - 1] == '\0') {
            // Steps past the id byte so the caller sees only text: an id followed by "hi" and its
            // NUL goes from length 4 to 3, with bitCount 24. DeallocatePacket undoes this.
            ++packet->data;
            --packet->length;
            packet->bitCount = packet->length * 8;
            return packet;
        }
    } else if (packet->length > 0) {
        switch (packet->data[0]) {
        case ID_NEW_INCOMING_CONNECTION:
            newConnections.Push(packet->playerId);
            break;
        case ID_DISCONNECTION_NOTIFICATION:
        // A clean goodbye and a dropped link are reported alike through PollLostConnection.
        case ID_CONNECTION_LOST:
            lostConnections.Push(packet->playerId);
            break;
        default:
            break;
        }
    }
    // Packets not returned to the caller are released here; the queues keep only the player id.
    peer->DeallocatePacket(packet);
    return nullptr;
}

// Takes only packets returned by Receive, once each. For another packet, stepping the pointer back
// would leave it before the start of its data.
void NetTransport::DeallocatePacket(Packet* packet)
{
    if (!packet || !peer)
        return;
    // Give the peer back the message as it handed it out, id byte first.
    --packet->data;
    ++packet->length;
    packet->bitCount = packet->length * 8;
    peer->DeallocatePacket(packet);
}

// Gives one id per call, so poll until UNASSIGNED_PLAYER_ID comes back. Receive is what fills the
// queue.
PlayerID NetTransport::PollNewConnection()
{
    return newConnections.Size() > 0 ? newConnections.Pop() : UNASSIGNED_PLAYER_ID;
}

PlayerID NetTransport::PollLostConnection()
{
    return lostConnections.Size() > 0 ? lostConnections.Pop() : UNASSIGNED_PLAYER_ID;
}

CommandParserInterface* NetTransport::GetOwnCommandParser()
{
    // The parser is a member and lives as long as the transport. Its ExecuteCommand compares this
    // pointer with itself to recognise its owner.
    return &commandParser;
}

void NetTransport::SetListenAddress(const char* address)
{
    listenAddress = ConsoleListenAddress(address);
}

bool NetTransport::SetPassword(const char* password)
{
    // Cut to what the peer keeps, the password would lose its NUL and no client could match it.
    if (password && std::strlen(password) + 1 > static_cast<std::size_t>(NetPeer::kMaxPasswordBytes))
        return false;
    // Creating the peer here lets a password be set before the first Start.
    if (!peer)
        peer = PeerFactory::CreatePeer();
    if (!password)
        peer->SetIncomingPassword(nullptr, 0);
    else
        peer->SetIncomingPassword(password, static_cast<int>(std::strlen(password)) + 1);
    return true;
}

const char* NetTransport::GetPassword()
{
    int length = 255;
    if (peer)
        peer->GetIncomingPassword(passwordText, &length);
    else
        length = 0;
    // Without a peer the length is 0 and the result is an empty string. The clamp keeps the NUL
    // written next inside the 256 bytes.
    length = length < 0 ? 0 : (length > 255 ? 255 : length);
    passwordText[length] = '\0';
    return passwordText;
}

} // namespace Net
