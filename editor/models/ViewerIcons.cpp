/*
 * Registers the viewer_icons resource collection with Qt, which also makes the linker keep it.
 */
#include "ViewerIcons.h"

#include <QtGlobal>

void initViewerIcons()
{
    Q_INIT_RESOURCE(viewer_icons);
}
