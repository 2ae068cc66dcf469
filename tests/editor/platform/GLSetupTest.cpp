/*
 * Checks that OpenGL widgets share display lists, that their context has the format the drawing
 * needs, and that extension functions can be looked up only with a current context. The first view
 * compiles a list while painting; its number is then handed to a second view, and pixels read back
 * from both show whether it drew. The first view must therefore have painted before its list is
 * read.
 */
#include "editor/platform/GLSetup.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>

#include <GL/gl.h>

namespace {

// Clears to blue and calls a display list that fills the middle of the view with red.
// The first view compiles the list; a second view only calls it.
class ListView : public QOpenGLWidget {
public:
    GLuint list = 0;
    bool compileHere = false;
    // Holds the result of the latest paint. It starts as no error, so the pixel checks are what
    // prove that painting happened.
    GLenum error = GL_NO_ERROR;

protected:
    void paintGL() override
    {
        // Compiled here because the context is current during paintGL. The test for 0 stops later
        // repaints from compiling again.
        if (compileHere && list == 0) {
            list = glGenLists(1);
            // GL_COMPILE only records; the drawing happens at glCallList. The colour is recorded
            // too.
            glNewList(list, GL_COMPILE);
            glColor3f(1, 0, 0);
            glBegin(GL_QUADS);
            glVertex2f(-0.5f, -0.5f);
            glVertex2f(0.5f, -0.5f);
            glVertex2f(0.5f, 0.5f);
            glVertex2f(-0.5f, 0.5f);
            glEnd();
            glEndList();
        }
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        // With identity matrices the corners at ±0.5 cover pixels 16 to 48 of a 64-pixel view, so
        // (32, 32) is red and (2, 2) stays blue.
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glCallList(list);
        error = glGetError();
    }
};

void showAndWait(ListView& view)
{
    view.resize(64, 64);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

TEST(GLSetup, DisplayListIsSharedBetweenViews)
{
    ListView first;
    first.compileHere = true;
    showAndWait(first);
    const QImage firstImage = first.grabFramebuffer();
    ASSERT_NE(first.list, 0u);
    EXPECT_EQ(first.error, GLenum(GL_NO_ERROR));
    ASSERT_NE(first.context(), nullptr);
    // Display lists and glBegin do not exist in a core profile.
    EXPECT_EQ(first.context()->format().profile(), QSurfaceFormat::CompatibilityProfile);
    EXPECT_GE(first.context()->format().depthBufferSize(), 24);
    EXPECT_EQ(firstImage.pixelColor(32, 32), QColor(Qt::red));
    EXPECT_EQ(firstImage.pixelColor(2, 2), QColor(Qt::blue));

    ListView second;
    second.list = first.list;
    showAndWait(second);
    const QImage secondImage = second.grabFramebuffer();
    EXPECT_TRUE(QOpenGLContext::areSharing(first.context(), second.context()));
    EXPECT_EQ(second.error, GLenum(GL_NO_ERROR));
    EXPECT_EQ(secondImage.pixelColor(32, 32), QColor(Qt::red)) << "the list compiled in the first view draws here";
    EXPECT_EQ(secondImage.pixelColor(2, 2), QColor(Qt::blue));
    secondImage.save("shared_display_list.png");

    // Extension functions come from the current context, and only while one is current.
    second.makeCurrent();
    EXPECT_NE(platform::glProcAddress("glActiveTexture"), nullptr);
    second.doneCurrent();
    EXPECT_EQ(platform::glProcAddress("glActiveTexture"), nullptr);
}

} // namespace
