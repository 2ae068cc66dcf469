/*
 * Searches the loaded definition files from a saved position and emits found() for one hit per
 * click. The position is a file index and a definition index; textChanged() sets it back to the
 * start, and findClicked() moves it past each hit. matches() applies the chosen filter to one
 * definition. The indexes refer directly to gameData's lists, so a receiver can use them as they
 * come.
 */
#include "CIDEFinder.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

CIDEFinder::CIDEFinder(QWidget* parent, CGameData* gameData)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , gameData(gameData)
{
    setWindowTitle(tr("Find Item Definition"));
    setMinimumSize(357, 101);
    setMaximumSize(357, 101);

    findButton = new QPushButton(tr("&Find"), this);
    findButton->setGeometry(272, 10, 80, 23);
    findButton->setEnabled(false);
    auto* closeButton = new QPushButton(tr("&OK"), this);
    closeButton->setGeometry(272, 36, 80, 23);

    auto* label = new QLabel(tr("Search For:"), this);
    label->setGeometry(5, 1, 265, 23);
    searchEdit = new QLineEdit(this);
    searchEdit->setGeometry(5, 25, 265, 23);
    searchEdit->setToolTip(tr("Enter search term here, e.g. Tree"));
    searchEdit->setFocus(Qt::OtherFocusReason);

    auto* filterFrame = new QGroupBox(tr("Filter By"), this);
    filterFrame->setGeometry(5, 50, 265, 40);
    // Siblings of one parent, so they exclude one another without a button group.
    nameRadio = new QRadioButton(tr("Name"), this);
    nameRadio->setGeometry(10, 65, 80, 23);
    nameRadio->setToolTip(tr("Search by object's name"));
    nameRadio->setChecked(true);
    textureRadio = new QRadioButton(tr("Texture"), this);
    textureRadio->setGeometry(80, 65, 80, 23);
    textureRadio->setToolTip(tr("Search by object's texture"));
    idRadio = new QRadioButton(tr("ID"), this);
    idRadio->setGeometry(160, 65, 50, 23);
    idRadio->setToolTip(tr("Search by object's ID"));

    connect(findButton, &QPushButton::clicked, this, &CIDEFinder::findClicked);
    // The OK button merely closes the dialog, since each hit has already been reported through
    // found().
    connect(closeButton, &QPushButton::clicked, this, &CIDEFinder::reject);
    connect(searchEdit, &QLineEdit::textChanged, this, &CIDEFinder::textChanged);
    setModal(false);
}

void CIDEFinder::textChanged(const QString& text)
{
    findButton->setEnabled(!text.isEmpty());
    findButton->setText(tr("Find"));
    // A new term searches from the first definition again, not from the last hit of the old term.
    fileIndex = 0;
    objectIndex = 0;
}

bool CIDEFinder::matches(int file, int object, const QString& text) const
{
    const CIDEObject& definition = gameData->ideFiles[file]->definitions[object];
    if (nameRadio->isChecked())
        return definition.modelName.toLower().contains(text.toLower(), Qt::CaseSensitive);
    if (textureRadio->isChecked())
        return definition.txdName.contains(text, Qt::CaseSensitive);
    // The whole number must be equal, so 12 does not find 1234, unlike the two text filters, which
    // accept a part of the name.
    return text.toInt(nullptr, 10) == definition.objectID;
}

void CIDEFinder::findClicked()
{
    const QString text = searchEdit->text();
    for (int file = fileIndex; file < gameData->ideFiles.size(); ++file) {
        const CIDEFile* ide = gameData->ideFiles[file];
        if (ide->removed)
            continue;
        // The saved definition index applies just to the file where the search stopped; later
        // files start at 0.
        const int first = file == fileIndex ? objectIndex : 0;
        for (int object = first; object < ide->definitions.size(); ++object) {
            if (!matches(file, object, text))
                continue;
            fileIndex = file;
            objectIndex = object;
            findButton->setText(tr("Find Next"));
            emit found(fileIndex, objectIndex);
            // Advanced after the signal, so the receiver gets the hit itself. After a hit at file
            // 2, definition 5, the next click starts at 5 + 1 = 6; if that is past the end, the
            // loop moves on to file 3.
            ++objectIndex;
            return;
        }
    }
    QMessageBox::information(this, tr("Not Found"), tr("Object Not Found"));
    findButton->setText(tr("Find"));
    // Running out of definitions rewinds the search, so another click starts over with the same
    // term.
    fileIndex = 0;
    objectIndex = 0;
}
