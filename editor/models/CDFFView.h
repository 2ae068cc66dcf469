#pragma once
#include <QMainWindow>
#include <QString>

#include "PreviewLoadContext.h"

#include <memory>

class CDFF;
class CGLView;
class CGameData;
class CTXD;
class QCheckBox;
class QComboBox;
class QTextBrowser;

// "3D Model Properties": one model from the installation's archives, with its texture
// dictionary, in a turning preview beside the property table of one of its geometries.
// Keeps a texture store of its own, so the installation's store is never touched.
// Modal; deletes itself when closed.
class CDFFView : public QMainWindow
{
    Q_OBJECT

public:
    CDFFView(QWidget* parent, CGameData* gameData, QString dffName, QString txdName);
    ~CDFFView() override;

    CGameData* gameData = nullptr;
    QString dffName;
    QString txdName;
    CGLView* preview = nullptr;
    CTXD* textures = nullptr;
    CDFF* model = nullptr;
    QTextBrowser* info = nullptr;
    int objectIndex = 0;
    QComboBox* objectBox = nullptr;
    QCheckBox* show2DFXBox = nullptr;
    QCheckBox* nightBox = nullptr;
    QCheckBox* wireframeBox = nullptr;
    QCheckBox* autoRotateBox = nullptr;

public slots:
    void showObject();
    void displayInfo();
    void changeobject(int index);
    void toggleRotate();

private:
    void makeGLCurrent();
    void doneLoadContext();
    void releaseModel();

    // Stands in for the preview's context until the window is first shown.
    PreviewLoadContext glLoad;
};
