/*
 * Gives each test a fresh OpenGL context, current on an offscreen surface, and lets it read
 * texture contents back from the driver. SetUp joins the context to Qt's global share group, so
 * textures made in other contexts of that group are visible here.
 */
#include "GLTestSupport.h"

#include "editor/platform/GLSetup.h"

#include <QApplication>

void GLContextTest::SetUp()
{
    surface = std::make_unique<QOffscreenSurface>();
    surface->create();
    context = std::make_unique<QOpenGLContext>();
    // Sharing takes effect in create(), so it has to be set before that call.
    context->setShareContext(QOpenGLContext::globalShareContext());
    ASSERT_TRUE(context->create());
    ASSERT_TRUE(context->makeCurrent(surface.get()));
}

void GLContextTest::TearDown()
{
    // TearDown also runs when SetUp stopped early, hence the check.
    if (context)
        context->doneCurrent();
}

std::vector<std::uint8_t> GLContextTest::readBack(GLuint texture, int level)
{
    // Both helpers leave the texture bound, and glGetTexImage below relies on it.
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint w = levelParameter(texture, level, GL_TEXTURE_WIDTH);
    const GLint h = levelParameter(texture, level, GL_TEXTURE_HEIGHT);
    std::vector<std::uint8_t> pixels(std::size_t(w) * std::size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!pixels.empty())
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

GLint GLContextTest::levelParameter(GLuint texture, int level, GLenum parameter)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
    return value;
}

// GUI tests need the application object, made after the shared GL defaults.
int main(int argc, char** argv)
{
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
