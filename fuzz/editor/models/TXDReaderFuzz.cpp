#include "editor/models/TXDReader.h"

#include <cstdint>

// Parses arbitrary bytes as a dictionary and touches everything the upload would read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TXDDictionary dict = readTXD(data, size);
    unsigned sum = 0;
    for (const TXDTexture& tex : dict.textures) {
        for (const TXDLevel& level : tex.levels) {
            for (std::uint32_t i = 0; i < level.dataSize; ++i)
                sum += level.data[i];
            if (level.palette)
                sum += level.palette[1023];
            const std::uint64_t needed = txdLevelBytesNeeded(tex.depth, tex.compression, level.width, level.height);
            if (level.dataSize < needed)
                __builtin_trap(); // the reader must have skipped this texture
            if (tex.depth == 8)
                sum += unsigned(txdExpandPalette(level).size());
            if (tex.depth == 32)
                sum += unsigned(txdSwapRedBlue(level).size());
        }
    }
    // Keep the reads from being optimised away.
    asm volatile("" : : "r"(sum));
    return 0;
}
