#pragma once

// OpenGL set-up shared by every view: call before the application object exists.
namespace platform {

// Default surface format (compatibility profile, 24-bit depth buffer) and context sharing,
// so textures and display lists are shared by every view and survive re-parenting.
void setupOpenGLDefaults();

// An OpenGL extension function from the current context, or null.
void* glProcAddress(const char* name);

} // namespace platform
