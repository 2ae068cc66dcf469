/*
 * Brings a definition's model from the archives into compiled form, releases it again, and draws
 * the lights that belong to the definition. `loaded` decides the path: it is set once a compile
 * works, turns later loads into recompiles, and is cleared by unloading.
 */
#include "CIDEObject.h"

#include "editor/models/CTXD.h"
#include "editor/models/CoronaQuad.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

bool CIDEObject::loadModel(quint16 brightness)
{
    model.textures = textures;
    model.textured = showTextures != 0;
    model.alpha = showAlpha != 0;
    // The data is in memory already, so new brightness or render switches need just fresh lists;
    // the old ones go first.
    if (loaded) {
        model.deleteLists();
        model.compile(meshCount, brightness);
        return true;
    }
    const QString txdFile = txdName + ".txd";
    if (showTextures && textures)
        textures->loadTXD(txdFile);
    model.txdName = txdFile;
    const QString dffFile = modelName + ".dff";
    if (model.loadFromIMG(dffFile))
        loaded = model.compile(meshCount, brightness) ? 1 : 0;
    else
        std::fprintf(stderr, "Error with file %s\n", dffFile.toLocal8Bit().constData());
    return true;
}

bool CIDEObject::unloadModel()
{
    if (!loaded)
        return true;
    model.unload();
    if (textures)
        textures->unloadTXD(txdName + ".txd");
    loaded = 0;
    return true;
}

bool CIDEObject::draw2DFX(unsigned int texture, int hour) const
{
    if (!lights)
        return true;
    for (const CIDE2DFX& light : *lights) {
        if (light.objectID == objectID)
            light.draw(texture, hour);
    }
    return true;
}

// Even types below 12 show up to hour 20 and odd ones from hour 20, so at 20 both show. Type 12
// shows at every hour, higher types at none.
bool CIDE2DFX::showsAt(int hour) const
{
    if (flashType == 12)
        return true;
    if (flashType > 12)
        return false;
    return flashType % 2 == 0 ? hour <= 20 : hour >= 20;
}

bool CIDE2DFX::draw(unsigned int texture, int hour) const
{
    if (!showsAt(hour))
        return false;
    glPushMatrix();
    glTranslatef(x, y, z);
    if (flashType == 12) {
        // Flickers between dim red and dim green from one draw to the next.
        if (std::rand() % 32768 < 16384)
            glColor3ub(90, 0, 0);
        else
            glColor3ub(0, 90, 0);
    } else {
        glColor3ub(red, green, blue);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // Without depth writes, overlapping glows add up instead of hiding one another; writing is
    // turned on again after the square.
    glDepthMask(GL_FALSE);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawCoronaQuad(size);
    glDepthMask(GL_TRUE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPopMatrix();
    return true;
}
