/*
 * Uploads parsed textures into a real GL context, reads the levels back and compares them with the
 * generator's images. A dictionary goes from TXDBuilder through Parsed to uploadWith, and the
 * texture name that comes out is examined with readBack and levelParameter. What the upload may
 * use is passed in as TXDUploadCaps: tests start from the context's own abilities and switch some
 * off, which reaches the fallback paths on a capable driver too. Combinations the driver lacks are
 * skipped, not failed.
 */
#include "GLTestSupport.h"

#include "editor/models/CTXD.h"
#include "editor/models/TXDUpload.h"
#include "tests/fixtures/TXDBuilder.h"

#include "editor/platform/GLSetup.h"

#include <cstdio>

using namespace fixtures;

namespace {

// The parse points into the bytes, so both are kept together.
struct Parsed {
    // Must stay declared before `dict`: members are initialised in the order of declaration, and
    // `dict` is parsed from this array's memory.
    QByteArray bytes;
    TXDDictionary dict;
    explicit Parsed(QByteArray b)
        : bytes(std::move(b)),
          dict(readTXD(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())))
    {
    }
};

// Leaves the new texture bound, which later glGetTexParameteriv calls rely on. The caller deletes
// the name.
GLuint uploadWith(const TXDTexture& tex, const TXDUploadCaps& caps)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    uploadTXDTexture(tex, caps);
    return name;
}

TXDUploadCaps contextCaps(const CTXD& store)
{
    TXDUploadCaps caps;
    caps.bgra = store.hasExtension("GL_EXT_bgra");
    caps.s3tc = store.hasExtension("GL_EXT_texture_compression_s3tc");
    // A loader can return an address for a function the context does not support, so the pointer
    // is kept beside the s3tc flag and does not replace it.
    caps.compressedTexImage2D =
        reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DARBPROC>(platform::glProcAddress("glCompressedTexImage2DARB"));
    return caps;
}

} // namespace

class TXDUpload : public GLContextTest {};

TEST_F(TXDUpload, ReportsWhatTheContextOffers)
{
    // Made just to ask for extensions; no dictionary is loaded through it.
    CTXD store(QString(), nullptr);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // These values depend on the driver, so they are printed and not checked.
    std::printf("GL_EXT_bgra: %d, S3TC: %d, paletted: %d\n", store.hasExtension("GL_EXT_bgra"),
                store.hasExtension("GL_EXT_texture_compression_s3tc"), store.hasExtension("GL_EXT_paletted_texture"));
    EXPECT_FALSE(store.hasExtension("GL_EXT_BGRA")); // exact letter case
    EXPECT_FALSE(store.hasExtension("GL_no_such_extension"));
}

namespace {

// Every byte equal (alpha only when asked), else the first difference.
::testing::AssertionResult samePixels(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                                      bool compareAlpha = true)
{
    // Comes first so that the loop can index `want` with positions of `got`.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    // Bytes run RGBA, so i % 4 == 3 is alpha. A difference at i = 13 is reported as pixel 3,
    // channel 1.
    for (std::size_t i = 0; i < got.size(); ++i)
        if ((compareAlpha || i % 4 != 3) && got[i] != want[i])
            return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << ": "
                                                 << int(got[i]) << " != " << int(want[i]);
    return ::testing::AssertionSuccess();
}

} // namespace

// Palette and 32-bit textures go through every combination of the two extensions; with S3TC the
// driver compresses them to DXT3, which keeps the generator's two-colour blocks exactly. The
// generic compressed format is the driver's choice (DXT5 on llvmpipe, whose alpha in blocks
// smaller than 4x4 is not kept), so there only the colours are compared.
TEST_F(TXDUpload, PaletteAnd32BitLevelsReadBackAsTheImage)
{
    CTXD store(QString(), nullptr);
    const TXDUploadCaps real = contextCaps(store);
    // Neither texture is square: the palette one goes 16x8, 8x4, 4x2 and the 32-bit one 8x16, 4x8,
    // 2x4, 1x2, so swapped sides or partly filled blocks would show.
    const TXDTextureSpec pal = paletteTexture("pal", 16, 8, 3, 1, true);
    const TXDTextureSpec rgba = rgbaTexture("rgba", 8, 16, 4, 2, true);
    const Parsed parsed(TXDBuilder().add(pal).add(rgba).build());
    const TXDDictionary& dict = parsed.dict;
    ASSERT_EQ(dict.textures.size(), 2u);

    for (bool bgra : {true, false})
        for (bool s3tc : {true, false}) {
            // The round with both off passes this test on any driver, so at least one combination
            // is checked.
            if ((bgra && !real.bgra) || (s3tc && !real.s3tc)) {
                std::printf("not offered by this driver: bgra %d s3tc %d\n", bgra, s3tc);
                continue;
            }
            SCOPED_TRACE(testing::Message() << "bgra " << bgra << " s3tc " << s3tc);
            TXDUploadCaps caps = real;
            caps.bgra = bgra;
            caps.s3tc = s3tc;
            const GLuint palName = uploadWith(dict.textures[0], caps);
            const GLuint rgbaName = uploadWith(dict.textures[1], caps);
            for (int l = 0; l < 3; ++l)
                EXPECT_TRUE(samePixels(readBack(palName, l), pal.expected[l].rgba)) << "palette level " << l;
            // s3tc doubles as compareAlpha: without it the format is the driver's choice and alpha
            // may change. Palette levels are then stored as plain GL_RGBA, which is why their
            // alpha is compared in both cases.
            for (int l = 0; l < 4; ++l)
                EXPECT_TRUE(samePixels(readBack(rgbaName, l), rgba.expected[l].rgba, s3tc)) << "32-bit level " << l;
            const GLint palFormat = levelParameter(palName, 0, GL_TEXTURE_INTERNAL_FORMAT);
            const GLint rgbaFormat = levelParameter(rgbaName, 0, GL_TEXTURE_INTERNAL_FORMAT);
            if (s3tc) {
                EXPECT_EQ(palFormat, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
                EXPECT_EQ(rgbaFormat, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
            } else {
                EXPECT_EQ(palFormat, GL_RGBA);
                std::printf("generic compressed format became 0x%x\n", unsigned(rgbaFormat));
            }
            glDeleteTextures(1, &palName);
            glDeleteTextures(1, &rgbaName);
        }
}

TEST_F(TXDUpload, BlockCompressedLevelsDecodeAsTheImage)
{
    CTXD store(QString(), nullptr);
    const TXDUploadCaps real = contextCaps(store);
    // Both are needed: the extension for the formats and the entry point to hand over the blocks.
    if (!real.s3tc || !real.compressedTexImage2D)
        GTEST_SKIP() << "this driver offers no S3TC: block-compressed textures are not uploaded";
    // The level counts go down to 1x1: 16, 8, 4, 2, 1 for the first and 8x4, 4x2, 2x1, 1x1 for the
    // second. Levels below 4x4 still take a whole block.
    const TXDTextureSpec dxt1 = dxt1Texture("d1", 16, 16, 5, 3);
    const TXDTextureSpec dxt3 = dxt3Texture("d3", 8, 4, 4, 4);
    const Parsed parsed(TXDBuilder().add(dxt1).add(dxt3).build());
    const TXDDictionary& dict = parsed.dict;
    ASSERT_EQ(dict.textures.size(), 2u);

    const GLuint d1 = uploadWith(dict.textures[0], real);
    const GLuint d3 = uploadWith(dict.textures[1], real);
    EXPECT_EQ(levelParameter(d1, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(levelParameter(d3, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
    for (int l = 0; l < 5; ++l) {
        EXPECT_EQ(levelParameter(d1, l, GL_TEXTURE_WIDTH), std::max(1, 16 >> l));
        EXPECT_TRUE(samePixels(readBack(d1, l), dxt1.expected[l].rgba)) << "DXT1 level " << l;
    }
    for (int l = 0; l < 4; ++l)
        EXPECT_TRUE(samePixels(readBack(d3, l), dxt3.expected[l].rgba)) << "DXT3 level " << l;

    // An alpha-carrying DXT1 texture goes up as RGBA DXT1.
    TXDTexture withAlpha = dict.textures[0];
    // Nothing but the flag differs. The copied levels still point into parsed.bytes, so `parsed`
    // has to live until the upload.
    withAlpha.alphaFlag = 1;
    const GLuint d1a = uploadWith(withAlpha, real);
    EXPECT_EQ(levelParameter(d1a, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    const GLuint names[] = {d1, d3, d1a};
    glDeleteTextures(3, names);
}

TEST_F(TXDUpload, LevelsWithoutAnUploadRuleStayEmpty)
{
    CTXD store(QString(), nullptr);
    TXDUploadCaps noS3tc = contextCaps(store);
    noS3tc.s3tc = false;
    TXDUploadCaps noEntryPoint = contextCaps(store);
    noEntryPoint.compressedTexImage2D = nullptr;
    // Built from a DXT3 texture because both codings use 16 bytes a block, so the level has the
    // length that DXT5 needs.
    TXDTextureSpec dxt5 = dxt3Texture("d5", 8, 8, 1);
    dxt5.formatCode = "DXT5";
    dxt5.compression = 5;
    TXDTextureSpec raw16 = rgbaTexture("raw16", 4, 4, 1);
    raw16.depth = 16;
    TXDTextureSpec depth24 = rgbaTexture("d24", 4, 4, 1);
    depth24.depth = 24;
    const Parsed parsed(TXDBuilder().add(dxt5).add(raw16).add(depth24).add(dxt1Texture("d1", 8, 8, 1)).build());
    const TXDDictionary& dict = parsed.dict;
    // The reader must keep all four, otherwise an empty level below would say nothing about the
    // upload.
    ASSERT_EQ(dict.textures.size(), 4u);
    EXPECT_EQ(dict.textures[0].compression, 5); // read from its byte: DXT5 sets no marker

    struct Row {
        const char* what;
        const TXDTexture& tex;
        TXDUploadCaps caps;
        bool uploaded;
    };
    const TXDUploadCaps real = contextCaps(store);
    // The first four rows must leave the level empty on any driver. The DXT5 row follows the
    // driver: it expects an image exactly when S3TC is offered.
    const Row rows[] = {
        {"DXT1 without S3TC", dict.textures[3], noS3tc, false},
        {"DXT1 without the entry point", dict.textures[3], noEntryPoint, false},
        {"16-bit without a DXT code", dict.textures[1], real, false},
        {"24-bit", dict.textures[2], real, false},
        {"DXT5", dict.textures[0], real, real.s3tc},
    };
    for (const Row& row : rows) {
        const GLuint name = uploadWith(row.tex, row.caps);
        // GL reports width 0 for a level that was never given an image.
        EXPECT_EQ(levelParameter(name, 0, GL_TEXTURE_WIDTH) != 0, row.uploaded) << row.what;
        GLint filter = 0;
        // Reads the texture uploadWith left bound. A new texture starts with
        // GL_NEAREST_MIPMAP_LINEAR, so GL_LINEAR proves that the upload sets the filter even when
        // it stores no level.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        EXPECT_EQ(filter, GL_LINEAR) << row.what;
        glDeleteTextures(1, &name);
    }
    // Each call returns and clears one recorded error, so the empty loop drains them and none is
    // left to be blamed on later code.
    while (glGetError() != GL_NO_ERROR) {
    }
}
