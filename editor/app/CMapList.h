#pragma once
#include <QList>
#include <QWidget>

class CGameData;
class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

// "Visible Files": which IPL files the map draws, and the render options (hour, distance,
// models or collision, movement speed, mouse sensitivity, editing). The file boxes write the
// files' enabled flags at once; the map changes at the next render.
class CMapList : public QWidget {
    Q_OBJECT
public:
    CMapList(QWidget* parent, CGameData* data);

    CGameData* gameData = nullptr;
    QList<QCheckBox*> fileBoxes;
    QVBoxLayout* fileLayout = nullptr;
    QCheckBox* editCheck = nullptr;
    QComboBox* lodCombo = nullptr;
    QComboBox* timeCombo = nullptr;
    QComboBox* modeCombo = nullptr;
    QPushButton* selectAllButton = nullptr;

signals:
    void drawMap();
    void changeMouse(int value);
    void setEditable(int state);
    void speedChanged(int index);
    void colChanged(int index);

public slots:
    void PopulateList();
    void itemClicked();
    void clear();
    void selectall();
};
