#pragma once
#include "TXDReader.h"

#include <GL/gl.h>
#include <GL/glext.h>

// What the current GL context offers for texture upload; looked up at the start of every read.
struct TXDUploadCaps {
    bool bgra = false;
    bool s3tc = false;
    PFNGLCOMPRESSEDTEXIMAGE2DARBPROC compressedTexImage2D = nullptr;
};

// Uploads every level of `tex` into the texture bound to GL_TEXTURE_2D of the current context,
// then sets the environment mode and the linear filters. A level without an upload rule (or a
// compressed level without the compressed entry point) stays empty.
void uploadTXDTexture(const TXDTexture& tex, const TXDUploadCaps& caps);
