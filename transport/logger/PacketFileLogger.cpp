// PacketFileLogger: choosing a free file name and writing lines to the file.
#include "logger/PacketFileLogger.h"

#include "Clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Net {

namespace {

// Names tried after the first one is taken, before giving up.
constexpr unsigned kNameAttempts = 1000;

} // namespace

PacketFileLogger::~PacketFileLogger()
{
    DetachFromPeers();
    if (file)
        std::fclose(file);
}

void PacketFileLogger::OnAdded(NetPeerInterface* newPeer)
{
    PacketLogger::OnAdded(newPeer);
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        if (file)
            return; // added again: keep writing the file it has
        const NetTime start = GetUptimeMs();
        for (unsigned attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
            const std::string name = "PacketLog" + std::to_string(static_cast<int>(start + attempt)) + ".csv";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return; // no file, no lines
            }
            file = ::fdopen(fd, "w");
            if (!file) {
                ::close(fd);
                return;
            }
            fileName = name;
        }
        if (!file)
            return;
    }
    WriteHeader();
}

void PacketFileLogger::WriteLine(const char* text)
{
    std::lock_guard<std::mutex> lock(fileMutex);
    if (!file || !text)
        return;
    std::fputs(text, file);
    std::fflush(file); // readable while the peer runs, complete if the program dies
}

std::string PacketFileLogger::GetFileName() const
{
    std::lock_guard<std::mutex> lock(fileMutex);
    return fileName;
}

} // namespace Net
