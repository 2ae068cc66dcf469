// The item chooser on a generated installation whose definitions all have a model and a
// texture dictionary in the archives.
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIDEObject.h"
#include "editor/definitions/CIDEFinder.h"
#include "editor/definitions/CIDEModel.h"
#include "editor/models/CGLView.h"
#include "editor/placement/CIDEChooser.h"
#include "editor/placement/CIDECTree.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QApplication>
#include <QHeaderView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Every test gets a freshly written installation and a visible chooser, and mostly drives it with
// real mouse and key events. Click positions come from the trees' row rectangles, so SetUp waits
// until the window is exposed.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.path() + "/game";
        QString error;
        ASSERT_TRUE(fixtures::writeInstallation(root, fixtures::sampleInstallation(3), &error)) << error.toStdString();
        data = std::make_unique<CGameData>(root, 3);
        ASSERT_TRUE(data->load());
        chooser = std::make_unique<CIDEChooser>(nullptr, data.get());
        chooser->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser.get()));
    }

    // The row matches the index in data->ideFiles as long as no file is marked removed, since
    // removed ones are not listed. Item rectangles are in viewport coordinates, so the click goes
    // to the viewport and not to the tree.
    void clickFile(int row)
    {
        QTreeWidgetItem* item = chooser->fileTree->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        const QRect r = chooser->fileTree->visualItemRect(item);
        QTest::mouseClick(chooser->fileTree->viewport(), Qt::LeftButton, {}, r.center());
    }

    void clickItem(int row)
    {
        // Column 1, because column 0 is hidden and has no area to click.
        const QRect r = chooser->itemTree->visualRect(chooser->itemModel->index(row, 1));
        QTest::mouseClick(chooser->itemTree->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Runs the chooser modally and lets `act` answer it.
    int run(std::function<void()> act)
    {
        // The timer fires once exec() runs its event loop. `act` has to close the dialog,
        // otherwise exec() does not return.
        QTimer::singleShot(0, chooser.get(), act);
        return chooser->exec();
    }

    // The order matters: members are destroyed from the last to the first, so the chooser goes
    // before the data it points to, and the data before its folder.
    QTemporaryDir dir;
    QString root;
    std::unique_ptr<CGameData> data;
    std::unique_ptr<CIDEChooser> chooser;
};

QStringList fileRows(const QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(0);
    return rows;
}

} // namespace

TEST_F(ChooserTest, LayoutAndFileList)
{
    EXPECT_EQ(chooser->windowTitle(), "Item Chooser");
    EXPECT_EQ(chooser->minimumSize(), QSize(850, 440));
    EXPECT_EQ(chooser->fileTree->headerItem()->text(0), "Filename:");
    EXPECT_TRUE(chooser->itemTree->isColumnHidden(0));
    EXPECT_FALSE(chooser->okButton->isEnabled());
    EXPECT_EQ(chooser->selectedID, 0);
    QStringList expected;
    // as_const keeps the range-for from detaching the shared Qt container.
    for (const CIDEFile* f : std::as_const(data->ideFiles))
        expected << f->relativePath;
    EXPECT_EQ(fileRows(chooser->fileTree), expected);

    // Removed files are not listed.
    data->ideFiles[0]->removed = 1;
    // Needs no show(): the constructor already fills the file list.
    CIDEChooser again(nullptr, data.get());
    expected.removeFirst();
    EXPECT_EQ(fileRows(again.fileTree), expected);
}

TEST_F(ChooserTest, ChoosingShowsTheModelTurningAndOkReturnsIt)
{
    clickFile(1);
    ASSERT_EQ(chooser->itemModel->rows.size(), data->ideFiles[1]->definitions.size());
    clickItem(1);
    const CIDEObject& crane = data->ideFiles[1]->definitions[1];
    EXPECT_EQ(chooser->selectedID, crane.objectID);
    EXPECT_EQ(chooser->selectedName->text(), crane.modelName);
    EXPECT_TRUE(chooser->okButton->isEnabled());
    ASSERT_NE(chooser->preview->model, nullptr);
    EXPECT_EQ(chooser->preview->model, chooser->previewDFF);
    EXPECT_TRUE(chooser->preview->autoRotate);
    const float angle = chooser->preview->angleZ;
    // Runs the event loop until the angle differs or the time limit passes, so the preview's timer
    // gets to run.
    QTRY_VERIFY(chooser->preview->angleZ != angle); // it turns
    chooser->grab().save(QCoreApplication::applicationDirPath() + "/item-chooser.png");

    // Browsing another file keeps the choice; the arrow keys move it.
    clickFile(0);
    EXPECT_EQ(chooser->selectedName->text(), crane.modelName);
    EXPECT_TRUE(chooser->okButton->isEnabled());
    // Shift moves nothing, but the key event makes the chooser read the current row again. The
    // refilled list has none, so the name is cleared and OK is disabled, while selectedID keeps
    // the crane's ID.
    QTest::keyClick(chooser->itemTree, Qt::Key_Shift);
    EXPECT_FALSE(chooser->okButton->isEnabled()) << "the refilled list has no current row";
    EXPECT_TRUE(chooser->selectedName->text().isEmpty());
    EXPECT_EQ(chooser->selectedID, crane.objectID);
    clickItem(0);
    // Goes from row 0, clicked just before, to row 1.
    QTest::keyClick(chooser->itemTree, Qt::Key_Down);
    EXPECT_EQ(chooser->selectedID, data->ideFiles[0]->definitions[1].objectID);
    EXPECT_EQ(chooser->selectedName->text(), data->ideFiles[0]->definitions[1].modelName);

    EXPECT_EQ(run([this] { QTest::mouseClick(chooser->okButton, Qt::LeftButton); }), QDialog::Accepted);
    EXPECT_EQ(chooser->selectedID, data->ideFiles[0]->definitions[1].objectID);
}

TEST_F(ChooserTest, CancelReturnsRejectedWithTheLastChoice)
{
    EXPECT_EQ(run([this] { chooser->reject(); }), QDialog::Rejected);
    EXPECT_EQ(chooser->selectedID, 0);
    clickFile(0);
    clickItem(0);
    EXPECT_EQ(run([this] { chooser->reject(); }), QDialog::Rejected);
    // Cancelling does not reset selectedID, so a caller must go by the result of exec() and not by
    // the ID.
    EXPECT_EQ(chooser->selectedID, data->ideFiles[0]->definitions[0].objectID);
}

TEST_F(ChooserTest, AModelThatFailsToLoadIsNeverDrawn)
{
    CIDEFile* file = data->ideFiles[0];
    // The new definition goes to the end of the list. It is then copied, changed and put back
    // through updateObjectAt, before clickFile fills the item list, so that the extra row appears
    // there.
    ASSERT_TRUE(file->addObject(4242));
    CIDEObject d = file->definitions.last();
    d.modelName = "nowhere";
    d.txdName = "nowhere";
    ASSERT_TRUE(file->updateObjectAt(file->definitions.size() - 1, d));
    clickFile(0);
    // Loads a good model first, so that there is one to release when the next choice fails.
    clickItem(0);
    ASSERT_NE(chooser->preview->model, nullptr);
    clickItem(int(chooser->itemModel->rows.size() - 1));
    EXPECT_EQ(chooser->selectedID, 4242);
    EXPECT_TRUE(chooser->okButton->isEnabled()) << "still chosen";
    EXPECT_EQ(chooser->preview->model, nullptr) << "the released model is not drawn";
    chooser->preview->update();
    QTest::qWait(60); // a few of its timer's repaints
    // A failed preview does not stop the choice: OK still returns the ID.
    EXPECT_EQ(run([this] { QTest::mouseClick(chooser->okButton, Qt::LeftButton); }), QDialog::Accepted);
    EXPECT_EQ(chooser->selectedID, 4242);
}

TEST_F(ChooserTest, SearchHitsChooseTheLastRowOfTheirId)
{
    CIDEFile* file = data->ideFiles[1];
    ASSERT_TRUE(file->addObject(2000)); // a second definition with the pier's ID
    CIDEObject d = file->definitions.last();
    d.modelName = "pier2";
    ASSERT_TRUE(file->updateObjectAt(file->definitions.size() - 1, d));
    // The hit is definition 0 of file 1, but the chooser looks for its ID, 2000, and stops at the
    // last row that has it, which is "pier2".
    chooser->found(1, 0);
    EXPECT_EQ(chooser->fileTree->currentItem()->text(0), file->relativePath);
    EXPECT_EQ(chooser->selectedID, 2000);
    EXPECT_EQ(chooser->selectedName->text(), "pier2");
    EXPECT_EQ(chooser->itemTree->currentIndex().row(), file->definitions.size() - 1);

    // A removed file is never landed in.
    data->ideFiles[0]->removed = 1;
    // The hit is ignored as a whole: the earlier choice stays as it was.
    chooser->found(0, 0);
    EXPECT_EQ(chooser->selectedID, 2000);

    // The search button opens a new finder each time; they live as long as the chooser.
    for (int i = 0; i < 2; ++i) {
        QTimer::singleShot(0, chooser.get(), [] {
            if (auto* finder = qobject_cast<CIDEFinder*>(QApplication::activeModalWidget()))
                finder->reject();
        });
        // If the single shot comes before the finder is the active modal widget, its cast gives
        // null and nothing happens. This timer tries again every 10 ms, so the finder is still
        // closed.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto* finder = qobject_cast<CIDEFinder*>(QApplication::activeModalWidget()))
                finder->reject();
        });
        closer.start(10);
        chooser->findClicked();
    }
    // Closing a finder does not delete it: both are still children of the chooser.
    EXPECT_EQ(chooser->findChildren<CIDEFinder*>().size(), 2);
}

TEST_F(ChooserTest, SortingByAHeaderClickChoosesTheRowShown)
{
    clickFile(1);
    // Setting the indicator emits the same signal as a click on the header. In descending order
    // "pier" stands in row 0, and the choice must come from the row as sorted.
    chooser->itemTree->header()->setSortIndicator(2, Qt::DescendingOrder); // "Object", descending
    clickItem(0);
    EXPECT_EQ(chooser->selectedName->text(), "pier");
}
