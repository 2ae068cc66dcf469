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
    inputLimit = bytes;
    if (tcpInterface)
        tcpInterface->SetInputLimit(bytes);
}

void TelnetTransport::SetLinesPerUpdate(std::uint32_t lines)
{
    linesPerUpdate = std::max<std::uint32_t>(lines, 1);
}

std::uint64_t TelnetTransport::UnsentOutputBytes() const
{
    return tcpInterface ? tcpInterface->UnsentOutputBytes() : 0;
}

std::uint64_t TelnetTransport::HeldInputBytes() const
{
    return tcpInterface ? tcpInterface->HeldInputBytes() : 0;
}

bool TelnetTransport::Start(std::uint16_t port, bool serverMode)
{
    NET_ASSERT(serverMode);
    if (!tcpInterface)
        tcpInterface = std::make_unique<TCPInterface>();
    tcpInterface->SetOutputLimit(outputLimit);
    tcpInterface->SetInputLimit(inputLimit);
    return tcpInterface->Start(port, kListenBacklog, ConsoleBindAddress(listenAddress));
}

void TelnetTransport::Stop()
{
    if (!tcpInterface)
        return;
    // Stop frees the blocks still held here.
    tcpInterface->Stop();
    heldBlocks.clear();
    remoteClients.clear();
    newUsers.clear();
    lostUsers.clear();
    inUpdate = false;
}

void TelnetTransport::sendRaw(PlayerID user, const char* bytes, std::size_t length)
{
    if (length > 0)
        tcpInterface->Send(bytes, static_cast<std::uint32_t>(length), user);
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
        // Everyone the console knows; users still at the password prompt hear nothing.
        for (const auto& client : remoteClients)
            if (client->editor.authenticated)
                sendRaw(client->editor.playerId, text, length);
        return;
    }
    const RemoteUser* client = findUser(user);
    if (client && !client->editor.authenticated)
        return;
    sendRaw(user, text, length);
}

void TelnetTransport::CloseConnection(PlayerID user)
{
    if (tcpInterface)
        tcpInterface->CloseConnection(user);
}

TelnetTransport::RemoteUser* TelnetTransport::findUser(PlayerID user)
{
    for (const auto& client : remoteClients)
        if (client->editor.playerId == user)
            return client.get();
    return nullptr;
}

void TelnetTransport::dropInput(RemoteUser& user)
{
    for (HeldBlock* block : user.input)
        block->done = true;
    user.input.clear();
}

void TelnetTransport::releaseDone()
{
    while (!heldBlocks.empty() && heldBlocks.front().done) {
        tcpInterface->DeallocatePacket(heldBlocks.front().packet);
        heldBlocks.pop_front();
    }
}

void TelnetTransport::acceptUser(PlayerID user)
{
    sendRaw(user, kWillEcho, sizeof kWillEcho);
    RemoteUser* client = findUser(user);
    if (client) {
        // The same address and port again: what the old connection left is not this user's.
        client->editor.Reset();
        dropInput(*client);
        client->closing = false;
    } else {
        remoteClients.push_back(std::make_unique<RemoteUser>(user));
        client = remoteClients.back().get();
    }
    client->editor.reported = false;
    client->editor.authenticated = password.empty();
    if (client->editor.authenticated)
        newUsers.push_back(user);
    else
        sendRaw(user, kPasswordPrompt, sizeof kPasswordPrompt - 1);
}

void TelnetTransport::dropUser(PlayerID user)
{
    for (std::size_t i = 0; i < remoteClients.size();) {
        RemoteUser& client = *remoteClients[i];
        if (client.editor.playerId != user) {
            ++i;
            continue;
        }
        // A user the console never heard of leaves without a trace: neither its lines nor its
        // loss are reported.
        if (client.editor.reported)
            lostUsers.push_back(user);
        else
            newUsers.erase(std::remove(newUsers.begin(), newUsers.end(), user), newUsers.end());
        dropInput(client);
        remoteClients[i] = std::move(remoteClients.back());
        remoteClients.pop_back();
    }
}

bool TelnetTransport::nextLine(RemoteUser& user, std::string& line)
{
    while (!user.input.empty()) {
        HeldBlock& block = *user.input.front();
        std::string echo;
        // The password is never echoed.
        const bool echoing = user.editor.authenticated;
        block.used += static_cast<std::uint32_t>(
            user.editor.FeedLine(block.packet->data + block.used, block.packet->length - block.used, echo, line));
        if (echoing)
            sendRaw(user.editor.playerId, echo.data(), echo.size());
        if (block.used >= block.packet->length) {
            block.done = true;
            user.input.pop_front();
        }
        if (!line.empty())
            return true;
    }
    return false;
}

void TelnetTransport::checkPassword(RemoteUser& user)
{
    std::string line;
    if (user.editor.authenticated || user.closing || !nextLine(user, line))
        return;
    if (!samePassword(password, line)) {
        user.closing = true;
        dropInput(user);
        tcpInterface->CloseConnection(user.editor.playerId);
        return;
    }
    user.editor.authenticated = true;
    newUsers.push_back(user.editor.playerId);
    sendRaw(user.editor.playerId, "\r\n", 2);
}

void TelnetTransport::pump()
{
    if (!tcpInterface)
        return;
    for (PlayerID user = tcpInterface->PollNewConnection(); user != UNASSIGNED_PLAYER_ID;
         user = tcpInterface->PollNewConnection())
        acceptUser(user);
    // Every block is taken at once (the TCP interface bounds how much a connection has waiting);
    // its lines are handed on as the console takes them.
    while (Packet* packet = tcpInterface->Receive()) {
        heldBlocks.push_back(HeldBlock{packet});
        HeldBlock& block = heldBlocks.back();
        RemoteUser* client = findUser(packet->playerId);
        if (!client || client->closing)
            block.done = true; // its connection is gone, not yet polled, or refused
        else
            client->input.push_back(&block);
    }
    for (const auto& client : remoteClients)
        checkPassword(*client);
    for (PlayerID user = tcpInterface->PollLostConnection(); user != UNASSIGNED_PLAYER_ID;
         user = tcpInterface->PollLostConnection())
        dropUser(user);
    releaseDone();
}

Packet* TelnetTransport::Receive()
{
    if (!tcpInterface)
        return nullptr;
    if (!inUpdate) {
        pump();
        inUpdate = true;
        for (const auto& client : remoteClients)
            client->linesThisUpdate = 0;
    }
    // Users take turns, one line each, until each has given its share or has no line ready. A
    // user's lines wait until the console server has been told of that user.
    std::string line;
    for (std::size_t tries = 0; tries < remoteClients.size(); ++tries) {
        turn = (turn + 1) % remoteClients.size();
        RemoteUser& client = *remoteClients[turn];
        if (!client.editor.reported || !client.editor.authenticated || client.linesThisUpdate >= linesPerUpdate ||
            !nextLine(client, line))
            continue;
        ++client.linesThisUpdate;
        releaseDone();
        auto* data = new unsigned char[line.size() + 1];
        std::memcpy(data, line.data(), line.size());
        data[line.size()] = 0;
        Packet* packet = WrapPacket(static_cast<std::uint32_t>(line.size()), data);
        packet->playerId = client.editor.playerId;
        return packet;
    }
    releaseDone();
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
    if (newUsers.empty())
        return UNASSIGNED_PLAYER_ID;
    const PlayerID user = newUsers.front();
    newUsers.pop_front();
    if (RemoteUser* client = findUser(user))
        client->editor.reported = true;
    return user;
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
