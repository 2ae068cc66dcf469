/*
 * Checks how an archive's directory is read and how its entries are found, opened, read, extracted
 * and listed. The common behaviour runs for both versions: version 1 keeps its records in a
 * separate .dir file, version 2 at the start of the .img behind a magic and a count. The later
 * tests feed in damaged or hostile directories and expect the intact part to stay usable. The
 * builder's own sector numbers serve as the reference for offsets.
 */
#include "ImgTestSupport.h"

#include <QStringList>

using fixtures::ImgArchiveBuilder;
using fixtures::padToSectors;

namespace {

// Names with a duplicate (differing in case), a zero-size entry and a 24-character name.
ImgArchiveBuilder sampleArchive(int version, int seed = 0)
{
    // In sectors of 2048 bytes the entries take 2, 0, 1 and 3. The fill letters differ between the
    // two case twins, so the first byte read tells which of them was found.
    ImgArchiveBuilder b(version);
    b.add("player.dff", QByteArray(3000, char('a' + seed)))
        .add("Empty.col", QByteArray())
        .add("PLAYER.DFF", QByteArray(10, 'z'))
        .add("exactly24characters1.txd", QByteArray(5000, 'q'));
    return b;
}

class ImgVersionTest : public ImgTest, public ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(ImgVersionTest, ReadsTheDirectoryAsStored)
{
    const int version = GetParam();
    const ImgArchiveBuilder b = sampleArchive(version);
    // Guards the fixture: the name must fill the 24-byte name field exactly, leaving no room for a
    // NUL.
    ASSERT_EQ(QString("exactly24characters1.txd").size(), 24);
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    EXPECT_EQ(img.version, version);
    EXPECT_FALSE(img.modified);

    struct Expected { const char* name; quint32 size; };
    // Sizes are in sectors, rounded up: 3000 bytes give 2, and 5000 bytes give 3.
    const Expected expected[] = {{"player.dff", 2}, {"Empty.col", 0}, {"PLAYER.DFF", 1},
                                 {"exactly24characters1.txd", 3}};
    ASSERT_EQ(img.entries.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(img.entries[i].name, QString(expected[i].name));
        EXPECT_EQ(img.entries[i].size, expected[i].size);
        EXPECT_EQ(img.entries[i].offset, b.sectorOf(i));
    }

    // Appending: a second read without clear doubles every entry.
    ASSERT_TRUE(img.readDirectory());
    EXPECT_EQ(img.entries.size(), 8);
    img.clear();
    EXPECT_TRUE(img.entries.isEmpty());
}

TEST_P(ImgVersionTest, LooksUpTrimmedCaseInsensitiveFirstMatchWins)
{
    const ImgArchiveBuilder b = sampleArchive(GetParam());
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());

    struct Case { const char* query; int index; };
    // "player" finds nothing because whole names are compared, extension included. The empty query
    // finds nothing because no entry here has a blank name.
    const Case cases[] = {{" PLAYER.DFF ", 0}, {"player.dff", 0}, {"empty.COL", 1},
                          {"EXACTLY24CHARACTERS1.TXD", 3}, {"player", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(img.indexOf(c.query), c.index);
        quint32 offset = 99, size = 99;
        FILE* f = img.findEntry(c.query, offset, size);
        EXPECT_EQ(f != nullptr, c.index >= 0);
        if (!f)
            continue;
        // The returned handle stands at the start of the archive, not at the entry. The caller
        // gets offset and size in sectors, has to seek by itself, and must close the handle.
        EXPECT_EQ(std::ftell(f), 0);
        EXPECT_EQ(offset, b.sectorOf(c.index));
        EXPECT_EQ(size, img.entries[c.index].size);
        std::fclose(f);
    }
}

TEST_P(ImgVersionTest, HandlesAndBytesStartAtTheEntry)
{
    const ImgArchiveBuilder b = sampleArchive(GetParam());
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());

    FILE* f = img.openFile(" Player.dff");
    ASSERT_NE(f, nullptr);
    char head[4] = {};
    ASSERT_EQ(std::fread(head, 1, 4, f), 4u);
    // The letter 'a' belongs to the first player.dff; the duplicate further down is filled with
    // 'z'.
    EXPECT_EQ(QByteArray(head, 4), QByteArray("aaaa"));
    std::fclose(f);

    QByteArray bytes;
    ASSERT_TRUE(img.readEntry("exactly24characters1.txd", bytes));
    // A read returns whole sectors, so 5000 stored bytes come back as 6144 with the padding
    // included.
    EXPECT_EQ(bytes, padToSectors(QByteArray(5000, 'q')));
    ASSERT_TRUE(img.readEntry("empty.col", bytes));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(img.readEntry("absent", bytes));

    qint64 entryBytes = 0;
    std::unique_ptr<QFile> q(img.openQFile("PLAYER.dff", &entryBytes));
    ASSERT_TRUE(q);
    // Unlike findEntry, this handle is already positioned at the entry, and the length reported
    // with it is in bytes.
    EXPECT_EQ(q->pos(), img.entries[0].byteOffset());
    EXPECT_EQ(entryBytes, 2 * 2048);
    EXPECT_EQ(img.openQFile("absent"), nullptr);
}

TEST_P(ImgVersionTest, ExtractsWholeSectorsUnderTheLowerCaseName)
{
    const ImgArchiveBuilder b = sampleArchive(GetParam());
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    QDir().mkpath(at("out"));

    ASSERT_TRUE(img.extractFile("Player.DFF", at("out")));
    EXPECT_EQ(readAll(at("out/player.dff")), padToSectors(QByteArray(3000, 'a')));
    // A zero-size entry still yields one sector of what the archive holds there.
    ASSERT_TRUE(img.extractFile("EMPTY.col", at("out")));
    EXPECT_EQ(readAll(at("out/empty.col")).size(), 2048);
    ASSERT_TRUE(img.extractFile("exactly24characters1.txd", at("out")));
    // Three whole sectors of 2048 bytes, although only 5000 bytes were stored.
    EXPECT_EQ(readAll(at("out/exactly24characters1.txd")).size(), 6144);

    EXPECT_FALSE(img.extractFile("absent.dff", at("out")));
    EXPECT_FALSE(QFile::exists(at("out/absent.dff")));
    // The target folder is not created on demand, so callers have to make it beforehand.
    EXPECT_FALSE(img.extractFile("player.dff", at("no/such/folder")));
}

TEST_P(ImgVersionTest, ListsNameHexOffsetAndKilobytes)
{
    ImgArchiveBuilder b(GetParam());
    // Sector 1 is byte 2048, hexadecimal 800, and 5000 bytes take three sectors, listed as 6k.
    // Sector 0x12345 times 0x800 gives 91a2800, and a record of size 0 is listed as 0k.
    b.addAt("one.dff", 1, QByteArray(5000, 'x')).addRecord("big.txd", 0x12345, 0);
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    EXPECT_EQ(img.getFileList(), QStringList({"one.dff", "800", "6k", "big.txd", "91a2800", "0k"}));

    // No directory was read for this object, so the list is empty even though the file does not
    // exist.
    CIMG empty(at("none"));
    EXPECT_TRUE(empty.getFileList().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ImgVersionTest, ::testing::Values(1, 2));

TEST_F(ImgTest, VersionTwoNeedsAllFourMagicBytes)
{
    // Version 1 data whose fourth byte is '2' (and one that even starts "VER2") are told apart
    // only by the whole magic.
    struct Case { QByteArray firstData; int version; int entries; };
    // In a version 1 archive the first entry's data sits at the very start of the .img, where
    // version 2 has its magic. Three or fewer matching letters must therefore not count, while the
    // full "VER2" turns the archive into version 2, here without entries.
    const Case cases[] = {{"abc2 model data", 1, 1}, {"XER2", 1, 1}, {"VER1", 1, 1}, {"VER2", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstData.constData());
        ImgArchiveBuilder b(1);
        b.add("model.dff", c.firstData);
        CIMG img(writeArchive(b));
        ASSERT_TRUE(img.readDirectory());
        EXPECT_EQ(img.version, c.version);
        EXPECT_EQ(img.entries.size(), c.entries);
    }
}

TEST_F(ImgTest, NameFieldsEndAtTheFirstNulOrAfter24Bytes)
{
    // Version 2 record: "abc", NUL, then filler; the next record starts 32 bytes on.
    ImgArchiveBuilder b(2);
    b.add("abc", QByteArray(1, 'A')).add("second", QByteArray(1, 'B'));
    QByteArray bytes = b.imgBytes();
    // The header takes 8 bytes, and the record then has 4 for the offset, 4 for the size and 24
    // for the name. The name starts at byte 8 of the record, its NUL is byte 11, and bytes 12 to
    // 31 get non-zero filler that must not reach the name.
    for (int i = 12; i < 32; ++i)
        bytes[8 + i] = char(0xA6 + i);
    writeAll(at("filler.img"), bytes);
    CIMG img(at("filler"));
    ASSERT_TRUE(img.readDirectory());
    ASSERT_EQ(img.entries.size(), 2);
    EXPECT_EQ(img.entries[0].name, "abc");
    EXPECT_EQ(img.entries[1].name, "second");
    EXPECT_EQ(img.entries[1].offset, b.sectorOf(1));

    // Version 1: a name filling all 24 bytes has no NUL.
    ImgArchiveBuilder full(1);
    full.add(QString(24, 'n'), QByteArray(1, 'x'));
    CIMG v1(writeArchive(full, "full"));
    ASSERT_TRUE(v1.readDirectory());
    // value(0) yields a default entry if the list is empty, so a failure shows as a wrong name
    // instead of an out-of-range access.
    EXPECT_EQ(v1.entries.value(0).name, QString(24, 'n'));
}

TEST_F(ImgTest, MissingFilesAndEmptyDirectories)
{
    testing::internal::CaptureStderr();
    CIMG missing(at("missing"));
    EXPECT_FALSE(missing.readDirectory());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot Open image File\n");
    // The version stays 0 when the .img could not be opened, which tells this case apart from an
    // archive that opened with no entries.
    EXPECT_EQ(missing.version, 0);

    // Version 1 without its .dir opens with no entries.
    writeAll(at("nodir.img"), QByteArray(2048, 'x'));
    CIMG nodir(at("nodir"));
    EXPECT_TRUE(nodir.readDirectory());
    EXPECT_EQ(nodir.version, 1);
    EXPECT_TRUE(nodir.entries.isEmpty());

    // Version 2 with count 0.
    CIMG empty(writeArchive(ImgArchiveBuilder(2), "empty"));
    EXPECT_TRUE(empty.readDirectory());
    EXPECT_EQ(empty.version, 2);
    EXPECT_TRUE(empty.entries.isEmpty());
}

TEST_F(ImgTest, ArchiveFileNamesIgnoreCase)
{
    ImgArchiveBuilder b(1);
    b.add("a.dff", QByteArray(1, 'a'));
    ASSERT_TRUE(b.write(at("GTA3")));
    CIMG img(at("gta3")); // the .img and .dir are found as GTA3.img / GTA3.dir
    ASSERT_TRUE(img.readDirectory());
    EXPECT_EQ(img.entries.size(), 1);
}

TEST_F(ImgTest, BrokenDirectoriesUseOnlyWhatTheFileHolds)
{
    // Each case writes its own damaged archive under the given base path; the names are the
    // entries that must survive.
    struct Case {
        const char* what;
        std::function<void(const QString& base)> make;
        int version;
        QStringList names;
    };
    const Case cases[] = {
        {"v2 count larger than the file",
         [&](const QString& base) {
             ImgArchiveBuilder b(2);
             b.add("a", QByteArray(1, 'a')).add("b", QByteArray(1, 'b'));
             // Keeps the 8-byte header, one whole 32-byte record and 10 bytes of the second. Only
             // the first record can be used, whatever the count says.
             QByteArray bytes = b.imgBytes().left(8 + 32 + 10); // second record cut
             // Sets the count to the largest 32-bit value, so reading must be limited by the file
             // and not by this number.
             bytes[4] = char(0xFF), bytes[5] = char(0xFF), bytes[6] = char(0xFF), bytes[7] = char(0xFF);
             writeAll(base + ".img", bytes);
         },
         2, {"a"}},
        {"v2 header shorter than its count",
         [&](const QString& base) { writeAll(base + ".img", QByteArray("VER2\x05", 5)); }, 2, {}},
        {"v1 dir with a cut-off last record",
         [&](const QString& base) {
             ImgArchiveBuilder b(1);
             b.add("a", QByteArray(1, 'a')).add("b", QByteArray(1, 'b')).add("c", QByteArray(1, 'c'));
             ASSERT_TRUE(b.write(base));
             // Four stray bytes follow three complete records. They are too few for a record and
             // must not become a fourth entry.
             writeAll(base + ".dir", b.dirBytes() + "abcd");
         },
         1, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index and every case gets a file name of its own.
        const QString base = at(QString("broken%1").arg(&c - cases));
        c.make(base);
        CIMG img(base);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(img.readDirectory());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(img.version, c.version);
        QStringList names;
        for (const CIMGEntry& e : img.entries)
            names << e.name;
        EXPECT_EQ(names, c.names);
        EXPECT_NE(err.find("cut short"), std::string::npos) << err;
    }
}

TEST_F(ImgTest, EntriesBeyondTheFileYieldOnlyWhatIsThere)
{
    ImgArchiveBuilder b(2);
    b.add("whole.dff", QByteArray(2048, 'w'))
        .addRecord("half.dff", 2, 4)          // sector 2 holds data, 3..5 do not exist
        .addRecord("far.dff", 0xFFFFFFF0u, 0xFFFFFFFFu);
    b.addAt("tail", 2, QByteArray(2048, 't'));
    CIMG img(writeArchive(b));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(img.readDirectory());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("far.dff"), std::string::npos);

    QByteArray bytes;
    testing::internal::CaptureStderr();
    // Reading an incomplete entry succeeds with the bytes that exist, while extracting it below
    // fails. Callers of readEntry that need the full size have to compare the length themselves.
    ASSERT_TRUE(img.readEntry("half.dff", bytes));
    EXPECT_EQ(bytes, QByteArray(2048, 't'));
    ASSERT_TRUE(img.readEntry("far.dff", bytes));
    EXPECT_TRUE(bytes.isEmpty());

    // An extraction of an incomplete entry fails and leaves no partial file behind.
    QDir().mkpath(at("out"));
    EXPECT_FALSE(img.extractFile("half.dff", at("out")));
    EXPECT_FALSE(QFile::exists(at("out/half.dff")));
    EXPECT_FALSE(img.extractFile("far.dff", at("out")));
    EXPECT_FALSE(QFile::exists(at("out/far.dff")));
    EXPECT_TRUE(img.extractFile("whole.dff", at("out")));
    EXPECT_EQ(readAll(at("out/whole.dff")), QByteArray(2048, 'w'));
    testing::internal::GetCapturedStderr();
}

// A version-2 count larger than the real directory: the records behind it (zeros up to the
// first data sector, or entry bytes) are not read, and a rebuild writes only the real entries.
TEST_F(ImgTest, Version2CountPastTheDirectoryReadsOnlyRealEntries)
{
    struct Case {
        const char* what;
        int entries;
        quint32 claimed;
    };
    // With 63 entries the directory ends at 8 + 63 * 32 = 2024, leaving 24 bytes in the sector. A
    // 64th record would not fit there and would run into the first entry's data, so nothing but
    // zeros cannot be relied on to mark the end.
    const Case cases[] = {{"zeros follow the directory", 3, 50},
                          {"entry data follows a full directory sector", 63, 200},
                          {"count near the limit", 2, 0xFFFFFFF0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImgArchiveBuilder b(2);
        QStringList names;
        for (int i = 0; i < c.entries; ++i) {
            names << QString("e%1.dff").arg(i);
            b.add(names.last(), QByteArray(100, char('a' + i % 26)));
        }
        QByteArray bytes = b.imgBytes();
        // Overwrites the count at bytes 4 to 7, lowest byte first, and leaves the records
        // themselves untouched.
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = char((c.claimed >> (8 * i)) & 0xFF);
        const QString base = at(QString("claim%1").arg(&c - cases));
        writeAll(base + ".img", bytes);

        CIMG img(base);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(img.readDirectory());
        const std::string err = testing::internal::GetCapturedStderr();
        QStringList got;
        for (const CIMGEntry& e : img.entries)
            got << e.name;
        EXPECT_EQ(got, names);
        EXPECT_NE(err.find("left out"), std::string::npos) << err;

        img.modified = true;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(img.rebuild());
        testing::internal::GetCapturedStderr();
        const QByteArray rebuilt = readAll(base + ".img");
        // Puts the two low bytes of the stored count together, which is enough for the at most 63
        // entries used here. It must be the real number, not the claimed one.
        EXPECT_EQ(quint32(quint8(rebuilt[4])) | quint32(quint8(rebuilt[5])) << 8, quint32(c.entries));
        EXPECT_EQ(img.entries.size(), c.entries);
    }
}

TEST_F(ImgTest, ExtractionNeverLeavesTheChosenFolder)
{
    ImgArchiveBuilder b(2);
    const char* names[] = {"../escape.dff", "sub/inner.dff", "back\\slash.dff", "..", "."};
    for (const char* n : names)
        b.add(n, QByteArray(4, 'e'));
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    // The sub folder exists, so writing sub/inner.dff would be possible. The refusal must
    // therefore come from the name and not from a missing folder.
    QDir().mkpath(at("out/sub"));
    for (const char* n : names) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(img.extractFile(n, at("out")));
        // Checking the message makes sure that the extraction failed because of the name and not
        // for some other reason.
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not a plain file name"), std::string::npos);
    }
    EXPECT_FALSE(QFile::exists(at("escape.dff")));
    EXPECT_FALSE(QFile::exists(at("out/sub/inner.dff")));
    // This listing does not descend into sub, which is why the inner file is checked separately
    // above.
    EXPECT_EQ(QDir(at("out")).entryList(QDir::Files).size(), 0);
}
