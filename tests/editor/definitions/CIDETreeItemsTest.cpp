/*
 * Runs the definition panel's new, edit and delete commands through its widgets and slots, and
 * checks the outcome in the lists on screen, in the loaded CIDEFile objects and in the bytes saved
 * to disk. Each test builds its own Panel with its own installation, so no edit carries over to
 * another test. Editors are non-modal children of the tree, found by comparing its children before
 * and after a command. Message boxes are modal, so their answers have to be queued in a
 * ModalScript before the call that opens them.
 */
#include "DefinitionsTestSupport.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/CIDETree.h"
#include "editor/definitions/CTree1.h"
#include "editor/definitions/CTree2.h"
#include "editor/definitions/IDEView.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using definitionstest::ModalScript;
using definitionstest::Panel;

namespace {

const QString kDefault = "DATA\\DEFAULT.IDE";
const QString kHarbour = "DATA\\MAPS\\HARBOUR\\HARBOUR.IDE";
const QString kZoo = "DATA\\MAPS\\ZOO\\ZOO.IDE";
const QString kNight = "DATA\\MAPS\\NIGHT\\NIGHT.IDE";

// Only direct children count, so an editor must be parented to the tree itself to be found here.
QList<IDEView*> editors(const Panel& panel)
{
    return panel.tree->findChildren<IDEView*>(Qt::FindDirectChildrenOnly);
}

// The one editor opened since `before`.
IDEView* newEditor(const Panel& panel, const QList<IDEView*>& before)
{
    // The old list is only compared by address, so it may hold editors deleted since. The caller
    // gets null if the command opened nothing.
    for (IDEView* view : editors(panel)) {
        if (!before.contains(view))
            return view;
    }
    return nullptr;
}

// A QPointer turns null when its object is destroyed, and qWait() runs the event loop that a
// deferred deletion needs. After 200 rounds of 5 ms, about a second, the wait gives up and the
// test fails instead of hanging.
void waitDeleted(QPointer<IDEView> view)
{
    for (int i = 0; i < 200 && !view.isNull(); ++i)
        QTest::qWait(5);
    EXPECT_TRUE(view.isNull());
}

} // namespace

TEST(CIDETreeItems, NewItemTakesTheHighestIDPlusOneAndCancelRemovesExactlyIt)
{
    Panel panel;
    panel.pressFile(kDefault);
    QList<IDEView*> before = editors(panel);
    QTest::mouseClick(panel.button("newItemButton"), Qt::LeftButton);
    IDEView* first = newEditor(panel, before);
    ASSERT_NE(first, nullptr);
    CIDEFile* file = panel.inst.data->ideFiles[0];
    ASSERT_EQ(file->definitions.size(), 4);
    EXPECT_EQ(file->definitions.last().objectID, 4002); // NIGHT.IDE holds 4001
    EXPECT_EQ(first->idEdit->text(), "4002");

    // A second new definition in the same file, and another file picked, before the Cancel.
    before = editors(panel);
    panel.button("newItemButton")->click();
    IDEView* second = newEditor(panel, before);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(file->definitions.last().objectID, 4003);
    panel.pressFile(kHarbour);
    // Cancel has to act on the file the editor was opened for, so the file that is current now
    // must keep its count.
    const int harbourCount = panel.inst.data->ideFiles[1]->definitions.size();

    QPointer<IDEView> gone = first;
    QTest::mouseClick(first->cancelButton, Qt::LeftButton);
    waitDeleted(gone);
    EXPECT_EQ(file->indexOf(4002), -1);
    // 4002 stood at index 3 and 4003 at index 4; removing exactly the first moves 4003 down to 3.
    EXPECT_EQ(file->indexOf(4003), 3);
    EXPECT_EQ(panel.inst.data->ideFiles[1]->definitions.size(), harbourCount);
    EXPECT_EQ(file->modified, 1);

    // Closing by the window's close button keeps the new definition with what was typed.
    second->modelEdit->setText("kiosk");
    gone = second;
    second->close();
    waitDeleted(gone);
    ASSERT_EQ(file->indexOf(4003), 3);
    EXPECT_EQ(file->definitions[3].modelName, "kiosk");
    ASSERT_TRUE(file->save());
    // No texture name was typed, so its field is written empty between two commas.
    EXPECT_TRUE(panel.inst.bytes("data/default.ide").contains("4003, kiosk, , 1, 299, 0"));
    EXPECT_FALSE(panel.inst.bytes("data/default.ide").contains("4002"));
}

TEST(CIDETreeItems, NewItemWithoutAFileWarns)
{
    Panel panel;
    ModalScript script;
    script.then(script.answer(QMessageBox::Ok));
    // New Item is disabled until a file is picked, so the slot is called directly.
    panel.tree->newItem();
    EXPECT_EQ(script.texts, QStringList{"|Please select the IDE file you wish to add the new object to"});
}

TEST(CIDETreeItems, EditOpensTheFirstSelectedRowAndAClosedEditorRefreshesTheLists)
{
    Panel panel;
    panel.pressFile(kZoo);
    {
        ModalScript script;
        script.then(script.answer(QMessageBox::Ok));
        panel.button("editItemButton")->setEnabled(true);
        panel.tree->editItem();
        EXPECT_EQ(script.texts, QStringList{"|Please select the item you wish to edit"});
    }
    panel.clickRow(panel.objs(), 1);
    // The Ctrl click makes row 3 current while row 1 stays selected, so the editor must show 3001
    // and not the current row's 3004.
    panel.clickRow(panel.objs(), 3, Qt::ControlModifier);
    const QList<IDEView*> before = editors(panel);
    QTest::mouseClick(panel.button("editItemButton"), Qt::LeftButton);
    IDEView* view = newEditor(panel, before);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->idEdit->text(), QString::number(panel.ids(panel.objs())[1]));

    // The editor's map action has to come out of the tree as one addItem signal carrying the
    // definition's ID.
    QSignalSpy relayed(panel.tree.get(), &CIDETree::addItem);
    view->addMapAction->trigger();
    ASSERT_EQ(relayed.count(), 1);
    EXPECT_EQ(relayed.first().first().toInt(), panel.ids(panel.objs())[1]);

    view->modelEdit->setText("pear");
    QPointer<IDEView> gone = view;
    QTest::mouseClick(view->okButton, Qt::LeftButton);
    waitDeleted(gone);
    EXPECT_TRUE(panel.names(panel.objs()).contains("pear"));
    EXPECT_TRUE(panel.red(kZoo));

    // The map view's request opens an editor too.
    const QList<IDEView*> again = editors(panel);
    // 2001 belongs to HARBOUR.IDE while ZOO.IDE is the file picked, so the lookup must not stop at
    // the current file.
    panel.tree->showIDE(2001);
    IDEView* shown = newEditor(panel, again);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->modelEdit->text(), "crane");
    shown->close();
}

TEST(CIDETreeItems, DeleteRemovesTheSelectedRowsAfterConfirmation)
{
    Panel panel;
    CIDEFile* zoo = panel.inst.data->ideFiles[2];
    panel.pressFile(kZoo);
    const int count = zoo->definitions.size();

    // No: nothing goes, the lists are refilled all the same.
    panel.clickRow(panel.objs(), 0);
    {
        ModalScript script;
        script.then(script.answer(QMessageBox::No));
        panel.button("deleteItemButton")->click();
        EXPECT_EQ(script.texts, QStringList{"Delete Items|Are you sure you want to delete Zebra?"});
    }
    EXPECT_EQ(zoo->definitions.size(), count);

    // Scattered rows, Yes: each goes once; the other tab is untouched.
    panel.clickRow(panel.objs(), 1);
    panel.clickRow(panel.objs(), 4, Qt::ControlModifier);
    // Read before the delete, because the rows shift afterwards: rows 1 and 4 are 3001 and 3005.
    const QList<int> ids = panel.ids(panel.objs());
    {
        ModalScript script;
        script.then(script.answer(QMessageBox::Yes));
        panel.button("deleteItemButton")->click();
        EXPECT_EQ(script.texts,
                  QStringList{"Delete Items|Are you sure you want to delete the currently selected Object Instances?"});
    }
    EXPECT_EQ(zoo->definitions.size(), count - 2);
    EXPECT_EQ(zoo->indexOf(ids[1]), -1);
    EXPECT_EQ(zoo->indexOf(ids[4]), -1);
    EXPECT_EQ(panel.ids(panel.tobj()), (QList<int>{3003, 3007}));
    EXPECT_EQ(panel.ids(panel.objs()).size(), ids.size() - 2);
    ASSERT_TRUE(zoo->save());
    const QByteArray saved = panel.inst.bytes("data/maps/zoo/zoo.ide");
    EXPECT_FALSE(saved.contains(QByteArray::number(ids[1]) + ","));
    EXPECT_TRUE(saved.contains("3000, Zebra"));
}

TEST(CIDETreeItems, DeleteTakesTheSelectedRowWhenTwoRowsShareAnID)
{
    Panel panel;
    CIDEFile* harbour = panel.inst.data->ideFiles[1];
    CIDEObject twin = harbour->definitions[2];
    twin.objectID = 2000; // boathouse now shares pier's ID
    // The change goes by position, since an ID no longer names a single definition once two share
    // it.
    ASSERT_TRUE(harbour->updateObjectAt(2, twin));
    panel.pressFile(kHarbour);
    ASSERT_EQ(panel.names(panel.objs()), (QStringList{"pier", "crane", "boathouse"}));
    // Row 2 is the second holder of ID 2000. A removal that searched for the ID from the top would
    // take pier at row 0 instead.
    panel.clickRow(panel.objs(), 2);
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    panel.button("deleteItemButton")->click();
    EXPECT_EQ(script.texts, QStringList{"Delete Items|Are you sure you want to delete boathouse?"});
    EXPECT_EQ(panel.names(panel.objs()), (QStringList{"pier", "crane"}));
    ASSERT_TRUE(harbour->save());
    EXPECT_TRUE(panel.inst.bytes("data/maps/harbour/harbour.ide").contains("2000, pier"));
    EXPECT_FALSE(panel.inst.bytes("data/maps/harbour/harbour.ide").contains("boathouse"));
}

TEST(CIDETreeItems, DeleteInTheTimedTabAsksForTimeControlledObjects)
{
    Panel panel;
    panel.pressFile(kNight);
    // Delete works on the tab shown, which decides both the wording of the question and the rows
    // removed.
    panel.tabs()->setCurrentIndex(1);
    panel.clickRow(panel.tobj(), 0);
    panel.clickRow(panel.tobj(), 1, Qt::ShiftModifier);
    ModalScript script;
    script.then(script.answer(QMessageBox::Yes));
    panel.button("deleteItemButton")->click();
    EXPECT_EQ(script.texts,
              QStringList{"Delete Items|Are you sure you want to delete the currently selected Time Controlled Objects?"});
    // NIGHT.IDE holds just 4000 and 4001, both timed, so deleting the two rows leaves the file
    // without definitions.
    EXPECT_TRUE(panel.inst.data->ideFiles[4]->definitions.isEmpty());
    EXPECT_TRUE(panel.ids(panel.tobj()).isEmpty());
}
