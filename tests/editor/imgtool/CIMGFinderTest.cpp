/*
 * Exercises the archive search in two ways: through CIMGFinder on its own, with a signal spy on
 * found, and through a shown CIMGTool window. The fixture sets up three archives with the middle
 * one empty, so a hit is an (archive, entry) index pair and "tree" matches at (0, 0), (0, 2) and
 * (2, 0). The finder keeps its position between clicks, which is why the order of findClicked
 * calls and text edits decides what each test sees. The window tests then check which archive, row
 * and chooser name a hit leaves behind.
 */
#include "ImgToolTestSupport.h"

#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/imgtool/CIMGFinder.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

using Hit = QPair<int, int>;

class Search : public ::testing::Test {
protected:
    // The empty archive at index 1 has to be stepped over, and palmTREE.dff is found by "tree"
    // only if the match ignores case.
    void SetUp() override
    {
        inst.addArchive("models/gta3", 2, {{"tree_big.dff", {}}, {"rock.dff", {}}, {"oaktree.txd", {}}});
        inst.addArchive("models/empty", 2, {});
        inst.addArchive("models/gta_int", 1, {{"palmTREE.dff", {}}, {"crate.dff", {}}});
    }

    // Clears the spy after reading it, so each call returns just the hits emitted since the
    // previous call.
    QList<Hit> hits(QSignalSpy& spy)
    {
        QList<Hit> out;
        for (const QList<QVariant>& args : spy)
            out << Hit(args[0].toInt(), args[1].toInt());
        spy.clear();
        return out;
    }

    // Finders and tools get a raw pointer to its data; as a fixture member it outlives those test
    // locals.
    ToolInstallation inst{3};
};

TEST_F(Search, DialogLayoutAndButtonState)
{
    CIMGFinder finder(nullptr, inst.data.get());
    EXPECT_EQ(finder.windowTitle(), "Find File in archive");
    EXPECT_EQ(finder.minimumSize(), QSize(357, 101));
    EXPECT_EQ(finder.maximumSize(), QSize(357, 101));
    EXPECT_FALSE(finder.isModal());
    EXPECT_EQ(finder.findButton->text(), "&Find");
    EXPECT_FALSE(finder.findButton->isEnabled());
    EXPECT_EQ(finder.searchEdit->toolTip(), "Enter search term here, e.g. Tree");
    EXPECT_TRUE(finder.searchEdit->placeholderText().isEmpty());
    EXPECT_EQ(finder.archiveIndex, 0);
    EXPECT_EQ(finder.entryIndex, 0);

    // The first edit replaces the label with its mnemonic by a plain "Find", and it also enables
    // the button.
    finder.searchEdit->setText("t");
    EXPECT_TRUE(finder.findButton->isEnabled());
    EXPECT_EQ(finder.findButton->text(), "Find");
    finder.searchEdit->clear();
    EXPECT_FALSE(finder.findButton->isEnabled());
}

TEST_F(Search, StepsThroughHitsAcrossArchivesThenSaysNotFound)
{
    CIMGFinder finder(nullptr, inst.data.get());
    QSignalSpy spy(&finder, &CIMGFinder::found);
    QTest::keyClicks(finder.searchEdit, "TREE");
    finder.findClicked();
    EXPECT_EQ(finder.findButton->text(), "Find Next");
    finder.findClicked();
    finder.findClicked();
    // tree_big.dff and oaktree.txd come from archive 0, then palmTREE.dff from archive 2.
    EXPECT_EQ(hits(spy), QList<Hit>({{0, 0}, {0, 2}, {2, 0}}));
    {
        // The fourth search runs past the last archive: a box opens, nothing is emitted and the
        // label goes back to "Find".
        BoxAnswerer boxes({QMessageBox::Ok});
        finder.findClicked();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0].title, "Not Found");
        EXPECT_EQ(boxes.seen[0].text, "Object Not Found");
    }
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(finder.findButton->text(), "Find");
    finder.findClicked(); // starts over
    EXPECT_EQ(hits(spy), QList<Hit>({{0, 0}}));

    // Editing the text starts the next search at the first archive again.
    finder.findClicked();
    // The term ends up the same as before, but the edit alone resets the position: the next hit is
    // (0, 0) where it would otherwise be (2, 0).
    QTest::keyClicks(finder.searchEdit, "_");
    finder.searchEdit->setText("tree");
    finder.findClicked();
    EXPECT_EQ(hits(spy), QList<Hit>({{0, 2}, {0, 0}}));
}

TEST_F(Search, OneHitAlternatesWithTheMessage)
{
    CIMGFinder finder(nullptr, inst.data.get());
    QSignalSpy spy(&finder, &CIMGFinder::found);
    finder.searchEdit->setText("crate");
    BoxAnswerer boxes({QMessageBox::Ok, QMessageBox::Ok});
    // The first call finds (2, 1), the second runs out and shows the box, and the third starts
    // over at (2, 1). One of the two prepared answers stays unused.
    finder.findClicked();
    finder.findClicked();
    finder.findClicked();
    EXPECT_EQ(hits(spy), QList<Hit>({{2, 1}, {2, 1}}));
    EXPECT_EQ(boxes.seen.size(), 1);
}

TEST_F(Search, NothingOpenMeansNotFound)
{
    // Unlike the fixture's installation, this one has no archives at all, so the search ends at
    // once in the message.
    ToolInstallation bare(3);
    CIMGFinder finder(nullptr, bare.data.get());
    finder.searchEdit->setText("a");
    BoxAnswerer boxes({QMessageBox::Ok});
    finder.findClicked();
    EXPECT_EQ(boxes.seen.size(), 1);
}

TEST_F(Search, FindClickedShowsEachHitInTheWindow)
{
    auto tool = shownTool(inst.data.get());
    // The menu action below returns only after the finder is gone, so these steps are queued
    // beforehand and run while it is open. The reject at the end is what lets the action return.
    QTimer::singleShot(0, [&] {
        CIMGFinder* finder = nullptr;
        QTRY_VERIFY((finder = tool->findChild<CIMGFinder*>()) && finder->isVisible());
        QTest::keyClicks(finder->searchEdit, "Tree");
        QTest::mouseClick(finder->findButton, Qt::LeftButton);
        EXPECT_EQ(tool->currentArchive, inst.data->archives->archives[0]);
        EXPECT_EQ(tool->entryView->currentIndex().row(), 0);
        // Two more clicks move from (0, 0) through (0, 2) to (2, 0), which changes the current
        // archive.
        QTest::mouseClick(finder->findButton, Qt::LeftButton);
        QTest::mouseClick(finder->findButton, Qt::LeftButton);
        EXPECT_EQ(tool->currentArchive, inst.data->archives->archives[2]);
        EXPECT_EQ(tool->archiveList->currentItem(), tool->archiveList->topLevelItem(2));
        const QModelIndexList selected = tool->entryView->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(tool->entryModel->rows[selected[0].row()].name, "palmTREE.dff");
        EXPECT_TRUE(tool->extractAction->isEnabled());
        saveScreenshot(*tool, "imgtool_search.png");
        finder->reject();
    });
    QTreeWidgetItem* third = tool->archiveList->topLevelItem(2);
    tool->menuBar()->actions()[1]->menu()->actions()[1]->trigger(); // Edit > Find File
    EXPECT_TRUE(tool->findChildren<CIMGFinder*>().isEmpty());
    EXPECT_EQ(tool->archiveList->topLevelItem(2), third); // the walk never lost its items
}

TEST_F(Search, FindSelectsTheFirstHitForTheChooser)
{
    auto tool = shownTool(inst.data.get(), 1);
    tool->extension = ".dff";
    tool->find("tree.dff"); // the first name merely ending so wins: palmTREE.dff
    EXPECT_EQ(tool->currentArchive, inst.data->archives->archives[2]);
    EXPECT_EQ(tool->chooserName->text(), "palmTREE.dff");
    EXPECT_TRUE(tool->okButton->isEnabled());
    QTest::qWait(50); // the selection outlives the view's delayed layout
    const QModelIndexList selected = tool->entryView->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 0);
    EXPECT_EQ(tool->entryView->currentIndex().row(), 0);

    // A failed search keeps the earlier choice in the name field.
    tool->find("no such entry");
    EXPECT_EQ(tool->chooserName->text(), "palmTREE.dff");

    tool->find(""); // matches the first entry of the first archive with entries
    EXPECT_EQ(tool->currentArchive, inst.data->archives->archives[0]);
    EXPECT_EQ(tool->chooserName->text(), "tree_big.dff");
}

TEST_F(Search, AHitHiddenByTheFilterListsTheArchiveButSelectsNothing)
{
    auto tool = shownTool(inst.data.get(), 1);
    tool->extension = ".txd";
    tool->onlyDFFAction->trigger();
    // oaktree.txd is entry 2 of the first archive, but the filter lists only the two models. The
    // archive still becomes current, with no row to select, so OK and Extract stay disabled.
    tool->find("oaktree");
    EXPECT_EQ(tool->currentArchive, inst.data->archives->archives[0]);
    EXPECT_EQ(listedNames(*tool), QStringList({"tree_big.dff", "rock.dff"}));
    EXPECT_TRUE(tool->entryView->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(tool->okButton->isEnabled());
    EXPECT_FALSE(tool->extractAction->isEnabled());
}

TEST(SearchTwins, EveryRowOfTheFoundNameBecomesCurrentInTurn)
{
    ToolInstallation inst(3);
    inst.addArchive("models/gta3", 2, {{"a.dff", {}}, {"twin.dff", {}}, {"b.dff", {}}, {"twin.dff", {}}});
    auto tool = shownTool(inst.data.get());
    // The first hit is entry 1, yet rows 1 and 3 share its name. Both become current in turn, and
    // the last one, row 3, stays.
    tool->find("twin");
    EXPECT_EQ(tool->entryView->currentIndex().row(), 3);
}

} // namespace
