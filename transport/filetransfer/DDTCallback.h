// The handler that writes the files of a directory download to disk.
#pragma once
#include "FileListTransferCBInterface.h"

#include <string>

namespace Net {

// Writes the files of one directory download below its output folder, then tells the user's
// handler the path each was written to. A name that does not begin with the requested folder,
// that would leave the output folder or whose way below it passes a link, is not written, and the
// user's handler gets an empty path for it; so does a file that could not be written.
class DDTCallback : public FileListTransferCBInterface {
public:
    void OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data,
                        std::uint32_t compressedLength, std::uint32_t finalLength, std::uint16_t setId,
                        std::uint32_t setCount, std::uint32_t setCompressedBytes, std::uint32_t setFinalBytes,
                        std::uint8_t context) override;
    void OnDownloadProgress(std::uint32_t fileIndex, const char* filename, std::uint32_t compressedLength,
                            std::uint32_t finalLength, std::uint16_t setId, std::uint32_t setCount,
                            std::uint32_t setCompressedBytes, std::uint32_t setFinalBytes, std::uint8_t context,
                            std::uint32_t partsReceived, std::uint32_t partsTotal,
                            std::uint32_t firstPartLength) override;

    // Where a received name goes, or empty when it must not be written.
    std::string OutputPathFor(const char* filename) const;
    // The part of a received name below the output folder, or null when it must not be written.
    const char* NameBelowOutput(const char* filename) const;

    int subdirLength = 0;
    std::string subdirectory; // the folder asked for: received names must begin with it
    std::string outputPath;   // empty, or ends in '/'
    FileListTransferCBInterface* userHandler = nullptr;
};

} // namespace Net
