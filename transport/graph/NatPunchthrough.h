// The plugin that connects two systems behind address-translating routers through a facilitator.
#pragma once
#include "transport/Clock.h"
#include "transport/ClosedLinkQueue.h"
#include "transport/DS_OrderedList.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Net {

// Lets two systems behind address-translating routers connect with the help of a third system
// both are connected to, the facilitator. The facilitator measures its pings to both and tells
// each, with a time-stamped message, when to act: the target then sends an unconnected ping to
// the requester (opening its router towards it) while the requester connects to the target.
// One plugin plays all three roles.
class NatPunchthrough final : public PluginInterface {
public:
    static constexpr unsigned kDefaultMaxRequestsPerSender = 8;

    NatPunchthrough() = default;
    virtual ~NatPunchthrough();
    NatPunchthrough(const NatPunchthrough&) = delete;
    NatPunchthrough& operator=(const NatPunchthrough&) = delete;

    // Whether this system facilitates for others.
    void SetFacilitate(bool facilitate) { this->facilitate = facilitate; }
    // As the target, this system acts only on instructions from facilitators it named, here or
    // in a request of its own.
    void AllowFacilitator(PlayerID facilitator);
    // Punch-throughs under way per requester (as facilitator) and per facilitator (as target).
    void SetMaxRequestsPerSender(unsigned count) { maxRequestsPerSender = count; }
    // The millisecond clock the steps are timed by.
    void SetClock(std::function<NetTime()> now) { clock = std::move(now); }

    bool ConnectThroughFacilitator(const char* host, std::uint16_t remotePort, const char* passwordData,
                                   int passwordDataLength, PlayerID facilitator);
    // False, sending nothing, when this system is not connected to the facilitator.
    bool RequestPunchthrough(PlayerID target, const char* passwordData, int passwordDataLength,
                             PlayerID facilitator);
    void ClearRequests();
    // Records under way, in every role.
    unsigned GetRequestCount() const { return static_cast<unsigned>(pendingRequests.size()); }

    void OnAdded(NetPeerInterface* peer) override;
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    // Called on the peer's update thread as well: handed over to the next Update.
    void OnLinkClosed(NetPeerInterface* peer, PlayerID system) override;

private:
    struct PunchthroughRequest {
        NetTime actionTime = 0;
        bool scheduled = false; // actionTime holds a time
        bool isFacilitator = false;
        PlayerID targetAddress = UNASSIGNED_PLAYER_ID;
        NetTime expiryTime = 0;
        PlayerID facilitatorAddress = UNASSIGNED_PLAYER_ID;
        std::vector<char> passwordData;
        PlayerID requesterAddress = UNASSIGNED_PLAYER_ID;
        std::uint8_t pingRounds = 0;
    };

    void OnPunchthroughRequest(Packet* packet);
    void OnConnectAtTime(Packet* packet);
    void OnSendOfflineMessageAtTime(Packet* packet);
    bool OnTargetFailure(Packet* packet);
    void HandleLinkClosed(PlayerID system);
    void HandleClosedLinks();
    // The facilitator's last step: both systems are told when to act.
    void SendActionTimes(const PunchthroughRequest& request, NetTime now);
    unsigned CountFrom(PlayerID sender, bool facilitatorRecords) const;
    void SendTargetNotice(std::uint8_t messageId, PlayerID target, PlayerID to);
    NetTime Now() const { return clock ? clock() : GetUptimeMs(); }

    bool facilitate = true;
    NetPeerInterface* peer = nullptr;
    std::vector<PunchthroughRequest> pendingRequests; // in creation order
    DataStructures::OrderedList<PlayerID, PlayerID> allowedFacilitators;
    unsigned maxRequestsPerSender = kDefaultMaxRequestsPerSender;
    std::function<NetTime()> clock;

    ClosedLinkQueue closedLinks; // reported by the update thread, not yet handled
};

} // namespace Net
