// The keyboard poll: flies the camera and nudges the selected placement while keys are held.
#include "CMapView.h"

#include "editor/data/CIPLFile.h"
#include "editor/placement/CIPLViewer.h"
#include "editor/platform/KeyboardState.h"

#include <cmath>

namespace {

// Turns held keys into camera movement or, with Alt, into nudges of the selected placement.
// pollKeyboard reads the shared key state, derives its directions from yaw and pitch, and repaints
// while a direction key is down. Nudges go through movePlacement, which updates the placement's
// file and then the edit window. Steps are per call, not per elapsed time, so the pace depends on
// how often the poll runs; mouseMoveEvent runs it too.
constexpr double kCameraDegrees = 0.0174532925;

} // namespace

void CMapView::movePlacement(double dx, double dy, double dz)
{
    CIPLFile* file = nullptr;
    CIPLInstance* placement = resolveSelection(&file);
    if (!placement)
        return;
    CIPLInstance moved = *placement;
    moved.x += dx;
    moved.y += dy;
    moved.z += dz;
    file->updateInstance(selectedID, moved);
    // The update may have changed the file's records, so the cached pointer is refreshed before
    // the window shows the coordinates.
    resolveSelection();
    if (viewer)
        viewer->updateCoords();
}

void CMapView::pollKeyboard()
{
    // Outside full screen, keys count only while the view has the focus, so typing elsewhere does
    // not fly the camera.
    if (!fullScreen && !hasFocus())
        return;
    const KeyboardState& keys = KeyboardState::instance();
    const bool forward = keys.isDown(Qt::Key_Up) || keys.isDown(Qt::Key_W);
    const bool back = keys.isDown(Qt::Key_Down) || keys.isDown(Qt::Key_S);
    const bool left = keys.isDown(Qt::Key_Left) || keys.isDown(Qt::Key_A);
    const bool right = keys.isDown(Qt::Key_Right) || keys.isDown(Qt::Key_D);

    if (keys.isDown(Qt::Key_Space)) {
        yaw = 0;
        pitch = 0;
        roll = 0;
        paintNow();
        return;
    }

    const bool fast = keys.isDown(Qt::Key_Shift);
    const double placementStep = fast ? double(speed) : 0.1;
    const bool ctrl = keys.isDown(Qt::Key_Control);
    if (keys.isDown(Qt::Key_Escape))
        emit showNormal();
    const bool alt = keys.isDown(Qt::Key_Alt);

    // Yaw 0 faces +y and yaw 90 faces +x, hence sine for x and cosine for y. Adding 90 gives the
    // direction to the right.
    const double heading = yaw * kCameraDegrees;
    const double sideways = (yaw + 90) * kCameraDegrees;
    const double tilt = pitch * kCameraDegrees;

    if (!alt) {
        // With Shift and speed 2 the steps are 6 ahead, 2.4 aside and 10 vertical.
        const double ahead = fast ? speed * 3.0 : 0.5;
        const double aside = fast ? speed * 1.2 : 0.2;
        const double vertical = fast ? speed * 5.0 : 1.0;
        // Opposite keys held together cancel to 0.
        const int along = (forward ? 1 : 0) - (back ? 1 : 0);
        if (!ctrl && along != 0) {
            camX += float(along * std::sin(heading) * ahead);
            camY += float(along * std::cos(heading) * ahead);
            heightOffset += float(along * std::sin(tilt) * ahead);
        }
        if (ctrl && along != 0)
            camZ += float(along * vertical);
        const int across = (right ? 1 : 0) - (left ? 1 : 0);
        if (across != 0) {
            camX += float(across * std::sin(sideways) * aside);
            camY += float(across * std::cos(sideways) * aside);
        }
    } else if (selectedID >= 0) {
        double dx = 0, dy = 0, dz = 0;
        const int along = (forward ? 1 : 0) - (back ? 1 : 0);
        const int across = (right ? 1 : 0) - (left ? 1 : 0);
        if (ctrl) {
            dz += along * placementStep;
        } else {
            dx += along * std::sin(heading) * placementStep + across * std::sin(sideways) * placementStep;
            dy += along * std::cos(heading) * placementStep + across * std::cos(sideways) * placementStep;
        }
        if (dx != 0 || dy != 0 || dz != 0)
            movePlacement(dx, dy, dz);
    }

    if (forward || back || left || right) {
        if (viewer)
            viewer->raise();
        paintNow();
        emit statusText(cameraText());
    }
}
