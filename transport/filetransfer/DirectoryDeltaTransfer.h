// The plugin that brings a folder up to date with one another system offers.
#pragma once
#include "transport/PacketPriority.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"

#include <cstdint>

struct Packet;

namespace Net {

class FileList;
class FileListTransfer;
class FileListTransferCBInterface;

// Brings a folder on one system up to date with a tree another system offers: the requester
// sends the digests of what it has, the offerer answers through a FileListTransfer with the
// files that are missing or different. One object can offer and request at once.
class DirectoryDeltaTransfer : public PluginInterface {
public:
    static constexpr int kMaxDirectoryChars = 512;
    static constexpr int kMaxRequestTextChars = 256;

    DirectoryDeltaTransfer();
    ~DirectoryDeltaTransfer();
    DirectoryDeltaTransfer(const DirectoryDeltaTransfer&) = delete;
    DirectoryDeltaTransfer& operator=(const DirectoryDeltaTransfer&) = delete;

    void SetFileListTransfer(FileListTransfer* transfer);
    void SetApplicationDirectory(const char* directory);
    void SetUploadParameters(PacketPriority answerPriority, std::uint8_t answerOrderingChannel);
    void AddUploads(const char* subdirectory);
    void ClearUploads();
    unsigned GetUploadCount() const;
    // The set id the answer will come under, or 0xFFFF when host is not connected (or no
    // FileListTransfer is set).
    std::uint16_t RequestDownload(const char* subdirectory, const char* outputSubdirectory,
                                  bool prependApplicationDirectory, PlayerID host,
                                  FileListTransferCBInterface* userHandler, PacketPriority requestPriority,
                                  std::uint8_t requestOrderingChannel);

    void OnAdded(NetPeerInterface* peer) override;
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;

private:
    void OnDownloadRequest(Packet* packet);

    char applicationDirectory[kMaxDirectoryChars] = {};
    FileListTransfer* fileListTransfer = nullptr;
    FileList* availableUploads;
    NetPeerInterface* peer = nullptr;
    PacketPriority priority = PRIORITY_HIGH;
    std::uint8_t orderingChannel = 0;
};

} // namespace Net
