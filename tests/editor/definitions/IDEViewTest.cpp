/*
 * Drives the definition editor through real key presses, clicks and actions, then checks the same
 * edit in three places: the widgets, the record in memory and the saved IDE file. The Editor
 * struct opens a view on a generated installation, connects signal spies before showing it, and
 * looks records up again by file index and object ID. An edit reaches the in-memory record while
 * the user types, but reaches disk when a test calls save() on the file. Closing lets the view
 * delete itself later in the event loop, so tests wait for that through a guarded pointer. Modal
 * dialogs are answered by steps queued before the command that opens them.
 */
#include "DefinitionsTestSupport.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/IDEView.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/models/CColView.h"
#include "editor/models/CDFFView.h"
#include "editor/models/CGLView.h"
#include "editor/models/TextureView.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using definitionstest::Installation;
using definitionstest::ModalScript;

namespace {

// Status labels are compared as exact rich text. The failed model icon has no space before the
// slash, while the failed texture icon, spelled out in the first test, has one, so one constant
// cannot serve both.
const QString kOk = "<img src=':/images/ok.png' />";
const QString kModelFailed = "<img src=':/images/cancel.png'/>";

// An editor on the generated installation, shown, its signals recorded.
struct Editor {
    // Members are initialised in the order they are declared, not the order listed here: the
    // installation first, then the view that reads its data, then the spies that connect to the
    // view. Reordering the fields would hand the view an unset pointer. A shared installation lets
    // several editors work on the same records.
    explicit Editor(int objectID, Installation* shared = nullptr)
        : inst(shared ? shared : &own),
          view(new IDEView(nullptr, inst->data.get(), objectID)),
          closed(view.data(), &IDEView::closeMe),
          cancelled(view.data(), &IDEView::cancelled),
          added(view.data(), &IDEView::addItem)
    {
        // Focus and key events need a window that is on screen, so tests start typing only after
        // this wait.
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    }
    // The view must go before `own`, whose data it uses, and a destructor body runs before the
    // members are destroyed. If the view already deleted itself, the pointer is null and the
    // delete does nothing.
    ~Editor() { delete view.data(); }

    // The index is the file's place in the installation list: 0 is DEFAULT.IDE, 1 is HARBOUR.IDE.
    CIDEFile* file(int index) const { return inst->data->ideFiles[index]; }
    // Gives null for an ID the file lacks, which is how a test sees that a record is gone or
    // renumbered. The result points into the file's own list, so look it up again after anything
    // that adds or removes definitions.
    const CIDEObject* find(int fileIndex, int objectID) const
    {
        const int at = file(fileIndex)->indexOf(objectID);
        return at < 0 ? nullptr : &file(fileIndex)->definitions[at];
    }
    // Clears the field by key, then sends one key at a time, so the editor reacts to each text on
    // the way: typing "77" shows it an empty field, "7" and "77". Empty text sends the Delete key
    // alone. Unlike setText(), this also counts as user editing for Qt.
    void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // Finds the action by object name, not by its visible text; an unknown name gives null.
    QAction* action(const char* name) const { return view->findChild<QAction*>(name); }
    void screenshot(const QString& name) const { view->grab().save(name); }

    // Built even when a shared installation is passed in; `inst` decides which of the two is used.
    Installation own;
    Installation* inst;
    // Turns null by itself when the view is destroyed, which is what deleted() watches for.
    QPointer<IDEView> view;
    // A spy keeps what it recorded after its sender is gone, so counts can still be read once the
    // view has deleted itself.
    QSignalSpy closed;
    QSignalSpy cancelled;
    QSignalSpy added;
};

// A closed editor deletes itself once the event loop runs.
bool deleted(const QPointer<IDEView>& view)
{
    // Up to 200 waits of 5 ms, about one second in all. Each wait runs the event loop, which a
    // deferred delete needs; the loop ends early once the view is gone.
    for (int i = 0; i < 200 && !view.isNull(); ++i)
        QTest::qWait(5);
    return view.isNull();
}

} // namespace

TEST(IDEView, OpensWithTheDefinitionShownAndClosingUntouchedChangesNothing)
{
    Editor e(1001); // barrel, generic, draw distance 150, DEFAULT.IDE
    IDEView* v = e.view;
    EXPECT_EQ(v->windowTitle(), "Item Definition");
    // 640 x 480, or wider where the form's texts need more.
    EXPECT_EQ(v->minimumSize().height(), 480);
    EXPECT_GE(v->minimumSize().width(), 640);
    EXPECT_EQ(v->idEdit->text(), "1001");
    EXPECT_EQ(v->modelEdit->text(), "barrel");
    EXPECT_EQ(v->txdEdit->text(), "generic");
    EXPECT_EQ(v->countEdit->text(), "1");
    EXPECT_TRUE(v->countEdit->isEnabled());
    EXPECT_EQ(v->lodEdit->text(), "150");
    EXPECT_EQ(v->paramsEdit->text(), "0");
    // One entry per hour, so the index is the hour: entry 23 reads "23:00".
    EXPECT_EQ(v->timeOnCombo->count(), 24);
    EXPECT_EQ(v->timeOnCombo->itemText(23), "23:00");
    EXPECT_TRUE(v->typeLabel->text().contains("<b>objs</b> (Standard Object)"));
    // Barrel is the second definition of DEFAULT.IDE, hence index 1. The line shown must be the
    // very text the file would give for it.
    EXPECT_EQ(v->entryLine->text(), e.file(0)->getLine(1));
    EXPECT_EQ(v->modelStatus->text(), kOk);
    // "generic" is read from models/generic.txd, which this installation lacks.
    EXPECT_EQ(v->txdStatus->text(), "<img src=':/images/cancel.png' />");
    // A missing texture archive does not keep the model from loading.
    EXPECT_NE(v->preview->model, nullptr);

    QStringList menus;
    for (QAction* menu : v->menuBar()->actions())
        menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"File", "Edit", "View"}));
    QStringList tools;
    // The whole list is compared, in order. A separator is an action too and would show up here as
    // an empty text.
    for (QAction* a : v->findChild<QToolBar*>()->actions())
        tools << a->text();
    EXPECT_EQ(tools, (QStringList{"Zoom In", "Zoom Out", "Reset View", "View TXD", "DFF Properties", "COL Properties",
                                  "Undo", "Add to Map"}));
    e.screenshot("definition_editor_barrel.png");

    v->close();
    EXPECT_EQ(e.closed.count(), 1);
    EXPECT_TRUE(deleted(e.view));
    // Opening and closing alone must not mark the file, or an untouched definition would cause a
    // save.
    EXPECT_EQ(e.file(0)->modified, 0);
    EXPECT_EQ(e.find(0, 1001)->drawDistance, 150);
}

// It opens 640 x 500, or wider where the form's texts need it, and no label, button or flag box
// shows cut.
TEST(IDEView, OpensWithEveryTextWhole)
{
    Editor e(1001);
    EXPECT_EQ(e.view->height(), 500);
    EXPECT_GE(e.view->width(), 640);
    EXPECT_EQ(e.view->width(), std::max(640, e.view->minimumSizeHint().width()));
    // Collects the texts that are cut instead of stopping at the first, so one failure names them
    // all.
    QStringList cut;
    auto check = [&](QWidget* w, const QString& text) {
        // The right edge is mapped into window coordinates, because a widget can have its full
        // width and still reach past the window. Hidden widgets and empty texts do not count.
        const int right = w->mapTo(e.view.data(), QPoint(w->width(), 0)).x();
        if (w->isVisible() && !text.isEmpty() && (w->width() < w->sizeHint().width() || right > e.view->width()))
            cut << text;
    };
    // Labels holding markup, such as the status icons, are skipped unless they are set to plain
    // text, where a '<' is an ordinary character.
    for (QLabel* l : e.view->findChildren<QLabel*>())
        if (l->textFormat() == Qt::PlainText || !l->text().contains('<'))
            check(l, l->text());
    for (QAbstractButton* b : e.view->findChildren<QAbstractButton*>())
        check(b, b->text());
    for (QLineEdit* l : {e.view->entryLine})
        check(l, l->text());
    EXPECT_EQ(cut, QStringList());
    e.screenshot("definition_editor_whole.png");
}

TEST(IDEView, TimedDefinitionsShowTheTobjHeaderAndUnknownIDsAnEmptyWindow)
{
    // Declared before both editors, so it is destroyed after them.
    Installation inst;
    Editor timed(1002, &inst); // lamppost 20-6
    EXPECT_TRUE(timed.view->typeLabel->text().contains("<b>tobj</b> (Time Controlled Object)"));
    EXPECT_EQ(timed.view->timeOnCombo->currentText(), "20:00");
    EXPECT_EQ(timed.view->timeOffCombo->currentText(), "06:00");

    Editor none(777, &inst);
    // An ID without a definition leaves the window without a form or preview, yet the three menus
    // exist and closing still emits its signal.
    EXPECT_EQ(none.view->centralWidget(), nullptr);
    EXPECT_EQ(none.view->preview, nullptr);
    EXPECT_EQ(none.view->menuBar()->actions().size(), 3);
    none.view->close();
    EXPECT_EQ(none.closed.count(), 1);
}

TEST(IDEView, TypingWritesTheRecordMarksTheFileAndRebuildsThePreview)
{
    Editor e(1001);
    // "cra" names no model: the preview empties and the status fails, but the name is stored all
    // the same. A record holds what was typed, whether or not the model exists.
    e.type(e.view->modelEdit, "cra");
    EXPECT_EQ(e.view->modelStatus->text(), kModelFailed);
    EXPECT_EQ(e.view->preview->model, nullptr);
    EXPECT_EQ(e.find(0, 1001)->modelName, "cra");
    // Typed without clearing the field first, so "cra" grows into "crate" and the model is found
    // again.
    QTest::keyClicks(e.view->modelEdit, "te");
    EXPECT_EQ(e.view->modelStatus->text(), kOk);
    EXPECT_NE(e.view->preview->model, nullptr);
    EXPECT_EQ(e.find(0, 1001)->modelName, "crate");
    // Edits mark the file, so a close by the title bar never loses them at exit.
    EXPECT_EQ(e.file(0)->modified, 1);

    e.type(e.view->lodEdit, "-12");
    // Setting the index in code does not emit activated(), which Qt keeps for a choice by the
    // user, so the signal is sent by hand.
    e.view->timeOnCombo->setCurrentIndex(5);
    emit e.view->timeOnCombo->activated(5);
    const CIDEObject* d = e.find(0, 1001);
    EXPECT_EQ(d->drawDistance, -12);
    EXPECT_EQ(d->timeOn, 5);
    // With the on hour at 5 and the off hour still 0, the definition becomes a timed one: the
    // header changes and the line gains the two hours at its end.
    EXPECT_TRUE(e.view->typeLabel->text().contains("tobj"));
    EXPECT_EQ(e.view->entryLine->text(), "1001, crate, generic, 1, -12, 0, 5, 0");
    e.screenshot("definition_editor_typed.png");

    e.view->close(); // title bar close: the edits stay
    EXPECT_EQ(e.find(0, 1001)->modelName, "crate");
    // Closing left the edits in memory only; this call writes them to disk.
    ASSERT_TRUE(e.file(0)->save());
    EXPECT_TRUE(e.inst->bytes("data/default.ide").contains("1001, crate, generic, 1, -12, 0, 5, 0"));
}

TEST(IDEView, FlagFieldAndBoxesStayInStepKeepingTheHighBits)
{
    Editor e(1000);
    // Bit 21 has no part in the boxes tested here. 2097152 + 4 = 2097156 ticks the first alpha
    // box; unticking it must leave 2097152, and ticking interior adds 32 to give 2097184. A word
    // rebuilt from the boxes alone would lose bit 21.
    e.type(e.view->paramsEdit, QString::number((1 << 21) | 4));
    EXPECT_TRUE(e.view->alpha1Check->isChecked());
    EXPECT_FALSE(e.view->wetEffectCheck->isChecked());
    QTest::mouseClick(e.view->alpha1Check, Qt::LeftButton);
    EXPECT_EQ(e.view->paramsEdit->text(), QString::number(1 << 21));
    QTest::mouseClick(e.view->interiorCheck, Qt::LeftButton);
    EXPECT_EQ(e.view->paramsEdit->text(), QString::number((1 << 21) | 32));
    EXPECT_EQ(e.find(0, 1000)->flags, (1 << 21) | 32);

    // Text that is no number is refused: the boxes keep showing the stored word, and a box
    // changes that word.
    e.type(e.view->paramsEdit, "junk");
    EXPECT_EQ(e.find(0, 1000)->flags, (1 << 21) | 32);
    EXPECT_TRUE(e.view->interiorCheck->isChecked());
    EXPECT_FALSE(e.view->alpha1Check->isChecked());
    // The click works on the stored word 2097184, not on the refused text: taking 32 away gives
    // 2097152, which also replaces "junk" in the field.
    QTest::mouseClick(e.view->interiorCheck, Qt::LeftButton);
    EXPECT_EQ(e.view->paramsEdit->text(), QString::number(1 << 21));
    EXPECT_EQ(e.find(0, 1000)->flags, 1 << 21);

    // Text refused after a box was clicked puts back the word the box made.
    e.type(e.view->paramsEdit, "12x");
    // Return ends the edit. "1" and "12" were valid numbers on the way to "12x", so the word from
    // before the typing has to come back, not 12.
    QTest::keyClick(e.view->paramsEdit, Qt::Key_Return);
    EXPECT_EQ(e.find(0, 1000)->flags, 1 << 21);
    EXPECT_EQ(e.view->paramsEdit->text(), QString::number(1 << 21));
    EXPECT_EQ(e.view->statusBar()->currentMessage(),
              QString("Parameters: not a whole number; kept %1.").arg(1 << 21));
}

TEST(IDEView, NumbersThatDoNotFitAreRefusedVisibly)
{
    Editor e(1000);
    // The cases share one editor and run in order, so the accepted values 255 and -32768 are still
    // there after the loop. They are the top of the count's range and the bottom of the draw
    // distance's.
    const struct {
        QLineEdit* field;
        const char* text;
        bool refused;
    } cases[] = {
        {e.view->countEdit, "300", true},   {e.view->countEdit, "-1", true}, {e.view->countEdit, "255", false},
        {e.view->lodEdit, "40000", true},   {e.view->lodEdit, "-32769", true}, {e.view->lodEdit, "-32768", false},
    };
    for (const auto& c : cases) {
        // A copy, not a pointer, since the record itself is about to be edited.
        const CIDEObject before = *e.find(0, 1000);
        // setText() changes the text in one go. Typed by key, "300" would first pass through "3"
        // and "30", which are valid and would spoil the comparison with `before`.
        c.field->setText(c.text);
        const CIDEObject* d = e.find(0, 1000);
        EXPECT_EQ(c.field->property("refused").toBool(), c.refused) << c.text;
        // The message must be empty exactly when the value was accepted, so an accepted value also
        // clears an earlier refusal.
        EXPECT_EQ(e.view->statusBar()->currentMessage().isEmpty(), !c.refused) << c.text;
        if (c.refused) {
            EXPECT_EQ(d->meshCount, before.meshCount) << c.text;
            EXPECT_EQ(d->drawDistance, before.drawDistance) << c.text;
        }
    }
    EXPECT_EQ(e.find(0, 1000)->meshCount, 255);
    EXPECT_EQ(e.find(0, 1000)->drawDistance, -32768);
    e.view->lodEdit->setText("40000");
    e.screenshot("definition_editor_refused.png");

    // An emptied ID number stores nothing; left so, the field shows the ID again.
    e.type(e.view->idEdit, "");
    EXPECT_EQ(e.file(0)->definitions[0].objectID, 1000);
    QTest::keyClick(e.view->idEdit, Qt::Key_Return);
    EXPECT_EQ(e.view->idEdit->text(), "1000");
    EXPECT_EQ(e.view->statusBar()->currentMessage(), "ID Number: no number; kept 1000.");
}

// Every number field reads its text through the shared reader: once left, a field shows what
// the definition holds, and text that is no number is refused and said. A refused edit puts
// back the value from before it, even where typing on the way stored a number ("3" of "30O1").
TEST(IDEView, NumberFieldsStoreWhatTheyShow)
{
    // `shown` is both the text left in the field and the value expected in the record. Among the
    // rows are the limits of a 32-bit ID: 2147483647 is kept, while 4294967295 is refused instead
    // of wrapping round to -1.
    const struct {
        const char* field; // id, count, lod or params
        const char* typed;
        const char* shown; // once left
        const char* said;
    } cases[] = {
        {"lod", "250.5", "250.5", ""},
        {"lod", "-0.25", "-0.25", ""},
        {"lod", "250.1234567", "250.123", "LOD kept as 250.123 (6 digits)."},
        {"lod", "abc", "150", "LOD: not a number; kept 150."},
        {"lod", "1,5", "150", "LOD: not a number; kept 150."},
        {"lod", "40000", "150", "LOD: above 32767; kept 150."},
        {"id", "30O1", "1001", "ID Number: not a whole number; kept 1001."},
        {"id", "1e3", "1001", "ID Number: not a whole number; kept 1001."},
        {"id", "3001", "3001", ""},
        {"id", "2147483647", "2147483647", ""},
        {"id", "3000000000", "1001", "ID Number: above 2147483647; kept 1001."},
        {"id", "4294967295", "1001", "ID Number: above 2147483647; kept 1001."},
        {"id", "-", "1001", "ID Number: not a whole number; kept 1001."},
        {"count", "2.5", "1", "Object Count: not a whole number; kept 1."},
        {"count", "300", "1", "Object Count: above 255; kept 1."},
        {"count", "3", "3", ""},
        {"params", "12.0", "0", "Parameters: not a whole number; kept 0."},
        {"params", "-2147483648", "-2147483648", ""},
    };
    for (const auto& c : cases) {
        // A fresh installation for each row, so refused text falls back to barrel's own values: ID
        // 1001, count 1, distance 150, flags 0.
        Editor e(1001);
        const QString which = c.field;
        QLineEdit* field = which == "id"      ? e.view->idEdit
                           : which == "count" ? e.view->countEdit
                           : which == "lod"   ? e.view->lodEdit
                                              : e.view->paramsEdit;
        const std::string name = which.toStdString() + " '" + c.typed + "'";
        e.type(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), c.shown) << name;
        EXPECT_EQ(e.view->statusBar()->currentMessage(), c.said) << name;
        // The mark lasts only while refused text stands in the field; leaving puts a valid value
        // back and clears it.
        EXPECT_FALSE(field->property("refused").toBool()) << name;
        // The line, and so the saved file, carries the ID the field shows.
        EXPECT_TRUE(e.view->entryLine->text().startsWith(e.view->idEdit->text() + ", ")) << name;

        const QString shown = c.shown;
        // An accepted ID moves the lookup: after "3001" the record is found under 3001, after
        // "30O1" still under 1001.
        const int index = e.file(0)->indexOf(which == "id" ? shown.toInt() : 1001);
        ASSERT_GE(index, 0) << name;
        const CIDEObject& d = e.file(0)->definitions[index];
        // These three checks also prove that an edit touches its own member alone, since the other
        // two must still hold barrel's values.
        EXPECT_EQ(QString::number(d.meshCount), which == "count" ? shown : "1") << name;
        // QString::number() gives six significant digits by default, so a distance typed as
        // 250.1234567 compares equal to "250.123".
        EXPECT_EQ(QString::number(d.drawDistance), which == "lod" ? shown : "150") << name;
        EXPECT_EQ(QString::number(d.flags), which == "params" ? shown : "0") << name;
        EXPECT_EQ(e.view->entryLine->text(), e.file(0)->getLine(index)) << name;
        // Renumbering must change the record in place, not add a second one beside it.
        EXPECT_EQ(e.file(0)->definitions.size(), 3) << name;
    }
}

// A draw distance with decimals is saved as typed and read back so.
TEST(IDEView, ADrawDistanceKeepsItsDecimalsThroughASave)
{
    Editor e(1001);
    e.type(e.view->lodEdit, "250.5");
    QTest::keyClick(e.view->lodEdit, Qt::Key_Return);
    EXPECT_EQ(e.view->lodEdit->text(), "250.5");
    EXPECT_EQ(e.view->entryLine->text(), "1001, barrel, generic, 1, 250.5, 0");
    QTest::mouseClick(e.view->okButton, Qt::LeftButton);
    ASSERT_TRUE(e.file(0)->save());
    EXPECT_TRUE(e.inst->bytes("data/default.ide").contains("1001, barrel, generic, 1, 250.5, 0"));

    // A second file object reads the line back from disk, so the check does not lean on the first
    // object's memory.
    CIDEFile again(e.inst->root(), e.file(0)->relativePath, nullptr, e.inst->data->gameKind, nullptr);
    ASSERT_TRUE(again.load());
    const int index = again.indexOf(1001);
    ASSERT_GE(index, 0);
    EXPECT_FLOAT_EQ(again.definitions[index].drawDistance, 250.5f);
}

// A draw distance with more digits than the field shows (six): text that shows the stored
// value again, or that is the stored value typed in full, leaves the line as it was read;
// a new value is written.
TEST(IDEView, RetypingTheShownDrawDistanceKeepsTheLinesDigits)
{
    // The kind decides the layout of a line: kinds 1 and 2 carry a mesh count, kind 3 does not. In
    // the second row the count of 3 brings three distances, of which the field edits the first. A
    // changed line is written anew, which is why 0.1234567 there becomes 0.123457.
    const struct {
        int kind;
        QByteArray line;
        QByteArray edited; // after LOD "1234.5"
    } files[] = {
        {1, "105, box, boxes, 1, 1234.567, 0", "105, box, boxes, 1, 1234.5, 0"},
        {2, "105, box, boxes, 3, 1234.567, 99.5, 0.1234567, 4", "105, box, boxes, 3, 1234.5, 99.5, 0.123457, 4"},
        {3, "105, box, boxes, 1234.567, 0", "105, box, boxes, 1234.5, 0"},
    };
    // What the user does in the field before leaving it: `shown` stands for its text.
    const QStringList typings = {"shown+1, Backspace", "shown", "1234.567", "1234.5670", "abc", "1234.5"};
    for (const auto& f : files) {
        for (const QString& typing : typings) {
            const std::string name = f.line.toStdString() + " / " + typing.toStdString();
            QTemporaryDir dir;
            QDir().mkpath(dir.path() + "/data");
            // The final check compares the whole file, line ends included, so the input uses the
            // same CRLF ends that saving writes.
            const QByteArray text = "objs\r\n" + f.line + "\r\nend\r\n";
            QFile out(dir.path() + "/data/t.ide");
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(text);
            out.close();
            CGameData data(dir.path(), f.kind);
            auto* file = new CIDEFile(dir.path(), "data\\t.ide", nullptr, f.kind, nullptr);
            ASSERT_TRUE(file->load()) << name;
            data.ideFiles << file;
            auto* view = new IDEView(nullptr, &data, 105);
            // The OK button makes the view delete itself later; the guard tells whether that has
            // happened by the time of the delete below.
            const QPointer<IDEView> guard(view);
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
            QLineEdit* lod = view->lodEdit;
            // 1234.567 at six digits reads 1234.57, so the field shows less than the line holds.
            // Storing the shown text would lose the last digit.
            ASSERT_EQ(lod->text(), "1234.57") << name;
            lod->setFocus();
            if (typing == "shown+1, Backspace") {
                // Moves the cursor to the end without selecting, so the text becomes 1234.571 and
                // then 1234.57 again: edited, yet the same as before.
                lod->end(false);
                QTest::keyClick(lod, Qt::Key_1);
                QTest::keyClick(lod, Qt::Key_Backspace);
            } else {
                lod->selectAll();
                // Keys replace the selection one by one. Both "1234.57" and "1234.567" pass
                // through 1234.5, a new value, so the original digits must survive a different
                // number on the way.
                QTest::keyClicks(lod, typing == "shown" ? QString("1234.57") : typing);
            }
            QTest::keyClick(lod, Qt::Key_Return);
            // Of the six typings only this one ends on a new value; "abc" is refused and the
            // others stand for the stored number.
            const bool changed = typing == "1234.5";
            EXPECT_EQ(lod->text(), QString(changed ? "1234.5" : "1234.57")) << name;
            if (typing.startsWith("shown") || changed) {
                EXPECT_EQ(view->statusBar()->currentMessage(), QString()) << name;
            }
            QTest::mouseClick(view->okButton, Qt::LeftButton);
            // Removes the view before the save and before `data` goes out of scope; does nothing
            // if it is already gone.
            delete guard.data();
            ASSERT_TRUE(file->save()) << name;
            QFile in(dir.path() + "/data/t.ide");
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromLatin1(in.readAll()),
                      QString::fromLatin1(changed ? "objs\r\n" + f.edited + "\r\nend\r\n" : text))
                << name;
        }
    }
}

TEST(IDEView, UndoCancelDiscardAndSaveEachEndAsTheirNameSays)
{
    // `restored` tells whether the record returns to 150 and "barrel", `open` whether the window
    // stays. Cancel and discard both restore and close, but only cancel emits cancelled().
    const struct {
        const char* command;
        bool restored;
        bool open;
        int cancelledSignals;
    } cases[] = {
        {"undo", true, true, 0},
        {"cancel", true, false, 1},
        {"discard", true, false, 0},
        {"ok", false, false, 0},
        {"save", false, false, 0},
    };
    for (const auto& c : cases) {
        Editor e(1001);
        e.type(e.view->lodEdit, "77");
        e.type(e.view->modelEdit, "crate");
        e.file(0)->modified = 0; // to see who marks it
        const QString command = c.command;
        // Two separate spies could not show which signal came first, so both handlers write to one
        // list.
        QList<QString> order;
        QObject::connect(e.view, &IDEView::cancelled, [&] { order << "cancelled"; });
        QObject::connect(e.view, &IDEView::closeMe, [&] { order << "closeMe"; });
        if (command == "undo")
            e.view->undoAction->trigger();
        else if (command == "cancel")
            QTest::mouseClick(e.view->cancelButton, Qt::LeftButton);
        else if (command == "discard")
            e.action("discardAction")->trigger();
        else if (command == "ok")
            QTest::mouseClick(e.view->okButton, Qt::LeftButton);
        else
            e.action("saveAction")->trigger();
        const CIDEObject* d = e.find(0, 1001);
        ASSERT_NE(d, nullptr) << c.command;
        EXPECT_EQ(d->drawDistance, c.restored ? 150 : 77) << c.command;
        EXPECT_EQ(d->modelName, c.restored ? "barrel" : "crate") << c.command;
        // For a command that closes, being hidden is not enough: the view must really be
        // destroyed.
        EXPECT_EQ(c.open ? e.view->isVisible() : deleted(e.view), true) << c.command;
        EXPECT_EQ(e.cancelled.count(), c.cancelledSignals) << c.command;
        if (command == "cancel") {
            EXPECT_EQ(order, (QList<QString>{"cancelled", "closeMe"}));
        }
        if (command == "undo") {
            EXPECT_EQ(e.view->lodEdit->text(), "150");
            EXPECT_EQ(e.view->modelEdit->text(), "barrel");
        }
        // The flag was cleared after typing, so a 1 here was set by the command itself.
        if (command == "ok" || command == "save") {
            EXPECT_EQ(e.file(0)->modified, 1) << c.command;
        }
        // The file must agree with the memory: the edited line is on disk only if the command kept
        // the edits.
        ASSERT_TRUE(e.file(0)->save());
        EXPECT_EQ(e.inst->bytes("data/default.ide").contains("1001, crate, generic, 1, 77, 0"), !c.restored)
            << c.command;
    }
}

TEST(IDEView, FindsItsDefinitionAgainWhenTheFileChangesUnderIt)
{
    Installation inst;
    Editor first(2002, &inst);  // boathouse, third in HARBOUR.IDE
    Editor second(2001, &inst); // crane, same file
    CIDEFile* harbour = inst.data->ideFiles[1];
    ASSERT_TRUE(harbour->deleteObject(2000)); // every later definition moves up one place
    // Boathouse was at index 2 when this editor opened and is now at 1. An editor that kept its
    // index would miss it, so it has to find the record by ID.
    first.type(first.view->modelEdit, "shed");
    EXPECT_EQ(harbour->definitions[1].modelName, "shed");
    EXPECT_EQ(harbour->definitions[0].modelName, "crane");
    second.type(second.view->lodEdit, "55");
    EXPECT_EQ(harbour->definitions[0].drawDistance, 55);

    // Its definition deleted, an editor writes nothing and says so.
    ASSERT_TRUE(harbour->deleteObject(2002));
    first.type(first.view->modelEdit, "ghost");
    EXPECT_EQ(harbour->definitions.size(), 1);
    EXPECT_EQ(harbour->definitions[0].modelName, "crane");
    EXPECT_FALSE(first.view->statusBar()->currentMessage().isEmpty());
    // Undo must not bring a deleted definition back; crane stays the only one.
    first.view->undoAction->trigger();
    EXPECT_EQ(harbour->definitions.size(), 1);
}

TEST(IDEView, BrowsePicksANameFromTheArchivesAndCancelKeepsTheField)
{
    Editor e(1001);
    {
        ModalScript script;
        QString offered;
        // The step is queued before the click, because the click does not return while the dialog
        // is open.
        script.then([&](QWidget* modal) {
            auto* tool = modal->findChild<CIMGTool*>();
            ASSERT_NE(tool, nullptr);
            offered = tool->chooserName->text();
            if (!tool->okButton->isEnabled())
                static_cast<QDialog*>(modal)->reject(); // never leave the test waiting
            // click() on a disabled button does nothing, so running on to it after reject() has no
            // effect.
            tool->okButton->click();
        });
        e.type(e.view->modelEdit, "post"); // found by containment
        e.view->findChild<QPushButton*>("modelBrowse")->click();
        // Zero steps left proves that the dialog opened and was answered; otherwise the checks
        // inside the step would pass by never running.
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(offered.toLower(), "lamppost.dff");
    }
    // The archive entry is a file name, but a definition stores the bare name, so the extension is
    // dropped.
    EXPECT_EQ(e.view->modelEdit->text(), "lamppost");
    EXPECT_EQ(e.find(0, 1001)->modelName, "lamppost");
    EXPECT_EQ(e.view->modelStatus->text(), kOk);

    {
        ModalScript script;
        script.then([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        e.view->findChild<QPushButton*>("txdBrowse")->click();
        EXPECT_EQ(script.pending(), 0);
    }
    EXPECT_EQ(e.view->txdEdit->text(), "generic");
    {
        ModalScript script;
        script.then([](QWidget* modal) {
            auto* tool = modal->findChild<CIMGTool*>();
            ASSERT_NE(tool, nullptr);
            EXPECT_EQ(tool->chooserName->text().toLower(), "street.txd");
            if (!tool->okButton->isEnabled())
                static_cast<QDialog*>(modal)->reject();
            tool->okButton->click();
        });
        // "eet" is found inside "street.txd", the same containment search as for models.
        e.type(e.view->txdEdit, "eet");
        e.view->findChild<QPushButton*>("txdBrowse")->click();
        EXPECT_EQ(script.pending(), 0);
    }
    EXPECT_EQ(e.find(0, 1001)->txdName, "street");
    EXPECT_EQ(e.view->txdStatus->text(), kOk);
    EXPECT_TRUE(e.view->preview->lighting);
}

TEST(IDEView, AddToMapSendsTheCurrentObjectID)
{
    Editor e(1001);
    e.type(e.view->idEdit, "1234");
    e.view->addMapAction->trigger();
    ASSERT_EQ(e.added.count(), 1);
    // The signal carries the ID as edited, not the 1001 the editor was opened with.
    EXPECT_EQ(e.added.first().first().toInt(), 1234);
    // Still the second place in the file: a new ID does not move the definition.
    EXPECT_EQ(e.file(0)->indexOf(1234), 1);
}

TEST(IDEView, TheViewersOpenForTheDefinition)
{
    Editor e(1000);
    // Rotation is switched on first so that opening a viewer can be seen to stop it and untick its
    // action.
    e.view->rotateAction->setChecked(true);
    EXPECT_TRUE(e.view->preview->autoRotate);

    e.action("colAction")->trigger();
    EXPECT_FALSE(e.view->preview->autoRotate);
    EXPECT_FALSE(e.view->rotateAction->isChecked());
    // This viewer is a child of the editor and not modal: trigger() returns with it open, so it
    // can be looked up and closed here.
    auto* col = e.view->findChild<CColView*>();
    ASSERT_NE(col, nullptr);
    EXPECT_TRUE(col->isVisible());
    col->close();

    e.action("dffAction")->trigger();
    auto* dff = e.view->findChild<CDFFView*>();
    ASSERT_NE(dff, nullptr);
    EXPECT_TRUE(dff->isVisible());
    dff->close();

    // The texture viewer is modal, unlike the two before it, so trigger() blocks until the script
    // closes it.
    ModalScript script;
    QString shown;
    script.then([&](QWidget* modal) {
        shown = modal->metaObject()->className();
        modal->close();
    });
    e.action("txdAction")->trigger();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(shown, "TextureView");
}
