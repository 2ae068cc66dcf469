/*
 * Draws the map with fixed-function OpenGL from a camera kept in plain fields. paintGL sets up the
 * camera, calls the scene's display list and then draws the selected placement; the movement
 * methods change the fields and repaint. The selection is kept as an ID and looked up again for
 * each drawing. Key presses and a timer started in initializeGL both lead to pollKeyboard.
 */
#include "CMapView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/placement/CIPLViewer.h"
#include "editor/platform/KeyboardState.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QTimer>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

// Radians in one degree: the angles are kept in degrees for glRotatef, while sin and cos take
// radians.
constexpr double kCameraDegrees = 0.0174532925;

} // namespace

CMapView::CMapView(QWidget* parent, CGameData* data)
    : QOpenGLWidget(parent), viewerParent(parent), gameData(data)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    KeyboardState::instance(); // starts watching the keys
}

CMapView::~CMapView()
{
    // The placement window has no toolkit parent; it belongs to the view.
    delete viewer;
}

QSize CMapView::sizeHint() const
{
    return {200, 200};
}

QSize CMapView::minimumSizeHint() const
{
    return {50, 50};
}

// Gives 0 to 5760, both ends included, in whole turns so that the direction stays the same: -10
// becomes 5750, which looks the same way as 350.
float CMapView::wrapAngle(float angle)
{
    // Sixteen turns, as the mouse-look angles were once counted.
    while (angle < 0)
        angle += 5760;
    while (angle > 5760)
        angle -= 5760;
    return angle;
}

void CMapView::setYaw(float angle)
{
    yaw = wrapAngle(angle);
}

void CMapView::setPitch(float angle)
{
    pitch = wrapAngle(angle);
}

QString CMapView::cameraText() const
{
    return QString::number(camX, 'g', 6) + ',' + QString::number(camY, 'g', 6) + ','
           + QString::number(camZ, 'g', 6);
}

double CMapView::aspectRatio() const
{
    // The real ratio: an integer quotient gives 0 for a view taller than wide, and a height of
    // 0 would divide by zero; either leaves the view blank.
    return double(std::max(viewWidth, 1)) / double(std::max(viewHeight, 1));
}

// Finds the placement with selectedID in the first file that has it. The result points into that
// file's instances, so it holds only until that list changes; look it up again instead of keeping
// it. Both results are cleared first, so a failed search leaves no old pointer behind.
CIPLInstance* CMapView::resolveSelection(CIPLFile** file)
{
    selectedInstance = nullptr;
    if (file)
        *file = nullptr;
    if (selectedID == -1 || !gameData)
        return nullptr;
    for (CIPLFile* ipl : gameData->iplFiles) {
        const int index = ipl->indexOf(selectedID);
        if (index < 0)
            continue;
        selectedInstance = &ipl->instances[index];
        if (file)
            *file = ipl;
        break;
    }
    return selectedInstance;
}

void CMapView::initializeGL()
{
    if (!context() || !context()->isValid()) {
        QMessageBox::critical(nullptr, "Error", "Cannot create OpenGL Window! Kestrel will now quit");
        QCoreApplication::quit();
    }
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_ALPHA_TEST);
    // Drops fully transparent pixels, which would otherwise write depth and hide things drawn
    // behind them later.
    glAlphaFunc(GL_GREATER, 0);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    const GLfloat position[] = {0, 1, 0.5f, 0};
    const GLfloat white[] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);

    // Qt calls initializeGL again when the widget gets a new context; the check keeps it to one
    // timer.
    if (!pollTimer) {
        pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &CMapView::pollKeyboard);
        pollTimer->start(1);
    }
}

void CMapView::resizeGL(int w, int h)
{
    viewWidth = w;
    viewHeight = h;
    // Qt passes logical sizes but glViewport takes device pixels: 800 x 600 at a ratio of 1.5
    // becomes 1200 x 900.
    const qreal ratio = devicePixelRatio();
    glViewport(0, 0, GLsizei(w * ratio), GLsizei(h * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, aspectRatio(), 1, 9000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void CMapView::applyCamera(const QPointF* pickAt)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (pickAt) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        // OpenGL counts y from the bottom, hence the subtraction. The viewport is in device
        // pixels, so pickAt must be too. The pick matrix narrows the view to 3 x 3 pixels and has
        // to come before the perspective.
        gluPickMatrix(pickAt->x(), viewport[3] - pickAt->y(), 3, 3, viewport);
    }
    gluPerspective(45, aspectRatio(), 1, 8000);
    // Being in the projection, these turns act after the model view matrix and so about the eye.
    // Yaw reaches a point before pitch does, which keeps pitch about the horizontal axis of the
    // screen.
    glRotatef(pitch, 1, 0, 0);
    glRotatef(yaw, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(camX, camY - 20, camZ, camX, camY, camZ, 0, 0, 1);
    // Moves the scene and not the eye, so a larger heightOffset lowers the camera over the map. In
    // map coordinates the eye is at camX, camY - 20, camZ + 20 - heightOffset.
    glTranslatef(0, 0, heightOffset - 20);
}

void CMapView::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!renderEnabled)
        return;
    applyCamera();
    glDepthMask(GL_TRUE);
    if (sceneList != 0)
        glCallList(sceneList);
    drawSelection();
}

void CMapView::drawSelection()
{
    CIPLInstance* placement = resolveSelection();
    if (!placement)
        return;
    glPushMatrix();
    glTranslatef(float(placement->x), float(placement->y), float(placement->z));
    const TQuaternion axis = placement->rotation.toAxisAngle();
    glRotatef(float(axis.w), float(axis.x), float(axis.y), float(axis.z));

    // gameData cannot be null here, as resolveSelection finds nothing without it.
    const CCOL* col = gameData->collision;
    const int index = placement->collisionIndex;
    const CCOLLModel* model1 = nullptr;
    const CCOL3Model* model3 = nullptr;
    // The kind picks the list and the index is checked against that list, so at most one of the
    // two pointers is set; an index out of range draws no collision.
    if (col && index >= 0) {
        if (placement->collisionKind == 0 && index < col->models1.size())
            model1 = &col->models1[index];
        else if (placement->collisionKind == 1 && index < col->models3.size())
            model3 = &col->models3[index];
    }
    if (collisionMode) {
        if (model1)
            model1->drawMap();
        if (model3)
            model3->drawMap();
    } else if (CIDEObject* definition = gameData->definitionOf(*placement); definition && definition->loaded) {
        definition->model.drawSelected(definition->meshCount);
    }
    if (model1)
        model1->drawBounds();
    if (model3)
        model3->drawBounds();
    glPopMatrix();
}

void CMapView::paintNow()
{
    // Draws before returning, where update would only schedule it.
    repaint();
}

void CMapView::toggleWireFrame(bool value)
{
    if (isValid()) {
        // The polygon mode belongs to the view's context, which need not be current outside the
        // paint calls.
        makeCurrent();
        glPolygonMode(GL_FRONT_AND_BACK, value ? GL_LINE : GL_FILL);
    }
    paintNow();
}

// Steps along the view: yaw 0 adds 3.7 to camY and yaw 90 adds 3.7 to camX. At pitch 90, straight
// down, heightOffset grows by 10, which brings the eye 10 lower.
void CMapView::zoomin()
{
    camX += float(std::sin(yaw * kCameraDegrees) * 3.7);
    camY += float(std::cos(yaw * kCameraDegrees) * 3.7);
    heightOffset += float(std::sin(pitch * kCameraDegrees) * 10);
    paintNow();
}

void CMapView::zoomout()
{
    camX -= float(std::sin(yaw * kCameraDegrees) * 3.7);
    camY -= float(std::cos(yaw * kCameraDegrees) * 3.7);
    heightOffset -= float(std::sin(pitch * kCameraDegrees) * 10);
    paintNow();
}

void CMapView::redraw()
{
    paintNow();
}

void CMapView::setContext(int index)
{
    contextIPL = index;
}

// Places the camera so that it looks at the point. For 100, 200, 10 the fields become 100, 180,
// 30, and applyCamera puts the eye at 100, 160, 50; looking 45 degrees down, 40 forward and 40
// down lead back to the point.
void CMapView::Move(GLfloat X, GLfloat Y, GLfloat Z)
{
    camX = X;
    camY = Y - 20;
    camZ = Z + 20;
    yaw = 0;
    pitch = 45;
    roll = 0;
    heightOffset = 0;
    paintNow();
}

// The event itself is not read; the call makes a key act at once and not at the next timer tick.
void CMapView::cursorpressed(QKeyEvent*)
{
    pollKeyboard();
}

void CMapView::speedChanged(int index)
{
    speed = index + 1;
}
