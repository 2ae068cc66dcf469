// Punch-through messages from four connected systems, with the clock moving between them, into
// one plugin playing every role.
#include "../../FuzzSeeds.h"
#include "GraphFuzzInput.h"
#include "transport/MessageIdentifiers.h"
#include "transport/graph/NatPunchthrough.h"

namespace {

std::vector<unsigned char> withSystem(std::uint8_t id, PlayerID system)
{
    Net::BitStream out;
    out.Write(id);
    out.Write(system);
    return streamBytes(out);
}

// The time stamp id and the time come before the message's own id. Only the offline message names
// a requester as well.
std::vector<unsigned char> timed(std::uint8_t id, NetTime at, bool withRequester)
{
    Net::BitStream out;
    out.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
    out.Write(at);
    out.Write(id);
    if (withRequester)
        out.Write(fakeSystem(9));
    return streamBytes(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    holdStringCompressor();
    writeSeedsToCorpus(argc, argv, [] {
        FuzzSeeds seeds(3);
        appendRecord(seeds[0], 0, withSystem(ID_NAT_PUNCHTHROUGH_REQUEST, fuzzSender(1)));
        // Selector 0xFC is sender 0 with extra 63, so each empty record closes that sender's link
        // and moves the clock by 63 * 16 = 1008.
        for (int i = 0; i < 8; ++i)
            appendRecord(seeds[0], 0xFC, {});
        // Sender 2 is the facilitator the target allows, and system 9 in the later seed is the one
        // it asks to reach.
        appendRecord(seeds[1], 2, timed(ID_NAT_CONNECT_AT_TIME, 50, false));
        appendRecord(seeds[1], 2, timed(ID_NAT_SEND_OFFLINE_MESSAGE_AT_TIME, 60, true));
        appendRecord(seeds[2], 2, withSystem(ID_NAT_TARGET_NOT_CONNECTED, fakeSystem(9)));
        appendRecord(seeds[2], 1, {ID_CONNECTION_LOST});
        return seeds;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakePeer peer;
    for (std::uint8_t n = 0; n < 4; ++n)
        peer.Link(fuzzSender(n), fakeSystem(1), n == 3 ? -1 : 20 * n);
    // Starts 4096 short of the 32-bit wrap, so time comparisons are tested across it: five steps
    // of 1008 bring the clock to 944.
    NetTime now = 0xFFFFF000u;
    Net::NatPunchthrough nat;
    // The clock reads now by reference, so now has to be declared before the plugin to outlive it.
    nat.SetClock([&now] { return now; });
    nat.OnAdded(&peer);
    nat.SetMaxRequestsPerSender(4);
    nat.AllowFacilitator(fuzzSender(2));
    // A request of the plugin's own is pending before any input arrives, so the requester's side
    // is tested too. Its facilitator is allowed first.
    nat.RequestPunchthrough(fakeSystem(9), "pw", 2, fuzzSender(2));
    for (const FuzzRecord& record : splitRecords(data, size)) {
        now += static_cast<NetTime>(record.extra) * 16;
        // The record's message is still delivered after the closing, as a late packet from a
        // system already gone.
        if (record.extra == 63)
            nat.OnLinkClosed(&peer, record.sender);
        Packet* packet = FakePeer::MakePacket(record.bytes, record.sender);
        nat.OnReceive(&peer, packet);
        ::DeallocatePacket(packet);
        // Runs after every record so that work due at the moved clock is done before the next
        // message.
        nat.Update(&peer);
    }
    return 0;
}
