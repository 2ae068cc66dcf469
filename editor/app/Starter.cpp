#include "Starter.h"

#include "Intro.h"
#include "MainWindow.h"
#include "editor/data/CGameData.h"

#include <QCoreApplication>
#include <QTimer>

Starter::Starter()
{
    // Shown from the running event loop, never before it.
    QTimer::singleShot(200, this, &Starter::begin);
}

void Starter::begin()
{
    intro = new Intro(nullptr);
    intro->setModal(true);
    connect(intro, &Intro::init, this, &Starter::startMapper);
    // Closing the chooser without a choice ends the program; nothing else is open yet.
    connect(intro, &Intro::rejected, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    intro->show();
}

void Starter::startMapper()
{
    intro->hide();
    auto* data = new CGameData(QString(intro->rootFolder), intro->gameKind);
    if (!data->load()) {
        QCoreApplication::quit();
        return;
    }
    auto* window = new MainWindow(nullptr, data);
    window->show();
}
