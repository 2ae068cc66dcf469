#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parse of a texture dictionary, kept apart from the OpenGL upload so that it runs headless
// and under the fuzzer. Level data points into the caller's bytes, which must outlive the result.

struct TXDLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* palette = nullptr; // 256 RGBA entries; 8-bit textures only
    const std::uint8_t* data = nullptr;
    std::uint32_t dataSize = 0;
};

struct TXDTexture {
    std::string name;     // lower-cased and trimmed
    std::string maskName; // as stored (Latin-1)
    std::uint32_t rasterFormat = 0;
    std::uint16_t alphaFlag = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t compression = 0; // 0 none, 1 and 8 DXT1, 3 DXT3, 5 DXT5
    std::uint8_t depth = 0;
    std::uint8_t mipCount = 0;
    std::vector<TXDLevel> levels;
};

struct TXDDictionary {
    bool headerRead = false; // false when the bytes are too short to hold a dictionary header
    std::uint16_t declaredCount = 0;
    std::vector<TXDTexture> textures;  // only the textures that passed every check
    std::vector<std::string> messages; // one line per skipped texture or early stop
};

// Reads a dictionary from a bounded view of its bytes. Never fails as a whole: a texture whose
// levels are smaller than they must be is skipped, and reading stops where the bytes end.
TXDDictionary readTXD(const std::uint8_t* data, std::size_t size);

// The alpha flag that a raster-format word gives.
std::uint16_t txdAlphaFlag(std::uint32_t rasterFormat);

// Side length of mip level `level` of a top side `top` (never below 1).
std::uint32_t txdLevelSide(std::uint32_t top, unsigned level);

// Bytes a level must hold to be uploaded (0 for depths and codes that have no upload rule).
std::uint64_t txdLevelBytesNeeded(std::uint8_t depth, std::uint16_t compression, std::uint32_t width,
                                  std::uint32_t height);

// w*h palette indices expanded to RGBA through the level's palette.
std::vector<std::uint8_t> txdExpandPalette(const TXDLevel& level);

// A copy of w*h four-byte pixels with bytes 0 and 2 of each swapped (BGRA <-> RGBA).
std::vector<std::uint8_t> txdSwapRedBlue(const TXDLevel& level);
