// How long one call of a directory offerer's peer holds up the program's loop: requests are
// handed to the offerer as its peer's Receive hands them, then its updates run until every answer
// is queued, and the longest single call is timed. Each case runs with the default share per call
// beside a reference run whose share is unbounded, so that a whole answer is read and coded in one
// call, as answers once were. The peer only counts what is queued. Cases: one requester of a
// 50 MiB file, and 16 requesters of 20 files of 100 KiB each at once.
#include "tests/transport/filetransfer/FileTransferHarness.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

using namespace Net;

namespace {

// Counts the messages a plugin queues, keeping none.
struct CountingPeer : NetPeer {
    int GetIndexFromPlayerID(PlayerID id) override { return connected.count(RecordingPeer::key(id)) ? 0 : -1; }
    bool Send(BitStream*, PacketPriority, DeliveryMode, std::uint8_t, PlayerID, bool) override
    {
        ++messages;
        return true;
    }
    std::set<std::uint64_t> connected;
    std::size_t messages = 0;
};

// A download request for the folder sub as a requester with nothing sends it.
std::vector<unsigned char> requestBytes(PlayerID offerer)
{
    RecordingPeer peer;
    peer.connect(offerer);
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
    transfer.OnAdded(&peer);
    delta.OnAdded(&peer);
    delta.SetFileListTransfer(&transfer);
    RecordingHandler ignored;
    delta.RequestDownload("sub", "out", false, offerer, &ignored, PRIORITY_HIGH, 0);
    return peer.sent.at(0).bytes;
}

struct Result {
    double longestMs = 0;
    double totalMs = 0;
    std::size_t calls = 0;
};

Result serve(const TempFolder& folder, int requesters, std::size_t messagesEach, std::uint64_t share)
{
    const PlayerID offererId = systemAt(9000);
    const std::vector<unsigned char> request = requestBytes(offererId);
    CountingPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer offer;
    transfer.OnAdded(&peer);
    offer.OnAdded(&peer);
    offer.SetFileListTransfer(&transfer);
    offer.SetApplicationDirectory(folder.str().c_str());
    offer.SetAnswerWorkPerCall(share);
    offer.AddUploads("sub");

    Result result;
    auto timed = [&](auto work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        result.longestMs = std::max(result.longestMs, ms);
        result.totalMs += ms;
        ++result.calls;
    };
    // One Receive: the peer's update of its plugins, then every request that has arrived.
    timed([&] {
        offer.Update(&peer);
        for (int i = 0; i < requesters; ++i) {
            const PlayerID requester = systemAt(static_cast<std::uint16_t>(9100 + i));
            peer.connected.insert(RecordingPeer::key(requester));
            PacketCopy copy(request, requester);
            offer.OnReceive(&peer, copy.packet);
        }
    });
    while (peer.messages < messagesEach * static_cast<std::size_t>(requesters))
        timed([&] { offer.Update(&peer); });
    transfer.OnRemoved(&peer);
    return result;
}

void runCase(const char* label, const TempFolder& folder, int requesters, std::size_t messagesEach)
{
    const Result reference = serve(folder, requesters, messagesEach, std::numeric_limits<std::uint64_t>::max());
    const Result bounded = serve(folder, requesters, messagesEach, DirectoryDeltaTransfer::kDefaultAnswerWorkPerCall);
    std::printf("%-28s %12.1f %12.1f %9.0fx %10.0f %10.0f %7zu\n", label, reference.longestMs, bounded.longestMs,
                reference.longestMs / bounded.longestMs, reference.totalMs, bounded.totalMs, bounded.calls);
}

} // namespace

int main()
{
    std::printf("%-28s %12s %12s %10s %10s %10s %7s\n", "case", "longest ms", "longest ms", "ratio", "total ms",
                "total ms", "calls");
    std::printf("%-28s %12s %12s %10s %10s %10s %7s\n", "", "(unbounded)", "(default)", "", "(unbounded)", "(default)",
                "");
    {
        TempFolder folder;
        folder.write("sub/big.bin", variedBytes(50u << 20, 1));
        runCase("1 requester, 50 MiB file", folder, 1, 2);
    }
    {
        TempFolder folder;
        for (int i = 0; i < 20; ++i)
            folder.write("sub/f" + std::to_string(i) + ".bin", variedBytes(100u << 10, static_cast<std::uint32_t>(i)));
        runCase("16 requesters, 20 x 100 KiB", folder, 16, 21);
    }
    return 0;
}
