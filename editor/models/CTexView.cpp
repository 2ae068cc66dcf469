/*
 * Shows one texture as a flat quad through the fixed-function pipeline. Whoever picks the texture
 * sets its GL name, width and height on the widget and then asks for a repaint; paintGL builds
 * both matrices anew and reads those fields. Context requests go to the load context, so textures
 * can exist before the widget has a context of its own.
 */
#include "CTexView.h"

#include <GL/glu.h>

namespace {
// The viewport stays fixed whatever the widget's size.
constexpr int kViewportWidth = 290;
constexpr int kViewportHeight = 340;
} // namespace

CTexView::CTexView(QWidget* parent, CTXD* textureStore) : QOpenGLWidget(parent), store(textureStore) {}

CTexView::~CTexView() = default;

QSize CTexView::sizeHint() const
{
    return {200, 200};
}

QSize CTexView::minimumSizeHint() const
{
    return {50, 50};
}

bool CTexView::makeContextCurrent()
{
    return glLoad.makeCurrent(this);
}

void CTexView::loadingDone()
{
    glLoad.done();
}

void CTexView::initializeGL()
{
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glViewport(0, 0, kViewportWidth, kViewportHeight);
}

void CTexView::resizeGL(int, int)
{
    glViewport(0, 0, kViewportWidth, kViewportHeight);
}

void CTexView::paintGL()
{
    // The widget resets the viewport to its size before each paint; keep ours.
    glViewport(0, 0, kViewportWidth, kViewportHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 1.0, 1.0, 100.0);
    // The half turn about x puts the quad 40 units in front of the eye and flips y, so the edge at
    // -h, which carries texture row 0, ends up on top.
    glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(0.0f, 0.0f, 40.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A 256-pixel side becomes 25.6 units, out of about 33.1 visible at that distance.
    glScalef(0.1f, 0.1f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, texture);
    const float w = width / 2, h = height / 2;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-w, -h);
    glTexCoord2f(1, 0);
    glVertex2f(w, -h);
    glTexCoord2f(1, 1);
    glVertex2f(w, h);
    glTexCoord2f(0, 1);
    glVertex2f(-w, h);
    glEnd();
}
