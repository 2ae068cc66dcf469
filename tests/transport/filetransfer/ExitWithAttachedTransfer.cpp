// A program that keeps its peers and file transfers as globals, connects them, opens a set on
// each side and returns from main without detaching or stopping anything. The globals end in
// reverse order, so one transfer ends before its peer and the other after its peer: both must
// end cleanly. Exits 0 when all went well, 1 when the peers never connected.
#include "tests/transport/PeerHarness.h"
#include "transport/Clock.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeer.h"
#include "transport/Packet.h"
#include "transport/filetransfer/FileListTransfer.h"
#include "transport/filetransfer/FileListTransferCBInterface.h"

using namespace Net;

namespace {

struct IgnoringHandler : FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char*, const char*, std::uint32_t, std::uint32_t, std::uint16_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
    }
};

} // namespace

NetPeer firstPeer;
FileListTransfer firstTransfer;
FileListTransfer secondTransfer;
NetPeer secondPeer;

int main()
{
    firstPeer.AddPlugin(&firstTransfer);
    secondPeer.AddPlugin(&secondTransfer);
    firstPeer.SetMaximumIncomingConnections(1);
    if (!firstPeer.Initialize(1, 0, 1, testHost()) || !secondPeer.Initialize(1, 0, 1, testHost()) ||
        !secondPeer.Connect(testHost(), firstPeer.GetInternalID().Port, nullptr, 0))
        return 1;
    PlayerID first = UNASSIGNED_PLAYER_ID, second = UNASSIGNED_PLAYER_ID;
    const NetTime start = GetUptimeMs();
    while (first == UNASSIGNED_PLAYER_ID || second == UNASSIGNED_PLAYER_ID) {
        if (GetUptimeMs() - start > 10000)
            return 1;
        while (Packet* packet = firstPeer.Receive()) {
            if (packet->length > 0 && packet->data[0] == ID_NEW_INCOMING_CONNECTION)
                second = packet->playerId;
            firstPeer.DeallocatePacket(packet);
        }
        while (Packet* packet = secondPeer.Receive()) {
            if (packet->length > 0 && packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
                first = packet->playerId;
            secondPeer.DeallocatePacket(packet);
        }
        SleepMilliseconds(5);
    }
    // Sets left open, their handlers owned by the transfers, and their senders' caps raised.
    if (firstTransfer.SetupReceive(new IgnoringHandler, true, second) == FileListTransfer::kNoSet ||
        secondTransfer.SetupReceive(new IgnoringHandler, true, first) == FileListTransfer::kNoSet)
        return 1;
    return 0;
}
