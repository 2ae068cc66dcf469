/*
 * Leads the user from an IDE file to one of its definitions and shows that definition's model.
 * Choosing a file fills the item list, and choosing an item by mouse or key records its ID and
 * names, enables OK and loads the preview. A search hit enters through found(), which replays
 * these two steps. The texture store and model belong to the dialog and are replaced at each
 * choice; they are released after the preview has let go of the model, with its context current if
 * it has one.
 */
#include "CIDEChooser.h"

#include "CIDECTree.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIDEObject.h"
#include "editor/definitions/CIDEFinder.h"
#include "editor/definitions/CIDEModel.h"
#include "editor/models/CDFF.h"
#include "editor/models/CGLView.h"
#include "editor/models/CTXD.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

CIDEChooser::CIDEChooser(QWidget* parent, CGameData* data)
    : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint), gameData(data)
{
    setMinimumSize(850, 440);
    setWindowTitle("Item Chooser");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QWidget;
    top->setMaximumSize(850, 25);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* prompt = new QLabel(
        "<div align='left'><font color='dark blue'>Please select the item you wish to add:</font></div>");
    prompt->setMaximumSize(250, 25);
    auto* searchButton = new QPushButton(QIcon(":/images/find.png"), "&Search");
    searchButton->setMaximumSize(80, 23);
    topLayout->addWidget(prompt);
    topLayout->addStretch();
    topLayout->addWidget(searchButton);

    auto* middle = new QWidget;
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter;
    fileTree = new QTreeWidget;
    fileTree->setColumnCount(1);
    fileTree->setHeaderLabels({"Filename:"});
    // Made without a parent; the splitter adopts it below.
    itemTree = new CIDECTree(nullptr);
    itemModel = new CIDEModel(this); // released with the dialog
    itemTree->setModel(itemModel);
    // Has to follow setModel(): before that the header has no column to hide.
    itemTree->setColumnHidden(0, true);
    splitter->addWidget(fileTree);
    splitter->addWidget(itemTree);
    preview = new CGLView(nullptr, gameData);
    preview->setMinimumSize(300, 200);
    middleLayout->addWidget(splitter);
    middleLayout->addWidget(preview);

    auto* bottom = new QWidget;
    bottom->setMaximumSize(850, 40);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    selectedName = new QLineEdit;
    selectedName->setMinimumSize(300, 20);
    okButton = new QPushButton("&OK");
    okButton->setMaximumSize(okButton->sizeHint());
    // Stays off until itemClick() finds a valid row, so the button cannot accept a run without a
    // chosen ID.
    okButton->setEnabled(false);
    auto* cancelButton = new QPushButton("&Cancel");
    cancelButton->setMaximumSize(cancelButton->sizeHint());
    bottomLayout->addWidget(new QLabel("Selected: "));
    bottomLayout->addWidget(selectedName);
    bottomLayout->addStretch();
    bottomLayout->addWidget(okButton);
    bottomLayout->addWidget(cancelButton);

    layout->addWidget(top);
    layout->addWidget(middle);
    layout->addWidget(bottom);

    connect(searchButton, &QPushButton::clicked, this, &CIDEChooser::findClicked);
    connect(fileTree, &QTreeWidget::itemClicked, this, &CIDEChooser::ideClick);
    connect(itemTree, &CIDECTree::clicked, this, &CIDEChooser::itemClick);
    // The tree sends refresh after it has handled a key, so the current row is already the new one
    // when itemClick() reads it.
    connect(itemTree, &CIDECTree::refresh, this, &CIDEChooser::itemClick);
    connect(okButton, &QPushButton::clicked, this, &CIDEChooser::accept);
    connect(cancelButton, &QPushButton::clicked, this, &CIDEChooser::reject);
    populateTrees();
}

CIDEChooser::~CIDEChooser()
{
    // Rotation and model go first, so that no repaint reaches the objects freed below.
    preview->autoRotate = false;
    preview->setModel(nullptr, false, 1, 220);
    // Release the store and model while the preview's context still exists.
    if (preview->isValid())
        preview->makeCurrent();
    releasePreview();
    if (preview->isValid())
        preview->doneCurrent();
    // Deleted by hand because the store and model had to go before it. Deleting a child also takes
    // it off its parent's list, so the dialog does not delete it again.
    delete preview;
    preview = nullptr;
}

// Pointers are set to null after release, so a second call, or one before anything was loaded,
// does nothing.
void CIDEChooser::releasePreview()
{
    if (previewTXD) {
        previewTXD->clear();
        delete previewTXD;
        previewTXD = nullptr;
    }
    if (previewDFF) {
        previewDFF->unload();
        delete previewDFF;
        previewDFF = nullptr;
    }
}

// Appends to the tree without clearing it; the constructor runs it once. Each row's text is the
// relative path that ideClick() later uses to find the file.
void CIDEChooser::populateTrees()
{
    if (!gameData)
        return;
    for (const CIDEFile* file : std::as_const(gameData->ideFiles)) {
        if (file->removed)
            continue;
        auto* row = new QTreeWidgetItem(fileTree);
        row->setText(0, file->relativePath);
        row->setIcon(0, QIcon(":/images/folder.png"));
    }
}

void CIDEChooser::ideClick()
{
    const QTreeWidgetItem* row = fileTree->currentItem();
    if (!row || !gameData)
        return;
    const CIDEFile* file = gameData->findIDE(row->text(0));
    if (!file)
        return;
    QList<CIDEModelRow> rows;
    rows.reserve(file->definitions.size());
    for (const CIDEObject& definition : file->definitions)
        rows << CIDEModelRow::fromDefinition(definition);
    itemModel->setRows(rows);
}

void CIDEChooser::itemClick()
{
    const QModelIndex index = itemTree->currentIndex();
    // The old choice is withdrawn before the checks, so a return with no valid row leaves the name
    // empty and OK off. selectedID keeps its earlier value then, which is why it counts only after
    // an accepted run.
    selectedName->clear();
    okButton->setEnabled(false);
    if (!index.isValid() || index.row() >= itemModel->rows.size())
        return;
    const CIDEModelRow& row = itemModel->rows[index.row()];
    selectedID = row.id;
    modelName = row.modelName;
    txdName = row.textureName;
    selectedName->setText(modelName);
    okButton->setEnabled(true);

    // The preview must never draw through a model that is about to be released.
    preview->setModel(nullptr, false, 1, 220);
    // Releasing and loading both happen between makeCurrent() and doneCurrent(), because the
    // graphics objects belong to the preview's context.
    preview->makeCurrent();
    releasePreview();
    if (!gameData) {
        preview->doneCurrent();
        return;
    }
    // A fresh store for each choice. It has to be filled before the model is made, since the model
    // is given the store: first the item's own dictionary, then particle.txd, then the default
    // texture.
    previewTXD = new CTXD(gameData->rootFolder, gameData->archives);
    previewTXD->loadTXD(txdName + ".txd");
    previewTXD->loadTXD("particle.txd");
    previewTXD->addDefaultTexture();
    previewDFF = new CDFF(gameData->rootFolder, previewTXD, gameData->archives);
    const bool loaded = previewDFF->loadFromIMG(modelName + ".dff");
    preview->doneCurrent();
    // After a failed load the preview stays empty, but the item can still be accepted. The unused
    // model object is freed at the next choice or with the dialog.
    if (loaded) {
        preview->autoRotate = true;
        preview->setModel(previewDFF, true, 1, 220);
    }
}

// `fileIndex` counts removed files, which the tree leaves out, so the row is found by path. If
// file 0 is removed, index 1 is tree row 0.
void CIDEChooser::found(int fileIndex, int definitionIndex)
{
    if (!gameData || fileIndex < 0 || fileIndex >= gameData->ideFiles.size())
        return;
    const CIDEFile* file = gameData->ideFiles[fileIndex];
    if (file->removed || definitionIndex < 0 || definitionIndex >= file->definitions.size())
        return;
    for (int i = 0; i < fileTree->topLevelItemCount(); ++i) {
        if (fileTree->topLevelItem(i)->text(0) == file->relativePath) {
            fileTree->setCurrentItem(fileTree->topLevelItem(i));
            break;
        }
    }
    // Called by hand because setCurrentItem() sends no itemClicked signal. It reads the current
    // item, so the row has to be set first.
    ideClick();
    // Matched by ID, since a sorted item list no longer follows the order of the file's
    // definitions.
    const qint32 wanted = file->definitions[definitionIndex].objectID;
    for (int row = 0; row < itemModel->rows.size(); ++row) {
        if (itemModel->rows[row].id != wanted)
            continue;
        const QModelIndex index = itemModel->scrollTo(row);
        itemTree->setCurrentIndex(index);
        itemTree->scrollTo(index, QAbstractItemView::PositionAtTop);
        itemClick();
    }
}

void CIDEChooser::findClicked()
{
    // Kept until the chooser goes: a hit stays shown behind the finder.
    auto* finder = new CIDEFinder(this, gameData);
    connect(finder, &CIDEFinder::found, this, &CIDEChooser::found);
    finder->exec();
}
