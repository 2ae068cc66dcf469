#pragma once
#include "editor/data/CGameData.h"
#include "editor/imgtool/CIMGTool.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

class QHeaderView;
class QModelIndex;

// A scratch installation with the archives a test names, opened as the editor opens them.
class ToolInstallation {
public:
    using Entries = QList<QPair<QString, QByteArray>>;
    explicit ToolInstallation(int gameKind = 3);
    ~ToolInstallation();

    // Writes `name` (relative, without extension) and appends it to the open archives.
    CIMG* addArchive(const QString& name, int version, const Entries& entries);
    QString path(const QString& relative) const { return dir.path() + "/" + relative; }

    QTemporaryDir dir;
    std::unique_ptr<CGameData> data;
};

// The bytes `n` long, a pattern that differs per seed so misplaced data shows.
QByteArray pattern(int n, int seed);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Answers the message boxes that come up, one after another, with the given buttons, and
// records what each said. A callback may act while a box is open (e.g. try other commands).
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers);
    struct Seen {
        QString title;
        QString text;
    };
    QList<Seen> seen;
    std::function<void()> whileOpen;

private:
    void poll();
    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};

// Puts fixed answers in place of the tool's file, folder and name prompts for one test.
struct PromptAnswers {
    PromptAnswers();
    ~PromptAnswers();
    QStringList files;
    QString folder;
    QString saveName;
    QString newName;
    bool nameAccepted = true;
    int asked = 0;
};

// A normal or chooser window, shown and exposed.
std::unique_ptr<CIMGTool> shownTool(CGameData* data, int chooser = 0);
// Clicks archive `index` in the archive list as the user would.
void clickArchive(CIMGTool& tool, int index);
// Presses row `row` of the entry list (with `modifiers`), as the user would.
void pressRow(CIMGTool& tool, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Selects the rows whose names are given, as a Ctrl-press on each would.
void selectNames(CIMGTool& tool, const QStringList& names);
QStringList listedNames(const CIMGTool& tool);
// Clicks header section `section` as the user would.
void clickHeader(QHeaderView* header, int section);
// A screenshot of the window in the build tree, for a person to look at.
void saveScreenshot(QWidget& window, const QString& name);
