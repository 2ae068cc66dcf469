/*
 * Draws a model's geometry with fixed-function OpenGL, either straight to the frame or recorded
 * into display lists. draw and compile take a 1-based geometry number, adjust the brightness each
 * in its own way and meet in drawGeometry, which sets up client arrays and draws one material
 * split at a time. Textures are looked up by name in the shared CTXD store. Coronas are a separate
 * pass over the same geometry, and drawSelected is a red variant with axis lines. A GL context
 * must be current throughout.
 */
#include "CDFF.h"
#include "CTXD.h"
#include "CoronaQuad.h"

#include "editor/platform/GLSetup.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Direct drawing floors day models at 150; a compiled list keeps bright values above 200.
int directBrightness(int b)
{
    // 30 is the level the viewer passes for night; it becomes 50, low enough for drawGeometry to
    // choose night colours. The viewer's day level 255 becomes 150, while 200 stays 200.
    if (b == 30)
        return 50;
    return b > 200 ? 150 : b;
}

int compiledBrightness(int b)
{
    if (b == 30)
        return 50;
    return b == 200 ? 150 : b;
}

QString fieldName(const char (&field)[50])
{
    return QString::fromLatin1(field, qsizetype(strnlen(field, sizeof field))).trimmed().toLower();
}

// Linear search for an exact match. The first of several equal names wins, so an earlier loaded
// dictionary takes precedence.
int findName(const QVector<QString>& names, const QString& name)
{
    for (int i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return -1;
}

std::vector<CDFFColour> floored(const std::vector<CDFFColour>& colours, int b)
{
    std::vector<CDFFColour> out(colours);
    // Clamped before the cast, because a byte would wrap: 300 would become 44.
    const auto floor = std::uint8_t(b < 0 ? 0 : (b > 255 ? 255 : b));
    // Each channel is raised separately and alpha is left alone: with a floor of 50, (10, 60, 0)
    // becomes (50, 60, 50).
    for (CDFFColour& c : out) {
        c.r = std::max(c.r, floor);
        c.g = std::max(c.g, floor);
        c.b = std::max(c.b, floor);
    }
    return out;
}

void drawSplit(const CDFFBinMesh& mesh, const CDFFSplit& split)
{
    if (split.indices.empty())
        return;
    glDrawElements(mesh.splitFormat ? GL_TRIANGLE_STRIP : GL_TRIANGLES, GLsizei(split.indices.size()),
                   GL_UNSIGNED_INT, split.indices.data());
}

} // namespace

bool CDFF::draw(int geometryNumber, int brightness)
{
    immediate = true;
    if (geometryNumber < 1 || geometryNumber > geometryCount())
        return false;
    return drawGeometry(geometryNumber - 1, directBrightness(brightness));
}

bool CDFF::compile(int geometryNumber, int brightness)
{
    const int b = compiledBrightness(brightness);
    immediate = false;
    if (geometryNumber < 1 || geometryNumber > geometryCount())
        return false;
    geometryList = glGenLists(1);
    // GL reads client arrays while a list is compiled, so the list holds copies and later changes
    // to the geometry do not reach it.
    glNewList(geometryList, GL_COMPILE);
    drawGeometry(geometryNumber - 1, b);
    glEndList();
    // The coronas get their own list, so they can be replayed apart from the model. The random
    // colour choice in draw2DFX is made once here and then stays fixed.
    effectList = glGenLists(1);
    glNewList(effectList, GL_COMPILE);
    draw2DFX(geometryNumber - 1);
    glEndList();
    return true;
}

bool CDFF::bindTexture(const char (&rawName)[50], bool withFallback)
{
    if (!textures)
        return false;
    const QString name = fieldName(rawName);
    int at = findName(textures->names, name);
    if (at < 0 && withFallback && name == QLatin1String("black64"))
        at = findName(textures->names, QStringLiteral("black"));
    if (at < 0 || at >= textures->glNames.size())
        return false;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textures->glNames[at]);
    return true;
}

// The mask goes to unit 1, which is never enabled: it is bound for later use and changes nothing.
void CDFF::bindMask(const char (&rawMask)[50])
{
    if (!textures)
        return;
    // The search goes through maskNames, so the texture bound is the one whose row carries this
    // mask name.
    const int at = findName(textures->maskNames, fieldName(rawMask));
    if (at < 0 || at >= textures->glNames.size())
        return;
    auto activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(platform::glProcAddress("glActiveTextureARB"));
    auto clientActiveTexture
        = reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(platform::glProcAddress("glClientActiveTextureARB"));
    if (!activeTexture || !clientActiveTexture)
        return;
    activeTexture(GL_TEXTURE1_ARB);
    clientActiveTexture(GL_TEXTURE1_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, textures->glNames[at]);
    // Unit 0 has to be active again, since the next bindTexture or glDisable acts on whichever
    // unit is active.
    activeTexture(GL_TEXTURE0_ARB);
    clientActiveTexture(GL_TEXTURE0_ARB);
}

bool CDFF::drawGeometry(int geometryIndex, int brightness)
{
    const CDFFGeometry* g = geometry(geometryIndex);
    if (!g)
        return false;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, g->vertices.data());
    if (g->flags & kDFFTextured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, g->uvs.data());
    }
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, g->normals.data());

    // glColorPointer keeps only an address, so this vector lives at function scope and outlasts
    // the draw calls below.
    std::vector<CDFFColour> colours;
    if (g->flags & kDFFPrelit) {
        colours = floored(g->prelit, brightness);
    } else {
        const auto grey = GLubyte(std::clamp(brightness, 0, 255));
        glColor4ub(grey, grey, grey, 255);
    }
    // Night colours replace the day colours or the grey only below 150. In direct drawing level 30
    // arrives as 50 and uses them; 255 arrives as 150 and does not.
    if (brightness < 150 && g->hasNight())
        colours = floored(g->nightColours, brightness);
    if (!colours.empty()) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
    }

    for (const CDFFSplit& split : g->binMesh.splits) {
        const CDFFMaterial& m = g->materials[split.material];
        if (textured && m.textures16() != 0 && !m.textures.empty()) {
            // Only the first texture is used. If the store lacks it, texturing goes off so that
            // the split does not inherit the previous split's texture.
            if (!bindTexture(m.textures[0].name, true))
                glDisable(GL_TEXTURE_2D);
            bindMask(m.textures[0].mask);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        drawSplit(g->binMesh, split);
    }

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    return true;
}

bool CDFF::draw2DFX(int geometryIndex)
{
    GLuint corona = 0;
    if (textures) {
        // The search runs to the end, so the last name containing coronastar wins, unlike
        // findName, which takes the first.
        for (int i = 0; i < textures->names.size() && i < textures->glNames.size(); ++i) {
            if (textures->names[i].contains(QLatin1String("coronastar")))
                corona = textures->glNames[i];
        }
    }
    const CDFFGeometry* g = geometry(geometryIndex);
    if (!g || !g->has2DFX() || !textured || g->effects.empty())
        return true;
    for (const CDFF2DFX& fx : g->effects) {
        // Gives 0 or 1: a remainder of 16383 is cut from 0.99994 to 0, and 16384 gives 1. It picks
        // red or green for show mode 7 anew on each call, so a directly drawn light flickers.
        const int r = int(double(std::rand() % 32768) * 2 / 32768);
        if (!(fx.farClip() > 0))
            continue;
        glPushMatrix();
        glTranslatef(fx.x(), fx.y(), fx.z());
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, corona);
        if (fx.showMode() == 7)
            glColor3ub(r == 0 ? 90 : 0, r == 0 ? 0 : 90, 0);
        else
            glColor3ub(fx.colour().r, fx.colour().g, fx.colour().b);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        // Coronas are added to what is behind them and write no depth, so one does not cut off
        // another. The mask must go back on afterwards, because glClear cannot clear depth while
        // it is off.
        glDepthMask(GL_FALSE);
        drawCoronaQuad(fx.size());
        glDepthMask(GL_TRUE);
        glPopMatrix();
        glDisable(GL_BLEND);
    }
    return true;
}

bool CDFF::drawSelected(int geometryNumber)
{
    if (geometryCount() == 0)
        return true;
    if (geometryNumber < 1 || geometryNumber > geometryCount())
        return false;
    const CDFFGeometry& g = *geometry(geometryNumber - 1);

    // The axes reach 150 units either way from the origin. They write no depth, so geometry drawn
    // after them is not hidden behind them.
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glLineWidth(2);
    glPushMatrix();
    glBegin(GL_LINES);
    glColor4f(1, 0, 0, 1);
    glVertex3f(-150, 0, 0);
    glVertex3f(150, 0, 0);
    glColor4f(0, 1, 0, 1);
    glVertex3f(0, -150, 0);
    glVertex3f(0, 150, 0);
    glColor4f(0, 0, 1, 1);
    glVertex3f(0, 0, -150);
    glVertex3f(0, 0, 150);
    glEnd();
    glPopMatrix();
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glLineWidth(1);

    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, g.vertices.data());
    if (g.flags & kDFFTextured) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, g.uvs.data());
    }
    glColor4ub(255, 0, 0, 255);
    for (const CDFFSplit& split : g.binMesh.splits) {
        const CDFFMaterial& m = g.materials[split.material];
        if (m.textures16() != 0 && !m.textures.empty()) {
            if (!bindTexture(m.textures[0].name, false))
                glDisable(GL_TEXTURE_2D);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        drawSplit(g.binMesh, split);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    return true;
}
