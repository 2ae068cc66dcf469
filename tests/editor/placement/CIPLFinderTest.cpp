// The placement search dialog over a small installation built in memory.
#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"
#include "editor/placement/CIPLFinder.h"
#include "tests/editor/definitions/DefinitionsTestSupport.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Files: 0 {Tree01 #5, crate #12, bigtree #123}, 1 removed {tree #5}, 2 {lamp #0, TREEHOUSE #7}.
struct Finder {
    // Builds the lists first and the dialog last, so the dialog sees the complete data from the
    // start. Hits are pairs of file index and placement index: (0, 2) is bigtree and (2, 1) is
    // TREEHOUSE. The removed file keeps index 1, so the lamp's file stays at 2.
    Finder()
        : data("/nonexistent", 1)
    {
        add({{5, "Tree01"}, {12, "crate"}, {123, "bigtree"}});
        add({{5, "tree"}})->removed = true;
        add({{0, "lamp"}, {7, "TREEHOUSE"}});
        dialog = std::make_unique<CIPLFinder>(nullptr, &data);
        // The slot holds a pointer to this object, so a Finder must stay where it was built.
        // Copied or moved, it would still record into the old one.
        QObject::connect(dialog.get(), &CIPLFinder::found, [this](int f, int p) { hits << qMakePair(f, p); });
    }
    CIPLFile* add(const QList<QPair<int, QString>>& placements)
    {
        // The size is read before the append, so the number in the name equals the file's index:
        // f0.ipl, f1.ipl, f2.ipl.
        auto* file = new CIPLFile("/nonexistent", QString("f%1.ipl").arg(data.iplFiles.size()), nullptr, 1);
        for (const auto& [id, name] : placements) {
            CIPLInstance p;
            p.objectID = id;
            p.modelName = name;
            file->instances.append(p);
        }
        data.iplFiles.append(file);
        return file;
    }
    // One click; the text of the "Not Found" box when it came.
    QString click()
    {
        // The script must be in place before the click, because a message box blocks the click
        // until someone answers it. The text is read before Ok closes the box. When no box comes,
        // the result stays an empty string.
        definitionstest::ModalScript script;
        QString box;
        script.then([&box](QWidget* modal) {
            box = definitionstest::boxText(modal);
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->findButton, Qt::LeftButton);
        return box;
    }
    CGameData data;
    // Declared after the data it points to, so it is destroyed first.
    std::unique_ptr<CIPLFinder> dialog;
    QList<QPair<int, int>> hits;
};

} // namespace

TEST(CIPLFinder, FindIsEnabledOnlyWithATerm)
{
    Finder f;
    EXPECT_EQ(f.dialog->windowTitle(), "Find Item Placement");
    EXPECT_EQ(f.dialog->findButton->text(), "&Find");
    EXPECT_FALSE(f.dialog->findButton->isEnabled());
    EXPECT_TRUE(f.dialog->nameButton->isChecked());
    QTest::keyClicks(f.dialog->searchEdit, "t");
    EXPECT_TRUE(f.dialog->findButton->isEnabled());
    EXPECT_EQ(f.dialog->findButton->text(), "Find");
    QTest::keyClick(f.dialog->searchEdit, Qt::Key_Backspace);
    EXPECT_FALSE(f.dialog->findButton->isEnabled());
}

TEST(CIPLFinder, SearchesStepThroughEveryMatchThenSayNotFoundAndStartAgain)
{
    struct Case {
        const char* term;
        bool byID;
        QList<QPair<int, int>> hits; // in click order, before "Not Found"
    };
    const Case cases[] = {
        {"tree", false, {{0, 0}, {0, 2}, {2, 1}}}, // any case, anywhere; the removed file never
        {"TREE0", false, {{0, 0}}},
        {"12", true, {{0, 1}}},                    // whole numbers: not 123
        {"abc", true, {{2, 0}}},                   // not a number: object ID 0
        {"nothing", false, {}},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so no search position carries over from the term before.
        Finder f;
        f.dialog->idButton->setChecked(c.byID);
        f.dialog->searchEdit->setText(c.term);
        for (qsizetype i = 0; i < c.hits.size(); ++i) {
            EXPECT_EQ(f.click(), QString()) << c.term;
            EXPECT_EQ(f.dialog->findButton->text(), "Find Next");
        }
        EXPECT_EQ(f.hits, c.hits) << c.term;
        // Title and text come joined by a bar. For "nothing" the loop above runs zero times, so
        // this is already the first click.
        EXPECT_EQ(f.click(), "Not Found|Item Placement Not Found") << c.term;
        EXPECT_EQ(f.dialog->findButton->text(), "Find");
        // The failed search reported no hit of its own.
        EXPECT_EQ(f.hits.size(), c.hits.size());
        if (!c.hits.isEmpty()) {
            f.click(); // from the first file again
            EXPECT_EQ(f.hits.last(), c.hits.first()) << c.term;
        }
    }
}

TEST(CIPLFinder, EditingTheTermRestartsSwitchingTheFilterDoesNot)
{
    Finder f;
    f.dialog->searchEdit->setText("tree");
    f.click();
    f.click();
    EXPECT_EQ(f.hits.last(), qMakePair(0, 2));
    f.dialog->idButton->setChecked(true);
    f.dialog->searchEdit->setText("7");
    EXPECT_EQ(f.dialog->findButton->text(), "Find");
    f.click();
    EXPECT_EQ(f.hits.last(), qMakePair(2, 1));
    // ID 5 sits at (0, 0), before the last hit (2, 1), so the search has to begin again to reach
    // it.
    f.dialog->searchEdit->setText("5");
    f.click();
    f.dialog->nameButton->setChecked(true);
    // With signals blocked the dialog does not hear of the new term, so the position of the last
    // hit survives and the filter is the one change it has seen.
    f.dialog->searchEdit->blockSignals(true);
    f.dialog->searchEdit->setText("lamp");
    f.dialog->searchEdit->blockSignals(false);
    f.click(); // goes on after (0, 0) by name
    EXPECT_EQ(f.hits.last(), qMakePair(2, 0));
}

TEST(CIPLFinder, OkAndCloseEmitNothing)
{
    Finder f;
    f.dialog->show();
    f.dialog->searchEdit->setText("tree");
    // The button is looked up by its caption, since the test has no member for it. OK hides the
    // dialog but leaves the result at Rejected, the same as a plain close.
    for (QPushButton* b : f.dialog->findChildren<QPushButton*>())
        if (b->text() == "&OK")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_EQ(f.dialog->result(), QDialog::Rejected);
    f.dialog->show();
    f.dialog->close();
    EXPECT_TRUE(f.hits.isEmpty());
    f.dialog->show();
    f.dialog->grab().save(QCoreApplication::applicationDirPath() + "/placement_finder.png");
}
