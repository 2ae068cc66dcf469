#pragma once
// Shared by the placement panel, list and search tests.
#include "editor/data/CGameData.h"
#include "tests/editor/definitions/DefinitionsTestSupport.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>

class CIPLTree;
class QTreeView;

namespace placementtest {

using definitionstest::ModalScript;

// The generated GTA III sample installation with one more IPL file, loaded:
//   DATA\MAPS\HARBOUR\HARBOUR.IPL  pier, crane, crate, crate, mystery
//   DATA\MAPS\HILLS\HILLS.IPL      barrel, lamppost, boathouse
//   DATA\MAPS\ZOO\ZOO.IPL          Zebra, apple, zebra, Zebra, tree (object IDs 10, 9, 3000, 123, 12)
class Installation {
public:
    Installation();
    QString root() const { return dir.path() + "/game"; }
    QString path(const QString& relative) const { return root() + '/' + relative; }
    QByteArray bytes(const QString& relative) const;
    // The index in the installation's list of the file with this path, or -1.
    int indexOf(const QString& datPath) const;

    std::unique_ptr<CGameData> data;

private:
    QTemporaryDir dir;
};

// The files' paths as the installation holds them.
inline const QString harbour = QStringLiteral("DATA/MAPS/HARBOUR/HARBOUR.IPL");
inline const QString hills = QStringLiteral("DATA/MAPS/HILLS/HILLS.IPL");
inline const QString zoo = QStringLiteral("DATA/MAPS/ZOO/ZOO.IPL");

// Clicks a header section of a view, as the user sorts.
void clickHeader(QTreeView* view, int section);

// The panel on a fresh installation, shown, with its signals recorded.
class Panel {
public:
    Panel();
    ~Panel();
    int fileRow(const QString& path) const;
    // A mouse click on the file row, as the user picks a file.
    void clickFile(const QString& path);
    void clickItem(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void doubleClickItem(int row);
    // Column 1 (ID) and 2 (model name) of every placement row, in list order.
    QList<int> ids() const;
    QStringList names() const;
    QStringList paths() const;
    // saveFile, deleteFile, newItem, editItem, copyItem, deleteItem.
    std::array<bool, 6> buttons() const;
    void setButtons(bool on) const;
    bool red(const QString& path) const;
    void screenshot(const QString& name) const;

    Installation inst;
    std::unique_ptr<CIPLTree> tree;
    QList<int> contexts;
    QList<int> shown;
    QList<int> added;
    int redraws = 0;
    int refreshes = 0;
};

} // namespace placementtest
