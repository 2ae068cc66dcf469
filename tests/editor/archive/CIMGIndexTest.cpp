// Name look-ups must give what a first-to-last scan gives, however the entry list was changed.
#include "editor/archive/CIMG.h"

#include <gtest/gtest.h>

namespace {

int scanFor(const CIMG& img, const QString& name)
{
    const QString key = name.toLower().trimmed();
    for (int i = 0; i < img.entries.size(); ++i) {
        if (img.entries[i].name.toLower().trimmed() == key)
            return i;
    }
    return -1;
}

QStringList queriesFor(const CIMG& img)
{
    QStringList q{"", " ", "absent.dff", "new.dff", "NEW.DFF ", "renamed.txd", "Dup.Dff"};
    for (const CIMGEntry& e : img.entries)
        q << e.name << e.name.toUpper() << " " + e.name + "\t" << e.name.trimmed().toLower();
    return q;
}

// Every query twice in a row: the first may scan, the second uses the index.
void expectSameAsScan(const CIMG& img, const char* step)
{
    SCOPED_TRACE(step);
    for (int round = 0; round < 2; ++round) {
        for (const QString& query : queriesFor(img)) {
            SCOPED_TRACE(query.toStdString());
            EXPECT_EQ(img.indexOf(query), scanFor(img, query));
        }
    }
}

QVector<CIMGEntry> sampleEntries()
{
    return {{1, 1, "dup.dff"},    {2, 1, "DUP.DFF"},   {3, 1, " spaced.txd "}, {4, 1, "Spaced.TXD"},
            {5, 1, "other.col"}, {6, 1, "dup.dff"}, {7, 1, ""},             {8, 1, "  "},
            // 8-bit letters, and names a rename may give that are not 8-bit (one lowers to two
            // characters)
            {9, 1, QString::fromUtf8("\xc3\x84RGER.dff")}, {10, 1, QString::fromUtf8("\xce\xa9mega.dff")},
            {11, 1, QString::fromUtf8("\xc4\xb0stanbul.txd")}, {12, 1, QString::fromUtf8("i\xcc\x87stanbul.txd")}};
}

// An archive that exists only in memory: look-ups never touch the disk.
struct SampleImg : CIMG {
    SampleImg()
        : CIMG("unused")
    {
        version = 2;
        entries = sampleEntries();
    }
};

} // namespace

TEST(ImgNameIndex, FirstMatchWithDuplicatesCaseAndSpaces)
{
    SampleImg img;
    expectSameAsScan(img, "as built");
    EXPECT_EQ(img.indexOf("DUP.dff"), 0);
    EXPECT_EQ(img.indexOf("spaced.txd"), 2);
    EXPECT_EQ(img.indexOf(" "), 6);
    EXPECT_EQ(img.indexOf("absent"), -1);
}

TEST(ImgNameIndex, HeldOpenBuildsTheIndexAtOnceWithTheSameAnswers)
{
    SampleImg img;
    img.holdOpen(true); // nothing is read, so no file is needed
    expectSameAsScan(img, "held");
    EXPECT_EQ(img.indexOf(QString::fromUtf8("\xc3\xa4rger.DFF")), 8);
    img.holdOpen(false);
}

TEST(ImgNameIndex, FollowsEveryChangeOfTheEntryList)
{
    SampleImg img;
    expectSameAsScan(img, "start");

    img.entries[0].name = "renamed.txd"; // through the public field
    expectSameAsScan(img, "field rename");
    EXPECT_EQ(img.indexOf("dup.dff"), 1);

    ASSERT_TRUE(img.renameEntry(1, "New.dff"));
    expectSameAsScan(img, "renameEntry");
    EXPECT_EQ(img.indexOf("new.dff"), 1);
    EXPECT_EQ(img.indexOf("dup.dff"), 5);

    img.deleteFile("NEW.DFF");
    expectSameAsScan(img, "deleteFile");
    EXPECT_EQ(img.indexOf("other.col"), 3);

    img.entries.append({9, 1, "absent.dff"});
    expectSameAsScan(img, "append");
    EXPECT_EQ(img.indexOf("ABSENT.DFF"), img.entries.size() - 1);

    img.entries.prepend({0, 1, "other.col"});
    expectSameAsScan(img, "prepend");
    EXPECT_EQ(img.indexOf("other.col"), 0);

    img.entries.remove(0, 2);
    expectSameAsScan(img, "remove");

    const QVector<CIMGEntry> kept = img.entries;
    img.entries.swapItemsAt(0, 1);
    expectSameAsScan(img, "swap");
    img.entries = kept; // back to a list the index has seen before
    expectSameAsScan(img, "assigned back");

    img.entries.resize(2);
    expectSameAsScan(img, "shrunk");

    img.clear();
    expectSameAsScan(img, "cleared");
    EXPECT_EQ(img.indexOf("dup.dff"), -1);

    img.entries = sampleEntries();
    expectSameAsScan(img, "refilled");
    EXPECT_EQ(img.indexOf("dup.dff"), 0);
}

TEST(ImgNameIndex, CopiesOfTheArchiveLookUpTheirOwnEntries)
{
    SampleImg img;
    expectSameAsScan(img, "original");
    QVector<CIMGEntry> list = img.entries; // shares the data with the index's copy
    list[0].name = "changed.dff";
    expectSameAsScan(img, "after a copy changed");
    EXPECT_EQ(img.indexOf("changed.dff"), -1);
}
