// The plugin that sends a file list to another system as one numbered set.
#pragma once
#include "FileListTransferCBInterface.h"
#include "transport/ClosedLinkQueue.h"
#include "transport/DS_Map.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/PacketPriority.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"
#include "transport/TransportLimits.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct Packet;

namespace Net {

class BitStream;
class FileList;
struct FileListEntry;

// Sends the files of a list to another system as one numbered set, and hands the files of the
// sets this system announced to their handlers. Only the system named at announcement may
// deliver files for a set.
class FileListTransfer final : public PluginInterface {
public:
    static constexpr std::uint16_t kNoSet = 0xFFFF;
    static constexpr int kMaxFilenameChars = 512; // with the terminator: names of up to 511 characters
    // The largest file a set carries: its message (file plus at most 64 KiB of header and name)
    // stays within the bit count a stream can hold. Larger files are left out of a set.
    static constexpr std::uint32_t kMaxFileBytes = (256u << 20) - (64u << 10);
    static constexpr std::uint32_t kMaxFileMessageBytes = kMaxMessageBytes;

    // A set sent a piece at a time, so that a sender may spread a large set over several calls:
    // files are added (a compressed set counts their bytes), then the header goes, then the
    // files, coded a bounded number of bytes at a time. Send runs one through in a single call.
    class OutgoingSet {
    public:
        OutgoingSet(NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId, PacketPriority priority,
                    std::uint8_t orderingChannel, bool compress, bool releaseData);
        ~OutgoingSet();
        OutgoingSet(const OutgoingSet&) = delete;
        OutgoingSet& operator=(const OutgoingSet&) = delete;
        // False, and the file is left out, for one a set cannot carry: a name longer than 511
        // characters, or data above kMaxFileBytes. The entry must outlive the set. Its data is
        // counted here, or without countData by Count as it is filled in pieces.
        bool Add(FileListEntry* entry, bool countData = true);
        // Counts bytes of the file added last, for a compressed set.
        void Count(const char* bytes, std::uint32_t length);
        // Every file added: settles the coding and queues the header.
        void SendHeader();
        // Codes (or copies) and queues files until about budget bytes were worked through (at
        // least one piece); a file's message is handed to the peer, without a copy, once the file
        // is in it whole. Returns the bytes worked through: a file's bytes, but at least
        // kFileWorkBytes for each file finished.
        std::uint64_t SendFiles(std::uint64_t budget);
        bool Done() const;
        std::uint32_t MessagesSent() const { return messages; }

    private:
        // The file message's fields and name; then its contents or its codes, piece by piece.
        void BeginFile(const FileListEntry& entry);
        void FinishFile(FileListEntry& entry);

        NetPeerInterface* peer;
        PlayerID recipient;
        std::uint16_t setId;
        PacketPriority priority;
        std::uint8_t orderingChannel;
        bool compress;
        bool releaseData;
        std::vector<FileListEntry*> files;
        std::vector<std::array<std::uint32_t, 256>> byteCounts; // each file's, while a compressed set is built
        std::uint32_t frequencies[256] = {};
        std::vector<std::uint64_t> codedBits;
        HuffmanEncodingTree tree;
        std::unique_ptr<char[]> messageBytes; // of the file being coded, handed to the peer whole
        std::unique_ptr<BitStream> message;   // writes into messageBytes
        int codedFrom = 0;                    // where its codes begin in the message
        std::uint32_t bytesDone = 0;          // of that file, coded or copied
        std::size_t next = 0;               // the file being coded, or the next to go
        std::uint32_t messages = 0;
    };
    // What a file costs a sender spreading a set at least, however few its bytes.
    static constexpr std::uint64_t kFileWorkBytes = 4096;

    struct FileListReceiver {
        FileListTransferCBInterface* handler = nullptr;
        PlayerID sender{};
        std::unique_ptr<HuffmanEncodingTree> tree; // made by a compressed set's header
        std::uint32_t setCount = 0;
        std::uint32_t setCompressedBytes = 0;
        std::uint32_t setFinalBytes = 0;
        bool headerReceived = false;
        bool ownsHandler = false;
        bool compressed = false;
        NetPeerInterface* peer = nullptr; // the peer it was set up on; only that peer's messages count
        std::uint64_t connection = 0;     // the sender's connection it was set up on (0: not named)
        std::uint64_t raise = 0;          // the raise (CapsForFiles) made for it on that connection, while in force
        bool empty = false;               // its header said it has no files: nothing more is held for it
    };

    FileListTransfer();
    ~FileListTransfer();
    FileListTransfer(const FileListTransfer&) = delete;
    FileListTransfer& operator=(const FileListTransfer&) = delete;

    // The set id the sender is to use, or kNoSet when there is no connection to it. Until the set
    // is dropped, that sender (and no other system) may make the peer hold what CapsForFiles gives.
    // The set belongs to the sender's present connection on the peer attached last: it ends with
    // that connection, and a notice about an earlier connection from the same address leaves it.
    std::uint16_t SetupReceive(FileListTransferCBInterface* handler, bool ownsHandler, PlayerID sender);
    // Files whose names are longer than 511 characters or whose data is above kMaxFileBytes are
    // left out of the set, each with a log line naming it; the files that go are numbered without
    // gaps. A compressed set whose coded files would not fit goes uncompressed.
    void Send(FileList* fileList, NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId,
              PacketPriority priority, std::uint8_t orderingChannel, bool compressData);
    // As Send, but each file's data is freed once its message is queued (names and lengths stay),
    // so a set of large files is not held twice while it goes out. Returns the number of messages
    // handed to the peer.
    std::uint32_t SendReleasingData(FileList* fileList, NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId,
                           PacketPriority priority, std::uint8_t orderingChannel, bool compressData);
    void Clear();

    // Where the lines about files left out of a set go (standard error when unset).
    void SetLogFunction(std::function<void(const char*)> log) { logFunction = std::move(log); }
    // The log line for a file a set cannot carry: its name, the set, and why.
    void ReportLeftOut(const FileListEntry& entry, std::uint16_t setId);

    // Detaching from a peer lowers the caps raised on it; its sets stay registered, and get their
    // raises back when attached to it again while their connections last.
    void OnAdded(NetPeerInterface* peer) override;
    void OnRemoved(NetPeerInterface* peer) override;
    // The raise a system sending a set gets on the receiving peer: room for the largest file's
    // message on split and held messages (two of them at once, as consecutive files overlap).
    // Fields it leaves at 0 are not raised.
    static ReliabilityCaps CapsForFiles();
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;
    // Called on the peer's update thread: the sets are dropped on the receiving thread.
    void OnLinkClosed(NetPeerInterface* peer, PlayerID playerId) override;

private:
    std::uint32_t SendSet(FileList* fileList, NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId,
                 PacketPriority priority, std::uint8_t orderingChannel, bool compressData, bool releaseData);
    void OnHeader(NetPeerInterface* from, Packet* packet);
    void OnFile(NetPeerInterface* from, Packet* packet, bool progressOnly);
    void DropReceiver(std::uint16_t setId);
    void LowerCaps(FileListReceiver& receiver);
    void Log(const char* format, ...);
    void DropIfLast(std::uint16_t setId, const FileListReceiver* receiver, std::uint32_t fileIndex);
    bool IsAttached(const NetPeerInterface* somePeer) const;
    // Whether the connection a set was set up on has ended (its peer is attached).
    bool LinkEnded(const FileListReceiver& receiver) const;
    void DropReceiversIf(const std::function<bool(const FileListReceiver&)>& drop);
    // Drops the sets of that sender whose connections have ended, on the given peer or, when it
    // is null, on every attached one.
    void DropEndedSetsOf(PlayerID sender, const NetPeerInterface* onPeer);
    void DropClosedLinks();
    FileListReceiver* ReceiverFor(std::uint16_t setId, const NetPeerInterface* from, PlayerID sender);

    DataStructures::Map<std::uint16_t, FileListReceiver*> receivers;
    std::uint16_t nextSetId = 0;
    NetPeerInterface* peer = nullptr;    // the one attached last: SetupReceive announces sets on it
    std::vector<NetPeerInterface*> peers; // every peer it is attached to
    ClosedLinkQueue closedLinks;
    std::function<void(const char*)> logFunction;
};

} // namespace Net
