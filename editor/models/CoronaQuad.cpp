/*
 * Draws a square at y = 0 in immediate mode, spanning the texture exactly once.
 */
#include "CoronaQuad.h"

#include <GL/gl.h>

void drawCoronaQuad(float size)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-size, 0, -size);
    glTexCoord2f(1, 0);
    glVertex3f(size, 0, -size);
    glTexCoord2f(1, 1);
    glVertex3f(size, 0, size);
    glTexCoord2f(0, 1);
    glVertex3f(-size, 0, size);
    glEnd();
}
