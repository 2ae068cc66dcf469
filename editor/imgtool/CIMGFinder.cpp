/*
 * Searches the entry names of the open archives one hit at a time. The position of the next test
 * is kept in archiveIndex and entryIndex between clicks: a hit is emitted through found and the
 * position moves past it, while a new text or a fruitless search sets it back to the start. The
 * window that opened the dialog does the selecting, and it also uses the name test here for its
 * own search.
 */
#include "CIMGFinder.h"

#include "editor/data/CGameData.h"
#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

CIMGFinder::CIMGFinder(QWidget* parent, CGameData* data)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , gameData(data)
{
    setWindowTitle(QStringLiteral("Find File in archive"));
    setMinimumSize(357, 101);
    setMaximumSize(357, 101);

    findButton = new QPushButton(QStringLiteral("&Find"), this);
    findButton->setGeometry(272, 10, 80, 23);
    findButton->setEnabled(false);
    auto* closeButton = new QPushButton(QStringLiteral("&OK"), this);
    closeButton->setGeometry(272, 36, 80, 23);
    auto* label = new QLabel(QStringLiteral("Search For:"), this);
    label->setGeometry(5, 1, 265, 23);
    searchEdit = new QLineEdit(this);
    searchEdit->setGeometry(5, 25, 265, 23);
    searchEdit->setToolTip(QStringLiteral("Enter search term here, e.g. Tree"));
    searchEdit->setFocus(Qt::OtherFocusReason);

    connect(findButton, &QPushButton::clicked, this, &CIMGFinder::findClicked);
    // Each hit has already been reported, so OK has no result to hand over and merely closes.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(searchEdit, &QLineEdit::textChanged, this, &CIMGFinder::textChanged);
    setModal(false);
}

bool CIMGFinder::matches(const QString& name, const QString& text)
{
    return name.toLower().indexOf(text.toLower()) != -1;
}

void CIMGFinder::textChanged(const QString& text)
{
    findButton->setEnabled(!text.isEmpty());
    findButton->setText(QStringLiteral("Find"));
    archiveIndex = 0;
    entryIndex = 0;
}

void CIMGFinder::findClicked()
{
    const QString text = searchEdit->text();
    const QVector<CIMG*> archives = gameData && gameData->archives ? gameData->archives->archives : QVector<CIMG*>();
    for (int a = archiveIndex; a < archives.size(); ++a) {
        const QVector<CIMGEntry>& entries = archives[a]->entries;
        // Only the archive of the last hit resumes midway. From position 2, 14 the search takes
        // archive 2 from entry 14 and archive 3 from entry 0.
        for (int e = a == archiveIndex ? entryIndex : 0; e < entries.size(); ++e) {
            if (!matches(entries[e].name, text))
                continue;
            archiveIndex = a;
            entryIndex = e;
            findButton->setText(QStringLiteral("Find Next"));
            emit found(archiveIndex, entryIndex);
            // Moved on after the signal, so listeners get the hit itself and the next click starts
            // behind it.
            ++entryIndex;
            return;
        }
    }
    // Reached at the end of the last archive, also after earlier hits; the next click then starts
    // over.
    QMessageBox::information(this, QStringLiteral("Not Found"), QStringLiteral("Object Not Found"));
    findButton->setText(QStringLiteral("Find"));
    archiveIndex = 0;
    entryIndex = 0;
}
