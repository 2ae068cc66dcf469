// The handler interface that receives the files of one announced set.
#pragma once
#include <cstdint>

namespace Net {

// Where the files of one announced set go. Data and names belong to the caller and live only
// for the call.
class FileListTransferCBInterface {
public:
    // Virtual so that a handler the transfer owns is destroyed as what it is.
    virtual ~FileListTransferCBInterface() = default;
    virtual void OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data,
                                std::uint32_t compressedLength, std::uint32_t finalLength, std::uint16_t setId,
                                std::uint32_t setCount, std::uint32_t setCompressedBytes, std::uint32_t setFinalBytes,
                                std::uint8_t context) = 0;
    // A file message still arriving in parts.
    virtual void OnDownloadProgress(std::uint32_t /*fileIndex*/, const char* /*filename*/,
                                    std::uint32_t /*compressedLength*/, std::uint32_t /*finalLength*/,
                                    std::uint16_t /*setId*/, std::uint32_t /*setCount*/,
                                    std::uint32_t /*setCompressedBytes*/, std::uint32_t /*setFinalBytes*/,
                                    std::uint8_t /*context*/, std::uint32_t /*partsReceived*/,
                                    std::uint32_t /*partsTotal*/, std::uint32_t /*firstPartLength*/)
    {
    }
};

} // namespace Net
