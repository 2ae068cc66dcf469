#pragma once
#include <QImage>
#include <QOpenGLWidget>
#include <QtTest/QTest>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <functional>

// An unlit orthographic canvas of `pixels` x `pixels` over world x and y from -extent to
// extent, for pixel checks of drawing code.
class GLCanvas : public QOpenGLWidget {
public:
    std::function<void()> body;

    GLCanvas(int pixels, double extent) : m_extent(extent)
    {
        resize(pixels, pixels);
        show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }

    QImage render(std::function<void()> paint)
    {
        body = std::move(paint);
        return grabFramebuffer();
    }

protected:
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-m_extent, m_extent, -m_extent, m_extent, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (body)
            body();
    }

private:
    double m_extent;
};
