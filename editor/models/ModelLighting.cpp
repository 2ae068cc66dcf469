/*
 * Switches three fixed-function capabilities together, so they change as one set.
 */
#include "ModelLighting.h"

#include <GL/gl.h>

#include <initializer_list>

void setModelLighting(bool on)
{
    for (GLenum cap : {GL_LIGHTING, GL_LIGHT0, GL_COLOR_MATERIAL}) {
        if (on)
            glEnable(cap);
        else
            glDisable(cap);
    }
}
