/*
 * Gives the panel's tests an installation on disk, a visible panel and a way to answer modal
 * windows. Installation describes the files, writes them and loads them into CGameData; Panel
 * builds a CIDETree on that data, finds its widgets by object name and turns paths and row numbers
 * into mouse clicks. ModalScript runs queued steps from a timer, one for each new modal window or
 * popup, so that a call blocked in a window's event loop still gets its answer.
 */
#include "DefinitionsTestSupport.h"

#include "editor/definitions/CIDETree.h"
#include "editor/definitions/CTree1.h"
#include "editor/definitions/CTree2.h"
#include "tests/fixtures/FeedbackRecorder.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace definitionstest {

namespace {

// Hours left at 0 make a standard object; the tests expect definitions with hours in the timed
// tab.
fixtures::IDEDefinition def(qint32 id, const QString& model, const QString& txd, int timeOn = 0, int timeOff = 0)
{
    fixtures::IDEDefinition d;
    d.objectID = id;
    d.modelName = model;
    d.txdName = txd;
    d.timeOn = timeOn;
    d.timeOff = timeOff;
    return d;
}

} // namespace

Installation::Installation()
{
    description = fixtures::sampleInstallation(1);
    description.ideFiles << fixtures::InstallationIDE{
        "DATA\\MAPS\\ZOO\\ZOO.IDE",
        "data/maps/zoo/zoo.ide",
        {def(3000, "Zebra", "animals"), def(3001, "apple", "Fruit"), def(3002, "LODzebra", "animals"),
         def(3003, "tree01", "plants", 21, 5), def(3004, "tree", "PLANTS"), def(3005, "lodhouse", "Houses"),
         def(3006, "xLODwall", "animals"), def(3007, "LO", "fruit", 6, 18)}};
    description.ideFiles << fixtures::InstallationIDE{"DATA\\MAPS\\EMPTY.IDE", "data/maps/empty.ide", {}};
    description.ideFiles << fixtures::InstallationIDE{
        "DATA\\MAPS\\NIGHT\\NIGHT.IDE",
        "data/maps/night/night.ide",
        {def(4000, "neon", "signs", 20, 6), def(4001, "LODneon", "signs", 19, 7)}};
    // The new lines go right behind HARBOUR.IDE and in the same order as the entries added above.
    // The tests rely on that order when they index ideFiles: 1 harbour, 2 zoo, 3 empty, 4 night.
    const int ideLine = int(description.datLines.indexOf("IDE DATA\\MAPS\\HARBOUR\\HARBOUR.IDE"));
    description.datLines.insert(ideLine + 1, "IDE DATA\\MAPS\\ZOO\\ZOO.IDE");
    description.datLines.insert(ideLine + 2, "IDE DATA\\MAPS\\EMPTY.IDE");
    description.datLines.insert(ideLine + 3, "IDE DATA\\MAPS\\NIGHT\\NIGHT.IDE");

    // The checks here are EXPECT, because a failing ASSERT returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(dir.isValid());
    QString error;
    EXPECT_TRUE(fixtures::writeInstallation(root(), description, &error)) << error.toStdString();
    data = std::make_unique<CGameData>(root(), description.gameKind);
    fixtures::FeedbackRecorder feedback; // no progress window for the load
    EXPECT_TRUE(data->load());
    EXPECT_TRUE(feedback.notices.isEmpty()) << feedback.notices.join(", ").toStdString();
}

// A file that cannot be opened gives empty bytes, so a check that some text is absent needs one
// beside it that other text is present.
QByteArray Installation::bytes(const QString& relative) const
{
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ModalScript::ModalScript()
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
    timer.start(20);
}

ModalScript::~ModalScript()
{
    timer.stop();
}

ModalScript& ModalScript::then(Step step)
{
    steps.append(std::move(step));
    return *this;
}

void ModalScript::poll()
{
    // Restarted before a step runs: a step may block on a window that the next step answers.
    timer.start(20);
    // The timer keeps running with an empty queue, so steps added later are still served.
    if (steps.isEmpty())
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        // Menus run their own loop without being modal widgets.
        modal = QApplication::activePopupWidget();
    }
    // A window that stays open across several polls must use up one step only.
    if (!modal || modal == last || !modal->isVisible())
        return;
    last = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        texts << boxText(box);
    // The window is remembered, its text stored and the step taken off the queue before the step
    // runs. A step may close the box or run an event loop in which poll() is entered again, and
    // that call has to find the next step.
    const Step step = steps.takeFirst();
    step(modal);
}

ModalScript::Step ModalScript::answer(int standardButton)
{
    return [standardButton](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "expected a message box, got " << modal->metaObject()->className();
            // The window is closed even when it is the wrong kind, because the call that opened it
            // would otherwise never return.
            modal->close();
            return;
        }
        QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton));
        if (!button) {
            ADD_FAILURE() << "the box has no such button: " << boxText(box).toStdString();
            box->done(QMessageBox::Cancel); // never leave a test waiting on it
            return;
        }
        button->click();
    };
}

ModalScript::Step ModalScript::chooseFile(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << "expected a file dialog, got " << modal->metaObject()->className();
        // The dialog reads its folder in the background; until it has, a typed name may be
        // taken for a folder of the same name and opened instead. Type it again then.
        const QFileInfo info(path);
        dialog->setDirectory(info.absolutePath());
        // This is the name field of Qt's own file dialog; a native dialog has no such child.
        auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameEdit, nullptr);
        // Tries up to 50 times with 20 ms between, about a second in all, and stops as soon as the
        // dialog has closed.
        for (int attempt = 0; attempt < 50 && dialog->isVisible(); ++attempt) {
            nameEdit->setText(info.fileName());
            // QFileDialog makes accept() protected, so it is called through the base class; being
            // virtual, it still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as its button does
            if (dialog->isVisible())
                QTest::qWait(20);
        }
        EXPECT_FALSE(dialog->isVisible()) << "the file dialog did not take " << path.toStdString() << " but "
                                          << dialog->selectedFiles().join(",").toStdString() << " in "
                                          << dialog->directory().absolutePath().toStdString();
    };
}

ModalScript::Step ModalScript::pickMenuEntry(const QString& text)
{
    return [text](QWidget* modal) {
        auto* menu = qobject_cast<QMenu*>(modal);
        ASSERT_NE(menu, nullptr) << "expected a menu, got " << modal->metaObject()->className();
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                menu->setActiveAction(action);
                // trigger() emits the action's signals but leaves the menu open, so close() has to
                // follow to end the menu's loop.
                action->trigger();
                menu->close();
                return;
            }
        }
        ADD_FAILURE() << "the menu has no entry " << text.toStdString();
        menu->close();
    };
}

// The tree takes a plain pointer to the loaded data, so inst has to be declared before tree: it is
// then built first and destroyed last.
Panel::Panel()
    : tree(std::make_unique<CIDETree>(nullptr, inst.data.get()))
{
    tree->resize(520, 700);
    tree->show();
    // The clicks are aimed by widget geometry, which is settled only once the window is on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
}

Panel::~Panel() = default;

QPushButton* Panel::button(const char* objectName) const
{
    auto* found = tree->findChild<QPushButton*>(objectName);
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

CTree1* Panel::files() const
{
    return tree->findChild<CTree1*>("fileList");
}

CTree2* Panel::objs() const
{
    return tree->findChild<CTree2*>("objsList");
}

CTree2* Panel::tobj() const
{
    return tree->findChild<CTree2*>("tobjList");
}

QTabWidget* Panel::tabs() const
{
    return tree->findChild<QTabWidget*>("listTabs");
}

// The path must match the text of column 1 exactly; an unknown path gives null.
QTreeWidgetItem* Panel::fileRow(const QString& path) const
{
    for (int row = 0; row < files()->topLevelItemCount(); ++row) {
        if (files()->topLevelItem(row)->text(1) == path)
            return files()->topLevelItem(row);
    }
    return nullptr;
}

QString Panel::currentPath() const
{
    return files()->currentItem() ? files()->currentItem()->text(1) : QString();
}

void Panel::pressFile(const QString& path)
{
    QTreeWidgetItem* item = fileRow(path);
    ASSERT_NE(item, nullptr) << path.toStdString();
    // Scrolled first, because the rectangle read next is relative to the viewport and would lie
    // outside it for a hidden row.
    files()->scrollToItem(item);
    const QPoint at = files()->visualItemRect(item).center();
    QTest::mouseClick(files()->viewport(), Qt::LeftButton, {}, at);
}

void Panel::clickRow(CTree2* list, int row, Qt::KeyboardModifiers modifiers)
{
    // Column 0 is hidden and has no area to click, so the click goes to the name in column 2.
    const QModelIndex index = list->model()->index(row, 2);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(index).center());
}

// Reads the rows from top to bottom as the model holds them, so the result also shows the effect
// of a sort.
QList<int> Panel::ids(CTree2* list) const
{
    QList<int> out;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        out << list->model()->index(row, 1).data().toInt();
    return out;
}

QStringList Panel::names(CTree2* list) const
{
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        out << list->model()->index(row, 2).data().toString();
    return out;
}

bool Panel::red(const QString& path) const
{
    QTreeWidgetItem* item = fileRow(path);
    if (!item)
        return false;
    // The icon is recognised by its pixels. All three images get the same format, and the icon is
    // asked for at the size of the red one, since a difference in either would make equal pictures
    // compare unequal.
    const QImage redFolder = QImage(":/images/folderred.png").convertToFormat(QImage::Format_ARGB32);
    const QImage plainFolder = QImage(":/images/folder.png").convertToFormat(QImage::Format_ARGB32);
    const QImage shown = item->icon(1).pixmap(redFolder.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(shown == redFolder || shown == plainFolder) << path.toStdString() << " shows another icon";
    return shown == redFolder;
}

void Panel::screenshot(const QString& name) const
{
    tree->grab().save(name);
}

// Joins title and text with a bar, so "|Please select..." stands for a box with an empty title.
// Anything but a message box gives an empty string.
QString boxText(QWidget* modal)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    return box ? box->windowTitle() + '|' + box->text() : QString();
}

} // namespace definitionstest
