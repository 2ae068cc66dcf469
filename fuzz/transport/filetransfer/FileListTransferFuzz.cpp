// Messages from a peer into the file list transfer's handlers: a set is announced for one
// sender, then each record of the input is delivered as a packet. Records: a flags byte (bit 0:
// from another system), a length byte and that many bytes.
#include "../../FuzzSeeds.h"
#include "tests/transport/filetransfer/FileTransferHarness.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <cstdint>

namespace {

// The set is announced for kSender, while kStranger is connected too, so its records test a packet
// from a known system that the set does not belong to.
const PlayerID kSender = systemAt(4001);
const PlayerID kStranger = systemAt(4002);

// Touches everything it is handed, so a bad pointer or length shows as a faulty read inside the
// handler. Null data and null names are accepted and skipped.
struct Handler : Net::FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char* filename, const char* data, std::uint32_t, std::uint32_t finalLength,
                        std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        // Every byte delivered must be readable.
        for (std::uint32_t i = 0; data && i < finalLength; ++i)
            sum = sum + static_cast<unsigned char>(data[i]);
        if (filename)
            sum = sum + std::strlen(filename);
    }
    void OnDownloadProgress(std::uint32_t, const char* filename, std::uint32_t, std::uint32_t, std::uint16_t,
                            std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) override
    {
        if (filename)
            sum = sum + std::strlen(filename);
    }
    // Volatile, so the additions and the reads feeding them cannot be optimized away.
    volatile std::size_t sum = 0;
};

// Wraps one message as an input record with flags 0, which delivers it as kSender's. The length is
// one byte, so a 300-byte message is stored as length 255 and its first 255 bytes, keeping the
// records behind it in step.
std::vector<std::uint8_t> record(const std::vector<unsigned char>& bytes)
{
    std::vector<std::uint8_t> out{0, static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 255))};
    out.insert(out.end(), bytes.begin(), bytes.begin() + out[1]);
    return out;
}

FuzzSeeds makeSeeds()
{
    FuzzSeeds seeds;
    // One seed holds the messages of a plain send and the other those of a compressed send.
    for (bool compress : {false, true}) {
        Net::FileList list;
        list.AddFile("a.txt", "hello", 5, 5, 1);
        list.AddFile("dir/b.bin", "\x01\x02\x03", 3, 3, 2);
        RecordingPeer peer;
        Net::FileListTransfer transfer;
        transfer.Send(&list, &peer, kSender, 0, PRIORITY_HIGH, 0, compress);
        std::vector<std::uint8_t> seed;
        for (const auto& sent : peer.sent) {
            const auto r = record(sent.bytes);
            seed.insert(seed.end(), r.begin(), r.end());
        }
        seeds.push_back(seed);
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The peer is kept between inputs, but the handler and transfer are new each time, so a
    // half-received set cannot leak into the next input.
    static RecordingPeer* peer = [] {
        auto* p = new RecordingPeer;
        p->connect(kSender);
        p->connect(kStranger);
        return p;
    }();
    Handler handler;
    Net::FileListTransfer transfer;
    transfer.OnAdded(peer);
    // A new transfer must number its first set 0, because the seeds are sent with 0 and would
    // otherwise miss the announced set.
    if (transfer.SetupReceive(&handler, false, kSender) != 0)
        __builtin_trap();
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t flags = data[at];
        // The loop condition keeps the subtraction from wrapping. A length beyond the input is
        // clipped: for the bytes 0, 5, 10, 20 the length is min(5, 2) = 2, and the loop then ends
        // at 4.
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        PacketCopy copy(std::vector<unsigned char>(data + at + 2, data + at + 2 + length),
                        (flags & 1) ? kStranger : kSender);
        transfer.OnReceive(peer, copy.packet);
        at += 2 + length;
    }
    return 0;
}
