#pragma once
#include <QOpenGLWidget>

#include <GL/gl.h>

class CTXD;

// Draws one texture of a store at a tenth of a unit per pixel, its first row at the top.
class CTexView : public QOpenGLWidget {
    Q_OBJECT
public:
    CTexView(QWidget* parent, CTXD* textureStore);
    ~CTexView() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Makes the widget's GL context current, creating it first when the widget has not been
    // shown yet, so textures can be loaded into it before the window appears. False when no
    // context can be had.
    bool makeContextCurrent();

    CTXD* store = nullptr; // not owned
    GLuint texture = 0;
    float width = 0;
    float height = 0;

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
};
