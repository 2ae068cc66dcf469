/*
 * Keeps a camera and a few display flags and draws either a model or a collision model with them.
 * Mouse, wheel, zoom and the setters for the shown object change the state and call redraw, which
 * paints at once if the widget is visible. A timer repaints every 40 ms as well, so flags that
 * owners set directly show up by the next tick. Each paint clears the frame, rebuilds the camera
 * from the stored values and branches on mode, where 1 means collision.
 */
#include "CGLView.h"
#include "ModelLighting.h"

#include "CCOL.h"
#include "CCOLDraw.h"
#include "CDFF.h"
#include "editor/data/CGameData.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTimer>
#include <QWheelEvent>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>

namespace {

int wrapAngle(int angle)
{
    // Both ends of the range are kept: -10 becomes 5750 and 5770 becomes 10, but 5760 stays 5760.
    while (angle < 0)
        angle += 5760;
    while (angle > 5760)
        angle -= 5760;
    return angle;
}

float turn(float angle, float step)
{
    angle += step;
    // Past a full turn the angle restarts at 1, not 0: 360 plus 0.5 gives 1. Negative start angles
    // simply count upwards.
    return angle > 360 ? 1.0f : angle;
}

void boundingCircle(const TVector3f& centre, float radius, bool version1)
{
    glPushMatrix();
    glTranslatef(centre.x, centre.y, centre.z);
    glEnable(GL_COLOR_MATERIAL);
    // GL holds one tracking mode per face, so for version 1 the second call replaces this one and
    // the colour drives ambient and diffuse instead of emission.
    glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
    if (version1)
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glColor3f(0, 1, 0);
    glBegin(GL_LINES);
    // GL_LINES pairs the points, 0 with 1, 2 with 3 and so on, which gives 180 dashes of one
    // degree with gaps between them. The factor turns degrees into radians.
    for (int i = 0; i < 360; ++i) {
        const double angle = i * 0.0174532925;
        glVertex3f(float(std::cos(angle) * radius), float(std::sin(angle) * radius), 0);
    }
    glEnd();
    glPopMatrix();
}

} // namespace

CGLView::CGLView(QWidget* parent, CGameData* gameData) : QOpenGLWidget(parent), gameData(gameData)
{
    // The widget's own context only exists once it is shown; every preview shares the global one.
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!shared || !shared->isValid())
        std::fputs("Invalid GL Format\n", stdout);
    reset();
}

CGLView::~CGLView() = default;

QSize CGLView::sizeHint() const
{
    return {200, 200};
}

QSize CGLView::minimumSizeHint() const
{
    return {50, 50};
}

void CGLView::applyLighting()
{
    if (!context() || !context()->isValid())
        return; // applied by initializeGL
    makeCurrent();
    setModelLighting(lightsOn);
}

void CGLView::setModel(CDFF* newModel, bool withCoronas, int geometry, int level)
{
    model = newModel;
    show2DFX = withCoronas;
    geometryNumber = geometry;
    brightness = level;
    // lighting is the owner's wish and lightsOn the state to apply; setCollision turns lightsOn on
    // without touching lighting.
    lightsOn = lighting;
    applyLighting();
    redraw();
}

void CGLView::setCollision(int index, int kind, bool boxes, bool spheres, bool mesh, bool shadowMesh)
{
    mode = 1;
    collisionIndex = index;
    collisionKind = std::uint16_t(kind);
    lightsOn = true;
    applyLighting();
    collisionFlags[0] = boxes;
    collisionFlags[1] = spheres;
    collisionFlags[2] = mesh;
    collisionFlags[3] = shadowMesh;
    redraw();
}

void CGLView::setXRotation(int angle)
{
    angleX = float(wrapAngle(angle));
}

void CGLView::setZRotation(int angle)
{
    angleZ = float(wrapAngle(angle));
}

void CGLView::redraw()
{
    // Draws now, in the caller's turn of the event loop; the update composes the frame on screen.
    if (!isVisible() || !isValid())
        return;
    // makeCurrent also binds the widget's own framebuffer, which is what lets paintGL be called
    // outside Qt's paint cycle.
    makeCurrent();
    paintGL();
    doneCurrent();
    update();
}

void CGLView::zoomin()
{
    // distance is a negative z offset, so adding moves the camera closer: -52 becomes -49.
    distance += 3;
    redraw();
}

void CGLView::zoomout()
{
    distance -= 3;
    redraw();
}

void CGLView::reset()
{
    // Nothing is redrawn here, as the constructor calls this too; the next timer tick shows the
    // change. Automatic turning is not affected.
    angleX = -45;
    angleZ = 0;
    angleY = 0;
    panX = 0;
    panY = 0;
    distance = -52;
    wireframe = false;
}

void CGLView::timer()
{
    if (autoRotate) {
        angleZ = turn(angleZ, 1.0f);
        angleX = turn(angleX, 0.5f);
        angleY = turn(angleY, 0.4f);
    }
    redraw();
}

void CGLView::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    lastX = p.x();
    lastY = p.y();
}

void CGLView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Taken once before either branch, so with both buttons held the same movement turns and pans,
    // although the first branch already updates the last position.
    const int dx = p.x() - lastX;
    const int dy = p.y() - lastY;
    if (event->buttons() & Qt::RightButton) {
        angleZ += float(dx);
        angleX += float(dy);
        lastX = p.x();
        lastY = p.y();
        redraw();
    }
    if (event->buttons() & Qt::LeftButton) {
        panX += 0.25f * float(dx);
        // Screen y grows downwards, hence the minus: dragging 40 pixels down lowers panY by 10.
        panY -= 0.25f * float(dy);
        lastX = p.x();
        lastY = p.y();
        redraw();
    }
}

void CGLView::wheelEvent(QWheelEvent* event)
{
    // The step is 10 only when Shift is the sole modifier. Just the sign of the delta counts, and
    // the horizontal one is read when the vertical is 0.
    const float step = event->modifiers() == Qt::ShiftModifier ? 10.0f : 1.0f;
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta < 0)
        distance -= step;
    else if (delta > 0)
        distance += step;
    redraw();
}

void CGLView::initializeGL()
{
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_ALPHA_TEST);
    // Fully transparent pixels are dropped before they write depth, so they do not hide what is
    // drawn behind them later.
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glPolygonMode(GL_FRONT, GL_FILL);
    const GLfloat position[] = {0, 0, 200, 0};
    const GLfloat white[] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    applyLighting();
    // A move to another window initialises a new context; one timer is enough.
    if (!tick) {
        tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, &CGLView::timer);
        // 25 ticks a second: at one degree per tick, angleZ needs about 14.4 seconds for a full
        // turn.
        tick->start(40);
    }
}

void CGLView::resizeGL(int w, int h)
{
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, GLsizei(w * ratio), GLsizei(h * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 1, 1, 9000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void CGLView::setCamera()
{
    glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
    // The camera goes into the projection matrix and the model matrix stays identity, so lighting
    // is computed in the model's own axes. GL applies the last call first: points turn about y,
    // then z, then x, and only then move by pan and distance.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 1, 1, 5000);
    glTranslatef(panX, panY, distance);
    glRotatef(angleX, 1, 0, 0);
    glRotatef(angleZ, 0, 0, 1);
    glRotatef(angleY, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void CGLView::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (mode == 1) {
        setCamera();
        drawCollision();
    } else if (model) {
        setCamera();
        // draw counts geometries from 1 and draw2DFX from 0. Coronas come second, so they blend
        // over the finished model.
        model->draw(geometryNumber, brightness);
        if (show2DFX)
            model->draw2DFX(geometryNumber - 1);
    }
}

void CGLView::drawCollision()
{
    // An index the store does not hold draws nothing.
    const CCOL* store = gameData ? gameData->collision : nullptr;
    if (!store || collisionIndex < 0)
        return;
    if (collisionKind == 0) {
        if (collisionIndex >= store->models1.size())
            return;
        const CCOLLModel& m = store->models1[collisionIndex];
        m.draw(collisionFlags[0], collisionFlags[1], collisionFlags[2]);
        boundingCircle(m.header.centre, m.header.radius, true);
        glColor3f(1, 0, 0);
        drawWireBox(m.header.boxMin.x, m.header.boxMin.y, m.header.boxMin.z, m.header.boxMax.x, m.header.boxMax.y,
                    m.header.boxMax.z);
    } else {
        if (collisionIndex >= store->models3.size())
            return;
        const CCOL3Model& m = store->models3[collisionIndex];
        m.draw(collisionFlags[0], collisionFlags[1], collisionFlags[2], collisionFlags[3]);
        boundingCircle(m.header.centre, m.header.radius, false);
        glColor3f(1, 0, 0);
        drawWireBox(m.header.boxMin.x, m.header.boxMin.y, m.header.boxMin.z, m.header.boxMax.x, m.header.boxMax.y,
                    m.header.boxMax.z);
    }
}

void CGLView::drawWireBox(float x1, float y1, float z1, float x2, float y2, float z2)
{
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    drawCollisionBox(x1, y1, z1, x2, y2, z2);
    // Returns to filled polygons whatever was set before. The box is the last thing drawn, and
    // setCamera sets the mode again for the next frame.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}
