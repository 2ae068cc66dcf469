#pragma once
#include <QMainWindow>

class CGameData;

// The editor's home window for one loaded installation.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent, CGameData* data);

    CGameData* gameData = nullptr;
};
