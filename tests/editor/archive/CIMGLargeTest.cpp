/*
 * Checks that archive offsets survive beyond the signed 32-bit range, using one small entry near
 * the start and one past 2 GiB in a sparse file. A single archive object goes through look-up,
 * reading, extraction, an in-place write, an append and a rebuild, in that order. Each step builds
 * on the one before, so the final reads must show both the in-place write and the appended entry.
 */
#include "ImgTestSupport.h"

#include "editor/archive/CIMGList.h"

#include <sys/stat.h>

using fixtures::ImgArchiveBuilder;
using fixtures::padToSectors;

namespace {

// Sector 0x110000 starts at byte 0x88000000, past 2 GiB; everything before it is a hole.
constexpr quint32 FarSector = 0x110000;
constexpr qint64 FarByte = qint64(FarSector) * 2048;

// Space really allocated on disk, as opposed to the file's length: st_blocks counts units of 512
// bytes, and holes take none.
qint64 diskBytes(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

} // namespace

TEST_F(ImgTest, EntriesPast2GiBAreReadExtractedAppendedAndRebuilt)
{
    ImgArchiveBuilder b(2);
    b.add("near.dff", pattern(100, 1)).addAt("far.dff", FarSector, pattern(3000, 2));
    const QString base = writeArchive(b, "big");
    ASSERT_GT(QFileInfo(base + ".img").size(), FarByte);
    ASSERT_LT(diskBytes(base + ".img"), 1 << 20) << "the fixture must stay sparse";

    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    ASSERT_EQ(img.entries.size(), 2);
    EXPECT_EQ(img.entries[1].byteOffset(), FarByte);
    // The list holds three strings per entry (name, offset, size), so index 4 is the hexadecimal
    // byte offset of the second entry.
    EXPECT_EQ(img.getFileList().value(4), "88000000");

    FILE* f = img.openFile("FAR.dff");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qint64(ftello(f)), FarByte);
    std::fclose(f);
    QByteArray bytes;
    ASSERT_TRUE(img.readEntry("far.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(3000, 2)));

    QDir().mkpath(at("out"));
    ASSERT_TRUE(img.extractFile("far.dff", at("out")));
    EXPECT_EQ(readAll(at("out/far.dff")), padToSectors(pattern(3000, 2)));

    // In-place rewrite through the read-write handle, as the placement writer does.
    qint64 entryBytes = 0;
    {
        // The caller owns the returned handle. The enclosing block destroys it, which flushes and
        // closes the file before the append and the rebuild touch it.
        std::unique_ptr<QFile> q(img.openQFile("far.dff", &entryBytes));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->pos(), FarByte);
        EXPECT_EQ(entryBytes, 2 * 2048);
        ASSERT_EQ(q->write("bnry"), 4);
    }

    writeAll(at("new.bin"), pattern(5000, 3));
    ASSERT_TRUE(img.addFile(at("new.bin"), "appended.dff"));
    // The 3000 bytes of far.dff take two sectors, so the appended entry starts right behind them.
    EXPECT_EQ(img.entries[2].offset, FarSector + 2);
    ASSERT_TRUE(img.readEntry("appended.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(5000, 3)));

    // The rebuild reads every entry from its far position and packs them behind the directory.
    testing::internal::CaptureStderr();
    img.rebuild();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(img.modified);
    ASSERT_EQ(img.entries.size(), 3);
    EXPECT_EQ(img.entries[1].offset, 6u);
    ASSERT_TRUE(img.readEntry("far.dff", bytes));
    EXPECT_EQ(bytes, padToSectors("bnry" + pattern(3000, 2).mid(4)));
    ASSERT_TRUE(img.readEntry("appended.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(5000, 3)));
    EXPECT_LT(QFileInfo(base + ".img").size(), 64 * 1024);
}
