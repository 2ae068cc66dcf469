#pragma once
#include <QOpenGLWidget>

#include <cstdint>

class CDFF;
class CGameData;
class QTimer;

// Small 3D preview of one model or one collision model: turn, pan and zoom with mouse, wheel
// and the owner's actions, optionally turning by itself. Owners set the flags directly.
class CGLView : public QOpenGLWidget
{
    Q_OBJECT

public:
    CGLView(QWidget* parent, CGameData* gameData);
    ~CGLView() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Shows a model (not owned). Keeps the mode: after setCollision the collision model stays.
    void setModel(CDFF* model, bool show2DFX, int geometryNumber, int brightness);
    // Shows collision model `index` of the version-1 list (kind 0) or the version-3 list.
    void setCollision(int index, int kind, bool boxes, bool spheres, bool mesh, bool shadowMesh);

    // Angles given in sixteenths of a degree are wrapped into 0..5760 before they are stored.
    void setXRotation(int angle);
    void setZRotation(int angle);

    bool autoRotate = false;
    bool wireframe = false;
    bool lighting = false;
    std::uint16_t mode = 0;
    std::uint16_t collisionKind = 0;
    bool collisionFlags[4] = {};
    float angleX = -45;
    float angleZ = 0;
    float angleY = 0;
    float panX = 0;
    float panY = 0;
    float distance = -52;
    CGameData* gameData = nullptr;
    int collisionIndex = -1;
    CDFF* model = nullptr;
    int brightness = 0;
    bool show2DFX = false;
    int geometryNumber = 1;
    int lastX = 0;
    int lastY = 0;

public slots:
    void zoomin();
    void zoomout();
    void timer();
    void reset();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void redraw();
    void applyLighting();
    void setCamera();
    void drawCollision();
    static void drawWireBox(float x1, float y1, float z1, float x2, float y2, float z2);

    QTimer* tick = nullptr;
    bool lightsOn = false; // lighting state for the context, applied once it exists
};
