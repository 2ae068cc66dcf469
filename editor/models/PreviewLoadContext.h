#pragma once
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <memory>

class QOpenGLWidget;

// Where a window that owns a preview loads its GL objects. The preview's own context exists
// only once the window has been shown; until then the objects go into an offscreen context of
// the same share group, where the preview finds them later. (Forcing the window into being
// instead makes native windows of the widgets up its parent chain, and a window holding them
// is no longer redrawn.)
class PreviewLoadContext
{
public:
    // Makes the preview's context current, or the offscreen one while the preview has none.
    // False when neither can be made current.
    bool makeCurrent(QOpenGLWidget* preview);
    // Releases the offscreen context if it is the current one.
    void done();

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};
