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

TelnetTransport::TelnetTransport() = default;

TelnetTransport::~TelnetTransport()
{
    Stop();
}

void TelnetTransport::SetListenAddress(const char* address)
{
    listenAddress = address ? address : kDefaultListenAddress;
}

void TelnetTransport::SetPassword(const char* newPassword)
{
    password = newPassword ? newPassword : "";
}

bool TelnetTransport::Start(std::uint16_t port, bool serverMode)
{
    NET_ASSERT(serverMode);
    if (!tcpInterface)
        tcpInterface = std::make_unique<TCPInterface>();
    return tcpInterface->Start(port, kListenBacklog, listenAddress.c_str());
}

void TelnetTransport::Stop()
{
    if (!tcpInterface)
        return;
    tcpInterface->Stop();
    remoteClients.clear();
    readyLines.clear();
    newUsers.clear();
    lostUsers.clear();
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
            if (client->authenticated)
                sendRaw(client->playerId, text, length);
        return;
    }
    const TelnetUser* client = findUser(user);
    if (client && !client->authenticated)
        return;
    sendRaw(user, text, length);
}

void TelnetTransport::CloseConnection(PlayerID user)
{
    if (tcpInterface)
        tcpInterface->CloseConnection(user);
}

TelnetUser* TelnetTransport::findUser(PlayerID user)
{
    for (const auto& client : remoteClients)
        if (client->playerId == user)
            return client.get();
    return nullptr;
}

bool TelnetTransport::waitingForReport(PlayerID user)
{
    const TelnetUser* client = findUser(user);
    return client && !client->reported;
}

void TelnetTransport::acceptUser(PlayerID user)
{
    sendRaw(user, kWillEcho, sizeof kWillEcho);
    TelnetUser* client = findUser(user);
    if (client) {
        client->Reset();
    } else {
        remoteClients.push_back(std::make_unique<TelnetUser>(user));
        client = remoteClients.back().get();
    }
    client->reported = false;
    client->authenticated = password.empty();
    if (client->authenticated)
        newUsers.push_back(user);
    else
        sendRaw(user, kPasswordPrompt, sizeof kPasswordPrompt - 1);
}

void TelnetTransport::dropUser(PlayerID user)
{
    for (std::size_t i = 0; i < remoteClients.size();) {
        if (remoteClients[i]->playerId != user) {
            ++i;
            continue;
        }
        if (remoteClients[i]->reported)
            lostUsers.push_back(user);
        else
            newUsers.erase(std::remove(newUsers.begin(), newUsers.end(), user), newUsers.end());
        remoteClients[i] = std::move(remoteClients.back());
        remoteClients.pop_back();
    }
}

void TelnetTransport::handleBlock(const Packet& block)
{
    TelnetUser* client = findUser(block.playerId);
    if (!client)
        return; // its connection is already gone
    std::string echo;
    std::vector<std::string> lines;
    const bool wasAuthenticated = client->authenticated;
    client->Feed(block.data, block.length, echo, lines);
    // The password is never echoed.
    if (wasAuthenticated)
        sendRaw(client->playerId, echo.data(), echo.size());
    for (std::string& line : lines) {
        if (client->authenticated) {
            readyLines.push_back({client->playerId, std::move(line)});
            continue;
        }
        if (!samePassword(password, line)) {
            tcpInterface->CloseConnection(client->playerId);
            return;
        }
        client->authenticated = true;
        newUsers.push_back(client->playerId);
        sendRaw(client->playerId, "\r\n", 2);
    }
}

void TelnetTransport::pump()
{
    if (!tcpInterface)
        return;
    for (PlayerID user = tcpInterface->PollNewConnection(); user != UNASSIGNED_PLAYER_ID;
         user = tcpInterface->PollNewConnection())
        acceptUser(user);
    while (Packet* block = tcpInterface->Receive()) {
        handleBlock(*block);
        tcpInterface->DeallocatePacket(block);
    }
    for (PlayerID user = tcpInterface->PollLostConnection(); user != UNASSIGNED_PLAYER_ID;
         user = tcpInterface->PollLostConnection())
        dropUser(user);
}

Packet* TelnetTransport::Receive()
{
    pump();
    // A user's lines wait until the console server has been told of that user.
    for (auto it = readyLines.begin(); it != readyLines.end(); ++it) {
        if (waitingForReport(it->user))
            continue;
        const std::size_t length = it->text.size();
        auto* data = new unsigned char[length + 1];
        std::memcpy(data, it->text.data(), length);
        data[length] = 0;
        Packet* packet = WrapPacket(static_cast<std::uint32_t>(length), data);
        packet->playerId = it->user;
        readyLines.erase(it);
        return packet;
    }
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
    if (TelnetUser* client = findUser(user))
        client->reported = true;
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
