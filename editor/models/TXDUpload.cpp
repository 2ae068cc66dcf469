/*
 * Sends parsed texture levels to OpenGL, choosing the route by bit depth. Palette and 32-bit
 * levels go up as plain pixels, which the driver may compress itself; 16-bit levels go up as
 * ready-made DXT blocks. The caller binds the target texture first, and a level that cannot be
 * handled is passed over without an error.
 */
#include "TXDUpload.h"

namespace {

void uploadLevel(const TXDTexture& tex, const TXDLevel& level, GLint index, const TXDUploadCaps& caps)
{
    const GLsizei w = GLsizei(level.width), h = GLsizei(level.height);
    switch (tex.depth) {
    case 8: {
        const std::vector<std::uint8_t> rgba = txdExpandPalette(level);
        if (rgba.empty())
            return;
        // The pixels handed over are plain RGBA either way; with S3TC the driver compresses them
        // on upload.
        const GLint internal = caps.s3tc ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT : GL_RGBA;
        glTexImage2D(GL_TEXTURE_2D, index, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return;
    }
    case 16: {
        if (!caps.s3tc || !caps.compressedTexImage2D)
            return;
        GLenum internal = 0;
        switch (tex.compression) {
        case 3: internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; break;
        case 5: internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; break;
        case 1:
        case 8:
            // Both formats use the same 8-byte blocks, but the RGB one ignores the transparent
            // texel code, so a zero alpha flag gives an opaque texture.
            internal = tex.alphaFlag == 0 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
            break;
        default: return;
        }
        // The driver wants the exact size of the level's blocks; any bytes beyond are padding.
        const auto needed = txdLevelBytesNeeded(tex.depth, tex.compression, level.width, level.height);
        if (level.dataSize < needed)
            return;
        caps.compressedTexImage2D(GL_TEXTURE_2D, index, internal, w, h, 0, GLsizei(needed), level.data);
        return;
    }
    case 32: {
        const GLint internal = caps.s3tc ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT : GL_COMPRESSED_RGBA_ARB;
        // With BGRA support the file's bytes go up as they are; otherwise a copy with red and blue
        // swapped is needed.
        if (caps.bgra) {
            if (level.dataSize < std::uint64_t(w) * std::uint64_t(h) * 4)
                return;
            glTexImage2D(GL_TEXTURE_2D, index, internal, w, h, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, level.data);
        } else {
            const std::vector<std::uint8_t> rgba = txdSwapRedBlue(level);
            if (rgba.empty())
                return;
            glTexImage2D(GL_TEXTURE_2D, index, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
        return;
    }
    default: return;
    }
}

} // namespace

void uploadTXDTexture(const TXDTexture& tex, const TXDUploadCaps& caps)
{
    for (std::size_t i = 0; i < tex.levels.size(); ++i)
        uploadLevel(tex, tex.levels[i], GLint(i), caps);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL's default minifying filter needs a full mip chain; GL_LINEAR samples level 0 only, so
    // missing smaller levels do not matter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}
