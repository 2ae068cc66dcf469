// Picking and the mouse: turning, flying and zooming the camera, the Alt drag of the selected
// placement, the object menu and the double click.
#include "CMapView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/placement/CIPLViewer.h"
#include "editor/platform/KeyboardState.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <GL/glu.h>

#include <cmath>
#include <limits>

namespace {

// Turns mouse input into picking, camera motion and edits of the selected placement. pick draws
// the placements in GL selection mode and returns the ID of the nearest, while groundPoint follows
// a ray from the widget point to a level plane below the eye. A press stores the position and
// world point that later moves are measured from, and a right press picks the target the menu
// commands use. Dragging with the left button turns the camera, flies it with Ctrl, or shifts the
// selection with Alt.
constexpr double kCameraDegrees = 0.0174532925;
// Counted in GLuint words. A hit here takes four, three of header and one name, so 1500 hits fit.
constexpr int kSelectWords = 6000;

bool finite(const TVector3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

int CMapView::pick(int x, int y)
{
    if (!gameData || !isValid())
        return -1;
    makeCurrent();
    GLuint buffer[kSelectWords];
    // The buffer has to be set before selection mode is entered.
    glSelectBuffer(kSelectWords, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and fails on an empty one, so a single entry
    // is pushed for the loop to overwrite.
    glPushName(0);

    const qreal ratio = devicePixelRatio();
    const QPointF at(x * ratio, y * ratio);
    glMatrixMode(GL_PROJECTION);
    // Saved because applyCamera narrows the projection around the point; the matching pop after
    // the loop brings back the earlier one.
    glPushMatrix();
    applyCamera(&at);

    const CCOL* col = gameData->collision;
    for (const CIPLFile* file : std::as_const(gameData->iplFiles)) {
        if (!file->enabled)
            continue;
        // The selected placement is tested too, although the scene list leaves it out.
        for (const CIPLInstance& placement : file->instances) {
            if (!placement.visible)
                continue;
            glPushMatrix();
            glTranslatef(float(placement.x), float(placement.y), float(placement.z));
            const TQuaternion axis = placement.rotation.toAxisAngle();
            glRotatef(float(axis.w), float(axis.x), float(axis.y), float(axis.z));
            glLoadName(GLuint(placement.uniqueID));
            // Picking tests the collision shape in this mode, so a placement without a collision
            // index cannot be hit.
            if (collisionMode) {
                const int index = placement.collisionIndex;
                if (col && index >= 0) {
                    if (placement.collisionKind == 0 && index < col->models1.size())
                        glCallList(col->models1[index].displayList);
                    else if (placement.collisionKind == 1 && index < col->models3.size())
                        glCallList(col->models3[index].displayList);
                }
            } else if (const CIDEObject* definition = gameData->definitionOf(placement); definition && definition->loaded) {
                // Only models that are already loaded can be hit; picking does not load any.
                glCallList(definition->model.geometryList);
            }
            glPopMatrix();
        }
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Leaving selection mode is what delivers the hit count, and the buffer may be read only after
    // it.
    const GLint hits = glRenderMode(GL_RENDER);
    if (hits <= 0)
        return -1; // nothing, or the buffer overflowed

    // Records in drawing order: the first of the nearest wins a tie.
    GLuint best = std::numeric_limits<GLuint>::max();
    int answer = -1;
    bool any = false;
    // Each record holds a name count, the nearest depth, the farthest depth and then the names.
    // With one name each, records start at words 0, 4 and 8.
    for (GLint hit = 0, word = 0; hit < hits && word + 3 < kSelectWords; ++hit) {
        const GLuint names = buffer[word];
        const GLuint minDepth = buffer[word + 1];
        if (names > 0 && (!any || minDepth < best)) {
            best = minDepth;
            answer = int(buffer[word + 3]);
            any = true;
        }
        word += 3 + int(names);
    }
    return answer;
}

// Reads whatever matrices are in force, so callers make the context current and run applyCamera
// first.
CMapView::CameraState CMapView::readCamera()
{
    CameraState camera;
    glGetDoublev(GL_PROJECTION_MATRIX, camera.projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, camera.modelView);
    glGetIntegerv(GL_VIEWPORT, camera.viewport);
    return camera;
}

bool CMapView::groundPoint(double x, double y, TVector3d& out)
{
    if (!isValid())
        return false;
    makeCurrent();
    applyCamera();
    const CameraState camera = readCamera();
    const qreal ratio = devicePixelRatio();
    const double winX = x * ratio;
    const double winY = camera.viewport[3] - y * ratio - 1;
    // Window depths 0 and 1 unproject to the near and far planes, which gives two points on the
    // ray through the pixel.
    TVector3d nearPoint, farPoint;
    if (!gluUnProject(winX, winY, 0, camera.modelView, camera.projection, camera.viewport, &nearPoint.x,
                      &nearPoint.y, &nearPoint.z)
        || !gluUnProject(winX, winY, 1, camera.modelView, camera.projection, camera.viewport, &farPoint.x,
                         &farPoint.y, &farPoint.z))
        return false;
    const double height = double(camZ) - double(heightOffset);
    // The fraction of the way from the near to the far point. With z going from 60 to 0 and the
    // plane at 40, t is 20/60, one third. Equal z values divide by zero, and the resulting
    // non-finite t is rejected below.
    const double t = (height - nearPoint.z) / (farPoint.z - nearPoint.z);
    // A ray along the plane never meets it, and one that meets it behind the eye points at
    // nothing the user can see.
    if (!std::isfinite(t) || t < 0)
        return false;
    const TVector3d point{nearPoint.x + t * (farPoint.x - nearPoint.x), nearPoint.y + t * (farPoint.y - nearPoint.y),
                          nearPoint.z + t * (farPoint.z - nearPoint.z)};
    if (!finite(point))
        return false;
    out = point;
    return true;
}

// Drops the success flag, so OutV keeps its previous value when the ray misses the plane.
void CMapView::ScreenToWorldCoords(double X, double Y, TVector3d& OutV)
{
    groundPoint(X, Y, OutV);
}

QMenu* CMapView::objectMenu(const QString& title)
{
    auto* menu = new QMenu;
    QAction* heading = menu->addAction(title);
    // The disabled first entry serves as a heading showing the title.
    heading->setEnabled(false);
    auto add = [&](const QString& text, const char* icon, void (CMapView::*slot)(), bool enabled) {
        QAction* action = menu->addAction(QIcon(QString::fromLatin1(icon)), text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    const bool target = menuTargetID != -1;
    menu->addSeparator();
    add("New", ":/images/new.png", &CMapView::newObject, true);
    menu->addSeparator();
    add("Copy", ":/images/copy.png", &CMapView::copyObject, target);
    add("Paste", ":/images/paste.png", &CMapView::pasteObject, copiedID != -1);
    add("Undo", ":/images/undo.png", &CMapView::Undo, true);
    menu->addSeparator();
    add("Delete Object", ":/images/delete.png", &CMapView::deleteObject, target);
    add("Replace Object", ":/images/import.png", &CMapView::replaceObject, true);
    menu->addSeparator();
    // Stays enabled without a target, because centreObject looks the ID up itself and does nothing
    // when no file holds it.
    add("Centre on Object", ":/images/centre.png", &CMapView::centreObject, true);
    add("Properties", ":/images/dff.png", &CMapView::properties, target);
    add("Extract Object", ":/images/export.png", &CMapView::extractObject, target);
    return menu;
}

void CMapView::wheelEvent(QWheelEvent* e)
{
    // An exact comparison: Shift together with another modifier gets the normal step.
    const bool shiftOnly = e->modifiers() == Qt::ShiftModifier;
    const float across = shiftOnly ? 3.7f : 0.7f;
    const float up = shiftOnly ? 10.0f : 0.7f;
    // Some systems turn a wheel with Shift into a sideways one.
    const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    // Only the direction counts, so deltas of 120 and 360 both move one step.
    const int sign = (delta > 0) - (delta < 0);
    if (sign != 0) {
        camX += float(sign * std::sin(yaw * kCameraDegrees) * across);
        camY += float(sign * std::cos(yaw * kCameraDegrees) * across);
        heightOffset += float(sign * std::sin(pitch * kCameraDegrees) * up);
    }
    paintNow();
    emit statusText(cameraText());
}

void CMapView::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    paintNow();
    if (viewer)
        viewer->raise();
    const QPoint at = e->position().toPoint();
    // Stored before the menu opens, because cursorGroundPoint puts pasted and new objects at this
    // position.
    lastMouseX = at.x();
    lastMouseY = at.y();
    // Also the starting point of an Alt drag, which moves the selection by differences from it.
    ScreenToWorldCoords(at.x(), at.y(), lastWorldPoint);

    if ((e->buttons() & Qt::RightButton) && editingEnabled && gameData) {
        const int id = pick(at.x(), at.y());
        QString title;
        bool found = false;
        for (const CIPLFile* file : std::as_const(gameData->iplFiles)) {
            const int index = file->indexOf(id);
            if (index == -1)
                continue;
            title = file->instances[index].modelName;
            menuTargetID = id;
            found = true;
            break;
        }
        // When no placement files are loaded the menu still opens, with an empty title.
        if (!found && !gameData->iplFiles.isEmpty())
            return; // empty space: no menu
        QMenu* menu = objectMenu(title);
        // exec returns only after the menu has closed, so the menu can be deleted right
        // afterwards.
        menu->exec(QCursor::pos());
        delete menu;
    }
    emit statusText(cameraText());
}

void CMapView::mouseMoveEvent(QMouseEvent* e)
{
    const KeyboardState& keys = KeyboardState::instance();
    const bool ctrl = keys.isDown(Qt::Key_Control);
    const bool alt = keys.isDown(Qt::Key_Alt);
    const QPoint at = e->position().toPoint();
    const int dx = at.x() - lastMouseX;
    const int dy = at.y() - lastMouseY;
    const bool left = e->buttons() & Qt::LeftButton;

    // Each move event is one step by the sign of dx and dy, whatever the distance. At speed 1 an
    // upward move goes 2.8 units ahead and a sideways one 1.8 across.
    if (ctrl && left) {
        const double heading = yaw * kCameraDegrees;
        const double sideways = (yaw + 90) * kCameraDegrees;
        const double tilt = std::sin(pitch * kCameraDegrees) * 0.8;
        if (dy < 0) {
            camX += float(std::sin(heading) * speed * 2.8);
            camY += float(std::cos(heading) * speed * 2.8);
            heightOffset += float(tilt);
        }
        if (dy > 0) {
            camX -= float(std::sin(heading) * speed * 2.8);
            camY -= float(std::cos(heading) * speed * 2.8);
            heightOffset -= float(tilt);
        }
        if (dx < 0) {
            camX -= float(std::sin(sideways) * speed * 1.8);
            camY -= float(std::cos(sideways) * speed * 1.8);
            heightOffset += float(tilt);
        }
        if (dx > 0) {
            camX += float(std::sin(sideways) * speed * 1.8);
            camY += float(std::cos(sideways) * speed * 1.8);
            heightOffset -= float(tilt);
        }
        paintNow();
    }
    if (left && !ctrl && !alt) {
        // The default sensitivity of 20 gives 0.2 degrees per pixel, so a drag of 50 pixels turns
        // the view by 10 degrees.
        const float k = mouseSensitivity / 100;
        yaw += dx * k;
        pitch += dy * k;
        if (yaw > 360)
            yaw = 0;
        if (pitch > 360)
            pitch = 0;
        if (yaw < 0)
            yaw = 359;
        if (pitch < 0)
            pitch = 359;
        paintNow();
    }
    if (left && alt && !ctrl && selectedID >= 0) {
        TVector3d point;
        // Both must succeed before the reference point advances, so a ray that misses the plane
        // leaves the drag where it was.
        if (groundPoint(at.x(), at.y(), point) && resolveSelection()) {
            // Moving by the difference keeps the placement's offset from the cursor: going from
            // (10, 5) to (12, 5) adds 2 to x. The height does not change.
            movePlacement(point.x - lastWorldPoint.x, point.y - lastWorldPoint.y, 0);
            lastWorldPoint = point;
        }
        paintNow();
    }

    emit statusText(cameraText());
    // Updated only after dx and dy have been used, so the next event measures from here.
    lastMouseX = at.x();
    lastMouseY = at.y();
    pollKeyboard();
}

void CMapView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!editingEnabled)
        return;
    paintNow();
    const QPoint at = e->position().toPoint();
    const int id = pick(at.x(), at.y());
    if (id == -1)
        return;
    selectedID = id;
    // Cleared so that a leftover flag cannot make Cancel delete the placement that was merely
    // double-clicked.
    pastePending = false;
    selectObject(id);
    paintNow();
}
