/*
 * Picks the context for loading GL objects: the preview's own when valid, otherwise a lazily
 * created offscreen one that is kept for later calls.
 */
#include "PreviewLoadContext.h"

#include <QOpenGLWidget>

bool PreviewLoadContext::makeCurrent(QOpenGLWidget* preview)
{
    if (preview && preview->context() && preview->context()->isValid()) {
        preview->makeCurrent();
        return QOpenGLContext::currentContext() == preview->context();
    }
    if (!m_context) {
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->create();
        m_context = std::make_unique<QOpenGLContext>();
        // The share context must be set before create(), which is when sharing takes effect.
        m_context->setShareContext(QOpenGLContext::globalShareContext());
        m_context->create();
    }
    return m_context->isValid() && m_context->makeCurrent(m_surface.get());
}

void PreviewLoadContext::done()
{
    if (m_context && QOpenGLContext::currentContext() == m_context.get())
        m_context->doneCurrent();
}
