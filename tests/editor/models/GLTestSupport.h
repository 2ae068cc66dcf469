#pragma once
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <vector>

// A current GL context on an offscreen surface, sharing with every view's context.
class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The RGBA pixels of one level of a texture, as the driver holds them.
    static std::vector<std::uint8_t> readBack(GLuint texture, int level);
    static GLint levelParameter(GLuint texture, int level, GLenum parameter);

    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
};
