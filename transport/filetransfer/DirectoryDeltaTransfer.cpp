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

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace Net {

namespace {

// Runs both ends of a folder update. RequestDownload lists the digests of the local files, sets up
// a receive set and sends a request; OnDownloadRequest at the other end compares that list with
// availableUploads and queues an Answer holding the names that differ. An answer moves from
// waiting to preparing in StartAnswers, is read and sent piece by piece by PrepareAnswer from
// Update, and then stays in inFlight until AnswerHasLeft sees the send queues drained. The three
// stages share the limits on waiting answers, bytes in flight and work per call. A peer and a
// FileListTransfer must be set before either end does anything.
bool endsInSlash(const std::string& text)
{
    return !text.empty() && IsSlash(text.back());
}

// A folder as GetDelta compares it: without case, either separator, no final separator.
std::string folderKey(const char* folder)
{
    // A null folder counts as the empty one. For example "Maps\Old/" and "maps/old" both give
    // "maps/old", so two spellings of one folder share a single waiting answer.
    std::string key = folder ? folder : "";
    for (char& c : key)
        c = IsSlash(c) ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

// Messages the reliability layer has taken for a system so far.
std::uint32_t messagesQueued(const TransportStatistics& s)
{
    return s.unsplitMessages + s.splitMessages;
}

std::uint32_t messagesWaiting(const TransportStatistics& s)
{
    std::uint32_t n = 0;
    for (std::uint32_t count : s.messagesInSendBuffer)
        n += count;
    return n;
}

} // namespace

DirectoryDeltaTransfer::DirectoryDeltaTransfer() : availableUploads(new FileList) {}

DirectoryDeltaTransfer::~DirectoryDeltaTransfer()
{
    // Detaching comes first, while the members are still alive, in case a peer calls back into
    // this object during it.
    DetachFromPeers();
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
    // Two places are kept for the added separator and the terminator. A text of 600 characters is
    // cut to 510, the '/' goes to index 510 and the terminator to 511, the last place of the 512.
    // A longer path is therefore cut without notice, not refused.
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

void DirectoryDeltaTransfer::SetAnswerLimits(std::size_t maxWaiting, std::uint64_t maxBytes)
{
    maxWaitingAnswers = maxWaiting;
    maxBytesInFlight = maxBytes;
}

void DirectoryDeltaTransfer::SetAnswerWorkPerCall(std::uint64_t bytes)
{
    // At least one byte, since with 0 the loop in PrepareAnswer would never run and an answer with
    // files would never finish.
    answerWorkPerCall = std::max<std::uint64_t>(bytes, 1);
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
    // Only digests are taken, the same mode AddUploads uses, because GetDelta treats entries with
    // data of different lengths as different. The result is not checked: an output folder that
    // does not exist yet gives an empty list, which asks for everything offered.
    present.AddDirectory(base, outputSubdir.c_str(), true, false, true, 0);

    auto* callback = new DDTCallback;
    callback->subdirectory = subdir;
    // The length counts the separator whether or not the caller wrote it: "maps" and "maps/" both
    // give 5, and an empty folder gives 0.
    callback->subdirLength = subdir.empty() ? 0 : static_cast<int>(subdir.size() + (endsInSlash(subdir) ? 0 : 1));
    callback->outputPath = std::string(base) + outputSubdir;
    if (!callback->outputPath.empty() && !endsInSlash(callback->outputPath))
        callback->outputPath += '/';
    callback->userHandler = userHandler;

    const std::uint16_t setId = fileListTransfer->SetupReceive(callback, true, host);
    // Without a set nothing took the callback over, so it is deleted here, and no request goes out
    // that would be answered under an unknown set.
    if (setId == FileListTransfer::kNoSet) {
        delete callback;
        return setId;
    }
    BitStream request(256);
    // The order of these fields is the message format: OnDownloadRequest skips the identifier byte
    // and then reads the set id, the offered folder, the output folder and the file list. A change
    // here needs the same change there.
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
    // Answers go on where they stopped when attached to the same peer again; another peer's
    // systems never asked for them.
    if (attachedPeer != answersPeer)
        DropAnswers();
    peer = answersPeer = attachedPeer;
}

void DirectoryDeltaTransfer::OnRemoved(NetPeerInterface* detachedPeer)
{
    // A peer that let go of this plugin, or ended, is never reached from it again.
    if (peer == detachedPeer)
        peer = nullptr;
}

void DirectoryDeltaTransfer::Update(NetPeerInterface*)
{
    // Finished answers are cleared and a new one may start before the work below, so an answer
    // started in this call also gets its first share of reading in it.
    StartAnswers();
    if (preparing && PrepareAnswer(*preparing)) {
        inFlight.push_back(std::move(*preparing));
        preparing.reset();
    }
}

PluginReceiveResult DirectoryDeltaTransfer::OnReceive(NetPeerInterface*, Packet* packet)
{
    if (!packet || packet->length == 0 || packet->data[0] != ID_DDT_DOWNLOAD_REQUEST)
        return PLUGIN_PASS;
    // The message is consumed here even when the request turns out unreadable or is ignored for
    // lack of room.
    OnDownloadRequest(packet);
    return PLUGIN_DROP;
}

void DirectoryDeltaTransfer::OnPeerStopping(NetPeerInterface*)
{
    DropAnswers();
}

void DirectoryDeltaTransfer::DropAnswers()
{
    waiting.clear();
    preparing.reset();
    inFlight.clear();
}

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
    // The answer holds names and lengths only, so a waiting answer costs little memory however
    // large its files are; the contents are read once it is being prepared.
    Answer answer;
    answer.requester = packet->playerId;
    answer.setId = setId;
    answer.folder = folderKey(subdirectory);
    answer.files = std::make_unique<FileList>();
    availableUploads->GetDelta(&theirs, answer.files.get(), subdirectory, outputSubdirectory);
    // GetDelta fills in the offered lengths without contents, and their sum is what StartAnswers
    // weighs against the byte budget.
    for (unsigned i = 0; i < answer.files->fileList.Size(); ++i)
        answer.bytes += answer.files->fileList[i].fileLength;

    const auto same = std::find_if(waiting.begin(), waiting.end(), [&](const Answer& other) {
        return other.requester == answer.requester && other.folder == answer.folder;
    });
    // A replacement takes over the old request's place in the queue and is allowed even when the
    // queue is full, as it does not make it longer.
    if (same != waiting.end())
        *same = std::move(answer);
    else if (waiting.size() < maxWaitingAnswers)
        waiting.push_back(std::move(answer));
    StartAnswers();
}

bool DirectoryDeltaTransfer::AnswerHasLeft(const Answer& answer)
{
    const TransportStatistics* statistics = peer->GetTrafficStatistics(answer.requester);
    if (!statistics)
        return true; // no longer connected: nothing of it is queued
    // Its messages have reached the layer (they were queued after the count was taken) and
    // nothing is left in the layer's send queues.
    return messagesQueued(*statistics) - answer.messagesBefore >= answer.messages &&
           messagesWaiting(*statistics) == 0;
}

void DirectoryDeltaTransfer::StartAnswers()
{
    if (!peer || !fileListTransfer)
        return;
    std::uint64_t bytesInFlight = 0;
    for (auto it = inFlight.begin(); it != inFlight.end();) {
        if (AnswerHasLeft(*it)) {
            it = inFlight.erase(it);
        } else {
            bytesInFlight += it->bytes;
            ++it;
        }
    }
    // An answer whose requester has gone is given up halfway; dropping it also closes the file
    // being read and frees what was loaded.
    if (preparing && peer->GetIndexFromPlayerID(preparing->requester) == -1)
        preparing.reset();
    if (preparing)
        return; // one answer is prepared at a time
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (peer->GetIndexFromPlayerID(it->requester) == -1) {
            it = waiting.erase(it);
            continue;
        }
        const bool systemBusy = std::any_of(inFlight.begin(), inFlight.end(),
                                            [&](const Answer& other) { return other.requester == it->requester; });
        // The first condition lets an answer larger than the whole budget go out alone instead of
        // waiting forever. With a budget of 256 MB and 200 MB in flight, a waiting answer of 100
        // MB is passed over, while a later one of 50 MB to another system can start.
        const bool fits = inFlight.empty() || bytesInFlight + it->bytes <= maxBytesInFlight;
        if (systemBusy || !fits) {
            ++it;
            continue;
        }
        // The answer is moved out before its slot is erased, and the set is then built from the
        // moved copy. The erase invalidates the iterator, so the loop must end here.
        preparing = std::make_unique<Answer>(std::move(*it));
        waiting.erase(it);
        preparing->set = std::make_unique<FileListTransfer::OutgoingSet>(peer, preparing->requester, preparing->setId,
                                                                         priority, orderingChannel, true, true);
        return;
    }
}

bool DirectoryDeltaTransfer::PrepareAnswer(Answer& answer)
{
    // Files are read, and counted for the set's coding, before the header can go.
    FileList& files = *answer.files;
    std::uint64_t worked = 0;
    // With the default share of 262144 bytes, a file of 614400 bytes takes pieces of 262144,
    // 262144 and 90112 bytes over three calls. Each file also costs a fixed amount, so that many
    // tiny or missing files cannot make one call long.
    while (answer.filesRead < files.fileList.Size() && worked < answerWorkPerCall) {
        if (!answer.reading && !OpenNextFile(answer)) {
            ++answer.filesRead;
            worked += FileListTransfer::kFileWorkBytes;
            continue;
        }
        FileListEntry& entry = files.fileList[answer.filesRead];
        char* at = entry.data + answer.bytesRead;
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(entry.dataLength - answer.bytesRead, answerWorkPerCall - worked));
        // An empty file has no buffer and a piece of 0, so the read is skipped and the file counts
        // as finished straight away.
        const auto read = static_cast<std::uint32_t>(piece > 0 ? std::fread(at, 1, piece, answer.reading.get()) : 0);
        answer.set->Count(at, read);
        answer.bytesRead += read;
        worked += read;
        if (read == piece && answer.bytesRead < entry.dataLength)
            continue;
        // Read whole, or up to where a file that shrank since it was opened ends.
        entry.dataLength = entry.fileLength = answer.bytesRead;
        answer.reading.reset();
        answer.bytesRead = 0;
        ++answer.filesRead;
        worked += FileListTransfer::kFileWorkBytes;
    }
    // The fixed cost per file can push the work past the share even after the last file. Leaving
    // here then keeps the subtraction passed to SendFiles from wrapping round to a huge number;
    // the header goes out in the next call.
    if (answer.filesRead < files.fileList.Size() || worked >= answerWorkPerCall)
        return false;
    if (!answer.headerSent) {
        // The count is taken before the header is queued, so that the header is among the messages
        // AnswerHasLeft waits for.
        const TransportStatistics* statistics = peer->GetTrafficStatistics(answer.requester);
        answer.messagesBefore = statistics ? messagesQueued(*statistics) : 0;
        answer.set->SendHeader();
        answer.headerSent = true;
    }
    answer.set->SendFiles(answerWorkPerCall - worked);
    if (!answer.set->Done())
        return false;
    // The number is read before the set is destroyed, as AnswerHasLeft needs it after that.
    answer.messages = answer.set->MessagesSent();
    answer.set.reset();
    return true;
}

bool DirectoryDeltaTransfer::OpenNextFile(Answer& answer)
{
    // A file that vanished since it was offered, or one a set cannot carry, is left out.
    FileListEntry& entry = answer.files->fileList[answer.filesRead];
    std::uint32_t length = 0;
    // Offered names are relative to the application directory and are joined to it as it is now,
    // so changing that directory after AddUploads makes these names lead elsewhere.
    std::FILE* file = OpenFileToRead((std::string(applicationDirectory) + entry.filename).c_str(), &length);
    if (!file)
        return false;
    answer.reading.reset(file);
    delete[] entry.data;
    entry.data = nullptr;
    entry.dataLength = entry.fileLength = length;
    // The length is filled in before the set is asked, and the buffer is allocated only once the
    // set has accepted the file, so a refused file costs no memory.
    if (!answer.set->Add(&entry, false)) {
        fileListTransfer->ReportLeftOut(entry, answer.setId);
        entry.dataLength = 0;
        answer.reading.reset();
        return false;
    }
    // Each file's contents are freed as its message is queued, so the answer is held about once.
    entry.data = length > 0 ? new char[length] : nullptr;
    return true;
}

} // namespace Net
