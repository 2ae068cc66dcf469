// The archive window: its layout, the archive and entry listings, the chooser row and search.
#include "CIMGTool.h"

#include "CIMGFinder.h"
#include "CIMGTree.h"
#include "CIMGTreeView.h"

#include "editor/data/CGameData.h"
#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void initImgToolIcons()
{
    // Qt needs this call when a resource is linked in from a static library; without it the icons
    // could not be found.
    Q_INIT_RESOURCE(imgtool_icons);
}

namespace {

// Shown whenever no archive is listed: at the start and after fileClose.
const QString ReadyLabel = QStringLiteral("<font color='dark blue'>Image Archive: Ready.</font>");

// Callers can loop over the result without testing for null. The empty list is static because a
// reference to it is returned.
const QVector<CIMG*>& openArchives(const CGameData* data)
{
    static const QVector<CIMG*> none;
    return data && data->archives ? data->archives->archives : none;
}

QString typeText(const QString& name)
{
    // Later tests win: x.dff.txd is a texture dictionary.
    const QString lower = name.toLower();
    // The tests look for the text anywhere in the name, like the Show filter in FileList, so
    // "car.dff.bak" counts as a model too.
    QString type = QStringLiteral("Unknown");
    if (lower.contains(QLatin1String(".dff")))
        type = QStringLiteral("3D Model");
    if (lower.contains(QLatin1String(".txd")))
        type = QStringLiteral("Texture Dictionary");
    if (lower.contains(QLatin1String(".col")))
        type = QStringLiteral("Collision File");
    if (lower.contains(QLatin1String(".ipl")))
        type = QStringLiteral("Binary IPL File");
    return type;
}

} // namespace

// Builds the window either for managing archives or, with `chooser` equal to 1, with an added row
// for picking one entry name. `data` may be null; the archive list is then empty and New stays
// disabled.
CIMGTool::CIMGTool(QWidget* parent, CGameData* data, int chooser)
    : QMainWindow(parent)
    , gameData(data)
{
    initImgToolIcons();
    setMinimumSize(660, 440);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(3);
    column->setContentsMargins(2, 2, 2, 2);
    setCentralWidget(central);

    auto* lists = new QWidget(central);
    auto* listsLayout = new QHBoxLayout(lists);
    listsLayout->setContentsMargins(0, 0, 0, 0);

    archiveList = new QTreeWidget(lists);
    archiveList->setColumnCount(1);
    archiveList->setHeaderLabels({QStringLiteral("Archive Name")});
    archiveList->setMaximumSize(170, 2048);
    // Created without a parent; adding it to the layout makes `lists` its parent. The destructor
    // still deletes it by hand to control the order.
    entryView = new CIMGTreeView(nullptr);
    listsLayout->addWidget(archiveList);
    listsLayout->addWidget(entryView);

    archiveLabel = new QLabel(ReadyLabel, central);
    archiveLabel->setMaximumSize(400, 25);
    column->addWidget(archiveLabel);
    column->addWidget(lists);

    entryModel = new CIMGTree(nullptr);
    entryView->setModel(entryModel);
    statusBar();

    QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("File"));
    QMenu* editMenu = menuBar()->addMenu(QStringLiteral("Edit"));
    QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("View"));
    m_toolBar = addToolBar(QStringLiteral("Tools"));

    auto makeAction = [this](const QString& text, const char* icon, const QString& tip) {
        auto* action = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, this) : new QAction(text, this);
        action->setToolTip(tip);
        action->setStatusTip(tip);
        return action;
    };
    // Adds the shortcut, the starting state and the slot to makeAction. A null `key` or `icon`
    // leaves that part out. Commands that need an archive or an entry start disabled and are
    // enabled by fileSelected, FileList or objRightClick.
    auto command = [&](const QString& text, const char* icon, const QString& tip, const char* key, bool enabled,
                       void (CIMGTool::*slot)()) {
        QAction* action = makeAction(text, icon, tip);
        if (key)
            action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QAction* newAction = command(QStringLiteral("New..."), ":/images/fileopen.png", QStringLiteral("Create New Archive"),
                                 "Ctrl+N", data && data->gameKind == 3, &CIMGTool::newFile);
    closeAction = command(QStringLiteral("Close"), nullptr, QStringLiteral("Close Image Archive"), nullptr, false,
                          &CIMGTool::fileClose);
    importAction = command(QStringLiteral("Import File(s)"), ":/images/import.png",
                           QStringLiteral("Add Files to the Archive"), "Ctrl+A", false, &CIMGTool::addFile);
    extractAction = command(QStringLiteral("Extract File(s)"), ":/images/export.png",
                            QStringLiteral("Extract Files from the Archive"), "Ctrl+E", false, &CIMGTool::extractFile);
    // No key of its own: Ctrl+E belongs to extraction.
    previewAction = command(QStringLiteral("Preview File"), ":/images/preview.png",
                            QStringLiteral("Preview Currently Selected File"), nullptr, false, &CIMGTool::preview);
    rebuildAction = command(QStringLiteral("Rebuild Archive"), ":/images/rebuild.png", QStringLiteral("Rebuild Archive"),
                            "Ctrl+R", false, &CIMGTool::rebuild);
    QAction* exitAction = makeAction(QStringLiteral("Exit"), nullptr, QStringLiteral("Close Dialog"));
    exitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    deleteAction = command(QStringLiteral("Delete Item(s)"), ":/images/delete.png",
                           QStringLiteral("Delete the currently selected items"), nullptr, false, &CIMGTool::delFile);
    QAction* findAction = command(QStringLiteral("Find File"), ":/images/find.png", QStringLiteral("Search for item"),
                                  nullptr, true, &CIMGTool::findClicked);

    everythingAction = makeAction(QStringLiteral("Everything"), nullptr, QStringLiteral("Show all files"));
    everythingAction->setStatusTip(QStringLiteral("Show All Files"));
    onlyDFFAction = makeAction(QStringLiteral("Only 3D Models"), nullptr,
                               QStringLiteral("Only show files with the .dff extension"));
    onlyTXDAction = makeAction(QStringLiteral("Only Texture Dictionary Files"), nullptr,
                               QStringLiteral("Only show files with the .txd extension"));
    onlyCOLAction = makeAction(QStringLiteral("Only Collision Files"), nullptr,
                               QStringLiteral("Only show files with the .col extension"));
    onlyIPLAction = makeAction(QStringLiteral("Only Binary IPL Files"), nullptr,
                               QStringLiteral("Only show files with the .ipl extension"));
    auto* showGroup = new QActionGroup(this);
    // Exactly one filter is checked at a time, which is why FileList can test them in turn and
    // treat none of the four as "everything".
    showGroup->setExclusive(true);
    for (QAction* a : {everythingAction, onlyDFFAction, onlyTXDAction, onlyCOLAction, onlyIPLAction}) {
        a->setCheckable(true);
        showGroup->addAction(a);
    }
    everythingAction->setChecked(true);
    // Choosing a filter lists the current archive again; with no archive shown FileList returns at
    // once.
    connect(showGroup, &QActionGroup::triggered, this, &CIMGTool::FileList);

    fileMenu->addAction(newAction);
    fileMenu->addAction(closeAction);
    fileMenu->addSeparator();
    fileMenu->addAction(importAction);
    fileMenu->addAction(extractAction);
    fileMenu->addAction(rebuildAction);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    editMenu->addAction(deleteAction);
    editMenu->addAction(findAction);

    viewMenu->addAction(previewAction);
    QMenu* showMenu = viewMenu->addMenu(QStringLiteral("Show"));
    showMenu->addActions({everythingAction, onlyDFFAction, onlyTXDAction, onlyCOLAction, onlyIPLAction});

    m_toolBar->addActions({newAction, importAction, extractAction, previewAction, rebuildAction, deleteAction, findAction});

    // Both exist in either mode so the slots can use them; only the chooser shows them.
    okButton = new QPushButton(this);
    okButton->hide();
    chooserName = new QLineEdit(this);
    chooserName->hide();
    if (chooser == 1) {
        auto* row = new QWidget(central);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addStretch(1);
        chooserName->setParent(row);
        chooserName->setMinimumSize(150, 23);
        // Needed after setParent, which leaves a widget hidden, and the field was hidden above as
        // well.
        chooserName->show();
        rowLayout->addWidget(chooserName);
        okButton->setParent(row);
        okButton->setMaximumSize(80, 23);
        okButton->setText(QStringLiteral("&OK"));
        // Stays disabled until objRightClick sees a selected entry whose name has the wanted
        // extension.
        okButton->setEnabled(false);
        okButton->show();
        rowLayout->addWidget(okButton);
        auto* cancelButton = new QPushButton(QStringLiteral("&Cancel"), row);
        cancelButton->setMaximumSize(80, 23);
        rowLayout->addWidget(cancelButton);
        column->addWidget(row);
        // The buttons only emit the window's own signals. Whoever embeds the chooser connects
        // them, as the definition editor does with its dialog.
        connect(cancelButton, &QPushButton::clicked, this, &CIMGTool::reject);
        connect(okButton, &QPushButton::clicked, this, &CIMGTool::accept);
    }

    countLabel = new QLabel(QString(), this);
    statusBar()->addPermanentWidget(countLabel, 0);
    statusBar()->showMessage(QStringLiteral("Ready."));

    connect(archiveList, &QTreeWidget::itemClicked, this, &CIMGTool::itemClicked);
    connect(entryView, &CIMGTreeView::padd, this, &CIMGTool::addFile);
    connect(entryView, &CIMGTreeView::pdelete, this, &CIMGTool::delFile);
    connect(entryView, &CIMGTreeView::pextract, this, &CIMGTool::extractFile);
    connect(entryView, &CIMGTreeView::prename, this, &CIMGTool::rename);
    connect(entryView, &CIMGTreeView::ppreview, this, &CIMGTool::preview);
    // This signal comes for any mouse button, so objRightClick handles every press on an entry and
    // not just the right one.
    connect(entryView, &QAbstractItemView::pressed, this, &CIMGTool::objRightClick);
    connect(entryView, &QAbstractItemView::doubleClicked, this, &CIMGTool::preview);
    // Pressing an archive enables import and rebuild; the click that completes on release lists
    // its entries through itemClicked.
    connect(archiveList, &QTreeWidget::itemPressed, this, &CIMGTool::fileSelected);

    displayFiles();
}

CIMGTool::~CIMGTool()
{
    // The view goes first, with the window's children, so it never shows a deleted model.
    delete entryView;
    entryView = nullptr;
    delete entryModel;
}

// Keeps row i of the list standing for archive i, which itemClicked depends on when it turns a row
// into an archive.
void CIMGTool::displayFiles()
{
    // The items are updated in place rather than rebuilt: a refill may run while the list is
    // still handling a click on one of them.
    const QVector<CIMG*>& archives = openArchives(gameData);
    const int count = int(archives.size());
    // Surplus rows go from the end: with three rows and two archives the third is deleted, and the
    // others get their text and icon anew below.
    while (archiveList->topLevelItemCount() > count)
        delete archiveList->takeTopLevelItem(archiveList->topLevelItemCount() - 1);
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = archiveList->topLevelItem(i);
        if (!item)
            item = new QTreeWidgetItem(archiveList);
        item->setText(0, QFileInfo(archives[i]->path).fileName());
        item->setIcon(0, QIcon(archives[i]->modified ? QStringLiteral(":/images/folderred.png")
                                                     : QStringLiteral(":/images/folder.png")));
    }
}

void CIMGTool::itemClicked(QTreeWidgetItem* item, int)
{
    if (!item || m_busy)
        return;
    const int index = archiveList->indexOfTopLevelItem(item);
    const QVector<CIMG*>& archives = openArchives(gameData);
    // The row is checked against the archives as they are now, since the list may not have been
    // refreshed after one was removed.
    if (index < 0 || index >= archives.size())
        return;
    currentArchive = archives[index];
    FileList();
}

void CIMGTool::fileSelected()
{
    const bool current = archiveList->currentItem() != nullptr;
    importAction->setEnabled(current);
    rebuildAction->setEnabled(current);
}

// Shows currentArchive: its label, the entries that pass the filter, their count and the archive
// version. It reads everything afresh, so it also serves as the refresh after the archive or the
// filter has changed.
void CIMGTool::FileList()
{
    if (!currentArchive)
        return;
    const QString archiveName = QFileInfo(currentArchive->path).fileName();
    QString label = "<font color='dark blue'>Image Archive: " + archiveName + "</font>";
    if (currentArchive->modified)
        label += QStringLiteral("<font color='red'>   --  Please Rebuild Archive!</font>");
    archiveLabel->setText(label);

    // Left empty for "Everything", which turns the name test in the loop off.
    QString only;
    if (onlyDFFAction->isChecked())
        only = QStringLiteral(".dff");
    else if (onlyTXDAction->isChecked())
        only = QStringLiteral(".txd");
    else if (onlyCOLAction->isChecked())
        only = QStringLiteral(".col");
    else if (onlyIPLAction->isChecked())
        only = QStringLiteral(".ipl");

    // A flat list with three strings for each entry, the name first. The row takes the third
    // string before the second.
    const QStringList triples = currentArchive->getFileList();
    entryModel->clear();
    entryModel->rows.reserve(triples.size() / 3);
    // The bound i + 2 drops an incomplete group at the end: seven strings give two rows.
    for (qsizetype i = 0; i + 2 < triples.size(); i += 3) {
        const QString& name = triples[i];
        if (!only.isEmpty() && !name.toLower().contains(only))
            continue;
        entryModel->rows.append({name, typeText(name), triples[i + 2], triples[i + 1]});
    }
    countLabel->setText(QString::number(entryModel->rows.size()) + " Files");
    statusBar()->showMessage(currentArchive->version == 1 ? QStringLiteral("Version 1 Archive")
                                                          : QStringLiteral("Version 2 Archive"));

    // The model announces nothing; setting it again makes the view read every row at once.
    entryView->setModel(entryModel);
    entryView->resizeColumnToContents(0);
    // Any archive shown can be closed.
    closeAction->setEnabled(true);
    // Brings the folder icons up to date, so a modified archive turns red together with the label.
    displayFiles();
}

// Brings the commands and the chooser row in line with the selection. Besides mouse presses, found
// calls it after selecting a row itself.
void CIMGTool::objRightClick(const QModelIndex&)
{
    extractAction->setEnabled(true);
    deleteAction->setEnabled(true);

    const QModelIndexList selected = entryView->selectionModel()->selectedIndexes();
    bool chosen = false;
    // Without an extension no name is ever offered, so outside the chooser the hidden OK button
    // stays disabled.
    if (!extension.isEmpty() && !selected.isEmpty()) {
        const int row = selected.first().row();
        if (row >= 0 && row < entryModel->rows.size()) {
            const QString& name = entryModel->rows.at(row).name;
            // Only the name is lower-cased, so `extension` must be given in lower case. It may
            // stand anywhere in the name.
            if (name.toLower().indexOf(extension) != -1) {
                okButton->setEnabled(true);
                chooserName->setText(name);
                chosen = true;
            }
        }
    }
    // Clears an earlier choice, so OK cannot return a name that is no longer selected.
    if (!chosen) {
        okButton->setEnabled(false);
        chooserName->setText(QString());
    }

    // The limit counts cells, not rows. A row holds four values, so one full row passes with four
    // cells and two rows make eight.
    if (selected.size() <= 4) {
        previewAction->setEnabled(true);
        entryView->setCurrentIndex(entryView->currentIndex());
    } else {
        previewAction->setEnabled(false);
    }
}

// Stops showing the current archive. The archive itself stays among the open ones and in the list,
// where a click shows it again.
void CIMGTool::fileClose()
{
    if (m_busy)
        return;
    if (modified
        && QMessageBox::question(this, QStringLiteral("Warning"),
                                 QStringLiteral("This archive has been modified. Changes will not be saved until "
                                                "you rebuild the archive.<br />Would you like to do this now?"),
                                 QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes)
        rebuild();
    archiveLabel->setText(ReadyLabel);
    if (!currentArchive)
        return;
    currentArchive = nullptr;
    entryModel->clear();
    entryView->setModel(entryModel);
    closeAction->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Ready."));
    countLabel->setText(QString());
}

void CIMGTool::closeEvent(QCloseEvent* event)
{
    // A job in progress still needs the window; it can be closed once the job is over.
    if (m_busy) {
        event->ignore();
        return;
    }
    // Closing the window counts as cancelling, so a dialog around the chooser ends with it and
    // does not stay open empty.
    emit reject();
    event->accept();
}

// Turns selected cells into entry names, one for each row, in the order in which the rows first
// appear. Cells in rows 5, 5 and 2 give the names of rows 5 and 2.
QStringList CIMGTool::selectedNames() const
{
    QList<int> rows;
    const QModelIndexList cells = entryView->selectionModel()->selectedIndexes();
    for (const QModelIndex& cell : cells) {
        // Indexes outside the present rows are skipped, so a selection left from a longer listing
        // cannot read past the end.
        if (cell.row() >= 0 && cell.row() < entryModel->rows.size() && !rows.contains(cell.row()))
            rows.append(cell.row());
    }
    QStringList names;
    for (int row : rows)
        names << entryModel->rows.at(row).name;
    return names;
}

// For commands that work on a single entry. `name` must not be null and is written only when the
// result is true.
bool CIMGTool::oneSelectedName(QString* name)
{
    if (selectedCellCount() > 4) {
        previewAction->setEnabled(false);
        return false;
    }
    const QStringList names = selectedNames();
    if (names.isEmpty())
        return false;
    *name = names.first();
    return true;
}

int CIMGTool::selectedCellCount() const
{
    return int(entryView->selectionModel()->selectedIndexes().size());
}

// Marks a long job as running and locks the window. Each call needs its endJob; the mark is a flag
// and not a count, so jobs must not be nested.
void CIMGTool::beginJob()
{
    // The lock alone is not enough: slots can also be reached by signals and direct calls while
    // keepGoing processes events, so several of them test this flag too.
    m_busy = true;
    m_stopAsked = false;
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    m_toolBar->setEnabled(false);
}

void CIMGTool::endJob()
{
    m_busy = false;
    m_stopAsked = false;
    centralWidget()->setEnabled(true);
    menuBar()->setEnabled(true);
    m_toolBar->setEnabled(true);
    // Emitted last, when the window is usable again, so a receiver may close it or start another
    // job.
    emit jobEnded();
}

// Only leaves a request; the job ends when it next calls keepGoing and heeds the answer. Outside a
// job it does nothing.
void CIMGTool::stopJob()
{
    if (m_busy)
        m_stopAsked = true;
}

bool CIMGTool::keepGoing(const QProgressDialog& progress)
{
    // A job runs in the GUI thread, so a click on Cancel or a call to stopJob can arrive only
    // while events are processed here. A job has to call this regularly to stay stoppable.
    QCoreApplication::processEvents();
    return !progress.wasCanceled() && !m_stopAsked;
}

void CIMGTool::findClicked()
{
    if (m_busy)
        return;
    auto* finder = new CIMGFinder(this, gameData);
    connect(finder, &CIMGFinder::found, this, &CIMGTool::found);
    // Blocks until the finder is closed, but its hits arrive through found meanwhile, so the
    // listing behind it follows each one.
    finder->exec();
    delete finder;
}

// Shows entry `e` of archive `a` as if the user had clicked through to it: the archive is made
// current and listed, then the entry's row is selected.
void CIMGTool::found(int a, int e)
{
    const QVector<CIMG*>& archives = openArchives(gameData);
    if (m_busy || a < 0 || a >= archives.size())
        return;
    CIMG* archive = archives[a];
    const QString archiveName = QFileInfo(archive->path).fileName();
    // By position: listing the archive refreshes the list's items while this walks it.
    for (int i = 0; i < archiveList->topLevelItemCount(); ++i) {
        if (archiveList->topLevelItem(i)->text(0) != archiveName)
            continue;
        archiveList->setCurrentItem(archiveList->topLevelItem(i));
        // Called by hand, because setting the current item from code emits no itemPressed.
        fileSelected();
        displayFiles();
        currentArchive = archive;
        FileList();
    }
    // Rows are looked up only in the archive just listed, never in one shown before.
    if (currentArchive != archive || e < 0 || e >= archive->entries.size())
        return;
    const QString entryName = archive->entries[e].name;
    // The row is looked up by name, because a filter makes row numbers differ from entry indexes.
    // If the filter hides the entry, no row is selected.
    for (int r = 0; r < entryModel->rows.size(); ++r) {
        if (entryModel->rows.at(r).name != entryName)
            continue;
        const QModelIndex index = entryModel->scrollTo(r);
        entryView->setCurrentIndex(index);
        entryView->scrollTo(index, QAbstractItemView::PositionAtTop);
        // Selecting from code emits no press either, and without this call the chooser would not
        // take over the name or enable OK.
        objRightClick(index);
    }
}

// Goes to the first entry, in archive order, whose name contains `text`; without a match the
// window stays as it is. Containment means "tree.dff" can also stop at "bigtree.dff" if that comes
// first.
void CIMGTool::find(const QString& text)
{
    const QVector<CIMG*>& archives = openArchives(gameData);
    for (int a = 0; a < archives.size(); ++a) {
        const QVector<CIMGEntry>& entries = archives[a]->entries;
        for (int e = 0; e < entries.size(); ++e) {
            if (CIMGFinder::matches(entries[e].name, text)) {
                found(a, e);
                // Left right after the first hit, so later matches do not move the selection on.
                return;
            }
        }
    }
}
