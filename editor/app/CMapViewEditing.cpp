// Selection and the editing commands of the map view.
#include "CMapView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/placement/CIPLViewer.h"

void CMapView::selectObject(int selected)
{
    const QString status = cameraText();
    if (!gameData)
        return;
    CIPLFile* file = gameData->findIPLByUniqueID(selected);
    if (!file)
        return;
    const int index = file->indexOf(selected);
    CIPLInstance& placement = file->instances[index];

    // The collision model is looked up by name for the frame's bounds and the collision mode;
    // these are drawing caches, not part of the placement's file line.
    if (const CCOL* col = gameData->collision) {
        CIDEObject* definition = gameData->definitionOf(placement);
        int found = col->findCOLL(placement.modelName);
        std::int16_t kind = 0;
        if (found < 0) {
            found = col->findCOL3(placement.modelName);
            kind = 1;
        }
        if (found >= 0) {
            placement.collisionKind = kind;
            placement.collisionIndex = found;
            if (definition)
                definition->collisionIndex = found;
        }
    }
    emit statusText(status);

    selectedID = selected;
    buildScene(sceneHour);

    delete viewer;
    viewer = nullptr;
    resolveSelection();
    viewer = new CIPLViewer(viewerParent, gameData, file, selectedInstance);
    connect(viewer, &CIPLViewer::redraw, this, &CMapView::redraw);
    connect(viewer, &CIPLViewer::closeMe, this, &CMapView::closeIPL);
    connect(viewer, &CIPLViewer::showIDE, this, &CMapView::showIDE);
    connect(viewer, &CIPLViewer::cursorpressed, this, &CMapView::cursorpressed);
    connect(viewer, &CIPLViewer::Move, this, &CMapView::Move);
    if (pastePending)
        connect(viewer, &CIPLViewer::Cancelled, this, &CMapView::cancelPaste);
    if (replacePending)
        connect(viewer, &CIPLViewer::Cancelled, this, &CMapView::cancelReplace);
    pastePending = false;
    replacePending = false;
    viewer->show();
    paintNow();
}

// Picking, the object menu and its commands build on the selection above; until they come,
// these slots leave everything as it is.
void CMapView::ScreenToWorldCoords(double, double, TVector3d&) {}
void CMapView::deleteObject() {}
void CMapView::copyObject() {}
void CMapView::centreObject() {}
void CMapView::pasteObject() {}
void CMapView::extractObject() {}
void CMapView::newObject() {}
void CMapView::cancelPaste() {}
void CMapView::cancelReplace() {}
void CMapView::replaceObject() {}
void CMapView::properties() {}
void CMapView::Undo() {}
