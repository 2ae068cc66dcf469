#pragma once
#include <QOpenGLWidget>
#include <QString>

class CGameData;

// The least of the map view that the main window, the render step and the bookmarks need:
// the camera and the flags they set, the scene list of the visible placements and the slots
// the main window connects. Picking, in-view editing and keyboard flight belong to the full
// map view, which takes this one's place.
class MapViewStandIn : public QOpenGLWidget {
    Q_OBJECT
public:
    MapViewStandIn(QWidget* parent, CGameData* data);
    ~MapViewStandIn() override;

    // Compiles the visible placements of every enabled IPL file into the scene list; with the
    // home at (0, 0, 0) the camera and home move to the first placement drawn.
    void buildScene(int hour);
    // How many placements the last scene build drew.
    int drawnCount() const { return m_drawn; }

    CGameData* gameData = nullptr;
    float camX = 0, camY = 0, camZ = 0;
    float yaw = 0, pitch = 0, roll = 0;
    float homeX = 0, homeY = 0, homeZ = 0;
    float heightOffset = 0;
    unsigned sceneList = 0;
    int sceneHour = 9;
    bool show2dfx = false;
    int selectedID = -1;
    int contextIPL = -1;
    bool pastePending = false;
    float mouseSensitivity = 20.0f;
    bool editingEnabled = true;
    bool renderEnabled = true;
    int speed = 1;
    bool texturesOff = false;
    bool collisionMode = false;
    bool fullScreen = false;
    bool wireFrame = false;

signals:
    void statusText(QString text);
    void showIDE(int objectID);
    void refreshIPL();
    void showNormal();

public slots:
    void toggleWireFrame(bool value);
    void zoomin();
    void zoomout();
    void toggle2dfx(bool value);
    void cancelAll();
    void Move(float x, float y, float z);
    void resetView();
    void selectObject(int uniqueID);
    void setContext(int fileIndex);
    void speedChanged(int index);
    // Repaints at once.
    void redraw();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString cameraText() const;
    int m_drawn = 0;
};

// The map view class the main window builds.
using MapView = MapViewStandIn;
