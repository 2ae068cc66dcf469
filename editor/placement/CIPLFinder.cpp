/*
 * Walks through the installation's placements from a remembered position and reports one match per
 * click. fileIndex and itemIndex hold that position: a hit leaves them just behind the match,
 * while a changed term or a search that runs out sets them back to zero. The dialog shows nothing
 * of a match itself; whoever is connected to found() selects it while the dialog stays open.
 */
#include "CIPLFinder.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

CIPLFinder::CIPLFinder(QWidget* parent, CGameData* data)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint)
    , data(data)
{
    setWindowTitle(QStringLiteral("Find Item Placement"));
    setFixedSize(357, 101);

    findButton = new QPushButton(QStringLiteral("&Find"), this);
    findButton->setGeometry(272, 10, 80, 23);
    findButton->setEnabled(false);
    connect(findButton, &QPushButton::clicked, this, &CIPLFinder::findClicked);

    auto* okButton = new QPushButton(QStringLiteral("&OK"), this);
    okButton->setGeometry(272, 36, 80, 23);
    // Closing carries no result, so the button simply rejects the dialog.
    connect(okButton, &QPushButton::clicked, this, &CIPLFinder::reject);

    auto* label = new QLabel(QStringLiteral("Search For:"), this);
    label->setGeometry(5, 1, 265, 23);

    searchEdit = new QLineEdit(this);
    searchEdit->setGeometry(5, 25, 265, 23);
    searchEdit->setToolTip(QStringLiteral("Enter search term here, e.g. Tree"));
    connect(searchEdit, &QLineEdit::textChanged, this, &CIPLFinder::textChanged);

    auto* group = new QGroupBox(QStringLiteral("Filter By"), this);
    group->setGeometry(5, 50, 265, 40);

    nameButton = new QRadioButton(QStringLiteral("Name"), this);
    nameButton->setGeometry(10, 65, 80, 23);
    nameButton->setToolTip(QStringLiteral("Search by object's name"));
    nameButton->setChecked(true);
    idButton = new QRadioButton(QStringLiteral("ID"), this);
    idButton->setGeometry(80, 65, 50, 23);
    idButton->setToolTip(QStringLiteral("Search by object's ID"));
    // Drawn over the group box's frame, not inside it.
    nameButton->raise();
    idButton->raise();

    searchEdit->setFocus();
}

void CIPLFinder::textChanged(const QString& text)
{
    // An empty term is contained in every name and would match each placement in turn, so Find is
    // off without text.
    findButton->setEnabled(!text.isEmpty());
    findButton->setText(QStringLiteral("Find"));
    // A new term has to be looked for from the first file on, not from behind the last hit.
    fileIndex = 0;
    itemIndex = 0;
}

void CIPLFinder::findClicked()
{
    const bool byName = nameButton->isChecked();
    const QString term = searchEdit->text().toLower();
    bool ok = false;
    int id = searchEdit->text().toInt(&ok, 10);
    if (!ok)
        id = 0;

    // Both sides are lowered, so "tree" finds "BigTree01". An ID has to be equal: 12 does not find
    // 123.
    const auto matches = [&](const CIPLInstance& p) {
        return byName ? p.modelName.toLower().contains(term) : p.objectID == id;
    };
    bool firstFile = true;
    for (qsizetype f = qMax(0, fileIndex); f < data->iplFiles.size(); ++f) {
        const CIPLFile* file = data->iplFiles[f];
        if (file->removed)
            continue;
        // The search goes on where it stopped only in the first file it looks at.
        const qsizetype start = firstFile ? qMax(0, itemIndex) : 0;
        // After a hit at file 2, item 5, the next click starts at file 2, item 6, and file 3
        // starts at item 0 again.
        firstFile = false;
        for (qsizetype p = start; p < file->instances.size(); ++p) {
            if (!matches(file->instances[p]))
                continue;
            fileIndex = std::int32_t(f);
            itemIndex = std::int32_t(p);
            findButton->setText(QStringLiteral("Find Next"));
            emit found(int(f), int(p));
            // Steps past the hit so that the next click does not report it again. If it was the
            // last of 10 placements, the index becomes 10, the inner loop has nothing to do and
            // the search moves to the next file.
            ++itemIndex;
            return;
        }
    }
    QMessageBox::information(this, QStringLiteral("Not Found"), QStringLiteral("Item Placement Not Found"),
                             QMessageBox::Ok);
    findButton->setText(QStringLiteral("Find"));
    // The next click starts over from the first file, so the search wraps round after the message.
    fileIndex = 0;
    itemIndex = 0;
}
