/*
 * Joins a list of IPL files and a list of the chosen file's placements to the installation's data.
 * Rows are copies that may be sorted differently from the data, so commands turn the selection
 * into a path or unique ID and look up the CIPLFile with that. iplSelected() is the hub: it
 * announces the file through setContext, refills the placements and refreshes the file list.
 * Commands share m_busy, which refuses a second one while the first runs. Showing, adding and
 * redrawing placements is left to the receivers of the panel's signals.
 */
#include "CIPLTree.h"

#include "CFileTree.h"
#include "CIPLFinder.h"
#include "CTree3.h"
#include "CTree4.h"
#include "CTreeItem.h"
#include "ItemChoice.h"
#include "PlacementIcons.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"
#include "editor/archive/UserFeedback.h"
#include "editor/platform/PathResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QVBoxLayout>

// A command that is already running (in a modal box, a progress window or an event pass)
// is not started a second time from the same panel.
#define PANEL_COMMAND_GUARD()                                                                                          \
    if (m_busy)                                                                                                        \
        return;                                                                                                        \
    QScopedValueRollback<bool> busyGuard(m_busy, true)

// `data` must not be null: the constructor already lists its files through refreshFileList().
CIPLTree::CIPLTree(QWidget* parent, CGameData* data)
    : QWidget(parent)
    , gameData(data)
    , chooseItem(chooseItemDefinition)
{
    // Comes before the buttons are made, because their icons are named by resource path.
    placementicons::registerImages();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);

    QWidget* fileBar = buttonBar();
    newFileButton = addButton(fileBar, QStringLiteral("New File"), QStringLiteral("new"),
                              QStringLiteral("Create a new item placement file"),
                              QStringLiteral("newFileButton"));
    deleteFileButton = addButton(fileBar, QStringLiteral("Delete"), QStringLiteral("delete"),
                                 QStringLiteral("Delete the currently selected item placement file"),
                                 QStringLiteral("deleteFileButton"));
    saveFileButton = addButton(fileBar, QStringLiteral("Save"), QStringLiteral("filesave"),
                               QStringLiteral("Save the currently selected item placement file"),
                               QStringLiteral("saveFileButton"));
    QPushButton* findButton = addButton(fileBar, QStringLiteral("Find Object"), QStringLiteral("find"),
                                        QStringLiteral("Search for a specific item placement instance"),
                                        QStringLiteral("findObjectButton"));
    // The cast relies on buttonBar() giving every bar a QHBoxLayout. The stretch keeps the buttons
    // together at the left.
    static_cast<QHBoxLayout*>(fileBar->layout())->addStretch(1);

    QWidget* itemBar = buttonBar();
    newItemButton = addButton(itemBar, QStringLiteral("New"), QStringLiteral("new"),
                              QStringLiteral("Create a new item placement instance"),
                              QStringLiteral("newItemButton"));
    editItemButton = addButton(itemBar, QStringLiteral("Edit"), QStringLiteral("edit"),
                               QStringLiteral("Edit the currently selected item placement instance"),
                               QStringLiteral("editItemButton"));
    copyItemButton = addButton(itemBar, QStringLiteral("Duplicate"), QStringLiteral("copy"),
                               QStringLiteral("Copy the currently selected item placement instance"),
                               QStringLiteral("copyItemButton"));
    deleteItemButton = addButton(itemBar, QStringLiteral("Delete"), QStringLiteral("delete"),
                                 QStringLiteral("Delete the currently selected item placement instance(s)"),
                                 QStringLiteral("deleteItemButton"));
    static_cast<QHBoxLayout*>(itemBar->layout())->addStretch(1);
    // These six need a chosen file or placement, and nothing is chosen yet. New File and Find
    // Object work without one and stay on.
    for (QPushButton* b : {saveFileButton, deleteFileButton, newItemButton, editItemButton, copyItemButton,
                           deleteItemButton})
        b->setEnabled(false);

    fileModel = new CFileTree;
    fileModel->setParent(this); // kept for the panel's whole life
    fileView = new CTree4;
    fileView->setObjectName(QStringLiteral("fileView"));
    fileView->setModel(fileModel);
    fileView->setColumnHidden(0, true);
    itemView = new CTree3;
    itemView->setObjectName(QStringLiteral("itemView"));
    itemView->setColumnHidden(0, true);
    itemModel = new CTreeItem(itemView);
    itemView->setModel(itemModel);
    itemView->setColumnHidden(0, true);
    // A reset (refill or sort) rebuilds the header's sections; column 0 stays out of sight.
    connect(fileModel, &CFileTree::modelReset, fileView, [this] { fileView->setColumnHidden(0, true); });
    connect(itemModel, &CTreeItem::modelReset, itemView, [this] { itemView->setColumnHidden(0, true); });

    connect(newFileButton, &QPushButton::clicked, this, &CIPLTree::newFile);
    connect(saveFileButton, &QPushButton::clicked, this, &CIPLTree::saveFile);
    connect(deleteFileButton, &QPushButton::clicked, this, &CIPLTree::delFile);
    connect(findButton, &QPushButton::clicked, this, &CIPLTree::findClicked);
    connect(fileView, &CTree4::clicked, this, &CIPLTree::iplSelected);
    // pnew, pdelete and psave end in the same slots as the buttons above, so the same guard and
    // questions apply. pundo has no button.
    connect(fileView, &CTree4::pnew, this, &CIPLTree::newFile);
    connect(fileView, &CTree4::pdelete, this, &CIPLTree::delFile);
    connect(fileView, &CTree4::psave, this, &CIPLTree::saveFile);
    connect(fileView, &CTree4::pundo, this, &CIPLTree::undoFile);
    connect(fileView, &CTree4::pressed, this, &CIPLTree::fileRightClick);
    connect(newItemButton, &QPushButton::clicked, this, &CIPLTree::newItem);
    connect(editItemButton, &QPushButton::clicked, this, &CIPLTree::instSelected);
    connect(copyItemButton, &QPushButton::clicked, this, &CIPLTree::copyItem);
    connect(deleteItemButton, &QPushButton::clicked, this, &CIPLTree::delItem);
    connect(itemView, &CTree3::doubleClicked, this, &CIPLTree::instSelected);
    connect(itemView, &CTree3::clicked, this, &CIPLTree::instClicked);
    connect(itemView, &CTree3::pressed, this, &CIPLTree::instRightClick);
    connect(itemView, &CTree3::pdelete, this, &CIPLTree::delItem);
    connect(itemView, &CTree3::pnew, this, &CIPLTree::newItem);
    connect(itemView, &CTree3::pedit, this, &CIPLTree::instClicked);
    connect(itemView, &CTree3::pcopy, this, &CIPLTree::copyItem);

    // Runs after the modelReset connections are made, so the reset it causes hides column 0 again.
    refreshFileList();
    layout->addWidget(fileBar);
    layout->addWidget(fileView);
    layout->addWidget(itemBar);
    layout->addWidget(itemView);
}

QWidget* CIPLTree::buttonBar()
{
    // Has no parent until the constructor puts it into the panel's layout, which adopts it.
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2); // five would cut the last button in the 305-pixel column
    return bar;
}

QPushButton* CIPLTree::addButton(QWidget* bar, const QString& text, const QString& icon, const QString& tip,
                                 const QString& objectName)
{
    auto* button = new QPushButton(QIcon(QStringLiteral(":/images/%1.png").arg(icon)), text, bar);
    // Four buttons with icons fit the panel column's width whole only with narrow padding.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 2px; }"));
    button->setObjectName(objectName);
    button->setToolTip(tip);
    button->setStatusTip(tip);
    // Has to follow the style sheet, so that the size hint is taken with the narrow padding. The
    // cap leaves spare width to the bar's stretch.
    button->setMaximumSize(button->sizeHint());
    bar->layout()->addWidget(button);
    return button;
}

// ---- Rows and files ---------------------------------------------------------------------

int CIPLTree::selectedFileRow() const
{
    // The selection decides, not the current index: a view can have a current row while nothing is
    // selected.
    const QModelIndexList selected = fileView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return -1;
    const QModelIndex current = fileView->currentIndex();
    // The current row wins if it is part of the selection. With rows 2 and 5 selected and 5
    // current the result is 5; with 7 current it is the row of the first selected index.
    const int row = current.isValid() && fileView->selectionModel()->isRowSelected(current.row())
                        ? current.row()
                        : selected.first().row();
    // A row beyond the model's list counts as no selection, so callers may index `rows` with any
    // result that is not -1.
    return row >= 0 && row < fileModel->rows.size() ? row : -1;
}

QList<int> CIPLTree::selectedItemRows() const
{
    QList<int> rows;
    QSet<int> seen;
    // The selection model reports cells, so a row comes up once for each selected column; `seen`
    // lets it through once. The result keeps the order of the selection, which need not be the
    // order of the rows.
    for (const QModelIndex& index : itemView->selectionModel()->selectedIndexes()) {
        const int row = index.row();
        if (row >= 0 && row < itemModel->rows.size() && !seen.contains(row)) {
            seen.insert(row);
            rows.append(row);
        }
    }
    return rows;
}

// Prefers a file in use over a removed one with the same path. With a removed file at 1 and a live
// one at 4 the result is 4; with the removed one alone it is 1; for an unknown path it is -1.
int CIPLTree::fileIndexOf(const QString& path) const
{
    int removed = -1;
    for (int i = 0; i < gameData->iplFiles.size(); ++i) {
        const CIPLFile* file = gameData->iplFiles[i];
        if (file->relativePath != path)
            continue;
        if (!file->removed)
            return i;
        if (removed < 0)
            removed = i;
    }
    return removed;
}

// May return a file marked as removed, and null for a path the installation does not list.
CIPLFile* CIPLTree::fileOf(const QString& path) const
{
    const int index = fileIndexOf(path);
    return index >= 0 ? gameData->iplFiles[index] : nullptr;
}

// Searches the rows on show, so the result is a place in the list as it is sorted now, not an
// index into iplFiles. The first of several equal paths wins.
int CIPLTree::fileRowOf(const QString& path) const
{
    for (int row = 0; row < fileModel->rows.size(); ++row)
        if (fileModel->rows[row].path == path)
            return row;
    return -1;
}

// New is switched along with the three commands that need a placement.
void CIPLTree::setItemButtons(bool on)
{
    for (QPushButton* b : {editItemButton, copyItemButton, deleteItemButton, newItemButton})
        b->setEnabled(on);
}

// ---- Lists ------------------------------------------------------------------------------

void CIPLTree::refreshFileList()
{
    // The current row is found again by its path: a sort may have moved it.
    const QModelIndex current = fileView->currentIndex();
    // Read before setRows() replaces the rows; afterwards the saved index is good for its row
    // number alone.
    const QString currentPath =
        current.isValid() && current.row() < fileModel->rows.size() ? fileModel->rows[current.row()].path : QString();

    QList<CFileTreeRow> rows;
    rows.reserve(gameData->iplFiles.size());
    for (const CIPLFile* file : std::as_const(gameData->iplFiles))
        rows.append({quint8(file->enabled), file->relativePath, quint8(file->modified)});
    fileModel->setRows(rows);
    // Straight after the refill, row i is iplFiles[i], so one index serves both. Removed files
    // keep a hidden row for that reason: leaving them out would shift the rows behind them.
    for (int i = 0; i < gameData->iplFiles.size(); ++i)
        fileView->setRowHidden(i, QModelIndex(), gameData->iplFiles[i]->removed);

    if (current.isValid()) {
        // A removed file and a new one may share a path; the row of the same number wins then.
        int row = current.row() < rows.size() && rows[current.row()].path == currentPath ? current.row()
                                                                                          : fileRowOf(currentPath);
        // The reset dropped the selection, and making the row current selects it again. A path
        // that is gone gives -1 and leaves nothing selected.
        if (row >= 0)
            fileView->setCurrentIndex(fileModel->scrollTo(row));
    }
}

void CIPLTree::iplSelected()
{
    const int row = selectedFileRow();
    if (row < 0) {
        deleteFileButton->setEnabled(false);
        newItemButton->setEnabled(false);
        saveFileButton->setEnabled(false);
        currentFile.clear();
        return;
    }
    const QString name = fileModel->rows[row].path;
    // Can be -1 for a path the installation no longer lists. The signal still passes that on
    // before the method stops below.
    const int index = fileIndexOf(name);
    // The file's own place in the installation's list, whatever the row's place in a sorted list.
    emit setContext(index);
    currentFile = name;

    const QModelIndex currentItem = itemView->currentIndex();
    const int currentItemRow = currentItem.row();
    // Noted before the refill, as the row number may mean another placement afterwards. Zero
    // stands for no current row.
    const int currentUniqueID =
        currentItemRow >= 0 && currentItemRow < itemModel->rows.size() ? itemModel->rows[currentItemRow].uniqueID : 0;

    if (index < 0)
        return;
    const CIPLFile* file = gameData->iplFiles[index];
    // A removed file takes no new, edited or copied placements, and the placement list is left as
    // it stands.
    if (file->removed) {
        newItemButton->setEnabled(false);
        editItemButton->setEnabled(false);
        copyItemButton->setEnabled(false);
        return;
    }
    deleteFileButton->setEnabled(true);
    saveFileButton->setEnabled(true);
    newItemButton->setEnabled(true);

    QList<CTreeItemRow> rows;
    rows.reserve(file->instances.size());
    // The unique ID travels with each row; it is what leads the placement commands back from a
    // sorted row to the data.
    for (const CIPLInstance& p : file->instances)
        rows.append({p.objectID, p.modelName, p.uniqueID});
    itemModel->setRows(rows);
    if (currentItemRow >= 0) {
        // Say row 4 with unique ID 37 was current. If an earlier row has gone, 37 is found again
        // at row 3. If 37 itself was deleted, row 4 is taken once more, which is now its
        // successor. If it was the last row, nothing is made current.
        int again = itemModel->rowOf(currentUniqueID);
        if (again < 0 && currentItemRow < rows.size())
            again = currentItemRow;
        if (again >= 0)
            itemView->setCurrentIndex(itemModel->scrollTo(again));
    }
    // Comes last so that a changed flag set by the calling command shows in the file list.
    refreshFileList();
}

void CIPLTree::instClicked()
{
    setItemButtons(!itemView->selectionModel()->selectedIndexes().isEmpty());
}

void CIPLTree::fileRightClick(const QModelIndex&)
{
    // setCurrentIndex() would shrink a multiple selection to one row, so it runs only when at most
    // one row is selected. A right click on several rows leaves them selected.
    if (fileView->selectionModel()->selectedRows(1).size() <= 1)
        fileView->setCurrentIndex(fileView->currentIndex());
}

void CIPLTree::instRightClick(const QModelIndex&)
{
    // Same rule as for files: several selected placements survive the right click, so that the
    // menu commands can act on them all.
    if (selectedItemRows().size() <= 1)
        itemView->setCurrentIndex(itemView->currentIndex());
}

// ---- Placement commands -----------------------------------------------------------------

void CIPLTree::instSelected()
{
    PANEL_COMMAND_GUARD();
    const QList<int> rows = selectedItemRows();
    if (rows.isEmpty()) {
        QMessageBox::warning(this, QString(), QStringLiteral("Please select the item you wish to edit"),
                             QMessageBox::Ok);
        return;
    }
    // With several rows selected, the first one reported is shown. It is named by unique ID, which
    // a sort does not change.
    emit showItem(itemModel->rows[rows.first()].uniqueID);
}

void CIPLTree::newItem()
{
    PANEL_COMMAND_GUARD();
    if (selectedFileRow() < 0) {
        editItemButton->setEnabled(false);
        copyItemButton->setEnabled(false);
        deleteItemButton->setEnabled(false);
        QMessageBox::warning(this, QString(),
                             QStringLiteral("Please select the IPL file you wish to add the new object to"),
                             QMessageBox::Ok);
        return;
    }
    // A missing chooser is treated like a cancelled one: no ID comes back and nothing is added.
    const std::optional<int> objectID = chooseItem ? chooseItem(this, gameData) : std::nullopt;
    if (!objectID)
        return;
    // The receiver has to be connected directly, because the lines below read the list it has
    // refilled. It can do so through iplSelected(), which carries no guard and so works while this
    // command holds m_busy.
    emit addItem(*objectID);

    // The receiver has added the placement at the end of the file and refilled the list.
    const QModelIndex last = itemModel->index(itemModel->rowCount() - 1, 0);
    itemView->setCurrentIndex(last);
    itemView->setFocus();
    itemView->scrollTo(last);
}

void CIPLTree::copyItem()
{
    PANEL_COMMAND_GUARD();
    const QList<int> rows = selectedItemRows();
    if (rows.isEmpty()) {
        editItemButton->setEnabled(false);
        copyItemButton->setEnabled(false);
        deleteItemButton->setEnabled(false);
        QMessageBox::warning(this, QString(), QStringLiteral("Please select the item you wish to copy"),
                             QMessageBox::Ok);
        return;
    }
    // Only the first of several selected placements is copied.
    const int uniqueID = itemModel->rows[rows.first()].uniqueID;
    // The owner is looked up by the placement's unique ID, so the copy goes to the file the
    // placement belongs to, whatever row the file list has selected.
    CIPLFile* file = gameData->findIPLByUniqueID(uniqueID);
    if (!file)
        return;
    const int source = file->indexOf(uniqueID);
    if (source < 0)
        return;
    // A copy always joins the text part of the file, also when its source came from a stream.
    const int copy = file->appendCopy(file->instances[source], true);
    // A negative index means that no copy was made, so the lists and the shown item stay as they
    // are.
    if (copy < 0)
        return;
    // `copy` is an index into the file, not a row of the list, so the copy is handed on by its own
    // unique ID.
    const int copyID = file->instances[copy].uniqueID;
    // Refills the list first, so that the copy has a row when the receiver of showItem acts on it.
    iplSelected();
    emit showItem(copyID);
}

void CIPLTree::delItem()
{
    PANEL_COMMAND_GUARD();
    const QList<int> rows = selectedItemRows();
    if (rows.isEmpty()) {
        editItemButton->setEnabled(false);
        copyItemButton->setEnabled(false);
        deleteItemButton->setEnabled(false);
        QMessageBox::warning(this, QString(), QStringLiteral("Please select the item(s) you wish to delete"),
                             QMessageBox::Ok);
        return;
    }
    // Placements are named by unique ID before anything is asked: the list may be refilled
    // while the question is open.
    QList<int> uniqueIDs;
    for (int row : rows)
        uniqueIDs.append(itemModel->rows[row].uniqueID);

    // A single placement is named in the question; several get a general question and a progress
    // window.
    if (uniqueIDs.size() == 1) {
        const QString text =
            QStringLiteral("Are you sure you want to delete ") + itemModel->rows[rows.first()].modelName + '?';
        if (QMessageBox::warning(this, QStringLiteral("Delete Items"), text, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes) {
            // Looked up after the answer and not before, so that no file pointer is held while the
            // message box runs its event loop.
            CIPLFile* file = gameData->findIPLByUniqueID(uniqueIDs.first());
            if (!file)
                return;
            file->deleteInstance(file->indexOf(uniqueIDs.first()));
        }
    } else if (QMessageBox::warning(this, QStringLiteral("Delete Items"),
                                    QStringLiteral("Are you sure you want to delete the currently selected Item "
                                                   "Placements?"),
                                    QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes) {
        UserFeedback::Progress progress(QStringLiteral("Deleting Item Placements"), 0, int(uniqueIDs.size()));
        for (int i = 0; i < uniqueIDs.size(); ++i) {
            if (!progress.step(QStringLiteral("Deleting Item Placements"), i))
                break; // what is deleted stays deleted; the rest stays
            // File and index are looked up anew in each turn, so they hold even if an earlier
            // deletion has shifted the placements behind it.
            if (CIPLFile* file = gameData->findIPLByUniqueID(uniqueIDs[i]))
                file->deleteInstance(file->indexOf(uniqueIDs[i]));
        }
    }
    // Also reached after a No or a cancelled run; the lists are then refilled from what is still
    // there.
    emit redraw();
    iplSelected();
}

// ---- File commands ----------------------------------------------------------------------

QString CIPLTree::confirmSelectedFile(const QString& missing, const QString& title, const QString& question)
{
    // An empty result tells the caller to stop, whether no file was selected, which is reported
    // here, or the user declined.
    const int row = selectedFileRow();
    if (row < 0) {
        QMessageBox::warning(this, QString(), missing, QMessageBox::Ok);
        return {};
    }
    const QString name = fileModel->rows[row].path;
    // Set before the question, so the file counts as the current one even if the answer is No.
    currentFile = name;
    // Closing the box with Escape counts as No, since that is its only declining button.
    if (QMessageBox::question(this, title, question + name + QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return {};
    return name;
}

void CIPLTree::saveFile()
{
    PANEL_COMMAND_GUARD();
    const QString name = confirmSelectedFile(QStringLiteral("Please select the IPL file you wish to save"),
                                             QStringLiteral("Save Changes"), QStringLiteral("Save changes to "));
    if (name.isEmpty())
        return;

    if (CIPLFile* file = fileOf(name)) {
        // The changed mark goes only after a successful save, so a failed one can be repeated and
        // the row stays red.
        if (file->save()) {
            file->clearModified();
        } else {
            QMessageBox::warning(this, QStringLiteral("Save Changes"),
                                 QStringLiteral("Could not save %1:\n%2\nThe changes are kept; the file stays marked "
                                                "as changed.")
                                     .arg(name, file->errorString()));
        }
        // Rows carry their file's flag by path, wherever a sort has put them.
        for (CFileTreeRow& r : fileModel->rows) {
            if (const CIPLFile* f = fileOf(r.path))
                r.modified = f->modified;
        }
    }
    // The flags were changed in place and not by a refill, so the list keeps its sort order and
    // selection.
    const QModelIndex current = fileView->currentIndex();
    const QModelIndexList selected = fileView->selectionModel()->selectedIndexes();
    const QModelIndex corner = selected.isEmpty() ? QModelIndex() : selected.first();
    // refresh() repaints the whole list whichever indexes it is given, so an invalid corner does
    // no harm.
    fileModel->refresh(corner, corner);
    fileView->setCurrentIndex(current);
}

QString CIPLTree::newFilePath(const QString& chosenName, QString* refusal) const
{
    // Cleaning turns separators into "/" and resolves "..", so a path cannot pass the folder test
    // below and still lead out of the folder. Lowering makes that test ignore case, and the
    // returned path is lower case as well.
    QString name = QDir::cleanPath(chosenName).toLower();
    // "data/maps/a.ipl" stays as it is, while "data/maps/a" becomes "data/maps/a.IPL".
    if (!name.contains(QLatin1String(".ipl")))
        name += QLatin1String(".IPL");
    const QDir root(gameData->rootFolder);
    // The root is tried as configured and with symbolic links resolved, because the file dialog
    // may return either form. canonicalPath() is empty for a folder that does not exist.
    for (const QString& rootPath : {QDir::cleanPath(root.absolutePath()), root.canonicalPath()}) {
        // The closing slash keeps a neighbour out: "/game2/a.ipl" does not start with "/game/".
        const QString prefix = rootPath.toLower() + '/';
        // An empty root would make the prefix "/" and let every absolute path through, hence the
        // first test. With the prefix "/game/", the name "/game/data/maps/a.ipl" gives
        // "data/maps/a.ipl"; the size test makes sure that something is left after the cut.
        if (!rootPath.isEmpty() && name.startsWith(prefix) && name.size() > prefix.size())
            return name.mid(prefix.size());
    }
    *refusal = QStringLiteral("New item placement files must lie inside the installation folder %1.")
                   .arg(QDir::toNativeSeparators(gameData->rootFolder));
    return {};
}

void CIPLTree::newFile()
{
    PANEL_COMMAND_GUARD();
    const QString start = platform::resolvePath(gameData->rootFolder, QStringLiteral("DATA/MAPS")) + '/';
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Please choose a name and location"),
                                                        start, QStringLiteral(".ipl"));
    // A cancelled dialog returns an empty string; a single character is turned away as well.
    if (chosen.size() <= 1)
        return;
    QString refusal;
    const QString path = newFilePath(chosen, &refusal);
    if (path.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("New File"), refusal);
        return;
    }
    // The installation refuses, and says why, a name it lists already or that exists on disk.
    if (!gameData->addIPL(path))
        return;
    refreshFileList();
    emit refreshList();

    // Counts on addIPL() putting the new file at the end of iplFiles. Its row is then found by
    // path, with the last row as the fallback.
    const int row = fileRowOf(gameData->iplFiles.last()->relativePath);
    const QModelIndex index = fileModel->scrollTo(row >= 0 ? row : int(fileModel->rows.size()) - 1);
    fileView->setCurrentIndex(index);
    fileView->scrollTo(index, QAbstractItemView::PositionAtTop);
    // Making a row current in code sends no clicked signal, so the placement list has to be filled
    // by hand.
    iplSelected();
}

void CIPLTree::delFile()
{
    PANEL_COMMAND_GUARD();
    const QString name = confirmSelectedFile(QStringLiteral("Please select the IPL file you wish to delete"),
                                             QStringLiteral("Delete File"),
                                             QStringLiteral("Are you sure you want to delete "));
    if (name.isEmpty())
        return;

    // The file is named by its path, so nothing here depends on its row, which the refill below
    // may change.
    gameData->removeIPL(name);
    refreshFileList();
    emit refreshList();
    emit redraw();

    // Emptied here because iplSelected() returns early for a removed file and would leave its
    // placements on show.
    itemModel->setRows({});
    itemView->setFocus();
    itemView->reset();
    // Waiting events run while m_busy is still set, so none of them can start another guarded
    // command. The buttons are switched off afterwards, which overrides whatever these events did
    // to them.
    QCoreApplication::processEvents();

    for (QPushButton* b : {editItemButton, copyItemButton, deleteItemButton, newItemButton, deleteFileButton,
                           saveFileButton})
        b->setEnabled(false);
    currentFile.clear();
    // -1 tells the receivers that no file is chosen any more.
    emit setContext(-1);
}

void CIPLTree::undoFile()
{
    PANEL_COMMAND_GUARD();
    // Unlike saving and deleting, undo asks nothing and stays silent when no file is selected.
    const int row = selectedFileRow();
    if (row < 0)
        return;
    currentFile = fileModel->rows[row].path;
    CIPLFile* file = fileOf(currentFile);
    if (!file)
        return;
    file->undo();
    emit redraw();
    // The placement rows are copies, so they have to be filled again from the restored file. This
    // also brings the file's changed flag up to date in the list.
    iplSelected();
    instClicked();
    // Comes after the two calls above, because both can switch buttons on. A click on a placement
    // enables them again.
    setItemButtons(false);
    currentFile.clear();
}

// ---- Search -----------------------------------------------------------------------------

void CIPLTree::findClicked()
{
    // The guard holds for as long as the finder is open. found() has none, so hits are still shown
    // during that time.
    PANEL_COMMAND_GUARD();
    // Lives for this one run, so the next search starts at the first file with an empty term.
    CIPLFinder finder(this, gameData);
    connect(&finder, &CIPLFinder::found, this, &CIPLTree::found);
    finder.exec();
}

void CIPLTree::found(int posx, int posy)
{
    // Both positions refer to the installation's lists and are checked before use; one that is out
    // of range leaves the selection alone.
    if (posx < 0 || posx >= gameData->iplFiles.size())
        return;
    const CIPLFile* file = gameData->iplFiles[posx];
    if (posy < 0 || posy >= file->instances.size())
        return;
    // Path and unique ID replace the positions, since a sorted list has its own order: file 3 may
    // well be shown in row 0.
    const QString name = file->relativePath;
    const int uniqueID = file->instances[posy].uniqueID;

    for (int row = 0; row < fileModel->rows.size(); ++row) {
        if (fileModel->rows[row].path != name)
            continue;
        const QModelIndex index = fileModel->scrollTo(row);
        fileView->setCurrentIndex(index);
        fileView->scrollTo(index, QAbstractItemView::PositionAtTop);
    }
    // Has to run between the two loops: it reads the file row just selected and fills the
    // placement list that the second loop searches.
    iplSelected();
    for (int row = 0; row < itemModel->rows.size(); ++row) {
        if (itemModel->rows[row].uniqueID != uniqueID)
            continue;
        const QModelIndex index = itemModel->scrollTo(row);
        itemView->setCurrentIndex(index);
        itemView->scrollTo(index, QAbstractItemView::PositionAtTop);
        // Selecting in code sends no clicked signal, so instClicked() does not run and the buttons
        // are switched on here.
        setItemButtons(true);
    }
}
