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

const char* const kObjsHeader =
    "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>objs</b> (Standard Object)</font></div>";
const char* const kTobjHeader = "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>tobj</b> "
                                "(Time Controlled Object)</font></div>";
const char* const kOkImage = "<img src=':/images/ok.png' />";
const char* const kTxdFailedImage = "<img src=':/images/cancel.png' />";
const char* const kModelFailedImage = "<img src=':/images/cancel.png'/>";

// A number field: text that is no decimal number counts as 0; `fits` is false when the number
// is outside [low, high].
qint64 fieldNumber(const QLineEdit* field, qint64 low, qint64 high, bool* fits)
{
    bool ok = false;
    const int value = field->text().toInt(&ok, 10);
    const qint64 number = ok ? value : 0;
    *fits = number >= low && number <= high;
    return number;
}

} // namespace

void IDEView::updateText()
{
    const CIDEObject* current = currentDefinition();
    if (!current)
        return;
    const int index = definitionIndex;
    CIDEObject value = *current;
    value.timeOn = quint8(timeOnCombo->currentIndex());
    value.timeOff = quint8(timeOffCombo->currentIndex());
    bool fits = true;
    value.objectID = qint32(fieldNumber(idEdit, INT_MIN, INT_MAX, &fits));
    value.modelName = modelEdit->text();
    value.txdName = txdEdit->text();

    // Numbers that do not fit their field are refused, not cut: the definition keeps its value.
    QStringList refusals;
    const qint64 count = fieldNumber(countEdit, 0, 255, &fits);
    refuse(countEdit, !fits);
    if (fits)
        value.meshCount = quint8(count);
    else
        refusals << tr("Object Count must be a number from 0 to 255.");
    const qint64 distance = fieldNumber(lodEdit, -32768, 32767, &fits);
    refuse(lodEdit, !fits);
    if (fits)
        value.drawDistance = qint16(distance);
    else
        refusals << tr("LOD must be a number from -32768 to 32767.");
    value.flags = qint32(fieldNumber(paramsEdit, INT_MIN, INT_MAX, &fits));

    if (!sameValues(value)) {
        if (store(index, value)) {
            editedID = value.objectID;
            refuse(modelEdit, false);
            refuse(txdEdit, false);
        } else {
            refuse(modelEdit, value.modelName.contains(',') || value.modelName.contains('\n'));
            refuse(txdEdit, value.txdName.contains(',') || value.txdName.contains('\n'));
            refusals << tr("Names may not hold a comma or a line break; the change was not kept.");
        }
    }
    if (refusals.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(refusals.join(' '));

    const CIDEObject& stored = ideFile->definitions[index];
    typeLabel->setText(stored.isTimeControlled() ? tr(kTobjHeader) : tr(kObjsHeader));
    entryLine->setText(ideFile->getLine(index));
    DisplayObject();
    updateParams();
}

bool IDEView::sameValues(const CIDEObject& value) const
{
    const CIDEObject& d = ideFile->definitions[definitionIndex];
    return d.objectID == value.objectID && d.modelName == value.modelName && d.txdName == value.txdName
           && d.meshCount == value.meshCount && d.drawDistance == value.drawDistance && d.flags == value.flags
           && d.timeOn == value.timeOn && d.timeOff == value.timeOff;
}

bool IDEView::store(int index, const CIDEObject& value)
{
    CIDEObject& stored = ideFile->definitions[index];
    if (stored.loaded && (stored.modelName != value.modelName || stored.txdName != value.txdName)) {
        makeGLCurrent();
        gameData->unloadDefinitionModel(stored);
        doneGLCurrent();
    }
    return ideFile->updateObjectAt(index, value);
}

void IDEView::refuse(QLineEdit* field, bool refused)
{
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
    previewTextures = new CTXD(gameData->rootFolder, gameData->archives);
    previewTextures->addDefaultTexture();
    const bool txdLoaded = previewTextures->loadTXD(txdName + ".txd");
    txdStatus->setText(txdLoaded ? tr(kOkImage) : tr(kTxdFailedImage));
    preview->lighting = txdLoaded;
    previewModel = new CDFF(gameData->rootFolder, previewTextures, gameData->archives);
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
    qint32 flags = paramsEdit->text().toInt();
    for (int bit = 0; bit < kIDEFlagCount; ++bit) {
        if (flagBox(bit)->isChecked())
            flags |= qint32(1u << bit);
        else
            flags &= ~qint32(1u << bit);
    }
    paramsEdit->setText(QString::number(flags));
}

void IDEView::updateParams()
{
    if (!paramsEdit)
        return;
    const qint32 flags = paramsEdit->text().toInt();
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

void IDEView::findName(QLineEdit* field, const QString& extension)
{
    auto* dialog = new QDialog(this);
    auto* chooser = new CIMGTool(dialog, gameData, 1);
    chooser->show();
    connect(chooser, &CIMGTool::accept, dialog, &QDialog::accept);
    connect(chooser, &CIMGTool::reject, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(chooser);
    chooser->extension = extension;
    chooser->find(field->text() + extension);
    if (dialog->exec() == QDialog::Accepted && chooser->chooserName) {
        QString name = chooser->chooserName->text().toLower();
        name.remove(extension, Qt::CaseSensitive);
        field->setText(name);
    }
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
    viewer->Show(current ? current->modelName : modelEdit ? modelEdit->text() : QString());
}

void IDEView::addMapClick()
{
    if (currentDefinition())
        emit addItem(editedID);
}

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
        const QSignalBlocker blockId(idEdit), blockModel(modelEdit), blockTxd(txdEdit), blockCount(countEdit),
            blockLod(lodEdit), blockParams(paramsEdit);
        timeOnCombo->setCurrentIndex(snapshot.timeOn);
        timeOffCombo->setCurrentIndex(snapshot.timeOff);
        idEdit->setText(QString::number(quint32(snapshot.objectID)));
        modelEdit->setText(snapshot.modelName);
        txdEdit->setText(snapshot.txdName);
        countEdit->setText(QString::number(snapshot.meshCount));
        lodEdit->setText(QString::number(snapshot.drawDistance));
        paramsEdit->setText(QString::number(snapshot.flags));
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
    if (resolveDefinition() >= 0)
        undoClick();
    close();
}
