/*
 * Checks which file, tab, row and buttons are active after a press, a refill, a sort or a search,
 * and which slot each widget signal of the panel reaches. Input goes in as mouse and key events or
 * as signals emitted by hand, and results are read back from the widgets through Panel. Order
 * matters: a file has to be picked before the lists hold rows, a tab has to be shown before its
 * rows can be clicked, and a ModalScript needs its steps before a call that opens a modal window,
 * because that call blocks until the window closes.
 */
#include "DefinitionsTestSupport.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/CIDEFinder.h"
#include "editor/definitions/CIDEModel.h"
#include "editor/definitions/CIDETree.h"
#include "editor/definitions/CTree1.h"
#include "editor/definitions/CTree2.h"
#include "editor/definitions/IDEView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace definitionstest::paths;
using definitionstest::ModalScript;
using definitionstest::Panel;

namespace {

// Aims at the middle of the section, clear of the resize handles at its edges. The position is
// taken in viewport coordinates, so it stays right when the header is scrolled sideways.
void clickHeader(CTree2* list, int section)
{
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

TEST(CIDETree, StartsWithEveryFileListedAndOnlyNewAndFindEnabled)
{
    Panel panel;
    ASSERT_EQ(panel.files()->topLevelItemCount(), 5);
    QStringList paths;
    for (int row = 0; row < 5; ++row)
        paths << panel.files()->topLevelItem(row)->text(1);
    EXPECT_EQ(paths, (QStringList{kDefault, kHarbour, kZoo, kEmpty, kNight}));
    // No file is current at the start, which is why the buttons that need one are expected to be
    // disabled below.
    EXPECT_EQ(panel.files()->currentItem(), nullptr);
    EXPECT_EQ(panel.files()->headerItem()->text(1), "Filename");
    EXPECT_TRUE(panel.files()->isColumnHidden(0));
    EXPECT_FALSE(panel.red(kDefault));

    const struct {
        const char* name;
        const char* text;
        const char* tip;
        bool enabled;
    } buttons[] = {
        {"newFileButton", "New File", "Create a new item definition file", true},
        {"deleteFileButton", "Delete", "Delete the currently selected item definition file", false},
        {"saveFileButton", "Save", "Save the currently selected item definition file", false},
        {"findObjectButton", "Find Object", "Search for a specific object instance", true},
        {"newItemButton", "New Item", "Create a new object instance", false},
        {"editItemButton", "Edit Item", "Edit the currently selected object instance", false},
        {"deleteItemButton", "Delete Item", "Delete the currently selected object instance(s)", false},
    };
    for (const auto& b : buttons) {
        QPushButton* button = panel.button(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->toolTip(), b.tip);
        EXPECT_EQ(button->statusTip(), b.tip);
        EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
        EXPECT_FALSE(button->icon().isNull()) << b.name;
    }

    EXPECT_EQ(panel.tabs()->count(), 2);
    EXPECT_EQ(panel.tabs()->tabText(0), "Standard Objects");
    EXPECT_EQ(panel.tabs()->tabText(1), "Time Controlled Objects");
    EXPECT_EQ(panel.tabs()->currentIndex(), 0);
    for (CTree2* list : {panel.objs(), panel.tobj()}) {
        EXPECT_EQ(list->model()->rowCount(), 0);
        EXPECT_TRUE(list->isColumnHidden(0));
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        // Each model is a child of its own list, so Qt deletes it along with that list.
        EXPECT_EQ(list->model()->parent(), list);
    }
    panel.screenshot("definition_panel_start.png");
}

TEST(CIDETree, PickingAFileSplitsItsDefinitionsIntoTheTwoTabs)
{
    Panel panel;
    panel.pressFile(kZoo);
    EXPECT_EQ(panel.currentPath(), kZoo);
    // 3003 (21 to 5) and 3007 (6 to 18) carry hours, so they are left out here and make up the
    // timed list. Both lists keep the order of the file.
    EXPECT_EQ(panel.ids(panel.objs()), (QList<int>{3000, 3001, 3002, 3004, 3005, 3006}));
    EXPECT_EQ(panel.ids(panel.tobj()), (QList<int>{3003, 3007}));
    EXPECT_EQ(panel.names(panel.objs()), (QStringList{"Zebra", "apple", "LODzebra", "tree", "lodhouse", "xLODwall"}));
    EXPECT_EQ(panel.objs()->model()->index(0, 3).data().toString(), "animals");
    EXPECT_TRUE(panel.objs()->isColumnHidden(0));
    for (const char* name : {"deleteFileButton", "saveFileButton", "newItemButton"})
        EXPECT_TRUE(panel.button(name)->isEnabled()) << name;
    EXPECT_FALSE(panel.button("editItemButton")->isEnabled());
    panel.screenshot("definition_panel_zoo.png");

    // Only time-controlled definitions: the standard tab is empty.
    panel.pressFile(kNight);
    EXPECT_TRUE(panel.ids(panel.objs()).isEmpty());
    EXPECT_EQ(panel.ids(panel.tobj()), (QList<int>{4000, 4001}));

    // The keyboard moves the current file without refilling the lists.
    panel.files()->setFocus();
    // The refill hangs on itemPressed, which a key does not emit. The current file moves from row
    // 4 to the empty file in row 3 while the lists still show the two definitions of NIGHT.IDE, so
    // the lists need not belong to the current file.
    QTest::keyClick(panel.files(), Qt::Key_Up);
    EXPECT_EQ(panel.currentPath(), kEmpty);
    EXPECT_EQ(panel.ids(panel.tobj()), (QList<int>{4000, 4001}));
}

TEST(CIDETree, TheSameRowStaysCurrentAcrossARefillAndEditsTurnTheIconRed)
{
    Panel panel;
    panel.pressFile(kZoo);
    panel.clickRow(panel.objs(), 2);
    EXPECT_EQ(panel.objs()->currentIndex().row(), 2);
    EXPECT_TRUE(panel.button("editItemButton")->isEnabled());
    EXPECT_TRUE(panel.button("deleteItemButton")->isEnabled());

    CIDEFile* zoo = panel.inst.data->findIDE(kZoo);
    // Changes the data without telling the panel, so the lists know nothing of 3100 until
    // ideSelected() refills them.
    ASSERT_TRUE(zoo->addObject(3100));
    panel.tree->ideSelected();
    // The place is kept by row number: row 2 has to be current again after the refill, with no
    // other row selected beside it.
    EXPECT_EQ(panel.objs()->currentIndex().row(), 2);
    EXPECT_EQ(panel.objs()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(panel.ids(panel.objs()).last(), 3100);
    EXPECT_TRUE(panel.red(kZoo));
    EXPECT_FALSE(panel.red(kDefault));

    // A shorter list has no such row: nothing is current.
    panel.pressFile(kDefault);
    // Row 1 is current here, but the standard list of NIGHT.IDE is empty, so there is nothing to
    // carry the place over to.
    panel.clickRow(panel.objs(), 1);
    panel.pressFile(kNight);
    EXPECT_FALSE(panel.objs()->currentIndex().isValid());
}

TEST(CIDETree, ClickingOrRightClickingADefinitionEnablesEditAndDelete)
{
    Panel panel;
    panel.pressFile(kZoo);
    panel.clickRow(panel.objs(), 0);
    panel.clickRow(panel.objs(), 3, Qt::ShiftModifier);
    EXPECT_EQ(panel.objs()->selectionModel()->selectedRows().size(), 4); // several rows stay selected
    EXPECT_TRUE(panel.button("editItemButton")->isEnabled());

    panel.tabs()->setCurrentIndex(1);
    const QModelIndex row = panel.tobj()->model()->index(1, 2);
    // A right click emits pressed but not clicked, so it takes the path through objRightClick()
    // and not the one through objSelected().
    QTest::mousePress(panel.tobj()->viewport(), Qt::RightButton, {}, panel.tobj()->visualRect(row).center());
    QTest::mouseRelease(panel.tobj()->viewport(), Qt::RightButton, {}, panel.tobj()->visualRect(row).center());
    EXPECT_EQ(panel.tobj()->currentIndex().row(), 1);
    EXPECT_TRUE(panel.button("deleteItemButton")->isEnabled());

    // No current row in the list shown: both off.
    panel.pressFile(kEmpty);
    // An empty list has no row to click, so the slot is called by hand. It has to turn off the
    // buttons that the clicks above turned on.
    panel.tree->objSelected();
    EXPECT_FALSE(panel.button("editItemButton")->isEnabled());
    EXPECT_FALSE(panel.button("deleteItemButton")->isEnabled());
}

// Every connection the panel makes, driven once; the connection is then taken apart, which
// only succeeds for exactly that sender, signal and slot.
TEST(CIDETree, ConnectionTable)
{
    using Drive = std::function<void(Panel&, ModalScript&)>;
    using Check = std::function<void(Panel&, ModalScript&)>;
    using Undo = std::function<bool(Panel&)>;
    const auto nothing = [](Panel&, ModalScript&) {};
    const auto closeFileDialog = [](QWidget* modal) {
        ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
        qobject_cast<QDialog*>(modal)->reject();
    };
    const auto closeFinder = [](QWidget* modal) {
        ASSERT_NE(qobject_cast<CIDEFinder*>(modal), nullptr);
        qobject_cast<QDialog*>(modal)->reject();
    };
    const auto pickZoo = [](Panel& p) { p.pressFile(kZoo); };
    // The texts are captured by value, because the returned check runs long after this call has
    // ended.
    const auto boxes = [](const QStringList& texts) {
        return [texts](Panel&, ModalScript& script) { EXPECT_EQ(script.texts, texts); };
    };
    const auto editEnabled = [](Panel& p, ModalScript&) { EXPECT_TRUE(p.button("editItemButton")->isEnabled()); };

    // One connection of the panel. setUp brings the panel into the state needed and may be empty,
    // modals queues the answers before drive fires the signal, check looks at the effect, and undo
    // removes the connection and reports whether there was one.
    struct Row {
        const char* name;
        std::function<void(Panel&)> setUp;
        std::function<void(ModalScript&)> modals;
        Drive drive;
        Check check;
        Undo undo;
    };
    // A mouse click only works on an enabled button. The rows for Edit Item and Delete Item run
    // without a picked file, where both are disabled, so they emit clicked() themselves.
    const auto click = [](const char* name) {
        return [name](Panel& p, ModalScript&) { QTest::mouseClick(p.button(name), Qt::LeftButton); };
    };
    const auto none = [](ModalScript&) {};
    const auto ok = [](ModalScript& s) { s.then(s.answer(QMessageBox::Ok)); };
    const auto oneEditor = [](Panel& p, ModalScript&) { EXPECT_EQ(p.tree->findChildren<IDEView*>().size(), 1); };
    // With nothing picked, these slots stop at a warning box, and its text tells which slot has
    // run.
    const QString editFirst = "|Please select the item you wish to edit";
    const QString deleteFirst = "|Please select the object(s) you wish to delete";
    const QString fileFirst = "|Please select the IDE file you wish to add the new object to";
    // disconnect() returns whether it removed anything, which makes it a test for the connection.
    // The sender is passed as a getter, because the table is built before the panel of any row
    // exists.
    const auto treeSlot = [](auto sender, auto signal, auto slot) {
        return [=](Panel& p) { return QObject::disconnect(sender(p), signal, p.tree.get(), slot); };
    };
    const auto btn = [](const char* name) { return [name](Panel& p) { return p.button(name); }; };
    const auto objs = [](Panel& p) { return p.objs(); };
    const auto tobj = [](Panel& p) { return p.tobj(); };
    const auto files = [](Panel& p) { return p.files(); };
    // Signals are public member functions, so a test can emit them for the widget. The inner
    // parentheses are needed because a call binds tighter than the member pointer operator.
    const auto emitOn = [](auto list, auto signal) {
        return [=](Panel& p, ModalScript&) { emit(list(p)->*signal)(); };
    };
    // Shows the list's tab and gives it a current row first, since the slots work on the list
    // shown. Row 0 is enough, as ZOO.IDE fills both lists. setCurrentIndex() emits none of the
    // three mouse signals, so the effect checked comes from the one emitted here.
    const auto rowSignal = [](auto list, void (QAbstractItemView::*signal)(const QModelIndex&)) {
        return [=](Panel& p, ModalScript&) {
            p.tabs()->setCurrentWidget(list(p));
            const QModelIndex index = list(p)->model()->index(0, 2);
            list(p)->setCurrentIndex(index);
            emit(list(p)->*signal)(index);
        };
    };
    // Forces the button off, so that finding it enabled later proves that the signal driven in
    // between did it.
    const auto pickZooAndRow = [](Panel& p) {
        p.pressFile(kZoo);
        p.tree->findChild<QPushButton*>("editItemButton")->setEnabled(false);
    };

    // Rows 2 and 3 answer No, so the question itself is the proof that the slot ran. Rows 6 and 8
    // reach the same two slots without a picked file and get the warning instead. The lambdas may
    // refer to the locals above, because the table is used up within this test.
    const QList<Row> rows{
        {"1 New File", {}, [&](ModalScript& s) { s.then(closeFileDialog); }, click("newFileButton"), nothing,
         treeSlot(btn("newFileButton"), &QPushButton::clicked, &CIDETree::newFile)},
        {"2 Delete", pickZoo, [](ModalScript& s) { s.then(s.answer(QMessageBox::No)); }, click("deleteFileButton"),
         boxes({"Delete File|Are you sure you want to delete " + kZoo + "?"}),
         treeSlot(btn("deleteFileButton"), &QPushButton::clicked, &CIDETree::delFile)},
        {"3 Save", pickZoo, [](ModalScript& s) { s.then(s.answer(QMessageBox::No)); }, click("saveFileButton"),
         boxes({"Save Changes|Save changes to " + kZoo + "?"}),
         treeSlot(btn("saveFileButton"), &QPushButton::clicked, &CIDETree::saveFile)},
        {"4 Find Object", {}, [&](ModalScript& s) { s.then(closeFinder); }, click("findObjectButton"), nothing,
         treeSlot(btn("findObjectButton"), &QPushButton::clicked, &CIDETree::findClicked)},
        {"5 file pressed", {}, none, [](Panel& p, ModalScript&) { p.pressFile(kHarbour); },
         [](Panel& p, ModalScript&) { EXPECT_EQ(p.ids(p.objs()), (QList<int>{2000, 2001, 2002})); },
         treeSlot(files, &CTree1::itemPressed, &CIDETree::ideSelected)},
        {"6 file menu Delete", {}, [](ModalScript& s) { s.then(s.answer(QMessageBox::Ok)); },
         emitOn(files, &CTree1::pdelete), boxes({"|Please select the IDE File you wish to delete"}),
         treeSlot(files, &CTree1::pdelete, &CIDETree::delFile)},
        {"7 file menu New", {}, [&](ModalScript& s) { s.then(closeFileDialog); }, emitOn(files, &CTree1::pnew), nothing,
         treeSlot(files, &CTree1::pnew, &CIDETree::newFile)},
        {"8 file menu Save", {}, [](ModalScript& s) { s.then(s.answer(QMessageBox::Ok)); },
         emitOn(files, &CTree1::psave), boxes({"|Please select the IDE File you wish to save"}),
         treeSlot(files, &CTree1::psave, &CIDETree::saveFile)},
        {"9 New Item", pickZoo, none, click("newItemButton"),
         [](Panel& p, ModalScript&) { EXPECT_EQ(p.tree->findChildren<IDEView*>().size(), 1); },
         treeSlot(btn("newItemButton"), &QPushButton::clicked, &CIDETree::newItem)},
        {"10 Edit Item", {}, ok, [](Panel& p, ModalScript&) { emit p.button("editItemButton")->clicked(); }, boxes({editFirst}),
         treeSlot(btn("editItemButton"), &QPushButton::clicked, &CIDETree::editItem)},
        {"11 Delete Item", {}, ok, [](Panel& p, ModalScript&) { emit p.button("deleteItemButton")->clicked(); },
         boxes({deleteFirst}), treeSlot(btn("deleteItemButton"), &QPushButton::clicked, &CIDETree::delItem)},
        {"12 standard double-click", pickZoo, none, rowSignal(objs, &QAbstractItemView::doubleClicked), oneEditor,
         treeSlot(objs, &CTree2::doubleClicked, &CIDETree::editItem)},
        {"13 standard click", pickZooAndRow, none, rowSignal(objs, &QAbstractItemView::clicked), editEnabled,
         treeSlot(objs, &CTree2::clicked, &CIDETree::objSelected)},
        {"14 standard press", pickZooAndRow, none, rowSignal(objs, &QAbstractItemView::pressed), editEnabled,
         treeSlot(objs, &CTree2::pressed, &CIDETree::objRightClick)},
        {"15 standard menu New", {}, ok, emitOn(objs, &CTree2::pnew), boxes({fileFirst}),
         treeSlot(objs, &CTree2::pnew, &CIDETree::newItem)},
        {"16 standard menu Edit", {}, ok, emitOn(objs, &CTree2::pedit), boxes({editFirst}),
         treeSlot(objs, &CTree2::pedit, &CIDETree::editItem)},
        {"17 standard menu Delete", {}, ok, emitOn(objs, &CTree2::pdelete), boxes({deleteFirst}),
         treeSlot(objs, &CTree2::pdelete, &CIDETree::delItem)},
        {"18 timed double-click", pickZoo, none, rowSignal(tobj, &QAbstractItemView::doubleClicked), oneEditor,
         treeSlot(tobj, &CTree2::doubleClicked, &CIDETree::editItem)},
        {"19 timed click", pickZooAndRow, none, rowSignal(tobj, &QAbstractItemView::clicked), editEnabled,
         treeSlot(tobj, &CTree2::clicked, &CIDETree::objSelected)},
        {"20 timed press", pickZooAndRow, none, rowSignal(tobj, &QAbstractItemView::pressed), editEnabled,
         treeSlot(tobj, &CTree2::pressed, &CIDETree::objRightClick)},
        {"21 timed menu New", {}, ok, emitOn(tobj, &CTree2::pnew), boxes({fileFirst}),
         treeSlot(tobj, &CTree2::pnew, &CIDETree::newItem)},
        {"22 timed menu Edit", {}, ok, emitOn(tobj, &CTree2::pedit), boxes({editFirst}),
         treeSlot(tobj, &CTree2::pedit, &CIDETree::editItem)},
        {"23 timed menu Delete", {}, ok, emitOn(tobj, &CTree2::pdelete), boxes({deleteFirst}),
         treeSlot(tobj, &CTree2::pdelete, &CIDETree::delItem)},
    };
    // A new connection in the panel needs a row in the table and a higher count here.
    ASSERT_EQ(rows.size(), 23);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new panel for each row keeps a removed connection or an editor left open from reaching
        // the next row.
        Panel panel;
        if (row.setUp)
            row.setUp(panel);
        ModalScript script;
        row.modals(script);
        row.drive(panel, script);
        EXPECT_EQ(script.pending(), 0) << "a window that should have opened did not";
        row.check(panel, script);
        EXPECT_TRUE(row.undo(panel)) << "no such connection";
        EXPECT_FALSE(row.undo(panel)) << "connected twice";
    }
}

TEST(CIDETree, ContextMenusOfferTheirEntriesAndSelectAllStaysInItsList)
{
    Panel panel;
    panel.pressFile(kZoo);
    panel.tabs()->setCurrentIndex(1);
    // Leaves one row selected in the timed list, which the last check of this test relies on. The
    // tab has to be shown for the click to land.
    panel.clickRow(panel.tobj(), 0);
    panel.tabs()->setCurrentIndex(0);

    // The signal is kept as a SIGNAL() string, so that signals of two different classes fit into
    // one table and serve both disconnect() and QSignalSpy.
    struct MenuCase {
        QAbstractItemView* view;
        QStringList entries;
        const char* entry;
        QObject* sender;
        QByteArray signal;
    };
    const QList<MenuCase> cases{
        {panel.files(), {"Select All", "", "New", "Save", "Delete"}, "New", panel.files(), SIGNAL(pnew())},
        {panel.files(), {"Select All", "", "New", "Save", "Delete"}, "Save", panel.files(), SIGNAL(psave())},
        {panel.files(), {"Select All", "", "New", "Save", "Delete"}, "Delete", panel.files(), SIGNAL(pdelete())},
        {panel.objs(), {"Select All", "", "New", "Edit", "Delete"}, "New", panel.objs(), SIGNAL(pnew())},
        {panel.objs(), {"Select All", "", "New", "Edit", "Delete"}, "Edit", panel.objs(), SIGNAL(pedit())},
        {panel.objs(), {"Select All", "", "New", "Edit", "Delete"}, "Delete", panel.objs(), SIGNAL(pdelete())},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.entry);
        // The panel's own slots would open message boxes; only the signal matters here.
        QObject::disconnect(c.sender, c.signal.constData(), panel.tree.get(), nullptr);
        // The call above cuts this signal off from the tree only, so the spy still receives it.
        QSignalSpy spy(c.sender, c.signal.constData());
        QStringList seen;
        ModalScript script;
        // The first opening only reads the menu; the second picks the entry.
        script.then([&seen](QWidget* modal) {
            auto* menu = qobject_cast<QMenu*>(modal);
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions())
                seen << action->text();
            // Closing without a pick emits nothing, so the single signal counted below comes from
            // the second opening.
            menu->close();
        });
        script.then(script.pickMenuEntry(c.entry));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
        // Returns only when the menu has closed again, so the entries read by the step can be
        // compared right after it.
        QApplication::sendEvent(c.view->viewport(), &event);
        EXPECT_EQ(seen, c.entries);
        QApplication::sendEvent(c.view->viewport(), &event);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(script.pending(), 0);
    }

    // "Select All" in the standard list leaves the other list's selection alone.
    ModalScript script;
    script.then(script.pickMenuEntry("Select All"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
    QApplication::sendEvent(panel.objs()->viewport(), &event);
    EXPECT_EQ(panel.objs()->selectionModel()->selectedRows().size(), 6);
    EXPECT_EQ(panel.tobj()->selectionModel()->selectedRows().size(), 1);
}

TEST(CIDETree, HeaderClicksSortDescendingFirstAndARefillShowsFileOrder)
{
    Panel panel;
    panel.pressFile(kZoo);
    // The clicks build on each other, as each sort starts from the order the last one left. Names
    // compare by case, capitals first, so ascending would begin LODzebra, Zebra, apple. After the
    // name sort the three "animals" rows stand as 3006, 3000, 3002; the descending texture sort
    // turns them into 3002, 3000, 3006, and the ascending one keeps that order.
    const struct {
        int section;
        QList<int> ids;
    } clicks[] = {
        {1, {3006, 3005, 3004, 3002, 3001, 3000}},
        {1, {3000, 3001, 3002, 3004, 3005, 3006}},
        {2, {3006, 3004, 3005, 3001, 3000, 3002}}, // xLODwall tree lodhouse apple Zebra LODzebra
        // By texture: equal names ("animals") reverse their order in a descending sort.
        {3, {3002, 3000, 3006, 3004, 3005, 3001}},
        {3, {3001, 3005, 3004, 3002, 3000, 3006}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.section);
        clickHeader(panel.objs(), c.section);
        EXPECT_EQ(panel.ids(panel.objs()), c.ids);
        EXPECT_TRUE(panel.objs()->isColumnHidden(0));
    }
    // A refill reads the definitions from the file again, so the order made by the header clicks
    // is lost.
    panel.tree->ideSelected();
    EXPECT_EQ(panel.ids(panel.objs()), (QList<int>{3000, 3001, 3002, 3004, 3005, 3006}));
}

TEST(CIDETree, SearchSelectsFileTabAndRowForEveryHit)
{
    Panel panel;
    // A copy of the panel's state after one hit. The next hit overwrites that state, so the copies
    // are compared once the finder is closed.
    struct Seen {
        QString file;
        int tab;
        int row;
        int id;
        bool buttons;
    };
    QList<Seen> seen;
    // With no current row this records row -1 and ID 0 instead of failing, so a missed hit shows
    // up in the comparison at the end.
    const auto look = [&panel, &seen] {
        CTree2* list = panel.tabs()->currentIndex() == 0 ? panel.objs() : panel.tobj();
        const QModelIndex current = list->currentIndex();
        seen << Seen{panel.currentPath(), panel.tabs()->currentIndex(), current.row(),
                     current.sibling(current.row(), 1).data().toInt(),
                     panel.button("editItemButton")->isEnabled() && panel.button("deleteItemButton")->isEnabled()};
    };
    ModalScript script;
    // The finder is modal and blocks the click that opens it, so the whole search has to run
    // inside this one step, which closes the finder at its end.
    script.then([&](QWidget* modal) {
        auto* finder = qobject_cast<CIDEFinder*>(modal);
        ASSERT_NE(finder, nullptr);
        auto* edit = finder->findChild<QLineEdit*>();
        QPushButton* find = finder->findChildren<QPushButton*>().value(0);
        // Capitals have to find "tree" and "tree01", so case must not matter. 3003 stands before
        // 3004 in the file, yet the standard hit 3004 is expected first and the timed 3003 second.
        QTest::keyClicks(edit, "TREE");
        QTest::mouseClick(find, Qt::LeftButton); // tree (zoo, standard)
        look();
        QTest::mouseClick(find, Qt::LeftButton); // tree01 (zoo, timed)
        look();
        for (QRadioButton* radio : finder->findChildren<QRadioButton*>()) {
            if (radio->text() == "ID")
                QTest::mouseClick(radio, Qt::LeftButton);
        }
        // keyClicks() adds to the text already there, so the field is emptied first.
        edit->clear();
        QTest::keyClicks(edit, "2001");
        // HARBOUR.IDE stands before ZOO.IDE, where the last hit was, so the search must not simply
        // run on downwards from there.
        QTest::mouseClick(find, Qt::LeftButton); // crane (harbour)
        look();
        for (QRadioButton* radio : finder->findChildren<QRadioButton*>()) {
            if (radio->text() == "Texture")
                QTest::mouseClick(radio, Qt::LeftButton);
        }
        edit->clear();
        // Both definitions of NIGHT.IDE use this texture; the first of them, 4000, is the hit.
        QTest::keyClicks(edit, "signs");
        QTest::mouseClick(find, Qt::LeftButton); // neon (night, timed)
        look();
        panel.screenshot("definition_panel_found.png");
        finder->reject();
    });
    QTest::mouseClick(panel.button("findObjectButton"), Qt::LeftButton);
    EXPECT_EQ(script.pending(), 0);
    ASSERT_EQ(seen.size(), 4);
    // Rows count within the tab, not within the file: 3004 is the fifth definition of ZOO.IDE but
    // has row 3, because the timed 3003 is not in the standard list.
    const Seen want[] = {{kZoo, 0, 3, 3004, true}, {kZoo, 1, 0, 3003, true}, {kHarbour, 0, 1, 2001, true},
                         {kNight, 1, 0, 4000, true}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].file, want[i].file);
        EXPECT_EQ(seen[i].tab, want[i].tab);
        EXPECT_EQ(seen[i].row, want[i].row);
        EXPECT_EQ(seen[i].id, want[i].id);
        EXPECT_TRUE(seen[i].buttons);
    }
}
