/*
 * Builds texture dictionaries in memory with TXDBuilder, parses them with readTXD and compares the
 * result with the specs that went in or with tables of literals. The parsed levels point into the
 * byte array instead of owning their data, so a test that reads level bytes keeps the array in a
 * local variable next to the result. Tests that look just at names, sizes, flags or messages pass
 * a temporary array. Damaged input is made by changing a spec before it is added, by making the
 * builder declare false counts, or by cutting the finished bytes.
 */
#include "editor/models/TXDReader.h"
#include "tests/fixtures/TXDBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixtures;

namespace {

// The result refers to the memory of `bytes`. With a temporary argument the level data is gone
// after the full expression, while names, sides and counts can still be read.
TXDDictionary parse(const QByteArray& bytes)
{
    return readTXD(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

// Two pointers cannot form a list of bytes, so the braces pick the iterator-range constructor and
// copy dataSize bytes. Comparing vectors then checks length and content together.
std::vector<std::uint8_t> levelBytes(const TXDLevel& level)
{
    return {level.data, level.data + level.dataSize};
}

} // namespace

TEST(TXDReader, ReadsEveryKindWithItsProperties)
{
    TXDBuilder b;
    b.add(paletteTexture("Pal", 8, 4, 2))
        .add(rgbaTexture("Rgba32", 16, 8, 3, 1, true))
        .add(rgbaTexture("Opaque32", 4, 4, 1, 2, false))
        .add(dxt1Texture("Dxt1", 16, 16, 3))
        .add(dxt3Texture("Dxt3", 8, 8, 4))
        .add(rgbaTexture("Pal", 2, 2, 1)); // a duplicate name stays a separate entry
    // Must outlive `d`, because levelBytes reads through the parsed pointers further down.
    const QByteArray bytes = b.build();
    const TXDDictionary d = parse(bytes);
    EXPECT_TRUE(d.messages.empty());
    ASSERT_EQ(d.textures.size(), 6u);

    struct Row {
        const char* name;
        int width, height, depth, mips, alpha, compression;
    };
    // In the order of the add calls. Names come back in lower case, so "Pal" appears twice as
    // "pal", told apart by depth 8 and 32.
    const Row rows[] = {
        {"pal", 8, 4, 8, 2, 1, 0},     {"rgba32", 16, 8, 32, 3, 1, 0}, {"opaque32", 4, 4, 32, 1, 0, 0},
        {"dxt1", 16, 16, 16, 3, 0, 1}, {"dxt3", 8, 8, 16, 4, 1, 3},    {"pal", 2, 2, 32, 1, 1, 0},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const TXDTexture& t = d.textures[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(t.name, rows[i].name);
        EXPECT_EQ(t.width, rows[i].width);
        EXPECT_EQ(t.height, rows[i].height);
        EXPECT_EQ(t.depth, rows[i].depth);
        EXPECT_EQ(t.mipCount, rows[i].mips);
        EXPECT_EQ(t.levels.size(), std::size_t(rows[i].mips));
        EXPECT_EQ(t.alphaFlag, rows[i].alpha);
        EXPECT_EQ(t.compression, rows[i].compression);
        // Compares the stored bytes without decoding them. The builder keeps its specs in the
        // order they were added, so index i means the same texture on both sides.
        for (std::size_t l = 0; l < t.levels.size(); ++l)
            EXPECT_EQ(levelBytes(t.levels[l]), b.textures()[i].levels[l].data) << "level " << l;
    }
}

TEST(TXDReader, PaletteExpandsAndRedBlueSwapsToTheImage)
{
    const TXDTextureSpec pal = paletteTexture("p", 8, 8, 2, 3, true);
    const TXDTextureSpec rgba = rgbaTexture("r", 4, 8, 2, 5, true);
    const QByteArray bytes = TXDBuilder().add(pal).add(rgba).build();
    const TXDDictionary d = parse(bytes);
    ASSERT_EQ(d.textures.size(), 2u);
    for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(txdExpandPalette(d.textures[0].levels[l]), pal.expected[l].rgba);
        // 32-bit levels are stored as BGRA, so swapping red and blue must give the generator's
        // RGBA image.
        EXPECT_EQ(txdSwapRedBlue(d.textures[1].levels[l]), rgba.expected[l].rgba);
    }
}

// Does not touch the reader: it checks the fixtures' encoders against their decoders, since other
// tests take the generated images as the truth. Sides that are no multiple of 4 need whole blocks
// all the same, so 6x10 takes 2 x 3 of them.
TEST(TXDReader, BlockCodingOfTheGeneratorRoundTrips)
{
    for (auto [w, h] : {std::pair{16u, 8u}, {4u, 4u}, {2u, 1u}, {1u, 1u}, {6u, 10u}}) {
        const Image opaque = blockPattern(w, h, 7, false), alpha = blockPattern(w, h, 7, true);
        EXPECT_EQ(decodeDXT1(encodeDXT1(opaque).data(), w, h).rgba, opaque.rgba) << w << "x" << h;
        EXPECT_EQ(decodeDXT3(encodeDXT3(alpha).data(), w, h).rgba, alpha.rgba) << w << "x" << h;
    }
}

TEST(TXDReader, LevelSidesHalveDownToOne)
{
    struct Row {
        std::uint16_t w, h;
        std::uint8_t levels;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;
    };
    // A side stops at 1 while the other goes on halving: 4x1 gives 2x1, then 1x1. A level count of
    // 0 still yields a texture, with an empty level list.
    const Row rows[] = {
        {64, 64, 4, {{64, 64}, {32, 32}, {16, 16}, {8, 8}}},
        {4, 1, 3, {{4, 1}, {2, 1}, {1, 1}}},
        {8, 2, 0, {}},
    };
    for (const Row& row : rows) {
        const TXDDictionary d = parse(TXDBuilder().add(rgbaTexture("t", row.w, row.h, row.levels)).build());
        ASSERT_EQ(d.textures.size(), 1u);
        ASSERT_EQ(d.textures[0].levels.size(), row.sides.size());
        for (std::size_t i = 0; i < row.sides.size(); ++i) {
            EXPECT_EQ(d.textures[0].levels[i].width, row.sides[i].first);
            EXPECT_EQ(d.textures[0].levels[i].height, row.sides[i].second);
        }
    }
    // Shifting a 32-bit value by 40 is undefined in C++, so a large level number has to be handled
    // before the shift.
    EXPECT_EQ(txdLevelSide(65535, 40), 1u); // no shift past the word's width
}

// The reader carries a marker from one texture to the next within a dictionary, so the order of
// the add calls is part of each case here.
TEST(TXDReader, FormatCodeMarkerDecidesWhereCompressionComesFrom)
{
    // Not DXT-coded: each texture's compression is its own byte.
    TXDTextureSpec a = rgbaTexture("a", 4, 4, 1);
    a.compression = 5;
    TXDTextureSpec b = rgbaTexture("b", 4, 4, 1);
    b.compression = 2;
    TXDDictionary d = parse(TXDBuilder().add(a).add(b).build());
    ASSERT_EQ(d.textures.size(), 2u);
    EXPECT_EQ(d.textures[0].compression, 5);
    EXPECT_EQ(d.textures[1].compression, 2);

    // After a DXT1-coded texture the byte is ignored: a 32-bit texture gets 0, a DXT3 one 3.
    TXDTextureSpec first = dxt1Texture("first", 4, 4, 1);
    first.compression = 8; // ignored too: the format code decides
    TXDTextureSpec later = rgbaTexture("later", 4, 4, 1);
    later.compression = 5;
    d = parse(TXDBuilder().add(first).add(later).add(dxt3Texture("third", 4, 4, 1)).build());
    ASSERT_EQ(d.textures.size(), 3u);
    EXPECT_EQ(d.textures[0].compression, 1);
    EXPECT_EQ(d.textures[1].compression, 0);
    EXPECT_EQ(d.textures[2].compression, 3);

    // The marker belongs to one read: a new dictionary starts clear.
    d = parse(TXDBuilder().add(later).build());
    EXPECT_EQ(d.textures[0].compression, 5);
}

TEST(TXDReader, NamesAndMaskNames)
{
    struct Row {
        std::string field;
        std::string name;
    };
    // The first row gives its length, 10, because a plain literal would end at the NUL. "ab\x80"
    // and "cd" are separate literals since c and d would otherwise be read as more hex digits. A
    // NUL, a tab or the byte 0x80 ends the name, 0x7f does not, and blanks at both ends are
    // dropped.
    const Row rows[] = {
        {std::string("MiXed\0Tail", 10), "mixed"},
        {std::string(32, 'Q'), std::string(32, 'q')},
        {"ab\x80" "cd", "ab"},
        {"  blank  ", "blank"},
        {"tab\there", "tab"},
        {"del\x7f" "ok", "del\x7f" "ok"},
    };
    for (const Row& row : rows) {
        TXDTextureSpec t = rgbaTexture("", 4, 4, 1);
        t.nameField = row.field;
        t.maskField = std::string(32, 'M'); // no NUL: still 32 characters
        const TXDDictionary d = parse(TXDBuilder().add(t).build());
        ASSERT_EQ(d.textures.size(), 1u);
        EXPECT_EQ(d.textures[0].name, row.name);
        // Unlike the name, the mask name keeps its upper case.
        EXPECT_EQ(d.textures[0].maskName, std::string(32, 'M'));
    }
}

TEST(TXDReader, AlphaFlagFollowsThePixelFormat)
{
    // Higher bits do not disturb the known formats: 0x2500 answers like 0x0500, and 0x8200 like
    // 0x0200. Other values come back as their low 16 bits, so 0x12340A07 gives 0x0A07.
    const std::pair<std::uint32_t, std::uint16_t> rows[] = {
        {0x0100, 1}, {0x0200, 0}, {0x0300, 1}, {0x0500, 1}, {0x0600, 0},
        {0x2500, 1}, {0x8200, 0}, {0x0400, 0x0400}, {0x12340A07, 0x0A07}, {0x0000, 0},
    };
    for (auto [raster, alpha] : rows)
        EXPECT_EQ(txdAlphaFlag(raster), alpha) << std::hex << raster;
}

TEST(TXDReader, ShortLevelSkipsOnlyItsTexture)
{
    // Each row makes the middle texture's first or last level one byte short of what it needs.
    struct Row {
        const char* what;
        TXDTextureSpec bad;
        std::size_t level;
    };
    std::vector<Row> rows;
    rows.push_back({"8-bit", paletteTexture("bad", 8, 8, 2), 1});
    rows.push_back({"32-bit", rgbaTexture("bad", 8, 8, 2), 0});
    rows.push_back({"DXT1", dxt1Texture("bad", 8, 8, 2), 0});
    rows.push_back({"DXT3", dxt3Texture("bad", 8, 8, 2), 1});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One byte less is enough to refuse the texture: the 32-bit 8x8 level needs 8 * 8 * 4 =
        // 256 bytes and gets 255, the DXT1 one needs 4 blocks of 8 = 32 and gets 31. At level 1
        // the side is 4, so 8-bit and DXT3 both need 16 and get 15.
        row.bad.levels[row.level].data.pop_back();
        const QByteArray bytes =
            TXDBuilder().add(rgbaTexture("before", 4, 4, 1)).add(row.bad).add(dxt1Texture("after", 4, 4, 1)).build();
        const TXDDictionary d = parse(bytes);
        ASSERT_EQ(d.textures.size(), 2u);
        EXPECT_EQ(d.textures[0].name, "before");
        EXPECT_EQ(d.textures[1].name, "after");
        EXPECT_EQ(d.textures[1].compression, 1); // the marker still counts the skipped texture
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_NE(d.messages[0].find("\"bad\""), std::string::npos) << d.messages[0];
    }
}

TEST(TXDReader, LongerLevelsAndUnuploadableDepthsPass)
{
    TXDTextureSpec padded = rgbaTexture("padded", 4, 4, 1);
    // The needed size is a minimum: 4 * 4 * 4 = 64 bytes are required and 72 are present.
    padded.levels[0].data.resize(padded.levels[0].data.size() + 8, 0);
    TXDTextureSpec raw16 = rgbaTexture("raw16", 4, 4, 1);
    raw16.depth = 16; // 16-bit without a DXT code has no upload rule and no size rule
    raw16.levels[0].data.resize(3);
    const TXDDictionary d = parse(TXDBuilder().add(padded).add(raw16).build());
    EXPECT_EQ(d.textures.size(), 2u);
    EXPECT_TRUE(d.messages.empty());
}

TEST(TXDReader, DamagedDictionariesKeepWhatWasWholeAndNeverOverrun)
{
    const QByteArray good =
        TXDBuilder().add(paletteTexture("one", 4, 4, 1)).add(rgbaTexture("two", 4, 4, 2)).build();

    // Cut at every length: never more textures than whole ones, never a crash (ASan runs this too).
    for (qsizetype n = 0; n <= good.size(); ++n) {
        // left(n) copies the prefix into its own buffer, so a read well past the cut leaves the
        // allocation instead of landing in the rest of `good`.
        const QByteArray cut = good.left(n);
        const TXDDictionary d = parse(cut);
        EXPECT_LE(d.textures.size(), 2u);
        EXPECT_EQ(d.headerRead, n >= 28);
        // Cuts within the last 24 bytes are left out, because there the second texture may already
        // be accepted.
        if (n < good.size() - 12 - 12) { // the second texture's data is incomplete
            EXPECT_LE(d.textures.size(), 1u) << n;
        }
    }

    struct Row {
        const char* what;
        TXDBuilder builder;
        std::size_t textures;
    };
    TXDTextureSpec huge = rgbaTexture("huge", 4, 4, 1);
    // Added to a 32-bit offset, this size would wrap round to a small number and seem to fit.
    huge.levels[0].declaredSize = 0xFFFFFFFFu;
    TXDTextureSpec manyLevels = rgbaTexture("levels", 1, 1, 1);
    manyLevels.mipCount = 255; // claims far more levels than it holds
    // The last column is the number of textures that must survive: those before the damaged one
    // are kept.
    std::vector<Row> rows;
    rows.push_back({"count beyond the bytes", TXDBuilder().add(rgbaTexture("a", 4, 4, 1)).declareCount(60000), 1});
    rows.push_back({"level size beyond the bytes", TXDBuilder().add(rgbaTexture("a", 4, 4, 1)).add(huge), 1});
    rows.push_back({"more levels than held", TXDBuilder().add(rgbaTexture("a", 4, 4, 1)).add(manyLevels), 1});
    rows.push_back({"empty", TXDBuilder(), 0});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TXDDictionary d = parse(row.builder.build());
        EXPECT_EQ(d.textures.size(), row.textures);
        if (row.textures > 0) {
            EXPECT_EQ(d.textures[0].name, "a");
        }
    }
    EXPECT_FALSE(parse(TXDBuilder().add(huge).build()).messages.empty());
}

// The arguments are depth, compression, width and height. Uncompressed levels count pixels: 5 * 3
// = 15 bytes at 8 bits, 60 at 32. Compressed ones count whole 4x4 blocks, of 8 bytes for codes 1
// and 8 and of 16 for 3 and 5, so 5x9 with code 8 takes 2 * 3 * 8 = 48. A result of 0 means that
// no size is demanded.
TEST(TXDReader, LevelSizeRules)
{
    EXPECT_EQ(txdLevelBytesNeeded(8, 0, 5, 3), 15u);
    EXPECT_EQ(txdLevelBytesNeeded(32, 0, 5, 3), 60u);
    EXPECT_EQ(txdLevelBytesNeeded(16, 1, 1, 1), 8u);
    EXPECT_EQ(txdLevelBytesNeeded(16, 8, 5, 9), 2u * 3u * 8u);
    EXPECT_EQ(txdLevelBytesNeeded(16, 3, 2, 2), 16u);
    EXPECT_EQ(txdLevelBytesNeeded(16, 5, 8, 4), 32u);
    EXPECT_EQ(txdLevelBytesNeeded(16, 0, 8, 8), 0u);
    EXPECT_EQ(txdLevelBytesNeeded(24, 0, 8, 8), 0u);
}
