/*
 * Draws the map in two steps: buildScene records the visible placements into one display list, and
 * paintGL replays that list through the current camera. Selecting, cancelling and resetting
 * rebuild the list with the last hour used, while zooming, moving and the wireframe switch only
 * repaint. The scene list calls the model lists by number, so those must still exist whenever it
 * is painted.
 */
#include "MapViewStandIn.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"

#include <QKeyEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

MapViewStandIn::MapViewStandIn(QWidget* parent, CGameData* data)
    : QOpenGLWidget(parent)
    , gameData(data)
{
    setFocusPolicy(Qt::StrongFocus);
}

MapViewStandIn::~MapViewStandIn() = default;

QString MapViewStandIn::cameraText() const
{
    return QString::number(double(camX), 'g', 6) + ',' + QString::number(double(camY), 'g', 6) + ','
           + QString::number(double(camZ), 'g', 6);
}

void MapViewStandIn::initializeGL()
{
    glShadeModel(GL_SMOOTH);
    glClearColor(0.45f, 0.6f, 0.8f, 1);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    // Fully transparent texels are dropped before they reach the depth buffer, so they don't hide
    // what is drawn behind them later.
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
}

void MapViewStandIn::resizeGL(int w, int h)
{
    // Qt passes the size in logical units, but the viewport needs pixels: a width of 800 at ratio
    // 1.5 gives 1200.
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, GLsizei(w * ratio), GLsizei(h * ratio));
}

void MapViewStandIn::paintGL()
{
    glPolygonMode(GL_FRONT_AND_BACK, wireFrame ? GL_LINE : GL_FILL);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!renderEnabled || !sceneList)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, height() > 0 ? double(width()) / height() : 1.0, 1, 5000);
    // Pitch and yaw go into the projection matrix, so they turn the view about the eye after
    // gluLookAt has placed it facing +y.
    glRotatef(pitch, 1, 0, 0);
    glRotatef(yaw, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(camX, camY - 20, camZ, camX, camY, camZ, 0, 0, 1);
    glTranslatef(0, 0, heightOffset - 20);
    glCallList(sceneList);
}

void MapViewStandIn::buildScene(int hour)
{
    sceneHour = hour;
    // Builds are started from outside paintGL, where this widget's context need not be current.
    makeCurrent();
    if (!sceneList)
        sceneList = glGenLists(1);
    glNewList(sceneList, GL_COMPILE);
    m_drawn = 0;
    for (CIPLFile* file : std::as_const(gameData->iplFiles)) {
        if (!file->enabled || file->removed)
            continue;
        for (const CIPLInstance& p : std::as_const(file->instances)) {
            if (!p.visible || p.uniqueID == selectedID)
                continue;
            GLuint list = 0;
            if (collisionMode) {
                if (p.collisionAssigned && p.collisionIndex >= 0) {
                    if (p.collisionKind == 0 && p.collisionIndex < gameData->collision->models1.size())
                        list = gameData->collision->models1[p.collisionIndex].displayList;
                    else if (p.collisionKind == 1 && p.collisionIndex < gameData->collision->models3.size())
                        list = gameData->collision->models3[p.collisionIndex].displayList;
                }
            } else if (const CIDEObject* def = gameData->definitionOf(p); def && def->loaded) {
                list = def->model.geometryList;
            }
            // Placements without a model list, such as one whose collision index is 5 when only 5
            // models exist, are neither drawn nor counted.
            if (!list)
                continue;
            // A first placement at the origin leaves home at zero, so the next one drawn sets it.
            if (homeX == 0 && homeY == 0 && homeZ == 0) {
                homeX = camX = float(p.x);
                homeY = camY = float(p.y);
                homeZ = camZ = float(p.z);
            }
            const TQuaternion axis = p.rotation.toAxisAngle();
            glPushMatrix();
            // Moving before turning makes the model rotate about its own origin, not the world's.
            glTranslated(p.x, p.y, p.z);
            glRotated(axis.w, axis.x, axis.y, axis.z);
            glCallList(list);
            glPopMatrix();
            ++m_drawn;
        }
    }
    glEndList();
    emit statusText(cameraText());
}

void MapViewStandIn::toggleWireFrame(bool value)
{
    wireFrame = value;
    redraw();
}

// The step follows the yaw: 0 moves 3.7 along y, 90 moves 3.7 along x. Looking down at pitch 45
// also raises the scene by about 7.07, which brings the ground nearer.
void MapViewStandIn::zoomin()
{
    const double rad = yaw * M_PI / 180.0;
    camX += float(3.7 * std::sin(rad));
    camY += float(3.7 * std::cos(rad));
    heightOffset += float(10 * std::sin(pitch * M_PI / 180.0));
    redraw();
}

void MapViewStandIn::zoomout()
{
    const double rad = yaw * M_PI / 180.0;
    camX -= float(3.7 * std::sin(rad));
    camY -= float(3.7 * std::cos(rad));
    heightOffset -= float(10 * std::sin(pitch * M_PI / 180.0));
    redraw();
}

void MapViewStandIn::toggle2dfx(bool value)
{
    show2dfx = value;
    buildScene(sceneHour);
    redraw();
}

void MapViewStandIn::cancelAll()
{
    selectedID = -1;
    buildScene(sceneHour);
    redraw();
}

// Centres the target: for (100, 200, 10) the eye stands at y 160, z 30, and paintGL lowers the
// scene by 20, so the point lies 40 ahead and 40 below, straight along a pitch of 45.
void MapViewStandIn::Move(float x, float y, float z)
{
    camX = x;
    camY = y - 20;
    camZ = z + 20;
    yaw = 0;
    pitch = 45;
    roll = 0;
    heightOffset = 0;
    redraw();
}

void MapViewStandIn::resetView()
{
    camX = homeX;
    camY = homeY;
    camZ = homeZ;
    yaw = pitch = roll = heightOffset = 0;
    buildScene(sceneHour);
    redraw();
}

// The selected placement is left out of the scene list until another is selected or cancelAll sets
// the id to -1.
void MapViewStandIn::selectObject(int uniqueID)
{
    selectedID = uniqueID;
    emit statusText(cameraText());
    buildScene(sceneHour);
}

void MapViewStandIn::setContext(int fileIndex)
{
    contextIPL = fileIndex;
}

void MapViewStandIn::speedChanged(int index)
{
    speed = index + 1;
}

void MapViewStandIn::redraw()
{
    repaint();
}

void MapViewStandIn::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit showNormal();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}
