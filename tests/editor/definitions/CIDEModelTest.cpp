/*
 * Tests the table model behind the object lists without any view. The rows are a public list that
 * the tests fill directly, which sends no signal; data, headerData and sort then work on whatever
 * the list holds. Signal spies show which calls tell a view about a change: sort, setRows and
 * refresh do, clear does not. The icons are compared pixel by pixel with the images in the
 * resources.
 */
#include "editor/definitions/CIDEModel.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QSignalSpy>

namespace {

// Leaves the hours at their defaults; a test that needs a timed row sets them afterwards.
CIDEModelRow row(qint32 id, const QString& model, const QString& texture = QString())
{
    CIDEModelRow r;
    r.id = id;
    r.modelName = model;
    r.textureName = texture;
    return r;
}

// The icon drawn at the size of the image it should come from.
QImage iconImage(const QVariant& value, const QSize& size)
{
    // Asking for the source image's own size avoids scaling, and both helpers convert to the same
    // format, so the two images can be compared with ==.
    return value.value<QIcon>().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage resourceImage(const QString& name)
{
    return QImage(":/images/" + name).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(CIDEModel, ColumnsShowIdModelAndTextureBehindAnEmptyColumn)
{
    CIDEModel model;
    model.rows << row(17, "crate", "generic");
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.data(model.index(0, 1)), QVariant(17));
    // The id has to come out as a number, not as text that merely looks the same.
    EXPECT_EQ(model.data(model.index(0, 1)).typeId(), QMetaType::Int);
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "crate");
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), "generic");
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
    for (int column : {0, 2, 3})
        EXPECT_FALSE(model.data(model.index(0, column), Qt::DecorationRole).isValid()) << column;
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(model.index(1, 1)).isValid()); // no such row
    EXPECT_FALSE(model.data(QModelIndex()).isValid());

    // One heading more than there are columns: section 4 lies past the last column and must give
    // an empty text too.
    const QStringList headers{"", "ID", "Object", "Texture", ""};
    for (int section = 0; section < headers.size(); ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]) << section;
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // A row is flat and selectable, not editable.
    EXPECT_EQ(model.rowCount(model.index(0, 1)), model.rowCount());
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsSelectable);

    // The index returned points at the ID column, which also carries the icon, and not at the
    // empty column 0.
    const QModelIndex target = model.scrollTo(0);
    EXPECT_EQ(target.row(), 0);
    EXPECT_EQ(target.column(), 1);
    EXPECT_EQ(target.model(), &model);
}

TEST(CIDEModel, ModelNamesBeginningWithCapitalLODShowTheLODIcon)
{
    // Only the exact capitals LOD at the very start count. LOD alone is enough, while LO is too
    // short, LoDhouse has the wrong case and xLOD has the letters in the wrong place.
    const struct {
        const char* name;
        const char* icon;
    } cases[] = {
        {"LODbuilding01", "lod.png"}, {"LOD", "lod.png"},         {"lodbuilding01", "filenew.png"},
        {"xLOD", "filenew.png"},      {"LO", "filenew.png"},      {"", "filenew.png"},
        {"LoDhouse", "filenew.png"},  {"LODs and more", "lod.png"},
    };
    CIDEModel model;
    for (const auto& c : cases)
        model.rows << row(1, c.name);
    // If the pictures were missing or alike, the comparisons below could pass whatever icon the
    // model chose.
    ASSERT_FALSE(resourceImage("lod.png").isNull());
    ASSERT_NE(resourceImage("lod.png"), resourceImage("filenew.png"));
    // Row r was built from case r, so one index serves both lists.
    for (int r = 0; r < model.rows.size(); ++r) {
        const QImage expected = resourceImage(cases[r].icon);
        EXPECT_EQ(iconImage(model.data(model.index(r, 1), Qt::DecorationRole), expected.size()), expected)
            << cases[r].name;
    }
}

TEST(CIDEModel, SortingIsStableByKeyAndDescendingIsTheReverse)
{
    // Each row is tagged by its model name's position so equal keys can be followed.
    const QList<CIDEModelRow> start{row(5, "tree", "b"),   row(2, "Zebra", "a"), row(5, "apple", "b"),
                                    row(-3, "tree01", "a"), row(9, "tree", "B"),  row(2, "zoo", "b")};
    // Ascending by ID, Zebra stays before zoo (both 2) and tree before apple (both 5), as in the
    // start list; descending turns the whole result round, so those pairs swap as well. Names and
    // textures compare with case: Zebra comes before apple, and texture B before a. Columns 0 and
    // 4 have no key and leave the order alone, even when descending.
    const struct {
        int column;
        Qt::SortOrder order;
        QList<int> ids;
        QStringList names;
    } cases[] = {
        {1, Qt::AscendingOrder, {-3, 2, 2, 5, 5, 9}, {"tree01", "Zebra", "zoo", "tree", "apple", "tree"}},
        {1, Qt::DescendingOrder, {9, 5, 5, 2, 2, -3}, {"tree", "apple", "tree", "zoo", "Zebra", "tree01"}},
        {2, Qt::AscendingOrder, {2, 5, 5, 9, -3, 2}, {"Zebra", "apple", "tree", "tree", "tree01", "zoo"}},
        {2, Qt::DescendingOrder, {2, -3, 9, 5, 5, 2}, {"zoo", "tree01", "tree", "tree", "apple", "Zebra"}},
        {3, Qt::AscendingOrder, {9, 2, -3, 5, 5, 2}, {"tree", "Zebra", "tree01", "tree", "apple", "zoo"}},
        {0, Qt::DescendingOrder, {5, 2, 5, -3, 9, 2}, {"tree", "Zebra", "apple", "tree01", "tree", "zoo"}},
        {4, Qt::AscendingOrder, {5, 2, 5, -3, 9, 2}, {"tree", "Zebra", "apple", "tree01", "tree", "zoo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
        CIDEModel model;
        model.rows = start;
        QSignalSpy resets(&model, &CIDEModel::modelReset);
        QSignalSpy layouts(&model, &CIDEModel::layoutChanged);
        model.sort(c.column, c.order);
        QList<int> ids;
        QStringList names;
        for (const CIDEModelRow& r : model.rows) {
            ids << r.id;
            names << r.modelName;
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(names, c.names);
        // Both signals are expected for each column, including those that move nothing.
        EXPECT_EQ(resets.count(), 1);
        EXPECT_EQ(layouts.count(), 1);
    }
}

TEST(CIDEModel, SortKeepsEveryRowsHoursAndStillResetsAnEmptyModel)
{
    CIDEModel model;
    CIDEModelRow timed = row(4, "neon", "signs");
    timed.timeOn = 20;
    timed.timeOff = 6;
    model.rows << row(9, "a") << timed;
    // Id 4 moves ahead of 9, and its hours must travel with it, since the sort reorders whole
    // rows.
    model.sort(1, Qt::AscendingOrder);
    ASSERT_EQ(model.rows.size(), 2);
    EXPECT_EQ(model.rows[0].timeOn, 20);
    EXPECT_EQ(model.rows[0].timeOff, 6);

    CIDEModel empty;
    QSignalSpy resets(&empty, &CIDEModel::modelReset);
    QSignalSpy layouts(&empty, &CIDEModel::layoutChanged);
    // With no rows there is nothing to order, yet a view is still told.
    empty.sort(2, Qt::DescendingOrder);
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(layouts.count(), 1);
}

TEST(CIDEModel, RefillReplacesTheRowsInOneResetAndClearTellsNobody)
{
    CIDEModel model;
    model.rows << row(1, "a");
    QSignalSpy resets(&model, &CIDEModel::modelReset);
    // Empties the list silently, so a view learns of it only through a later setRows or refresh.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(resets.count(), 0);
    model.setRows({row(2, "b"), row(3, "c")});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(resets.count(), 1);
    // A row appended directly is in the data at once, but it takes refresh to announce it.
    model.rows << row(4, "d");
    model.refresh();
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model.data(model.index(2, 1)).toInt(), 4);
}
