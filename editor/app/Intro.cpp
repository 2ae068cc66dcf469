/*
 * Runs the start dialog, where the user picks, adds, edits, removes and reorders installations.
 * The tree widget is the working copy of the list, filled from the installations file on
 * construction and written back only in nextClick, so Cancel discards the changes. A change of the
 * current row leads to itemClicked, which probes the folder and sets the OK button, the status
 * line, gameKind and rootFolder. Code that fills or reorders the tree blocks its signals and then
 * calls itemClicked itself, so that only the final row is probed.
 */
#include "Intro.h"

#include "AppImages.h"

#include "CINSTChooser.h"
#include "GameFolderProbe.h"
#include "InstallationsFile.h"
#include "UserPrompt.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>

namespace {

// The palette is changed in a copy and has to be set back. backgroundRole() names the entry that
// this widget paints its background with.
void backgroundColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), colour);
    widget->setPalette(palette);
}

QPushButton* button(QWidget* parent, const QRect& geometry, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(geometry);
    return b;
}

} // namespace

Intro::Intro(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    loadAppImages();
    // Equal limits fix the size, which the absolute coordinates below rely on, as there is no
    // layout to move the children.
    setMinimumSize(533, 403);
    setMaximumSize(533, 403);
    setWindowTitle(QStringLiteral("Kestrel v0.21b"));

    auto* background = new QLabel(this);
    background->setGeometry(0, 0, 533, 403);
    background->setPixmap(QPixmap(QStringLiteral(":/images/intro.png")));

    welcomeLabel = new QLabel(this);
    welcomeLabel->setGeometry(170, 5, 350, 100);
    welcomeLabel->setWordWrap(true);
    welcomeLabel->setText(
        QStringLiteral("<p><font color='dark blue'><big>Welcome to ") + QStringLiteral("Kestrel v0.21b")
        + QStringLiteral("</big></font><br /><br />Please choose the installation you wish to modify from the "
                         "list below. You can add installations by selecting Add and browsing for the relevant "
                         "folder. <br />Once you have selected your installation, click on Next.</p>"));
    backgroundColour(welcomeLabel, Qt::white);

    okButton = button(this, QRect(352, 370, 80, 25), QStringLiteral("OK"));
    okButton->setToolTip(QStringLiteral("Launch Kestrel using the currently selected game installation"));
    // Stays disabled until itemClicked finds a game in the current row's folder.
    okButton->setEnabled(false);
    connect(okButton, &QPushButton::clicked, this, &Intro::nextClick);

    QPushButton* cancel = button(this, QRect(445, 370, 80, 25), QStringLiteral("Cancel"));
    cancel->setToolTip(QStringLiteral("Exit Kestrel"));
    cancel->setDefault(false);
    connect(cancel, &QPushButton::clicked, this, &Intro::reject);

    auto* version = new QLabel(QStringLiteral("v0.21Alpha"), this);
    version->setGeometry(168, 334, 150, 20);
    backgroundColour(version, Qt::white);

    installList = new QTreeWidget(this);
    installList->setGeometry(170, 100, 270, 230);
    installList->setColumnCount(2);
    // The hidden column 0 holds the folder and column 1 the name; the handlers below read both
    // back from the row.
    installList->setColumnHidden(0, true);
    installList->header()->hide();
    installList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    installList->setRootIsDecorated(false);
    // Clicking another row raises both this signal and the next, so itemClicked can run twice.
    // That does no harm because it works everything out from the current row.
    connect(installList, &QTreeWidget::itemClicked, this, &Intro::itemClicked);
    // A row reached with the keyboard is probed too, so "OK" loads the row the user sees.
    connect(installList, &QTreeWidget::currentItemChanged, this, &Intro::itemClicked);

    m_addButton = button(this, QRect(450, 100, 75, 25), QStringLiteral("&Add..."));
    connect(m_addButton, &QPushButton::clicked, this, &Intro::newFolder);
    editButton = button(this, QRect(450, 130, 75, 25), QStringLiteral("&Edit..."));
    connect(editButton, &QPushButton::clicked, this, &Intro::editItem);
    removeButton = button(this, QRect(450, 160, 75, 25), QStringLiteral("&Remove"));
    connect(removeButton, &QPushButton::clicked, this, &Intro::removeClicked);
    moveUpButton = button(this, QRect(450, 220, 75, 25), QStringLiteral("Move &Up"));
    connect(moveUpButton, &QPushButton::clicked, this, &Intro::moveUp);
    moveDownButton = button(this, QRect(450, 250, 75, 25), QStringLiteral("Move &Down"));
    connect(moveDownButton, &QPushButton::clicked, this, &Intro::moveDown);
    for (QPushButton* b : {m_addButton, editButton, removeButton, moveUpButton, moveDownButton}) {
        backgroundColour(b, Qt::white);
        b->setDefault(false);
    }

    statusLabel = new QLabel(this);
    statusLabel->setGeometry(5, 370, 200, 25);
    backgroundColour(statusLabel, QColor(230, 231, 230));

    // The list from the installations file, its default row selected and probed.
    const InstallationsFile file = InstallationsFile::read();
    {
        // Silent while the rows are added; the call at the end of the constructor does the
        // probing.
        const QSignalBlocker quiet(installList);
        for (const InstallationsFile::Row& row : file.rows)
            addRow(row.location, row.name);
    }
    // With no rows there is nothing to launch, so Add becomes the default button instead of OK.
    if (installList->topLevelItemCount() == 0) {
        m_addButton->setDefault(true);
        m_addButton->setAutoDefault(true);
        m_addButton->setFocus();
    } else {
        const QSignalBlocker quiet(installList);
        installList->setCurrentItem(installList->topLevelItem(0));
        okButton->setDefault(true);
        okButton->setAutoDefault(true);
        okButton->setFocus();
        // topLevelItem gives null for an index outside the list, such as the -1 written when no
        // row was current; row 0 then stays selected.
        if (QTreeWidgetItem* row = installList->topLevelItem(file.defaultRow)) {
            installList->setCurrentItem(row);
            installList->setFocus();
        }
        m_addButton->setFocus();
    }
    itemClicked();
}

Intro::~Intro()
{
    std::fputs("Deleting Dialog\n", stderr);
}

// Giving the tree as parent appends the item and makes the tree its owner.
void Intro::addRow(const QString& location, const QString& name)
{
    auto* item = new QTreeWidgetItem(installList);
    item->setText(0, location);
    item->setText(1, name);
}

// Brings the buttons, status line and game choice in step with the current row. It does nothing
// without a current row, as with an empty list.
void Intro::itemClicked()
{
    QTreeWidgetItem* row = installList->currentItem();
    if (!row)
        return;
    const int index = installList->indexOfTopLevelItem(row);
    for (QPushButton* b : {editButton, removeButton, moveUpButton, moveDownButton})
        b->setEnabled(true);
    // The first row cannot go up and the last cannot go down; a single row is both, so both
    // buttons go off.
    if (index == 0)
        moveUpButton->setEnabled(false);
    if (index == installList->topLevelItemCount() - 1)
        moveDownButton->setEnabled(false);

    const QString location = row->text(0);
    // Assumes failure first; a game found below replaces the text.
    if (location.size() > 1)
        statusLabel->setText(QStringLiteral("<font color='red'>Invalid GTA Installation!</font>"));
    okButton->setEnabled(false);
    const GameFolderProbe probe = GameFolderProbe::probe(location);
    // gameKind and rootFolder keep their earlier values here, with OK already disabled.
    if (!probe.folderExists)
        return;
    // The last kind found wins: for 3, 2 the status line names Vice City and gameKind ends as 2.
    for (int kind : probe.found) {
        statusLabel->setText(GameFolderProbe::foundText(kind));
        okButton->setEnabled(true);
        gameKind = kind;
    }
    rootFolder = location;
}

// Probes typed text as itemClicked probes a row, but leaves rootFolder and the list alone.
void Intro::textChanged(const QString& text)
{
    statusLabel->clear();
    if (text.size() > 1)
        statusLabel->setText(QStringLiteral("<font color='red'>Invalid GTA Installation!</font>"));
    okButton->setEnabled(false);
    const GameFolderProbe probe = GameFolderProbe::probe(text);
    for (int kind : probe.found) {
        statusLabel->setText(GameFolderProbe::foundText(kind));
        okButton->setEnabled(true);
        gameKind = kind;
    }
}

// Saves the list and announces the choice with init. If the user answers No to leaving rows out,
// it returns before anything is written or emitted.
void Intro::nextClick()
{
    QList<InstallationsFile::Row> rows;
    for (int i = 0; i < installList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = installList->topLevelItem(i);
        rows.append({item->text(0), item->text(1)});
    }
    // A hand-edited file can hold rows the file cannot keep; the user hears which before they go.
    QStringList dropped;
    for (const InstallationsFile::Row& row : rows) {
        const QString why = InstallationsFile::refusal(row);
        if (!why.isEmpty())
            dropped << QStringLiteral("\"%1\" (%2): %3").arg(row.name, row.location, why);
    }
    if (!dropped.isEmpty()
        && !UserPrompt::question(this, QStringLiteral("Kestrel v0.21b"),
                                 QStringLiteral("These rows cannot be kept in the list of installations:\n\n")
                                     + dropped.join('\n')
                                     + QStringLiteral("\n\nLeave them out and go on? Choose No to edit or "
                                                      "remove them first.")))
        return;
    // Counts all the rows of the tree, including those to be left out; serialize adjusts the
    // number to the rows it keeps.
    const int current = installList->currentItem() ? installList->indexOfTopLevelItem(installList->currentItem()) : -1;
    QString error;
    // A failed save only warns: the choice is held in gameKind and rootFolder, so init is still
    // emitted.
    if (!InstallationsFile::write(rows, current, &error))
        UserPrompt::warning(this, QStringLiteral("Kestrel v0.21b"),
                            QStringLiteral("The list of installations could not be saved.\n") + error);
    emit init();
}

// The wizard runs modally and is deleted whether accepted or not. Its folder is remembered for the
// next Add only when it was accepted.
void Intro::newFolder()
{
    auto* wizard = new CINSTChooser(this);
    wizard->startFolder = lastLocation;
    if (wizard->exec() == QDialog::Accepted) {
        addRow(wizard->installLocation, wizard->installName);
        installList->setCurrentItem(installList->topLevelItem(installList->topLevelItemCount() - 1));
        itemClicked();
        lastLocation = wizard->startFolder;
    }
    delete wizard;
}

void Intro::editItem()
{
    QTreeWidgetItem* row = installList->currentItem();
    // The constructor leaves this button enabled even for an empty list, so a missing row has to
    // be handled here.
    if (!row)
        return;
    auto* wizard = new CINSTChooser(this);
    wizard->locationEdit->setText(row->text(0));
    wizard->nameEdit->setText(row->text(1));
    wizard->okButton->setText(QStringLiteral("OK"));
    if (wizard->exec() == QDialog::Accepted) {
        row->setText(0, wizard->installLocation);
        row->setText(1, wizard->installName);
        installList->setCurrentItem(row);
        // The row was already current, so selecting it again raises no signal; without this call
        // the new folder would not be probed.
        itemClicked();
    }
    delete wizard;
}

void Intro::removeClicked()
{
    QTreeWidgetItem* row = installList->currentItem();
    if (!row)
        return;
    if (!UserPrompt::question(this, QStringLiteral("Delete Installation"),
                              QStringLiteral("Are you sure you want to remove this item from your games list?")))
        return;
    const int index = installList->indexOfTopLevelItem(row);
    // takeTopLevelItem hands ownership to the caller, so the row has to be deleted here.
    delete installList->takeTopLevelItem(index);
    // Selects the row above the removed one: after removing index 3, index 2 becomes current. When
    // index 0 goes, the choice is left to the tree.
    if (index > 0) {
        QTreeWidgetItem* before = installList->topLevelItem(index - 1);
        if (!before)
            return;
        installList->setCurrentItem(before);
    }
    itemClicked();
}

void Intro::moveCurrent(int step)
{
    QTreeWidgetItem* row = installList->currentItem();
    if (!row)
        return;
    const int index = installList->indexOfTopLevelItem(row);
    // The target is the index after removal, which fits both directions: moving B down in A, B, C
    // leaves A, C, and inserting at 2 gives A, C, B.
    const int target = index + step;
    if (target < 0 || target >= installList->topLevelItemCount())
        return;
    // Taking the current row out makes the tree choose another one; with signals on, itemClicked
    // would probe that row in passing.
    QSignalBlocker quiet(installList);
    installList->takeTopLevelItem(index);
    installList->insertTopLevelItem(target, row);
    installList->setCurrentItem(row);
    quiet.unblock();
    itemClicked();
}

void Intro::moveUp()
{
    moveCurrent(-1);
}

void Intro::moveDown()
{
    moveCurrent(1);
}
