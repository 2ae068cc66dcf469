/*
 * Parses a texture dictionary from memory in one forward pass, then offers the pixel conversions
 * an upload needs. readTXD reads the header, then for each declared texture a fixed-size header
 * followed by its mip levels, checking bounds before it takes a pointer. Levels refer to the input
 * bytes without copying; only txdExpandPalette and txdSwapRedBlue allocate new pixels. Problems
 * end up as messages, and textures accepted before an early stop stay in the result.
 */
#include "TXDReader.h"

#include "editor/platform/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace {

// 32 skipped bytes, 32 of name, 32 of mask name, 4 of raster format, 4 of format code, then 8
// bytes of size, depth, mip count, type and compression.
constexpr std::size_t kTextureHeader = 112;   // up to and including the compression byte
constexpr std::size_t kPaletteBytes = 256 * 4;
constexpr std::size_t kExtensionHeader = 12;

// The name runs up to the first byte outside 32..127, at most 32 bytes.
std::string readName(const std::uint8_t* field)
{
    std::size_t n = 0;
    while (n < 32 && field[n] >= 32 && field[n] <= 127)
        ++n;
    std::string name(reinterpret_cast<const char*>(field), n);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    // Only spaces are trimmed, and a name made of nothing else becomes empty.
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

std::string readNulTerminated(const std::uint8_t* field, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && field[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::string describe(std::size_t index, const std::string& name)
{
    return "texture " + std::to_string(index) + (name.empty() ? std::string() : " (\"" + name + "\")");
}

} // namespace

std::uint16_t txdAlphaFlag(std::uint32_t rasterFormat)
{
    // Bits 8 to 11 choose the flag: 0x0300 gives 1 and 0x0200 gives 0. Other values return the low
    // 16 bits unchanged, so 0x8000 gives 0x8000 and the flag is not limited to 0 and 1.
    switch ((rasterFormat >> 8) & 0xF) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 1;
    case 5: return 1;
    case 6: return 0;
    default: return std::uint16_t(rasterFormat & 0xFFFF);
    }
}

std::uint32_t txdLevelSide(std::uint32_t top, unsigned level)
{
    // Shifting a 32-bit value by 32 or more is undefined, and a mip count read from a byte can
    // reach 255.
    const std::uint32_t side = level < 32 ? top >> level : 0;
    return std::max<std::uint32_t>(1, side);
}

std::uint64_t txdLevelBytesNeeded(std::uint8_t depth, std::uint16_t compression, std::uint32_t width,
                                  std::uint32_t height)
{
    const std::uint64_t w = width, h = height;
    // Compressed data comes in 4 x 4 blocks and partial blocks count as whole: a 2 x 2 level still
    // takes one block, and 256 x 128 takes 64 * 32 = 2048 blocks, or 16384 bytes as DXT1. The
    // 64-bit operands keep the products from wrapping.
    const std::uint64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (depth) {
    case 8: return w * h;
    case 32: return 4 * w * h;
    case 16:
        if (compression == 1 || compression == 8)
            return blocks * 8;
        if (compression == 3 || compression == 5)
            return blocks * 16;
        return 0;
    default: return 0;
    }
}

std::vector<std::uint8_t> txdExpandPalette(const TXDLevel& level)
{
    const std::size_t pixels = std::size_t(level.width) * level.height;
    // An empty result means a missing palette, too little data or a level without pixels. The
    // palette needs no check per pixel, since a byte index cannot pass entry 255.
    if (!level.palette || level.dataSize < pixels)
        return {};
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t k = 0; k < pixels; ++k)
        std::memcpy(&rgba[k * 4], level.palette + std::size_t(level.data[k]) * 4, 4);
    return rgba;
}

std::vector<std::uint8_t> txdSwapRedBlue(const TXDLevel& level)
{
    const std::size_t bytes = std::size_t(level.width) * level.height * 4;
    if (level.dataSize < bytes)
        return {};
    std::vector<std::uint8_t> out(level.data, level.data + bytes);
    for (std::size_t k = 0; k < bytes; k += 4)
        std::swap(out[k], out[k + 2]);
    return out;
}

TXDDictionary readTXD(const std::uint8_t* data, std::size_t size)
{
    TXDDictionary dict;
    ByteReader in(data, size);
    // The count sits at offset 24, so a dictionary needs at least 28 bytes.
    if (!in.skip(24) || !in.readU16(dict.declaredCount) || !in.skip(2)) {
        dict.messages.push_back("dictionary header is truncated");
        return dict;
    }
    dict.headerRead = true;

    bool formatMarker = false; // set by the first texture coded DXT1 or DXT3
    for (std::size_t index = 0; index < dict.declaredCount; ++index) {
        // This one check covers the whole texture header, which is why the results of the reads
        // below are ignored.
        if (!in.canRead(kTextureHeader)) {
            dict.messages.push_back("dictionary ends before " + describe(index, {}) + " of " +
                                    std::to_string(dict.declaredCount));
            return dict;
        }
        const std::uint8_t* header = in.current();
        in.skip(32);
        TXDTexture tex;
        tex.name = readName(header + 32);
        tex.maskName = readNulTerminated(header + 64, 32);
        in.skip(64);
        in.readU32(tex.rasterFormat);
        const std::string formatCode = readNulTerminated(header + 100, 4);
        in.skip(4);
        in.readU16(tex.width);
        in.readU16(tex.height);
        in.readU8(tex.depth);
        in.readU8(tex.mipCount);
        in.skip(1); // raster type
        std::uint8_t compressionByte = 0;
        in.readU8(compressionByte);

        const bool dxt3 = formatCode.find("DXT3") != std::string::npos;
        const bool dxt1 = formatCode.find("DXT1") != std::string::npos;
        // The marker holds for the rest of the dictionary. Textures before the first DXT1 or DXT3
        // code take their compression byte; from that texture on the code decides, and a texture
        // with neither code gets 0 whatever its byte says.
        if (!formatMarker && (dxt3 || dxt1))
            formatMarker = true;
        if (formatMarker)
            tex.compression = dxt3 ? 3 : dxt1 ? 1 : 0;
        else
            tex.compression = compressionByte;
        tex.alphaFlag = txdAlphaFlag(tex.rasterFormat);

        std::string fault;
        for (unsigned i = 0; i < tex.mipCount; ++i) {
            TXDLevel level;
            level.width = txdLevelSide(tex.width, i);
            level.height = txdLevelSide(tex.height, i);
            // In 8-bit textures a palette precedes every level, not just the first.
            if (tex.depth == 8) {
                level.palette = in.current();
                if (!in.skip(kPaletteBytes)) {
                    dict.messages.push_back("dictionary ends inside the palette of level " + std::to_string(i) +
                                            " of " + describe(index, tex.name));
                    return dict;
                }
            }
            // The size comes from the file, so it must fit in the remaining bytes before the data
            // pointer is taken.
            if (!in.readU32(level.dataSize) || !in.canRead(level.dataSize)) {
                dict.messages.push_back("dictionary ends inside level " + std::to_string(i) + " of " +
                                        describe(index, tex.name));
                return dict;
            }
            level.data = in.current();
            in.skip(level.dataSize);
            const std::uint64_t needed = txdLevelBytesNeeded(tex.depth, tex.compression, level.width, level.height);
            // Only the first short level is recorded. Reading goes on regardless, because the next
            // texture can be found only by stepping over all levels of this one.
            if (fault.empty() && level.dataSize < needed)
                fault = "level " + std::to_string(i) + " holds " + std::to_string(level.dataSize) +
                        " bytes where " + std::to_string(level.width) + " x " + std::to_string(level.height) +
                        " needs " + std::to_string(needed);
            tex.levels.push_back(level);
        }
        // The extension chunk is taken as empty; a dictionary may end without it.
        in.skip(std::min(kExtensionHeader, in.remaining()));

        // The texture is dropped but its index is used up, so an index in a message is the
        // position in the file and can differ from the one in `textures`.
        if (!fault.empty()) {
            dict.messages.push_back("skipped " + describe(index, tex.name) + ": " + fault);
            continue;
        }
        dict.textures.push_back(std::move(tex));
    }
    return dict;
}
