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
    // Plugins are attached and folders set before the peers start. The constructor returns after
    // the requester has seen its connection accepted, so a test can request a download at once.
    // Checks here are EXPECT because a fatal gtest assertion cannot be used in a constructor; a
    // failed setup therefore lets the test body run on.
    DeltaPeers()
    {
        for (auto [peer, transfer, delta] : {std::tuple{&offerer, &offerTransfer, &offerDelta},
                                             std::tuple{&requester, &requestTransfer, &requestDelta}}) {
            peer->AddPlugin(transfer);
            peer->AddPlugin(delta);
            // The delta plugin hands its files to a transfer plugin, so each side is linked to the
            // transfer on its own peer, not to the other side's.
            delta->SetFileListTransfer(transfer);
        }
        offerDelta.SetApplicationDirectory(offerFolder.str().c_str());
        requestDelta.SetApplicationDirectory(requestFolder.str().c_str());
        offerer.SetMaximumIncomingConnections(2);
        EXPECT_TRUE(offerer.Initialize(2, 0, 1, testHost()));
        EXPECT_TRUE(requester.Initialize(1, 0, 1, testHost()));
        // Read after Initialize, because the port comes from the running peer and is not chosen
        // here.
        offererAddress = loopback(offerer.GetInternalID().Port);
        EXPECT_TRUE(requester.Connect(testHost(), offererAddress.Port, nullptr, 0));
        EXPECT_TRUE(pump([&] { return inRequester.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }));
    }
    // Members are destroyed in reverse order of declaration, so the plugins go before the peers.
    // They are detached first, or the peers would be left with pointers to destroyed plugins.
    ~DeltaPeers()
    {
        offerer.RemovePlugin(&offerDelta);
        offerer.RemovePlugin(&offerTransfer);
        requester.RemovePlugin(&requestDelta);
        requester.RemovePlugin(&requestTransfer);
    }
    bool pump(const std::function<bool()>& done, std::uint32_t timeoutMs = 10000)
    {
        // Both inboxes take part in the wait, since done may depend on messages at either end.
        // Callers read a false result as a timeout.
        return waitUntil(done, {&inOfferer, &inRequester}, timeoutMs);
    }
    // Requests the folder and waits for the set to finish (or its empty header).
    void download(const char* subdir, const char* output, RecordingHandler& handler, std::size_t expectedFiles)
    {
        // 0xFFFF is the result when no request was sent. The handler is passed by address and
        // called as files arrive, so it has to outlive the download.
        ASSERT_NE(requestDelta.RequestDownload(subdir, output, true, offererAddress, &handler, PRIORITY_HIGH, 0),
                  0xFFFF);
        // A folder already up to date still gives one call, so expecting 0 files waits for max(0,
        // 1) = 1 entry, while expecting 3 waits for 3. The test is for equality: more files than
        // expected make it time out instead of passing.
        ASSERT_TRUE(pump([&] { return handler.files.size() == std::max<std::size_t>(expectedFiles, 1); }));
    }

    PlayerID requesterAddress() { return loopback(requester.GetInternalID().Port); }

    TempFolder offerFolder, requestFolder;
    NetPeer offerer, requester;
    FileListTransfer offerTransfer, requestTransfer;
    DirectoryDeltaTransfer offerDelta, requestDelta;
    // Each inbox is bound to a peer, so both are declared after the peers and destroyed before
    // them.
    Inbox inOfferer{offerer}, inRequester{requester};
    PlayerID offererAddress{};
};

std::map<std::string, std::string> pathsAndData(const RecordingHandler& handler)
{
    // Sorting by reported path makes the comparison independent of arrival order. Files reported
    // under the same name collapse into one entry holding the last data, so a test that expects
    // several files without a path has to count them another way.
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
        // given goes to SetApplicationDirectory; expectedPath is the name the handler is told;
        // onDisk is where the file is looked for, relative to the temporary folder.
        const char* given;
        const char* expectedPath;
        const char* onDisk;
    };
    TempFolder cwd;
    const fs::path before = fs::current_path();
    // The given folders are relative and resolve against the process's current folder, so that is
    // moved into the temporary one while the rows run.
    fs::current_path(cwd.path);
    // The first row has a backslash inside and no separator at its end: "app\win" becomes
    // "app/win/", and with "out" and "x.txt" gives "app/win/out/x.txt". The second already ends
    // with a separator and must not get another.
    for (Row row : {Row{"app\\win", "app/win/out/x.txt", "app/win/out/x.txt"},
                    {"app/unix/", "app/unix/out/x.txt", "app/unix/out/x.txt"}, {"", "out/x.txt", "out/x.txt"}}) {
        DirectoryDeltaTransfer delta;
        RecordingPeer peer;
        FileListTransfer transfer;
        // The connection has to exist before the request: RequestDownload refuses a system the
        // peer is not connected to.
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
        // A second transfer plugin writes the answer to its own recording peer. It must carry the
        // set id that RequestDownload returned, as this is how the receiver ties the files to the
        // waiting handler.
        offerTransfer.Send(&answer, &offerer, systemAt(5001), setId, PRIORITY_HIGH, 0, false);
        for (const auto& m : offerer.sent) {
            // The recorded messages are replayed as if they came from the system that was asked,
            // systemAt(5000). The address given to Send above is just the destination noted by the
            // recording peer.
            PacketCopy copy(m.bytes, systemAt(5000));
            transfer.OnReceive(&peer, copy.packet);
        }
        ASSERT_EQ(handler.files.size(), 1u);
        EXPECT_EQ(handler.files[0].name, row.expectedPath) << row.given;
        EXPECT_EQ(cwd.read(row.onDisk), "x") << row.given;
    }
    fs::current_path(before);
}

// The recording peer is never told of a connection to systemAt(6000), unlike in the tests that go
// on to download. The request must fail with 0xFFFF and leave nothing in the peer's sent list.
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
    // "subway" begins with the letters of "sub", so this file would slip into the answer if the
    // requested folder were matched as a bare text prefix and not as a whole folder name.
    net.offerFolder.write("subway/not.txt", "outside the subset");
    net.offerFolder.write("sub/gone.txt", "deleted after listing");
    net.offerDelta.AddUploads("sub");
    net.offerDelta.AddUploads("subway");
    EXPECT_EQ(net.offerDelta.GetUploadCount(), 6u);
    // Removed after AddUploads, so the file is still in the offer's listing but can no longer be
    // read when the answer is made. The rest of the answer has to arrive without it.
    fs::remove(net.offerFolder.path / "sub/gone.txt");

    // One file with the same contents as the offer and one with the same name but other contents:
    // the first must not travel, the second must be replaced.
    net.requestFolder.write("out/a.txt", "same everywhere");
    net.requestFolder.write("out/deep/c.txt", "old contents");

    RecordingHandler handler;
    // Of the 6 files listed, a.txt is already the same, gone.txt no longer exists and
    // subway/not.txt lies outside the request, which leaves 3: b.txt, deep/c.txt and zero.txt.
    net.download("sub", "out", handler, 3);
    const std::string out = net.requestFolder.str() + "/out/";
    EXPECT_EQ(pathsAndData(handler), (std::map<std::string, std::string>{{out + "b.txt", "only offered"},
                                                                        {out + "deep/c.txt", "new contents"},
                                                                        {out + "zero.txt", ""}}));
    EXPECT_EQ(net.requestFolder.read("out/b.txt"), "only offered");
    EXPECT_EQ(net.requestFolder.read("out/deep/c.txt"), "new contents");
    // An empty file has no contents to compare, so its presence on disk is what counts.
    EXPECT_TRUE(fs::is_regular_file(net.requestFolder.path / "out/zero.txt"));
    // The listing names folders as well as files and is compared whole, so a stray gone.txt or
    // not.txt, or a leftover from writing, would fail here.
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
    // The other files still match what the first download wrote, so b.txt alone is expected.
    net.download("sub/", "out", changed, 1);
    EXPECT_EQ(pathsAndData(changed), (std::map<std::string, std::string>{{out + "b.txt", "changed on the offerer"}}));
}

TEST(DirectoryDeltaTransferLoopback, ARequestLetsTheOffererSendMoreWhileItsAnswerIsOpen)
{
    // Small caps on the requester stand in for the defaults, so that a file past them is quick.
    DeltaPeers net;
    ReliabilityCaps small;
    // 4u << 10 is 4096 bytes, well under the 10000 bytes of the file, so the answer can arrive
    // only if the request raises the caps for this offerer.
    small.maxReassemblyBytes = small.maxHeldOrderedBytes = 4u << 10;
    net.requester.SetReliabilityCaps(small);
    // Bytes that do not compress: the answer goes coded, and must still be past the caps.
    std::string big(10000, '\0');
    std::uint32_t state = 1;
    // A linear congruential generator with a fixed start, so each run gets the same bytes. The top
    // 8 of the 32 state bits are taken because the low bits of such a generator repeat after short
    // periods.
    for (char& c : big)
        c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    net.offerFolder.write("sub/big.bin", big);
    net.offerDelta.AddUploads("sub");

    RecordingHandler handler;
    ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &handler, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    // Checked before any pumping: the caps are raised by the RequestDownload call itself, so they
    // are in place before the first part of the answer can arrive.
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress).maxReassemblyBytes,
              FileListTransfer::CapsForFiles().maxReassemblyBytes);
    // A lost connection also ends the wait, so a link dropped over the caps fails at once and not
    // after 30 seconds. The result is not checked here, because the two checks below tell the
    // outcomes apart.
    net.pump([&] { return handler.files.size() == 1 || net.inRequester.count(ID_CONNECTION_LOST) > 0; }, 30000);
    EXPECT_EQ(net.inRequester.count(ID_CONNECTION_LOST), 0);
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_EQ(net.requestFolder.read("out/big.bin"), big);
    // The answer is complete: the offerer is back to the caps of everyone else.
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), small);
    // So it is after the empty answer to a folder already up to date.
    RecordingHandler upToDate;
    ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &upToDate, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    ASSERT_TRUE(net.pump([&] { return upToDate.files.size() == 1; }));
    EXPECT_FALSE(upToDate.files[0].hasData);
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), small);
}

TEST(DirectoryDeltaTransferLoopback, WholeTreeIntoTheApplicationDirectory)
{
    DeltaPeers net;
    net.offerFolder.write("x.txt", "x");
    net.offerFolder.write("d/y.txt", "y");
    net.offerDelta.AddUploads("");
    // Already the same as the offered x.txt, so d/y.txt is the one file that has to travel.
    net.requestFolder.write("x.txt", "x");
    RecordingHandler handler;
    net.download("", "", handler, 1);
    // The reported path has exactly one separator between the application directory and the name,
    // with no output folder in between.
    EXPECT_EQ(pathsAndData(handler), (std::map<std::string, std::string>{{net.requestFolder.str() + "/d/y.txt", "y"}}));
}

namespace {

// The requesting side of a download on a recording peer; the test plays the offerer by hand.
struct HostileOfferer {
    HostileOfferer()
    {
        // Connected first, since a request to a system without a connection is refused and there
        // would be no set to answer.
        peer.connect(offerer);
        peer.AddPlugin(&transfer);
        peer.AddPlugin(&delta);
        delta.SetFileListTransfer(&transfer);
        // The application directory lies one level below the temporary root, so a file that climbs
        // out of "app" lands beside victim.txt, where a listing of base shows it.
        delta.SetApplicationDirectory((base.str() + "/app").c_str());
        fs::create_directories(base.path / "app");
        base.write("victim.txt", "keep");
    }
    // As in DeltaPeers, the plugins are destroyed before the peer and so are detached here.
    ~HostileOfferer()
    {
        peer.RemovePlugin(&delta);
        peer.RemovePlugin(&transfer);
    }
    void deliver(BitStream& message)
    {
        PacketCopy copy(std::vector<unsigned char>(message.GetBuffer(), message.GetBuffer() + message.GetByteCount()),
                        offerer);
        // The delta plugin sees a message only when the transfer plugin passes on it, so a message
        // the transfer plugin consumes is not handled twice.
        if (transfer.OnReceive(&peer, copy.packet) == PLUGIN_PASS)
            delta.OnReceive(&peer, copy.packet);
    }
    // Writes the header that opens a set. The fields have to stay in the order and encoding
    // FileListTransfer reads, and setId has to be the one RequestDownload returned. count is free,
    // so a test may announce more files than it delivers.
    static void header(BitStream& m, std::uint16_t setId, std::uint32_t count)
    {
        m.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_HEADER));
        m.Write(setId);
        m.Write(true);  // has files
        m.Write(false); // not compressed
        m.WritePacked(count);
        m.WritePacked(std::uint32_t{1000});
    }
    // Writes one file of a set. claimedLength is separate from data, so the two can disagree:
    // "tiny" puts 4 bytes in the message while the length field says 0xFFFFFFFF.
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
    // Used both as the connected system and as the sender of each delivered message, so that the
    // answers come from the system that was asked.
    const PlayerID offerer = systemAt(7000);
    RecordingPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
};

} // namespace

TEST(DirectoryDeltaTransferLoopback, LinksInTheOutputFolderCarryNothingOutsideIt)
{
    DeltaPeers net;
    // A folder of its own, apart from the offerer's and the requester's, so whatever changes in it
    // can only have come through a link.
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
    // Three kinds of link are in place before the download: to a folder, to an existing file, and
    // to a file that does not exist. Opening the last one for writing in the ordinary way would
    // follow the link and create created.txt in the sandbox, which the listing below would show.
    fs::create_directory_symlink(sandbox.path / "target", out / "link");
    fs::create_symlink(sandbox.path / "victim.txt", out / "victim.txt");
    fs::create_symlink(sandbox.path / "created.txt", out / "dangling.txt");

    RecordingHandler handler;
    // All 4 files are expected although 3 are refused, because a file that is not written is still
    // reported to the handler.
    net.download("sub", "out", handler, 4);
    EXPECT_EQ(sandbox.listing(), before);
    EXPECT_EQ(sandbox.read("victim.txt"), "outside");
    EXPECT_EQ(sandbox.read("target/kept.txt"), "outside");
    // A multiset, because the refused files share one name and the map from pathsAndData would
    // fold them into a single entry.
    std::multiset<std::string> reported;
    for (const ReceivedFile& f : handler.files)
        reported.insert(f.name);
    // The three files behind links are reported as not written.
    EXPECT_EQ(reported, (std::multiset<std::string>{"", "", "", (out / "plain.txt").string()}));
    // The plain file shows that refusing the others does not stop the rest of the set.
    EXPECT_EQ(net.requestFolder.read("out/plain.txt"), "plain");
}

TEST(DirectoryDeltaTransferLoopback, ABackslashNameIsReportedWhereItWasWritten)
{
    DeltaPeers net;
    // Where a backslash is an ordinary character in file names, as on POSIX systems, this is a
    // single file named dir\f.txt directly in "sub". The receiver takes the backslash as a
    // separator and writes out/dir/f.txt, and the path it reports must be that one, not the name
    // as sent.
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
    const std::string big = variedBytes(128 << 10, 12345);
    net.offerFolder.write("sub/big.bin", big);
    net.offerDelta.AddUploads("sub");
    std::vector<std::unique_ptr<RecordingHandler>> handlers;
    for (int i = 0; i < 8; ++i) {
        // Each handler is allocated on its own because RequestDownload was given its address:
        // growing a vector of plain handlers would move them while downloads are still pending.
        handlers.push_back(std::make_unique<RecordingHandler>());
        ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, handlers.back().get(),
                                                   PRIORITY_HIGH, 0),
                  0xFFFF);
    }
    // A marker behind the requests on their ordered channel shows the offerer has read them all.
    const char marker[] = {static_cast<char>(kFirstUserDeliveredId + 100)};
    net.requester.Send(marker, 1, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, net.offererAddress, false);
    ASSERT_TRUE(net.pump([&] { return net.inOfferer.count(kFirstUserDeliveredId + 100) == 1; }));
    // The requester's address as the offerer sees it, taken from a delivered message, since the
    // offerer's statistics are looked up by it.
    const PlayerID requesterAddress = net.inOfferer.first(kFirstUserDeliveredId + 100)->sender;

    // The answer's parts: the file's bytes in parts of at most the datagram size.
    const std::uint32_t oneAnswer = static_cast<std::uint32_t>(big.size() / 400 + 4);
    std::uint32_t mostQueued = 0;
    // The condition doubles as a probe: each time it is evaluated it samples the offerer's send
    // queue, and only then tests whether the last handler has its file.
    ASSERT_TRUE(net.pump([&] {
        const TransportStatistics* s = net.offerer.GetTrafficStatistics(requesterAddress);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return a bool. The null test that follows keeps the lambda from reading missing
        // statistics.
        EXPECT_NE(s, nullptr);
        if (s) {
            std::uint32_t queued = 0;
            // The send buffer is counted in several classes, and the answer may be in any of them,
            // so the counts are added up.
            for (std::uint32_t n : s->messagesInSendBuffer)
                queued += n;
            mostQueued = std::max(mostQueued, queued);
        }
        return handlers.back()->files.size() == 1;
    }, 60000));
    // Shows that at least one sample caught the answer in the queue. Without it the upper bound
    // would also hold if nothing had ever been seen.
    EXPECT_GT(mostQueued, 0u);
    EXPECT_LE(mostQueued, oneAnswer);
    EXPECT_EQ(handlers.front()->files.size(), 1u);
    // Requests 1 to 6 were replaced while they waited, so their handlers get no call at all, not
    // even an empty one. Only the first and the last of the eight are answered.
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
    // Each folder is requested into an output folder of the same name, so the three downloads do
    // not touch each other's files. The order of the loop is the order of the requests, and it
    // decides which one is answered, which waits and which is turned away.
    for (auto [folder, handler] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}})
        ASSERT_NE(net.requestDelta.RequestDownload(folder, folder, true, net.offererAddress, handler, PRIORITY_HIGH, 0),
                  0xFFFF);
    // Waiting for b is enough: its answer starts after a's. Nothing can be waited for on c, as a
    // request that is turned away brings no call to its handler.
    ASSERT_TRUE(net.pump([&] { return b.files.size() == 1; }, 60000));
    // a went at once, b waited for it, c found no room and was not answered.
    EXPECT_EQ(a.files.size(), 1u);
    EXPECT_TRUE(c.files.empty());
    // Neither b, now answered, nor c, turned away, may be left behind as waiting.
    EXPECT_EQ(net.offerDelta.GetWaitingAnswerCount(), 0u);
}

namespace {

// An offerer and a requester on recording peers: the test runs the offerer's updates one at a
// time, sees what each queues, and hands the answer on to the requester.
struct StepByStepDelta {
    StepByStepDelta()
    {
        // Each peer is connected to the other's id, although no traffic passes between them by
        // itself: ask and deliverAnswer carry the messages across.
        offerPeer.connect(requesterId);
        requestPeer.connect(offererId);
        for (auto [peer, transfer, delta] : {std::tuple{&offerPeer, &offerTransfer, &offer},
                                             std::tuple{&requestPeer, &requestTransfer, &request}}) {
            // OnAdded is called directly and the plugins are not added to the peers, so Update and
            // OnReceive run only when the test calls them. That is what makes the work of a single
            // call measurable.
            transfer->OnAdded(peer);
            delta->OnAdded(peer);
            delta->SetFileListTransfer(transfer);
        }
        offer.SetApplicationDirectory(offerFolder.str().c_str());
        request.SetApplicationDirectory(requestFolder.str().c_str());
    }
    // Sends the request; the offerer's peer receives it.
    void ask(RecordingHandler& handler)
    {
        ASSERT_NE(request.RequestDownload("sub", "out", true, offererId, &handler, PRIORITY_HIGH, 0), 0xFFFF);
        // The request is the message just sent, hence back(). It is delivered with the requester's
        // id as sender, which is where the offerer will address its answer.
        PacketCopy copy(requestPeer.sent.back().bytes, requesterId);
        // PLUGIN_DROP means the delta plugin has consumed the request.
        EXPECT_EQ(offer.OnReceive(&offerPeer, copy.packet), PLUGIN_DROP);
    }
    // Runs the offerer's updates until it has queued messages in all; how many each call queued.
    std::vector<std::size_t> updateUntil(std::size_t messages)
    {
        std::vector<std::size_t> queued;
        // messages is the total ever sent by the offerer's peer, not a number of new ones. One
        // call can queue several, so the total may end above it. The limit of 100000 calls stops a
        // loop in which nothing more is queued, so the caller has to check the total afterwards.
        while (offerPeer.sent.size() < messages && queued.size() < 100000) {
            const std::size_t before = offerPeer.sent.size();
            offer.Update(&offerPeer);
            // Calls that queue nothing are recorded as 0. The test needs them to see how long a
            // file was worked on before its message went.
            queued.push_back(offerPeer.sent.size() - before);
        }
        return queued;
    }
    void deliverAnswer()
    {
        // Replays the whole sent list from its start, header first, so it is meant to be called
        // once, after the answer is complete.
        for (const auto& m : offerPeer.sent) {
            PacketCopy copy(m.bytes, offererId);
            requestTransfer.OnReceive(&requestPeer, copy.packet);
        }
    }

    TempFolder offerFolder, requestFolder;
    const PlayerID offererId = systemAt(7100), requesterId = systemAt(7101);
    RecordingPeer offerPeer, requestPeer;
    FileListTransfer offerTransfer, requestTransfer;
    DirectoryDeltaTransfer offer, request;
};

} // namespace

TEST(DirectoryDeltaTransfer, EachUpdateReadsAndCodesABoundedShareOfAnAnswer)
{
    // Small files and one large one. Each call reads and codes about the share: small files are
    // spread over calls, a file is counted at a page at least, and the large file's coding takes
    // share-sized pieces over several calls before its message goes.
    struct Row {
        std::uint64_t share; // 0: the default, 256 KiB
        std::size_t smallFiles;
        std::size_t smallBytes;
        std::size_t bigBytes;
    };
    // The rows cover the default share, a smaller one of 16384 bytes, and a share of 1 byte, which
    // is less than any file and still has to make progress on each answer.
    for (Row row : {Row{0, 60, 8000, 1 << 20}, {16 << 10, 20, 4000, 64 << 10}, {1, 4, 10, 100}}) {
        StepByStepDelta delta;
        // For the first row the plugin is left at its own default, so 256 << 10 = 262144 here has
        // to agree with that default.
        const std::uint64_t share = row.share ? row.share : 256 << 10;
        if (row.share)
            delta.offer.SetAnswerWorkPerCall(row.share);
        std::map<std::string, std::string> offered;
        // The index also selects the bytes, so files of equal length differ in contents and a
        // mix-up between them would show in the final comparison.
        for (std::size_t i = 0; i < row.smallFiles; ++i)
            offered["s" + std::to_string(i) + ".txt"] = variedBytes(row.smallBytes, static_cast<std::uint32_t>(i));
        offered["big.bin"] = variedBytes(row.bigBytes, 99);
        for (const auto& [name, data] : offered)
            delta.offerFolder.write("sub/" + name, data);
        delta.offer.AddUploads("sub");

        RecordingHandler handler;
        delta.ask(handler);
        EXPECT_TRUE(delta.offerPeer.sent.empty()) << "the request's own call queues nothing";
        // One message for the header, one for each small file and one for the large file: 60 + 2 =
        // 62 in the first row.
        const std::size_t messages = row.smallFiles + 2;
        // The request's own call is counted as the first entry, so the limit per call below covers
        // it too.
        std::vector<std::size_t> queued{delta.offerPeer.sent.size()};
        for (std::size_t count : delta.updateUntil(messages))
            queued.push_back(count);
        ASSERT_EQ(delta.offerPeer.sent.size(), messages) << share;

        // No call goes far past its share (the request's own neither): the files that fit in it,
        // and the header.
        const std::size_t mostPerCall =
            static_cast<std::size_t>(share / std::max<std::size_t>(row.smallBytes, 4096)) + 2;
        // The limit is 262144 / 8000 + 2 = 34 messages in the first row. In the second, files of
        // 4000 bytes count as 4096, giving 16384 / 4096 + 2 = 6. In the third, 1 / 4096 is 0,
        // leaving 2.
        for (std::size_t count : queued)
            EXPECT_LE(count, mostPerCall) << share;
        // The large file's message follows calls that only coded it.
        std::size_t bigMessage = 0, bigLength = 0;
        // The place of the large file in the answer is not assumed. It is found as the longest
        // file message, and the header is left out by its id.
        for (std::size_t i = 0; i < delta.offerPeer.sent.size(); ++i) {
            const std::vector<unsigned char>& bytes = delta.offerPeer.sent[i].bytes;
            if (bytes[0] == ID_FILE_LIST_TRANSFER_FILE && bytes.size() > bigLength) {
                bigMessage = i;
                bigLength = bytes.size();
            }
        }
        std::size_t sentBefore = 0, quietBefore = 0;
        // Walks over the calls that came before the one that queued the large file's message,
        // keeping the length of the latest run of calls that queued nothing. With bigMessage = 5
        // and queued = 0, 3, 2, 0, 0, 1 the sum reaches 5 after the third call, the two zeros make
        // quietBefore 2, and the last call ends the loop because 5 + 1 is past 5.
        for (std::size_t call = 0; call < queued.size() && sentBefore + queued[call] <= bigMessage; ++call) {
            sentBefore += queued[call];
            quietBefore = queued[call] == 0 ? quietBefore + 1 : 0;
        }
        // The + 1 is the call that sends the message, which may do the last piece of coding
        // itself. The first two rows need 1048576 / 262144 = 4 and 65536 / 16384 = 4 calls, the
        // third 100 / 1 = 100.
        EXPECT_GE(quietBefore + 1, row.bigBytes / share) << share;

        delta.deliverAnswer();
        // Splitting the work over calls must not change the result: each offered file arrives once
        // and with its own contents.
        ASSERT_EQ(handler.files.size(), offered.size()) << share;
        for (const auto& [name, data] : offered)
            EXPECT_EQ(delta.requestFolder.read("out/" + name), data) << name;
    }
}

TEST(DirectoryDeltaTransferLoopback, SeveralRequestersAreAnsweredInSharesOneAfterAnother)
{
    // Three systems ask at once; the offerer works through their answers a small share per call.
    TempFolder offerFolder;
    std::map<std::string, std::string> offered{{"big.bin", variedBytes(200 << 10, 7)}};
    for (int i = 0; i < 10; ++i)
        offered["small" + std::to_string(i) + ".txt"] = variedBytes(3000, static_cast<std::uint32_t>(i));
    for (const auto& [name, data] : offered)
        offerFolder.write("sub/" + name, data);

    NetPeer offerer;
    FileListTransfer offerTransfer;
    DirectoryDeltaTransfer offer;
    offerer.AddPlugin(&offerTransfer);
    offerer.AddPlugin(&offer);
    offer.SetFileListTransfer(&offerTransfer);
    offer.SetApplicationDirectory(offerFolder.str().c_str());
    // 64 << 10 is 65536 bytes a call, so the large file of 204800 bytes alone takes more than
    // three shares and each answer is spread over several calls.
    offer.SetAnswerWorkPerCall(64 << 10);
    offer.AddUploads("sub");
    offerer.SetMaximumIncomingConnections(3);
    ASSERT_TRUE(offerer.Initialize(3, 0, 1, testHost()));
    const PlayerID offererAddress = loopback(offerer.GetInternalID().Port);

    // The peer is declared before its plugins, so the plugins are destroyed first; the loop at the
    // end of the test detaches them in time.
    struct Requester {
        TempFolder folder;
        NetPeer peer;
        FileListTransfer transfer;
        DirectoryDeltaTransfer delta;
        RecordingHandler handler;
    };
    std::vector<std::unique_ptr<Requester>> requesters;
    std::vector<std::unique_ptr<Inbox>> inboxes;
    // The offerer's inbox is entry 0 and the requesters' follow from 1, which the wait for the
    // connections relies on.
    inboxes.push_back(std::make_unique<Inbox>(offerer));
    for (int i = 0; i < 3; ++i) {
        // Built on the heap because the peer and the delta plugin keep the addresses of the
        // members, which must not change when the vector grows.
        auto r = std::make_unique<Requester>();
        r->peer.AddPlugin(&r->transfer);
        r->peer.AddPlugin(&r->delta);
        r->delta.SetFileListTransfer(&r->transfer);
        r->delta.SetApplicationDirectory(r->folder.str().c_str());
        ASSERT_TRUE(r->peer.Initialize(1, 0, 1, testHost()));
        ASSERT_TRUE(r->peer.Connect(testHost(), offererAddress.Port, nullptr, 0));
        inboxes.push_back(std::make_unique<Inbox>(r->peer));
        requesters.push_back(std::move(r));
    }
    std::vector<Inbox*> all;
    for (const auto& inbox : inboxes)
        all.push_back(inbox.get());
    // Connect only starts the attempt, so all three are awaited together here. The loop starts at
    // 1 to skip the offerer, which accepts connections and does not ask for one.
    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t i = 1; i < inboxes.size(); ++i)
            if (inboxes[i]->count(ID_CONNECTION_REQUEST_ACCEPTED) != 1)
                return false;
        return true;
    }, all, 10000));

    // All three requests go out before any answer is awaited, so the offerer has them open
    // together.
    for (const auto& r : requesters)
        ASSERT_NE(r->delta.RequestDownload("sub", "out", true, offererAddress, &r->handler, PRIORITY_HIGH, 0), 0xFFFF);
    // Each requester starts from an empty folder and so needs all 11 files: the large one and ten
    // small ones.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : requesters)
            if (r->handler.files.size() != offered.size())
                return false;
        return true;
    }, all, 60000));
    for (const auto& r : requesters)
        for (const auto& [name, data] : offered)
            EXPECT_EQ(r->folder.read("out/" + name), data) << name;

    // Needed before the locals go out of scope, since the plugins are destroyed before the peers
    // they are attached to.
    for (const auto& r : requesters) {
        r->peer.RemovePlugin(&r->delta);
        r->peer.RemovePlugin(&r->transfer);
    }
    offerer.RemovePlugin(&offer);
    offerer.RemovePlugin(&offerTransfer);
}

TEST(DirectoryDeltaTransfer, AHostileOffererWritesNothingOutsideTheOutputFolder)
{
    HostileOfferer side;
    RecordingHandler handler;
    // The messages built by hand below have to carry this id, or they would belong to no set and
    // the refusals would prove nothing about the names.
    const std::uint16_t setId = side.delta.RequestDownload("sub", "out", true, side.offerer, &handler, PRIORITY_HIGH, 0);
    ASSERT_NE(setId, 0xFFFF);
    ASSERT_EQ(side.peer.sent.size(), 1u);
    EXPECT_EQ(side.peer.sent[0].bytes[0], ID_DDT_DOWNLOAD_REQUEST);

    struct Row {
        const char* name;
        bool written;
    };
    // A name carries the requested folder, which is taken off before the rest is placed under
    // "out". "sub/../escape.txt" leaves "../escape.txt", which would be app/escape.txt;
    // "sub//abs/path.txt" leaves an absolute path; "subway/file.txt" only shares letters with
    // "sub". "SUB\dir\win.txt" is accepted, since neither case nor the kind of separator matters
    // for the prefix, and ends up as dir/win.txt.
    const std::vector<Row> rows{
        {"sub/../escape.txt", false}, {"sub//abs/path.txt", false}, {"sub/..\\x.txt", false},
        {"sub\\..\\..\\up.txt", false}, {"sub/a/../../../up.txt", false}, {"sub/", false},
        {"other/file.txt", false}, {"subway/file.txt", false}, {"../sub/file.txt", false},
        {"sub/ok.txt", true}, {"SUB\\dir\\win.txt", true},
    };
    BitStream head;
    // The header announces the 11 rows and the 2 oversized files, 13 in all, so the set is still
    // open when the oversized ones arrive.
    HostileOfferer::header(head, setId, static_cast<std::uint32_t>(rows.size() + 2));
    side.deliver(head);
    std::uint32_t index = 0;
    for (const Row& row : rows) {
        BitStream m;
        // 7 is the true length of "payload", so in these rows the name alone decides whether the
        // file is written.
        HostileOfferer::file(m, setId, index++, row.name, "payload", 7);
        side.deliver(m);
    }
    // Reset directly before the oversized claims, so that the mark covers their handling and not
    // the setup.
    ResetLargestAllocation();
    // The largest value a 32-bit length can hold, and one that is large but could well be
    // allocated. Each message carries 4 bytes of data.
    for (std::uint32_t claimed : {0xFFFFFFFFu, 200000000u}) {
        BitStream m;
        HostileOfferer::file(m, setId, index++, "sub/huge.txt", "tiny", claimed);
        side.deliver(m);
    }
    // The limit of 1 MiB is far below the smaller claim of 200000000 bytes, yet leaves room for
    // the ordinary allocations of handling a message.
    EXPECT_LT(LargestAllocationSinceReset(), 1u << 20);

    // 11 reports and not 13: the names that are refused are reported, while the two files with
    // oversized lengths bring no call.
    ASSERT_EQ(handler.files.size(), rows.size());
    const std::string out = side.base.str() + "/app/out/";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // reported path begins with the output folder.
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
    // "blocked" exists as a regular file, so the folder that "blocked/inner.txt" needs cannot be
    // created. The name itself is harmless, which sets this case apart from the refused names.
    side.base.write("app/out/blocked", "a file where a folder is needed");
    RecordingHandler handler;
    const std::uint16_t setId = side.delta.RequestDownload("", "out", true, side.offerer, &handler, PRIORITY_HIGH, 0);
    BitStream head;
    HostileOfferer::header(head, setId, 1);
    side.deliver(head);
    BitStream m;
    HostileOfferer::file(m, setId, 0, "blocked/inner.txt", "data", 4);
    side.deliver(m);
    // The failure is still reported, so the handler can account for every file announced in the
    // header.
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_EQ(handler.files[0].name, "");
}

TEST(DirectoryDeltaTransfer, AMalformedRequestIsIgnored)
{
    HostileOfferer side;
    side.base.write("app/sub/a.txt", "a");
    // Gives this side something to offer, so a request that was wrongly accepted would have a file
    // to answer with.
    side.delta.AddUploads("sub");
    // The first message ends right after its id byte; the second goes on for four bytes and then
    // breaks off.
    for (std::vector<unsigned char> bytes : {std::vector<unsigned char>{ID_DDT_DOWNLOAD_REQUEST},
                                             std::vector<unsigned char>{ID_DDT_DOWNLOAD_REQUEST, 0, 0, 0xFF, 0xFF}}) {
        PacketCopy copy(bytes, side.offerer);
        // The message is consumed even though it cannot be read: its id belongs to this plugin, so
        // it is not passed on.
        EXPECT_EQ(side.delta.OnReceive(&side.peer, copy.packet), PLUGIN_DROP);
    }
    EXPECT_TRUE(side.peer.sent.empty());
}

namespace {

// Offers count files of length bytes under "sub", answered 16 KiB a call, and asks for them
// into "out": returns what was offered once the first file has arrived.
std::map<std::string, std::string> askUntilTheFirstFileArrives(DeltaPeers& net, RecordingHandler& handler, int count,
                                                               std::size_t length)
{
    std::map<std::string, std::string> offered;
    for (int i = 0; i < count; ++i)
        offered["f" + std::to_string(i) + ".bin"] = variedBytes(length, static_cast<std::uint32_t>(i + 1));
    for (const auto& [name, data] : offered)
        net.offerFolder.write("sub/" + name, data);
    net.offerDelta.AddUploads("sub");
    // 16 << 10 is 16384 bytes, so one file of 128 KiB takes 131072 / 16384 = 8 shares. The answer
    // is thus spread over many of the offerer's calls, which gives the caller a chance to step in
    // after the first file.
    net.offerDelta.SetAnswerWorkPerCall(16 << 10);
    EXPECT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &handler, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    // More than one file may have arrived by the time the wait ends, so callers must work from
    // handler.files.size() and not assume 1.
    EXPECT_TRUE(net.pump([&] { return handler.files.size() >= 1; }, 30000));
    return offered;
}

} // namespace

TEST(DirectoryDeltaTransferLoopback, ARequesterThatLeavesMidAnswerCanAskAgainAndGetsTheWholeFolder)
{
    // Its link closes while a file of the answer is still arriving in parts: the close must not
    // wait for the rest, which the offerer no longer sends, and the next answer is whole.
    DeltaPeers net;
    RecordingHandler first;
    const auto offered = askUntilTheFirstFileArrives(net, first, 6, 128 << 10);
    ASSERT_GE(first.files.size(), 1u);
    // The scenario exists only if files are still missing at this point. Had all 6 arrived,
    // closing the connection would interrupt nothing.
    ASSERT_LT(first.files.size(), offered.size());

    net.requester.CloseConnection(net.offererAddress, true);
    // An index of -1 means that the requester's peer has let go of the system. Waiting for it
    // before connecting again keeps the old connection from being mistaken for the new one.
    ASSERT_TRUE(net.pump([&] { return net.requester.GetIndexFromPlayerID(net.offererAddress) == -1; }, 15000));
    // The raised caps belonged to the open answer, so they must be gone with the connection
    // although that answer never finished.
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), ReliabilityCaps{});
    ASSERT_TRUE(net.requester.Connect(testHost(), net.offererAddress.Port, nullptr, 0));
    // The count is 2 because the inbox still holds the acceptance from the DeltaPeers constructor.
    ASSERT_TRUE(net.pump([&] { return net.inRequester.count(ID_CONNECTION_REQUEST_ACCEPTED) == 2; }));
    RecordingHandler second;
    ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &second, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    // Files that arrived before the break are already the same on disk and are not sent again. If
    // the first handler got 2 of the 6, the second gets the other 4, so it is the sum that has to
    // match.
    ASSERT_TRUE(net.pump([&] { return first.files.size() + second.files.size() == offered.size(); }, 30000));
    for (const auto& [name, data] : offered)
        EXPECT_EQ(net.requestFolder.read("out/" + name), data) << name;
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), ReliabilityCaps{});
}

TEST(DirectoryDeltaTransferLoopback, AnOffererDetachedMidAnswerGoesOnWhenAttachedAgain)
{
    DeltaPeers net;
    RecordingHandler handler;
    const auto offered = askUntilTheFirstFileArrives(net, handler, 4, 64 << 10);
    ASSERT_GE(handler.files.size(), 1u);
    // The answer is still registered in the plugin when it is detached. The connection stays up
    // and the transfer plugin stays attached.
    net.offerer.RemovePlugin(&net.offerDelta);
    // Detached, it reaches nothing through the peer.
    RecordingHandler unused;
    const PlayerID requesterAddress = loopback(net.requester.GetInternalID().Port);
    // The requester is still connected to the offerer, so the refusal comes from the plugin having
    // no peer, not from a missing connection.
    EXPECT_EQ(net.offerDelta.RequestDownload("sub", "x", true, requesterAddress, &unused, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    net.offerer.AddPlugin(&net.offerDelta);
    // No new request is made: the files still missing arrive under the first set id and at the
    // same handler.
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == offered.size(); }, 30000));
    for (const auto& [name, data] : offered)
        EXPECT_EQ(net.requestFolder.read("out/" + name), data) << name;
    // The requester's caps were raised for this one set all along, and its completion brings back
    // the defaults.
    EXPECT_EQ(net.requester.GetReliabilityCapsFor(net.offererAddress), ReliabilityCaps{});
}

TEST(DirectoryDeltaTransferLoopback, TheOfferersCallsNeverWaitForItsPeersSending)
{
    // An answer in flight makes each of the offerer's Receive calls ask its peer how far the
    // answer has gone. The peer's thread is held, its connections locked, as while it sends to
    // many systems: the program's calls must go on all the same.
    DeltaPeers net;
    UpdateThreadHold hold;
    net.offerer.AddPlugin(&hold);
    net.offerFolder.write("sub/big.bin", variedBytes(2u << 20, 3));
    net.offerDelta.AddUploads("sub");
    RecordingHandler handler;
    ASSERT_NE(net.requestDelta.RequestDownload("sub", "out", true, net.offererAddress, &handler, PRIORITY_HIGH, 0),
              FileListTransfer::kNoSet);
    // The file's message is in the offerer's layer: the whole answer is queued and in flight.
    ASSERT_TRUE(net.pump([&] {
        // The statistics may be null, so they are tested before the count of split messages is
        // read.
        const TransportStatistics* s = net.offerer.GetTrafficStatistics(net.requesterAddress());
        return s && s->splitMessages > 0;
    }, 20000));
    hold.engage();
    // Only the requester's inbox is served during this wait, because receiving on the offerer
    // while its peer's thread is held is the very thing measured next.
    ASSERT_TRUE(waitUntil([&] { return hold.waitHolding(1); }, {&net.inRequester}, 10000));

    // 20 rounds with a pause of 1 ms take a small part of the 5000 ms allowed, so missing the
    // limit means that a call was blocked. The last argument releases the hold, without which the
    // rest of the answer could not be sent.
    const bool ended = endsWithin(
        [&] {
            for (int call = 0; call < 20; ++call) {
                net.inOfferer.drain();
                SleepMilliseconds(1);
            }
        },
        5000, [&] { hold.release(); });
    // EXPECT lets the test continue after a failure, so that the hold plugin is still detached at
    // the end.
    EXPECT_TRUE(ended) << "the offerer's Receive waited for the peer's thread";
    // Held and let go, the answer still arrives whole.
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }, 60000));
    // variedBytes is called again with the same length and seed, which relies on it giving the
    // same bytes each time.
    EXPECT_EQ(net.requestFolder.read("out/big.bin"), variedBytes(2u << 20, 3));
    // hold is declared after net and so is destroyed before it; the peer must not keep a pointer
    // to it.
    net.offerer.RemovePlugin(&hold);
}
