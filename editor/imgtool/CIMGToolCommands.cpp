// The archive window's commands: preview, import, extract, delete, rename, new and rebuild.
#include "CIMGTool.h"

#include "CIMGToolPrompts.h"
#include "CIMGTree.h"
#include "CIMGTreeView.h"

#include "editor/data/CGameData.h"
#include "editor/archive/CIMG.h"
#include "editor/archive/CIMGList.h"
#include "editor/models/CDFFView.h"
#include "editor/models/TextureView.h"
#include "editor/platform/PathResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>

#include <cstdio>

namespace {

// Spaces at either end and letter case are ignored, so " Car.DFF" and "car.dff" count as one name.
// rename() uses this to find clashes.
bool sameEntryName(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

// Takes one selected entry and picks the window by what its name contains, not by how it ends. The
// two tests are independent, so a name holding both ".dff" and ".txd" opens both windows, and a
// name holding neither only gets a status bar message.
void CIMGTool::preview()
{
    QString name;
    if (m_busy || !oneSelectedName(&name))
        return;
    std::printf("%s\n", name.toLocal8Bit().constData());
    std::fflush(stdout);
    const QString lower = name.toLower();
    const bool model = lower.contains(QLatin1String(".dff"));
    const bool textures = lower.contains(QLatin1String(".txd"));
    if (model)
        (new CDFFView(this, gameData, name, QString()))->show();
    if (textures)
        (new TextureView(this, gameData, name))->show();
    if (!model && !textures)
        statusBar()->showMessage(
            QStringLiteral("%1 has no preview: only models (.dff) and textures (.txd) have one.").arg(name.trimmed()));
}

// Imports the chosen files one by one through importOne(). The first file the archive refuses ends
// the batch, and the files added before it stay in.
void CIMGTool::addFile()
{
    if (!currentArchive || m_busy)
        return;
    const QStringList files = CIMGToolPrompts::current().openFileNames(
        this, QStringLiteral("Please choose the file(s) you wish to add to the image"), QString(),
        QStringLiteral("*.*"));
    if (files.isEmpty())
        return;

    // The loop below lets events run, so the window must be marked busy first; otherwise another
    // command could start on the same archive between two files.
    beginJob();
    auto* progress = new QProgressDialog(this);
    progress->setRange(0, int(files.size()));
    progress->show();
    bool failed = false;
    // Stopped between files only: every file taken is whole and in the directory.
    for (int i = 0; i < files.size(); ++i) {
        // Set before the file is handled, so the bar shows finished files: with three files it
        // reads 0, 1 and 2 while they are being added.
        progress->setValue(i);
        progress->setLabelText(QStringLiteral("Adding Files"));
        if (!keepGoing(*progress))
            break;
        const QFileInfo info(files[i]);
        // A path that no longer exists by its turn is passed over without a message and does not
        // count as a failure.
        if (!info.exists())
            continue;
        progress->setLabelText(info.fileName());
        // Importing blocks the event loop, so the file's name is given a chance to be painted
        // before the import starts.
        QCoreApplication::processEvents();
        if (!importOne(info.absoluteFilePath())) {
            failed = true;
            break;
        }
    }
    delete progress;
    // Said before the job ends: whoever waits for its end gets it once nothing more is asked.
    if (failed)
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Could not add file to archive. Try rebuilding and try again"));
    endJob();
    modified = true;
    FileList();
}

// False only when the archive refused the file; a file the user chose to skip counts as done.
bool CIMGTool::importOne(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // An empty answer means the archive's version accepts the name. Otherwise the user is told and
    // true is returned, so that one bad name does not end the batch.
    const QString tooLong = CIMG::nameError(name, currentArchive->version);
    if (!tooLong.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Import"), tooLong + "\nThe file was not imported.");
        return true;
    }
    // Names are looked up without regard to case, so a second entry of the name would never
    // be found: offer to replace the one there instead.
    const bool replace = currentArchive->indexOf(name) >= 0;
    if (replace
        && QMessageBox::question(this, QStringLiteral("Import"),
                                 "The archive already holds an entry named " + name
                                     + ".<br />Replace it with the chosen file?",
                                 QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
        return true;
    // The new entry goes in before the old one comes out, so when adding fails the archive still
    // holds the old entry.
    if (!currentArchive->addFile(path, name))
        return false;
    if (replace)
        currentArchive->deleteFile(name); // the first entry of the name is the old one
    return true;
}

// Extracts the selected entries into a chosen folder. Unlike an import, a failure does not end the
// run: failed names are collected and reported together at the end.
void CIMGTool::extractFile()
{
    if (!currentArchive || m_busy)
        return;
    // Taken as a copy before any event runs, so a selection that changes during the job has no
    // effect on what is extracted.
    const QStringList names = selectedNames();
    if (names.isEmpty()) {
        QMessageBox::warning(this, QString(), QStringLiteral("Please select the item(s) you wish to extract"),
                             QMessageBox::Ok);
        return;
    }
    const QString folder = CIMGToolPrompts::current().existingDirectory(
        nullptr, QStringLiteral("Please choose a location"), QString());
    if (folder.isEmpty() || !QDir(folder).exists()) {
        FileList();
        return;
    }
    beginJob();
    auto* progress = new QProgressDialog(this);
    progress->setRange(0, int(names.size()));
    progress->setWindowTitle(QStringLiteral("Extracting Files"));
    progress->show();
    QStringList failed;
    bool cancelled = false;
    for (int i = 0; i < names.size(); ++i) {
        progress->setValue(i);
        progress->setLabelText(names[i]);
        if (!keepGoing(*progress)) {
            cancelled = true;
            break;
        }
        // Names that would leave the folder are refused by the archive and counted here.
        if (!currentArchive->extractFile(names[i], folder))
            failed << names[i];
    }
    delete progress;
    // Also runs after a stop. The total is then still the number of selected names, not of those
    // tried: 2 failures before a stop in a selection of 50 read as "2 of 50".
    reportExtractFailures(failed, int(names.size()));
    endJob();
    if (!cancelled)
        FileList();
}

void CIMGTool::reportExtractFailures(const QStringList& failed, int total)
{
    if (failed.isEmpty())
        return;
    // Keeps the message box to a readable height. With 23 failures the first 20 names are listed,
    // followed by "... and 3 more"; with 20 or fewer the last line is left out.
    constexpr int Shown = 20;
    QString text = QString("%1 of %2 files could not be extracted:\n").arg(failed.size()).arg(total);
    text += QStringList(failed.mid(0, Shown)).join('\n');
    if (failed.size() > Shown)
        text += QString("\n... and %1 more").arg(failed.size() - Shown);
    QMessageBox::warning(this, QStringLiteral("Error"), text);
}

// Asks once, whatever the number of entries, then deletes by name. The list is refreshed even when
// the answer is No.
void CIMGTool::delFile()
{
    if (!currentArchive || m_busy)
        return;
    const QStringList names = selectedNames();
    if (names.isEmpty()) {
        QMessageBox::warning(this, QString(), QStringLiteral("Please select the item(s) you wish to delete"),
                             QMessageBox::Ok);
        return;
    }
    // The selection is counted in cells and a row has four columns, so one full row gives 4 and
    // two give 8. Up to four cells are treated as one entry, which lets the question name it.
    if (selectedCellCount() <= 4) {
        const QString& name = names.first();
        if (QMessageBox::warning(this, QStringLiteral("Delete Item"), "Are you sure you want to delete " + name + "?",
                                 QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes) {
            currentArchive->deleteFile(name);
            modified = true;
        }
    } else {
        std::printf("%d\n", selectedCellCount());
        std::fflush(stdout);
        if (QMessageBox::warning(this, QStringLiteral("Delete Items"),
                                 QStringLiteral("Are you sure you want to delete the currently selected Files?"),
                                 QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes) {
            for (const QString& name : std::as_const(names)) {
                currentArchive->deleteFile(name);
                modified = true;
            }
        }
    }
    FileList();
}

// Gives the selected entry a new name unless the archive's version rejects it or another entry
// already uses it. Each refusal leaves the entry unchanged.
void CIMGTool::rename()
{
    QString oldName;
    if (!currentArchive || m_busy || !oneSelectedName(&oldName))
        return;
    bool ok = false;
    const QString newName = CIMGToolPrompts::current().text(this, QStringLiteral("Rename File"),
                                                           QStringLiteral("Rename File"), oldName, &ok);
    // Cancel leaves ok false; a name cleared to nothing is treated the same way.
    if (ok && !newName.isEmpty()) {
        const QString tooLong = CIMG::nameError(newName, currentArchive->version);
        bool taken = false;
        // The entry being renamed is left out by its exact spelling, so it does not clash with
        // itself.
        for (const CIMGEntry& e : std::as_const(currentArchive->entries))
            taken = taken || (e.name != oldName && sameEntryName(e.name, newName));
        if (!tooLong.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Rename File"), tooLong + "\nThe entry keeps its name.");
        } else if (taken && !sameEntryName(oldName, newName)) {
            QMessageBox::warning(this, QStringLiteral("Rename File"),
                                 "The archive already holds an entry named " + newName
                                     + ".\nThe entry keeps its name.");
        } else {
            for (int i = 0; i < currentArchive->entries.size(); ++i) {
                // Compared exactly, so entries that differ from the old name only in case keep
                // theirs, while every entry with this very spelling is renamed.
                if (currentArchive->entries[i].name == oldName)
                    currentArchive->renameEntry(i, newName);
            }
        }
    }
    FileList();
}

// Creates an empty archive on disk, registers it with the game data and makes it the current one.
// Nothing is registered until the creation has succeeded.
void CIMGTool::newFile()
{
    if (m_busy || !gameData)
        return;
    const QString answer = CIMGToolPrompts::current().saveFileName(
        this, QStringLiteral("Please choose a name and location"), gameData->rootFolder + "/models",
        QStringLiteral("*.img"));
    // Cancelling the box gives an empty string, which ends here.
    if (answer.size() <= 1)
        return;
    // The folder keeps the spelling it was chosen with; only the file's own name is lower-cased.
    const QFileInfo chosen(answer);
    QString name = chosen.fileName().toLower();
    // CIMG takes its path without the extension. Choosing "/games/Models/MyCars.IMG" gives
    // "mycars.img", then "mycars", and so the base "/games/Models/mycars". A name of just ".img"
    // leaves nothing and is dropped.
    name.remove(QLatin1String(".img"));
    if (name.isEmpty())
        return;
    const QString base = chosen.path() + '/' + name;

    // Holds base by reference, so it may only be called while this function runs.
    auto refuse = [this, &base](const QString& why) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              "Could not create the archive " + QDir::toNativeSeparators(base) + ".img: " + why);
    };
    // Checked before anything is written, so no file is created without a list to put it in.
    if (!gameData->archives) {
        refuse(QStringLiteral("no installation is open."));
        return;
    }
    // The archive layer refuses to create over files that are there, and says so itself.
    const bool existed = QFileInfo::exists(platform::resolvePath(base + ".img"));
    auto* archive = new CIMG(base);
    if (!archive->create(2)) {
        if (!existed) {
            QFile::remove(archive->imgPath()); // whatever part of it was written
            refuse(QStringLiteral("the file cannot be written."));
        }
        // The archive is not in the list yet, so nothing else would free it.
        delete archive;
        return;
    }
    // Only an archive that exists on disk gets its dat line and its place in the list.
    gameData->addIMG(base);
    gameData->archives->archives.append(archive);
    currentArchive = archive;
    FileList();
}

// Rebuilds the current archive and clears the window's modified mark only on success. With no
// current archive there is nothing to do, and the mark is cleared as well.
void CIMGTool::rebuild()
{
    if (m_busy)
        return;
    bool completed = true;
    if (currentArchive) {
        beginJob();
        completed = currentArchive->rebuild();
        endJob();
        // A cancelled or failed rebuild leaves the archive marked, and so the window.
    }
    if (completed)
        modified = false;
    FileList();
}
