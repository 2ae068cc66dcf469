/*
 * Drives the item search dialog through real key and mouse events and checks which object each
 * press of Find reports. A search is written as a list of steps: typing, choosing a filter, or
 * pressing Find with the expected result. FinderDriver plays the steps against one open dialog, so
 * the search position carries over from step to step, as it does for a user. Hits are read from
 * the dialog's signal, and misses from the message box it opens.
 */
#include "DefinitionsTestSupport.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/CIDEFinder.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using definitionstest::Installation;
using definitionstest::ModalScript;

namespace {

// Compares the whole label, so a filter name in a step has to be spelled exactly as on its button.
// Returns null when no button carries the text.
QRadioButton* radio(QWidget* dialog, const QString& text)
{
    for (QRadioButton* button : dialog->findChildren<QRadioButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// One user action in the dialog, and what it should give.
struct Step {
    enum Kind { Type, Filter, Find } kind;
    QString value;          // text to type (replacing the field) or filter name
    // Both numbers count from zero: the file's place in the list of definition files, then the
    // object's place within that file.
    int file = -1;          // Find: the hit expected, or -1 for "Object Not Found"
    int object = -1;
};

Step type(const QString& text) { return {Step::Type, text}; }
Step filter(const QString& name) { return {Step::Filter, name}; }
Step hit(int file, int object) { return {Step::Find, {}, file, object}; }
Step none() { return {Step::Find, {}, -1, -1}; }

// Owns one shown dialog together with the spy on its signal. A new driver means a new dialog, so
// each case begins with an empty field and no earlier hit.
class FinderDriver {
public:
    explicit FinderDriver(CGameData* data)
        : dialog(nullptr, data)
        , spy(&dialog, &CIDEFinder::found)
    {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        edit = dialog.findChild<QLineEdit*>();
        // Find is the first push button among the dialog's children and OK the second; the opening
        // test checks that order.
        findButton = dialog.findChildren<QPushButton*>().value(0);
    }

    void run(const Step& step)
    {
        switch (step.kind) {
        case Step::Type:
            // Clearing first makes the typed text replace the old one instead of being added to
            // it.
            edit->clear();
            QTest::keyClicks(edit, step.value);
            break;
        case Step::Filter:
            QTest::mouseClick(radio(&dialog, step.value), Qt::LeftButton);
            ASSERT_TRUE(radio(&dialog, step.value)->isChecked());
            break;
        case Step::Find: {
            // The answer is queued before the click because the message box opens during it. When
            // a hit is expected nothing is queued, and the texts must stay empty.
            ModalScript boxes;
            if (step.file < 0)
                boxes.then(boxes.answer(QMessageBox::Ok));
            // Drops the hits of earlier steps, so the count below belongs to this click alone.
            spy.clear();
            QTest::mouseClick(findButton, Qt::LeftButton);
            EXPECT_EQ(boxes.pending(), 0);
            if (step.file < 0) {
                EXPECT_EQ(spy.count(), 0);
                EXPECT_EQ(boxes.texts, QStringList{"Not Found|Object Not Found"});
                EXPECT_EQ(findButton->text(), "Find");
            } else {
                // A failed ASSERT leaves only this method, so a caller that must stop has to ask
                // HasFatalFailure itself.
                ASSERT_EQ(spy.count(), 1);
                EXPECT_EQ(spy[0][0].toInt(), step.file);
                EXPECT_EQ(spy[0][1].toInt(), step.object);
                EXPECT_EQ(findButton->text(), "Find Next");
                EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(", ").toStdString();
            }
            break;
        }
        }
    }

    // The dialog must be declared before the spy: members are built in this order, and the spy
    // connects to the finished dialog.
    CIDEFinder dialog;
    QSignalSpy spy;
    QLineEdit* edit = nullptr;
    QPushButton* findButton = nullptr;
};

} // namespace

TEST(CIDEFinder, OpensWithTheNameFilterAndADisabledFindButton)
{
    Installation inst;
    CIDEFinder dialog(nullptr, inst.data.get());
    EXPECT_EQ(dialog.windowTitle(), "Find Item Definition");
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    EXPECT_EQ(dialog.minimumSize(), QSize(357, 101));
    EXPECT_EQ(dialog.maximumSize(), QSize(357, 101));
    EXPECT_FALSE(dialog.isModal());
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "&Find");
    EXPECT_FALSE(buttons[0]->isEnabled());
    EXPECT_EQ(buttons[0]->geometry(), QRect(272, 10, 80, 23));
    EXPECT_EQ(buttons[1]->text(), "&OK");
    EXPECT_EQ(dialog.findChild<QLabel*>()->text(), "Search For:");
    EXPECT_EQ(dialog.findChild<QLineEdit*>()->toolTip(), "Enter search term here, e.g. Tree");
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "Filter By");
    EXPECT_TRUE(radio(&dialog, "Name")->isChecked());
    EXPECT_FALSE(radio(&dialog, "Texture")->isChecked());
    EXPECT_FALSE(radio(&dialog, "ID")->isChecked());
    EXPECT_EQ(radio(&dialog, "ID")->toolTip(), "Search by object's ID");
}

// Files: 0 default (crate, barrel, lamppost), 1 harbour (pier, crane, boathouse), 2 zoo
// (Zebra, apple, LODzebra, tree, lodhouse, xLODwall, then the timed tree01 and LO), 3 empty,
// 4 night (neon, LODneon).
TEST(CIDEFinder, StepsThroughHitsByNameTextureAndID)
{
    // Each case continues from the previous hit. ZEBRA finds objects 0 and 2 of file 2, then the
    // message, and the next press starts over at object 0. In the filter switch case the search
    // stands on crate (0, 0); with Texture it passes the rest of file 0 and stops at pier (1, 0),
    // and with Name it goes on to crane (1, 1) instead of returning to barrel.
    const struct {
        const char* name;
        QList<Step> steps;
    } cases[] = {
        {"name ignores case, at any position", {type("ZEBRA"), hit(2, 0), hit(2, 2), none(), hit(2, 0)}},
        {"one hit alternates with the message", {type("boathouse"), hit(1, 2), none(), hit(1, 2), none()}},
        {"texture is case-sensitive", {filter("Texture"), type("PLANTS"), hit(2, 3), none()}},
        {"texture in lower case", {filter("Texture"), type("plants"), hit(2, 6), none()}},
        {"id is exact", {filter("ID"), type("3003"), hit(2, 6), none()}},
        {"id is not a prefix", {filter("ID"), type("300"), none()}},
        {"letters look for id 0", {filter("ID"), type("abc"), none()}},
        {"later files after an empty one", {type("neon"), hit(4, 0), hit(4, 1), none()}},
        {"a filter switch continues after the hit",
         {type("a"), hit(0, 0), filter("Texture"), hit(1, 0), filter("Name"), hit(1, 1)}},
        {"editing the text starts at the first file", {type("zebra"), hit(2, 0), hit(2, 2), type("zebr"), hit(2, 0)}},
    };
    Installation inst;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinderDriver driver(inst.data.get());
        for (int i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            driver.run(c.steps[i]);
            // Later steps depend on the position the earlier ones left, so the rest would fail for
            // no reason of their own.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(CIDEFinder, RemovedFilesAreSkippedButStillCounted)
{
    Installation inst;
    ASSERT_TRUE(inst.data->removeIDE("DATA\\MAPS\\HARBOUR\\HARBOUR.IDE"));
    ASSERT_TRUE(inst.data->removeIDE("DATA\\MAPS\\NIGHT\\NIGHT.IDE"));
    FinderDriver driver(inst.data.get());
    // Zoo is still reported as file 2 although harbour, file 1, is gone. Boathouse and neon also
    // contain an o, but their files are removed, so the search goes from lamppost straight to
    // LODzebra.
    for (const Step& step : {type("o"), hit(0, 2), hit(2, 2), hit(2, 4), hit(2, 5), hit(2, 7), none()}) {
        driver.run(step);
    }
}

TEST(CIDEFinder, AnEmptyTextDisablesTheFindButton)
{
    Installation inst;
    FinderDriver driver(inst.data.get());
    QTest::keyClicks(driver.edit, "x");
    EXPECT_TRUE(driver.findButton->isEnabled());
    // The button opens as "&Find"; after an edit the label is set without the ampersand.
    EXPECT_EQ(driver.findButton->text(), "Find");
    QTest::keyClick(driver.edit, Qt::Key_Backspace);
    EXPECT_FALSE(driver.findButton->isEnabled());
    QTest::mouseClick(driver.findButton, Qt::LeftButton);
    EXPECT_EQ(driver.spy.count(), 0);
}

TEST(CIDEFinder, TheOKButtonClosesTheDialog)
{
    Installation inst;
    CIDEFinder dialog(nullptr, inst.data.get());
    // exec does not return until the dialog closes, so the click is scheduled first and runs once
    // the dialog's event loop has started.
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.findChildren<QPushButton*>().value(1), Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}
