#pragma once
// Shared by the definition panel, list model and search tests.
#include "editor/data/CGameData.h"
#include "tests/fixtures/InstallationGenerator.h"

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

// Readable strings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

class CIDETree;
class CTree1;
class CTree2;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;
class QWidget;

namespace definitionstest {

// The IDE files of the installation below, as the dat file names them.
namespace paths {
inline const QString kDefault = "DATA\\DEFAULT.IDE";
inline const QString kHarbour = "DATA\\MAPS\\HARBOUR\\HARBOUR.IDE";
inline const QString kZoo = "DATA\\MAPS\\ZOO\\ZOO.IDE";
inline const QString kEmpty = "DATA\\MAPS\\EMPTY.IDE";
inline const QString kNight = "DATA\\MAPS\\NIGHT\\NIGHT.IDE";
} // namespace paths

// A generated GTA III installation, written to a scratch folder and loaded:
//   0 DATA\DEFAULT.IDE               crate, barrel (objs), lamppost (tobj 20-6)
//   1 DATA\MAPS\HARBOUR\HARBOUR.IDE  pier, crane, boathouse
//   2 DATA\MAPS\ZOO\ZOO.IDE          mixed names, textures, LOD models and timed objects
//   3 DATA\MAPS\EMPTY.IDE            no definitions
//   4 DATA\MAPS\NIGHT\NIGHT.IDE      time-controlled objects only
class Installation {
public:
    Installation();
    QString root() const { return dir.path() + "/game"; }
    QString path(const QString& relative) const { return root() + '/' + relative; }
    QByteArray bytes(const QString& relative) const;

    fixtures::Installation description;
    std::unique_ptr<CGameData> data;

private:
    QTemporaryDir dir;
};

// Answers the modal windows that open, one after another, while a command runs: each step gets
// the modal window (a message box, a file dialog, a menu) and handles it. Steps that never ran
// show up in `pending()` once the command returned.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;
    ModalScript();
    ~ModalScript() override;
    ModalScript& then(Step step);
    int pending() const { return int(steps.size()); }
    QStringList texts; // the text of each message box answered, as "title|text"

    // Common steps.
    Step answer(int standardButton); // a QMessageBox
    Step chooseFile(const QString& path); // a QFileDialog
    Step pickMenuEntry(const QString& text); // a QMenu

private:
    void poll();
    QList<Step> steps;
    QPointer<QWidget> last;
    QTimer timer;
};

// The definition panel on a fresh installation, shown, with its widgets found by name.
class Panel {
public:
    Panel();
    ~Panel();
    QPushButton* button(const char* objectName) const;
    CTree1* files() const;
    CTree2* objs() const;
    CTree2* tobj() const;
    QTabWidget* tabs() const;
    // The file row showing `path`, or null.
    QTreeWidgetItem* fileRow(const QString& path) const;
    QString currentPath() const;
    // A mouse press and release on the row, as the user picks a file.
    void pressFile(const QString& path);
    void clickRow(CTree2* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Column 1 (ID) or 2 (model name) of every row, in the order the list shows them.
    QList<int> ids(CTree2* list) const;
    QStringList names(CTree2* list) const;
    // Whether the row shows the red (changed) folder icon; false for a plain folder.
    bool red(const QString& path) const;
    void screenshot(const QString& name) const;

    Installation inst;
    std::unique_ptr<CIDETree> tree;
};

// The message box texts a command showed, as "title|text".
QString boxText(QWidget* modal);

} // namespace definitionstest
