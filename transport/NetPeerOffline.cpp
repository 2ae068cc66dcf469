// Traffic outside connections: the ban list, unconnected pings and their replies, and
// advertising the system.

#include "NetPeer.h"

#include "NetAssert.h"
#include "NetPeerInternal.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>

namespace Net {

// ---------------------------------------------------------------------------------------------
// Ban list, unconnected pings and advertising. The program's bans name whole addresses (with
// wildcards); the peer's own name one port (BanSenderPort).

void NetPeer::AddToBanList(const char* address, std::uint32_t milliseconds)
{
    // Fifteen characters is the longest dotted IPv4 text, as in 255.255.255.255. The limit also
    // bounds the strcpy below, and anything longer, empty or null is ignored without an error.
    if (!address || !address[0] || std::strlen(address) > 15)
        return;
    // An end of 0 marks a ban without expiry, and IsBanned skips its time check for it. Otherwise
    // the duration becomes a point on the ban clock: 5000 ms added at clock 10000 ends at 15000.
    const std::uint64_t end = milliseconds == 0 ? 0 : BanClockMs() + milliseconds;
    banListMutex.Lock();
    for (BanEntry* entry : banList) {
        if (std::strcmp(entry->address, address) == 0) {
            // Banning the same text again replaces its end, whether that shortens, extends or
            // makes it permanent; durations do not add up.
            entry->end = end;
            banListMutex.Unlock();
            return;
        }
    }
    banListMutex.Unlock();
    auto* entry = new BanEntry{};
    std::strcpy(entry->address, address);
    entry->end = end;
    banListMutex.Lock();
    // The list owns the entry from here on. RemoveFromBanList, ClearBanList and the expiry sweep
    // in IsBanned delete what they take out.
    banList.push_back(entry);
    banListMutex.Unlock();
}

void NetPeer::RemoveFromBanList(const char* address)
{
    if (!address || !address[0] || std::strlen(address) > 15)
        return;
    BanEntry* removed = nullptr;
    in_addr binary{};
    // Only a complete dotted address parses, so removing a wildcard such as 10.0.* leaves the port
    // bans alone.
    const bool plainAddress = inet_pton(AF_INET, address, &binary) == 1;
    banListMutex.Lock();
    for (std::size_t i = 0; i < banList.size(); ++i) {
        if (std::strcmp(banList[i]->address, address) == 0) {
            removed = banList[i];
            banList[i] = banList.back();
            banList.pop_back();
            break;
        }
    }
    // The peer's own bans of that address, every port.
    if (plainAddress) {
        for (auto it = portBans.begin(); it != portBans.end();) {
            // The iterator moves on before the erase, because erasing a map element invalidates
            // the iterators to that element only.
            const auto ban = it++;
            if (ban->first.BinaryAddress == binary.s_addr)
                ErasePortBan(ban);
        }
    }
    banListMutex.Unlock();
    // The entry is already out of the list, so it can be freed without holding the lock.
    delete removed;
}

void NetPeer::ClearBanList()
{
    banListMutex.Lock();
    for (BanEntry* entry : banList)
        delete entry;
    banList.clear();
    // portBans and portBanEnds describe the same bans, one by sender and one by end time, so they
    // are emptied together.
    portBans.clear();
    portBanEnds.clear();
    banListMutex.Unlock();
}

bool NetPeer::IsBanned(const char* address)
{
    if (!address || !address[0] || std::strlen(address) >= 16)
        return false;
    const std::uint64_t now = BanClockMs();
    bool banned = false;
    banListMutex.Lock();
    // The whole list is swept, also past a match: an ended entry left behind one that keeps
    // matching would stay held for as long as that traffic lasts.
    for (std::size_t i = 0; i < banList.size();) {
        BanEntry* entry = banList[i];
        // A ban still holds in the millisecond it ends. Removal moves the last entry into this
        // place, so the loop continues without advancing i and looks at that one next.
        if (entry->end != 0 && entry->end < now) {
            banList[i] = banList.back();
            banList.pop_back();
            delete entry;
            continue;
        }
        for (int c = 0; !banned; ++c) {
            if (entry->address[c] == address[c]) {
                if (address[c] == '\0')
                    banned = true;
                continue;
            }
            // A star matches everything that remains, so text behind it in the entry has no
            // effect, but at least one character of the address must be left.
            banned = entry->address[c] != '\0' && address[c] != '\0' && entry->address[c] == '*';
            break;
        }
        ++i;
    }
    banListMutex.Unlock();
    return banned;
}

void NetPeer::ErasePortBan(std::map<PlayerID, std::uint64_t>::iterator ban)
{
    // The set's key is built from the ban's own end and sender, so this has to come before the map
    // element is erased.
    portBanEnds.erase({ban->second, ban->first});
    portBans.erase(ban);
}

void NetPeer::ForgetEndedPortBans(std::uint64_t nowMs)
{
    // The set is ordered by end, so the loop can stop at the first ban still running. The caller
    // must hold banListMutex.
    while (!portBanEnds.empty() && portBanEnds.begin()->first < nowMs)
        ErasePortBan(portBans.find(portBanEnds.begin()->second));
}

void NetPeer::BanSenderPort(PlayerID sender, std::uint32_t milliseconds)
{
    const std::uint64_t now = BanClockMs();
    // Unlike in AddToBanList, zero milliseconds does not mean forever here; the ban ends at once.
    const std::uint64_t end = now + milliseconds;
    banListMutex.Lock();
    ForgetEndedPortBans(now);
    if (const auto ban = portBans.find(sender); ban != portBans.end()) {
        // The end is part of the set's key and cannot be changed in place, so the pair is taken
        // out and put back with the new end.
        portBanEnds.erase({ban->second, sender});
        ban->second = end;
        portBanEnds.emplace(end, sender);
    } else if (portBans.size() < kMaxPortBans) {
        portBans.emplace(sender, end);
        portBanEnds.emplace(end, sender);
    } else {
        // The ban ending soonest makes room; its nodes carry the new one.
        auto byEnd = portBanEnds.extract(portBanEnds.begin());
        // The old sender is read from byEnd before that node is overwritten below. The new sender
        // was not found above, so neither insert can meet an equal key.
        auto bySender = portBans.extract(byEnd.value().second);
        bySender.key() = sender;
        bySender.mapped() = end;
        byEnd.value() = {end, sender};
        portBans.insert(std::move(bySender));
        portBanEnds.insert(std::move(byEnd));
    }
    banListMutex.Unlock();
}

bool NetPeer::IsSenderPortBanned(PlayerID sender)
{
    const std::uint64_t now = BanClockMs();
    banListMutex.Lock();
    ForgetEndedPortBans(now);
    // Ended bans were dropped just above, so being in the map is the whole answer.
    const bool banned = portBans.contains(sender);
    banListMutex.Unlock();
    return banned;
}

void NetPeer::LiftSenderPortBan(PlayerID sender)
{
    banListMutex.Lock();
    if (const auto ban = portBans.find(sender); ban != portBans.end())
        ErasePortBan(ban);
    banListMutex.Unlock();
}

void NetPeer::Ping(const char* host, std::uint16_t remotePort, bool onlyReplyOnAcceptingConnections)
{
    char dotted[16];
    if (!host || !IsActive() || !ResolveTarget(host, dotted))
        return;
    unsigned char message[5];
    message[0] = onlyReplyOnAcceptingConnections ? ID_PING_OPEN_CONNECTIONS : ID_PING;
    // Milliseconds cut to 32 bits, which wrap after about 49.7 days. AnswerUnconnectedPing copies
    // these four bytes back unchanged.
    writeUint32(message + 1, static_cast<std::uint32_t>(readClockUs() / 1000));
    PlayerID target{};
    IPToPlayerID(dotted, remotePort, &target);
    SendRawFromUserThread(reinterpret_cast<const char*>(message), 5, target);
}

void NetPeer::SetOfflinePingResponse(const char* data, std::uint32_t length)
{
    NET_ASSERT(length < kMaxOfflinePingResponse);
    offlinePingMutex.Lock();
    // The old response goes first, so null data or a zero length simply clears it.
    offlinePingResponse.Reset();
    if (data && length > 0)
        offlinePingResponse.Write(data, length);
    offlinePingMutex.Unlock();
}

void NetPeer::AnswerUnconnectedPing(PlayerID sender, const char* data)
{
    char pong[5 + kMaxOfflinePingResponse];
    pong[0] = static_cast<char>(ID_PONG);
    // The time is echoed as raw bytes, so its byte order does not matter here. The caller must
    // pass at least five bytes.
    std::memcpy(pong + 1, data + 1, 4);
    offlinePingMutex.Lock();
    // Length and bytes are read under one lock, so SetOfflinePingResponse cannot change the
    // response between the two.
    const int extra = offlinePingResponse.GetByteCount();
    std::memcpy(pong + 5, offlinePingResponse.GetBuffer(), static_cast<std::size_t>(extra));
    offlinePingMutex.Unlock();
    SendRaw(pong, 5 + extra, sender);
}

void NetPeer::AdvertiseSystem(const char* host, std::uint16_t remotePort, const char* data, int dataLength)
{
    if (!IsActive() || !host)
        return;
    NET_ASSERT(dataLength >= 0 && dataLength <= 400);
    char dotted[16];
    if (!ResolveTarget(host, dotted))
        return;
    char message[1 + 400];
    message[0] = static_cast<char>(ID_ADVERTISE_SYSTEM);
    // Without data the message is the id and one zero byte. With data the zero byte is not sent:
    // 10 bytes make a length of 11.
    int length = 2;
    if (dataLength < 1 || !data) {
        message[1] = 0;
    } else {
        std::memcpy(message + 1, data, static_cast<std::size_t>(dataLength));
        length = 1 + dataLength;
    }
    PlayerID target{};
    IPToPlayerID(dotted, remotePort, &target);
    SendRawFromUserThread(message, length, target);
}

} // namespace Net
