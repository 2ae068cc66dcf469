#include "PlacementIcons.h"

#include <QIcon>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void registerPlacementImages()
{
    Q_INIT_RESOURCE(placement_icons);
}

namespace placementicons {

void registerImages()
{
    static const bool done = (registerPlacementImages(), true);
    Q_UNUSED(done);
}

// Function-local statics: loaded on first use, released when the program ends.
const QIcon& folder()
{
    static const QIcon icon = (registerImages(), QIcon(QStringLiteral(":/images/folder.png")));
    return icon;
}

const QIcon& changedFolder()
{
    static const QIcon icon = (registerImages(), QIcon(QStringLiteral(":/images/folderred.png")));
    return icon;
}

const QIcon& placement()
{
    static const QIcon icon = (registerImages(), QIcon(QStringLiteral(":/images/filenew.png")));
    return icon;
}

} // namespace placementicons
