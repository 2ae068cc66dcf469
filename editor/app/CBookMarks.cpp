/*
 * Shows the bookmarks in a tree and edits them there: the tree rows are the working copy, with the
 * location string in the hidden column 0 and the name in column 1. The constructor fills the tree
 * from the file, the buttons add, remove and reorder rows, and okClicked turns the rows back into
 * a list and writes it. Going to a bookmark parses the hidden string and sets the map view's
 * camera fields directly. Slots that change the current row also bring the move buttons into line
 * with its position.
 */
#include "CBookMarks.h"

#include "BookmarksFile.h"
#include "UserPrompt.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CBookMarks::CBookMarks(QWidget* parent, CMapView* view)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , mapView(view)
{
    setWindowTitle(QStringLiteral("Bookmarks"));
    setMinimumSize(500, 340);

    auto* layout = new QHBoxLayout(this);
    bookmarkList = new QTreeWidget(this);
    bookmarkList->setColumnCount(2);
    // Hidden from the user only: okClicked and itemDoubleClicked read the location from this
    // column.
    bookmarkList->setColumnHidden(0, true);
    bookmarkList->setAlternatingRowColors(true);
    bookmarkList->header()->hide();
    bookmarkList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bookmarkList->setRootIsDecorated(false);
    layout->addWidget(bookmarkList, 0);
    connect(bookmarkList, &QTreeWidget::itemClicked, this, &CBookMarks::itemClicked);
    connect(bookmarkList, &QTreeWidget::itemDoubleClicked, this, &CBookMarks::itemDoubleClicked);

    auto* panel = new QWidget(this);
    panel->setFixedSize(96, 216);
    layout->addWidget(panel, 0, Qt::AlignTop);
    auto* buttons = new QVBoxLayout(panel);
    buttons->setContentsMargins(0, 0, 0, 0);
    // Captures the layout and the panel by reference, so it may be called only while the
    // constructor runs.
    auto add = [&](const QString& text, const QString& tip, bool enabled, void (CBookMarks::*slot)()) {
        auto* b = new QPushButton(text, panel);
        b->setToolTip(tip);
        b->setEnabled(enabled);
        buttons->addWidget(b, 0, Qt::AlignTop);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    okButton = add(QStringLiteral("&OK"), QStringLiteral("Save Changes and close Bookmarks"), true,
                   &CBookMarks::okClicked);
    okButton->setFocus();
    // Shares the slot of the double click, which takes no item and reads the current row instead.
    moveToButton = add(QStringLiteral("&Move to location"), QStringLiteral("Goto currently selected location"), false,
                       &CBookMarks::itemDoubleClicked);
    QPushButton* cancel = new QPushButton(QStringLiteral("&Cancel"), panel);
    cancel->setToolTip(QStringLiteral("Close Bookmarks, discarding any changes"));
    buttons->addWidget(cancel, 0, Qt::AlignTop);
    connect(cancel, &QPushButton::clicked, this, &CBookMarks::reject);
    buttons->addSpacing(40);
    add(QStringLiteral("&Add..."), QStringLiteral("Add current position as a bookmark"), true, &CBookMarks::addClick);
    removeButton = add(QStringLiteral("&Remove"), QStringLiteral("Remove Current selected bookmark"), false,
                       &CBookMarks::removeClicked);
    moveUpButton = add(QStringLiteral("Move &Up"), QStringLiteral("Move current item up"), false, &CBookMarks::moveUp);
    moveDownButton = add(QStringLiteral("Move &Down"), QStringLiteral("Move current item down"), false,
                         &CBookMarks::moveDown);
    buttons->addStretch(1);
    // 96 x 216 unless a button's text needs more in the user's font and style.
    panel->setFixedSize(panel->size().expandedTo(buttons->sizeHint()));

    populateList();
}

// Appends without clearing first, so a second call would list the bookmarks twice.
void CBookMarks::populateList()
{
    for (const BookmarksFile::Row& row : BookmarksFile::read()) {
        auto* item = new QTreeWidgetItem(bookmarkList);
        item->setText(0, row.location);
        item->setText(1, row.name);
    }
}

// Changing the current row from code does not emit the tree's itemClicked, so removeClicked and
// moveCurrent call this themselves. With three rows, row 0 allows only Move Down, row 1 both moves
// and row 2 only Move Up; with no current row all four buttons are off.
void CBookMarks::itemClicked()
{
    QTreeWidgetItem* row = bookmarkList->currentItem();
    const bool any = row != nullptr;
    const int index = any ? bookmarkList->indexOfTopLevelItem(row) : -1;
    removeButton->setEnabled(any);
    moveToButton->setEnabled(any);
    moveUpButton->setEnabled(any && index > 0);
    moveDownButton->setEnabled(any && index < bookmarkList->topLevelItemCount() - 1);
}

void CBookMarks::addClick()
{
    QString name;
    if (!UserPrompt::getText(this, QStringLiteral("Add Current Position as a bookmark"),
                             QStringLiteral("Please choose a name for this location."), name))
        return;
    // The order must be that of BookmarksFile::Camera, because itemDoubleClicked reads the values
    // back by index.
    const BookmarksFile::Camera camera{mapView->camX,         mapView->camY, mapView->camZ, mapView->heightOffset,
                                       mapView->yaw,          mapView->pitch, mapView->roll};
    auto* item = new QTreeWidgetItem(bookmarkList);
    // The string keeps six significant digits, so a coordinate of 1234.567 comes back as 1234.57.
    item->setText(0, BookmarksFile::locationString(camera));
    item->setText(1, name);
    bookmarkList->setCurrentItem(item);
    const int index = bookmarkList->indexOfTopLevelItem(item);
    moveUpButton->setEnabled(index >= 1);
    // The new row is the last one, so this turns Move Down off.
    moveDownButton->setEnabled(index < bookmarkList->topLevelItemCount() - 1);
}

void CBookMarks::removeClicked()
{
    QTreeWidgetItem* row = bookmarkList->currentItem();
    if (!row)
        return;
    if (!UserPrompt::question(this, QStringLiteral("Delete Bookmark"),
                              QStringLiteral("Are you sure you want to remove this item from your bookmarks list?")))
        return;
    const int index = bookmarkList->indexOfTopLevelItem(row);
    // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
    delete bookmarkList->takeTopLevelItem(index);
    // The row above becomes the current one: removing row 2 selects row 1. After removing row 0
    // the tree's own choice stands, and itemClicked copes with an empty list as well.
    if (index > 0) {
        QTreeWidgetItem* before = bookmarkList->topLevelItem(index - 1);
        if (!before)
            return;
        bookmarkList->setCurrentItem(before);
    }
    itemClicked();
}

void CBookMarks::moveCurrent(int step)
{
    QTreeWidgetItem* row = bookmarkList->currentItem();
    if (!row)
        return;
    const int index = bookmarkList->indexOfTopLevelItem(row);
    const int target = index + step;
    if (target < 0 || target >= bookmarkList->topLevelItemCount())
        return;
    // With the row taken out first, target is its final place: in A, B, C, moving B by 1 leaves A,
    // C, and inserting at 2 gives A, C, B. Between the two calls the tree does not own the item,
    // so nothing may return there.
    bookmarkList->takeTopLevelItem(index);
    bookmarkList->insertTopLevelItem(target, row);
    // A taken item is no longer current; without this the next press of the button could move a
    // different row.
    bookmarkList->setCurrentItem(row);
    itemClicked();
}

void CBookMarks::moveUp()
{
    moveCurrent(-1);
}

void CBookMarks::moveDown()
{
    moveCurrent(1);
}

void CBookMarks::okClicked()
{
    QList<BookmarksFile::Row> rows;
    for (int i = 0; i < bookmarkList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = bookmarkList->topLevelItem(i);
        // Location first, then name, as Row declares them. The order of the tree becomes the order
        // of the IDs in the file.
        rows.append({item->text(0), item->text(1)});
    }
    QString error;
    if (!BookmarksFile::write(rows, &error)) {
        // The dialog stays open so that the changes are not lost with it.
        UserPrompt::warning(this, QStringLiteral("Bookmarks"),
                            QStringLiteral("The bookmarks could not be saved.\n") + error);
        return;
    }
    accept();
}

void CBookMarks::itemDoubleClicked()
{
    QTreeWidgetItem* row = bookmarkList->currentItem();
    if (!row)
        return;
    const std::optional<BookmarksFile::Camera> camera = BookmarksFile::parseLocation(row->text(0));
    if (!camera)
        return; // only a bookmark read from a damaged file could get here, and those are skipped
    // All seven values are set before the single redraw, so no frame shows a half-moved camera.
    mapView->camX = (*camera)[0];
    mapView->camY = (*camera)[1];
    mapView->camZ = (*camera)[2];
    mapView->heightOffset = (*camera)[3];
    mapView->yaw = (*camera)[4];
    mapView->pitch = (*camera)[5];
    mapView->roll = (*camera)[6];
    mapView->redraw();
    accept();
}
