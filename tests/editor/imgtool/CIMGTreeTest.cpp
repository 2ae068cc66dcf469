/*
 * Checks the entry table in two layers: first the model alone, by filling its public row list and
 * reading cells, headers and sort results, then the view on top of it, with header clicks and
 * context menus. Rows go straight into the list, which sends no signals, so the view tests fill it
 * before attaching the model. Sorting reorders that same list and resets the model, which is why
 * the view loses its selection afterwards.
 */
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"
#include "ImgToolTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// The arguments follow the field order, size before offset, while the table shows offset in column
// 2 and size in column 3. The defaults let a case spell out only the values it sorts by.
CIMGTreeRow row(const QString& name, const QString& type = "Unknown", const QString& size = "2k",
                const QString& offset = "0")
{
    return {name, type, size, offset};
}

// Reads the row list itself, so the result shows the stored order, which is what a sort changes.
QStringList names(const CIMGTree& model)
{
    QStringList out;
    for (const CIMGTreeRow& r : model.rows)
        out << r.name;
    return out;
}

TEST(CIMGTree, HeadersCountsAndEmptySort)
{
    CIMGTree model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 4);
    const QStringList titles = {"Filename", "Filetype", "Offset", "Size"};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(model.headerData(s, Qt::Horizontal).toString(), titles[s]);
        EXPECT_EQ(model.headerData(s, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(200, 20));
    }
    // Sections run from 0 to 3 and only the horizontal header has titles; other requests give an
    // invalid variant.
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    // Sorting an empty model still sends one reset and one layout change, so listeners can rely on
    // both whatever the row count.
    model.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(CIMGTree, CellsByRoleAndColumn)
{
    CIMGTree model;
    // All four values differ, so a mix-up of size and offset shows: "12k" is given third but
    // belongs to column 3, and "1f800" is given last but belongs to column 2.
    model.rows << CIMGTreeRow{"car.dff", "3D Model", "12k", "1f800"};
    const QModelIndex c0 = model.index(0, 0), c1 = model.index(0, 1), c2 = model.index(0, 2), c3 = model.index(0, 3);
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::StatusTipRole)}) {
        EXPECT_EQ(model.data(c0, role).toString(), "car.dff");
        EXPECT_EQ(model.data(c1, role).toString(), "3D Model");
        EXPECT_EQ(model.data(c2, role).toString(), "1f800");
        EXPECT_EQ(model.data(c3, role).toString(), "12k");
    }
    EXPECT_EQ(model.data(c0, Qt::SizeHintRole).toSize(), QSize(150, 20));
    // The type column alone gives no size hint.
    EXPECT_FALSE(model.data(c1, Qt::SizeHintRole).isValid());
    EXPECT_EQ(model.data(c2, Qt::SizeHintRole).toSize(), QSize(60, 20));
    EXPECT_EQ(model.data(c3, Qt::SizeHintRole).toSize(), QSize(60, 20));
    EXPECT_FALSE(model.data(c1, Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(c0, Qt::EditRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.flags(c0), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

TEST(CIMGTree, IconAndColourFollowTheFirstExtensionContained)
{
    struct Case {
        const char* name;
        const char* type;
        QColor colour; // invalid: no colour
        const char* icon;
    };
    // The extension in the name decides colour and icon, not the type text: "X.DFF" is typed
    // Unknown yet looks like a model. For "a.dff.txd" the .dff check comes first, so it gets the
    // model look although its type is Texture Dictionary. Collision and IPL names share a colour
    // and differ only in icon.
    const Case cases[] = {
        {"X.DFF", "Unknown", QColor(0, 0, 151), ":/images/dff.png"},
        {"a.dff.txd", "Texture Dictionary", QColor(0, 0, 151), ":/images/dff.png"},
        {"road.txd", "Texture Dictionary", QColor(0, 151, 0), ":/images/txd.png"},
        {"a.col.bak", "Unknown", QColor(151, 0, 0), ":/images/col.png"},
        {"lan_stream0.ipl", "Binary IPL File", QColor(151, 0, 0), ":/images/ipl.png"},
        {"readme", "Unknown", QColor(), ":/images/filenew.png"},
    };
    CIMGTree model;
    for (const Case& c : cases)
        model.rows << row(c.name, c.type);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (int col = 0; col < 4; ++col) {
            const QVariant colour = model.data(model.index(i, col), Qt::ForegroundRole);
            // A name with no known extension must give no colour at all, in all four columns,
            // rather than a default one.
            if (cases[i].colour.isValid())
                EXPECT_EQ(colour.value<QColor>(), cases[i].colour);
            else
                EXPECT_FALSE(colour.isValid());
        }
        const QIcon icon = model.data(model.index(i, 0), Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.pixmap(22, 22).toImage(), QPixmap(cases[i].icon).toImage());
    }
}

// One sort to run: the rows as they start, and the names in the order they must end in.
struct SortCase {
    const char* label;
    int column;
    Qt::SortOrder order;
    QList<CIMGTreeRow> rows;
    QStringList expected;
};

TEST(CIMGTree, SortsEachColumnStably)
{
    // Two models, m1 and m2, are kept apart by another row, so the result shows whether equal
    // types keep their order.
    const QList<CIMGTreeRow> types = {row("u1", "Unknown"), row("m1", "3D Model"), row("i1", "Binary IPL File"),
                                      row("t1", "Texture Dictionary"), row("m2", "3D Model"),
                                      row("c1", "Collision File")};
    // As text "10k" would come before "9k"; as numbers 9 precedes 10. Offset a000 is 40960 and
    // 9800 is 38912, so b comes first, whereas a decimal reading of a000 would fail. 80000000 is
    // 2147483648, one more than a signed 32-bit integer holds, so it sorts as 0, ahead of 800.
    // Descending order is the stable ascending result reversed: sizes 4k, 2k, 4k give y, x, z and
    // then z, x, y.
    const SortCase cases[] = {
        {"name ascending, case-sensitive", 0, Qt::AscendingOrder, {row("a.dff"), row("B.dff"), row("1.dff")},
         {"1.dff", "B.dff", "a.dff"}},
        {"name descending", 0, Qt::DescendingOrder, {row("a.dff"), row("B.dff"), row("1.dff")},
         {"a.dff", "B.dff", "1.dff"}},
        {"size is a number", 3, Qt::AscendingOrder, {row("ten", "Unknown", "10k"), row("nine", "Unknown", "9k")},
         {"nine", "ten"}},
        {"offset is hexadecimal", 2, Qt::AscendingOrder,
         {row("a", "Unknown", "2k", "a000"), row("b", "Unknown", "2k", "9800")}, {"b", "a"}},
        {"offset past 2 GiB counts as 0", 2, Qt::AscendingOrder,
         {row("a", "Unknown", "2k", "800"), row("far", "Unknown", "2k", "80000000")}, {"far", "a"}},
        {"type by fixed rank", 1, Qt::AscendingOrder, types, {"m1", "m2", "t1", "c1", "i1", "u1"}},
        {"type descending reverses whole", 1, Qt::DescendingOrder, types, {"u1", "i1", "c1", "t1", "m2", "m1"}},
        {"equal keys keep order ascending", 3, Qt::AscendingOrder,
         {row("x", "Unknown", "4k"), row("y", "Unknown", "2k"), row("z", "Unknown", "4k")}, {"y", "x", "z"}},
        {"equal keys swap descending", 3, Qt::DescendingOrder,
         {row("x", "Unknown", "4k"), row("y", "Unknown", "2k"), row("z", "Unknown", "4k")}, {"z", "x", "y"}},
        {"same name twice stays twice", 0, Qt::AscendingOrder, {row("b", "3D Model"), row("a"), row("b")},
         {"a", "b", "b"}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh model for each case, because a stable sort would otherwise carry over the order
        // left by the one before.
        CIMGTree model;
        model.rows = c.rows;
        model.sort(c.column, c.order);
        EXPECT_EQ(names(model), c.expected);
    }
}

TEST(CIMGTree, ScrollToGivesColumnZeroOfAnyRow)
{
    CIMGTree model;
    model.rows << row("a") << row("b");
    // The model has two rows, yet asking for row 5 gives an index for row 5. A valid index from
    // scrollTo therefore doesn't prove that the row exists.
    const QModelIndex i = model.scrollTo(5);
    EXPECT_EQ(i.row(), 5);
    EXPECT_EQ(i.column(), 0);
    EXPECT_EQ(i.model(), &model);
}

class CIMGTreeViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The starting order b, a, c differs from the name and size orders, so an unwanted sort on
        // attaching the model would show. By number the sizes rank 9k, 10k, 20k; as text "9k"
        // would come last.
        model.rows << row("b.dff", "3D Model", "10k", "800") << row("a.txd", "Texture Dictionary", "9k", "1000")
                   << row("c.col", "Collision File", "20k", "1800");
        view.setModel(&model);
        view.resize(600, 300);
        view.show();
        // Header clicks need real geometry, so the view has to be on screen first. A failed
        // assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The member hides the free function of the same name, so the :: is needed; without it the
    // call would look only at this one-argument member and not compile.
    void clickHeader(int section) { ::clickHeader(view.header(), section); }

    // Declared before the view, so it is destroyed after it and the view never holds a dead model.
    CIMGTree model;
    CIMGTreeView view;
};

TEST_F(CIMGTreeViewTest, StartsUnsortedWithIndicatorOnNameAscending)
{
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.header()->sortIndicatorSection(), 0);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_TRUE(view.header()->isSortIndicatorShown());
    EXPECT_TRUE(view.header()->sectionsClickable());
    EXPECT_EQ(names(model), QStringList({"b.dff", "a.txd", "c.col"}));
}

TEST_F(CIMGTreeViewTest, FirstHeaderClickSortsDescendingTheNextAscending)
{
    clickHeader(3);
    // Column 3 is the size: 20k, 10k, 9k.
    EXPECT_EQ(names(model), QStringList({"c.col", "b.dff", "a.txd"}));
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeader(3);
    EXPECT_EQ(names(model), QStringList({"a.txd", "b.dff", "c.col"}));
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(0); // a new column starts descending again
    EXPECT_EQ(names(model), QStringList({"c.col", "b.dff", "a.txd"}));
    clickHeader(0);
    EXPECT_EQ(names(model), QStringList({"a.txd", "b.dff", "c.col"}));
}

TEST_F(CIMGTreeViewTest, SortDropsSelectionAndCurrentRow)
{
    // The current row and the selection are separate states in Qt, so both are set here and both
    // are checked after the sort. Kept by row number, either would point at a different entry once
    // the rows have moved.
    view.setCurrentIndex(model.index(1, 0));
    view.selectAll();
    ASSERT_FALSE(view.selectionModel()->selectedIndexes().isEmpty());
    clickHeader(1);
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    EXPECT_FALSE(view.currentIndex().isValid());
}

TEST_F(CIMGTreeViewTest, ContextMenuEntriesRaiseTheirSignals)
{
    const QStringList expected = {"Select All", "", "Open File", "Import File(s)", "Extract File(s)",
                                  "Delete File(s)", "Rename File"};
    QSignalSpy preview(&view, &CIMGTreeView::ppreview), add(&view, &CIMGTreeView::padd),
        extract(&view, &CIMGTreeView::pextract), del(&view, &CIMGTreeView::pdelete),
        rename(&view, &CIMGTreeView::prename);
    // Lined up with the expected texts, so one number serves both lists. The first two slots are
    // null because Select All and the separator have no signal to watch.
    QSignalSpy* spies[] = {nullptr, nullptr, &preview, &add, &extract, &del, &rename};

    for (int pick = 0; pick < expected.size(); ++pick) {
        if (pick == 1)
            continue; // the separator
        view.clearSelection();
        QStringList seen;
        // The menu runs its own event loop inside sendEvent, so the code that picks an entry must
        // be queued before the event is sent. It fills the local list by reference, which works
        // because it runs before sendEvent returns.
        QTimer::singleShot(0, [&] {
            QMenu* menu = nullptr;
            // Polls until the menu has been created and is showing; on a timeout it leaves the
            // lambda.
            QTRY_VERIFY((menu = view.findChild<QMenu*>()) && menu->isVisible());
            for (QAction* a : menu->actions())
                seen << a->text();
            menu->actions().at(pick)->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view.viewport(), &event);
        EXPECT_EQ(seen, expected);
        // Removes menus waiting for deletion, so that findChild in the next round can't return the
        // old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The picked entry must raise its own signal once and the others none. For Select All,
        // pick 0, no index from 2 on matches, so every count must be 0.
        for (int s = 2; s < expected.size(); ++s)
            EXPECT_EQ(spies[s]->count(), s == pick ? 1 : 0) << expected[s].toStdString();
        for (int s = 2; s < expected.size(); ++s)
            spies[s]->clear();
        // The selection was cleared at the start of the round, so the three selected rows come
        // from the menu entry.
        if (pick == 0)
            EXPECT_EQ(view.selectionModel()->selectedRows().size(), 3);
    }
}

} // namespace
