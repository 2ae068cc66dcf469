#include "DialogFeedback.h"
#include "editor/platform/GLSetup.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    QApplication::setApplicationName("kestrel");
    DialogFeedback feedback;
    UserFeedback::install(&feedback);
    // The installation chooser and the map window are not built yet: say so plainly.
    QMessageBox::information(nullptr, "kestrel",
                             "The installation chooser and the map window are not built yet.");
    UserFeedback::install(nullptr);
    return 0;
}
