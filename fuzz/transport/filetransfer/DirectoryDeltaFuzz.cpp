// The directory delta from both ends. The input goes once to the offerer as a download request
// (answered over several updates), and then, as records (a length byte and that many bytes), to
// a requester as the offerer's answer. Oracle: every path reported as written lies below the output folder, and nothing
// outside it appears.
#include "../../FuzzSeeds.h"
#include "tests/transport/filetransfer/FileTransferHarness.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <cstdint>

namespace {

const PlayerID kOfferer = systemAt(7000);
const PlayerID kRequester = systemAt(7001);

struct Folders {
    Folders()
    {
        fs::create_directories(base.path / "offer/sub/deep");
        base.write("offer/sub/a.txt", "alpha");
        base.write("offer/sub/deep/b.txt", "beta");
        base.write("offer/top.txt", "top");
        fs::create_directories(base.path / "request");
        base.write("victim.txt", "keep");
    }
    TempFolder base;
};

Folders& folders()
{
    static Folders* f = new Folders;
    return *f;
}

// Checks each reported path as the user's handler receives it.
struct Oracle : Net::FileListTransferCBInterface {
    void check(const char* path) const
    {
        if (!path || !*path)
            return;
        const fs::path output = fs::path(outputFolder).lexically_normal();
        const fs::path written = fs::path(path).lexically_normal();
        const std::string w = written.string(), o = output.string();
        if (w.compare(0, o.size(), o) != 0 || w.size() <= o.size() || w.find("/../") != std::string::npos)
            __builtin_trap();
    }
    void OnFileReceived(std::uint32_t, const char* filename, const char*, std::uint32_t, std::uint32_t, std::uint16_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        check(filename);
    }
    void OnDownloadProgress(std::uint32_t, const char* filename, std::uint32_t, std::uint32_t, std::uint16_t,
                            std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) override
    {
        check(filename);
    }
    std::string outputFolder;
};

FuzzSeeds makeSeeds()
{
    FuzzSeeds seeds;
    // A request as a requester sends it, followed by an answer as an offerer sends it.
    RecordingPeer requesterPeer;
    requesterPeer.connect(kOfferer);
    Net::FileListTransfer transfer;
    Net::DirectoryDeltaTransfer delta;
    transfer.OnAdded(&requesterPeer);
    delta.OnAdded(&requesterPeer);
    delta.SetFileListTransfer(&transfer);
    Oracle ignored;
    delta.RequestDownload("sub", "out", false, kOfferer, &ignored, PRIORITY_HIGH, 0);
    std::vector<std::uint8_t> seed = requesterPeer.sent.at(0).bytes;

    Net::FileList answer;
    answer.AddFile("sub/a.txt", "alpha", 5, 5, 0);
    answer.AddFile("sub/../escape.txt", "x", 1, 1, 0);
    RecordingPeer offererPeer;
    transfer.Send(&answer, &offererPeer, kRequester, 0, PRIORITY_HIGH, 0, true);
    for (const auto& sent : offererPeer.sent) {
        seed.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(sent.bytes.size(), 255)));
        seed.insert(seed.end(), sent.bytes.begin(), sent.bytes.begin() + seed.back());
    }
    seeds.push_back(seed);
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
    Folders& f = folders();
    static RecordingPeer* peer = [] {
        auto* p = new RecordingPeer;
        p->connect(kOfferer);
        p->connect(kRequester);
        return p;
    }();
    peer->sent.clear();

    // Offerer: the whole input as a request.
    {
        Net::FileListTransfer transfer;
        Net::DirectoryDeltaTransfer offer;
        transfer.OnAdded(peer);
        offer.OnAdded(peer);
        offer.SetFileListTransfer(&transfer);
        offer.SetApplicationDirectory((f.base.str() + "/offer").c_str());
        offer.AddUploads("");
        std::vector<unsigned char> request(data, data + size);
        if (!request.empty())
            request[0] = Net::ID_DDT_DOWNLOAD_REQUEST;
        PacketCopy copy(request, kRequester);
        offer.OnReceive(peer, copy.packet);
        // The answer is read and coded over several updates, a small share each.
        offer.SetAnswerWorkPerCall(64);
        for (int call = 0; call < 64; ++call)
            offer.Update(peer);
    }

    // Requester: the input's records as the answer.
    Net::FileListTransfer transfer;
    Net::DirectoryDeltaTransfer requester;
    transfer.OnAdded(peer);
    requester.OnAdded(peer);
    requester.SetFileListTransfer(&transfer);
    requester.SetApplicationDirectory((f.base.str() + "/request").c_str());
    Oracle oracle;
    oracle.outputFolder = f.base.str() + "/request/out";
    const std::uint16_t setId = requester.RequestDownload("sub", "out", true, kOfferer, &oracle, PRIORITY_HIGH, 0);
    std::size_t at = 0;
    while (at + 1 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        std::vector<unsigned char> bytes(data + at + 1, data + at + 1 + length);
        // Aim records that look like set messages at the announced set.
        if (bytes.size() >= 3 && bytes[0] == Net::ID_FILE_LIST_TRANSFER_HEADER) {
            bytes[1] = static_cast<unsigned char>(setId);
            bytes[2] = static_cast<unsigned char>(setId >> 8);
        }
        PacketCopy copy(bytes, kOfferer);
        transfer.OnReceive(peer, copy.packet);
        at += 1 + length;
    }

    for (const auto& entry : fs::directory_iterator(f.base.path)) {
        const std::string name = entry.path().filename().string();
        if (name != "offer" && name != "request" && name != "victim.txt")
            __builtin_trap();
    }
    std::error_code ignored;
    fs::remove_all(f.base.path / "request" / "out", ignored);
    return 0;
}
