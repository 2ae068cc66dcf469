/*
 * Edits archives on disk through CIMG and compares the resulting bytes with layouts worked out in
 * 2048-byte sectors. Version 1 keeps its directory in a .dir file beside the .img, version 2 at
 * the start of the .img itself. A typical test builds an archive, reads its directory, changes it
 * and rebuilds. Deleting and renaming change only the directory in memory until a rebuild, while
 * addFile appends its data to the .img at once. Failures are provoked through a static rebuild
 * hook and observed in the captured error stream, the recorded notices and the files left in the
 * folder.
 */
#include "ImgTestSupport.h"

#include "tests/fixtures/FeedbackRecorder.h"

#include <QDir>

using fixtures::ImgArchiveBuilder;
using fixtures::padToSectors;

namespace {

// GoogleTest allows one stderr capture at a time, so calls must not be nested. An ASSERT inside
// the lambda leaves only the lambda, not the test, which is why some tests carry a result out and
// assert on it afterwards.
QString capture(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return QString::fromStdString(testing::internal::GetCapturedStderr());
}

// The file list covers the whole folder, hidden files included, so a temporary file left behind by
// a rebuild makes two snapshots differ even if the archive's bytes are equal.
struct Snapshot {
    QByteArray img, dir;
    QStringList files;
    bool operator==(const Snapshot&) const = default;
};

} // namespace

class ImgEditTest : public ImgTest {
protected:
    // Both settings are static and would otherwise carry over into the next test. A hook left in
    // place could also refer to locals of a finished test.
    void TearDown() override
    {
        CIMG::setRebuildHook({});
        CIMG::setKernelCopy(true);
    }

    Snapshot snapshot(const QString& base) const
    {
        return {readAll(base + ".img"), readAll(base + ".dir"),
                QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name)};
    }
    // Writes into the same folder that snapshot() lists, so a source file must be made before the
    // first of two snapshots that are to be equal. Reusing a name overwrites the file.
    QString source(const QString& name, const QByteArray& bytes)
    {
        writeAll(at(name), bytes);
        return at(name);
    }
};

TEST_F(ImgEditTest, AddFileAppendsWholeSectorsAfterTheLastEntry)
{
    struct Case {
        int version;
        qint64 bytes;
        quint32 offset, size;
        qint64 imgLength;
    };
    // Sizes are in sectors and come to bytes / 2048 + 1, so 5000 bytes give 2 + 1 = 3. An empty
    // version 2 archive already fills sector 0, so its data starts at 1. The .img length is
    // (offset + size) * 2048, for example (1 + 3) * 2048 = 8192.
    const Case cases[] = {
        {2, 5000, 1, 3, 8192}, // 1144 zero bytes close the last sector
        {2, 4096, 1, 3, 8192}, // an exact multiple still gets a whole sector of zeros
        {2, 0, 1, 1, 4096},
        {1, 5000, 0, 3, 6144},
        {1, 2048, 0, 2, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("v%1 %2 bytes").arg(c.version).arg(c.bytes).toStdString());
        // The position in the table gives each case its own archive, because create refuses to
        // write over existing files.
        const QString name = QString("new%1").arg(&c - cases);
        CIMG img(at(name));
        ASSERT_TRUE(img.create(c.version));
        const QByteArray data = pattern(int(c.bytes), 3);
        ASSERT_TRUE(img.addFile(source("src.bin", data), "Added.DFF"));
        EXPECT_TRUE(img.modified);
        ASSERT_EQ(img.entries.size(), 1);
        EXPECT_EQ(img.entries[0].offset, c.offset);
        EXPECT_EQ(img.entries[0].size, c.size);
        EXPECT_EQ(img.entries[0].name, "Added.DFF"); // as passed: case kept
        const QByteArray all = readAll(at(name + ".img"));
        EXPECT_EQ(all.size(), c.imgLength);
        // The padding runs from 1 to 2048 bytes and is never 0, which is how an exact multiple
        // gets its extra sector. mid() reads to the end of the file, so stray bytes behind the
        // padding would show too.
        EXPECT_EQ(all.mid(c.offset * 2048), data + QByteArray(2048 - c.bytes % 2048, '\0'));

        // A second file goes right behind the first.
        ASSERT_TRUE(img.addFile(source("src2.bin", "second"), "second"));
        EXPECT_EQ(img.entries[1].offset, c.offset + c.size);
    }
}

TEST_F(ImgEditTest, AddFileRefusesWhatItCannotStore)
{
    struct Case { int version; QString name; const char* why; };
    const Case cases[] = {{2, QString(24, 'n'), "24 characters leave no room for the end byte"},
                          {1, QString(24, 'n'), "new names keep room for the end byte in either version"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CIMG fresh(at(QString("v%1").arg(c.version)));
        fresh.create(c.version);
        const QByteArray img0 = readAll(fresh.imgPath());
        // The name is checked before any data is written: the image keeps its bytes, and neither
        // the entries nor the modified flag change.
        const QString err = capture([&] { EXPECT_FALSE(fresh.addFile(source("s", "x"), c.name)); });
        EXPECT_TRUE(err.contains("too long")) << err.toStdString();
        EXPECT_EQ(readAll(fresh.imgPath()), img0);
        EXPECT_FALSE(fresh.modified);
        EXPECT_TRUE(fresh.entries.isEmpty());
        // The same name one character shorter, 23 in both cases, is accepted, which pins the limit
        // from both sides.
        EXPECT_TRUE(fresh.addFile(source("s", "x"), c.name.left(c.name.size() - 1)));
    }

    // Neither created nor read, so there is no directory to add to.
    CIMG unread(at("unread"));
    EXPECT_FALSE(unread.addFile(source("s", "x"), "x"));
    CIMG v2(at("b"));
    v2.create(2);
    EXPECT_FALSE(v2.addFile(at("no-such-source"), "x"));
    EXPECT_FALSE(v2.modified);
    // A source that cannot be opened leaves the new archive at its single empty sector.
    EXPECT_EQ(readAll(at("b.img")).size(), 2048);
}

TEST_F(ImgEditTest, AddAfterDeletingTheLastEntryNeedsARebuild)
{
    ImgArchiveBuilder b(2);
    b.add("keep", pattern(100, 1)).add("drop", pattern(3000, 2));
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    // The lookup ignores case and surrounding spaces, so this finds "drop".
    img.deleteFile(" DROP ");
    ASSERT_EQ(img.entries.size(), 1);
    EXPECT_TRUE(img.modified);
    const qint64 before = readAll(img.imgPath()).size();
    // The sectors of "drop" are still in the file, so appended data does not land right behind
    // "keep", now the last entry, and no entry is made for it. The rebuild below removes the
    // leftover sectors, after which the same call succeeds.
    EXPECT_FALSE(img.addFile(source("s", "new"), "new"));
    EXPECT_GT(readAll(img.imgPath()).size(), before); // data appended, no entry
    EXPECT_EQ(img.entries.size(), 1);

    capture([&] { img.rebuild(); });
    EXPECT_FALSE(img.modified);
    ASSERT_TRUE(img.addFile(source("s", "new"), "new"));
    QByteArray bytes;
    ASSERT_TRUE(img.readEntry("keep", bytes));
    // Entries are read back in whole sectors, so the 100 bytes come with their zero padding.
    EXPECT_EQ(bytes, padToSectors(pattern(100, 1)));
}

// Dropping what waits for a rebuild leaves the archive's files byte for byte as they were read,
// bytes past the last entry included, and the directory in memory as they describe it.
TEST_F(ImgEditTest, DiscardingChangesLeavesTheArchiveAsItWasRead)
{
    for (const int version : {1, 2}) {
        for (const bool trailing : {false, true}) {
            SCOPED_TRACE(QString("v%1%2").arg(version).arg(trailing ? ", bytes past the last entry" : "").toStdString());
            const QString name = QString("discard%1%2").arg(version).arg(trailing);
            ImgArchiveBuilder b(version);
            b.add("keep", pattern(100, 1)).add("other", pattern(3000, 2));
            const QString base = writeArchive(b, name);
            if (trailing)
                writeAll(base + ".img", readAll(base + ".img") + pattern(100, 9));
            // Both sources are written before the snapshot, since they lie in the folder it lists.
            const QString first = source("first.dff", pattern(5000, 3));
            const QString second = source("second.dff", pattern(10, 4));
            const Snapshot before = snapshot(base);

            CIMG img(base);
            ASSERT_TRUE(img.readDirectory());
            EXPECT_NE(img.addFile(first, "first.dff"), trailing); // refused, yet appended, past stray bytes
            img.addFile(second, "second.dff");
            // With "keep" gone, index 0 in the next step is "other", so the discard has to undo a
            // deletion, a rename and the added data together.
            img.deleteFile("keep");
            ASSERT_TRUE(img.renameEntry(0, "renamed"));
            ASSERT_TRUE(img.modified);
            // Makes sure that data really was appended; otherwise the comparison after the discard
            // would prove nothing about cutting it off.
            ASSERT_GT(readAll(base + ".img").size(), before.img.size());

            ASSERT_TRUE(img.discardChanges());
            EXPECT_FALSE(img.modified);
            EXPECT_TRUE(snapshot(base) == before);
            ASSERT_EQ(img.entries.size(), 2);
            EXPECT_EQ(img.entries[0].name, "keep");
            EXPECT_EQ(img.entries[1].name, "other");
            if (!trailing) {
                // The archive goes on as read: the next file lands behind the last entry.
                ASSERT_TRUE(img.addFile(second, "second.dff"));
                EXPECT_EQ(img.entries[2].offset, img.entries[1].offset + img.entries[1].size);
            }
        }
    }
}

TEST_F(ImgEditTest, DeleteRemovesTheFirstMatchOnly)
{
    ImgArchiveBuilder b(1);
    b.add("a", "1").add("dup", "2").add("DUP", "3");
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    // A name that is not found must not mark the archive as changed.
    img.deleteFile("absent");
    EXPECT_FALSE(img.modified);
    EXPECT_EQ(img.entries.size(), 3);
    img.deleteFile("Dup");
    EXPECT_TRUE(img.modified);
    ASSERT_EQ(img.entries.size(), 2);
    // "Dup" matches both spellings, so the surviving "DUP" shows that the earlier entry was the
    // one removed.
    EXPECT_EQ(img.entries[1].name, "DUP");
}

TEST_F(ImgEditTest, CreateWritesEmptyArchivesOfEitherVersion)
{
    CIMG v1(at("one"));
    v1.create(1);
    EXPECT_EQ(v1.version, 1);
    EXPECT_TRUE(QFile::exists(at("one.dir")));
    EXPECT_TRUE(readAll(at("one.dir")).isEmpty());
    EXPECT_TRUE(readAll(at("one.img")).isEmpty());

    CIMG v2(at("two"));
    // Put in by hand so that an empty list afterwards proves that create dropped the old entries.
    v2.entries.append({1, 1, "stale"});
    v2.create(2);
    EXPECT_EQ(v2.version, 2);
    EXPECT_TRUE(v2.entries.isEmpty()); // cleared and read back
    EXPECT_FALSE(v2.modified);
    EXPECT_EQ(readAll(at("two.img")), QByteArray("VER2") + QByteArray(2044, '\0'));

    // The folder does not exist, so nothing can be written. The entries survive the failure, but
    // the version has already been set to the requested one.
    CIMG bad(at("no/such/folder/x"));
    bad.entries.append({1, 1, "kept"});
    EXPECT_FALSE(bad.create(2));
    EXPECT_EQ(bad.version, 2);
    EXPECT_EQ(bad.entries.size(), 1);
}

// Creating over an archive that exists would empty it: refused with a notice, both files kept.
TEST_F(ImgEditTest, CreateOverExistingArchiveFilesIsRefused)
{
    struct Case {
        const char* what;
        int existing;   // version of the archive on disk
        bool dirOnly;   // only a lone .dir lies there
        int newVersion;
    };
    const Case cases[] = {{"version 2 over version 2", 2, false, 2}, {"version 1 over version 1", 1, false, 1},
                          {"version 2 over version 1", 1, false, 2}, {"version 1 over a lone dir", 1, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = at(QString("old%1").arg(&c - cases));
        ImgArchiveBuilder b(c.existing);
        b.add("keep.dff", pattern(3000, 1));
        ASSERT_TRUE(b.write(base));
        // Even without its .img, a lone .dir is enough for a refusal, since creating version 1
        // would overwrite it.
        if (c.dirOnly)
            ASSERT_TRUE(QFile::remove(base + ".img"));
        const Snapshot before = snapshot(base);
        fixtures::FeedbackRecorder feedback;
        CIMG img(base);
        EXPECT_FALSE(img.create(c.newVersion));
        EXPECT_EQ(snapshot(base), before);
        ASSERT_EQ(feedback.notices.size(), 1);
        EXPECT_TRUE(feedback.notices[0].contains("exists already")) << feedback.notices[0].toStdString();
    }
}

TEST_F(ImgEditTest, RenameRefusesNamesThatDoNotFit)
{
    CIMG img(at("r"));
    img.create(2);
    ASSERT_TRUE(img.addFile(source("s", "x"), "x"));
    // Adding the entry set the flag; it is cleared so that the refused rename can be seen to leave
    // it alone.
    img.modified = false;
    QString error;
    EXPECT_FALSE(img.renameEntry(0, QString(24, 'y'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(img.entries[0].name, "x");
    EXPECT_FALSE(img.modified);
    EXPECT_TRUE(img.renameEntry(0, QString(23, 'y')));
    EXPECT_TRUE(img.modified);
    // There is just one entry, so index 5 is out of range and must be refused.
    EXPECT_FALSE(img.renameEntry(5, "z"));
    // A NUL would end the stored name early; a character past 8 bits would be stored as another.
    for (const QString& bad : {QString::fromLatin1("a\0b", 3), QString("tr") + QChar(0x0416) + "e.dff"}) {
        error.clear();
        EXPECT_FALSE(img.renameEntry(0, bad, &error));
        EXPECT_TRUE(error.contains("cannot be stored")) << error.toStdString();
        EXPECT_FALSE(img.addFile(source("s", "x"), bad));
    }
    EXPECT_EQ(img.entries[0].name, QString(23, 'y'));
    // maxNameLength tells what a stored name may fill: 24 bytes in version 1, 23 in version 2.
    // nameError is stricter for new names and refuses 24 characters under version 1 too, as the
    // two checks below show.
    EXPECT_EQ(CIMG::maxNameLength(1), 24);
    EXPECT_EQ(CIMG::maxNameLength(2), 23);
    EXPECT_TRUE(CIMG::nameError(QString(24, 'y'), 1).contains("too long"));
    EXPECT_TRUE(CIMG::nameError(QString(23, 'y'), 1).isEmpty());
}

TEST_F(ImgEditTest, Version2RebuildWritesTheKnownLayout)
{
    ImgArchiveBuilder b(2);
    b.add("abc", pattern(4000, 1)).add("Zero", QByteArray()).add("nineteen_characters", pattern(10, 2));
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    // Nothing was edited; the flag is set by hand so that finding it false afterwards shows that
    // the rebuild cleared it.
    img.modified = true;
    const QString err = capture([&] { img.rebuild(); });
    // The numbers are the directory's bytes, its sectors and the bytes unused in them: 8 + 3 * 32
    // = 104, 1 sector, 2048 - 104 = 1944.
    EXPECT_EQ(err, "Version 2\n104 1 1944 \n");
    EXPECT_FALSE(img.modified);

    const QByteArray out = readAll(at("test.img"));
    const QByteArray worked = QByteArray::fromHex("05 00 00 00 02 00 00 00 61 62 63 00 A6 00 A7 00 A8 00 A9 00 "
                                                  "AA 00 AB 00 AC 00 AD 00 AE 00 AF 00");
    EXPECT_EQ(out.left(8), QByteArray::fromHex("5645523203000000"));
    // Both sides are turned into hex so that a mismatch prints readably.
    EXPECT_EQ(out.mid(8, 32).toHex(), worked.toHex());
    EXPECT_EQ(out.mid(40, 32).toHex(),
              QByteArray::fromHex("0700000000000000" "5a65726f00000000" "a600a700a800a900aa00ab00ac00ad00").toHex());
    // 19 characters leave room for two filler words.
    EXPECT_EQ(out.mid(72 + 8, 24), QByteArray("nineteen_characters") + QByteArray::fromHex("00a600a700"));
    // Data starts four sectors after the directory's last one, here at sector 1 + 4 = 5, and the
    // gap in between must be zeros.
    EXPECT_EQ(out.mid(104, 5 * 2048 - 104), QByteArray(5 * 2048 - 104, '\0'));
    EXPECT_EQ(out.mid(5 * 2048), padToSectors(pattern(4000, 1)) + padToSectors(pattern(10, 2)));

    ASSERT_EQ(img.entries.size(), 3);
    // "abc" has 4000 bytes and takes sectors 5 and 6; "Zero" is empty and takes none, so the third
    // entry starts at 5 + 2 = 7.
    EXPECT_EQ(img.entries[2].offset, 7u);
    QByteArray bytes;
    ASSERT_TRUE(img.readEntry("NINETEEN_characters", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(10, 2)));
}

TEST_F(ImgEditTest, Version2RebuildFirstDataSectorFollowsTheDirectory)
{
    struct Case { int count; const char* line; quint32 first; qint64 length; };
    // 64 entries need 8 + 64 * 32 = 2056 bytes, just over one sector, so the directory takes 2 and
    // leaves 4096 - 2056 = 2040 free. Data then starts at 2 + 4 = 6, and 64 entries of one sector
    // end at 70. Without entries only the 8 header bytes are written.
    const Case cases[] = {{0, "8 1 2040 \n", 0, 8}, {64, "2056 2 2040 \n", 6, 70 * 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ImgArchiveBuilder b(2);
        for (int i = 0; i < c.count; ++i)
            b.add(QString("e%1").arg(i), QByteArray(1, char(i)));
        CIMG img(writeArchive(b, QString("n%1").arg(c.count)));
        ASSERT_TRUE(img.readDirectory());
        img.deleteFile("e63"); // also proves the rebuild drops unreferenced data
        const int left = int(img.entries.size());
        const QString err = capture([&] { img.rebuild(); });
        if (c.count == 64) {
            // 8 + 63 * 32 = 2024 still fits one sector with 24 bytes free, so the data starts at
            // sector 5. The one entry more added below pushes the directory into a second sector.
            EXPECT_EQ(err, "Version 2\n2024 1 24 \n"); // 63 entries are left
            EXPECT_EQ(img.entries.value(0).offset, 5u);
            img.addFile(source("s", "x"), "e63");
            img.rebuild();
            testing::internal::CaptureStderr();
            // The archive was rebuilt just before, so this run also shows that rebuilding an
            // unchanged archive gives the same layout again.
            img.rebuild();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Version 2\n") + c.line);
            EXPECT_EQ(img.entries.value(0).offset, c.first);
            EXPECT_EQ(readAll(img.imgPath()).size(), c.length);
        } else {
            EXPECT_EQ(left, 0);
            EXPECT_EQ(err, QString("Version 2\n") + c.line);
            EXPECT_EQ(readAll(img.imgPath()), QByteArray("VER2") + QByteArray(4, '\0'));
            EXPECT_FALSE(img.addFile(source("s", "x"), "x")); // the .img is not one sector long
        }
    }
}

TEST_F(ImgEditTest, Version1RebuildPacksEntriesFromSectorZero)
{
    ImgArchiveBuilder b(1);
    b.add("gone", pattern(2048, 9)).add("four", pattern(4 * 2048, 1)).add("one", pattern(1, 2))
        .add("seven", pattern(6 * 2048 + 1, 3));
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    img.deleteFile("gone");
    const QString err = capture([&] { img.rebuild(); });
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_FALSE(img.modified);

    QByteArray dir = readAll(at("test.dir"));
    ASSERT_EQ(dir.size(), 96);
    // 4 * 2048 bytes fill exactly 4 sectors with no extra one, 1 byte takes 1, and 6 * 2048 + 1
    // takes 7. The offsets are the running sums 0, 4 and 4 + 1 = 5, with the space of "gone"
    // closed up.
    const quint32 offsets[] = {0, 4, 5}, sizes[] = {4, 1, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(img.entries[i].offset, offsets[i]);
        EXPECT_EQ(img.entries[i].size, sizes[i]);
    }
    // The name follows the 8 bytes of offset and size. Version 1 fills the rest of the field with
    // zeros, unlike the filler words of version 2.
    EXPECT_EQ(dir.mid(8, 24), QByteArray("four") + QByteArray(20, '\0'));
    EXPECT_EQ(readAll(at("test.img")),
              padToSectors(pattern(4 * 2048, 1)) + padToSectors(pattern(1, 2)) + padToSectors(pattern(6 * 2048 + 1, 3)));
}

TEST_F(ImgEditTest, RebuildOfAnUnreadArchiveChangesNothing)
{
    CIMG img(at("never"));
    // The version stays 0 until a directory is read or created, and the rebuild then stops without
    // making a file.
    EXPECT_EQ(capture([&] { img.rebuild(); }), "Version 0\n");
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

// Every write, sync and rename of a rebuild is made to fail in turn, and the cancel button is
// pressed at every entry of both passes: the archive must read back exactly as before. Each
// runs with the kernel copying entry data and with the rebuild's own buffer.
class ImgRebuildFailureTest : public ImgEditTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override
    {
        ImgEditTest::SetUp();
        // TearDown turns the kernel copy back on, so the parameter does not reach other tests.
        CIMG::setKernelCopy(std::get<1>(GetParam()));
    }
    int version() const { return std::get<0>(GetParam()); }
};

TEST_P(ImgRebuildFailureTest, EveryFailedStepKeepsTheArchive)
{
    const int version = this->version();
    ImgArchiveBuilder b(version);
    b.add("a.dff", pattern(3000, 1)).add("B.txd", pattern(1024 * 1024 + 5, 2)).add("gone", pattern(10, 3));
    const QString base = at("test");
    const CIMG::RebuildStep steps[] = {CIMG::RebuildStep::Progress, CIMG::RebuildStep::Write,
                                       CIMG::RebuildStep::Sync, CIMG::RebuildStep::Backup,
                                       CIMG::RebuildStep::Place};
    for (CIMG::RebuildStep step : steps) {
        // There is no fixed upper limit: k grows until the rebuild finishes without reaching the
        // step at that index. If a step occurs at 0, 1 and 2, three rounds fail and the one with k
        // = 3 ends the loop. This relies on the hook's indexes counting up from 0 without gaps.
        for (int k = 0;; ++k) {
            SCOPED_TRACE(QString("step %1 at %2").arg(int(step)).arg(k).toStdString());
            // Written anew in each round, because the last round of the previous step completed
            // its rebuild and changed the files.
            ASSERT_TRUE(b.write(base));
            CIMG img(base);
            ASSERT_TRUE(img.readDirectory());
            img.deleteFile("gone");
            const QVector<CIMGEntry> entries = img.entries;
            const Snapshot before = snapshot(base);
            bool hit = false;
            CIMG::setRebuildHook([&](CIMG::RebuildStep s, int index) {
                if (s == step && index == k)
                    hit = true;
                // Returning false makes the chosen step fail; the other steps go ahead.
                return !(s == step && index == k);
            });
            capture([&] { img.rebuild(); });
            // The hook holds references to this round's locals and must be gone before they are.
            CIMG::setRebuildHook({});
            if (!hit) {
                EXPECT_GT(k, 0) << "the step never happened";
                break;
            }
            EXPECT_EQ(snapshot(base), before);
            // The deletion is still pending in memory with two entries, while the files, read
            // again below, still hold all three.
            EXPECT_TRUE(img.modified);
            EXPECT_EQ(img.entries.size(), entries.size());
            CIMG reread(base);
            ASSERT_TRUE(reread.readDirectory());
            EXPECT_EQ(reread.entries.size(), 3);
        }
    }
}

TEST_P(ImgRebuildFailureTest, AShortReadStopsTheRebuild)
{
    ImgArchiveBuilder b(version());
    b.add("a", pattern(3000, 1)).add("b", pattern(5000, 2));
    const QString base = writeArchive(b);
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    img.modified = true;

    // The archive loses its tail while the rebuild runs (between the passes).
    CIMG::setRebuildHook([&](CIMG::RebuildStep s, int index) {
        // Two entries make two progress calls per pass, so index 2 is the first call of the second
        // pass. Entry "b" has 5000 bytes in 3 sectors, and cutting 2048 bytes takes its last
        // sector away completely.
        if (s == CIMG::RebuildStep::Progress && index == 2)
            QFile::resize(base + ".img", QFileInfo(base + ".img").size() - 2048);
        return true;
    });
    const QString err = capture([&] { img.rebuild(); });
    EXPECT_TRUE(err.contains("ends inside entry b")) << err.toStdString();
    EXPECT_TRUE(img.modified);
    const Snapshot after = snapshot(base);
    // The .img and .dir of version 1, or the .img alone of version 2; a higher count would mean
    // that a temporary file was left behind.
    EXPECT_EQ(after.files.size(), version() == 1 ? 2 : 1);

    // Known up front: a rebuild that would copy past the end does not start.
    const QString again = capture([&] { img.rebuild(); });
    EXPECT_TRUE(again.contains("lies outside the image file")) << again.toStdString();
    // The hook is still set and would cut the file again at the second pass, so an unchanged
    // snapshot also shows that the copying did not begin.
    EXPECT_EQ(snapshot(base), after);
}

// Two versions times two ways of copying: each of the tests above runs four times.
INSTANTIATE_TEST_SUITE_P(BothVersionsBothCopies, ImgRebuildFailureTest,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Bool()));

// The kernel's copy and the buffered one give the same archive, byte for byte: entries that
// span several copy chunks, a gap left by a deleted entry, and a last entry cut short.
TEST_F(ImgEditTest, RebuildWritesTheSameBytesWithOrWithoutTheKernelCopy)
{
    for (int version : {1, 2}) {
        Snapshot results[2];
        for (bool kernel : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " kernel copy " << kernel);
            const QString base = at(QString("same%1%2").arg(version).arg(int(kernel)));
            ImgArchiveBuilder b(version);
            b.add("gone", pattern(5000, 1))
                .add("big.txd", pattern(3 * 1024 * 1024 + 77, 2))
                .add("empty", QByteArray())
                .add("last.dff", pattern(3 * 2048, 3));
            ASSERT_TRUE(b.write(base));
            ASSERT_TRUE(QFile::resize(base + ".img", QFileInfo(base + ".img").size() - 100));
            CIMG img(base);
            capture([&] { ASSERT_TRUE(img.readDirectory()); });
            img.deleteFile("gone");
            CIMG::setKernelCopy(kernel);
            bool done = false;
            // The result is carried out of the lambda so that the ASSERT below ends the test
            // itself.
            capture([&] { done = img.rebuild(); });
            ASSERT_TRUE(done);
            QByteArray got;
            ASSERT_TRUE(img.readEntry("big.txd", got));
            EXPECT_EQ(got, padToSectors(pattern(3 * 1024 * 1024 + 77, 2)));
            // The file list is left empty on purpose, since the two archives have different names
            // in the same folder and only their bytes are to be compared.
            results[int(kernel)] = {readAll(base + ".img"), readAll(base + ".dir"), {}};
        }
        EXPECT_TRUE(results[0] == results[1]) << "version " << version;
    }
}

TEST_F(ImgEditTest, RebuildRefusesNamesThatNoLongerFit)
{
    // A version-2 directory on disk may hold a 24-character name without its end byte.
    ImgArchiveBuilder b(2);
    b.add(QString(24, 'L'), "x");
    const QString base = writeArchive(b);
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    // All 24 characters must have been read; with a shorter name the refusal below would not be
    // tested.
    ASSERT_EQ(img.entries.value(0).name.size(), 24);
    img.modified = true;
    const QByteArray before = readAll(base + ".img");
    EXPECT_TRUE(capture([&] { img.rebuild(); }).contains("too long"));
    EXPECT_EQ(readAll(base + ".img"), before);
    EXPECT_TRUE(img.modified);
}

TEST_F(ImgEditTest, Version1RebuildKeepsAFullFieldNameItRead)
{
    // New names stop at 23 characters, but a version-1 directory may hold 24 and still fits.
    ImgArchiveBuilder b(1);
    b.add("gone", pattern(10, 0)).add(QString(24, 'L'), pattern(3000, 1));
    CIMG img(writeArchive(b));
    ASSERT_TRUE(img.readDirectory());
    img.deleteFile("gone");
    ASSERT_TRUE(img.rebuild());
    // Dropping the four characters ".img" gives the base path, and a new object reads what was
    // really written to disk.
    CIMG again(img.imgPath().chopped(4));
    ASSERT_TRUE(again.readDirectory());
    ASSERT_EQ(again.entries.size(), 1);
    EXPECT_EQ(again.entries[0].name, QString(24, 'L'));
}

TEST_F(ImgEditTest, RebuildsThatOverlapKeepTheirOwnTemporaryFiles)
{
    // While one rebuild lets events run, another archive of the same folder is rebuilt.
    ImgArchiveBuilder a(1), b(1);
    a.add("gone", pattern(10, 0)).add("a.dff", pattern(5000, 1));
    b.add("gone", pattern(10, 0)).add("b.dff", pattern(7000, 2));
    CIMG first(writeArchive(a, "first")), second(writeArchive(b, "second"));
    ASSERT_TRUE(first.readDirectory());
    ASSERT_TRUE(second.readDirectory());
    first.deleteFile("gone");
    second.deleteFile("gone");

    bool nested = false;
    CIMG::setRebuildHook([&](CIMG::RebuildStep s, int) {
        if (s == CIMG::RebuildStep::Progress && !nested) {
            // Set before the inner rebuilds, because they call the same hook and would otherwise
            // start further rebuilds without end.
            nested = true;
            second.rebuild();
            first.rebuild(); // the same archive again: refused while it is being rebuilt
        }
        return true;
    });
    const QString err = capture([&] { first.rebuild(); });
    EXPECT_TRUE(err.contains("already being rebuilt")) << err.toStdString();
    // The refused inner call does not disturb the outer rebuild, which still completes and clears
    // the flag.
    EXPECT_FALSE(first.modified);
    EXPECT_FALSE(second.modified);
    QByteArray bytes;
    ASSERT_TRUE(first.readEntry("a.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(5000, 1)));
    ASSERT_TRUE(second.readEntry("b.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(7000, 2)));
    // Two version 1 archives with two files each; a leftover temporary file would raise the count.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 4);
}

// A last entry whose final sector is cut short is copied whole, the missing bytes as zeros;
// one that misses a whole sector or more is refused, and the user is told why.
TEST_F(ImgEditTest, RebuildPadsALastEntryCutShortInItsFinalSector)
{
    struct Case {
        int version;
        int missing; // bytes cut off the end of the .img
        bool rebuilt;
    };
    // The limit is one sector: with 2047 bytes missing, one byte of the final sector is still
    // there, while with 2048 that sector is gone entirely.
    const Case cases[] = {{1, 1, true},    {2, 1, true},     {1, 1000, true}, {2, 2047, true},
                          {1, 2048, false}, {2, 2048, false}, {2, 5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " missing " << c.missing);
        const QString base = at(QString("short%1").arg(&c - cases));
        ImgArchiveBuilder b(c.version);
        // Fills its three sectors exactly, so the bytes cut off are the entry's own and not
        // padding.
        const QByteArray last = pattern(3 * 2048, 7);
        b.add("gone", pattern(100, 1)).add("kept", pattern(2048, 2)).add("last.dff", last);
        ASSERT_TRUE(b.write(base));
        const qint64 full = QFileInfo(base + ".img").size();
        ASSERT_TRUE(QFile::resize(base + ".img", full - c.missing));
        CIMG img(base);
        capture([&] { ASSERT_TRUE(img.readDirectory()); });
        img.deleteFile("gone");
        // Taken after the file was cut short, so a refused rebuild must leave the damaged archive
        // just as it was found.
        const Snapshot before = snapshot(base);

        fixtures::FeedbackRecorder feedback;
        bool result = false;
        capture([&] { result = img.rebuild(); });
        EXPECT_EQ(result, c.rebuilt);
        if (!c.rebuilt) {
            EXPECT_EQ(snapshot(base), before);
            ASSERT_EQ(feedback.notices.size(), 1);
            EXPECT_TRUE(feedback.notices[0].contains("last.dff")) << feedback.notices[0].toStdString();
            continue;
        }
        EXPECT_TRUE(feedback.notices.isEmpty());
        ASSERT_EQ(img.entries.size(), 2);
        // The entry keeps its 3 sectors, and the missing bytes come back as zeros: with 1000
        // missing, 5144 original bytes are followed by 1000 zeros.
        EXPECT_EQ(img.entries[1].size, 3u);
        QByteArray got;
        ASSERT_TRUE(img.readEntry("last.dff", got));
        EXPECT_EQ(got, last.left(last.size() - c.missing) + QByteArray(c.missing, '\0'));
        EXPECT_EQ(QFileInfo(base + ".img").size() % 2048, 0);
    }
}

// A failed step reaches the user as a notice, not only the standard error stream.
TEST_F(ImgEditTest, RebuildFailureIsToldToTheUser)
{
    ImgArchiveBuilder b(2);
    b.add("a", pattern(3000, 1)).add("b", pattern(10, 2));
    const QString base = writeArchive(b);
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    img.deleteFile("a");
    // Lets the other steps pass and fails at a sync, so the new data has been written by then but
    // must not replace the archive.
    CIMG::setRebuildHook([](CIMG::RebuildStep s, int) { return s != CIMG::RebuildStep::Sync; });
    fixtures::FeedbackRecorder feedback;
    // Starts as true, so the false checked below can only come from the rebuild.
    bool result = true;
    capture([&] { result = img.rebuild(); });
    EXPECT_FALSE(result);
    ASSERT_EQ(feedback.notices.size(), 1);
    EXPECT_TRUE(feedback.notices[0].startsWith("Rebuild Archive|Rebuild of")) << feedback.notices[0].toStdString();
    EXPECT_TRUE(feedback.notices[0].contains("The archive is unchanged"));
}
