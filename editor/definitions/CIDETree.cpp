/*
 * Runs the definition panel: a list of files on top and, below it, two tabs with the standard and
 * the time-controlled definitions of the current file. ideSelected() is the hub: it refills both
 * lists from the current file and sets the file buttons, and most edits end by calling it. File
 * rows carry an index into gameData->ideFiles, and definition rows carry their place in the file,
 * so sorted rows still lead back to the data. refreshFileList() rebuilds the file rows and leaves
 * none current, so callers pick one again.
 */
#include "CIDETree.h"

#include "CIDEFinder.h"
#include "CIDEModel.h"
#include "CTree1.h"
#include "CTree2.h"
#include "IDEFileEdits.h"
#include "IDEView.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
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
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// Column 1 of a file row holds the path, the folder icon and the file's place in the list.
constexpr int kFileColumn = 1;
// The index into gameData->ideFiles is stored on the row because sorting moves rows, so a row's
// position says nothing about which file it shows.
constexpr int kFileIndexRole = Qt::UserRole + 1;

// Red marks a file with changes that have not been saved.
QIcon folderIcon(bool modified)
{
    return QIcon(modified ? QStringLiteral(":/images/folderred.png") : QStringLiteral(":/images/folder.png"));
}

} // namespace

CIDETree::CIDETree(QWidget* parent, CGameData* gameData)
    : QWidget(parent)
    , gameData(gameData)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);

    auto* fileButtons = new QWidget(this);
    auto* fileRow = new QHBoxLayout(fileButtons);
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(2); // five would cut the last button in the 305-pixel column
    newFileButton = addButton(fileButtons, tr("New File"), QStringLiteral("new"), tr("Create a new item definition file"));
    newFileButton->setObjectName(QStringLiteral("newFileButton"));
    connect(newFileButton, &QPushButton::clicked, this, &CIDETree::newFile);
    deleteFileButton = addButton(fileButtons, tr("Delete"), QStringLiteral("delete"),
                                 tr("Delete the currently selected item definition file"));
    deleteFileButton->setObjectName(QStringLiteral("deleteFileButton"));
    // Nothing is selected yet; ideSelected() enables the delete and save buttons once a file is
    // current.
    deleteFileButton->setEnabled(false);
    connect(deleteFileButton, &QPushButton::clicked, this, &CIDETree::delFile);
    saveFileButton = addButton(fileButtons, tr("Save"), QStringLiteral("filesave"),
                               tr("Save the currently selected item definition file"));
    saveFileButton->setObjectName(QStringLiteral("saveFileButton"));
    saveFileButton->setEnabled(false);
    connect(saveFileButton, &QPushButton::clicked, this, &CIDETree::saveFile);
    QPushButton* findButton = addButton(fileButtons, tr("Find Object"), QStringLiteral("find"),
                                        tr("Search for a specific object instance"));
    findButton->setObjectName(QStringLiteral("findObjectButton"));
    connect(findButton, &QPushButton::clicked, this, &CIDETree::findClicked);
    fileRow->addStretch(1);
    layout->addWidget(fileButtons);

    fileList = new CTree1(this);
    fileList->setObjectName(QStringLiteral("fileList"));
    fileList->setColumnCount(2);
    fileList->setColumnHidden(0, true);
    // Enabling sorting sorts at once by the indicator, so it first points at hidden column 0. That
    // column has no text, which leaves the rows in the order of gameData->ideFiles until the user
    // clicks the header.
    fileList->header()->setSortIndicator(0, Qt::AscendingOrder);
    fileList->setSortingEnabled(true);
    fileList->setHeaderLabels({QStringLiteral(" "), tr("Filename")});
    // The first click on the column sorts it descending, the next one reverses it.
    fileList->headerItem()->setData(kFileColumn, Qt::InitialSortOrderRole, int(Qt::DescendingOrder));
    fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The lists follow a press, not a change of the current row. Code that moves the current row
    // itself must call ideSelected() when the lists should be refilled.
    connect(fileList, &CTree1::itemPressed, this, &CIDETree::ideSelected);
    connect(fileList, &CTree1::pdelete, this, &CIDETree::delFile);
    connect(fileList, &CTree1::pnew, this, &CIDETree::newFile);
    connect(fileList, &CTree1::psave, this, &CIDETree::saveFile);
    layout->addWidget(fileList);

    auto* itemButtons = new QWidget(this);
    auto* itemRow = new QHBoxLayout(itemButtons);
    itemRow->setContentsMargins(0, 0, 0, 0);
    itemRow->setSpacing(2);
    newItemButton = addButton(itemButtons, tr("New Item"), QStringLiteral("new"), tr("Create a new object instance"));
    newItemButton->setObjectName(QStringLiteral("newItemButton"));
    connect(newItemButton, &QPushButton::clicked, this, &CIDETree::newItem);
    editItemButton = addButton(itemButtons, tr("Edit Item"), QStringLiteral("edit"),
                               tr("Edit the currently selected object instance"));
    editItemButton->setObjectName(QStringLiteral("editItemButton"));
    connect(editItemButton, &QPushButton::clicked, this, &CIDETree::editItem);
    deleteItemButton = addButton(itemButtons, tr("Delete Item"), QStringLiteral("delete"),
                                 tr("Delete the currently selected object instance(s)"));
    deleteItemButton->setObjectName(QStringLiteral("deleteItemButton"));
    connect(deleteItemButton, &QPushButton::clicked, this, &CIDETree::delItem);
    itemRow->addStretch(1);
    newItemButton->setEnabled(false);
    editItemButton->setEnabled(false);
    deleteItemButton->setEnabled(false);
    layout->addWidget(itemButtons);

    // The tab widget must exist before addList(), which adds its list to it. The order of the two
    // calls fixes tab 0 as standard and tab 1 as time-controlled, and currentList() and found()
    // rely on that.
    listTabs = new QTabWidget(this);
    listTabs->setObjectName(QStringLiteral("listTabs"));
    layout->addWidget(listTabs);
    objsList = addList(objsModel, tr("Standard Objects"));
    objsList->setObjectName(QStringLiteral("objsList"));
    tobjList = addList(tobjModel, tr("Time Controlled Objects"));
    tobjList->setObjectName(QStringLiteral("tobjList"));

    // Comes last because it needs the finished file list.
    refreshFileList();
}

// The icon argument is a bare name: "new" loads ":/images/new.png". The row widget must already
// have its layout, since the button is added to it here.
QPushButton* CIDETree::addButton(QWidget* row, const QString& text, const QString& icon, const QString& tip)
{
    auto* button = new QPushButton(QIcon(QStringLiteral(":/images/%1.png").arg(icon)), text, row);
    // Four buttons with icons fit the panel column's width whole only with narrow padding.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 2px; }"));
    button->setToolTip(tip);
    button->setStatusTip(tip);
    // Taken after the style sheet is set, so that the size hint includes the narrow padding; the
    // button then cannot grow past its content.
    button->setMaximumSize(button->sizeHint());
    row->layout()->addWidget(button);
    return button;
}

// Builds one definition list with its model and wires it to the shared slots. The model comes back
// through the reference, so the caller's member is set before the list is used. Both lists use the
// same slots, which ask currentList() or the selection which list is meant.
CTree2* CIDETree::addList(CIDEModel*& model, const QString& title)
{
    auto* list = new CTree2(this);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(list, &CTree2::doubleClicked, this, &CIDETree::editItem);
    connect(list, &CTree2::clicked, this, &CIDETree::objSelected);
    connect(list, &CTree2::pressed, this, &CIDETree::objRightClick);
    connect(list, &CTree2::pnew, this, &CIDETree::newItem);
    connect(list, &CTree2::pedit, this, &CIDETree::editItem);
    connect(list, &CTree2::pdelete, this, &CIDETree::delItem);
    // The list is the model's parent, so the model is deleted with it.
    model = new CIDEModel(list);
    list->setModel(model);
    list->setColumnHidden(0, true);
    // A reset (refill or sort) rebuilds the header's sections; column 0 stays out of sight.
    connect(model, &CIDEModel::modelReset, list, [list] { list->setColumnHidden(0, true); });
    listTabs->addTab(list, title);
    return list;
}

// Turns a file row into its file through the stored index. Gives null for no item, for a row
// without an index and for an index outside the list, so callers test the result instead of the
// index.
CIDEFile* CIDETree::fileOf(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    bool ok = false;
    const int index = item->data(kFileColumn, kFileIndexRole).toInt(&ok);
    if (!ok || index < 0 || index >= gameData->ideFiles.size())
        return nullptr;
    return gameData->ideFiles[index];
}

// Compares the stored index, not the row number, since the two differ once the list is sorted by
// path. Gives null when no row carries the index, which makeCurrent() accepts.
QTreeWidgetItem* CIDETree::itemOf(int fileIndex) const
{
    for (int row = 0; row < fileList->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = fileList->topLevelItem(row);
        if (item->data(kFileColumn, kFileIndexRole).toInt() == fileIndex)
            return item;
    }
    return nullptr;
}

// Makes a row current and scrolls it into view; null is ignored, so the result of itemOf() can be
// passed straight in. The definition lists are not refilled here.
void CIDETree::makeCurrent(QTreeWidgetItem* item)
{
    if (!item)
        return;
    fileList->setCurrentItem(item);
    fileList->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void CIDETree::showFileIcon(QTreeWidgetItem* item)
{
    if (const CIDEFile* file = fileOf(item))
        item->setIcon(kFileColumn, folderIcon(file->modified));
}

CTree2* CIDETree::currentList() const
{
    return listTabs->currentIndex() == 0 ? objsList : tobjList;
}

void CIDETree::refreshFileList()
{
    // Filled unsorted, so that each row sits where it was added; the list's own sort order
    // (by path, when the user picked one) is applied once at the end.
    fileList->setSortingEnabled(false);
    // Destroys every row item. Pointers to items taken earlier are dead after this, which is why
    // callers save the path or the file index first and look the row up again.
    fileList->clear();
    for (int i = 0; i < gameData->ideFiles.size(); ++i) {
        auto* item = new QTreeWidgetItem(fileList);
        item->setText(kFileColumn, gameData->ideFiles[i]->relativePath);
        item->setData(kFileColumn, kFileIndexRole, i);
        showFileIcon(item);
    }
    // Removed files keep a hidden row, so rows and files stay one to one.
    for (int row = 0; row < fileList->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = fileList->topLevelItem(row);
        const CIDEFile* file = fileOf(item);
        item->setHidden(file && file->removed);
    }
    fileList->setSortingEnabled(true);
    // Leaves no file current, so the caller must choose one before the slots that act on the
    // current file can work.
    fileList->setCurrentItem(nullptr);
}

// Refills both definition lists from the current file and enables the file buttons. Without a
// current file it disables those buttons and returns, leaving the lists as they are, so a caller
// that wants them empty must clear them itself.
void CIDETree::ideSelected()
{
    CTree2* notedList = currentList();
    const QModelIndex noted = notedList->currentIndex();
    // Kept as plain numbers because the refill resets the model, after which the index itself is
    // no longer valid.
    const int notedRow = noted.row();
    const int notedColumn = noted.column();

    QTreeWidgetItem* item = fileList->currentItem();
    if (!item) {
        deleteFileButton->setEnabled(false);
        newItemButton->setEnabled(false);
        saveFileButton->setEnabled(false);
        return;
    }
    makeCurrent(item);
    const CIDEFile* file = fileOf(item);
    if (!file)
        return;
    deleteFileButton->setEnabled(true);
    newItemButton->setEnabled(true);
    saveFileButton->setEnabled(true);

    // Qt 6 views ignore being handed the model they already show, so the refill is a reset.
    QList<CIDEModelRow> standard;
    QList<CIDEModelRow> timed;
    for (int i = 0; i < file->definitions.size(); ++i) {
        const CIDEObject& definition = file->definitions[i];
        CIDEModelRow row = CIDEModelRow::fromDefinition(definition);
        // Splitting the file over two lists makes row numbers differ from places in the file. For
        // a standard, a timed and a standard definition, the standard list has rows 0 and 1 with
        // places 0 and 2, and the timed list has row 0 with place 1.
        row.definitionIndex = i;
        (definition.isTimeControlled() ? timed : standard).append(row);
    }
    objsModel->setRows(standard);
    tobjModel->setRows(timed);

    // The place is restored, not the definition: after row 3 is deleted, whatever moved up into
    // row 3 becomes current. If the list is now too short, index() gives an invalid index and
    // nothing is made current.
    if (notedRow >= 0) {
        const QModelIndex again = notedList->model()->index(notedRow, notedColumn);
        if (again.isValid())
            notedList->setCurrentIndex(again);
    }

    // Icons catch up with edits made since the list was filled.
    for (int row = 0; row < fileList->topLevelItemCount(); ++row)
        showFileIcon(fileList->topLevelItem(row));
}

void CIDETree::newFile()
{
    const QString start = platform::resolvePath(gameData->rootFolder, QStringLiteral("DATA/MAPS")) + '/';
    const QString chosen =
        QFileDialog::getSaveFileName(this, tr("Please choose a name and location"), start, QStringLiteral(".ide"));
    // A cancelled dialog returns an empty name.
    if (chosen.size() <= 1)
        return;

    QString refusal;
    const QString path = newFilePath(chosen, &refusal);
    if (path.isEmpty()) {
        QMessageBox::warning(this, tr("New File"), refusal);
        return;
    }
    // The installation refuses, and says why, a name it lists already or that exists on disk.
    if (!gameData->addIDE(path))
        return;
    // The index of the new file is taken as the last in gameData->ideFiles, so this relies on
    // addIDE() appending. The rebuild must come first, because itemOf() can find the row only
    // after it exists.
    refreshFileList();
    makeCurrent(itemOf(int(gameData->ideFiles.size()) - 1));
    ideSelected();
}

// The chosen file's path as the dat file names it: relative to the installation, in lower
// case apart from "DATA\MAPS", with backslashes and an ".ide" extension. Empty, with the
// reason, when the name lies outside the installation.
QString CIDETree::newFilePath(const QString& chosenName, QString* refusal) const
{
    // Cleaning resolves ".." parts before the prefix test, so a path that climbs out of the folder
    // does not pass as inside it. Lower case makes the comparison ignore case. With root
    // "C:/Game", "C:/Game/Data/Maps/New" becomes "c:/game/data/maps/new.ide", then
    // "data/maps/new.ide" and at last "DATA\MAPS\new.ide".
    QString name = QDir::cleanPath(chosenName).toLower();
    if (!name.contains(QLatin1String(".ide")))
        name += QLatin1String(".ide");

    QString relative;
    const QDir root(gameData->rootFolder);
    // The root is tried as written and with symbolic links resolved, because the dialog may return
    // either form. canonicalPath() is empty for a folder that does not exist; the test for an
    // empty root keeps the prefix from shrinking to "/", which would match every absolute Unix
    // path.
    for (const QString& rootPath : {QDir::cleanPath(root.absolutePath()), root.canonicalPath()}) {
        // The closing slash keeps a neighbour such as "c:/game2" from matching the root "c:/game".
        const QString prefix = rootPath.toLower() + '/';
        if (!rootPath.isEmpty() && name.startsWith(prefix)) {
            relative = name.mid(prefix.size());
            break;
        }
    }
    if (relative.isEmpty()) {
        *refusal = tr("New item definition files must lie inside the installation folder %1.")
                       .arg(QDir::toNativeSeparators(gameData->rootFolder));
        return {};
    }
    relative.replace('/', '\\');
    relative.replace(QLatin1String("data\\maps"), QLatin1String("DATA\\MAPS"));
    return relative;
}

void CIDETree::delFile()
{
    QTreeWidgetItem* item = fileList->currentItem();
    if (!item) {
        deleteFileButton->setEnabled(false);
        newItemButton->setEnabled(false);
        QMessageBox::warning(this, QString(), tr("Please select the IDE File you wish to delete"), QMessageBox::Ok);
        return;
    }
    // Copied before refreshFileList() destroys the item.
    const QString path = item->text(kFileColumn);
    makeCurrent(item);
    if (QMessageBox::question(this, tr("Delete File"), tr("Are you sure you want to delete %1?").arg(path),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No) {
        return;
    }
    gameData->removeIDE(path);
    refreshFileList();

    // Emptied by hand because ideSelected() leaves the lists alone when no file is current, and
    // they would go on showing the deleted file's definitions.
    objsModel->setRows({});
    objsList->setFocus();
    tobjModel->setRows({});
    tobjList->setFocus();
    QCoreApplication::processEvents();
    ideSelected();
}

void CIDETree::saveFile()
{
    QTreeWidgetItem* item = fileList->currentItem();
    if (!item) {
        deleteFileButton->setEnabled(false);
        saveFileButton->setEnabled(false);
        newItemButton->setEnabled(false);
        QMessageBox::warning(this, QString(), tr("Please select the IDE File you wish to save"), QMessageBox::Ok);
        return;
    }
    const QString path = item->text(kFileColumn);
    if (QMessageBox::question(this, tr("Save Changes"), tr("Save changes to %1?").arg(path),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No) {
        return;
    }
    // Read while the item still exists; after the rebuild, itemOf() uses it to find the same
    // file's new row.
    const int fileIndex = item->data(kFileColumn, kFileIndexRole).toInt();
    if (CIDEFile* file = fileOf(item)) {
        QString why;
        if (!idefileedits::save(*file, &why)) {
            QMessageBox::warning(this, tr("Save Changes"),
                                 tr("Could not save %1:\n%2\nThe changes are kept; the file stays marked as changed.")
                                     .arg(path, why));
        }
    }
    // Runs after a failed save too, so the folder icon shows the file's modified flag either way.
    // The definition lists are not refilled and keep their rows.
    refreshFileList();
    makeCurrent(itemOf(fileIndex));
}

// Shows a search hit: selects its file, switches to the tab that holds the definition, then makes
// its row current. Both indexes refer to gameData's lists and are checked, so values out of range
// end the slot early.
void CIDETree::found(int fileIndex, int objectIndex)
{
    std::printf("%d %d\n", fileIndex, objectIndex);
    std::fflush(stdout);
    if (fileIndex < 0 || fileIndex >= gameData->ideFiles.size())
        return;
    if (QTreeWidgetItem* item = itemOf(fileIndex)) {
        makeCurrent(item);
        ideSelected();
    }
    std::printf("List Refreshed\n");
    std::fflush(stdout);

    const CIDEFile* file = gameData->ideFiles[fileIndex];
    if (objectIndex < 0 || objectIndex >= file->definitions.size())
        return;
    const CIDEObject& definition = file->definitions[objectIndex];
    const int tab = definition.isTimeControlled() ? 1 : 0;
    CTree2* list = tab == 0 ? objsList : tobjList;
    CIDEModel* model = tab == 0 ? objsModel : tobjModel;
    listTabs->setCurrentIndex(tab);
    ideSelected();
    // The hit's index counts all definitions of the file, while a model holds one kind only, so
    // the row is looked up by object ID.
    for (int row = 0; row < model->rows.size(); ++row) {
        if (model->rows[row].id != definition.objectID)
            continue;
        const QModelIndex index = model->scrollTo(row);
        listTabs->setCurrentIndex(tab);
        list->setCurrentIndex(index);
        list->scrollTo(index, QAbstractItemView::PositionAtTop);
        // Set here because making a row current from code emits no click, so objSelected() does
        // not run.
        editItemButton->setEnabled(true);
        deleteItemButton->setEnabled(true);
    }
}

void CIDETree::objSelected()
{
    CTree2* list = currentList();
    const QModelIndex current = list->currentIndex();
    // Four columns, so four indexes per selected row.
    if (list->selectionModel()->selectedIndexes().size() <= 4)
        list->setCurrentIndex(current);
    // An invalid index has row -1, so both buttons go off when the list has no current row.
    editItemButton->setEnabled(current.row() >= 0);
    deleteItemButton->setEnabled(current.row() >= 0);
}

void CIDETree::objRightClick(const QModelIndex&)
{
    // Connected to the press signal, so a right-button press updates the selection and buttons as
    // a click does.
    objSelected();
}

void CIDETree::findClicked()
{
    // The dialog lives on the stack while exec() runs its own event loop. Each hit reaches found()
    // directly, so the panel follows along while the dialog stays open, and the connection ends
    // with the dialog.
    CIDEFinder finder(this, gameData);
    connect(&finder, &CIDEFinder::found, this, &CIDETree::found);
    finder.exec();
}

// Creates an editor for an object ID without showing it, so that the caller can connect more
// signals first, as newItem() does. When the editor reports closeMe, the lists are refilled and
// pick up its changes.
IDEView* CIDETree::openEditor(int objectID)
{
    auto* view = new IDEView(this, gameData, objectID);
    connect(view, &IDEView::closeMe, this, &CIDETree::ideSelected);
    connect(view, &IDEView::addItem, this, &CIDETree::addItem);
    return view;
}

QList<int> CIDETree::selectedRows(CTree2* list) const
{
    // The selection holds one index per cell, so a row turns up several times and is kept once.
    // The result follows the selection's order and is not sorted.
    QList<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
        if (!rows.contains(index.row()))
            rows.append(index.row());
    }
    return rows;
}

void CIDETree::warn(const QString& text)
{
    QMessageBox::warning(this, QString(), text, QMessageBox::Ok);
}

void CIDETree::editItem()
{
    CTree2* list = currentList();
    const CIDEModel* model = list == objsList ? objsModel : tobjModel;
    const QList<int> rows = selectedRows(list);
    // With several rows selected, the first in the selection's order is edited. The ID is handed
    // on, not the row, because rows change place when the lists are refilled or sorted.
    if (rows.isEmpty() || rows.first() >= model->rows.size()) {
        warn(tr("Please select the item you wish to edit"));
        return;
    }
    const int objectID = model->rows[rows.first()].id;
    if (list == objsList) {
        std::fprintf(stderr, "%d\n", objectID);
        std::fflush(stderr);
    }
    openEditor(objectID)->show();
}

void CIDETree::showIDE(int objectID)
{
    // Opens the editor by ID alone; the current file and the selection stay as they are.
    openEditor(objectID)->show();
}

void CIDETree::newItem()
{
    QTreeWidgetItem* item = fileList->currentItem();
    if (!item) {
        warn(tr("Please select the IDE file you wish to add the new object to"));
        return;
    }
    // One past the highest object ID anywhere, removed files included.
    qint32 highest = -1;
    for (const CIDEFile* file : gameData->ideFiles) {
        for (const CIDEObject& definition : file->definitions)
            highest = std::max(highest, definition.objectID);
    }
    // Starting from -1, an installation without definitions gets ID 0; with a highest ID of 400
    // the new one is 401.
    const qint32 objectID = highest + 1;
    makeCurrent(item);
    CIDEFile* file = fileOf(item);
    // The definition joins the file before its editor opens, since the editor is given just the
    // ID. Cancelling therefore has to take it out again.
    if (!file || !file->addObject(objectID))
        return;
    IDEView* view = openEditor(objectID);
    // Connected for new items only. openEditor() leaves it out, so cancelling the edit of an
    // existing definition does not delete that definition.
    connect(view, &IDEView::cancelled, this, &CIDETree::cancelled);
    view->show();
}

void CIDETree::cancelled()
{
    // The editor knows its file and finds its definition again by object ID, whatever file is
    // selected now and whatever was added to the file since.
    if (auto* view = qobject_cast<IDEView*>(sender())) {
        // A negative result means the definition is no longer there, and nothing is deleted.
        const int index = view->resolveDefinition();
        if (view->ideFile && index >= 0)
            view->ideFile->deleteObjectAt(index);
        // Returns even when nothing was deleted, so the fallback below cannot remove some other
        // definition on an editor's behalf.
        return;
    }
    // Reached when the sender is not an editor, for example on a direct call. The last definition
    // of the current file is then taken as the one to drop.
    QTreeWidgetItem* item = fileList->currentItem();
    if (!item)
        return;
    makeCurrent(item);
    CIDEFile* file = fileOf(item);
    if (file && !file->definitions.isEmpty())
        file->removeLast();
}

void CIDETree::delItem()
{
    QTreeWidgetItem* item = fileList->currentItem();
    std::printf("%p\n", static_cast<void*>(item));
    std::fflush(stdout);
    if (!item) {
        deleteFileButton->setEnabled(false);
        saveFileButton->setEnabled(false);
        newItemButton->setEnabled(false);
        warn(tr("Please select the object(s) you wish to delete"));
        return;
    }
    makeCurrent(item);
    CIDEFile* file = fileOf(item);
    if (!file)
        return;
    CTree2* list = currentList();
    const CIDEModel* model = list == objsList ? objsModel : tobjModel;
    // Rows past the end of the model are dropped before anything indexes the model with them.
    QList<int> rows = selectedRows(list);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [model](int row) { return row >= model->rows.size(); }),
               rows.end());
    if (rows.isEmpty()) {
        warn(tr("Please select the object(s) you wish to delete"));
    } else {
        // A single row is named by its model; for more, the wording depends on which list is
        // showing.
        const QString question =
            rows.size() == 1 ? tr("Are you sure you want to delete %1?").arg(model->rows[rows.first()].modelName)
            : list == objsList ? tr("Are you sure you want to delete the currently selected Object Instances?")
                               : tr("Are you sure you want to delete the currently selected Time Controlled Objects?");
        if (QMessageBox::warning(this, tr("Delete Items"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton)
            == QMessageBox::Yes) {
            // Each row names its own definition, also where two share an object ID; the highest
            // places go first so that the others stay where the rows say.
            QList<QPair<int, qint32>> targets;
            for (int row : rows)
                targets.append({model->rows[row].definitionIndex, model->rows[row].id});
            // For places 2 and 5, 5 goes first and 2 still holds; the other way round, the second
            // target would have moved to 4.
            std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (const auto& [index, objectID] : targets) {
                if (list == objsList) {
                    std::fprintf(stderr, "%d\n", objectID);
                    std::fflush(stderr);
                }
                // The place counts only if it still holds the expected ID, since the file may have
                // changed after the list was filled. Otherwise the definition is deleted by ID.
                if (index >= 0 && index < file->definitions.size() && file->definitions[index].objectID == objectID)
                    file->deleteObjectAt(index);
                else
                    file->deleteObject(objectID);
            }
        }
    }
    // The places stored in the remaining rows are out of date after a deletion, so the lists must
    // be refilled before the next edit. This also runs when the user answers No.
    ideSelected();
}
