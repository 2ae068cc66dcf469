// Compression of large blocks with a Huffman tree of the block's own byte counts.
#pragma once
#include <cstdint>

namespace Net {

class BitStream;

// Compresses a large block with a Huffman tree built from the block's own byte counts.
class DataCompressor {
public:
    // The block must be longer than 2048 bytes.
    static void Compress(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output);
    // Returns the size and a new[] block the caller frees with delete[]. A stream whose fields do
    // not describe a complete block gives 0 and a null block.
    static unsigned DecompressAndAllocate(BitStream* input, std::uint8_t** output);
};

} // namespace Net
