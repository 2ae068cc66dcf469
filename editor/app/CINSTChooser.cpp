/*
 * Asks for a game folder and a name, and checks the folder while it is typed. A change of the
 * location runs verifyInstall, the only place that enables OK; a change of the name runs
 * textChanged, which just copies both edits. Both slots keep installLocation and installName equal
 * to the edits, so okClicked has only to check the entries and accept. startFolder takes the
 * accepted location and is where a later browse begins.
 */
#include "CINSTChooser.h"

#include "AppImages.h"

#include "GameFolderProbe.h"
#include "InstallationsFile.h"
#include "UserPrompt.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Colours whichever role the widget uses for its background, so that one helper serves labels, the
// panel and a button. A plain label does not fill its background, hence the auto fill.
void whiteBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), QColor(255, 255, 255));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* label(QWidget* parent, const QRect& geometry, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

} // namespace

CINSTChooser::CINSTChooser(QWidget* parent)
    : QDialog(parent)
{
    // Has to come before the picture below, whose text names one of the registered images.
    loadAppImages();
    // Equal minimum and maximum fix the size, which the absolute positions rely on: 133 for the
    // picture and 311 for the panel make 444.
    setMinimumSize(444, 297);
    setMaximumSize(444, 297);
    setWindowTitle(QStringLiteral("Add GTA Installation"));

    QLabel* picture = label(this, QRect(0, 0, 133, 252), QStringLiteral("<img src=':/images/intro.png' />"));
    picture->setTextFormat(Qt::RichText);

    // Siblings created later lie on top, so the panel must be created before the labels and edits
    // that stand on it.
    auto* panel = new QWidget(this);
    panel->setGeometry(133, 0, 311, 252);
    whiteBackground(panel);

    QLabel* text = label(this, QRect(148, 10, 283, 50),
                         QStringLiteral("This wizard will allow you add a new GTA installation into your commonly "
                                        "used items. Please specify the location, and a name for the install. When "
                                        "you are finished, click OK."));
    text->setWordWrap(true);
    whiteBackground(text);
    whiteBackground(label(this, QRect(148, 64, 283, 23), QStringLiteral("Type the name of the GTA game:")));

    nameEdit = new QLineEdit(this);
    nameEdit->setGeometry(148, 90, 289, 23);
    nameEdit->setToolTip(QStringLiteral("Name of the installation"));
    connect(nameEdit, &QLineEdit::textChanged, this, &CINSTChooser::textChanged);

    whiteBackground(label(this, QRect(148, 120, 283, 23), QStringLiteral("Type the location of the installation")));

    locationEdit = new QLineEdit(this);
    locationEdit->setGeometry(148, 145, 200, 23);
    locationEdit->setToolTip(QStringLiteral("Location of the installation"));
    // verifyInstall uses statusLabel and okButton, so the location must not be set in this
    // constructor before both exist.
    connect(locationEdit, &QLineEdit::textChanged, this, &CINSTChooser::verifyInstall);

    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setGeometry(358, 145, 80, 23);
    browse->setToolTip(QStringLiteral("Browse for folder"));
    whiteBackground(browse);
    connect(browse, &QPushButton::clicked, this, &CINSTChooser::browseFolder);

    whiteBackground(label(this, QRect(148, 180, 200, 23), QStringLiteral("Click OK to continue.")));

    statusLabel = label(this, QRect(5, 267, 200, 23), QString());

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setGeometry(266, 267, 80, 23);
    okButton->setToolTip(QStringLiteral("Add Installation and close"));
    okButton->setEnabled(false);
    connect(okButton, &QPushButton::clicked, this, &CINSTChooser::okClicked);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(356, 267, 80, 23);
    cancel->setToolTip(QStringLiteral("Cancel new installation"));
    connect(cancel, &QPushButton::clicked, this, &CINSTChooser::reject);
}

void CINSTChooser::browseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Please choose your GTA installation"),
                                                             startFolder, QFileDialog::ShowDirsOnly);
    locationEdit->setText(folder); // runs the probe through textChanged when the text changes
    // setText emits nothing when the text stays the same, so this call checks a folder that is
    // chosen again, whose contents may have changed.
    verifyInstall();
}

void CINSTChooser::verifyInstall()
{
    // Starts from refused and lets a game that is found lift that. With several found, the text of
    // the last one stays.
    statusLabel->setText(QStringLiteral("<font color='red'>Invalid GTA Installation</font>"));
    okButton->setEnabled(false);
    const QString location = locationEdit->text();
    const GameFolderProbe probe = GameFolderProbe::probe(location);
    for (int kind : probe.found) {
        statusLabel->setText(GameFolderProbe::foundText(kind));
        okButton->setEnabled(true);
    }
    installLocation = location;
    installName = nameEdit->text();
}

// The name has no part in the folder check, so typing it does not probe the disk.
void CINSTChooser::textChanged()
{
    installLocation = locationEdit->text();
    installName = nameEdit->text();
}

void CINSTChooser::okClicked()
{
    // Location first, then name. An empty answer means there is no objection.
    const QString refused = InstallationsFile::refusal({locationEdit->text(), nameEdit->text()});
    if (!refused.isEmpty()) {
        UserPrompt::warning(this, QStringLiteral("Add Game Installation"), refused);
        return;
    }
    // OK can be enabled while the name is still empty, so the name is checked here.
    if (!nameEdit->text().isEmpty()) {
        startFolder = locationEdit->text();
        accept();
        return;
    }
    UserPrompt::warning(this, QStringLiteral("Add Game Installation"),
                        QStringLiteral("Please choose a name for this game installation"));
}
