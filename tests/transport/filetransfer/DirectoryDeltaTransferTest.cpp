// Directory delta: a folder brought up to date from another peer's offer on loopback, and a
// hostile offerer whose names and lengths never reach past the output folder.
#include "FileTransferHarness.h"
#include "tests/transport/AllocationWatch.h"
#include "tests/transport/PeerHarness.h"
#include "transport/StringCompressor.h"
#include "transport/filetransfer/DDTCallback.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace Net;

namespace {

// Offerer and requester on loopback, each with a transfer plugin and a delta plugin.
struct DeltaPeers {
    DeltaPeers()
    {
        for (auto [peer, transfer, delta] : {std::tuple{&offerer, &offerTransfer, &offerDelta},
                                             std::tuple{&requester, &requestTransfer, &requestDelta}}) {
            peer->AddPlugin(transfer);
            peer->AddPlugin(delta);
            delta->SetFileListTransfer(transfer);
        }
        offerDelta.SetApplicationDirectory(offerFolder.str().c_str());
        requestDelta.SetApplicationDirectory(requestFolder.str().c_str());
        offerer.SetMaximumIncomingConnections(2);
        EXPECT_TRUE(offerer.Initialize(2, 0, 1, "127.0.0.1"));
        EXPECT_TRUE(requester.Initialize(1, 0, 1, "127.0.0.1"));
        offererAddress = loopback(offerer.GetInternalID().Port);
        EXPECT_TRUE(requester.Connect("127.0.0.1", offererAddress.Port, nullptr, 0));
        EXPECT_TRUE(pump([&] { return inRequester.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }));
    }
    ~DeltaPeers()
    {
        offerer.RemovePlugin(&offerDelta);
        offerer.RemovePlugin(&offerTransfer);
        requester.RemovePlugin(&requestDelta);
        requester.RemovePlugin(&requestTransfer);
    }
    bool pump(const std::function<bool()>& done, std::uint32_t timeoutMs = 10000)
    {
        return waitUntil(done, {&inOfferer, &inRequester}, timeoutMs);
    }
    // Requests the folder and waits for the set to finish (or its empty header).
    void download(const char* subdir, const char* output, RecordingHandler& handler, std::size_t expectedFiles)
    {
        ASSERT_NE(requestDelta.RequestDownload(subdir, output, true, offererAddress, &handler, PRIORITY_HIGH, 0),
                  0xFFFF);
        ASSERT_TRUE(pump([&] { return handler.files.size() == std::max<std::size_t>(expectedFiles, 1); }));
    }

    TempFolder offerFolder, requestFolder;
    NetPeer offerer, requester;
    FileListTransfer offerTransfer, requestTransfer;
    DirectoryDeltaTransfer offerDelta, requestDelta;
    Inbox inOfferer{offerer}, inRequester{requester};
    PlayerID offererAddress{};
};

std::map<std::string, std::string> pathsAndData(const RecordingHandler& handler)
{
    std::map<std::string, std::string> out;
    for (const ReceivedFile& f : handler.files)
        out[f.name] = f.data;
    return out;
}

} // namespace

TEST(DirectoryDeltaTransfer, SetApplicationDirectoryEndsWithASeparator)
{
    // Observed through where a download goes: applicationDirectory + output folder + name.
    struct Row {
        const char* given;
        const char* expectedPath;
        const char* onDisk;
    };
    TempFolder cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path);
    for (Row row : {Row{"app\\win", "app/win/out/x.txt", "app/win/out/x.txt"},
                    {"app/unix/", "app/unix/out/x.txt", "app/unix/out/x.txt"}, {"", "out/x.txt", "out/x.txt"}}) {
        DirectoryDeltaTransfer delta;
        RecordingPeer peer;
        FileListTransfer transfer;
        peer.connect(systemAt(5000));
        transfer.OnAdded(&peer);
        delta.OnAdded(&peer);
        delta.SetFileListTransfer(&transfer);
        delta.SetApplicationDirectory(row.given);
        RecordingHandler handler;
        const std::uint16_t setId = delta.RequestDownload("", "out", true, systemAt(5000), &handler, PRIORITY_HIGH, 0);
        FileList answer;
        answer.AddFile("x.txt", "x", 1, 1, 0);
        RecordingPeer offerer;
        FileListTransfer offerTransfer;
        offerTransfer.Send(&answer, &offerer, systemAt(5001), setId, PRIORITY_HIGH, 0, false);
        for (const auto& m : offerer.sent) {
            PacketCopy copy(m.bytes, systemAt(5000));
            transfer.OnReceive(&peer, copy.packet);
        }
        ASSERT_EQ(handler.files.size(), 1u);
        EXPECT_EQ(handler.files[0].name, row.expectedPath) << row.given;
        EXPECT_EQ(cwd.read(row.onDisk), "x") << row.given;
    }
    fs::current_path(before);
}

TEST(DirectoryDeltaTransfer, RequestDownloadWithoutAConnectionSendsNothing)
{
    DirectoryDeltaTransfer delta;
    RecordingPeer peer;
    FileListTransfer transfer;
    delta.OnAdded(&peer);
    transfer.OnAdded(&peer);
    delta.SetFileListTransfer(&transfer);
    RecordingHandler handler;
    EXPECT_EQ(delta.RequestDownload("sub", "out", false, systemAt(6000), &handler, PRIORITY_HIGH, 0), 0xFFFF);
    EXPECT_TRUE(peer.sent.empty());
}

TEST(DirectoryDeltaTransferLoopback, BringsAFolderUpToDateMovingOnlyWhatDiffers)
{
    DeltaPeers net;
    net.offerFolder.write("sub/a.txt", "same everywhere");
    net.offerFolder.write("sub/b.txt", "only offered");
    net.offerFolder.write("sub/deep/c.txt", "new contents");
    net.offerFolder.write("sub/zero.txt", "");
    net.offerFolder.write("subway/not.txt", "outside the subset");
    net.offerFolder.write("sub/gone.txt", "deleted after listing");
    net.offerDelta.AddUploads("sub");
    net.offerDelta.AddUploads("subway");
    EXPECT_EQ(net.offerDelta.GetUploadCount(), 6u);
    fs::remove(net.offerFolder.path / "sub/gone.txt");

    net.requestFolder.write("out/a.txt", "same everywhere");
    net.requestFolder.write("out/deep/c.txt", "old contents");

    RecordingHandler handler;
    net.download("sub", "out", handler, 3);
    const std::string out = net.requestFolder.str() + "/out/";
    EXPECT_EQ(pathsAndData(handler), (std::map<std::string, std::string>{{out + "b.txt", "only offered"},
                                                                        {out + "deep/c.txt", "new contents"},
                                                                        {out + "zero.txt", ""}}));
    EXPECT_EQ(net.requestFolder.read("out/b.txt"), "only offered");
    EXPECT_EQ(net.requestFolder.read("out/deep/c.txt"), "new contents");
    EXPECT_TRUE(fs::is_regular_file(net.requestFolder.path / "out/zero.txt"));
    EXPECT_EQ(net.requestFolder.listing(), (std::set<std::string>{"out", "out/a.txt", "out/b.txt", "out/deep",
                                                                   "out/deep/c.txt", "out/zero.txt"}));

    // Now complete: one call without data and with an empty path. "sub/" strips the same prefix.
    RecordingHandler again;
    net.download("sub/", "out", again, 0);
    ASSERT_EQ(again.files.size(), 1u);
    EXPECT_EQ(again.files[0].index, 0u);
    EXPECT_FALSE(again.files[0].hasData);
    EXPECT_EQ(again.files[0].name, "");

    // The offer's digests are those of its listing: a changed file travels once it is listed again.
    net.offerFolder.write("sub/b.txt", "changed on the offerer");
    net.offerDelta.ClearUploads();
    net.offerDelta.AddUploads("sub");
    RecordingHandler changed;
    net.download("sub/", "out", changed, 1);
    EXPECT_EQ(pathsAndData(changed), (std::map<std::string, std::string>{{out + "b.txt", "changed on the offerer"}}));
}

TEST(DirectoryDeltaTransferLoopback, ARequestLetsTheOffererSendMoreWhileItsAnswerIsOpen)
{
    // Small caps on the requester stand in for the defaults, so that a file past them is quick.
    DeltaPeers net;
    ReliabilityCaps small;
    small.maxReassemblyBytes = small.maxHeldOrderedBytes = 4u << 10;
    net.requester.SetReliabilityCaps(small);
    // Bytes that do not compress: the answer goes coded, and must still be past the caps.
    std::string big(10000, '\0');
    std::uint32_t state = 1;
    for (char& c : big)
        c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    net.offerFolder.write("sub/big.bin", big);
    net.offerDelta.AddUploads("sub");

    RecordingHandler handler;
    ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &handler, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress).maxReassemblyBytes,
              FileListTransfer::CapsForFiles().maxReassemblyBytes);
    net.pump([&] { return handler.files.size() == 1 || net.inRequester.count(ID_CONNECTION_LOST) > 0; }, 30000);
    EXPECT_EQ(net.inRequester.count(ID_CONNECTION_LOST), 0);
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_EQ(net.requestFolder.read("out/big.bin"), big);
    // The answer is complete: the offerer is back to the caps of everyone else.
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), small);
}

TEST(DirectoryDeltaTransferLoopback, WholeTreeIntoTheApplicationDirectory)
{
    DeltaPeers net;
    net.offerFolder.write("x.txt", "x");
    net.offerFolder.write("d/y.txt", "y");
    net.offerDelta.AddUploads("");
    net.requestFolder.write("x.txt", "x");
    RecordingHandler handler;
    net.download("", "", handler, 1);
    EXPECT_EQ(pathsAndData(handler), (std::map<std::string, std::string>{{net.requestFolder.str() + "/d/y.txt", "y"}}));
}

namespace {

// The requesting side of a download on a recording peer; the test plays the offerer by hand.
struct HostileOfferer {
    HostileOfferer()
    {
        peer.connect(offerer);
        peer.AddPlugin(&transfer);
        peer.AddPlugin(&delta);
        delta.SetFileListTransfer(&transfer);
        delta.SetApplicationDirectory((base.str() + "/app").c_str());
        fs::create_directories(base.path / "app");
        base.write("victim.txt", "keep");
    }
    ~HostileOfferer()
    {
        peer.RemovePlugin(&delta);
        peer.RemovePlugin(&transfer);
    }
    void deliver(BitStream& message)
    {
        PacketCopy copy(std::vector<unsigned char>(message.GetBuffer(), message.GetBuffer() + message.GetByteCount()),
                        offerer);
        if (transfer.OnReceive(&peer, copy.packet) == PLUGIN_PASS)
            delta.OnReceive(&peer, copy.packet);
    }
    static void header(BitStream& m, std::uint16_t setId, std::uint32_t count)
    {
        m.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_HEADER));
        m.Write(setId);
        m.Write(true);  // has files
        m.Write(false); // not compressed
        m.WritePacked(count);
        m.WritePacked(std::uint32_t{1000});
    }
    static void file(BitStream& m, std::uint16_t setId, std::uint32_t index, const char* name, const std::string& data,
                     std::uint32_t claimedLength)
    {
        m.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_FILE));
        m.Write(std::uint8_t{0});
        m.Write(setId);
        m.WritePacked(index);
        m.WritePacked(claimedLength);
        StringCompressor::Instance()->EncodeString(name, 512, &m, 0);
        m.Write(data.data(), static_cast<unsigned>(data.size()));
    }

    TempFolder base;
    const PlayerID offerer = systemAt(7000);
    RecordingPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
};

} // namespace

TEST(DirectoryDeltaTransferLoopback, LinksInTheOutputFolderCarryNothingOutsideIt)
{
    DeltaPeers net;
    TempFolder sandbox;
    sandbox.write("target/kept.txt", "outside");
    sandbox.write("victim.txt", "outside");
    const std::set<std::string> before = sandbox.listing();

    net.offerFolder.write("sub/link/file.txt", "through a folder link");
    net.offerFolder.write("sub/victim.txt", "over a linked file");
    net.offerFolder.write("sub/dangling.txt", "into a dangling link");
    net.offerFolder.write("sub/plain.txt", "plain");
    net.offerDelta.AddUploads("sub");
    const fs::path out = net.requestFolder.path / "out";
    fs::create_directories(out);
    fs::create_directory_symlink(sandbox.path / "target", out / "link");
    fs::create_symlink(sandbox.path / "victim.txt", out / "victim.txt");
    fs::create_symlink(sandbox.path / "created.txt", out / "dangling.txt");

    RecordingHandler handler;
    net.download("sub", "out", handler, 4);
    EXPECT_EQ(sandbox.listing(), before);
    EXPECT_EQ(sandbox.read("victim.txt"), "outside");
    EXPECT_EQ(sandbox.read("target/kept.txt"), "outside");
    std::multiset<std::string> reported;
    for (const ReceivedFile& f : handler.files)
        reported.insert(f.name);
    // The three files behind links are reported as not written.
    EXPECT_EQ(reported, (std::multiset<std::string>{"", "", "", (out / "plain.txt").string()}));
    EXPECT_EQ(net.requestFolder.read("out/plain.txt"), "plain");
}

TEST(DirectoryDeltaTransferLoopback, ABackslashNameIsReportedWhereItWasWritten)
{
    DeltaPeers net;
    net.offerFolder.write("sub/dir\\f.txt", "separated the other way");
    net.offerDelta.AddUploads("sub");
    RecordingHandler handler;
    net.download("sub", "out", handler, 1);
    const std::string written = net.requestFolder.str() + "/out/dir/f.txt";
    EXPECT_EQ(pathsAndData(handler), (std::map<std::string, std::string>{{written, "separated the other way"}}));
    EXPECT_TRUE(fs::is_regular_file(written));
}

TEST(DirectoryDeltaTransferLoopback, RepeatedRequestsWaitForTheAnswerBefore)
{
    // Eight requests for the same folder: one answer goes out, the last request waits for it and
    // replaces those between; the offerer never queues more than one answer for that system.
    DeltaPeers net;
    // Bytes of every value, so that the compressed answer is as long as the file.
    std::string big(128 << 10, '\0');
    std::uint32_t state = 12345;
    for (char& c : big)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    net.offerFolder.write("sub/big.bin", big);
    net.offerDelta.AddUploads("sub");
    std::vector<std::unique_ptr<RecordingHandler>> handlers;
    for (int i = 0; i < 8; ++i) {
        handlers.push_back(std::make_unique<RecordingHandler>());
        ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, handlers.back().get(),
                                                   PRIORITY_HIGH, 0),
                  0xFFFF);
    }
    // A marker behind the requests on their ordered channel shows the offerer has read them all.
    const char marker[] = {static_cast<char>(kFirstUserDeliveredId + 100)};
    net.requester.Send(marker, 1, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, net.offererAddress, false);
    ASSERT_TRUE(net.pump([&] { return net.inOfferer.count(kFirstUserDeliveredId + 100) == 1; }));
    const PlayerID requesterAddress = net.inOfferer.first(kFirstUserDeliveredId + 100)->sender;

    // The answer's parts: the file's bytes in parts of at most the datagram size.
    const std::uint32_t oneAnswer = static_cast<std::uint32_t>(big.size() / 400 + 4);
    std::uint32_t mostQueued = 0;
    ASSERT_TRUE(net.pump([&] {
        const TransportStatistics* s = net.offerer.GetTrafficStatistics(requesterAddress);
        EXPECT_NE(s, nullptr);
        if (s) {
            std::uint32_t queued = 0;
            for (std::uint32_t n : s->messagesInSendBuffer)
                queued += n;
            mostQueued = std::max(mostQueued, queued);
        }
        return handlers.back()->files.size() == 1;
    }, 60000));
    EXPECT_GT(mostQueued, 0u);
    EXPECT_LE(mostQueued, oneAnswer);
    EXPECT_EQ(handlers.front()->files.size(), 1u);
    for (int i = 1; i < 7; ++i)
        EXPECT_TRUE(handlers[i]->files.empty()) << i;
    EXPECT_EQ(net.requestFolder.read("out/big.bin"), big);
}

TEST(DirectoryDeltaTransferLoopback, WaitingAnswersAreBoundedOverall)
{
    DeltaPeers net;
    net.offerFolder.write("a/big.bin", std::string(192 << 10, 'a'));
    net.offerFolder.write("b/x.txt", "b");
    net.offerFolder.write("c/x.txt", "c");
    net.offerDelta.AddUploads("a");
    net.offerDelta.AddUploads("b");
    net.offerDelta.AddUploads("c");
    net.offerDelta.SetAnswerLimits(1, 1);
    RecordingHandler a, b, c;
    for (auto [folder, handler] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}})
        ASSERT_NE(net.requestDelta.RequestDownload(folder, folder, true, net.offererAddress, handler, PRIORITY_HIGH, 0),
                  0xFFFF);
    ASSERT_TRUE(net.pump([&] { return b.files.size() == 1; }, 60000));
    // a went at once, b waited for it, c found no room and was not answered.
    EXPECT_EQ(a.files.size(), 1u);
    EXPECT_TRUE(c.files.empty());
    EXPECT_EQ(net.offerDelta.GetWaitingAnswerCount(), 0u);
}

TEST(DirectoryDeltaTransfer, AHostileOffererWritesNothingOutsideTheOutputFolder)
{
    HostileOfferer side;
    RecordingHandler handler;
    const std::uint16_t setId = side.delta.RequestDownload("sub", "out", true, side.offerer, &handler, PRIORITY_HIGH, 0);
    ASSERT_NE(setId, 0xFFFF);
    ASSERT_EQ(side.peer.sent.size(), 1u);
    EXPECT_EQ(side.peer.sent[0].bytes[0], ID_DDT_DOWNLOAD_REQUEST);

    struct Row {
        const char* name;
        bool written;
    };
    const std::vector<Row> rows{
        {"sub/../escape.txt", false}, {"sub//abs/path.txt", false}, {"sub/..\\x.txt", false},
        {"sub\\..\\..\\up.txt", false}, {"sub/a/../../../up.txt", false}, {"sub/", false},
        {"other/file.txt", false}, {"subway/file.txt", false}, {"../sub/file.txt", false},
        {"sub/ok.txt", true}, {"SUB\\dir\\win.txt", true},
    };
    BitStream head;
    HostileOfferer::header(head, setId, static_cast<std::uint32_t>(rows.size() + 2));
    side.deliver(head);
    std::uint32_t index = 0;
    for (const Row& row : rows) {
        BitStream m;
        HostileOfferer::file(m, setId, index++, row.name, "payload", 7);
        side.deliver(m);
    }
    ResetLargestAllocation();
    for (std::uint32_t claimed : {0xFFFFFFFFu, 200000000u}) {
        BitStream m;
        HostileOfferer::file(m, setId, index++, "sub/huge.txt", "tiny", claimed);
        side.deliver(m);
    }
    EXPECT_LT(LargestAllocationSinceReset(), 1u << 20);

    ASSERT_EQ(handler.files.size(), rows.size());
    const std::string out = side.base.str() + "/app/out/";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].written)
            EXPECT_EQ(handler.files[i].name.rfind(out, 0), 0u) << rows[i].name;
        else
            EXPECT_EQ(handler.files[i].name, "") << rows[i].name;
    }
    EXPECT_EQ(side.base.listing(), (std::set<std::string>{"app", "app/out", "app/out/ok.txt", "app/out/dir",
                                                          "app/out/dir/win.txt", "victim.txt"}));
    EXPECT_EQ(side.base.read("app/out/ok.txt"), "payload");
}

TEST(DirectoryDeltaTransfer, AFileThatCannotBeWrittenIsReportedWithoutAPath)
{
    HostileOfferer side;
    side.base.write("app/out/blocked", "a file where a folder is needed");
    RecordingHandler handler;
    const std::uint16_t setId = side.delta.RequestDownload("", "out", true, side.offerer, &handler, PRIORITY_HIGH, 0);
    BitStream head;
    HostileOfferer::header(head, setId, 1);
    side.deliver(head);
    BitStream m;
    HostileOfferer::file(m, setId, 0, "blocked/inner.txt", "data", 4);
    side.deliver(m);
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_EQ(handler.files[0].name, "");
}

TEST(DirectoryDeltaTransfer, AMalformedRequestIsIgnored)
{
    HostileOfferer side;
    side.base.write("app/sub/a.txt", "a");
    side.delta.AddUploads("sub");
    for (std::vector<unsigned char> bytes : {std::vector<unsigned char>{ID_DDT_DOWNLOAD_REQUEST},
                                             std::vector<unsigned char>{ID_DDT_DOWNLOAD_REQUEST, 0, 0, 0xFF, 0xFF}}) {
        PacketCopy copy(bytes, side.offerer);
        EXPECT_EQ(side.delta.OnReceive(&side.peer, copy.packet), PLUGIN_DROP);
    }
    EXPECT_TRUE(side.peer.sent.empty());
}
