// Saving the installation and the edits that add or remove archives, IDE and IPL files
// through the dat text.
#include "CGameData.h"

#include "CIDEFile.h"
#include "CIPLFile.h"
#include "editor/archive/UserFeedback.h"
#include "editor/platform/PathResolver.h"
#include "editor/platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace {

// Puts `newLine` right before the first line the game reads for files of its kind: no "#",
// the keyword, and the extension in any case. With no such line it goes last, so the next
// load still reads the new file. Everything else of the text stays as it was.
QString insertDatLine(const QString& text, QLatin1String keyword, QLatin1String extension, const QString& newLine)
{
    QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!line.contains('#') && line.contains(keyword) && line.contains(extension, Qt::CaseInsensitive)) {
            lines.insert(i, newLine);
            return lines.join('\n');
        }
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.insert(lines.size() - 1, newLine); // before the final line end's empty tail
    else
        lines.append(newLine);
    return lines.join('\n');
}

// Drops the lines that name exactly the file `datPath` (backslashes) under `keyword`; comments
// and lines naming other files that merely contain the path stay.
QString removeDatLines(const QString& text, QLatin1String keyword, const QString& datPath)
{
    const QString wanted = datPath.trimmed();
    QStringList kept;
    for (const QString& line : text.split('\n')) {
        if (!line.contains('#') && line.contains(keyword)) {
            QString named = line;
            named.remove(keyword);
            named.replace('/', '\\');
            if (named.trimmed() == wanted)
                continue;
        }
        kept.append(line);
    }
    return kept.join('\n');
}

// Two paths naming one file compare equal by this key.
QString fileKey(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A removed file is deleted unless a file object in use names the same file again.
bool deleteRemovedFile(const QString& path, const QSet<QString>& inUse)
{
    if (inUse.contains(fileKey(path)) || !QFileInfo::exists(path))
        return true;
    if (QFile::remove(path))
        return true;
    UserFeedback::current().notice(QStringLiteral("Error"), QStringLiteral("Could not delete %1").arg(QDir::toNativeSeparators(path)));
    return false;
}

void reportWriteFailure(const QString& path, const QString& why)
{
    QString text = QStringLiteral("Could not save %1").arg(QDir::toNativeSeparators(path));
    if (!why.isEmpty())
        text += ":\n" + why;
    UserFeedback::current().notice(QStringLiteral("Error"), text);
}

// The first file object with `path` that is still in use, else the first with it at all: a
// path removed once and added again names the new object.
template <typename File>
File* findLiveFirst(const QVector<File*>& files, const QString& path)
{
    File* any = nullptr;
    for (File* file : files) {
        if (file->relativePath != path)
            continue;
        if (!file->removed)
            return file;
        if (!any)
            any = file;
    }
    return any;
}

// Why a new IDE or IPL file at `path` must not be added, or empty: a file object in use names
// it already, or a file is there on disk that no removed file object leaves behind. Adding it
// anyway would write an empty file over it at the next save.
template <typename File, typename PathOf>
QString refusalToAdd(const QVector<File*>& files, const QString& path, PathOf pathOf)
{
    // Paths that differ only in case name one file for the game.
    const QString key = fileKey(path).toLower();
    bool leftByRemoved = false;
    for (const File* file : files) {
        if (fileKey(pathOf(*file)).toLower() != key)
            continue;
        if (!file->removed)
            return QStringLiteral("%1 is part of the installation already. Nothing was added.")
                .arg(QDir::toNativeSeparators(path));
        leftByRemoved = true;
    }
    if (!leftByRemoved && QFileInfo::exists(path))
        return QStringLiteral("%1 exists already. Nothing was added, and the file was left as it is.")
            .arg(QDir::toNativeSeparators(path));
    return QString();
}

} // namespace

bool CGameData::save()
{
    bool allWritten = true;
    if (datChanged) {
        const QString path = platform::resolvePath(datPath());
        platform::TextFile text = platform::parseText(datText.toLatin1());
        platform::TextFile onDisk;
        // The file keeps the line end it had; a new one gets CRLF.
        text.lineEnd = platform::readTextFile(path, onDisk) ? onDisk.lineEnd : QStringLiteral("\r\n");
        QString why;
        if (platform::writeTextFile(path, text, &why)) {
            datChanged = 0;
        } else {
            reportWriteFailure(path, why);
            allWritten = false;
        }
    }

    QSet<QString> inUse;
    for (const CIPLFile* file : std::as_const(iplFiles)) {
        if (!file->removed)
            inUse.insert(fileKey(file->filePath()));
    }
    for (const CIDEFile* file : std::as_const(ideFiles)) {
        if (!file->removed)
            inUse.insert(fileKey(file->fullPath()));
    }

    // A removed file is not written first: it is about to go, and its path may belong to a
    // new file by now.
    for (CIPLFile* file : std::as_const(iplFiles)) {
        if (file->removed) {
            allWritten = deleteRemovedFile(file->filePath(), inUse) && allWritten;
        } else if (file->modified) {
            if (file->save()) {
                file->modified = false;
            } else {
                reportWriteFailure(file->filePath(), file->errorString());
                allWritten = false;
            }
        }
    }
    for (CIDEFile* file : std::as_const(ideFiles)) {
        if (file->removed) {
            allWritten = deleteRemovedFile(file->fullPath(), inUse) && allWritten;
        } else if (file->modified) {
            if (file->save()) {
                file->modified = 0;
            } else {
                reportWriteFailure(file->fullPath(), file->errorString());
                allWritten = false;
            }
        }
    }
    return allWritten;
}

bool CGameData::addIMG(QString fullPath)
{
    // The line names the archive relative to the root; the root itself is never rewritten.
    QString path = QDir::cleanPath(QString(fullPath).replace('\\', '/'));
    const QString root = QDir::cleanPath(QDir(rootFolder).absolutePath());
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QString prefix = root.endsWith('/') ? root : root + '/';
    if (absolute.startsWith(prefix, Qt::CaseInsensitive))
        path = absolute.mid(prefix.size());

    path = path.toLower();
    path.replace(QLatin1String(".img"), QLatin1String(".IMG"));
    path.replace(QLatin1String("data/"), QLatin1String("DATA/"));
    if (path.startsWith(QLatin1String("models/")))
        path.replace(0, 7, QLatin1String("MODELS/"));
    path.replace('/', '\\');
    path += QLatin1String(".IMG");

    datText = insertDatLine(datText, QLatin1String("IMG "), QLatin1String(".IMG"), "IMG " + path);
    datChanged = 1;
    return true;
}

bool CGameData::addIDE(QString relativePath)
{
    relativePath.replace(QLatin1String(".ide"), QLatin1String(".IDE"));
    relativePath.replace(QLatin1String("data\\maps"), QLatin1String("DATA\\MAPS"));
    auto* file = new CIDEFile(rootFolder, relativePath, archives, gameKind, textures);
    const QString refusal = refusalToAdd(ideFiles, file->fullPath(), [](const CIDEFile& f) { return f.fullPath(); });
    if (!refusal.isEmpty()) {
        delete file;
        UserFeedback::current().notice(QStringLiteral("Error"), refusal);
        return false;
    }
    file->createFile(); // when it fails the save writes it later, or reports why it cannot
    file->modified = 1;
    ideFiles.append(file);

    datText = insertDatLine(datText, QLatin1String("IDE "), QLatin1String(".IDE"),
                            "IDE " + QString(relativePath).replace('/', '\\'));
    datChanged = 1;
    return true;
}

bool CGameData::removeIDE(QString relativePath)
{
    relativePath.replace('/', '\\');
    CIDEFile* file = findLiveFirst(ideFiles, relativePath);
    if (!file)
        return false;
    file->removed = 1;
    std::fprintf(stderr, "%s\n", relativePath.toLatin1().constData());
    std::fflush(stderr);
    datText = removeDatLines(datText, QLatin1String("IDE "), relativePath);
    datChanged = 1;
    return true;
}

bool CGameData::addIPL(QString relativePath)
{
    relativePath.replace(QLatin1String(".ipl"), QLatin1String(".IPL"));
    relativePath.replace(QLatin1String("data/maps"), QLatin1String("DATA/MAPS"));
    auto* file = new CIPLFile(rootFolder, relativePath, archives, gameKind);
    const QString refusal = refusalToAdd(iplFiles, file->filePath(), [](const CIPLFile& f) { return f.filePath(); });
    if (!refusal.isEmpty()) {
        delete file;
        UserFeedback::current().notice(QStringLiteral("Error"), refusal);
        return false;
    }
    startUniqueIDBlock(*file);
    file->uniqueIDBase = file->nextUniqueID;
    file->createFile(); // enables the file when it could be written
    file->modified = true;
    iplFiles.append(file);

    datText = insertDatLine(datText, QLatin1String("IPL "), QLatin1String(".IPL"),
                            "IPL " + QString(relativePath).replace('/', '\\'));
    datChanged = 1;
    return true;
}

bool CGameData::removeIPL(QString relativePath)
{
    CIPLFile* file = findLiveFirst(iplFiles, relativePath);
    if (!file)
        return false;
    file->removed = true;
    file->enabled = false;
    datText = removeDatLines(datText, QLatin1String("IPL "), relativePath.replace('/', '\\'));
    datChanged = 1;
    return true;
}
