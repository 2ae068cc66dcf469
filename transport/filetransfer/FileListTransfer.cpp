// FileListTransfer: announcing, sending and receiving numbered sets of files.
#include "FileListTransfer.h"

#include "FileList.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/Packet.h"
#include "transport/PluginLog.h"
#include "transport/StringCompressor.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace Net {

namespace {

// The split-progress notice: id, parts received, parts in total, first part's length, then the
// first part, which begins with the id of the message it carries.
constexpr std::uint32_t kProgressHeaderBytes = 13;
// A file message's fields before its data, its name at the longest (16-bit count of code bits).
constexpr std::uint64_t kHeaderRoomBytes = 64 + 65536 / 8;

// Shifts length bytes that begin at bit offset bits of buffer to the byte boundary below it and
// returns where they now begin. Each byte is built from the one it replaces and the next, so
// the move runs forward within the buffer; the caller has checked that the bits are there.
const char* alignInPlace(unsigned char* buffer, std::uint32_t bits, std::uint32_t length)
{
    unsigned char* bytes = buffer + bits / 8;
    const unsigned shift = bits % 8;
    if (shift != 0)
        for (std::uint32_t i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>((bytes[i] << shift) | (bytes[i + 1] >> (8 - shift)));
    return reinterpret_cast<const char*>(bytes);
}

// Gives the whole pages of bytes [from, to) of a file's data back to the system. The bytes are
// coded already and never read again: a large file is then freed as it is coded, not all at once
// when it is done, which takes a long call of its own (about 50 ms for 200 MiB on a busy machine).
void releaseCodedPages(char* data, std::uint64_t from, std::uint64_t to)
{
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + from + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + to) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void releaseEntryData(FileListEntry& entry)
{
    delete[] entry.data;
    entry.data = nullptr;
    entry.dataLength = 0;
}

} // namespace

FileListTransfer::FileListTransfer()
{
    StringCompressor::AddReference();
}

FileListTransfer::~FileListTransfer()
{
    // Detached while whole, so the raises it made are lowered.
    DetachFromPeers();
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
    receiver->peer = peer;
    receiver->connection = peer->GetConnectionId(sender);
    receiver->raise = peer->RaiseReliabilityCapsFor(sender, CapsForFiles());
    receivers.Set(setId, receiver);
    nextSetId = setId == kNoSet - 1 ? 0 : static_cast<std::uint16_t>(setId + 1);
    return setId;
}

void FileListTransfer::Send(FileList* fileList, NetPeerInterface* sendingPeer, PlayerID recipient,
                            std::uint16_t setId, PacketPriority priority, std::uint8_t orderingChannel,
                            bool compressData)
{
    SendSet(fileList, sendingPeer, recipient, setId, priority, orderingChannel, compressData, false);
}

std::uint32_t FileListTransfer::SendReleasingData(FileList* fileList, NetPeerInterface* sendingPeer, PlayerID recipient,
                                         std::uint16_t setId, PacketPriority priority,
                                         std::uint8_t orderingChannel, bool compressData)
{
    return SendSet(fileList, sendingPeer, recipient, setId, priority, orderingChannel, compressData, true);
}

std::uint32_t FileListTransfer::SendSet(FileList* fileList, NetPeerInterface* sendingPeer, PlayerID recipient,
                               std::uint16_t setId, PacketPriority priority, std::uint8_t orderingChannel,
                               bool compressData, bool releaseData)
{
    if (!fileList || !sendingPeer)
        return 0;
    OutgoingSet set(sendingPeer, recipient, setId, priority, orderingChannel, compressData, releaseData);
    for (unsigned i = 0; i < fileList->fileList.Size(); ++i) {
        if (!set.Add(&fileList->fileList[i]))
            ReportLeftOut(fileList->fileList[i], setId);
    }
    set.SendHeader();
    set.SendFiles(std::numeric_limits<std::uint64_t>::max());
    return set.MessagesSent();
}

FileListTransfer::OutgoingSet::OutgoingSet(NetPeerInterface* peer, PlayerID recipient, std::uint16_t setId,
                                           PacketPriority priority, std::uint8_t orderingChannel, bool compress,
                                           bool releaseData)
    : peer(peer), recipient(recipient), setId(setId), priority(priority), orderingChannel(orderingChannel),
      compress(compress), releaseData(releaseData)
{
}

FileListTransfer::OutgoingSet::~OutgoingSet() = default;

bool FileListTransfer::OutgoingSet::Add(FileListEntry* entry, bool countData)
{
    // A name that would be cut, or data beyond what one message holds, would arrive as another file.
    if (std::strlen(entry->filename) >= static_cast<std::size_t>(kMaxFilenameChars) || entry->dataLength > kMaxFileBytes)
        return false;
    files.push_back(entry);
    // Each file's byte counts give its coded length once the set's tree is known.
    if (compress)
        byteCounts.emplace_back().fill(0);
    if (countData)
        Count(entry->data, entry->dataLength);
    return true;
}

void FileListTransfer::OutgoingSet::Count(const char* bytes, std::uint32_t length)
{
    if (!compress || byteCounts.empty())
        return;
    std::array<std::uint32_t, 256>& counts = byteCounts.back();
    for (std::uint32_t b = 0; b < length; ++b) {
        const auto value = static_cast<unsigned char>(bytes[b]);
        ++counts[value];
        ++frequencies[value];
    }
}

void FileListTransfer::OutgoingSet::SendHeader()
{
    // One tree for the whole set, from the byte counts of every file. Each file's coded length
    // is known from its codes before it is coded, so the header can carry the total.
    const auto fileCount = static_cast<std::uint32_t>(files.size());
    std::uint32_t totalCompressed = 0;
    std::uint32_t totalFinal = 0;
    compress = compress && fileCount > 0;
    if (compress) {
        tree.BuildFromFrequencies(frequencies);
        for (const std::array<std::uint32_t, 256>& counts : byteCounts) {
            std::uint64_t bits = 0;
            for (unsigned v = 0; v < 256; ++v)
                bits += std::uint64_t{counts[v]} * tree.CodeLength(static_cast<std::uint8_t>(v));
            bits = (bits + 7) / 8 * 8; // the coder pads to whole bytes
            // A file of rare bytes can code longer than it is; then the set goes uncompressed.
            if (bits / 8 > kMaxFileBytes) {
                compress = false;
                break;
            }
            codedBits.push_back(bits);
            totalCompressed += static_cast<std::uint32_t>(bits / 8);
        }
    }
    byteCounts.clear();
    byteCounts.shrink_to_fit();
    for (const FileListEntry* entry : files)
        totalFinal += entry->fileLength;

    BitStream header(64);
    header.Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(setId);
    header.Write(fileCount > 0);
    if (fileCount > 0) {
        header.Write(compress);
        if (compress)
            for (std::uint32_t count : frequencies)
                header.WritePacked(count);
        header.WritePacked(fileCount);
        header.WritePacked(totalFinal);
        if (compress)
            header.WritePacked(totalCompressed);
    }
    peer->Send(&header, priority, DELIVERY_RELIABLE_ORDERED, orderingChannel, recipient, false);
    ++messages;
}

std::uint64_t FileListTransfer::OutgoingSet::SendFiles(std::uint64_t budget)
{
    std::uint64_t worked = 0;
    while (next < files.size() && worked < budget) {
        FileListEntry& entry = *files[next];
        if (!message)
            BeginFile(entry);
        // A piece of the file, coded or copied where the last call stopped, into the message.
        const std::uint32_t left = entry.dataLength - bytesDone;
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, budget - worked));
        if (piece > 0) {
            if (compress)
                tree.EncodePiece(reinterpret_cast<const std::uint8_t*>(entry.data) + bytesDone, piece, message.get());
            else
                message->Write(entry.data + bytesDone, piece);
        }
        if (releaseData && piece > 0)
            releaseCodedPages(entry.data, bytesDone, bytesDone + piece);
        worked += piece;
        bytesDone += piece;
        if (piece < left)
            continue;
        // The coded length the header counted: whole bytes from the first coded bit.
        if (compress)
            tree.Pad(static_cast<int>(codedBits[next] - static_cast<std::uint64_t>(message->GetUsedBitCount() - codedFrom)),
                     message.get());
        worked += kFileWorkBytes > entry.dataLength ? kFileWorkBytes - entry.dataLength : 0;
        FinishFile(entry);
    }
    return worked;
}

bool FileListTransfer::OutgoingSet::Done() const
{
    return next >= files.size();
}

void FileListTransfer::OutgoingSet::BeginFile(const FileListEntry& entry)
{
    const auto index = static_cast<std::uint32_t>(next);
    const std::uint64_t bodyBytes = compress ? codedBits[index] / 8 : entry.dataLength;
    // Room for the whole message at once, in a block the peer can take as it is: a large message
    // is never copied, neither to grow nor to be handed over.
    const auto capacity = static_cast<unsigned>(std::min<std::uint64_t>(bodyBytes + kHeaderRoomBytes, kMaxFileMessageBytes));
    messageBytes.reset(new char[capacity]);
    message = std::make_unique<BitStream>(messageBytes.get(), capacity, false);
    message->RewindWrite();
    message->Write(static_cast<std::uint8_t>(ID_FILE_LIST_TRANSFER_FILE));
    message->Write(entry.context);
    message->Write(setId);
    message->WritePacked(index);
    message->WritePacked(entry.dataLength);
    if (compress)
        message->WritePacked(static_cast<std::uint32_t>(codedBits[index]));
    StringCompressor::Instance()->EncodeString(entry.filename, kMaxFilenameChars, message.get(), 0);
    codedFrom = message->GetUsedBitCount();
    bytesDone = 0;
}

void FileListTransfer::OutgoingSet::FinishFile(FileListEntry& entry)
{
    if (releaseData)
        releaseEntryData(entry);
    const int bits = message->GetUsedBitCount();
    message.reset();
    peer->SendTakingBuffer(messageBytes.release(), bits, priority, DELIVERY_RELIABLE_ORDERED, orderingChannel,
                           recipient, false);
    ++messages;
    ++next;
}

void FileListTransfer::Clear()
{
    DropReceiversIf([](const FileListReceiver&) { return true; });
}

void FileListTransfer::OnAdded(NetPeerInterface* attachedPeer)
{
    if (!attachedPeer)
        return;
    if (!IsAttached(attachedPeer))
        peers.push_back(attachedPeer);
    peer = attachedPeer;
    // Sets still open on this peer from before a detach get their senders' raises back, while the
    // connections they were set up on last (a set whose peer names no connections stays).
    DropReceiversIf(
        [&](const FileListReceiver& r) { return r.peer == attachedPeer && r.connection != 0 && LinkEnded(r); });
    for (unsigned i = 0; i < receivers.Size(); ++i) {
        FileListReceiver& r = *receivers[i];
        if (r.peer == attachedPeer && !r.raise && !r.empty)
            r.raise = attachedPeer->RaiseReliabilityCapsFor(r.sender, CapsForFiles());
    }
}

void FileListTransfer::OnRemoved(NetPeerInterface* detachedPeer)
{
    if (!IsAttached(detachedPeer))
        return;
    for (unsigned i = 0; i < receivers.Size(); ++i)
        if (receivers[i]->peer == detachedPeer)
            LowerCaps(*receivers[i]);
    peers.erase(std::find(peers.begin(), peers.end(), detachedPeer));
    if (peer == detachedPeer)
        peer = peers.empty() ? nullptr : peers.back();
}

bool FileListTransfer::IsAttached(const NetPeerInterface* somePeer) const
{
    return somePeer && std::find(peers.begin(), peers.end(), somePeer) != peers.end();
}

bool FileListTransfer::LinkEnded(const FileListReceiver& receiver) const
{
    // A peer that names no connections has every notice about the sender taken as the set's own.
    return receiver.connection == 0 || receiver.peer->GetConnectionId(receiver.sender) != receiver.connection;
}

ReliabilityCaps FileListTransfer::CapsForFiles()
{
    // Room for two of the largest file messages at once: the next file's first parts arrive while
    // the last parts of one are still being resent, and a file that completes before an earlier
    // message is held until that one arrives. Parts are counted at a payload of at least 384
    // bytes, what any datagram size of 400 bytes or more gives.
    constexpr std::size_t kBytes = std::size_t{2} * kMaxFileMessageBytes;
    ReliabilityCaps raise{};
    raise.maxHeldOrderedMessages = 0;
    raise.maxHeldOrderedBytes = kBytes;
    raise.maxReassemblyParts = kBytes / 384;
    raise.maxReassemblyBytes = kBytes;
    raise.maxPendingAckRanges = 0;
    return raise;
}

void FileListTransfer::LowerCaps(FileListReceiver& receiver)
{
    // A raise on a connection that has ended, or on a peer this transfer left, is gone already.
    if (receiver.raise && IsAttached(receiver.peer))
        receiver.peer->LowerReliabilityCapsFor(receiver.sender, receiver.raise);
    receiver.raise = 0;
}

void FileListTransfer::ReportLeftOut(const FileListEntry& entry, std::uint16_t setId)
{
    if (std::strlen(entry.filename) >= static_cast<std::size_t>(kMaxFilenameChars))
        Log("FileListTransfer: \"%.64s...\" left out of set %u: its name is longer than %d characters",
            entry.filename, unsigned{setId}, kMaxFilenameChars - 1);
    else
        Log("FileListTransfer: \"%s\" left out of set %u: %u bytes, more than the %u a set carries", entry.filename,
            unsigned{setId}, entry.dataLength, kMaxFileBytes);
}

void FileListTransfer::Log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteLogLine(logFunction, format, arguments);
    va_end(arguments);
}

void FileListTransfer::Update(NetPeerInterface*)
{
    DropClosedLinks();
}

PluginReceiveResult FileListTransfer::OnReceive(NetPeerInterface* from, Packet* packet)
{
    DropClosedLinks();
    if (!packet || packet->length == 0)
        return PLUGIN_PASS;
    switch (packet->data[0]) {
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        // The notice may be about an earlier connection from that address than the sets' own.
        DropEndedSetsOf(packet->playerId, from);
        return PLUGIN_PASS;
    case ID_FILE_LIST_TRANSFER_HEADER:
        OnHeader(from, packet);
        return PLUGIN_DROP;
    case ID_FILE_LIST_TRANSFER_FILE:
        OnFile(from, packet, false);
        return PLUGIN_DROP;
    case ID_SPLIT_MESSAGE_PROGRESS:
        if (packet->length > kProgressHeaderBytes && packet->data[kProgressHeaderBytes] == ID_FILE_LIST_TRANSFER_FILE) {
            OnFile(from, packet, true);
            return PLUGIN_DROP;
        }
        return PLUGIN_PASS;
    default:
        return PLUGIN_PASS;
    }
}

void FileListTransfer::OnPeerStopping(NetPeerInterface* stopping)
{
    // Every connection of that peer ends.
    DropReceiversIf([&](const FileListReceiver& r) { return r.peer == stopping; });
}

void FileListTransfer::OnLinkClosed(NetPeerInterface*, PlayerID playerId)
{
    closedLinks.Push(playerId);
}

void FileListTransfer::OnHeader(NetPeerInterface* from, Packet* packet)
{
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    std::uint16_t setId = 0;
    if (!in.Read(setId))
        return;
    FileListReceiver* receiver = ReceiverFor(setId, from, packet->playerId);
    if (!receiver)
        return;
    bool hasFiles = false;
    if (!in.Read(hasFiles))
        return;
    if (!hasFiles) {
        // The set stays announced, but no file of it is coming: its sender's raise ends here.
        receiver->empty = true;
        LowerCaps(*receiver);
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

void FileListTransfer::OnFile(NetPeerInterface* from, Packet* packet, bool progressOnly)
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
    FileListReceiver* receiver = ReceiverFor(setId, from, packet->playerId);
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
    // One character more than a name may hold shows a name that is too long: it would be cut
    // into the name of another file, so it is refused and the file reported without a name.
    char name[kMaxFilenameChars + 1];
    if (!StringCompressor::Instance()->DecodeString(name, kMaxFilenameChars + 1, &in, 0))
        return;
    const bool nameRefused = std::strlen(name) >= static_cast<std::size_t>(kMaxFilenameChars);
    if (nameRefused)
        name[0] = '\0';

    FileListTransferCBInterface* handler = receiver->handler;
    if (progressOnly) {
        handler->OnDownloadProgress(fileIndex, name, compressedLength, dataLength, setId, receiver->setCount,
                                    receiver->setCompressedBytes, receiver->setFinalBytes, context, partsReceived,
                                    partsTotal, firstPartLength);
        return;
    }

    const std::uint32_t setCount = receiver->setCount;
    if (nameRefused) {
        handler->OnFileReceived(fileIndex, name, nullptr, compressedLength, dataLength, setId, setCount,
                                receiver->setCompressedBytes, receiver->setFinalBytes, context);
        DropIfLast(setId, receiver, fileIndex);
        return;
    }
    // Lengths are checked against what the message holds before anything is allocated: every
    // code is at least one bit long, so a file never decodes to more bytes than it has bits.
    const auto bitsLeft = static_cast<std::uint32_t>(std::max(in.GetBitsRemaining(), 0));
    if (compressed ? (codedBits > bitsLeft || dataLength > codedBits) : dataLength > bitsLeft / 8)
        return;
    std::unique_ptr<char[]> decoded;
    const char* data = nullptr;
    if (compressed) {
        decoded.reset(new char[std::max<std::uint32_t>(dataLength, 1)]);
        if (receiver->tree->Decode(&in, codedBits, reinterpret_cast<std::uint8_t*>(decoded.get()), dataLength) != dataLength)
            return;
        data = decoded.get();
        // The message is dropped after this anyway: freed now, the file is held once, not beside
        // its coded form, while the handler writes it.
        if (packet->separateData) {
            delete[] packet->data;
            packet->data = nullptr;
            packet->length = packet->bitCount = 0;
        }
    } else {
        // The contents are moved to whole bytes where they lie in the message, not copied: a
        // large file is then held once, in the message.
        data = alignInPlace(packet->data, static_cast<std::uint32_t>(in.GetReadPosition()), dataLength);
    }
    handler->OnFileReceived(fileIndex, name, data, compressedLength, dataLength, setId, setCount,
                            receiver->setCompressedBytes, receiver->setFinalBytes, context);
    DropIfLast(setId, receiver, fileIndex);
}

void FileListTransfer::DropIfLast(std::uint16_t setId, const FileListReceiver* receiver, std::uint32_t fileIndex)
{
    // The handler may have dropped or replaced the set itself.
    if (receivers.Has(setId) && receivers.Get(setId) == receiver &&
        static_cast<std::uint64_t>(fileIndex) + 1 == receiver->setCount)
        DropReceiver(setId);
}

FileListTransfer::FileListReceiver* FileListTransfer::ReceiverFor(std::uint16_t setId, const NetPeerInterface* from,
                                                                  PlayerID sender)
{
    if (!receivers.Has(setId))
        return nullptr;
    FileListReceiver* receiver = receivers.Get(setId);
    return receiver->peer == from && receiver->sender == sender ? receiver : nullptr;
}

void FileListTransfer::DropReceiver(std::uint16_t setId)
{
    if (!receivers.Has(setId))
        return;
    FileListReceiver* receiver = receivers.Pop(setId);
    LowerCaps(*receiver);
    if (receiver->ownsHandler)
        delete receiver->handler;
    delete receiver;
}

void FileListTransfer::DropReceiversIf(const std::function<bool(const FileListReceiver&)>& drop)
{
    // From the back, so that no removal moves the part of the map still to be looked at.
    for (unsigned i = receivers.Size(); i-- > 0;)
        if (drop(*receivers[i]))
            DropReceiver(receivers.GetKeyAtIndex(i));
}

void FileListTransfer::DropEndedSetsOf(PlayerID sender, const NetPeerInterface* onPeer)
{
    DropReceiversIf([&](const FileListReceiver& r) {
        return r.sender == sender && (onPeer ? r.peer == onPeer : IsAttached(r.peer)) && LinkEnded(r);
    });
}

void FileListTransfer::DropClosedLinks()
{
    const std::vector<PlayerID> closed = closedLinks.Take();
    for (PlayerID sender : closed)
        DropEndedSetsOf(sender, nullptr);
}

} // namespace Net
