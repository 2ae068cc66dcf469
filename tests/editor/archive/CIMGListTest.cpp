/*
 * Exercises a list of archives as one name space: a look-up asks the archives in the order they
 * were added and the first one able to deliver wins. The tests read the same names through the
 * stdio handle, the QFile handle, whole-entry reads and extraction, which must agree on the
 * archive chosen. They also cover archives that are missing, that vanish after being added, or
 * that are named twice.
 */
#include "ImgTestSupport.h"

#include "editor/archive/CIMGList.h"

using fixtures::ImgArchiveBuilder;
using fixtures::padToSectors;

namespace {

// Reads up to n bytes from the handle's current position and closes it, so the handle must not be
// used afterwards. The result shrinks to what was read, which makes a short read fail the
// comparison.
QByteArray readHandle(FILE* f, int n)
{
    QByteArray b(n, '\0');
    b.resize(qsizetype(std::fread(b.data(), 1, size_t(n), f)));
    std::fclose(f);
    return b;
}

} // namespace

TEST_F(ImgTest, ListSearchesArchivesInTheOrderAdded)
{
    ImgArchiveBuilder first(1), second(2);
    first.add("Player.dff", QByteArray("first")).add("only1.txd", QByteArray("one"));
    second.add("PLAYER.DFF", QByteArray("second")).add("only2.col", QByteArray("two"));
    writeArchive(first, "first");
    writeArchive(second, "second");

    CIMGList list;
    testing::internal::CaptureStderr();
    list.addIMG(at("missing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot Open image File\n");
    list.addIMG(at("first"));
    list.addIMG(at("second"));
    // Three additions leave two archives, since the one that could not be opened is not kept.
    ASSERT_EQ(list.archives.size(), 2);

    struct Case { const char* name; QByteArray start; };
    // An empty start marks a name that no archive has. player.dff is in both archives, and the one
    // added first must answer.
    const Case cases[] = {{"player.dff", "first"}, {"ONLY2.col", "two"}, {" only1.txd", "one"}, {"nothing", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* f = list.openFile(c.name);
        QByteArray bytes;
        EXPECT_EQ(list.readFile(c.name, bytes), !c.start.isEmpty());
        if (c.start.isEmpty()) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(list.openQFile(c.name), nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(readHandle(f, int(c.start.size())), c.start);
        EXPECT_EQ(bytes, padToSectors(c.start));
        std::unique_ptr<QFile> q(list.openQFile(c.name));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->read(c.start.size()), c.start);
    }

    QDir().mkpath(at("out"));
    list.extractFile("PLAYER.dff", at("out"));
    EXPECT_EQ(readAll(at("out/player.dff")), padToSectors("first"));
    list.extractFile("nothing", at("out"));
    // The count is still one, so extracting an unknown name created no file.
    EXPECT_EQ(QDir(at("out")).entryList(QDir::Files).size(), 1);
}

TEST_F(ImgTest, ListFindsLaterArchivesWhenAnEarlierOneVanishes)
{
    ImgArchiveBuilder a(2), b(2);
    a.add("shared.dff", QByteArray("a"));
    b.add("shared.dff", QByteArray("b")).add("late.dff", QByteArray("late"));
    writeArchive(a, "a");
    writeArchive(b, "b");
    CIMGList list;
    list.addIMG(at("a"));
    list.addIMG(at("b"));
    // The directory of the first archive is already in memory, so its look-up still finds
    // shared.dff while the data can no longer be opened. The list must then go on to the second
    // archive.
    ASSERT_TRUE(QFile::remove(at("a.img")));
    QByteArray bytes;
    ASSERT_TRUE(list.readFile("shared.dff", bytes));
    EXPECT_TRUE(bytes.startsWith("b"));
    FILE* f = list.openFile("late.dff");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readHandle(f, 4), QByteArray("late"));
}

TEST_F(ImgTest, EmptyListFindsNothing)
{
    CIMGList list;
    QByteArray bytes;
    EXPECT_EQ(list.openFile("a"), nullptr);
    EXPECT_EQ(list.openQFile("a"), nullptr);
    EXPECT_FALSE(list.readFile("a", bytes));
    QDir().mkpath(at("out"));
    list.extractFile("a", at("out"));
    EXPECT_TRUE(QDir(at("out")).entryList(QDir::Files).isEmpty());
}

TEST_F(ImgTest, OneArchiveFileIsHeldOnce)
{
    ImgArchiveBuilder b(2);
    b.add("x.dff", QByteArray("x"));
    QDir().mkpath(at("models"));
    writeArchive(b, "models/gta3");
    CIMGList list;
    // The default archive, then the dat file naming it again in other case and with "..".
    list.addIMG(at("models/gta3"));
    // This path matches only when case is ignored; the next one matches only once the ".." has
    // been resolved.
    list.addIMG(at("MODELS/GTA3"));
    list.addIMG(at("models/../models/gta3"));
    EXPECT_EQ(list.archives.size(), 1);
    EXPECT_EQ(list.find(at("Models/Gta3")), list.archives.value(0));
}
