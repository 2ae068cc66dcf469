#include "MainWindow.h"

#include "editor/data/CGameData.h"

#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(QWidget* parent, CGameData* data)
    : QMainWindow(parent)
    , gameData(data)
{
    setWindowTitle(QStringLiteral("Kestrel v0.21b"));
    setAttribute(Qt::WA_QuitOnClose, true);
    auto* note = new QLabel(QStringLiteral("The installation is loaded. The map view and the panels are not built yet."),
                            this);
    note->setAlignment(Qt::AlignCenter);
    setCentralWidget(note);
    showMaximized();
    const char* kinds[] = {"", "GTA III Map Loaded", "GTA Vice City Map Loaded", "GTA San Andreas Map Loaded"};
    if (data->gameKind >= 1 && data->gameKind <= 3)
        statusBar()->showMessage(QLatin1String(kinds[data->gameKind]));
}
