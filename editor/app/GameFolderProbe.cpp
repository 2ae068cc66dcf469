/*
 * Tests a folder for each game's dat file and collects the kinds found, which foundText turns into
 * the line shown to the user.
 */
#include "GameFolderProbe.h"

#include "editor/platform/PathResolver.h"

#include <QFileInfo>

GameFolderProbe GameFolderProbe::probe(const QString& location)
{
    GameFolderProbe result;
    // An empty location is the working folder; the dat paths are then plain "/data/...".
    result.folderExists = location.isEmpty() || QFileInfo(platform::resolvePath(location)).isDir();
    if (!result.folderExists)
        return result;
    // The order counts, because callers let the last kind win: a folder with gta.dat and
    // gta_vc.dat gives 3, 2 and is treated as kind 2.
    const struct {
        const char* dat;
        int kind;
    } games[] = {{"/data/gta.dat", 3}, {"/data/gta3.dat", 1}, {"/data/gta_vc.dat", 2}};
    for (const auto& game : games) {
        if (QFileInfo(platform::resolvePath(location + QLatin1String(game.dat))).isFile())
            result.found.append(game.kind);
    }
    return result;
}

QString GameFolderProbe::foundText(int gameKind)
{
    switch (gameKind) {
    case 3:
        return QStringLiteral("<font color='dark blue'>San Andreas Found!</font>");
    case 1:
        return QStringLiteral("<font color='dark blue'>GTA III Found!</font>");
    case 2:
        return QStringLiteral("<font color='dark blue'>Vice City Found!</font>");
    default:
        return QString();
    }
}
