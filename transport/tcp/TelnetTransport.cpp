// TelnetTransport: telnet users, their password check, echo and completed lines.
#include "tcp/TelnetTransport.h"

#include "NetAssert.h"
#include "tcp/TCPInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Net {

namespace {

// IAC WILL ECHO: the server echoes, so the client stops echoing locally.
constexpr char kWillEcho[] = {static_cast<char>(255), static_cast<char>(251), 1};
constexpr char kPasswordPrompt[] = "Password: ";
// A user's input buffer that grew past this gives its memory back once emptied.
constexpr std::size_t kKeptInputCapacity = 4096;

bool samePassword(const std::string& expected, const std::string& given)
{
    // Compares every byte whatever the first difference, so timing tells nothing.
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i % std::max<std::size_t>(expected.size(), 1)]);
    return difference == 0 && !expected.empty();
}

} // namespace

TelnetTransport::TelnetTransport()
    : outputLimit(TCPInterface::kDefaultOutputLimit), inputLimit(TCPInterface::kDefaultInputLimit)
{
}

TelnetTransport::~TelnetTransport()
{
    Stop();
}

void TelnetTransport::SetListenAddress(const char* address)
{
    listenAddress = ConsoleListenAddress(address);
}

void TelnetTransport::SetPassword(const char* newPassword)
{
    password = newPassword ? newPassword : "";
}

void TelnetTransport::SetOutputLimit(std::uint64_t bytes)
{
    outputLimit = bytes;
    if (tcpInterface)
        tcpInterface->SetOutputLimit(bytes);
}

void TelnetTransport::SetInputLimit(std::uint32_t bytes)
{
    inputLimit = std::max<std::uint32_t>(bytes, 1);
    if (tcpInterface)
        tcpInterface->SetInputLimit(bytes);
}

void TelnetTransport::SetConnectionLimit(std::uint32_t connections)
{
    connectionLimit = connections;
    if (tcpInterface)
        tcpInterface->SetConnectionLimit(connections);
}

void TelnetTransport::SetLinesPerUpdate(std::uint32_t lines)
{
    linesPerUpdate = std::max<std::uint32_t>(lines, 1);
}

void TelnetTransport::SetUpdateLimits(std::uint32_t lines, std::uint32_t bytes)
{
    updateLineLimit = std::max<std::uint32_t>(lines, 1);
    updateByteLimit = std::max<std::uint32_t>(bytes, 1);
}

std::uint64_t TelnetTransport::UnsentOutputBytes() const
{
    return tcpInterface ? tcpInterface->UnsentOutputBytes() : 0;
}

std::uint64_t TelnetTransport::HeldInputBytes() const
{
    return tcpInterface ? tcpInterface->HeldInputBytes() : 0;
}

std::uint64_t TelnetTransport::WaitingInputBytes() const
{
    std::uint64_t waiting = 0;
    for (const auto& client : remoteClients)
        waiting += client->input.size() - client->inputUsed;
    return waiting;
}

bool TelnetTransport::Start(std::uint16_t port, bool serverMode)
{
    NET_ASSERT(serverMode);
    if (!tcpInterface)
        tcpInterface = std::make_unique<TCPInterface>();
    tcpInterface->SetOutputLimit(outputLimit);
    tcpInterface->SetInputLimit(inputLimit);
    tcpInterface->SetConnectionLimit(connectionLimit);
    return tcpInterface->Start(port, kListenBacklog, ConsoleBindAddress(listenAddress));
}

void TelnetTransport::Stop()
{
    if (!tcpInterface)
        return;
    tcpInterface->Stop();
    remoteClients.clear();
    endedConnections.clear();
    newUsers.clear();
    lostUsers.clear();
    inUpdate = false;
}

void TelnetTransport::sendRaw(const RemoteUser& user, const char* bytes, std::size_t length)
{
    // Only to the user's own connection: another one from its address and port is someone else.
    if (length > 0 && !user.gone)
        tcpInterface->Send(bytes, static_cast<std::uint32_t>(length), user.editor.playerId, user.connection);
}

void TelnetTransport::Send(PlayerID user, const char* format, ...)
{
    if (!tcpInterface || !format)
        return;
    char text[TelnetUser::kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written <= 0)
        return;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(written), sizeof text - 1);
    if (user == UNASSIGNED_PLAYER_ID) {
        // Everyone past the password prompt; users still at it hear nothing.
        for (const auto& client : remoteClients)
            if (client->editor.authenticated)
                sendRaw(*client, text, length);
        return;
    }
    // A user the console does not know (not told of yet, or its loss reported) hears nothing.
    if (const RemoteUser* client = findKnown(user))
        sendRaw(*client, text, length);
}

void TelnetTransport::CloseConnection(PlayerID user)
{
    if (!tcpInterface)
        return;
    // Whatever the user sent after what made the console close it is not handed on. Only the
    // connection the console knows is closed, never a later one from the same address and port.
    RemoteUser* client = findKnown(user);
    if (!client)
        return;
    client->closing = true;
    dropInput(*client);
    if (!client->gone)
        tcpInterface->CloseConnection(user, client->connection);
}

TelnetTransport::RemoteUser* TelnetTransport::findConnection(std::uint64_t connection)
{
    for (const auto& client : remoteClients)
        if (client->connection == connection)
            return client.get();
    return nullptr;
}

TelnetTransport::RemoteUser* TelnetTransport::findKnown(PlayerID user)
{
    for (const auto& client : remoteClients)
        if (client->editor.playerId == user && client->editor.reported)
            return client.get();
    return nullptr;
}

bool TelnetTransport::waitsForOlder(const RemoteUser& user) const
{
    const PlayerID address = user.editor.playerId;
    return std::find(lostUsers.begin(), lostUsers.end(), address) != lostUsers.end() ||
           std::any_of(remoteClients.begin(), remoteClients.end(), [&](const auto& client) {
               return client->editor.playerId == address && client->connection < user.connection;
           });
}

void TelnetTransport::compactInput(RemoteUser& user)
{
    if (user.inputUsed == user.input.size()) {
        user.input.clear();
        // An emptied buffer keeps a little memory for the next block, but never as much as the
        // input limit: its count alone would stop the connection being read for good.
        if (user.input.capacity() > std::min<std::size_t>(kKeptInputCapacity, inputLimit - 1))
            std::vector<char>().swap(user.input);
    } else if (user.inputUsed > user.input.size() / 2) {
        user.input.erase(user.input.begin(), user.input.begin() + static_cast<std::ptrdiff_t>(user.inputUsed));
    } else {
        user.hold.Set(static_cast<std::uint32_t>(user.input.capacity()));
        return;
    }
    user.inputUsed = 0;
    user.hold.Set(static_cast<std::uint32_t>(user.input.capacity()));
}

void TelnetTransport::dropInput(RemoteUser& user)
{
    user.inputUsed = user.input.size();
    compactInput(user);
}

void TelnetTransport::acceptNewConnections()
{
    std::uint64_t connection = 0;
    for (PlayerID user = tcpInterface->PollNewConnection(&connection); user != UNASSIGNED_PLAYER_ID;
         user = tcpInterface->PollNewConnection(&connection))
        acceptUser(user, connection);
}

void TelnetTransport::acceptUser(PlayerID user, std::uint64_t connection)
{
    // A record of its own, also when an older connection from the same address and port still
    // has one: what that one left is not this user's.
    remoteClients.push_back(std::make_unique<RemoteUser>(user, connection));
    RemoteUser& client = *remoteClients.back();
    sendRaw(client, kWillEcho, sizeof kWillEcho);
    client.editor.authenticated = password.empty();
    if (client.editor.authenticated)
        newUsers.push_back(connection);
    else
        sendRaw(client, kPasswordPrompt, sizeof kPasswordPrompt - 1);
}

void TelnetTransport::dropUser(std::uint64_t connection)
{
    RemoteUser* client = findConnection(connection);
    if (!client || client->gone)
        return;
    if (!client->editor.reported) {
        // A user the console never heard of leaves without a trace: neither its lines nor its
        // loss are reported.
        newUsers.erase(std::remove(newUsers.begin(), newUsers.end(), connection), newUsers.end());
        client->closing = true;
    }
    // Its complete lines go first; the loss is reported once they are handed on.
    client->gone = true;
    finishGone();
}

void TelnetTransport::finishGone()
{
    for (std::size_t i = 0; i < remoteClients.size();) {
        RemoteUser& client = *remoteClients[i];
        const std::size_t left = client.input.size() - client.inputUsed;
        const bool linesLeft =
            !client.closing && left > 0 && std::memchr(client.input.data() + client.inputUsed, '\n', left) != nullptr;
        if (!client.gone || linesLeft) {
            ++i;
            continue;
        }
        if (!client.closing || client.editor.reported)
            lostUsers.push_back(client.editor.playerId);
        remoteClients[i] = std::move(remoteClients.back());
        remoteClients.pop_back();
    }
}

bool TelnetTransport::nextLine(RemoteUser& user, std::string& line)
{
    line.clear();
    std::string echo;
    // The password is never echoed, nor anything to a connection that is gone.
    const bool echoing = user.editor.authenticated && !user.gone;
    while (user.inputUsed < user.input.size() && bytesLeft > 0 && line.empty()) {
        const std::size_t offered = std::min<std::size_t>(user.input.size() - user.inputUsed, bytesLeft);
        const std::size_t taken = user.editor.FeedLine(
            reinterpret_cast<const unsigned char*>(user.input.data() + user.inputUsed), offered, echo, line);
        user.inputUsed += taken;
        bytesLeft -= static_cast<std::uint32_t>(taken);
    }
    if (echoing)
        sendRaw(user, echo.data(), echo.size());
    compactInput(user);
    return !line.empty();
}

void TelnetTransport::checkPassword(RemoteUser& user)
{
    std::string line;
    if (user.editor.authenticated || user.closing || user.gone || !nextLine(user, line))
        return;
    if (!samePassword(password, line)) {
        user.closing = true;
        dropInput(user);
        tcpInterface->CloseConnection(user.editor.playerId, user.connection);
        return;
    }
    user.editor.authenticated = true;
    newUsers.push_back(user.connection);
    sendRaw(user, "\r\n", 2);
}

void TelnetTransport::takeBlock(Packet* packet)
{
    const std::uint64_t connection = tcpInterface->SerialOf(packet);
    RemoteUser* client = findConnection(connection);
    if (!client) {
        // Its connection may have been accepted since the last look: its notice comes first.
        acceptNewConnections();
        client = findConnection(connection);
    }
    // Dropped when its connection is gone or refused.
    if (client && !client->closing && !client->gone) {
        // The bytes move into the user's own buffer, so that the block goes back at once.
        std::vector<char>& input = client->input;
        if (client->inputUsed > 0 && input.size() + packet->length > input.capacity()) {
            input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(client->inputUsed));
            client->inputUsed = 0;
        }
        // Grown by doubling up to the input limit, then only as far as needed: what is held
        // stays near the limit rather than twice it.
        const std::size_t needed = input.size() + packet->length;
        if (needed > input.capacity())
            input.reserve(std::max<std::size_t>(needed, std::min<std::size_t>(2 * input.capacity(), inputLimit)));
        const char* bytes = reinterpret_cast<const char*>(packet->data);
        input.insert(input.end(), bytes, bytes + packet->length);
        tcpInterface->BindHold(packet, client->hold);
        client->hold.Set(static_cast<std::uint32_t>(input.capacity()));
    }
    tcpInterface->DeallocatePacket(packet);
}

void TelnetTransport::pump()
{
    if (!tcpInterface)
        return;
    // A connection's blocks are queued before its loss: losses are taken first and applied once
    // the blocks queued before them are taken, so none of a connection's bytes is found without
    // its user.
    std::uint64_t connection = 0;
    while (tcpInterface->PollLostConnection(&connection) != UNASSIGNED_PLAYER_ID)
        endedConnections.push_back(connection);
    acceptNewConnections();
    // Blocks past this update's share wait in the TCP interface, counted against their connections.
    bool allTaken = false;
    while (takeLeft > 0) {
        Packet* packet = tcpInterface->Receive();
        if (!packet) {
            allTaken = true;
            break;
        }
        takeLeft -= std::min(takeLeft, packet->length);
        takeBlock(packet);
    }
    if (!allTaken)
        return;
    for (const std::uint64_t ended : endedConnections)
        dropUser(ended);
    endedConnections.clear();
}

Packet* TelnetTransport::Receive()
{
    if (!tcpInterface)
        return nullptr;
    if (!inUpdate) {
        inUpdate = true;
        linesLeft = updateLineLimit;
        bytesLeft = updateByteLimit;
        takeLeft = updateByteLimit;
        for (const auto& client : remoteClients)
            client->linesThisUpdate = 0;
        pump();
    }
    // Users take turns, one line each (a password line too), until each has given its share or
    // has no line ready, or the update's limits are reached. The turn stays with the user whose
    // input took the update's last bytes, so the next update begins behind it: users who always
    // have bytes waiting cannot keep the others from theirs. A user's lines wait until the
    // console server has been told of that user.
    std::string line;
    for (std::size_t tries = 0; linesLeft > 0 && bytesLeft > 0 && tries < remoteClients.size(); ++tries) {
        turn = (turn + 1) % remoteClients.size();
        RemoteUser& client = *remoteClients[turn];
        if (!client.editor.authenticated)
            checkPassword(client);
        if (!client.editor.reported || !client.editor.authenticated || client.closing ||
            client.linesThisUpdate >= linesPerUpdate || !nextLine(client, line))
            continue;
        ++client.linesThisUpdate;
        --linesLeft;
        auto* data = new unsigned char[line.size() + 1];
        std::memcpy(data, line.data(), line.size());
        data[line.size()] = 0;
        Packet* packet = WrapPacket(static_cast<std::uint32_t>(line.size()), data);
        packet->playerId = client.editor.playerId;
        return packet;
    }
    finishGone();
    inUpdate = false;
    return nullptr;
}

void TelnetTransport::DeallocatePacket(Packet* packet)
{
    ::DeallocatePacket(packet);
}

PlayerID TelnetTransport::PollNewConnection()
{
    pump();
    // A user back on the address and port of an older connection waits until the console has
    // heard that one's loss, so it never hears of the two out of order.
    for (auto next = newUsers.begin(); next != newUsers.end(); ++next) {
        RemoteUser* client = findConnection(*next);
        if (!client || waitsForOlder(*client))
            continue;
        newUsers.erase(next);
        client->editor.reported = true;
        return client->editor.playerId;
    }
    return UNASSIGNED_PLAYER_ID;
}

PlayerID TelnetTransport::PollLostConnection()
{
    pump();
    if (lostUsers.empty())
        return UNASSIGNED_PLAYER_ID;
    const PlayerID user = lostUsers.front();
    lostUsers.pop_front();
    return user;
}

} // namespace Net
