#include "PreviewLoadContext.h"

#include "CGLView.h"

void PreviewLoadContext::makeCurrent(CGLView* preview)
{
    if (preview && preview->context() && preview->context()->isValid()) {
        preview->makeCurrent();
        return;
    }
    if (!m_context) {
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->create();
        m_context = std::make_unique<QOpenGLContext>();
        m_context->setShareContext(QOpenGLContext::globalShareContext());
        m_context->create();
    }
    m_context->makeCurrent(m_surface.get());
}

void PreviewLoadContext::done()
{
    if (m_context && QOpenGLContext::currentContext() == m_context.get())
        m_context->doneCurrent();
}
