#pragma once
#include "PreviewLoadContext.h"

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

    // Makes a GL context of the widget's share group current: its own once it has one, before
    // that an offscreen one, so textures can be loaded before the window appears. False when no
    // context can be had.
    bool makeContextCurrent();
    // Releases the offscreen context once the loading is done.
    void loadingDone();

    CTXD* store = nullptr; // not owned
    GLuint texture = 0;
    float width = 0;
    float height = 0;

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    PreviewLoadContext glLoad;
};
