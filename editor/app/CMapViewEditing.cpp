// Selection and the editing commands of the map view.
#include "CMapView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/data/CIDEFile.h"
#include "editor/archive/CIMGList.h"
#include "editor/placement/ItemChoice.h"
#include "editor/placement/CIPLViewer.h"
#include "UserPrompt.h"

#include <QDir>
#include <QFileDialog>

#include <GL/glu.h>

#include <cmath>

namespace {

// Handles selecting a placement and the commands that add, copy, replace, delete, extract or undo
// one. The commands work from IDs, not stored pointers: the menu target, the copied ID and the
// selection are looked up in the loaded placement files when needed, because a file's list can
// change between clicks. Commands that change placements do so through the files, then rebuild the
// scene list and emit refreshIPL. Paste, new and replace also set a pending flag before calling
// selectObject, which turns it into a rollback on the edit window's Cancelled signal.
const QString kTitle = QStringLiteral("Kestrel v0.21b");

// Both ends count as day: hours 6 and 18 give 200, hours 5 and 19 give 30. The result is the
// argument for loadModel.
quint16 brightnessAt(int hour)
{
    return hour >= 6 && hour <= 18 ? 200 : 30;
}

// The first definition of the ID in the first IDE file that has it, or null. Valid until the
// definitions change.
CIDEObject* definitionByID(const CGameData& data, int objectID)
{
    CIDEFile* file = data.findIDEByID(objectID);
    // A missing file and a missing ID both end as -1, so callers have a single null to test for.
    const int index = file ? file->indexOf(objectID) : -1;
    return index < 0 ? nullptr : &file->definitions[index];
}

} // namespace

// Makes a placement the selection and opens a new edit window for it. An ID that no file holds
// returns before the old window is touched. Callers that want a rollback on Cancel set
// pastePending or replacePending first; both are used up here.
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
        // The second lookup runs only when the first misses. The kind records which list the index
        // counts in, and pick reads both to choose between models1 and models3.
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

    // Must be set before the rebuild: buildScene leaves the selected placement out of the list
    // because it is drawn live on top. With the old ID still in place, the wrong one would be left
    // out.
    selectedID = selected;
    buildScene(sceneHour);

    delete viewer;
    viewer = nullptr;
    // Refreshes selectedInstance, which the new window receives on the next line.
    resolveSelection();
    viewer = new CIPLViewer(viewerParent, gameData, file, selectedInstance);
    connect(viewer, &CIPLViewer::redraw, this, &CMapView::redraw);
    connect(viewer, &CIPLViewer::closeMe, this, &CMapView::closeIPL);
    connect(viewer, &CIPLViewer::showIDE, this, &CMapView::showIDE);
    connect(viewer, &CIPLViewer::cursorpressed, this, &CMapView::cursorpressed);
    connect(viewer, &CIPLViewer::Move, this, &CMapView::Move);
    // Cancel rolls something back only when this selection came from a paste, a new object or a
    // replacement. A window opened by a plain selection gets neither connection.
    if (pastePending)
        connect(viewer, &CIPLViewer::Cancelled, this, &CMapView::cancelPaste);
    if (replacePending)
        connect(viewer, &CIPLViewer::Cancelled, this, &CMapView::cancelReplace);
    // Reset once the connections exist, so the next plain selection does not inherit a rollback.
    pastePending = false;
    replacePending = false;
    viewer->show();
    paintNow();
}

// Does not stop at the first hit, so a later file overwrites an earlier one: if files 0 and 2 both
// hold the ID, the answer is file 2 and the index there. Without a hit, the caller's index is left
// untouched.
CIPLFile* CMapView::lastHolder(int uniqueID, int* index) const
{
    CIPLFile* holder = nullptr;
    if (!gameData)
        return nullptr;
    for (CIPLFile* file : gameData->iplFiles) {
        const int at = file->indexOf(uniqueID);
        if (at < 0)
            continue;
        holder = file;
        if (index)
            *index = at;
    }
    return holder;
}

void CMapView::cursorGroundPoint(float& px, float& py)
{
    // The camera position is the fallback; it stays in place when there is no valid GL context or
    // when neither lookup below yields a point.
    px = camX;
    py = camY;
    if (!isValid())
        return;
    makeCurrent();
    // The scene is drawn again so that the depth read below belongs to the current camera. The
    // list omits the selected placement, so a click on that one lands on whatever lies behind it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    applyCamera();
    if (sceneList != 0)
        glCallList(sceneList);
    const CameraState camera = readCamera();
    const qreal ratio = devicePixelRatio();
    const GLint winX = GLint(lastMouseX * ratio);
    // Mouse rows count down from the top, GL rows up from the bottom. With a viewport 600 high and
    // a ratio of 1, mouse row 0 becomes 599 and mouse row 599 becomes 0.
    const GLint winY = GLint(camera.viewport[3] - lastMouseY * ratio - 1);
    // Starting at 1 makes a read that delivers nothing count as empty background.
    GLfloat depth = 1;
    glReadPixels(winX, winY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    TVector3d point;
    // Depth 1 is the far plane: nothing was drawn there, so the ground under the cursor counts.
    if (depth < 1
        && gluUnProject(winX, winY, depth, camera.modelView, camera.projection, camera.viewport, &point.x, &point.y,
                        &point.z)
        && std::isfinite(point.x) && std::isfinite(point.y)) {
        px = float(point.x);
        py = float(point.y);
        return;
    }
    if (groundPoint(lastMouseX, lastMouseY, point)) {
        px = float(point.x);
        py = float(point.y);
    }
}

int CMapView::chooseItem()
{
    return chooseItemDefinition(nullptr, gameData).value_or(0);
}

void CMapView::warnNoDestination()
{
    UserPrompt::warning(nullptr, "Paste Item", "Please select a destination IPL from the Placements window");
}

// Remembers only the ID. The record is read at paste time, so edits made in between are included,
// and nothing is pasted once the source has been deleted.
void CMapView::copyObject()
{
    copiedID = menuTargetID;
}

void CMapView::pasteObject()
{
    if (copiedID == -1 || !gameData)
        return;
    if (contextIPL < 0 || contextIPL >= gameData->iplFiles.size()) {
        if (viewer) {
            // The edit window stays on top and could cover the warning, so it loses that hint
            // while the message is shown and gets it back afterwards.
            const Qt::WindowFlags flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
            viewer->setWindowFlags(flags);
            warnNoDestination();
            viewer->setWindowFlags(flags | Qt::WindowStaysOnTopHint);
            viewer->show(); // changing the flags hid it
        } else {
            warnNoDestination();
        }
        return;
    }
    int sourceIndex = -1;
    CIPLFile* sourceFile = lastHolder(copiedID, &sourceIndex);
    if (!sourceFile)
        return;
    // A copy, not a reference: adding to the same file may move its records.
    CIPLInstance copy = sourceFile->instances[sourceIndex];
    float px = 0, py = 0;
    cursorGroundPoint(px, py);
    // Only x and y come from the click; height, rotation and model stay those of the source.
    copy.x = px;
    copy.y = py;
    copy.interior = 0;
    copy.visible = 1;
    CIPLFile* destination = gameData->iplFiles[contextIPL];
    // A LOD index counts in its own file's list; elsewhere it would name another placement.
    const int index = destination->appendCopy(copy, destination == sourceFile);
    if (index < 0)
        return;
    // Read back from the stored record, because the local copy was taken with the source's ID.
    const int uniqueID = destination->instances[index].uniqueID;
    // Set before selectObject so that Cancel in the window it opens leads to cancelPaste, which
    // deletes the new record again.
    pastePending = true;
    selectedID = uniqueID;
    selectObject(uniqueID);
    // Needed besides the reset inside selectObject, which is skipped when that method returns
    // early.
    pastePending = false;
    emit refreshIPL();
}

void CMapView::newObject()
{
    if (!gameData)
        return;
    if (contextIPL < 0 || contextIPL >= gameData->iplFiles.size()) {
        warnNoDestination();
        return;
    }
    const int chosen = chooseItem();
    if (chosen < 1)
        return;
    if (isValid())
        makeCurrent();
    buildScene(sceneHour);
    // Looked up only after the chooser and the rebuild have finished, since the pointer holds only
    // until the definitions change.
    CIDEObject* definition = definitionByID(*gameData, chosen);
    if (!definition)
        return;
    // Loading the model needs a current GL context. Without one the load is skipped, but the
    // placement is still added.
    if (isValid()) {
        makeCurrent();
        definition->loadModel(brightnessAt(sceneHour));
    }
    const QString modelName = definition->modelName;

    float px = 0, py = 0;
    cursorGroundPoint(px, py);
    // The default height is the plane groundPoint uses: camZ 50 with heightOffset 10 gives 40. If
    // a file still holds the menu target, that placement's z is used instead.
    double z = double(camZ) - double(heightOffset);
    int targetIndex = -1;
    if (const CIPLFile* holder = lastHolder(menuTargetID, &targetIndex))
        z = float(holder->instances[targetIndex].z);

    CIPLFile* destination = gameData->iplFiles[contextIPL];
    // Comes before addInstance, so the snapshot holds the list without the new record.
    destination->snapshot();
    const int index = destination->addInstance();
    // The fields are filled in on a copy and written back in one update, under the ID the record
    // already has.
    CIPLInstance placed = destination->instances[index];
    placed.x = px;
    placed.y = py;
    placed.z = z;
    placed.objectID = chosen;
    placed.modelName = modelName;
    placed.interior = 0;
    placed.lodIndex = -1;
    placed.visible = 1;
    placed.fromStream = 0;
    destination->updateInstance(placed.uniqueID, placed);

    pastePending = true;
    selectedID = placed.uniqueID;
    selectObject(placed.uniqueID);
    pastePending = false;
    emit refreshIPL();
}

// Swaps the item of the menu target in place; its ID, position and rotation stay. The change is
// made only after an item has been accepted and its definition found.
void CMapView::replaceObject()
{
    if (!gameData)
        return;
    const int target = menuTargetID;
    CIPLFile* holder = nullptr;
    for (CIPLFile* file : std::as_const(gameData->iplFiles)) {
        file->snapshot();
        if (file->indexOf(target) >= 0) {
            file->markModified();
            // No break here: the last file holding the ID wins, as in lastHolder, which
            // cancelReplace uses to find the placement again.
            holder = file;
        }
    }
    if (!holder)
        return;
    const int chosen = chooseItem();
    if (chosen < 1)
        return;
    CIDEObject* definition = definitionByID(*gameData, chosen);
    if (!definition)
        return;
    // The chooser ran modally: find the placement again.
    const int index = holder->indexOf(target);
    if (index < 0)
        return;
    CIPLInstance placed = holder->instances[index];
    // Both values are kept before the overwrite: cancelReplace needs the old item and the
    // placement it belongs to.
    savedObjectID = placed.objectID;
    replacedID = target;
    placed.objectID = chosen;
    placed.modelName = definition->modelName;
    holder->updateInstance(target, placed);

    if (isValid()) {
        makeCurrent();
        definition->loadModel(brightnessAt(sceneHour));
    }
    buildScene(sceneHour);
    // With this flag still set, selectObject would also connect cancelPaste, and Cancel would
    // delete the placement instead of just restoring its item.
    pastePending = false;
    replacePending = true;
    selectedID = target;
    selectObject(target);
    emit refreshIPL();
}

void CMapView::cancelReplace()
{
    // The placement that was replaced, whatever was right-clicked since.
    int index = -1;
    CIPLFile* holder = lastHolder(replacedID, &index);
    if (!holder)
        return;
    holder->markModified();
    if (savedObjectID < 0)
        return;
    const CIDEObject* definition = definitionByID(*gameData, savedObjectID);
    if (!definition)
        return;
    CIPLInstance placed = holder->instances[index];
    // Only the item and model name go back. The copy is taken from the current record, so moves
    // made since the replacement remain.
    placed.objectID = savedObjectID;
    placed.modelName = definition->modelName;
    holder->updateInstance(replacedID, placed);
    replacedID = -1;

    selectedID = -1;
    buildScene(sceneHour);
    pastePending = false;
    replacePending = false;
    emit refreshIPL();
}

void CMapView::deleteObject()
{
    if (menuTargetID == -1)
        return;
    // Clears the target after a deletion, so a later command cannot act on the ID that is gone.
    if (CIPLFile* file = gameData ? gameData->findIPLByUniqueID(menuTargetID) : nullptr) {
        // Its window would edit a placement that is gone.
        if (viewer && viewer->uniqueID() == menuTargetID)
            dropViewer(false);
        file->deleteInstance(file->indexOf(menuTargetID));
        menuTargetID = -1;
        buildScene(sceneHour);
    }
    emit refreshIPL();
}

void CMapView::cancelPaste()
{
    // The window that was cancelled names its placement; the selection may have moved on.
    const auto* window = qobject_cast<const CIPLViewer*>(sender());
    const int id = window ? window->uniqueID() : selectedID;
    if (CIPLFile* file = gameData ? gameData->findIPLByUniqueID(id) : nullptr) {
        file->deleteInstance(file->indexOf(id));
        selectedID = -1;
        buildScene(sceneHour);
    }
    emit refreshIPL();
}

// Steps back every loaded file, not just the one edited last. The selection is dropped before the
// rebuild, so no placement is left out of the scene list.
void CMapView::Undo()
{
    if (gameData) {
        for (CIPLFile* file : std::as_const(gameData->iplFiles))
            file->undo();
    }
    selectedID = -1;
    buildScene(sceneHour);
    emit refreshIPL();
}

void CMapView::centreObject()
{
    int index = -1;
    if (const CIPLFile* holder = lastHolder(menuTargetID, &index)) {
        const CIPLInstance& placement = holder->instances[index];
        Move(float(placement.x), float(placement.y), float(placement.z));
    }
}

void CMapView::properties()
{
    int index = -1;
    if (const CIPLFile* holder = lastHolder(menuTargetID, &index))
        emit showIDE(holder->instances[index].objectID);
}

void CMapView::extractObject()
{
    const QString folder = chooseFolder
                               ? chooseFolder()
                               : QFileDialog::getExistingDirectory(nullptr, "Please choose a location", QString(),
                                                                   QFileDialog::ShowDirsOnly);
    // An empty path needs its own test, because QDir takes it as the current directory, which
    // would pass the exists check.
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    int index = -1;
    const CIPLFile* holder = lastHolder(menuTargetID, &index);
    if (!holder)
        return;
    const CIPLInstance& placement = holder->instances[index];
    // gameData cannot be null here: lastHolder finds nothing without it, and that case has already
    // returned.
    const CIDEObject* definition = gameData->definitionOf(placement);
    if (!definition) {
        UserPrompt::warning(nullptr, kTitle,
                            QString("No item definition has the ID %1, so there is nothing to extract for \"%2\".")
                                .arg(placement.objectID)
                                .arg(placement.modelName));
        return;
    }
    const QStringList names{definition->modelName + ".dff", definition->txdName + ".txd"};
    QStringList written, failed;
    // The model and the texture file are tried separately, so a failure of one does not stop the
    // other. Without archives both names land in the failed list.
    for (const QString& name : names) {
        if (gameData->archives && gameData->archives->extractFile(name, folder))
            written << name;
        else
            failed << name;
    }
    if (failed.isEmpty()) {
        UserPrompt::information(nullptr, kTitle, "Object extracted");
        return;
    }
    QString text;
    // If only the model was written, the message has an "Extracted" line for the .dff followed by
    // a "Could not extract" line for the .txd.
    if (!written.isEmpty())
        text = "Extracted: " + written.join(", ") + "\n";
    text += "Could not extract: " + failed.join(", ");
    UserPrompt::warning(nullptr, kTitle, text);
}
