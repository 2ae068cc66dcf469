#pragma once
// A large file made in memory, checked where it arrives without a copy, and the process's peak
// memory: shared by the long transfer test and the transfer benchmark.
#include "transport/filetransfer/FileList.h"

#include <cstdint>
#include <fstream>
#include <string>

inline char largeFileByte(std::size_t i)
{
    return static_cast<char>(i * 131 + (i >> 9) * 7 + (i >> 17));
}

// Adds "big.bin" of length bytes, made in place (never held twice).
inline void addLargeFile(Net::FileList& list, std::uint32_t length)
{
    list.AddFile("big.bin", nullptr, 0, 0, 0);
    Net::FileListEntry& entry = list.fileList[list.fileList.Size() - 1];
    entry.data = new char[length];
    for (std::size_t i = 0; i < length; ++i)
        entry.data[i] = largeFileByte(i);
    entry.dataLength = entry.fileLength = length;
}

inline bool isLargeFile(const char* data, std::uint32_t length)
{
    for (std::size_t i = 0; data && i < length; ++i)
        if (data[i] != largeFileByte(i))
            return false;
    return data != nullptr;
}

// The process's peak resident memory in bytes.
inline std::uint64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
