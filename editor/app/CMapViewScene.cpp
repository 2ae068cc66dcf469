// Compiling the scene list, and the slots that rebuild it.
#include "CMapView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/models/ModelLighting.h"
#include "editor/models/CTXD.h"
#include "editor/placement/CIPLViewer.h"

// Tells whether a transparent model writes depth, from its flags and case-sensitive fragments of
// its name. A model with neither culling flag writes depth whatever its name.
bool CMapView::transparentDepthWrites(const QString& modelName, qint32 flags)
{
    if (!(flags & (IDEFlagNoShadowCulling | IDEFlagNoSurfaceCulling)))
        return true;
    // Each rule that matches decides anew, so the last match wins.
    bool writes = true;
    // A name with neither fragment is already false here, so the tests for fir, elm and bush only
    // matter to names such as "tree_elm", which pass this one and are turned off below.
    if (!modelName.contains("veg") && !modelName.contains("tree"))
        writes = false;
    if (modelName.contains("treeshad"))
        writes = false;
    if (modelName.contains("fir"))
        writes = false;
    if (modelName.contains("elm"))
        writes = false;
    if (modelName.contains("bush") || modelName.contains("shrub"))
        writes = false;
    // Being last, this overrides every rule above: "elm_lvs" is false after the first test and
    // again at "elm", yet ends true.
    if (modelName.contains("lvs"))
        writes = true;
    return writes;
}

// Records the scene into one display list: placements without the alpha flag first, then blended
// ones over them, then the effects. Without a valid OpenGL context the first two walks still run,
// so that the home position is found, but no drawing is recorded.
void CMapView::buildScene(int hour)
{
    const bool gl = isValid();
    if (gl) {
        makeCurrent();
        setModelLighting(texturesOff || collisionMode);
    }
    sceneHour = hour;

    GLuint corona = 0;
    if (gl && gameData && gameData->textures) {
        CTXD* store = gameData->textures;
        // Loaded before glNewList, because commands such as texture uploads are recorded in an
        // open list instead of being run at once. The corona stays 0 when no texture has the name.
        store->loadTXD("particle.txd");
        for (qsizetype i = 0; i < store->names.size() && i < store->glNames.size(); ++i) {
            if (store->names[i] == QLatin1String("coronastar"))
                corona = store->glNames[i];
        }
    }

    if (gl) {
        if (sceneList != 0)
            glDeleteLists(sceneList, 1);
        sceneList = glGenLists(1);
        glNewList(sceneList, GL_COMPILE);
    }

    if (gameData) {
        const CCOL* col = gameData->collision;
        // Calling a list while another is compiled records only the call, so the model lists must
        // outlive the scene list. In collision mode, a placement with no valid index or with
        // another kind draws nothing.
        auto draw = [&](const CIPLInstance& placement, const CIDEObject& definition) {
            if (collisionMode) {
                const int index = placement.collisionIndex;
                if (!col || index < 0)
                    return;
                if (placement.collisionKind == 0 && index < col->models1.size())
                    glCallList(col->models1[index].displayList);
                else if (placement.collisionKind == 1 && index < col->models3.size())
                    glCallList(col->models3[index].displayList);
            } else {
                glCallList(definition.model.geometryList);
            }
        };
        // Leaves a matrix pushed: each caller pops it after drawing, or the next placement would
        // be positioned relative to this one.
        auto place = [](const CIPLInstance& placement) {
            glPushMatrix();
            glTranslatef(float(placement.x), float(placement.y), float(placement.z));
            const TQuaternion axis = placement.rotation.toAxisAngle();
            glRotatef(float(axis.w), float(axis.x), float(axis.y), float(axis.z));
        };
        // Walks the placements that the scene draws, in file and record order.
        auto walk = [&](auto&& body) {
            for (CIPLFile* file : gameData->iplFiles) {
                if (!file->enabled)
                    continue;
                for (const CIPLInstance& placement : file->instances) {
                    // The selected placement is left out of the list, so a change of selection
                    // shows here only after another rebuild.
                    if (!placement.visible || placement.uniqueID == selectedID)
                        continue;
                    const CIDEObject* definition = gameData->definitionOf(placement);
                    if (definition)
                        body(placement, *definition);
                }
            }
        };
        // The first placement walked becomes home and moves the camera there. All zeros mean "not
        // set": with placements at (0,0,0) and then (10,20,5), home ends as (10,20,5).
        auto homeRule = [&](const CIPLInstance& placement) {
            if (homeX == 0 && homeY == 0 && homeZ == 0) {
                camX = homeX = float(placement.x);
                camY = homeY = float(placement.y);
                camZ = homeZ = float(placement.z);
            }
        };

        walk([&](const CIPLInstance& placement, const CIDEObject& definition) {
            if (definition.flags & IDEFlagAlpha1)
                return;
            homeRule(placement);
            if (!gl)
                return;
            place(placement);
            draw(placement, definition);
            glPopMatrix();
        });
        walk([&](const CIPLInstance& placement, const CIDEObject& definition) {
            if (!(definition.flags & IDEFlagAlpha1))
                return;
            homeRule(placement);
            if (!gl)
                return;
            place(placement);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            if (definition.flags & (IDEFlagNoShadowCulling | IDEFlagNoSurfaceCulling))
                glDepthMask(transparentDepthWrites(definition.modelName, definition.flags) ? GL_TRUE : GL_FALSE);
            draw(placement, definition);
            // Restored after each placement, since the mask is only set for models with a culling
            // flag; others would inherit the setting of the model before.
            glDepthMask(GL_TRUE);
            glPopMatrix();
        });
        if (gl && show2dfx && !collisionMode) {
            walk([&](const CIPLInstance& placement, const CIDEObject& definition) {
                place(placement);
                definition.draw2DFX(corona, sceneHour);
                glCallList(definition.model.effectList);
                glPopMatrix();
            });
        }
    }

    if (gl)
        glEndList();
    emit statusText(cameraText());
}

void CMapView::toggle2dfx(bool value)
{
    // The effects are compiled into the scene list, so the flag takes effect only through a
    // rebuild.
    show2dfx = value;
    buildScene(sceneHour);
}

void CMapView::resetView()
{
    camX = homeX;
    camY = homeY;
    camZ = homeZ;
    yaw = 0;
    pitch = 0;
    roll = 0;
    heightOffset = 0;
    buildScene(sceneHour);
}

// Needs a non-null viewer, which both callers check. Clearing selectedID lets the rebuild that
// follows draw the formerly selected placement again.
void CMapView::dropViewer(bool deferred)
{
    viewer->hide();
    if (deferred)
        viewer->deleteLater(); // we are inside the window's own close handling
    else
        delete viewer;
    viewer = nullptr;
    selectedInstance = nullptr;
    selectedID = -1;
}

void CMapView::closeIPL()
{
    if (!viewer) {
        paintNow();
        return;
    }
    dropViewer(true);
    buildScene(sceneHour);
    emit refreshIPL();
    paintNow();
}

// Deletes the viewer at once, unlike closeIPL, so it must not be called from the viewer's own
// event handling.
void CMapView::cancelAll()
{
    if (!viewer) {
        buildScene(sceneHour);
        return;
    }
    dropViewer(false);
    buildScene(sceneHour);
}
