// FileListTransfer: announcing, sending and receiving numbered sets of files.
#include "FileListTransfer.h"

#include "FileList.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"
#include "transport/StringCompressor.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Net {

namespace {

// The split-progress notice: id, parts received, parts in total, first part's length, then the
// first part, which begins with the id of the message it carries.
constexpr std::uint32_t kProgressHeaderBytes = 13;

} // namespace

FileListTransfer::FileListTransfer()
{
    StringCompressor::AddReference();
}

FileListTransfer::~FileListTransfer()
{
    Clear();
    StringCompressor::RemoveReference();
}

std::uint16_t FileListTransfer::SetupReceive(FileListTransferCBInterface* handler, bool ownsHandler, PlayerID sender)
{
    DropClosedLinks();
    if (!peer || !handler || peer->GetIndexFromPlayerID(sender) == -1)
        return kNoSet;
    const std::uint16_t setId = nextSetId;
    DropReceiver(setId);
    auto* receiver = new FileListReceiver;
    receiver->handler = handler;
    receiver->sender = sender;
    receiver->ownsHandler = ownsHandler;
    receivers.Set(setId, receiver);
    nextSetId = setId == kNoSet - 1 ? 0 : static_cast<std::uint16_t>(setId + 1);
    return setId;
}

void FileListTransfer::Send(FileList* fileList, NetPeerInterface* sendingPeer, PlayerID recipient,
                            std::uint16_t setId, PacketPriority priority, std::uint8_t orderingChannel,
                            bool compressData)
{
    if (!fileList || !sendingPeer)
        return;
    const unsigned fileCount = fileList->fileList.Size();
    auto send = [&](BitStream& message) {
        sendingPeer->Send(&message, priority, DELIVERY_RELIABLE_ORDERED, orderingChannel, recipient, false);
    };

    // One tree for the whole set, from the byte counts of every file.
    std::uint32_t frequencies[256] = {};
    HuffmanEncodingTree tree;
    std::vector<std::unique_ptr<BitStream>> coded;
    std::uint32_t totalCompressed = 0;
    std::uint32_t totalFinal = 0;
    if (compressData && fileCount > 0) {
        for (unsigned i = 0; i < fileCount; ++i) {
            const FileListEntry& entry = fileList->fileList[i];
            for (std::uint32_t b = 0; b < entry.dataLength; ++b)
                ++frequencies[static_cast<unsigned char>(entry.data[b])];
        }
        tree.BuildFromFrequencies(frequencies);
        for (unsigned i = 0; i < fileCount; ++i) {
            const FileListEntry& entry = fileList->fileList[i];
            auto bits = std::make_unique<BitStream>(static_cast<int>(std::min<std::uint32_t>(entry.dataLength, 1u << 20)));
            tree.Encode(reinterpret_cast<const std::uint8_t*>(entry.data), entry.dataLength, bits.get());
            totalCompressed += static_cast<std::uint32_t>(bits->GetByteCount());
            coded.push_back(std::move(bits));
        }
    }
    for (unsigned i = 0; i < fileCount; ++i)
        totalFinal += fileList->fileList[i].fileLength;

    BitStream header(64);
    header.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(setId);
    header.Write(fileCount > 0);
    if (fileCount > 0) {
        header.Write(compressData);
        if (compressData)
            for (std::uint32_t count : frequencies)
                header.WritePacked(count);
        header.WritePacked(static_cast<std::uint32_t>(fileCount));
        header.WritePacked(totalFinal);
        if (compressData)
            header.WritePacked(totalCompressed);
    }
    send(header);

    for (unsigned i = 0; i < fileCount; ++i) {
        const FileListEntry& entry = fileList->fileList[i];
        BitStream message(64);
        message.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_FILE));
        message.Write(entry.context);
        message.Write(setId);
        message.WritePacked(static_cast<std::uint32_t>(i));
        message.WritePacked(entry.dataLength);
        if (compressData)
            message.WritePacked(static_cast<std::uint32_t>(coded[i]->GetUsedBitCount()));
        StringCompressor::Instance()->EncodeString(entry.filename, kMaxFilenameChars, &message, 0);
        if (compressData) {
            message.Write(coded[i].get(), coded[i]->GetUsedBitCount());
            coded[i].reset();
        } else if (entry.dataLength > 0) {
            message.Write(entry.data, entry.dataLength);
        }
        send(message);
    }
}

void FileListTransfer::Clear()
{
    // From the back, so that no removal moves the rest of the map.
    while (receivers.Size() > 0)
        DropReceiver(receivers.GetKeyAtIndex(receivers.Size() - 1));
}

void FileListTransfer::OnAdded(NetPeerInterface* attachedPeer)
{
    peer = attachedPeer;
}

void FileListTransfer::Update(NetPeerInterface*)
{
    DropClosedLinks();
}

PluginReceiveResult FileListTransfer::OnReceive(NetPeerInterface*, Packet* packet)
{
    DropClosedLinks();
    if (!packet || packet->length == 0)
        return PLUGIN_PASS;
    switch (packet->data[0]) {
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        DropReceiversOf(packet->playerId);
        return PLUGIN_PASS;
    case ID_FILE_LIST_TRANSFER_HEADER:
        OnHeader(packet);
        return PLUGIN_DROP;
    case ID_FILE_LIST_TRANSFER_FILE:
        OnFile(packet, false);
        return PLUGIN_DROP;
    case ID_SPLIT_MESSAGE_PROGRESS:
        if (packet->length > kProgressHeaderBytes && packet->data[kProgressHeaderBytes] == ID_FILE_LIST_TRANSFER_FILE) {
            OnFile(packet, true);
            return PLUGIN_DROP;
        }
        return PLUGIN_PASS;
    default:
        return PLUGIN_PASS;
    }
}

void FileListTransfer::OnPeerStopping(NetPeerInterface*)
{
    Clear();
}

void FileListTransfer::OnLinkClosed(NetPeerInterface*, PlayerID playerId)
{
    closedLinks.Push(playerId);
}

void FileListTransfer::OnHeader(Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    std::uint16_t setId = 0;
    if (!in.Read(setId))
        return;
    FileListReceiver* receiver = ReceiverFor(setId, packet->playerId);
    if (!receiver)
        return;
    bool hasFiles = false;
    if (!in.Read(hasFiles))
        return;
    if (!hasFiles) {
        receiver->handler->OnFileReceived(0, nullptr, nullptr, 0, 0, setId, 0, 0, 0, 0);
        return;
    }
    bool compressed = false;
    if (!in.Read(compressed))
        return;
    receiver->compressed = compressed;
    if (compressed) {
        std::uint32_t frequencies[256];
        for (std::uint32_t& count : frequencies)
            if (!in.ReadPacked(count))
                return;
        receiver->tree = std::make_unique<HuffmanEncodingTree>();
        receiver->tree->BuildFromFrequencies(frequencies);
        if (in.ReadPacked(receiver->setCount) && in.ReadPacked(receiver->setFinalBytes) &&
            in.ReadPacked(receiver->setCompressedBytes))
            receiver->headerReceived = true;
    } else if (in.ReadPacked(receiver->setCount) && in.ReadPacked(receiver->setFinalBytes)) {
        receiver->setCompressedBytes = receiver->setFinalBytes;
    }
}

void FileListTransfer::OnFile(Packet* packet, bool progressOnly)
{
    std::uint32_t partsReceived = 0, partsTotal = 0, firstPartLength = 0;
    const unsigned char* bytes = packet->data;
    std::uint32_t length = packet->length;
    if (progressOnly) {
        BitStream notice(packet->data, kProgressHeaderBytes, false);
        notice.SkipBits(8);
        if (!notice.Read(partsReceived) || !notice.Read(partsTotal) || !notice.Read(firstPartLength))
            return;
        // Only the first part is there, and never more than the notice holds.
        bytes += kProgressHeaderBytes;
        length = std::min(firstPartLength, length - kProgressHeaderBytes);
    }
    BitStream in(bytes, length, false);
    in.SkipBits(8);
    std::uint8_t context = 0;
    std::uint16_t setId = 0;
    if (!in.Read(context) || !in.Read(setId))
        return;
    FileListReceiver* receiver = ReceiverFor(setId, packet->playerId);
    if (!receiver)
        return;
    std::uint32_t fileIndex = 0, dataLength = 0, codedBits = 0;
    if (!in.ReadPacked(fileIndex) || !in.ReadPacked(dataLength))
        return;
    const bool compressed = receiver->compressed;
    if (compressed && (!in.ReadPacked(codedBits) || !receiver->headerReceived))
        return; // no tree to decode with
    const std::uint32_t compressedLength =
        compressed ? static_cast<std::uint32_t>((static_cast<std::uint64_t>(codedBits) + 7) / 8) : dataLength;
    char name[kMaxFilenameChars];
    if (!StringCompressor::Instance()->DecodeString(name, kMaxFilenameChars, &in, 0))
        return;

    FileListTransferCBInterface* handler = receiver->handler;
    if (progressOnly) {
        handler->OnDownloadProgress(fileIndex, name, compressedLength, dataLength, setId, receiver->setCount,
                                    receiver->setCompressedBytes, receiver->setFinalBytes, context, partsReceived,
                                    partsTotal, firstPartLength);
        return;
    }

    // Lengths are checked against what the message holds before anything is allocated: every
    // code is at least one bit long, so a file never decodes to more bytes than it has bits.
    const auto bitsLeft = static_cast<std::uint32_t>(std::max(in.GetBitsRemaining(), 0));
    if (compressed ? (codedBits > bitsLeft || dataLength > codedBits) : dataLength > bitsLeft / 8)
        return;
    std::unique_ptr<char[]> data(new char[std::max<std::uint32_t>(dataLength, 1)]);
    if (compressed) {
        if (receiver->tree->Decode(&in, codedBits, reinterpret_cast<std::uint8_t*>(data.get()), dataLength) != dataLength)
            return;
    } else if (dataLength > 0 && !in.Read(data.get(), dataLength)) {
        return;
    }
    const std::uint32_t setCount = receiver->setCount;
    handler->OnFileReceived(fileIndex, name, data.get(), compressedLength, dataLength, setId, setCount,
                            receiver->setCompressedBytes, receiver->setFinalBytes, context);
    // The handler may have dropped or replaced the set itself.
    if (static_cast<std::uint64_t>(fileIndex) + 1 == setCount && receivers.Has(setId) && receivers.Get(setId) == receiver)
        DropReceiver(setId);
}

FileListTransfer::FileListReceiver* FileListTransfer::ReceiverFor(std::uint16_t setId, PlayerID sender)
{
    if (!receivers.Has(setId))
        return nullptr;
    FileListReceiver* receiver = receivers.Get(setId);
    return receiver->sender == sender ? receiver : nullptr;
}

void FileListTransfer::DropReceiver(std::uint16_t setId)
{
    if (!receivers.Has(setId))
        return;
    FileListReceiver* receiver = receivers.Pop(setId);
    if (receiver->ownsHandler)
        delete receiver->handler;
    delete receiver;
}

void FileListTransfer::DropReceiversOf(PlayerID sender)
{
    for (unsigned i = 0; i < receivers.Size();) {
        if (receivers[i]->sender == sender)
            DropReceiver(receivers.GetKeyAtIndex(i));
        else
            ++i;
    }
}

void FileListTransfer::DropClosedLinks()
{
    const std::vector<PlayerID> closed = closedLinks.Take();
    for (PlayerID sender : closed)
        DropReceiversOf(sender);
}

} // namespace Net
