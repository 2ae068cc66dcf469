// Reading through a descriptor kept open: the same bytes as opening the archive per read, and
// never bytes of an archive file that has since been changed or replaced.
#include "ImgTestSupport.h"

#include "editor/archive/CIMGList.h"
#include "tests/fixtures/FixtureFiles.h"

using fixtures::ImgArchiveBuilder;
using fixtures::isFileOpen;
using fixtures::padToSectors;

namespace {

// Outcome of one read, with the stderr text kept beside the result, so that two ways of reading
// can be compared on their warnings as well as on their bytes.
struct Read {
    bool ok;
    QByteArray bytes;
    std::string messages;
};

// Captures stderr around a single read. GoogleTest allows one stderr capture at a time, so a
// caller must end its own capture before calling this.
Read readEntry(CIMG& img, const QString& name)
{
    Read r;
    testing::internal::CaptureStderr();
    r.ok = img.readEntry(name, r.bytes);
    r.messages = testing::internal::GetCapturedStderr();
    return r;
}

// The parameter is the archive version, 1 or 2, and is handed straight to the archive builder.
class ImgHoldTest : public ImgTest, public ::testing::WithParamInterface<int> {
protected:
    // Entries of every kind a read meets: whole, empty, case twins and, when `cut`, one cut
    // short by the end of the file and one lying wholly past it.
    QString writeSample(const QString& name = "held", bool cut = false)
    {
        ImgArchiveBuilder b(GetParam());
        b.add("first.dff", pattern(3000, 1))
            .add("Empty.col", QByteArray())
            .add("FIRST.DFF", pattern(10, 2))
            .add("last.txd", pattern(5000, 3));
        // Adds a directory record without data: it claims two sectors from sector 1000, far behind
        // the end of this small archive.
        if (cut)
            b.addRecord("past.dff", 1000, 2);
        const QString base = writeArchive(b, name);
        if (!cut)
            return base;
        // The last entry loses its final sector.
        QByteArray img = readAll(base + ".img");
        // The 5000 bytes of last.txd fill three sectors, 6144 bytes. Taking 2048 off the end
        // leaves 4096 of them, which is what the cut-off read is expected to return.
        img.chop(2048);
        writeAll(base + ".img", img);
        return base;
    }
    // Names in directory order, followed by one that no entry has. With the cut sample, index 3 is
    // last.txd, index 4 is past.dff and index 5 is the failing look-up.
    static QStringList names(const CIMG& img)
    {
        QStringList n;
        for (const CIMGEntry& e : img.entries)
            n << e.name;
        return n << "absent";
    }
};

} // namespace

TEST_P(ImgHoldTest, HeldReadsGiveWhatUnheldReadsGive)
{
    CIMG img(writeSample("held", true));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(img.readDirectory());
    testing::internal::GetCapturedStderr();
    // Two more spellings of existing names, one in mixed case and one with a leading space, so
    // look-up by key is compared too.
    const QStringList all = names(img) << "first.DFF" << " last.txd";
    std::vector<Read> unheld;
    for (const QString& name : all)
        unheld.push_back(readEntry(img, name));
    EXPECT_FALSE(isFileOpen(img.imgPath()));
    // These assertions pin down the unheld results first. Without them the comparison below could
    // pass with both ways of reading wrong in the same manner.
    ASSERT_NE(unheld[3].messages.find("cut short"), std::string::npos) << unheld[3].messages;
    ASSERT_EQ(unheld[3].bytes, pattern(5000, 3).left(4096)); // as far as the file goes
    ASSERT_TRUE(unheld[4].ok);
    ASSERT_TRUE(unheld[4].bytes.isEmpty());
    ASSERT_NE(unheld[4].messages.find("past.dff"), std::string::npos) << unheld[4].messages;

    img.holdOpen(true);
    // The second round repeats every read on a descriptor that has already served short, empty and
    // failed reads, so a position or error state left behind by one of them would show up.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].toStdString());
            const Read held = readEntry(img, all[i]);
            EXPECT_EQ(held.ok, unheld[std::size_t(i)].ok);
            EXPECT_EQ(held.bytes, unheld[std::size_t(i)].bytes);
            EXPECT_EQ(held.messages, unheld[std::size_t(i)].messages);
        }
    }
    EXPECT_TRUE(isFileOpen(img.imgPath()));
    img.holdOpen(false);
    EXPECT_FALSE(isFileOpen(img.imgPath())) << "released";
    // After the release, reads still work and go back to closing the file each time.
    EXPECT_EQ(readEntry(img, "first.dff").bytes, unheld[0].bytes);
    EXPECT_FALSE(isFileOpen(img.imgPath()));
}

// Each case takes a fresh archive, reads every name while it is held, applies one change through
// the same object and then reads one entry. A descriptor or position left over from before the
// change would give the wrong bytes.
TEST_P(ImgHoldTest, ChangesWhileHeldAreReadBack)
{
    struct Case {
        const char* what;
        std::function<void(CIMG&)> change;
        const char* name;   // read after the change
        QByteArray expected; // empty: the read fails
    };
    const QString source = at("source.bin");
    writeAll(source, pattern(2500, 9));
    // The expected bytes are whole sectors. In the case that only deletes first.dff, that name
    // still succeeds, because the look-up ignores case and moves on to the twin FIRST.DFF with its
    // 10 bytes.
    const Case cases[] = {
        {"entry added", [&](CIMG& img) { ASSERT_TRUE(img.addFile(source, "added.dff")); }, "added.dff",
         padToSectors(pattern(2500, 9))},
        {"first entry deleted and rebuilt: the others move",
         [](CIMG& img) {
             img.deleteFile("first.dff");
             ASSERT_TRUE(img.rebuild());
         },
         "FIRST.DFF", padToSectors(pattern(10, 2))},
        {"entry deleted", [](CIMG& img) { img.deleteFile("first.dff"); }, "first.dff", padToSectors(pattern(10, 2))},
        {"entry renamed and rebuilt",
         [](CIMG& img) {
             ASSERT_TRUE(img.renameEntry(0, "renamed.dff"));
             ASSERT_TRUE(img.rebuild());
         },
         "renamed.dff", padToSectors(pattern(3000, 1))},
        {"added, then rebuilt while a read is made during the rebuild",
         [&](CIMG& img) {
             ASSERT_TRUE(img.addFile(source, "added.dff"));
             img.deleteFile("first.dff");
             // A read made from inside the rebuild can open a descriptor on the file that is about
             // to be replaced. The read after the rebuild must not be served from it.
             CIMG::setRebuildHook([&](CIMG::RebuildStep, int) {
                 QByteArray during;
                 img.readEntry("Empty.col", during);
                 return true;
             });
             const bool rebuilt = img.rebuild();
             // The hook is static and refers to this archive, so it is removed before the
             // assertion: a failing ASSERT_TRUE returns from the lambda at once and would leave
             // the hook set for later cases.
             CIMG::setRebuildHook({});
             ASSERT_TRUE(rebuilt);
         },
         "added.dff", padToSectors(pattern(2500, 9))},
        {"directory read again after the file was replaced",
         [&](CIMG& img) {
             ImgArchiveBuilder other(GetParam());
             other.add("first.dff", pattern(700, 7));
             ASSERT_TRUE(other.write(at("other")));
             // QFile::rename does not overwrite an existing file, so the old one has to go first.
             ASSERT_TRUE(QFile::remove(img.imgPath()));
             ASSERT_TRUE(QFile::rename(at("other.img"), at("held.img")));
             // Only version 1 keeps its directory in a separate .dir file, which must be swapped
             // together with the data.
             if (GetParam() == 1) {
                 ASSERT_TRUE(QFile::remove(at("held.dir")));
                 ASSERT_TRUE(QFile::rename(at("other.dir"), at("held.dir")));
             }
             // Reading the directory appends to the entries, so the old ones are cleared first;
             // otherwise the old first.dff would still be the first match.
             img.clear();
             ASSERT_TRUE(img.readDirectory());
         },
         "first.dff", padToSectors(pattern(700, 7))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIMG img(writeSample());
        ASSERT_TRUE(img.readDirectory());
        img.holdOpen(true);
        for (const QString& name : names(img))
            readEntry(img, name); // the descriptor is open and has seen the old file
        testing::internal::CaptureStderr();
        c.change(img);
        testing::internal::GetCapturedStderr();
        const Read after = readEntry(img, c.name);
        EXPECT_TRUE(after.ok);
        EXPECT_EQ(after.bytes, c.expected);
        EXPECT_EQ(after.messages, "");
    }
}

TEST_P(ImgHoldTest, ListHoldsArchivesAddedLater)
{
    ImgArchiveBuilder b(GetParam());
    b.add("later.dff", pattern(100, 4));
    const QString early = writeSample("early"), later = writeArchive(b, "later");
    CIMGList list;
    list.addIMG(early);
    // Holding is switched on between the two additions, so the second archive has to take the
    // setting over from the list.
    list.holdOpen(true);
    list.addIMG(later);
    ASSERT_EQ(list.archives.size(), 2);
    QByteArray bytes;
    ASSERT_TRUE(list.readFile("later.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(100, 4)));
    ASSERT_TRUE(list.readFile("first.dff", bytes));
    EXPECT_EQ(bytes, padToSectors(pattern(3000, 1)));
    EXPECT_TRUE(isFileOpen(later + ".img"));
    EXPECT_TRUE(isFileOpen(early + ".img"));

    list.holdOpen(false);
    EXPECT_FALSE(isFileOpen(later + ".img"));
    EXPECT_FALSE(isFileOpen(early + ".img"));
    testing::internal::CaptureStderr();
    // Adding an archive after the release must not switch holding on again, which the next read of
    // later.dff checks.
    list.addIMG(at("third")); // missing: nothing is held for it
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list.readFile("later.dff", bytes));
    EXPECT_FALSE(isFileOpen(later + ".img"));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ImgHoldTest, ::testing::Values(1, 2));
