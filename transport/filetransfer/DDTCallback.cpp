// DDTCallback: where a downloaded file may go, writing it, and telling the user's handler.
#include "DDTCallback.h"

#include "FileList.h"

namespace Net {

// Maps the name of a downloaded file to a place below outputPath, writes the file there and passes
// the events on to userHandler. Both callbacks judge names through NameBelowOutput, which strips
// the expected subdirectory and checks the rest. A refused name does not silence the handler: it
// is still called, with an empty path.
const char* DDTCallback::NameBelowOutput(const char* filename) const
{
    if (!filename)
        return nullptr;
    const int prefix = FolderPrefixLength(filename, subdirectory.c_str());
    // The matched prefix must be exactly subdirLength long, so that field has to stay in step with
    // subdirectory. With a length of 5, the name continues at its sixth character.
    if (prefix < 0 || prefix != subdirLength)
        return nullptr;
    const char* rest = filename + prefix;
    // The result points into filename and lives no longer than it does.
    return IsSafeRelativePath(rest) ? rest : nullptr;
}

std::string DDTCallback::OutputPathFor(const char* filename) const
{
    const char* rest = NameBelowOutput(filename);
    return rest ? PathBelow(outputPath.c_str(), rest) : std::string();
}

void DDTCallback::OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data,
                                 std::uint32_t compressedLength, std::uint32_t finalLength, std::uint16_t setId,
                                 std::uint32_t setCount, std::uint32_t setCompressedBytes,
                                 std::uint32_t setFinalBytes, std::uint8_t context)
{
    std::string path;
    // Null data skips the write and leaves the path empty, just as a refused name does.
    const char* rest = data ? NameBelowOutput(filename) : nullptr;
    // A file of no bytes is written as an empty file, never as a folder of its name.
    if (rest)
        path = WriteFileBelow(outputPath.c_str(), rest, data, finalLength);
    // Called after the write, with the path WriteFileBelow returned. The path belongs to this
    // call, so a handler that needs it later must copy it.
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
    // Works out the path without writing anything.
    const std::string path = OutputPathFor(filename);
    if (userHandler)
        userHandler->OnDownloadProgress(fileIndex, path.c_str(), compressedLength, finalLength, setId, setCount,
                                        setCompressedBytes, setFinalBytes, context, partsReceived, partsTotal,
                                        firstPartLength);
}

} // namespace Net
