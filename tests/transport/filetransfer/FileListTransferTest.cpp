// The transfer plugin's messages through a recording peer, then whole sets between two peers on
// loopback.
#include "FileTransferHarness.h"
#include "LargeFile.h"
#include "tests/transport/AllocationWatch.h"
#include "tests/transport/PeerHarness.h"
#include "transport/StringCompressor.h"
#include "transport/PeerFactory.h"
#include "transport/filetransfer/DDTCallback.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <gtest/gtest.h>

using namespace Net;

namespace {

// Each set in the unit tests is announced for one address. Most announce for kSender; kStranger is
// connected too, so a message from it fails because of its sender and not for want of a
// connection.
const PlayerID kSender = systemAt(4001);
const PlayerID kStranger = systemAt(4002);

// The (i >> 7) term shifts the sequence by one every 128 bytes, so blocks copied to the wrong
// place or in the wrong order show up as wrong data. Zero bytes do occur: patterned(300, 1)[275]
// is (8525 + 7 + 2) % 251 = 0. The data must therefore travel by its length, not as a C string.
std::string patterned(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 7)) % 251);
    return s;
}

// The last argument is the length of the name, so files of one list get different values: 5 for
// "a.txt", 9 for "sub/b.dat". It is narrowed to 8 bits, so a name of 512 characters gives 0. The
// strings passed in may be temporaries, since tests go on using the list after they are gone.
void addFiles(FileList& list, const std::vector<std::pair<std::string, std::string>>& files)
{
    for (const auto& [name, data] : files)
        list.AddFile(name.c_str(), data.data(), static_cast<std::uint32_t>(data.size()),
                     static_cast<std::uint32_t>(data.size()), static_cast<std::uint8_t>(name.size()));
}

// A receiving transfer on a recording peer that knows kSender and kStranger.
struct Receiving {
    // Both systems are connected before a test can call SetupReceive, which refuses an address
    // without a connection.
    Receiving()
    {
        peer.connect(kSender);
        peer.connect(kStranger);
        transfer.OnAdded(&peer);
    }
    // Each call wraps the bytes in a packet of its own, so one recorded message can be delivered
    // more than once or under different senders. The result of OnReceive is dropped; tests that
    // care about it call OnReceive themselves.
    void deliver(const std::vector<unsigned char>& bytes, PlayerID from)
    {
        PacketCopy copy(bytes, from);
        transfer.OnReceive(&peer, copy.packet);
    }
    // Declared before the transfer, and so destroyed after it: the peer given to OnAdded outlives
    // the plugin that was attached to it.
    RecordingPeer peer;
    FileListTransfer transfer;
};

// What a sending transfer writes for a list.
std::vector<RecordingPeer::Sent> sendList(FileList& list, std::uint16_t setId, bool compress)
{
    RecordingPeer peer;
    FileListTransfer transfer;
    transfer.Send(&list, &peer, kSender, setId, PRIORITY_HIGH, 3, compress);
    return peer.sent;
}

} // namespace

TEST(FileListTransfer, SetupReceiveNeedsAConnectionAndWrapsItsIds)
{
    Receiving side;
    RecordingHandler handler;
    // 0xFFFF is the answer for a refused set, so it can never be the id of a real one. The refused
    // call uses up no id: the next one still gets 0.
    EXPECT_EQ(side.transfer.SetupReceive(&handler, false, systemAt(9999)), 0xFFFF);
    EXPECT_EQ(side.transfer.SetupReceive(&handler, false, kSender), 0);
    EXPECT_EQ(side.transfer.SetupReceive(&handler, false, kSender), 1);
    std::uint16_t last = 1;
    // Ids 0 and 1 are taken, so 65533 more calls hand out 2 to 65534, and the last is 0xFFFE. The
    // call after that must step over 0xFFFF and start again at 0.
    for (int i = 0; i < 65533; ++i)
        last = side.transfer.SetupReceive(&handler, false, kSender);
    EXPECT_EQ(last, 0xFFFE);
    EXPECT_EQ(side.transfer.SetupReceive(&handler, false, kSender), 0);
}

TEST(FileListTransfer, SetsTravelWholeCompressedOrNot)
{
    struct Row {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        bool compress;
    };
    // The file "c" has no bytes and comes last, so those sets must be completed by a message
    // without data. The "all empty" row has a total of zero bytes in spite of having files, which
    // must not be taken for a set without files.
    const std::vector<Row> rows{
        {"empty", {}, false},
        {"empty, compressed", {}, true},
        {"one", {{"a.txt", "alpha"}}, false},
        {"three, compressed", {{"a.txt", patterned(300, 1)}, {"dir/b.bin", patterned(5000, 2)}, {"c", ""}}, true},
        {"three", {{"a.txt", patterned(300, 1)}, {"dir/b.bin", patterned(5000, 2)}, {"c", ""}}, false},
        {"all empty, compressed", {{"x.txt", ""}, {"y.txt", ""}}, true},
    };
    for (const Row& row : rows) {
        Receiving side;
        bool destroyed = false;
        // Passing true to SetupReceive gives the handler to the transfer, which deletes it when
        // the set ends. The flag lives outside the handler so the test can see the deletion; after
        // the last file the pointer must not be used again.
        auto* handler = new RecordingHandler(&destroyed);
        const std::uint16_t setId = side.transfer.SetupReceive(handler, true, kSender);
        FileList list;
        addFiles(list, row.files);
        const auto messages = sendList(list, setId, row.compress);
        // One header and one message per file, so an empty list still sends one message. This is
        // an ASSERT because messages[0] is read next.
        ASSERT_EQ(messages.size(), row.files.size() + 1) << row.label;
        EXPECT_EQ(messages[0].bytes[0], ID_FILE_LIST_TRANSFER_HEADER);
        for (const auto& m : messages)
            EXPECT_EQ(m.orderingChannel, 3);
        for (const auto& m : messages)
            side.deliver(m.bytes, kSender);

        // An empty set is reported through a single call with a placeholder name and no data. Its
        // handler is still alive at this point, so its records can be read here, unlike in the
        // rows with files.
        if (row.files.empty()) {
            ASSERT_EQ(handler->files.size(), 1u) << row.label;
            EXPECT_EQ(handler->files[0].index, 0u);
            EXPECT_EQ(handler->files[0].name, "(none)");
            EXPECT_FALSE(handler->files[0].hasData);
            EXPECT_FALSE(destroyed) << "an empty set stays announced";
            continue;
        }
        EXPECT_TRUE(destroyed) << row.label << ": the set ends with its last file";
    }
}

TEST(FileListTransfer, DeliversNamesDataAndTotals)
{
    for (bool compress : {false, true}) {
        Receiving side;
        // This handler lives on the stack and is passed with false, so the transfer leaves it
        // alone when the set ends and its records can be read afterwards.
        RecordingHandler handler;
        const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
        FileList list;
        addFiles(list, {{"a.txt", "hello hello"}, {"sub/b.dat", patterned(2000, 3)}, {"zero.txt", ""}});
        for (const auto& m : sendList(list, setId, compress))
            side.deliver(m.bytes, kSender);
        ASSERT_EQ(handler.files.size(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const ReceivedFile& got = handler.files[i];
            EXPECT_EQ(got.index, i);
            EXPECT_EQ(got.name, list.fileList[i].filename);
            // An entry of no bytes may hold a null pointer, and building a std::string from null
            // is undefined even for length 0, hence the empty literal in its place.
            EXPECT_EQ(got.data, std::string(list.fileList[i].data ? list.fileList[i].data : "", list.fileList[i].dataLength));
            EXPECT_TRUE(got.hasData) << "a file of no bytes still comes with data";
            EXPECT_EQ(got.setCount, 3u);
            // The totals describe the whole set and are the same in each call: 11 bytes of "hello
            // hello", 2000 patterned bytes and 0 for zero.txt. They are uncompressed sizes, so the
            // value holds in both passes of the loop.
            EXPECT_EQ(got.setFinalBytes, 11u + 2000u);
            EXPECT_EQ(got.context, list.fileList[i].context);
            EXPECT_EQ(got.setId, setId);
        }
        if (compress) {
            // Only the patterned file is checked: it is the one with enough data for the coded
            // length to say something.
            EXPECT_LT(handler.files[1].compressedLength, 2000u);
        }
    }
}

TEST(FileListTransfer, IgnoresOtherSendersUnknownSetsAndForeignProgress)
{
    Receiving side;
    RecordingHandler handler;
    const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
    FileList list;
    addFiles(list, {{"a.txt", "A"}});
    const auto messages = sendList(list, setId, false);
    // The list is the same but the id was never announced: setId is 0 here, so these messages
    // carry 5. They come from the right sender, which leaves the id as the only reason to ignore
    // them.
    const auto otherSet = sendList(list, static_cast<std::uint16_t>(setId + 5), false);
    side.deliver(messages[0].bytes, kStranger);
    side.deliver(messages[1].bytes, kStranger);
    side.deliver(otherSet[1].bytes, kSender);
    EXPECT_TRUE(handler.files.empty());

    // Progress notices that are too short or carry another message pass on.
    for (std::vector<unsigned char> notice : {std::vector<unsigned char>{ID_SPLIT_MESSAGE_PROGRESS, 1, 0, 0},
                                              std::vector<unsigned char>(14, ID_SPLIT_MESSAGE_PROGRESS)}) {
        // A notice starts with an id byte and three 32-bit numbers, 13 bytes in all, followed by
        // the start of the message in progress. The first notice stops after 4 bytes. The second
        // has 14, so one byte of the carried message is there, but it is not the id of a file
        // message.
        PacketCopy copy(notice, kSender);
        EXPECT_EQ(side.transfer.OnReceive(&side.peer, copy.packet), PLUGIN_PASS);
    }
    // The true sender now sends the very messages refused from the stranger. Their arrival shows
    // that the refused ones neither used up the set nor changed it.
    side.deliver(messages[0].bytes, kSender);
    side.deliver(messages[1].bytes, kSender);
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_EQ(handler.files[0].data, "A");
}

TEST(FileListTransfer, AClosedLinkDropsItsSetsOnTheReceivingThread)
{
    Receiving side;
    bool destroyed = false, strangerDestroyed = false;
    // Two sets for two senders, each handler owned by the transfer, so the flags tell which set
    // was dropped.
    side.transfer.SetupReceive(new RecordingHandler(&destroyed), true, kSender);
    side.transfer.SetupReceive(new RecordingHandler(&strangerDestroyed), true, kStranger);
    side.transfer.OnLinkClosed(&side.peer, kSender); // as the update thread calls it
    EXPECT_FALSE(destroyed) << "nothing is freed under the receiving thread's feet";
    // OnLinkClosed only notes the closed link; the set and its handler go in Update. That keeps
    // handler destructors on the thread that also runs their callbacks, with no need for handlers
    // to lock.
    side.transfer.Update(&side.peer);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(strangerDestroyed);
}

TEST(FileListTransfer, ProgressNoticeOfAFileMessageReachesTheHandler)
{
    Receiving side;
    RecordingHandler handler;
    const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
    FileList list;
    addFiles(list, {{"big.bin", patterned(4000, 5)}});
    const auto messages = sendList(list, setId, false);
    side.deliver(messages[0].bytes, kSender);
    const std::vector<unsigned char>& file = messages[1].bytes;
    // The numbers are little-endian: 3 parts received, 9 parts in total, and 200 bytes of the
    // message's first part behind them. The 200 must match the bytes appended below.
    std::vector<unsigned char> notice{ID_SPLIT_MESSAGE_PROGRESS, 3, 0, 0, 0, 9, 0, 0, 0, 200, 0, 0, 0};
    // The beginning of the message is enough, because the file's name stands before its data. The
    // message carries 4000 bytes, so taking 200 stays inside it.
    notice.insert(notice.end(), file.begin(), file.begin() + 200);
    side.deliver(notice, kSender);
    ASSERT_EQ(handler.progress.size(), 1u);
    EXPECT_EQ(handler.progress[0].name, "big.bin");
    EXPECT_EQ(handler.progress[0].partsReceived, 3u);
    EXPECT_EQ(handler.progress[0].partsTotal, 9u);
    // A notice carries a real piece of the file message, but it must not count as the file itself.
    EXPECT_TRUE(handler.files.empty());
}

TEST(FileListTransfer, LengthsFromTheSenderAreCheckedBeforeAllocation)
{
    // Hand-made file messages whose lengths claim far more than they carry.
    struct Row {
        const char* label;
        bool compressedSet;
        std::uint32_t dataLength;
        std::uint32_t codedBits;
        std::uint32_t payloadBytes;
    };
    // In the first row 16 bytes follow a claim of almost 4 GiB. In the second the coded bits claim
    // about 512 MiB against 128 bits present. In the third the 64 coded bits match the 8 bytes
    // sent, so only comparing the decoded length with the number of bits can refuse 2147483647
    // bytes.
    const std::vector<Row> rows{
        {"data length past the message", false, 0xFFFFFFF0u, 0, 16},
        {"coded bits past the message", true, 1000, 0xFFFFFF00u, 16},
        {"more bytes than coded bits", true, 0x7FFFFFFFu, 64, 8},
    };
    for (const Row& row : rows) {
        Receiving side;
        RecordingHandler handler;
        const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
        FileList list;
        addFiles(list, {{"f.txt", "abcdefgh"}});
        // The genuine header opens the set, so the file message below gets as far as its length
        // checks and is not dropped for belonging to an unprepared set.
        side.deliver(sendList(list, setId, row.compressedSet)[0].bytes, kSender); // a real header

        // The fields must be written in the order the receiver reads them: message id, one byte,
        // set id, file index, data length, the coded bits for a compressed set only, the name,
        // then the payload. Leaving the coded bits out of a compressed message would shift
        // everything after them.
        BitStream message;
        message.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_FILE));
        message.Write(std::uint8_t{0});
        message.Write(setId);
        message.WritePacked(std::uint32_t{0});
        message.WritePacked(row.dataLength);
        if (row.compressedSet)
            message.WritePacked(row.codedBits);
        StringCompressor::Instance()->EncodeString("f.txt", 512, &message, 0);
        for (std::uint32_t i = 0; i < row.payloadBytes; ++i)
            message.Write(static_cast<std::uint8_t>(i));
        // The reset comes after the message is built, so the test's own buffers for it do not
        // count. What is still measured includes the small copies made for delivery, far below the
        // 1 MiB limit, while acting on one of the false lengths would go far above it.
        ResetLargestAllocation();
        side.deliver(std::vector<unsigned char>(message.GetBuffer(), message.GetBuffer() + message.GetByteCount()),
                     kSender);
        EXPECT_LT(LargestAllocationSinceReset(), 1u << 20) << row.label;
        EXPECT_TRUE(handler.files.empty()) << row.label;
    }
}

// Measures live memory at the moment the handler is called. A compressed file needs its coded and
// its decoded form, and the test checks that the coded one is already gone when the decoded one is
// handed on.
TEST(FileListTransfer, ACompressedFileIsHandedOnWithoutItsMessageBeside)
{
    struct MeasuringHandler : RecordingHandler {
        void OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data, std::uint32_t compressedLength,
                            std::uint32_t finalLength, std::uint16_t setId, std::uint32_t setCount,
                            std::uint32_t setCompressedBytes, std::uint32_t setFinalBytes, std::uint8_t context) override
        {
            // Read before anything else in the call, so that what the handler itself allocates is
            // not part of the measurement.
            liveWhenHandled = LiveBytes();
            intact = isLargeFile(data, finalLength);
            // The base class gets null in place of the data, so it records the call without a 2
            // MiB copy. The content has been checked just above, since it cannot be checked from
            // the record later.
            RecordingHandler::OnFileReceived(fileIndex, filename, nullptr, compressedLength, finalLength, setId,
                                             setCount, setCompressedBytes, setFinalBytes, context);
        }
        std::size_t liveWhenHandled = 0;
        bool intact = false;
    };
    constexpr std::uint32_t kLength = 2u << 20;
    Receiving side;
    MeasuringHandler handler;
    const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
    std::vector<unsigned char> fileMessage;
    {
        // The inner scope ends the list and the other sent messages before memory is measured;
        // otherwise they would stay in the baseline for no reason. The file message is moved out,
        // not copied.
        FileList list;
        addLargeFile(list, kLength);
        auto sent = sendList(list, setId, true);
        ASSERT_EQ(sent.size(), 2u);
        // The header is delivered here so that whatever the transfer allocates for the set is
        // already part of the baseline.
        side.deliver(sent[0].bytes, kSender);
        fileMessage = std::move(sent[1].bytes);
    }
    // As the peer hands over a joined message: a buffer of its own, freed with the packet.
    auto* bytes = new unsigned char[fileMessage.size()];
    // The packet needs a buffer of its own because the transfer has to be able to let go of the
    // coded bytes during OnReceive. Bytes still owned by a vector of the test would stay in memory
    // whatever the transfer did.
    std::memcpy(bytes, fileMessage.data(), fileMessage.size());
    Packet* packet = WrapPacket(static_cast<std::uint32_t>(fileMessage.size()), bytes);
    packet->playerId = kSender;
    packet->bitCount = static_cast<std::uint32_t>(fileMessage.size() * 8);
    fileMessage = {};
    // The baseline includes the coded message in the packet. Replacing it by the decoded file
    // leaves the live bytes near this value, while keeping both would bring them to roughly 2 MiB
    // above it. The limit of kLength / 2, 1 MiB, lies between the two.
    const std::size_t before = LiveBytes();
    side.transfer.OnReceive(&side.peer, packet);
    DeallocatePacket(packet);
    ASSERT_EQ(handler.files.size(), 1u);
    EXPECT_TRUE(handler.intact);
    // The decoded file replaces the coded one, about as large: held beside it, it would double.
    EXPECT_LT(handler.liveWhenHandled, before + kLength / 2);
}

namespace {

// A receiving server and one or two sending clients on loopback, each with a transfer plugin.
struct LoopbackSets {
    // A sender's MTU below the largest datagram the server takes from a system it does not know
    // keeps the resends of a sender it dropped from getting the whole address banned.
    explicit LoopbackSets(int senderMtu = 0)
    {
        // Zero leaves the MTU of both clients as it is. A size has to be set before Initialize and
        // Connect below, so that the connections are made with it.
        if (senderMtu) {
            client.SetMTUSize(senderMtu);
            other.SetMTUSize(senderMtu);
        }
        server.AddPlugin(&atServer);
        client.AddPlugin(&atClient);
        other.AddPlugin(&atOther);
        server.SetMaximumIncomingConnections(4);
        // EXPECT is used throughout, since gtest's ASSERT macros return from the function and
        // cannot stand in a constructor. A failed setup therefore does not stop the test body from
        // running.
        EXPECT_TRUE(server.Initialize(4, 0, 1, testHost()));
        EXPECT_TRUE(client.Initialize(1, 0, 1, testHost()));
        EXPECT_TRUE(other.Initialize(1, 0, 1, testHost()));
        // The ports are read back from the running peers instead of being fixed, so this must
        // follow Initialize. Several of these sets can then exist side by side, as
        // ATransferOnTwoPeersEndsEachRaiseOnItsOwnPeer needs.
        serverAddress = loopback(server.GetInternalID().Port);
        clientAddress = loopback(client.GetInternalID().Port);
        otherAddress = loopback(other.GetInternalID().Port);
        EXPECT_TRUE(client.Connect(testHost(), serverAddress.Port, nullptr, 0));
        EXPECT_TRUE(other.Connect(testHost(), serverAddress.Port, nullptr, 0));
        // Tests can announce sets right away only because both links are up on the server by now.
        // The two notices stay counted in inServer, so a test that reconnects a client waits for a
        // third.
        EXPECT_TRUE(pump([&] { return inServer.count(ID_NEW_INCOMING_CONNECTION) == 2; }));
    }
    // The transfers are declared after the peers and so are destroyed before them. Without
    // detaching them here, the peers would be left pointing to plugins that no longer exist.
    ~LoopbackSets()
    {
        server.RemovePlugin(&atServer);
        client.RemovePlugin(&atClient);
        other.RemovePlugin(&atOther);
    }
    // All three inboxes are read while waiting, so handlers on any of the peers get their calls in
    // here. False means that the time ran out before done() held; callers must check it before
    // they look at results.
    bool pump(const std::function<bool()>& done, std::uint32_t timeoutMs = 10000)
    {
        return waitUntil(done, {&inServer, &inClient, &inOther}, timeoutMs);
    }

    NetPeer server, client, other;
    FileListTransfer atServer, atClient, atOther;
    // Each inbox refers to a peer, so the inboxes have to stay below the peers in this struct:
    // built after them and destroyed before them.
    Inbox inServer{server}, inClient{client}, inOther{other};
    PlayerID serverAddress{}, clientAddress{}, otherAddress{};
};

} // namespace

TEST(FileListTransferLoopback, SetsOfNoneOneAndThreeFilesArrive)
{
    LoopbackSets net;
    struct Row {
        std::vector<std::pair<std::string, std::string>> files;
        bool compress;
    };
    const std::vector<Row> rows{
        {{}, false},
        {{}, true},
        {{{"one.txt", "just one"}}, false},
        {{{"one.txt", "just one"}}, true},
        {{{"a.txt", patterned(100, 1)}, {"b/b.bin", patterned(3000, 2)}, {"c.txt", ""}}, false},
        {{{"a.txt", patterned(100, 1)}, {"b/b.bin", patterned(3000, 2)}, {"c.txt", ""}}, true},
    };
    // All rows share one connection, so each set also has to work after the ones before it, with a
    // new id and a new handler.
    for (const Row& row : rows) {
        RecordingHandler handler;
        const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
        ASSERT_NE(setId, 0xFFFF);
        FileList list;
        addFiles(list, row.files);
        net.atClient.Send(&list, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, row.compress);
        // An empty set still makes one call, so waiting for zero files would end at once and prove
        // nothing. The loop below runs over row.files and skips that placeholder call.
        const std::size_t expected = std::max<std::size_t>(row.files.size(), 1);
        ASSERT_TRUE(net.pump([&] { return handler.files.size() == expected; }));
        for (std::size_t i = 0; i < row.files.size(); ++i) {
            EXPECT_EQ(handler.files[i].name, row.files[i].first);
            EXPECT_EQ(handler.files[i].data, row.files[i].second);
        }
    }
}

TEST(FileListTransferLoopback, ALargeFileReportsProgressOnTheWay)
{
    LoopbackSets net;
    // A notice is due after every 16 parts, which is what the remainder check at the end relies
    // on. The 200000 bytes must split into well over 16 parts, or there would be no notice to
    // check.
    net.server.SetRemoteLayerInterval(16);
    RecordingHandler handler;
    const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
    FileList list;
    const std::string big = patterned(200000, 9);
    addFiles(list, {{"big.bin", big}});
    net.atClient.Send(&list, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }, 20000));
    EXPECT_EQ(handler.files[0].data, big);
    ASSERT_FALSE(handler.progress.empty());
    for (const Progress& p : handler.progress) {
        EXPECT_EQ(p.name, "big.bin");
        // Strictly less, because the message with all its parts arrives as the file and not as
        // another notice.
        EXPECT_LT(p.partsReceived, p.partsTotal);
        EXPECT_EQ(p.partsReceived % 16, 0u);
    }
}

TEST(FileListTransferLoopback, AnotherSendersFilesAreIgnored)
{
    LoopbackSets net;
    RecordingHandler handler;
    const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
    // The forged set carries the right id and reaches the right server; only the address it comes
    // from is wrong.
    FileList forged;
    addFiles(forged, {{"forged.txt", "not from the announced sender"}});
    net.atOther.Send(&forged, &net.other, net.serverAddress, setId, PRIORITY_HIGH, 0, false);
    // A marker behind the forged set on the same ordered channel shows it was handled.
    const char marker[] = {static_cast<char>(kFirstUserDeliveredId + 100)};
    // Channel 0 and ordered delivery have to match the Send above. On another channel the marker
    // could overtake the forged files, and the empty record would then prove nothing.
    net.other.Send(marker, 1, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, net.serverAddress, false);
    ASSERT_TRUE(net.pump([&] { return net.inServer.count(kFirstUserDeliveredId + 100) == 1; }));
    EXPECT_TRUE(handler.files.empty());

    FileList real;
    addFiles(real, {{"real.txt", "from the sender"}});
    // The same id is used again: the announced set must still be open and complete normally after
    // the forged one.
    net.atClient.Send(&real, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }));
    EXPECT_EQ(handler.files[0].name, "real.txt");
}

TEST(FileListTransferLoopback, ASenderThatDisconnectsDropsItsSet)
{
    LoopbackSets net;
    bool destroyed = false;
    net.atServer.SetupReceive(new RecordingHandler(&destroyed), true, net.clientAddress);
    bool otherDestroyed = false;
    net.atServer.SetupReceive(new RecordingHandler(&otherDestroyed), true, net.otherAddress);
    // The second argument asks for a notice to the server. The set is dropped while the server's
    // packets are read, so the wait on the flag has to go through pump.
    net.client.CloseConnection(net.serverAddress, true);
    ASSERT_TRUE(net.pump([&] { return destroyed; }));
    EXPECT_FALSE(otherDestroyed);
}

TEST(FileListTransferLoopback, ANameLongerThanTheWireAllowsIsRefusedAndNotWritten)
{
    // A sender that writes a name of 600 characters: cut to 511, it would name another file.
    LoopbackSets net;
    TempFolder output;
    RecordingHandler user;
    // The transfer owns the writer, while the writer only passes calls on to user, which stays on
    // the stack and can be read after the writer is gone.
    auto* writer = new DDTCallback;
    writer->outputPath = output.str() + "/";
    writer->userHandler = &user;
    const std::uint16_t setId = net.atServer.SetupReceive(writer, true, net.clientAddress);
    ASSERT_NE(setId, 0xFFFF);
    // 200 + 1 + 200 + 1 + 199 makes 601 characters. No single part is longer than 200, so a usual
    // file system would accept each of them, and an empty folder afterwards comes from the refusal
    // of the whole name. Cut to 511, the last part would keep 109 of its characters.
    const std::string name = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(199, 'c');
    // Header and file are written by hand because Send leaves out a file with such a name. The two
    // numbers are the file count, 1, and the total size, 4, matching the single file below.
    BitStream header;
    header.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(setId);
    header.Write(true);  // has files
    header.Write(false); // not compressed
    header.WritePacked(std::uint32_t{1});
    header.WritePacked(std::uint32_t{4});
    BitStream file;
    file.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_FILE));
    file.Write(std::uint8_t{0});
    file.Write(setId);
    file.WritePacked(std::uint32_t{0});
    file.WritePacked(std::uint32_t{4});
    // The limit of 1024 lets the whole name go out. With a smaller one it would be cut on this
    // side, and the receiver would have nothing to refuse.
    StringCompressor::Instance()->EncodeString(name.c_str(), 1024, &file, 0);
    file.Write("data", 4);
    for (BitStream* message : {&header, &file})
        net.client.Send(message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, net.serverAddress, false);
    ASSERT_TRUE(net.pump([&] { return user.files.size() == 1; }));
    // The refused file is still reported once, with an empty name, so the receiving program learns
    // that it came and the set can end.
    EXPECT_EQ(user.files[0].name, "");
    EXPECT_TRUE(output.listing().empty());
}

TEST(FileListTransfer, FilesASetCannotCarryAreLeftOutAndNamedToTheSender)
{
    // The two names lie on either side of the limit: 511 characters still travel whole, 512 keep
    // the file out.
    const std::string tooLong(512, 'n');
    const std::string longest(511, 'm');
    for (bool compress : {false, true}) {
        Receiving side;
        RecordingHandler handler;
        const std::uint16_t setId = side.transfer.SetupReceive(&handler, false, kSender);
        FileList list;
        addFiles(list, {{"a.txt", "a"}, {tooLong, "cut"}, {longest, "whole"}});
        // One byte more than a set carries; its pages are never touched, so they cost nothing.
        const std::uint32_t overLargest = FileListTransfer::kMaxFileBytes + 1;
        // Inserted directly because AddFile would copy the data and so touch every page of it. The
        // 9 characters are "huge.bin" and its terminating zero.
        list.fileList.Insert(FileListEntry{std::strcpy(new char[9], "huge.bin"), new char[overLargest], overLargest,
                                           overLargest, 0});
        // A good file behind the refused ones shows that sending goes on after a file is left out.
        addFiles(list, {{"z.txt", "last"}});

        RecordingPeer peer;
        FileListTransfer sending;
        std::vector<std::string> lines;
        sending.SetLogFunction([&](const char* line) { lines.emplace_back(line); });
        // The list holds five files and two are left out, so the header has to be written with the
        // count and the total of the remaining three. Counting all five would leave the receiver
        // waiting for files that never come.
        sending.Send(&list, &peer, kSender, setId, PRIORITY_HIGH, 3, compress);
        EXPECT_EQ(peer.sent.size(), 4u); // the header and three files
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(tooLong.substr(0, 64)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("511 characters"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\"huge.bin\""), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(std::to_string(overLargest)), std::string::npos) << lines[1];

        for (const auto& m : peer.sent)
            side.deliver(m.bytes, kSender);
        ASSERT_EQ(handler.files.size(), 3u);
        EXPECT_EQ(handler.files[0].name, "a.txt");
        EXPECT_EQ(handler.files[1].name, longest);
        EXPECT_EQ(handler.files[1].data, "whole");
        EXPECT_EQ(handler.files[2].name, "z.txt");
        // z.txt is at position 4 in the list but is sent as file 2 of 3: the indexes count only
        // the files that travel, so they have no gaps.
        EXPECT_EQ(handler.files[2].index, 2u);
        EXPECT_EQ(handler.files[2].setCount, 3u);
    }
}

namespace {

// One message of a user id and the given length, reliable and ordered.
void sendUserMessage(NetPeer& from, PlayerID to, std::uint8_t id, std::size_t length)
{
    // The first byte is overwritten with the id, so length must be at least 1.
    std::vector<char> message(length, 'x');
    message[0] = static_cast<char>(id);
    from.Send(message.data(), static_cast<int>(message.size()), PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, to, false);
}

// A link may end with either message, depending on whether it was lost or closed, and both count.
// The whole inbox is searched, so a loss read earlier keeps the answer true after a new
// connection.
bool lostLinkTo(const Inbox& inbox, PlayerID system)
{
    for (const Received& r : inbox.got)
        if ((r.id == ID_CONNECTION_LOST || r.id == ID_DISCONNECTION_NOTIFICATION) && r.sender == system)
            return true;
    return false;
}

} // namespace

TEST(FileListTransferLoopback, OnlyTheSenderOfAnOpenSetMayMakeThePeerHoldMore)
{
    // Small caps for every system stand in for the defaults, so that a message past them is quick.
    LoopbackSets net(NetPeer::kMinMTU);
    ReliabilityCaps small;
    // 4096 bytes is less than the 10000-byte messages sent below, which therefore pass only with a
    // raise.
    small.maxReassemblyBytes = small.maxHeldOrderedBytes = 4u << 10;
    net.server.SetReliabilityCaps(small);
    const ReliabilityCaps raise = FileListTransfer::CapsForFiles();
    // Room for two of the largest file messages is the least that a raise must give, both for
    // joining parts and for holding ordered messages.
    EXPECT_GE(raise.maxReassemblyBytes, 2ull * FileListTransfer::kMaxFileMessageBytes);
    EXPECT_GE(raise.maxHeldOrderedBytes, 2ull * FileListTransfer::kMaxFileMessageBytes);
    EXPECT_GE(raise.maxReassemblyParts, 2ull * FileListTransfer::kMaxFileMessageBytes / 384);
    // Attached, but nothing asked of anyone: nobody gets more.
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), small);
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.otherAddress), small);

    RecordingHandler handler;
    const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
    ASSERT_NE(setId, FileListTransfer::kNoSet);
    const ReliabilityCaps forClient = net.server.GetReliabilityCapsFor(net.clientAddress);
    EXPECT_EQ(forClient.maxReassemblyBytes, raise.maxReassemblyBytes);
    EXPECT_EQ(forClient.maxHeldOrderedBytes, raise.maxHeldOrderedBytes);
    EXPECT_EQ(forClient.maxReassemblyParts, raise.maxReassemblyParts);
    // A raise touches only what a large file needs. The number of held messages and of pending
    // ranges stays at the server's own caps, and so do the caps of the other client and the
    // general ones.
    EXPECT_EQ(forClient.maxHeldOrderedMessages, small.maxHeldOrderedMessages);
    EXPECT_EQ(forClient.maxPendingAckRanges, small.maxPendingAckRanges);
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.otherAddress), small);
    EXPECT_EQ(net.server.GetReliabilityCaps(), small);

    // A message past the caps from a system nobody asked ends its link; the sender of the open
    // set gets one through.
    const std::uint8_t fromOther = kFirstUserDeliveredId + 1, fromClient = kFirstUserDeliveredId + 2;
    // The two clients send messages of the same size, and only the one with an open set may get it
    // through. The difference in outcome thus comes from the raise alone.
    sendUserMessage(net.other, net.serverAddress, fromOther, 10000);
    sendUserMessage(net.client, net.serverAddress, fromClient, 10000);
    ASSERT_TRUE(net.pump([&] { return lostLinkTo(net.inServer, net.otherAddress) && net.inServer.count(fromClient) == 1; },
                         30000));
    EXPECT_EQ(net.inServer.count(fromOther), 0);
    EXPECT_EQ(net.inServer.first(fromClient)->bytes.size(), 10000u);

    // Once the set is complete the client is back to the caps of everyone else.
    FileList list;
    addFiles(list, {{"done.txt", "last"}});
    net.atClient.Send(&list, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }));
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), small);
    // The message that went through before now ends the link, so the lowered caps are really
    // applied and not just reported. The count of 1 checked last is the earlier message.
    sendUserMessage(net.client, net.serverAddress, fromClient, 10000);
    ASSERT_TRUE(net.pump([&] { return lostLinkTo(net.inServer, net.clientAddress); }, 30000));
    EXPECT_EQ(net.inServer.count(fromClient), 1);
}

TEST(FileListTransferLoopback, RaisesLastWhileTheirSetsAreOpenAndAttached)
{
    LoopbackSets net;
    const ReliabilityCaps defaults;
    const std::size_t raised = FileListTransfer::CapsForFiles().maxReassemblyBytes;
    // Asks the server anew each time, so each check sees the caps as they are at that moment.
    auto capFor = [&](PlayerID system) { return net.server.GetReliabilityCapsFor(system).maxReassemblyBytes; };

    // Two sets from one sender: raised until both are gone.
    RecordingHandler first, second;
    const std::uint16_t a = net.atServer.SetupReceive(&first, false, net.clientAddress);
    net.atServer.SetupReceive(&second, false, net.clientAddress);
    EXPECT_EQ(capFor(net.clientAddress), raised);
    FileList one;
    addFiles(one, {{"a.txt", "a"}});
    // Completes only the first of the two sets. The raise has to stay for the second, which would
    // otherwise lose its allowance halfway.
    net.atClient.Send(&one, &net.client, net.serverAddress, a, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(net.pump([&] { return first.files.size() == 1; }));
    EXPECT_EQ(capFor(net.clientAddress), raised);
    // Clear drops the second set, the last one open for this client, so nothing holds the raise
    // any longer.
    net.atServer.Clear();
    EXPECT_EQ(capFor(net.clientAddress), defaults.maxReassemblyBytes);

    // A second transfer on the same peer keeps its own raise when the first lets go of its own.
    FileListTransfer another;
    net.server.AddPlugin(&another);
    RecordingHandler third, fourth;
    net.atServer.SetupReceive(&third, false, net.otherAddress);
    another.SetupReceive(&fourth, false, net.otherAddress);
    // Both transfers raised the same client. Clearing one must end its own raise only, so the
    // raises are kept per transfer and not as one value that the first to leave resets.
    net.atServer.Clear();
    EXPECT_EQ(capFor(net.otherAddress), raised);
    // Detaching lowers what a transfer raised; attaching again raises for the sets still open.
    net.server.RemovePlugin(&another);
    EXPECT_EQ(capFor(net.otherAddress), defaults.maxReassemblyBytes);
    net.server.AddPlugin(&another);
    EXPECT_EQ(capFor(net.otherAddress), raised);
    // The transfer has to be detached before the test ends: it is declared after net, so it is
    // destroyed while the server still exists.
    net.server.RemovePlugin(&another);
    EXPECT_EQ(capFor(net.otherAddress), defaults.maxReassemblyBytes);

    // A closed link takes its raises along: the same address connecting again starts from the caps.
    RecordingHandler fifth;
    net.atServer.SetupReceive(&fifth, false, net.clientAddress);
    net.client.CloseConnection(net.serverAddress, true);
    // An index of -1 means that the server has let go of the old link. Connecting earlier would
    // run into a link that still exists for this address.
    ASSERT_TRUE(net.pump([&] { return net.server.GetIndexFromPlayerID(net.clientAddress) == -1; }));
    ASSERT_TRUE(net.client.Connect(testHost(), net.serverAddress.Port, nullptr, 0));
    // Two of the three notices are from the constructor, so the third is the new link.
    ASSERT_TRUE(net.pump([&] { return net.inServer.count(ID_NEW_INCOMING_CONNECTION) == 3; }));
    EXPECT_EQ(capFor(net.clientAddress), defaults.maxReassemblyBytes);
}

TEST(FileListTransferLoopback, AnEmptySetEndsItsSendersRaise)
{
    // An up-to-date folder is answered with an empty set: nothing more comes for it, so its
    // sender must not keep the raise, nor get it back when the transfer is attached again.
    LoopbackSets net;
    const ReliabilityCaps defaults;
    for (const bool compress : {false, true}) {
        RecordingHandler handler;
        const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
        ASSERT_NE(setId, FileListTransfer::kNoSet);
        // The raise must be seen to exist first, or the checks below would pass even if none had
        // ever been made.
        EXPECT_NE(net.server.GetReliabilityCapsFor(net.clientAddress), defaults);
        FileList none;
        net.atClient.Send(&none, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, compress);
        ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }));
        EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults) << compress;
        // Attaching raises again for sets that are still open. An empty set stays announced after
        // its call, so this checks that it no longer counts as one that needs a raise.
        net.server.RemovePlugin(&net.atServer);
        net.server.AddPlugin(&net.atServer);
        EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults) << compress;
    }
}

namespace {

// The client leaves and connects again from the same port, while the server's program reads
// nothing: the old link's loss is still waiting in its queue.
void reconnectBeforeTheLossIsRead(LoopbackSets& net)
{
    net.client.CloseConnection(net.serverAddress, true);
    // Only the client's inbox is read here. Using net.pump would read the server's as well and
    // take out the very notice that has to stay in the queue. Both ends must have dropped the link
    // before Connect is called.
    ASSERT_TRUE(waitUntil([&] {
        return net.server.GetIndexFromPlayerID(net.clientAddress) == -1 &&
               net.client.GetIndexFromPlayerID(net.serverAddress) == -1;
    }, {&net.inClient}, 10000));
    ASSERT_TRUE(net.client.Connect(testHost(), net.serverAddress.Port, nullptr, 0));
    // One acceptance belongs to the first connection made in the constructor, the second to the
    // new link.
    ASSERT_TRUE(waitUntil([&] { return net.inClient.count(ID_CONNECTION_REQUEST_ACCEPTED) == 2; }, {&net.inClient},
                          10000));
}

} // namespace

TEST(FileListTransferLoopback, ANoticeAboutAnEarlierLinkLeavesTheSetOfTheNewOne)
{
    // The program announces a set for the new link, then reads its packets.
    LoopbackSets net(NetPeer::kMinMTU);
    const ReliabilityCaps defaults;
    // An ASSERT inside the helper returns only from the helper; this wrapper ends the test as well
    // if the reconnect failed.
    ASSERT_NO_FATAL_FAILURE(reconnectBeforeTheLossIsRead(net));
    ASSERT_EQ(net.inServer.count(ID_DISCONNECTION_NOTIFICATION), 0) << "the old loss is still unread";

    RecordingHandler handler;
    // The address is the same for both links, so the set must be tied to the link it was announced
    // on. Going by the address alone, the unread notice would drop it as soon as the pump below
    // reads it.
    const std::uint16_t setId = net.atServer.SetupReceive(&handler, false, net.clientAddress);
    ASSERT_NE(setId, FileListTransfer::kNoSet);
    ASSERT_TRUE(net.pump([&] { return net.inServer.count(ID_DISCONNECTION_NOTIFICATION) == 1; }));
    EXPECT_NE(net.server.GetReliabilityCapsFor(net.clientAddress), defaults) << "the new set's raise holds";

    FileList list;
    addFiles(list, {{"new.txt", "for the new link"}});
    net.atClient.Send(&list, &net.client, net.serverAddress, setId, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(net.pump([&] { return handler.files.size() == 1; }));
    EXPECT_EQ(handler.files[0].data, "for the new link");
    // Complete, the set takes its raise along, whether the transfer stays attached or not.
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults);
    // Detaching must not lower the caps a second time or bring back an old value: they were
    // already at the defaults when the set was complete.
    net.server.RemovePlugin(&net.atServer);
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults);
}

TEST(FileListTransferLoopback, ASetDroppedByAnEarlierLinksNoticeTakesItsRaiseAlong)
{
    // The same reconnect, with a set announced on the old link as well: the old set goes with the
    // notice, the new one stays, and each raise ends with its own set.
    LoopbackSets net(NetPeer::kMinMTU);
    const ReliabilityCaps defaults;
    bool oldDropped = false;
    net.atServer.SetupReceive(new RecordingHandler(&oldDropped), true, net.clientAddress);
    ASSERT_NO_FATAL_FAILURE(reconnectBeforeTheLossIsRead(net));
    // The old set has not been cleared by the program, yet its raise ended with the old link and
    // does not pass to the new one.
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults) << "a new link starts unraised";

    bool newDropped = false;
    const std::uint16_t setId = net.atServer.SetupReceive(new RecordingHandler(&newDropped), true, net.clientAddress);
    ASSERT_NE(setId, FileListTransfer::kNoSet);
    // The server's queue is still unread here, so the old set is gone by the time the second
    // SetupReceive returns. It does not have to wait for the program to read the notice.
    EXPECT_TRUE(oldDropped);
    ASSERT_TRUE(net.pump([&] { return net.inServer.count(ID_DISCONNECTION_NOTIFICATION) == 1; }));
    EXPECT_FALSE(newDropped);
    EXPECT_NE(net.server.GetReliabilityCapsFor(net.clientAddress), defaults);
    // The new set is the only one left, so clearing must drop it and bring the caps back down. A
    // raise left over from the old set would show here.
    net.atServer.Clear();
    EXPECT_TRUE(newDropped);
    EXPECT_EQ(net.server.GetReliabilityCapsFor(net.clientAddress), defaults);
}

TEST(FileListTransferLoopback, ATransferOnTwoPeersEndsEachRaiseOnItsOwnPeer)
{
    // One transfer attached to two receiving peers, each with a sender of its own.
    LoopbackSets first, second;
    const ReliabilityCaps defaults;
    FileListTransfer shared;
    first.server.AddPlugin(&shared);
    RecordingHandler onFirst, onSecond, again;
    // SetupReceive takes no peer, only an address, so the transfer has to find the attached peer
    // that is connected to it. The two client addresses differ, which makes the choice clear.
    ASSERT_NE(shared.SetupReceive(&onFirst, false, first.clientAddress), FileListTransfer::kNoSet);
    second.server.AddPlugin(&shared);
    ASSERT_NE(shared.SetupReceive(&onSecond, false, second.clientAddress), FileListTransfer::kNoSet);
    EXPECT_NE(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);
    EXPECT_NE(second.server.GetReliabilityCapsFor(second.clientAddress), defaults);

    // Dropping a set lowers its raise on the peer it was made on.
    shared.Clear();
    EXPECT_EQ(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);
    EXPECT_EQ(second.server.GetReliabilityCapsFor(second.clientAddress), defaults);

    // Leaving a peer lowers that peer's raises, not the other's; coming back raises them again.
    ASSERT_NE(shared.SetupReceive(&onSecond, false, second.clientAddress), FileListTransfer::kNoSet);
    // Detaching and attaching again puts the first server behind the second in the order of
    // attachment. The set announced next for the first client must still end up on the first
    // server.
    first.server.RemovePlugin(&shared);
    first.server.AddPlugin(&shared);
    const std::uint16_t againId = shared.SetupReceive(&again, false, first.clientAddress);
    ASSERT_NE(againId, FileListTransfer::kNoSet);
    first.server.RemovePlugin(&shared);
    EXPECT_EQ(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);
    // The set on the second server is open throughout, so its raise has to survive each time the
    // transfer leaves the first.
    EXPECT_NE(second.server.GetReliabilityCapsFor(second.clientAddress), defaults);
    first.server.AddPlugin(&shared);
    EXPECT_NE(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);
    second.server.RemovePlugin(&shared);
    EXPECT_EQ(second.server.GetReliabilityCapsFor(second.clientAddress), defaults);
    EXPECT_NE(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);

    // A set's files come only through the peer it was set up on (the peers' own transfers, which
    // take every file message, step aside).
    first.server.RemovePlugin(&first.atServer);
    second.server.RemovePlugin(&second.atServer);
    second.server.AddPlugin(&shared);
    FileList list;
    addFiles(list, {{"a.txt", "a"}});
    // againId belongs to a set made on the first server. The same id is sent through both servers,
    // but only the files that come through the first may complete it.
    second.atClient.Send(&list, &second.client, second.serverAddress, againId, PRIORITY_HIGH, 0, false);
    first.atClient.Send(&list, &first.client, first.serverAddress, againId, PRIORITY_HIGH, 0, false);
    ASSERT_TRUE(first.pump([&] { return again.files.size() == 1; }));
    EXPECT_EQ(first.server.GetReliabilityCapsFor(first.clientAddress), defaults);
    EXPECT_EQ(onSecond.files.size(), 0u);
    // The shared transfer is declared after both servers and is destroyed before them, and the
    // LoopbackSets destructor detaches only its own plugins.
    first.server.RemovePlugin(&shared);
    second.server.RemovePlugin(&shared);
}

TEST(FileListTransfer, ASetSpreadOverCallsCopiesAShareOfAFileAtATime)
{
    // Compressed or not, a file goes into its message a share at a time, and the messages are
    // those of a set sent in one call.
    FileList list;
    addFiles(list, {{"big.bin", patterned(300000, 3)}, {"small.txt", "s"}});
    for (const bool compress : {false, true}) {
        RecordingPeer peer;
        // Set id 7 and the compression must match the sendList call below, because the messages
        // are compared byte by byte. The channel differs, 0 here and 3 there, which does not
        // matter since only the bytes are compared.
        FileListTransfer::OutgoingSet set(&peer, kSender, 7, PRIORITY_HIGH, 0, compress, false);
        for (unsigned i = 0; i < list.fileList.Size(); ++i)
            ASSERT_TRUE(set.Add(&list.fileList[i]));
        // All files are added before the header goes out, because the header carries their number
        // and total size.
        set.SendHeader();
        const std::uint64_t share = 64u << 10;
        int calls = 0;
        while (!set.Done()) {
            // SendFiles returns the work it did. It may go past the share, but by no more than one
            // kFileWorkBytes, so a caller can bound how long a call takes even within a large
            // file.
            EXPECT_LE(set.SendFiles(share), share + FileListTransfer::kFileWorkBytes) << compress;
            ++calls;
        }
        // 300001 bytes in shares of 65536 are about 4.6 shares, hence at least 5 calls. Fewer
        // would mean that the large file was copied in one go.
        EXPECT_GE(calls, 5) << compress;
        const auto whole = sendList(list, 7, compress);
        // The sizes are compared first, so that the index in the loop below is valid for both
        // lists.
        ASSERT_EQ(peer.sent.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            EXPECT_TRUE(peer.sent[i].bytes == whole[i].bytes) << compress << " message " << i;
    }
}
