// What the definition editor does once it stands: the form written into the definition, the
// preview, the name choosers, the viewers and the ways to close.
#include "IDEView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/models/CColView.h"
#include "editor/models/CDFF.h"
#include "editor/models/CDFFView.h"
#include "editor/models/CGLView.h"
#include "editor/models/CTXD.h"
#include "editor/models/TextureView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// The two headers name the record type. updateText picks one from the stored record after each
// change, so the label can switch between objs and tobj as the hours are edited.
const char* const kObjsHeader =
    "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>objs</b> (Standard Object)</font></div>";
const char* const kTobjHeader = "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>tobj</b> "
                                "(Time Controlled Object)</font></div>";
const char* const kOkImage = "<img src=':/images/ok.png' />";
const char* const kTxdFailedImage = "<img src=':/images/cancel.png' />";
const char* const kModelFailedImage = "<img src=':/images/cancel.png'/>";

} // namespace

// Writes the form into the definition, then refreshes what is derived from it. It starts from a
// copy of the stored record, so values without a control here keep what they had. The preview and
// flag boxes are refreshed even when nothing was stored, which undoClick relies on.
void IDEView::updateText()
{
    const CIDEObject* current = currentDefinition();
    if (!current)
        return;
    const int index = definitionIndex;
    CIDEObject value = *current;
    value.timeOn = quint8(timeOnCombo->currentIndex());
    value.timeOff = quint8(timeOffCombo->currentIndex());
    value.modelName = modelEdit->text();
    value.txdName = txdEdit->text();
    // Only the number field being edited is read; the others show what is stored.
    QString note;
    // When no number field sent the signal, as when undoClick calls this directly, the result is
    // -1 and the four numbers keep their stored values.
    const int input = numberInput(sender());
    if (input >= 0)
        note = readNumber(input, *current, value);

    // An unchanged record skips the store, and with it the unloading of a loaded model.
    if (!sameValues(value)) {
        if (store(index, value)) {
            // The definition is looked up by this ID, so it has to follow an accepted change at
            // once. Otherwise the next lookup would search for the old number.
            editedID = value.objectID;
            refuse(modelEdit, false);
            refuse(txdEdit, false);
        } else {
            refuse(modelEdit, value.modelName.contains(',') || value.modelName.contains('\n'));
            refuse(txdEdit, value.txdName.contains(',') || value.txdName.contains('\n'));
            note = tr("Names may not hold a comma or a line break; the change was not kept.");
        }
    }
    if (note.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(note);

    // Read back from the file and not from `value`, so after a refused change the label and line
    // still show what is really stored.
    const CIDEObject& stored = ideFile->definitions[index];
    typeLabel->setText(stored.isTimeControlled() ? tr(kTobjHeader) : tr(kObjsHeader));
    entryLine->setText(ideFile->getLine(index));
    DisplayObject();
    updateParams();
}

QLineEdit* IDEView::numberField(int input) const
{
    // The order must match the NumberInput enum, because its values index this array as well as
    // numberRules, numberEditing and numberStart.
    QLineEdit* const fields[NumberInputs] = {idEdit, countEdit, lodEdit, paramsEdit};
    return input >= 0 && input < NumberInputs ? fields[input] : nullptr;
}

int IDEView::numberInput(const QObject* field) const
{
    // The test on `field` stops a null sender from matching a number field that is still null.
    for (int input = 0; field && input < NumberInputs; ++input) {
        if (numberField(input) == field)
            return input;
    }
    return -1;
}

double IDEView::numberOf(int input, const CIDEObject& definition)
{
    // With setNumber this makes a round trip: an object ID of -1 is shown as 4294967295 and is
    // stored as -1 again.
    switch (input) {
    case IdInput:
        return quint32(definition.objectID); // shown unsigned
    case CountInput:
        return definition.meshCount;
    case DistanceInput:
        return definition.drawDistance;
    default:
        return definition.flags;
    }
}

void IDEView::setNumber(int input, CIDEObject& definition, double value)
{
    // The field's range keeps every value inside what its record field holds.
    switch (input) {
    case IdInput:
        definition.objectID = qint32(quint32(value));
        break;
    case CountInput:
        definition.meshCount = quint8(value);
        break;
    case DistanceInput:
        definition.drawDistance = float(value);
        break;
    default:
        definition.flags = qint32(value);
        break;
    }
}

// Called for each change of a number field's text. Only a Taken number reaches `value`; in the
// other states the record keeps its number and the returned note, if any, tells why.
QString IDEView::readNumber(int input, const CIDEObject& current, CIDEObject& value)
{
    const double before = numberOf(input, current);
    // The first change of an edit records the stored number. Later keystrokes leave it alone,
    // although each valid one is stored, so finishNumber can go back to the state before the whole
    // edit.
    if (!numberEditing[input]) {
        numberEditing[input] = true;
        numberStart[input] = before;
    }
    const platform::NumberField& rules = numberRules[input];
    const platform::TypedNumber typed = rules.read(numberField(input)->text());
    using State = platform::TypedNumber::State;
    refuse(numberField(input), typed.state == State::NotANumber || typed.state == State::OutOfRange);
    if (typed.state == State::Taken) {
        setNumber(input, value, typed.value);
        return QString();
    }
    // Half-typed text ("-", "") is no refusal yet; the definition keeps its value.
    return typed.state == State::Unfinished ? QString() : rules.note(typed, before);
}

// Ends an edit begun in readNumber. If the count was 1, "12" was stored on the way and the text
// then became refused, this puts back 1 and not 12. A half-typed or empty text is treated the same
// way.
void IDEView::finishNumber(int input)
{
    if (!numberEditing[input])
        return;
    numberEditing[input] = false;
    QLineEdit* field = numberField(input);
    refuse(field, false);
    const CIDEObject* current = currentDefinition();
    if (!current)
        return;
    const platform::TypedNumber typed = numberRules[input].read(field->text());
    if (typed.state != platform::TypedNumber::State::Taken) {
        // A refused edit puts back the value from before it.
        CIDEObject value = *current;
        setNumber(input, value, numberStart[input]);
        if (!sameValues(value) && store(definitionIndex, value)) {
            editedID = value.objectID;
            entryLine->setText(ideFile->getLine(definitionIndex));
            updateParams();
        }
        // Fetched again, since the store above may have changed the record and its ID.
        current = currentDefinition();
        if (!current)
            return;
    }
    // Also rewrites an accepted text in the form the number rules give it.
    showNumber(input, *current);
    const QString note = numberRules[input].note(typed, numberOf(input, *current));
    if (!note.isEmpty())
        statusBar()->showMessage(note);
}

void IDEView::showNumber(int input, const CIDEObject& definition)
{
    QLineEdit* field = numberField(input);
    // Without the blocker, filling the field would count as typing and start a new edit.
    const QSignalBlocker block(field);
    field->setText(numberRules[input].show(numberOf(input, definition)));
}

bool IDEView::sameValues(const CIDEObject& value) const
{
    // Reads by definitionIndex without checking it, so a caller must have resolved the definition
    // just before.
    const CIDEObject& d = ideFile->definitions[definitionIndex];
    return d.objectID == value.objectID && d.modelName == value.modelName && d.txdName == value.txdName
           && d.meshCount == value.meshCount && d.drawDistance == value.drawDistance && d.flags == value.flags
           && d.timeOn == value.timeOn && d.timeOff == value.timeOff;
}

bool IDEView::store(int index, const CIDEObject& value)
{
    CIDEObject& stored = ideFile->definitions[index];
    // This has to come before updateObjectAt, because the unload is handed the record while it
    // still carries the old names. Changes to the numbers or hours leave a loaded model in place.
    if (stored.loaded && (stored.modelName != value.modelName || stored.txdName != value.txdName)) {
        makeGLCurrent();
        gameData->unloadDefinitionModel(stored);
        doneGLCurrent();
    }
    return ideFile->updateObjectAt(index, value);
}

void IDEView::refuse(QLineEdit* field, bool refused)
{
    // An empty style sheet gives the field its normal look back.
    field->setStyleSheet(refused ? QStringLiteral("QLineEdit { background: #ffc0c0; }") : QString());
    field->setProperty("refused", refused);
}

void IDEView::makeGLCurrent()
{
    glLoad.makeCurrent(preview);
}

void IDEView::doneGLCurrent()
{
    glLoad.done();
}

// Can be called repeatedly, since each pointer is cleared once its object is gone. DisplayObject
// calls it with the GL context current.
void IDEView::releasePreview()
{
    if (preview)
        preview->model = nullptr; // never left pointing at a freed model
    if (previewTextures) {
        previewTextures->clear();
        delete previewTextures;
        previewTextures = nullptr;
    }
    if (previewModel) {
        previewModel->unload();
        delete previewModel;
        previewModel = nullptr;
    }
}

// Rebuilds the whole preview from the stored names, not from the form, so a refused name is never
// loaded.
void IDEView::DisplayObject()
{
    if (!preview)
        return;
    const CIDEObject* current = currentDefinition();
    if (!current)
        return;
    const QString modelName = current->modelName;
    const QString txdName = current->txdName;
    makeGLCurrent();
    releasePreview();
    // The textures come first because the model is constructed with a pointer to them.
    previewTextures = new CTXD(gameData->rootFolder, gameData->archives);
    previewTextures->addDefaultTexture();
    const bool txdLoaded = previewTextures->loadTXD(txdName + ".txd");
    txdStatus->setText(txdLoaded ? tr(kOkImage) : tr(kTxdFailedImage));
    preview->lighting = txdLoaded;
    previewModel = new CDFF(gameData->rootFolder, previewTextures, gameData->archives);
    // After a failed load previewModel still exists and only the view is given null. viewDFF's
    // test of previewModel therefore asks whether a preview was built, not whether the model
    // loaded.
    if (previewModel->loadFromIMG(modelName + ".dff")) {
        modelStatus->setText(tr(kOkImage));
        preview->setModel(previewModel, false, 1, 230);
    } else {
        modelStatus->setText(tr(kModelFailedImage));
        preview->setModel(nullptr, false, 1, 230);
    }
    doneGLCurrent();
}

void IDEView::paramChanged()
{
    // The boxes change the stored word, whatever the field holds while it is typed in.
    const CIDEObject* current = currentDefinition();
    if (!current)
        return;
    // Starting from the stored word keeps bits at or above kIDEFlagCount, which have no box. With
    // a stored 4 and box 0 newly checked, the result is 5.
    qint32 flags = current->flags;
    for (int bit = 0; bit < kIDEFlagCount; ++bit) {
        if (flagBox(bit)->isChecked())
            flags |= qint32(1u << bit);
        else
            flags &= ~qint32(1u << bit);
    }
    paramsEdit->setText(numberRules[FlagsInput].show(flags));
    // A box's change is a whole edit: a refusal typed later puts back this word, not the one before.
    numberEditing[FlagsInput] = false;
}

void IDEView::updateParams()
{
    if (!paramsEdit || resolveDefinition() < 0)
        return;
    const qint32 flags = ideFile->definitions[definitionIndex].flags;
    // A word of 5 checks boxes 0 and 2 and clears the rest. The cast makes the shift fill with
    // zeros for a negative word.
    for (int bit = 0; bit < kIDEFlagCount; ++bit)
        flagBox(bit)->setChecked((quint32(flags) >> bit) & 1u);
}

void IDEView::findDFF()
{
    findName(modelEdit, QStringLiteral(".dff"));
}

void IDEView::findTXD()
{
    findName(txdEdit, QStringLiteral(".txd"));
}

// Runs the archive window as a modal chooser and copies the picked name into `field`. Cancelling
// leaves the field alone.
void IDEView::findName(QLineEdit* field, const QString& extension)
{
    auto* dialog = new QDialog(this);
    auto* chooser = new CIMGTool(dialog, gameData, 1);
    chooser->show();
    connect(chooser, &CIMGTool::accept, dialog, &QDialog::accept);
    connect(chooser, &CIMGTool::reject, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(chooser);
    // The extension must be set before find, because selecting the hit compares it with the
    // entry's name to fill chooserName and enable OK. With an empty field the search is for ".dff"
    // alone and lands on the first model.
    chooser->extension = extension;
    chooser->find(field->text() + extension);
    if (dialog->exec() == QDialog::Accepted && chooser->chooserName) {
        // Lower-casing first lets the case-sensitive removal match: "Tree.DFF" becomes "tree".
        QString name = chooser->chooserName->text().toLower();
        name.remove(extension, Qt::CaseSensitive);
        field->setText(name);
    }
    // Deleting the child first takes it out of the dialog, so the dialog does not delete it again.
    delete chooser;
    delete dialog;
}

void IDEView::toggleRotate()
{
    if (preview && rotateAction)
        preview->autoRotate = rotateAction->isChecked();
}

void IDEView::stopRotation()
{
    if (preview)
        preview->autoRotate = false;
    if (rotateAction)
        rotateAction->setChecked(false);
}

void IDEView::viewTXD()
{
    stopRotation();
    const CIDEObject* current = currentDefinition();
    if (!previewTextures || !current)
        return;
    TextureView viewer(this, gameData, current->txdName + ".txd");
    viewer.exec();
}

void IDEView::viewDFF()
{
    stopRotation();
    const CIDEObject* current = currentDefinition();
    if (!previewModel || !current)
        return;
    auto* viewer = new CDFFView(this, gameData, current->modelName + ".dff", current->txdName + ".txd");
    viewer->show();
}

void IDEView::viewCOL()
{
    stopRotation();
    const CIDEObject* current = currentDefinition();
    auto* viewer = new CColView(this, gameData);
    viewer->show();
    // Collision can be viewed without a preview or even a definition: the name then comes from the
    // field, or is empty if there is no field.
    viewer->Show(current ? current->modelName : modelEdit ? modelEdit->text() : QString());
}

void IDEView::addMapClick()
{
    if (currentDefinition())
        emit addItem(editedID);
}

// The values were already stored while they were edited, so this only marks the file as modified
// and closes.
void IDEView::saveClick()
{
    if (ideFile)
        ideFile->markModified();
    close();
}

void IDEView::undoClick()
{
    const int index = resolveDefinition();
    if (index < 0) {
        currentDefinition(); // says so
        return;
    }
    // Only the eight editable values come from the snapshot. The rest, such as whether the model
    // is loaded, stays as it is now.
    CIDEObject value = ideFile->definitions[index];
    value.objectID = snapshot.objectID;
    value.modelName = snapshot.modelName;
    value.txdName = snapshot.txdName;
    value.meshCount = snapshot.meshCount;
    value.drawDistance = snapshot.drawDistance;
    value.flags = snapshot.flags;
    value.timeOn = snapshot.timeOn;
    value.timeOff = snapshot.timeOff;
    if (!sameValues(value) && store(index, value))
        editedID = value.objectID;

    // The form is refilled in one go, then written and shown once.
    {
        // Both names change together; a signal after the first would pair the new model name with
        // the old TXD name.
        const QSignalBlocker blockModel(modelEdit), blockTxd(txdEdit);
        timeOnCombo->setCurrentIndex(snapshot.timeOn);
        timeOffCombo->setCurrentIndex(snapshot.timeOff);
        modelEdit->setText(snapshot.modelName);
        txdEdit->setText(snapshot.txdName);
    }
    for (int input = 0; input < NumberInputs; ++input) {
        // With the edit marked as over, a later finishNumber returns at once and cannot bring back
        // a number from before the undo.
        numberEditing[input] = false;
        refuse(numberField(input), false);
        showNumber(input, snapshot);
    }
    updateText();
}

void IDEView::cancelClick()
{
    undoClick();
    emit cancelled();
    close();
}

void IDEView::discardClick()
{
    // Unlike cancelClick, this passes over a vanished definition without a message and does not
    // emit cancelled.
    if (resolveDefinition() >= 0)
        undoClick();
    close();
}
