// DirectoryDeltaTransfer: offering a folder, requesting its changes and answering requests.
#include "DirectoryDeltaTransfer.h"

#include "DDTCallback.h"
#include "FileList.h"
#include "FileListTransfer.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"
#include "transport/StringCompressor.h"

#include <cstring>
#include <string>

namespace Net {

namespace {

bool endsInSlash(const std::string& text)
{
    return !text.empty() && IsSlash(text.back());
}

} // namespace

DirectoryDeltaTransfer::DirectoryDeltaTransfer() : availableUploads(new FileList) {}

DirectoryDeltaTransfer::~DirectoryDeltaTransfer()
{
    delete availableUploads;
}

void DirectoryDeltaTransfer::SetFileListTransfer(FileListTransfer* transfer)
{
    fileListTransfer = transfer;
}

void DirectoryDeltaTransfer::SetApplicationDirectory(const char* directory)
{
    applicationDirectory[0] = '\0';
    if (!directory || !*directory)
        return;
    std::size_t n = std::strlen(directory);
    if (n > kMaxDirectoryChars - 2)
        n = kMaxDirectoryChars - 2;
    std::memcpy(applicationDirectory, directory, n);
    if (!IsSlash(applicationDirectory[n - 1]))
        applicationDirectory[n++] = '/';
    applicationDirectory[n] = '\0';
}

void DirectoryDeltaTransfer::SetUploadParameters(PacketPriority answerPriority, std::uint8_t answerOrderingChannel)
{
    priority = answerPriority;
    orderingChannel = answerOrderingChannel;
}

void DirectoryDeltaTransfer::AddUploads(const char* subdirectory)
{
    availableUploads->AddDirectory(applicationDirectory, subdirectory, true, false, true, 0);
}

void DirectoryDeltaTransfer::ClearUploads()
{
    availableUploads->Clear();
}

unsigned DirectoryDeltaTransfer::GetUploadCount() const
{
    return availableUploads->fileList.Size();
}

std::uint16_t DirectoryDeltaTransfer::RequestDownload(const char* subdirectory, const char* outputSubdirectory,
                                                      bool prependApplicationDirectory, PlayerID host,
                                                      FileListTransferCBInterface* userHandler,
                                                      PacketPriority requestPriority,
                                                      std::uint8_t requestOrderingChannel)
{
    if (!peer || !fileListTransfer || peer->GetIndexFromPlayerID(host) == -1)
        return FileListTransfer::kNoSet;
    const char* base = prependApplicationDirectory ? applicationDirectory : "";
    const std::string subdir = subdirectory ? subdirectory : "";
    const std::string outputSubdir = outputSubdirectory ? outputSubdirectory : "";

    FileList present;
    present.AddDirectory(base, outputSubdir.c_str(), true, false, true, 0);

    auto* callback = new DDTCallback;
    callback->subdirectory = subdir;
    callback->subdirLength = subdir.empty() ? 0 : static_cast<int>(subdir.size() + (endsInSlash(subdir) ? 0 : 1));
    callback->outputPath = std::string(base) + outputSubdir;
    if (!callback->outputPath.empty() && !endsInSlash(callback->outputPath))
        callback->outputPath += '/';
    callback->userHandler = userHandler;

    const std::uint16_t setId = fileListTransfer->SetupReceive(callback, true, host);
    if (setId == FileListTransfer::kNoSet) {
        delete callback;
        return setId;
    }
    BitStream request(256);
    request.Write(static_cast<std::uint8_t>(ID_DDT_DOWNLOAD_REQUEST));
    request.Write(setId);
    StringCompressor::Instance()->EncodeString(subdir.c_str(), kMaxRequestTextChars, &request, 0);
    StringCompressor::Instance()->EncodeString(outputSubdir.c_str(), kMaxRequestTextChars, &request, 0);
    present.Serialize(&request);
    peer->Send(&request, requestPriority, DELIVERY_RELIABLE_ORDERED, requestOrderingChannel, host, false);
    return setId;
}

void DirectoryDeltaTransfer::OnAdded(NetPeerInterface* attachedPeer)
{
    peer = attachedPeer;
}

void DirectoryDeltaTransfer::Update(NetPeerInterface*) {}

PluginReceiveResult DirectoryDeltaTransfer::OnReceive(NetPeerInterface*, Packet* packet)
{
    if (!packet || packet->length == 0 || packet->data[0] != ID_DDT_DOWNLOAD_REQUEST)
        return PLUGIN_PASS;
    OnDownloadRequest(packet);
    return PLUGIN_DROP;
}

void DirectoryDeltaTransfer::OnPeerStopping(NetPeerInterface*) {}

void DirectoryDeltaTransfer::OnDownloadRequest(Packet* packet)
{
    if (!fileListTransfer || !peer)
        return;
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    std::uint16_t setId = 0;
    char subdirectory[kMaxRequestTextChars];
    char outputSubdirectory[kMaxRequestTextChars];
    FileList theirs;
    if (!in.Read(setId) || !StringCompressor::Instance()->DecodeString(subdirectory, kMaxRequestTextChars, &in, 0) ||
        !StringCompressor::Instance()->DecodeString(outputSubdirectory, kMaxRequestTextChars, &in, 0) ||
        !theirs.Deserialize(&in))
        return;
    FileList delta;
    availableUploads->GetDelta(&theirs, &delta, subdirectory, outputSubdirectory);
    delta.ReadDataFromDisk(applicationDirectory, true, false, true);
    fileListTransfer->Send(&delta, peer, packet->playerId, setId, priority, orderingChannel, true);
}

} // namespace Net
