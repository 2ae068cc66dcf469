// The placement lists' models and views: columns, header sort rules, icons and context menus.
#include "PlacementTestSupport.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CTree3.h"
#include "editor/placement/CTree4.h"
#include "editor/placement/CTreeItem.h"
#include "editor/placement/PlacementListSetup.h"

#include <QHeaderView>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each uniqueID is the row's place in the input, counted from 1, so after a sort it tells which
// input row ended up where, even among rows equal in ID and name.
QList<CTreeItemRow> items(const QList<QPair<int, QString>>& rows)
{
    QList<CTreeItemRow> out;
    int uid = 1;
    for (const auto& [id, name] : rows)
        out.append({id, name, uid++});
    return out;
}

// Reads the order from the model's own rows, so no view has to exist.
QList<int> uniqueIDs(const CTreeItem& model)
{
    QList<int> out;
    for (const CTreeItemRow& r : model.rows)
        out << r.uniqueID;
    return out;
}


using placementtest::clickHeader;

} // namespace

TEST(PlacementLists, SortRules)
{
    // Rows 1 and 6 are equal in ID and name, so only their uniqueIDs show whether ties keep or
    // reverse their order. The IDs 9, 10 and 100 tell a numeric sort from a text sort, which would
    // put 9 last.
    const auto rows = items({{10, "zebra"}, {9, "Zebra"}, {10, "apple"}, {100, "zebra"}, {9, "ZEBRA"}, {10, "zebra"}});
    struct Case {
        const char* what;
        int column;
        Qt::SortOrder order;
        QList<int> uniqueIDs;
    };
    // By ID ascending the 9s come first (2, 5), then the 10s in input order (1, 3, 6), then 100
    // (4). By name ascending ZEBRA (5) and Zebra (2) precede apple (3), because capitals have
    // lower character codes. Descending must mirror this, ties included; a stable sort with only
    // the comparison turned round would leave ties in input order.
    const Case cases[] = {
        {"ID ascending is numeric, equal IDs keep their order", 1, Qt::AscendingOrder, {2, 5, 1, 3, 6, 4}},
        {"ID descending is the exact reverse", 1, Qt::DescendingOrder, {4, 6, 3, 1, 5, 2}},
        {"names ascending: ordinal, capitals first", 2, Qt::AscendingOrder, {5, 2, 3, 1, 4, 6}},
        {"names descending: equal names reversed", 2, Qt::DescendingOrder, {6, 4, 1, 3, 2, 5}},
        {"column 0 keeps the order", 0, Qt::DescendingOrder, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that ties are measured against the input order and not
        // against the previous case's result.
        CTreeItem model;
        model.rows = rows;
        model.sort(c.column, c.order);
        EXPECT_EQ(uniqueIDs(model), c.uniqueIDs) << c.what;
    }
    // Sorting a model without rows still announces one reset.
    CTreeItem empty;
    QSignalSpy resets(&empty, &CTreeItem::modelReset);
    empty.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_EQ(resets.count(), 1);

    CFileTree files;
    // Paths follow the ordinal rule too: "A.ipl" precedes "a", and "a" precedes "a.ipl" because a
    // prefix sorts before the longer string.
    files.rows = {{0, "b.ipl", 0}, {0, "A.ipl", 0}, {0, "a.ipl", 0}, {0, "a", 0}};
    files.sort(1, Qt::AscendingOrder);
    QStringList paths;
    for (const CFileTreeRow& r : files.rows)
        paths << r.path;
    EXPECT_EQ(paths, (QStringList{"A.ipl", "a", "a.ipl", "b.ipl"}));
}

TEST(PlacementLists, HeaderClickOrderRule)
{
    struct Case {
        int markSection;
        Qt::SortOrder markOrder;
        int clicked;
        Qt::SortOrder expected;
    };
    // A click on the marked section flips its order; a click on another section starts at
    // descending, whatever the old mark was. With section 1 marked descending, clicking 1 gives
    // ascending and clicking 2 gives descending.
    const Case cases[] = {
        {0, Qt::AscendingOrder, 1, Qt::DescendingOrder},  // the first click on any section
        {1, Qt::DescendingOrder, 1, Qt::AscendingOrder},
        {1, Qt::AscendingOrder, 1, Qt::DescendingOrder},
        {1, Qt::DescendingOrder, 2, Qt::DescendingOrder}, // another section
        {2, Qt::AscendingOrder, 1, Qt::DescendingOrder},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placementlists::nextSortOrder(c.markSection, c.markOrder, c.clicked), c.expected)
            << c.markSection << " " << c.markOrder << " " << c.clicked;
}

TEST(PlacementLists, HeaderClicksSortAndDropTheSelection)
{
    CTree4 view;
    CFileTree model;
    model.rows = {{0, "b", 0}, {0, "c", 0}, {0, "a", 0}};
    view.setModel(&model);
    view.setColumnHidden(0, true);
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The mark starts on the hidden section 0, so the first click on section 1 counts as a change
    // of section and sorts descending: c, b, a.
    EXPECT_EQ(view.header()->sortIndicatorSection(), 0);
    // Row 1 holds c, which the sort moves to row 0. A selection kept by row number would then
    // stand on b, so the view must end up with none.
    view.setCurrentIndex(model.index(1, 1));
    view.setColumnHidden(0, true);
    clickHeader(&view, 1);
    EXPECT_EQ(model.rows[0].path, "c");
    EXPECT_EQ(model.rows[2].path, "a");
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    view.setColumnHidden(0, true);
    // Section 1 now carries the mark, so this click flips the order to ascending.
    clickHeader(&view, 1);
    EXPECT_EQ(model.rows[0].path, "a");
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST(PlacementLists, ColumnsHeadersAndIcons)
{
    CTreeItem itemsModel;
    itemsModel.rows = items({{42, "pier"}});
    EXPECT_EQ(itemsModel.columnCount(), 3);
    EXPECT_EQ(itemsModel.headerData(1, Qt::Horizontal).toString(), "ID:");
    EXPECT_EQ(itemsModel.headerData(2, Qt::Horizontal).toString(), "Object Name:");
    EXPECT_FALSE(itemsModel.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(itemsModel.headerData(1, Qt::Vertical).isValid());
    EXPECT_EQ(itemsModel.index(0, 1).data().toInt(), 42);
    EXPECT_EQ(itemsModel.index(0, 2).data().toString(), "pier");
    EXPECT_FALSE(itemsModel.index(0, 0).data().isValid());
    EXPECT_FALSE(itemsModel.index(0, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(itemsModel.index(0, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(itemsModel.scrollTo(0), itemsModel.index(0, 1));
    // Only these three flags are compared, so the model may set others. Editable is in the mask to
    // prove that it is off.
    const Qt::ItemFlags mask = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    EXPECT_EQ(itemsModel.flags(itemsModel.index(0, 1)) & mask, Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    CFileTree files;
    files.rows = {{1, "DATA\\A.IPL", 1}};
    EXPECT_EQ(files.columnCount(), 2);
    EXPECT_EQ(files.headerData(1, Qt::Horizontal).toString(), "Filename:");
    // Both sides are brought to one pixel format, because QImage equality compares the format as
    // well as the pixels.
    const QImage red = QImage(":/images/folderred.png").convertToFormat(QImage::Format_ARGB32);
    const QImage plain = QImage(":/images/folder.png").convertToFormat(QImage::Format_ARGB32);
    // A resource that fails to load gives a null image, which would leave the icon comparison
    // without meaning.
    ASSERT_FALSE(red.isNull());
    const auto shown = [&files, &red] {
        // The icon is asked for at the image's own size, so that no scaling alters the pixels.
        return files.index(0, 1).data(Qt::DecorationRole).value<QIcon>().pixmap(red.size()).toImage().convertToFormat(
            QImage::Format_ARGB32);
    };
    EXPECT_EQ(shown(), red);
    QSignalSpy changed(&files, &CFileTree::dataChanged);
    // Writing the field directly tells no view about it; refresh sends the one dataChanged. The
    // icon follows the field: red while the row is modified, plain at 0.
    files.rows[0].modified = 0;
    files.refresh({}, {});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(shown(), plain);
}

TEST(PlacementLists, ContextMenusEmitTheirSignalsAndEscapeNothing)
{
    CTree3 view;
    CTreeItem model;
    model.rows = items({{1, "a"}, {2, "b"}});
    // The extra rows make the list far longer than the view, so the menu opens over a row and
    // Select All must reach rows out of sight. Their uniqueIDs start at 100, clear of 1 and 2.
    for (int i = 0; i < 300; ++i)
        model.rows.append({i, "many", 100 + i});
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QStringList emitted;
    QObject::connect(&view, &CTree3::pnew, [&] { emitted << "new"; });
    QObject::connect(&view, &CTree3::pedit, [&] { emitted << "edit"; });
    QObject::connect(&view, &CTree3::pcopy, [&] { emitted << "copy"; });
    QObject::connect(&view, &CTree3::pdelete, [&] { emitted << "delete"; });
    const auto openMenu = [&view](QWidget* answerer) {
        Q_UNUSED(answerer);
        // The point is in viewport coordinates, just above the bottom edge, where the long list
        // still has a row.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, view.viewport()->height() - 5));
        QApplication::sendEvent(view.viewport(), &event);
    };
    for (const char* entry : {"New", "Edit", "Duplicate", "Delete"}) {
        // The script must be ready before the menu opens, because sendEvent returns only after the
        // view has handled the event. No pending step afterwards means the menu did appear and was
        // answered.
        placementtest::ModalScript script;
        script.then(script.pickMenuEntry(entry));
        openMenu(nullptr);
        EXPECT_EQ(script.pending(), 0);
    }
    EXPECT_EQ(emitted, (QStringList{"new", "edit", "copy", "delete"}));
    {
        placementtest::ModalScript script;
        script.then([](QWidget* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
        openMenu(nullptr);
    }
    // Still the four signals of the loop: Escape added none.
    EXPECT_EQ(emitted.size(), 4);
    {
        placementtest::ModalScript script;
        script.then(script.pickMenuEntry("Select All"));
        openMenu(nullptr);
    }
    // selectedRows counts a row only when all its columns are selected; 2 + 300 = 302 rows are
    // expected.
    EXPECT_EQ(view.selectionModel()->selectedRows(1).size(), model.rowCount());

    CTree4 files;
    CFileTree fileModel;
    // The model has no rows, so the menu and its four entries must work without a file under the
    // mouse.
    files.setModel(&fileModel);
    files.resize(200, 200);
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files));
    QStringList fileSignals;
    QObject::connect(&files, &CTree4::pnew, [&] { fileSignals << "new"; });
    QObject::connect(&files, &CTree4::psave, [&] { fileSignals << "save"; });
    QObject::connect(&files, &CTree4::pdelete, [&] { fileSignals << "delete"; });
    QObject::connect(&files, &CTree4::pundo, [&] { fileSignals << "undo"; });
    for (const char* entry : {"New", "Save", "Delete", "Undo"}) {
        placementtest::ModalScript script;
        script.then(script.pickMenuEntry(entry));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 150)); // empty space
        QApplication::sendEvent(files.viewport(), &event);
        EXPECT_EQ(script.pending(), 0);
    }
    EXPECT_EQ(fileSignals, (QStringList{"new", "save", "delete", "undo"}));
}
