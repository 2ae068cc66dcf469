// Large files between two peers the factory makes, with default settings, over loopback.
#include "FileTransferHarness.h"
#include "LargeFile.h"
#include "tests/transport/PeerHarness.h"
#include "transport/Clock.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/PeerFactory.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Net;

namespace {

// Checks what arrives, without keeping a copy.
struct CheckingHandler : FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char* filename, const char* data, std::uint32_t, std::uint32_t finalLength,
                        std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        name = filename ? filename : "";
        length = finalLength;
        // isLargeFile returns false for a null buffer, so a file delivered without data shows up
        // as arrived but not intact.
        intact = isLargeFile(data, finalLength);
        arrived = true;
    }
    bool arrived = false;
    bool intact = false;
    std::string name;
    std::uint32_t length = 0;
};

// Two connected peers with one transfer plugin each. The constructor waits until both addresses
// are known, because transfer needs senderAddress to set up the receive and receiverAddress to
// send.
struct FactoryPair {
    FactoryPair() : sender(PeerFactory::CreatePeer()), receiver(PeerFactory::CreatePeer())
    {
        sender->AddPlugin(&sending);
        receiver->AddPlugin(&receiving);
        receiver->SetMaximumIncomingConnections(1);
        // The receiver starts first: its port, read from GetInternalID, is what the sender
        // connects to.
        EXPECT_TRUE(receiver->Initialize(1, 0, 10, testHost()));
        EXPECT_TRUE(sender->Initialize(1, 0, 10, testHost()));
        EXPECT_TRUE(sender->Connect(testHost(), receiver->GetInternalID().Port, nullptr, 0));
        EXPECT_TRUE(pump([&] { return senderAddress.Port != 0 && receiverAddress.Port != 0; }, 10000));
    }
    ~FactoryPair()
    {
        // The plugins are members and outlive this body, but the peers still refer to them, so
        // they are taken out before the peers are destroyed.
        sender->RemovePlugin(&sending);
        receiver->RemovePlugin(&receiving);
        PeerFactory::DestroyPeer(sender);
        PeerFactory::DestroyPeer(receiver);
    }
    // Drains both peers before each look at done, so that messages already waiting count. It ends
    // with done's answer, with false after timeoutMs, or early when a link is lost; lost is never
    // reset, so later calls then return after one pass.
    bool pump(const std::function<bool()>& done, std::uint32_t timeoutMs)
    {
        const NetTime start = GetUptimeMs();
        for (;;) {
            for (NetPeerInterface* peer : {sender, receiver})
                while (Packet* packet = peer->Receive()) {
                    const std::uint8_t id = packet->length ? packet->data[0] : 0;
                    // Only the sender calls Connect, so the acceptance comes to it and names the
                    // receiver, while the incoming notice comes to the receiver and names the
                    // sender. One loop can therefore serve both peers.
                    if (id == ID_CONNECTION_REQUEST_ACCEPTED)
                        receiverAddress = packet->playerId;
                    if (id == ID_NEW_INCOMING_CONNECTION)
                        senderAddress = packet->playerId;
                    if (id == ID_CONNECTION_LOST || id == ID_DISCONNECTION_NOTIFICATION)
                        lost = true;
                    peer->DeallocatePacket(packet);
                }
            // done is asked again on a loss: a file that arrived in the same pass as the loss
            // still counts.
            if (done() || lost)
                return done();
            if (GetUptimeMs() - start > timeoutMs)
                return false;
            SleepMilliseconds(5);
        }
    }
    // Sends one file of the given length and waits for it.
    void transfer(std::uint32_t length, bool compress, std::uint32_t timeoutMs)
    {
        CheckingHandler handler;
        // The receiving side hands out the id for the sender's address, and the sender must send
        // under that same id.
        const std::uint16_t setId = receiving.SetupReceive(&handler, false, senderAddress);
        ASSERT_NE(setId, FileListTransfer::kNoSet);
        {
            // The list goes out of scope before the wait, so whatever it still holds does not add
            // to the memory in use while the file travels.
            FileList list;
            addLargeFile(list, length);
            sending.SendReleasingData(&list, sender, receiverAddress, setId, PRIORITY_HIGH, 0, compress);
        }
        ASSERT_TRUE(pump([&] { return handler.arrived; }, timeoutMs)) << "link lost: " << lost;
        EXPECT_EQ(handler.name, "big.bin");
        EXPECT_EQ(handler.length, length);
        EXPECT_TRUE(handler.intact);
    }

    NetPeerInterface* sender;
    NetPeerInterface* receiver;
    FileListTransfer sending, receiving;
    PlayerID senderAddress{}, receiverAddress{};
    bool lost = false;
};

} // namespace

TEST(FileTransferLong, AFileAboveTheDefaultSplitCapArrives)
{
    FactoryPair pair;
    // 12u << 20 is 12,582,912 bytes, sent uncompressed, with two minutes to arrive.
    pair.transfer(12u << 20, false, 120000);
}

TEST(FileTransferLong, TheLargestFileArrivesByteForByte)
{
    FactoryPair pair;
    // Read after the pair is connected, so that memory for starting the peers is not charged to
    // the transfer.
    const std::uint64_t before = peakResidentBytes();
    pair.transfer(FileListTransfer::kMaxFileBytes, false, 240000);
    // Both sides run in this process; each stays within three times the file (the benchmark
    // measures each side alone).
    EXPECT_LT(peakResidentBytes() - before, 6ull * FileListTransfer::kMaxFileBytes);
}

TEST(FileTransferLong, OnlyTheSystemASetWasSetUpForMaySendPastTheDefaultCaps)
{
    // A receiver with default caps and two senders on loopback. The senders' datagrams stay small
    // enough that the resends of the one that gets dropped do not get the shared address banned.
    NetPeer receiver, asked, stranger;
    FileListTransfer atReceiver, atAsked, atStranger;
    receiver.AddPlugin(&atReceiver);
    asked.AddPlugin(&atAsked);
    stranger.AddPlugin(&atStranger);
    Inbox inReceiver{receiver}, inAsked{asked}, inStranger{stranger};
    asked.SetMTUSize(NetPeer::kMinMTU);
    stranger.SetMTUSize(NetPeer::kMinMTU);
    receiver.SetMaximumIncomingConnections(2);
    ASSERT_TRUE(receiver.Initialize(2, 0, 1, testHost()));
    ASSERT_TRUE(asked.Initialize(1, 0, 1, testHost()));
    ASSERT_TRUE(stranger.Initialize(1, 0, 1, testHost()));
    const PlayerID receiverAddress = loopback(receiver.GetInternalID().Port);
    const PlayerID askedAddress = loopback(asked.GetInternalID().Port);
    const PlayerID strangerAddress = loopback(stranger.GetInternalID().Port);
    ASSERT_TRUE(asked.Connect(testHost(), receiverAddress.Port, nullptr, 0));
    ASSERT_TRUE(stranger.Connect(testHost(), receiverAddress.Port, nullptr, 0));
    auto pump = [&](const std::function<bool()>& done, std::uint32_t timeoutMs) {
        return waitUntil(done, {&inReceiver, &inAsked, &inStranger}, timeoutMs);
    };
    ASSERT_TRUE(pump([&] { return inReceiver.count(ID_NEW_INCOMING_CONNECTION) == 2; }, 10000));
    const ReliabilityCaps defaults;
    EXPECT_EQ(receiver.GetReliabilityCapsFor(strangerAddress), defaults);

    // Both send a file just past the default caps under the set id handed to the asked system.
    CheckingHandler handler;
    const std::uint16_t setId = atReceiver.SetupReceive(&handler, false, askedAddress);
    ASSERT_NE(setId, FileListTransfer::kNoSet);
    // 64u << 10 adds 65,536 bytes, so the file alone is larger than the reassembly cap.
    const std::uint32_t length = static_cast<std::uint32_t>(defaults.maxReassemblyBytes) + (64u << 10);
    // Both senders use the same length, set id and options, so what differs is who sends. Each
    // pass fills a new list because the send releases the data.
    for (auto [transfer, peer] : {std::pair{&atAsked, &asked}, std::pair{&atStranger, &stranger}}) {
        FileList list;
        addLargeFile(list, length);
        transfer->SendReleasingData(&list, peer, receiverAddress, setId, PRIORITY_HIGH, 0, false);
    }
    auto lostLinkTo = [&](PlayerID system) {
        for (const Received& r : inReceiver.got)
            if ((r.id == ID_CONNECTION_LOST || r.id == ID_DISCONNECTION_NOTIFICATION) && r.sender == system)
                return true;
        return false;
    };
    ASSERT_TRUE(pump([&] { return handler.arrived && lostLinkTo(strangerAddress); }, 240000))
        << "file arrived: " << handler.arrived << ", stranger dropped: " << lostLinkTo(strangerAddress);
    EXPECT_EQ(handler.length, length);
    EXPECT_TRUE(handler.intact);
    EXPECT_FALSE(lostLinkTo(askedAddress));
    // The raised caps last no longer than the set: once the file is in, the asked system is back
    // to the defaults.
    EXPECT_EQ(receiver.GetReliabilityCapsFor(askedAddress), defaults);

    // The plugins were declared after the peers and so are destroyed first; the peers must let go
    // of them before that.
    receiver.RemovePlugin(&atReceiver);
    asked.RemovePlugin(&atAsked);
    stranger.RemovePlugin(&atStranger);
}
