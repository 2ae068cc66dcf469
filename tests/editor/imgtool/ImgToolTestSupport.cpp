/*
 * Sets up temporary archives and stands in for the user: it clicks lists and headers at computed
 * positions, answers message boxes from a timer, and replaces the file and name prompts with fixed
 * answers. The answerer and the prompt replacement must be alive before the command that asks,
 * because a modal box blocks its caller. The click helpers need a window that is already shown, as
 * they work from the positions of laid-out items.
 */
#include "ImgToolTestSupport.h"

#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/imgtool/CIMGToolPrompts.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

ToolInstallation::ToolInstallation(int gameKind)
{
    EXPECT_TRUE(dir.isValid());
    EXPECT_TRUE(QDir(dir.path()).mkpath("models"));
    EXPECT_TRUE(QDir(dir.path()).mkpath("data"));
    data = std::make_unique<CGameData>(dir.path(), gameKind);
    // Must be in place before addArchive, which goes through this list.
    data->archives = new CIMGList;
    data->datText = "IMG MODELS\\GTA3.IMG\nIDE DATA\\MAPS\\A.IDE\n";
}

ToolInstallation::~ToolInstallation() = default;

CIMG* ToolInstallation::addArchive(const QString& name, int version, const Entries& entries)
{
    fixtures::ImgArchiveBuilder builder(version);
    for (const auto& e : entries)
        builder.add(e.first, e.second);
    EXPECT_TRUE(builder.write(path(name)));
    data->archives->addIMG(path(name));
    EXPECT_FALSE(data->archives->archives.isEmpty());
    // The archive just added is the last one in the list.
    return data->archives->archives.constLast();
}

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    // Each byte is 7 more than the one before, modulo 256, and the seed shifts the start by 31:
    // seed 1 gives 32, 39, 46, and seed 2 starts at 63.
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed * 31 + 1) & 0xFF);
    return b;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : m_answers(std::move(answers))
{
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    // Timer events are also delivered inside a message box's own event loop, so polling goes on
    // while the box blocks the code that opened it.
    m_timer.start(10);
}

void BoxAnswerer::poll()
{
    // Give one answer for each box expected: once they are used up, later boxes are left alone.
    if (m_answers.isEmpty())
        return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("answered").toBool())
            continue;
        // Marked before the callback runs, since the callback may process events and bring poll
        // back here while this box is still open.
        box->setProperty("answered", true);
        seen.append({box->windowTitle(), box->text()});
        if (whileOpen)
            whileOpen();
        // The answer is taken after the callback, so a box opened by the callback uses up the
        // earlier answer. If the box lacks the requested button, its first one is clicked so that
        // it still closes.
        QAbstractButton* button = box->button(m_answers.takeFirst());
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        // One box per tick: the click may close windows, which would leave the widget list out of
        // date.
        return;
    }
}

PromptAnswers::PromptAnswers()
{
    CIMGToolPrompts& p = CIMGToolPrompts::current();
    p.openFileNames = [this](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return files;
    };
    p.existingDirectory = [this](QWidget*, const QString&, const QString&) {
        ++asked;
        return folder;
    };
    p.saveFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return saveName;
    };
    p.text = [this](QWidget*, const QString&, const QString&, const QString&, bool* ok) {
        // The count covers all four prompts together, so a test can tell that none was shown.
        // Setting nameAccepted to false acts as a cancelled name prompt.
        ++asked;
        *ok = nameAccepted;
        return newName;
    };
}

PromptAnswers::~PromptAnswers()
{
    // The replacements capture this object, so they must be gone before it is.
    CIMGToolPrompts::reset();
}

std::unique_ptr<CIMGTool> shownTool(CGameData* data, int chooser)
{
    auto tool = std::make_unique<CIMGTool>(nullptr, data, chooser);
    tool->resize(900, 600);
    tool->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tool.get()));
    return tool;
}

void clickArchive(CIMGTool& tool, int index)
{
    QTreeWidgetItem* item = tool.archiveList->topLevelItem(index);
    ASSERT_NE(item, nullptr);
    const QRect r = tool.archiveList->visualItemRect(item);
    QTest::mouseClick(tool.archiveList->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void pressRow(CIMGTool& tool, int row, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = tool.entryModel->index(row, 0);
    // A row outside the visible part has a rectangle outside the viewport, so it is scrolled into
    // view before its position is read.
    tool.entryView->scrollTo(index);
    const QRect r = tool.entryView->visualRect(index);
    QTest::mouseClick(tool.entryView->viewport(), Qt::LeftButton, modifiers, r.center());
}

void selectNames(CIMGTool& tool, const QStringList& names)
{
    bool first = true;
    for (const QString& name : names) {
        int row = -1;
        // With equal names the last match is used.
        for (int r = 0; r < tool.entryModel->rows.size(); ++r)
            if (tool.entryModel->rows[r].name == name)
                row = r;
        ASSERT_GE(row, 0) << name.toStdString();
        // The first press is plain and drops any older selection; the later ones add to it. Ctrl
        // toggles, so a name given twice would end up unselected.
        pressRow(tool, row, first ? Qt::NoModifier : Qt::ControlModifier);
        first = false;
    }
}

QStringList listedNames(const CIMGTool& tool)
{
    QStringList names;
    for (const CIMGTreeRow& row : tool.entryModel->rows)
        names << row.name;
    return names;
}

void clickHeader(QHeaderView* header, int section)
{
    // The middle of the section, away from the edges where a press would start a resize.
    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

void saveScreenshot(QWidget& window, const QString& name)
{
    // Lets pending layout and updates finish before the picture is taken.
    QCoreApplication::processEvents();
    window.grab().save(QDir::current().filePath(name));
}
