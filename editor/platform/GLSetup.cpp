/*
 * Sets the surface format and sharing that later OpenGL contexts start from, and looks up driver
 * functions by name.
 */
#include "GLSetup.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace platform {

void setupOpenGLDefaults()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void* glProcAddress(const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // The look-up goes through the calling thread's current context, so one must be current first.
    if (!context || !name)
        return nullptr;
    return reinterpret_cast<void*>(context->getProcAddress(name));
}

} // namespace platform
