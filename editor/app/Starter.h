#pragma once
#include <QObject>

class Intro;

// Leads from the first turn of the event loop to the open main window: the installation
// chooser, the load of the chosen installation, then the main window, or the end of the
// program when the user gives up or the load fails.
class Starter : public QObject {
    Q_OBJECT
public:
    Starter();

    Intro* intro = nullptr;

protected slots:
    void begin();
    void startMapper();
};
