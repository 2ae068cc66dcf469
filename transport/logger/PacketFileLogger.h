// The packet logger that writes into a CSV file.
#pragma once
#include "logger/PacketLogger.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace Net {

// Writes the packet lines into a new CSV file in the working directory, named after the uptime
// at which the logger was added. An existing file is never overwritten: the next free number is
// taken instead.
class PacketFileLogger final : public PacketLogger {
public:
    PacketFileLogger() = default;
    ~PacketFileLogger() override;

    void OnAdded(NetPeerInterface* peer) override;
    void WriteLine(const char* text) override;

    // The file's name, empty while none is open.
    std::string GetFileName() const;

private:
    // The user's thread opens the file while the update thread may already write lines.
    mutable std::mutex fileMutex;
    std::FILE* file = nullptr;
    std::string fileName;
};

} // namespace Net
