#include "IDEFileEdits.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/platform/PathResolver.h"

#include <QCoreApplication>

namespace idefileedits {

namespace {

QString withBackslashes(QString path)
{
    return path.replace('/', '\\');
}

} // namespace

bool save(CIDEFile& file, QString* why)
{
    if (!file.save()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    file.modified = 0;
    return true;
}

QString refusalForNewFile(const CGameData& gameData, const QString& relativePath)
{
    const QString wanted = withBackslashes(relativePath);
    for (const CIDEFile* file : gameData.ideFiles) {
        if (!file->removed && withBackslashes(file->relativePath).compare(wanted, Qt::CaseInsensitive) == 0) {
            return QCoreApplication::translate("CIDETree", "The installation already lists %1.\nPlease choose another name.")
                .arg(file->relativePath);
        }
    }
    if (platform::pathExists(gameData.rootFolder, QString(relativePath).replace('\\', '/'))) {
        return QCoreApplication::translate("CIDETree", "%1 already exists.\nPlease choose another name.")
            .arg(wanted);
    }
    return {};
}

} // namespace idefileedits
