#include "AppImages.h"

#include <QtGlobal>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void registerImages()
{
    Q_INIT_RESOURCE(app_images);
    Q_INIT_RESOURCE(viewer_icons);
}

void loadAppImages()
{
    static const bool done = (registerImages(), true);
    Q_UNUSED(done);
}
