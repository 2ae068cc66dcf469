// The plugin that sends a file list to another system as one numbered set.
#pragma once
#include "FileListTransferCBInterface.h"
#include "transport/ClosedLinkQueue.h"
#include "transport/DS_Map.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/PacketPriority.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"

#include <cstdint>
#include <memory>
#include <vector>

struct Packet;

namespace Net {

class BitStream;
class FileList;

// Sends the files of a list to another system as one numbered set, and hands the files of the
// sets this system announced to their handlers. Only the system named at announcement may
// deliver files for a set.
class FileListTransfer : public PluginInterface {
public:
    static constexpr std::uint16_t kNoSet = 0xFFFF;
    static constexpr int kMaxFilenameChars = 512;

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
    };

    FileListTransfer();
    ~FileListTransfer();
    FileListTransfer(const FileListTransfer&) = delete;
    FileListTransfer& operator=(const FileListTransfer&) = delete;

    // The set id the sender is to use, or kNoSet when there is no connection to it.
    std::uint16_t SetupReceive(FileListTransferCBInterface* handler, bool ownsHandler, PlayerID sender);
    void Send(FileList* fileList, NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId,
              PacketPriority priority, std::uint8_t orderingChannel, bool compressData);
    void Clear();

    void OnAdded(NetPeerInterface* peer) override;
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;
    // Called on the peer's update thread: the sets are dropped on the receiving thread.
    void OnLinkClosed(NetPeerInterface* peer, PlayerID playerId) override;

private:
    void OnHeader(Packet* packet);
    void OnFile(Packet* packet, bool progressOnly);
    void DropReceiver(std::uint16_t setId);
    void DropReceiversOf(PlayerID sender);
    void DropClosedLinks();
    FileListReceiver* ReceiverFor(std::uint16_t setId, PlayerID sender);

    DataStructures::Map<std::uint16_t, FileListReceiver*> receivers;
    std::uint16_t nextSetId = 0;
    NetPeerInterface* peer = nullptr;
    ClosedLinkQueue closedLinks;
};

} // namespace Net
