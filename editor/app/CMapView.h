#pragma once
#include "TVector3d.h"

#include <QOpenGLWidget>
#include <QString>

#include <GL/gl.h>

#include <functional>

class CGameData;
class CIPLFile;
class CIPLInstance;
class CIPLViewer;
#include <QKeyEvent>
class QMenu;
class QTimer;

// The 3D map: the enabled placement files compiled into one scene list, flown through with the
// keyboard and the mouse; the selected placement is drawn live on top and edited in place.
// Slots repaint synchronously, so a change shows before they return.
class CMapView : public QOpenGLWidget
{
    Q_OBJECT

public:
    CMapView(QWidget* parent, CGameData* data);
    ~CMapView() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Compiles every visible placement but the selected one into the scene list and reports the
    // camera text. Also called by the render step after loading models.
    void buildScene(int hour);

    // Angles in degrees, wrapped into 0..5760.
    void setYaw(float angle);
    void setPitch(float angle);
    static float wrapAngle(float angle);

    // Whether a transparent placement of this model and these definition flags is drawn with
    // depth writes on.
    static bool transparentDepthWrites(const QString& modelName, qint32 flags);

    // The camera position as "x,y,z", each with 6 significant digits.
    QString cameraText() const;
    // Width over height of the view, each at least 1 pixel: the projection of the frame and of
    // every read-back of it.
    double aspectRatio() const;

    // The selected placement, looked up afresh by its unique ID (first file that holds it), or
    // null. Updates `selectedInstance`.
    CIPLInstance* resolveSelection(CIPLFile** file = nullptr);

    // The unique ID of the placement drawn nearest in the 3 x 3 pixels around the widget point,
    // or -1 (nothing there, or more hits than the select buffer holds).
    int pick(int x, int y);
    // The world point under the widget point on the plane 20 units below the eye. False (and
    // `out` unchanged) when the ray meets that plane behind the camera or not at all.
    bool groundPoint(double x, double y, TVector3d& out);
    // The object menu for a right click on the placement `title` names; entries enabled by the
    // current menu target and copy. The caller runs and deletes it.
    QMenu* objectMenu(const QString& title);
    // The last file (in list order) that holds the placement, with its index there.
    CIPLFile* lastHolder(int uniqueID, int* index = nullptr) const;

    // Asks where "Extract Object" writes; empty when the user cancelled. Tests answer it.
    std::function<QString()> chooseFolder;

    QWidget* viewerParent = nullptr;
    CGameData* gameData = nullptr;
    float camX = 0;
    float camY = 0;
    float camZ = 0;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float homeX = 0;
    float homeY = 0;
    float homeZ = 0;
    float heightOffset = 0;
    GLuint sceneList = 0;
    int lastMouseX = 0;
    int lastMouseY = 0;
    CIPLViewer* viewer = nullptr;
    int viewWidth = 0;
    int viewHeight = 0;
    int sceneHour = 0;
    bool show2dfx = false;
    int selectedID = -1;
    TVector3d lastWorldPoint;
    // Only a cache of the last lookup: anything that uses the selection resolves it again by
    // `selectedID`, because the file's list may have changed since.
    CIPLInstance* selectedInstance = nullptr;
    int contextIPL = -1;
    int menuTargetID = -1;
    int copiedID = -1;
    bool pastePending = false;
    float mouseSensitivity = 20.0f;
    bool editingEnabled = true;
    bool renderEnabled = true;
    int savedObjectID = 0;
    // The placement whose item the last replacement changed; its Cancel restores that one.
    int replacedID = -1;
    bool replacePending = false;
    int speed = 1;
    bool texturesOff = false;
    bool collisionMode = false;
    bool fullScreen = false;

signals:
    void statusText(QString);
    void showIDE(int);
    void refreshIPL();
    void showNormal();

public slots:
    void toggleWireFrame(bool value);
    void zoomin();
    void zoomout();
    void toggle2dfx(bool value);
    void redraw();
    void ScreenToWorldCoords(double X, double Y, TVector3d& OutV);
    void closeIPL();
    void deleteObject();
    void copyObject();
    void centreObject();
    void pasteObject();
    void extractObject();
    void newObject();
    void selectObject(int selected);
    void setContext(int);
    void cancelPaste();
    void cancelReplace();
    void cancelAll();
    void resetView();
    void Move(GLfloat X, GLfloat Y, GLfloat Z);
    void cursorpressed(QKeyEvent* e);
    void replaceObject();
    void properties();
    void speedChanged(int);
    void pollKeyboard();
    void Undo();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // Redraws at once (a synchronous paint of the widget).
    void paintNow();
    // Projection and camera of the frame; shared with every read-back of it. With `pickAt` (in
    // device pixels) the projection is narrowed to the 3 x 3 pixels around that point.
    void applyCamera(const QPointF* pickAt = nullptr);
    // The matrices and viewport in force, for unprojecting window points.
    struct CameraState {
        GLdouble projection[16];
        GLdouble modelView[16];
        GLint viewport[4];
    };
    static CameraState readCamera();
    // Where a pasted or new placement goes: the scene's depth under the last click, else the
    // ground plane there, else below the camera.
    void cursorGroundPoint(float& px, float& py);
    // Runs the item chooser; the chosen object ID, or 0 when nothing was accepted.
    int chooseItem();
    void warnNoDestination();
    void drawSelection();
    // Drops the open placement window (deferred or at once) and the selection with it.
    void dropViewer(bool deferred);
    void movePlacement(double dx, double dy, double dz);

    QTimer* pollTimer = nullptr;
};
