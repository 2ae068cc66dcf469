/*
 * Checks the texture store with real GL textures, on a game folder and an archive that SetUp
 * writes afresh for each test. A test opens a CTXD on them, loads dictionaries by name and
 * compares the store's parallel arrays, in which one index stands for one texture, with what was
 * written. loadedDictionaries records the names asked for, found or not, and decides whether a
 * later request reads anything. Stores that hold textures are cleared before the test ends, while
 * the context that owns the GL names still exists.
 */
#include "GLTestSupport.h"

#include "editor/archive/CIMGList.h"
#include "editor/models/CTXD.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/TXDBuilder.h"

#include <QTemporaryDir>

using namespace fixtures;

namespace {

// A game folder with the two disk dictionaries (in other letter case, as games ship them) and
// an archive of dictionaries a, b and c and a damaged one.
class CTXDStore : public GLContextTest {
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests may count on both
    // files and the archive being there.
    void SetUp() override
    {
        GLContextTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        ASSERT_TRUE(writeFile(folder + "/MODELS/Generic.TXD",
                              TXDBuilder().add(rgbaTexture("Gen", 8, 8, 1)).build()));
        ASSERT_TRUE(writeFile(folder + "/MODELS/particle.txd",
                              TXDBuilder().add(paletteTexture("Spark", 4, 4, 1)).build()));
        TXDTextureSpec shortLevel = rgbaTexture("bad", 4, 4, 1);
        // Ten bytes are too few for sixteen texels, which damages this texture alone. It sits
        // between two whole ones, so a test can see whether reading goes on after it.
        shortLevel.levels[0].data.resize(10);
        ImgArchiveBuilder img(2);
        img.add("a.txd", TXDBuilder().add(rgbaTexture("A1", 4, 4, 1)).add(dxt1Texture("a2", 8, 8, 2)).build())
            .add("b.txd", TXDBuilder()
                              .add(rgbaTexture("b1", 16, 4, 1))
                              .add(paletteTexture("b2", 4, 8, 1))
                              .add(rgbaTexture("b3", 2, 2, 1))
                              .build())
            .add("c.txd", TXDBuilder().add(dxt3Texture("c1", 8, 4, 1)).build())
            .add("broken.txd", TXDBuilder()
                                   .add(rgbaTexture("ok1", 4, 4, 1))
                                   .add(shortLevel)
                                   .add(rgbaTexture("ok2", 4, 4, 1))
                                   .build());
        // The path has no extension, and addIMG below gets the very same string, so the two must
        // change together.
        ASSERT_TRUE(img.write(folder + "/MODELS/gta3"));
        archives.addIMG(folder + "/MODELS/gta3");
        ASSERT_EQ(archives.archives.size(), 1);
    }

    // Every per-texture array has one entry per texture.
    static void expectAligned(const CTXD& s)
    {
        // The names array sets the length for the others. Removing a texture has to strike the
        // same index from each of them, otherwise a name found at index i would lead to another
        // texture's size or GL name.
        const auto n = s.names.size();
        EXPECT_EQ(s.alphaFlags.size(), n);
        EXPECT_EQ(s.maskNames.size(), n);
        EXPECT_EQ(s.owners.size(), n);
        EXPECT_EQ(s.widths.size(), n);
        EXPECT_EQ(s.heights.size(), n);
        EXPECT_EQ(s.compression.size(), n);
        EXPECT_EQ(s.depths.size(), n);
        EXPECT_EQ(s.mipCounts.size(), n);
        EXPECT_EQ(s.glNames.size(), n);
    }

    // Declared first and so destroyed last: the folder is deleted only after the archive list that
    // was opened on it is gone.
    QTemporaryDir dir;
    QString folder;
    CIMGList archives;
};

} // namespace

TEST_F(CTXDStore, NamesChooseTheDiskOrTheArchives)
{
    struct Row {
        const char* request;
        bool found;
        const char* owner;
        const char* firstName;
    };
    // "generic" matches after trimming and lower-casing, with or without its extension, but
    // "genericx.txd" does not. The particle file is chosen by how the request begins, so
    // "particle.txd.old" still reaches it. Textures from disk get a fixed lower-case path as
    // owner, and texture names are stored in lower case.
    const Row rows[] = {
        {"generic", true, "/models/generic.txd", "gen"},
        {"  GENERIC.txd ", true, "/models/generic.txd", "gen"},
        {"Generic.TXD", true, "/models/generic.txd", "gen"},
        {"particle.txd", true, "/models/particle.txd", "spark"},
        {"particle.txd.old", true, "/models/particle.txd", "spark"},
        {"Particle.txd", false, "", ""},      // exact letter case only: looked up in the archives
        {"my particle.txd", false, "", ""},   // holds it further on: looked up in the archives
        {"A.TXD", true, "A.TXD", "a1"},       // the archive ignores case; the owner is as asked
        {"genericx.txd", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        // A new store for each row, because a name already listed would be answered without
        // reading.
        CTXD store(folder, &archives);
        EXPECT_EQ(store.loadTXD(row.request), row.found);
        // Listed exactly as asked, blanks and case included, and also when nothing was found.
        EXPECT_EQ(store.loadedDictionaries, QVector<QString>{row.request});
        if (row.found) {
            ASSERT_FALSE(store.names.isEmpty());
            EXPECT_EQ(store.names.first(), row.firstName);
            EXPECT_EQ(store.owners.first(), row.owner);
        } else {
            EXPECT_TRUE(store.names.isEmpty());
        }
        store.clear();
    }
}

TEST_F(CTXDStore, LoadsOncePerNameAndRemembersFailures)
{
    CTXD store(folder, &archives);
    EXPECT_TRUE(store.loadTXD("a.txd"));
    EXPECT_TRUE(store.loadTXD("a.txd"));
    EXPECT_EQ(store.names, (QVector<QString>{"a1", "a2"}));
    EXPECT_TRUE(store.loadTXD("A.txd")); // other letter case: read again, lookups find the first
    EXPECT_EQ(store.names, (QVector<QString>{"a1", "a2", "a1", "a2"}));
    // Entries 0 and 2 are both "a1", yet each reading made its own GL texture, so deleting one
    // leaves the other usable.
    EXPECT_NE(store.glNames[0], store.glNames[2]);

    EXPECT_FALSE(store.loadTXD("missing.txd"));
    EXPECT_TRUE(store.loadTXD("missing.txd")); // listed: not tried again
    EXPECT_EQ(store.names.size(), 4);
    EXPECT_EQ(store.loadedDictionaries, (QVector<QString>{"a.txd", "A.txd", "missing.txd"}));
    expectAligned(store);

    // The properties as read, at the texture's own index.
    EXPECT_EQ(store.widths[1], 8);
    // Index 1 is a2, written as an 8 x 8 DXT1 texture with two mip levels; these numbers must not
    // be those of a1 next to it.
    EXPECT_EQ(store.depths[1], 16);
    EXPECT_EQ(store.compression[1], 1);
    EXPECT_EQ(store.mipCounts[1], 2);
    EXPECT_EQ(store.alphaFlags[1], 0);
    // What the driver offers differs between machines, so the flags are compared with a fresh
    // query and not with a set value.
    EXPECT_EQ(store.s3tcAvailable, store.hasExtension("GL_EXT_texture_compression_s3tc"));
    EXPECT_EQ(store.bgraAvailable, store.hasExtension("GL_EXT_bgra"));
    store.clear();
}

TEST_F(CTXDStore, UnloadingTheMiddleDictionaryKeepsTheOthersInStep)
{
    CTXD store(folder, &archives);
    for (const char* name : {"a.txd", "b.txd", "c.txd"})
        ASSERT_TRUE(store.loadTXD(name));
    // Two textures from a, three from b and one from c. Taking out b leaves three, and c1 moves
    // from index 5 to index 2.
    ASSERT_EQ(store.names.size(), 6);
    // A copy by value of what belongs to one texture, since the indices shift once the middle
    // block is gone.
    struct Kept {
        QString name, owner;
        quint16 width, height, compression;
        GLuint gl;
    };
    QVector<Kept> kept;
    QVector<GLuint> removed;
    for (int i = 0; i < store.names.size(); ++i) {
        if (store.owners[i] == "b.txd")
            removed.append(store.glNames[i]);
        else
            kept.append({store.names[i], store.owners[i], store.widths[i], store.heights[i], store.compression[i],
                         store.glNames[i]});
    }

    store.unloadTXD("  B.TXD "); // any case and blanks: the textures loaded as "b.txd" go
    expectAligned(store);
    ASSERT_EQ(store.names.size(), kept.size());
    for (int i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(store.names[i], kept[i].name);
        EXPECT_EQ(store.owners[i], kept[i].owner);
        EXPECT_EQ(store.widths[i], kept[i].width);
        EXPECT_EQ(store.heights[i], kept[i].height);
        EXPECT_EQ(store.compression[i], kept[i].compression);
        EXPECT_EQ(store.glNames[i], kept[i].gl);
        // Equal numbers alone would not show that the texture survived, so GL is asked as well.
        EXPECT_TRUE(glIsTexture(kept[i].gl));
    }
    for (GLuint gl : removed)
        EXPECT_FALSE(glIsTexture(gl));
    EXPECT_EQ(store.loadedDictionaries, (QVector<QString>{"a.txd", "c.txd"}));

    store.unloadTXD("b.txd"); // no longer listed: nothing changes
    store.unloadTXD("zzz.txd");
    EXPECT_EQ(store.names.size(), kept.size());
    EXPECT_TRUE(store.loadTXD("b.txd")); // and it loads again
    // The three that stayed and the three read again.
    EXPECT_EQ(store.names.size(), 6);
    store.clear();
}

TEST_F(CTXDStore, ClearEmptiesEverythingAndDeletesTheTextures)
{
    CTXD store(folder, &archives);
    store.loadTXD("a.txd");
    store.loadTXD("generic");
    store.addDefaultTexture();
    // Copied before clear empties the store's own array. It holds four names: a1, a2, gen and the
    // default texture.
    const QVector<GLuint> gl = store.glNames;
    store.clear();
    expectAligned(store);
    EXPECT_TRUE(store.names.isEmpty());
    EXPECT_TRUE(store.loadedDictionaries.isEmpty());
    for (GLuint name : gl)
        EXPECT_FALSE(glIsTexture(name));
    EXPECT_TRUE(store.loadTXD("a.txd")); // read again
    // The size is what proves a fresh read: had the name stayed listed, loadTXD would still return
    // true but leave the store empty.
    EXPECT_EQ(store.names.size(), 2);
    store.clear();
}

TEST_F(CTXDStore, DefaultTexturesAreWhiteAndAppendEachTime)
{
    CTXD store(folder, &archives);
    store.loadTXD("c.txd");
    EXPECT_TRUE(store.addDefaultTexture());
    EXPECT_TRUE(store.addDefaultTexture());
    ASSERT_EQ(store.names, (QVector<QString>{"c1", "black", "black"}));
    expectAligned(store);
    EXPECT_NE(store.glNames[1], store.glNames[2]);
    // A lookup by name stops at the first of the two equal entries.
    EXPECT_EQ(store.names.indexOf("black"), 1);
    EXPECT_EQ(store.owners[1], "Colours");
    EXPECT_EQ(store.maskNames[1], "");
    EXPECT_EQ(store.alphaFlags[1], 1);
    EXPECT_EQ(store.widths[1], 128);
    EXPECT_EQ(store.heights[1], 128);
    EXPECT_EQ(store.compression[1], 128);
    EXPECT_EQ(store.depths[1], 32);
    EXPECT_EQ(store.mipCounts[1], 0);
    // White and opaque although it is called "black": 128 x 128 texels of four bytes, 65536 bytes,
    // all 255.
    EXPECT_EQ(readBack(store.glNames[1], 0), std::vector<std::uint8_t>(128 * 128 * 4, 255));
    store.clear();
}

TEST_F(CTXDStore, RemoveTextureTakesTheFirstMatchOnly)
{
    CTXD store(folder, &archives);
    store.loadTXD("a.txd");
    store.loadTXD("A.TXD");
    // The order is a1, a2, a1, a2. Removing index 0 moves this second a1 from 2 to 1, where its GL
    // name is looked for below.
    const GLuint second = store.glNames[2];
    const GLuint first = store.glNames[0];
    store.removeTexture(" A1 ");
    expectAligned(store);
    EXPECT_EQ(store.names, (QVector<QString>{"a2", "a1", "a2"}));
    EXPECT_EQ(store.glNames[1], second);
    EXPECT_FALSE(glIsTexture(first));
    // A name that matches nothing leaves the arrays as they are.
    store.removeTexture("nothing");
    EXPECT_EQ(store.names.size(), 3);
    store.clear();
}

TEST_F(CTXDStore, DamagedDictionariesLoadWhatIsWhole)
{
    CTXD store(folder, &archives);
    EXPECT_TRUE(store.loadTXD("broken.txd")); // the short texture is skipped with a message
    EXPECT_EQ(store.names, (QVector<QString>{"ok1", "ok2"}));
    expectAligned(store);
    store.clear();

    QTemporaryDir other;
    // The length is passed because the bytes contain zeros; without it QByteArray would stop at
    // the first zero and the file would hold one byte.
    ASSERT_TRUE(writeFile(other.path() + "/models/generic.txd", QByteArray("\x16\0\0\0", 4)));
    CTXD stub(other.path(), nullptr);
    EXPECT_FALSE(stub.loadTXD("generic")); // too short to be a dictionary at all
    EXPECT_TRUE(stub.names.isEmpty());
    EXPECT_FALSE(stub.loadTXD("a.txd")); // no archive list: nothing to look in
}

TEST_F(CTXDStore, UploadedTexturesHoldTheirImages)
{
    // Built with the same arguments as the texture SetUp wrote to Generic.TXD, so its expected
    // pixels are those of the file.
    const TXDTextureSpec spec = rgbaTexture("Gen", 8, 8, 1);
    CTXD store(folder, &archives);
    ASSERT_TRUE(store.loadTXD("generic"));
    const auto pixels = readBack(store.glNames[0], 0);
    // Stops here on a wrong size, before the contents are compared.
    ASSERT_EQ(pixels.size(), spec.expected[0].rgba.size());
    EXPECT_EQ(pixels, spec.expected[0].rgba);
    GLint filter = 0;
    // glGetTexParameteriv reads from the texture bound at the moment, so the one under test is
    // bound first.
    glBindTexture(GL_TEXTURE_2D, store.glNames[0]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    store.clear();
}
