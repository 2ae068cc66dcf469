// The plugin that brings a folder up to date with one another system offers.
#pragma once
#include "FileListTransfer.h"
#include "transport/PacketPriority.h"
#include "transport/PlayerID.h"
#include "transport/PluginInterface.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

struct Packet;

namespace Net {

class FileList;
class FileListTransferCBInterface;

// Brings a folder on one system up to date with a tree another system offers: the requester
// sends the digests of what it has, the offerer answers through a FileListTransfer with the
// files that are missing or different. One object can offer and request at once.
//
// Answers go out one after another: an answer starts once the one before to that system has
// left the send queue, and only while the answers in flight stay within a byte budget (one answer
// always may). Each system has at most one answer waiting per folder it asks for: a new request
// for the same folder replaces the waiting one, whose set is then never answered. Past the limit
// of waiting answers, further requests are ignored.
//
// Answering never holds up the program's loop: a request is only compared with the offer when it
// arrives, and each Update reads, codes and queues about a set number of bytes of the answer that
// is being prepared (SetAnswerWorkPerCall), a large file in pieces over several calls.
class DirectoryDeltaTransfer final : public PluginInterface {
public:
    static constexpr int kMaxDirectoryChars = 512;
    static constexpr int kMaxRequestTextChars = 256;
    static constexpr std::size_t kDefaultMaxWaitingAnswers = 64;
    static constexpr std::uint64_t kDefaultMaxBytesInFlight = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kDefaultAnswerWorkPerCall = std::uint64_t{256} << 10;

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
    // What requests from other systems may make this one hold: answers waiting to start, and the
    // bytes of the answers in the send queues.
    void SetAnswerLimits(std::size_t maxWaitingAnswers, std::uint64_t maxBytesInFlight);
    std::size_t GetWaitingAnswerCount() const { return waiting.size(); }
    // About how many bytes one Update reads and codes for answers (at least 1).
    void SetAnswerWorkPerCall(std::uint64_t bytes);
    // The set id the answer will come under, or 0xFFFF when host is not connected (or no
    // FileListTransfer is set).
    std::uint16_t RequestDownload(const char* subdirectory, const char* outputSubdirectory,
                                  bool prependApplicationDirectory, PlayerID host,
                                  FileListTransferCBInterface* userHandler, PacketPriority requestPriority,
                                  std::uint8_t requestOrderingChannel);

    // Detached, it answers nothing and asks nothing; attached to the same peer again, the
    // answers it was preparing go on.
    void OnAdded(NetPeerInterface* peer) override;
    void OnRemoved(NetPeerInterface* peer) override;
    void Update(NetPeerInterface* peer) override;
    PluginReceiveResult OnReceive(NetPeerInterface* peer, Packet* packet) override;
    void OnPeerStopping(NetPeerInterface* peer) override;

private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // An answer's files (names and lengths; contents are read while it is prepared).
    struct Answer {
        PlayerID requester{};
        std::uint16_t setId = 0;
        std::string folder; // the folder asked for, as compared: lower case, '/' separators
        std::unique_ptr<FileList> files;
        std::uint64_t bytes = 0;
        std::unique_ptr<FileListTransfer::OutgoingSet> set; // while it is prepared
        unsigned filesRead = 0;
        std::unique_ptr<std::FILE, CloseFile> reading; // the file being read, when one is
        std::uint32_t bytesRead = 0;                    // of that file
        bool headerSent = false;
        std::uint32_t messagesBefore = 0; // the system's queued-message count when it started
        std::uint32_t messages = 0;       // how many it queued
    };

    void OnDownloadRequest(Packet* packet);
    void StartAnswers();
    // One call's share of the answer being prepared; true once all of it is queued.
    bool PrepareAnswer(Answer& answer);
    // Opens the answer's next file and adds it to the set; false when it is left out.
    bool OpenNextFile(Answer& answer);
    bool AnswerHasLeft(const Answer& answer);
    void DropAnswers();

    char applicationDirectory[kMaxDirectoryChars] = {};
    FileListTransfer* fileListTransfer = nullptr;
    FileList* availableUploads;
    NetPeerInterface* peer = nullptr;
    NetPeerInterface* answersPeer = nullptr; // the peer the answers held are for
    PacketPriority priority = PRIORITY_HIGH;
    std::uint8_t orderingChannel = 0;
    std::deque<Answer> waiting;
    std::unique_ptr<Answer> preparing;
    std::deque<Answer> inFlight;
    std::size_t maxWaitingAnswers = kDefaultMaxWaitingAnswers;
    std::uint64_t maxBytesInFlight = kDefaultMaxBytesInFlight;
    std::uint64_t answerWorkPerCall = kDefaultAnswerWorkPerCall;
};

} // namespace Net
