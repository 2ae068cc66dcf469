// DDTCallback: where a downloaded file may go, writing it, and telling the user's handler.
#include "DDTCallback.h"

#include "FileList.h"

namespace Net {

std::string DDTCallback::OutputPathFor(const char* filename) const
{
    if (!filename)
        return {};
    const int prefix = FolderPrefixLength(filename, subdirectory.c_str());
    if (prefix < 0 || prefix != subdirLength)
        return {};
    const char* rest = filename + prefix;
    if (!IsSafeRelativePath(rest))
        return {};
    return outputPath + rest;
}

void DDTCallback::OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data,
                                 std::uint32_t compressedLength, std::uint32_t finalLength, std::uint16_t setId,
                                 std::uint32_t setCount, std::uint32_t setCompressedBytes,
                                 std::uint32_t setFinalBytes, std::uint8_t context)
{
    std::string path;
    if (filename && data) {
        path = OutputPathFor(filename);
        // A file of no bytes is written as an empty file, never as a folder of its name.
        if (!path.empty() && !WriteFileCreatingDirectories(path.c_str(), data, finalLength, true))
            path.clear();
    }
    if (userHandler)
        userHandler->OnFileReceived(fileIndex, path.c_str(), data, compressedLength, finalLength, setId, setCount,
                                    setCompressedBytes, setFinalBytes, context);
}

void DDTCallback::OnDownloadProgress(std::uint32_t fileIndex, const char* filename, std::uint32_t compressedLength,
                                     std::uint32_t finalLength, std::uint16_t setId, std::uint32_t setCount,
                                     std::uint32_t setCompressedBytes, std::uint32_t setFinalBytes,
                                     std::uint8_t context, std::uint32_t partsReceived, std::uint32_t partsTotal,
                                     std::uint32_t firstPartLength)
{
    const std::string path = OutputPathFor(filename);
    if (userHandler)
        userHandler->OnDownloadProgress(fileIndex, path.c_str(), compressedLength, finalLength, setId, setCount,
                                        setCompressedBytes, setFinalBytes, context, partsReceived, partsTotal,
                                        firstPartLength);
}

} // namespace Net
