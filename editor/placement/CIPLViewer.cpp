/*
 * Lets the user edit one placement of an IPL file through position and rotation fields, step
 * buttons and sliders, with undo and cancel. The placement is held by unique ID and looked up
 * again whenever it is needed, and each change is made on a copy that store hands to the file.
 * Typed text runs from updateInst to applyField, and finishField settles the field when editing
 * ends. Rotations are edited as three angles kept beside the stored quaternion, so both have to
 * change together. The ready flag keeps input handlers quiet while the window is built or
 * refilled.
 */
#include "CIPLViewer.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIPLFile.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Binary streams hold a placement's position in single precision; the range is rounded in, so
// the six digits the fields keep never round a number out of it.
constexpr double kPositionLimit = 3.40282e38;

void tintField(QLineEdit* field, const QColor& colour)
{
    // Only the Base brush of a copied palette changes, so the field's other colours stay;
    // QPalette::All keeps the tint in the active, inactive and disabled states.
    QPalette palette = field->palette();
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(colour, Qt::SolidPattern));
    field->setPalette(palette);
}

// A rotation field takes 0 to 360, and so shows its angle as 0 <= a < 360. toEuler leaves the
// poles of a rotation unwrapped (an attitude of -90, a heading past a whole turn either way);
// and a whole turn of these degrees, which take 3.14159 for pi, is 360.00095, so what is left
// of one after wrapping is no angle but the turn itself.
double shownAngle(double angle, const platform::NumberField& rule)
{
    // Worked through: 360.00095 leaves 0.00095 after fmod, which is under the slack and becomes 0;
    // -360.00095 wraps to 359.99905, which is over 359.999 and also becomes 0. A plain -90 becomes
    // 270. An angle already in range skips this block, so a real 0.0005 is kept.
    constexpr double kTurnSlack = 0.001;
    if (angle < 0 || angle >= 360) {
        // fmod keeps the sign of its first argument, so a negative angle is still negative here
        // and needs the extra turn added.
        angle = std::fmod(angle, 360.0);
        if (angle < 0)
            angle += 360;
        if (angle < kTurnSlack || angle > 360 - kTurnSlack)
            angle = 0;
    }
    // Just short of a whole turn shows as 360; -0 would show its sign.
    if (angle == 0 || rule.show(angle) == rule.show(360))
        return 0;
    return angle;
}

// A template because QWidget and QAction each have these two setters but share no base class that
// declares them.
template <typename Widget>
void setTip(Widget* widget, const QString& tip)
{
    widget->setToolTip(tip);
    widget->setStatusTip(tip);
}

} // namespace

CIPLViewer::CIPLViewer(QWidget* parent, CGameData* data, CIPLFile* file, CIPLInstance* placement)
    : QMainWindow(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      gameData(data), iplFile(file)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Item Placement");
    setMinimumSize(280, 425);
    resize(280, 425);
    setMaximumSize(400, 430);
    move(5, 5);
    // buildWindow parents its widgets and layout to centralWidget(), so this has to exist before
    // that call.
    setCentralWidget(new QWidget(this));

    // The pointer is read here and not kept. Later access goes through instance(), which needs
    // this ID set first.
    if (file && placement)
        placementID = placement->uniqueID;
    if (file) {
        // Remembered before markModified sets the flag, so cancelClicked can tell a file that
        // already had changes from one marked only by this window.
        fileWasModified = file->modified;
        file->markModified();
        // Read after markModified, so whatever that call does to the revision is not mistaken in
        // store for somebody else's change.
        fileRevision = file->revision();
        if (const CIPLInstance* record = instance()) {
            // Only these six values are kept for undo; the record's other members, such as its LOD
            // index, are left to the live record.
            undoCopy.objectID = record->objectID;
            undoCopy.modelName = record->modelName;
            undoCopy.x = record->x;
            undoCopy.y = record->y;
            undoCopy.z = record->z;
            undoCopy.rotation = record->rotation;
        }
    }
    buildWindow();

    if (!file) {
        // Nothing to edit: close once the event loop runs, touching no file.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        // ready is still false from buildWindow, so the step buttons connected there do nothing
        // until the window closes.
        return;
    }
    updateDialog();
    connect(rotXSlider, &QSlider::sliderMoved, this, &CIPLViewer::setXRotation);
    connect(rotYSlider, &QSlider::sliderMoved, this, &CIPLViewer::setYRotation);
    connect(rotZSlider, &QSlider::sliderMoved, this, &CIPLViewer::setZRotation);
    // textEdited, unlike textChanged, is not emitted for setText, so refilling a field from code
    // does not come back as an edit.
    for (QLineEdit* field : {rotXEdit, rotYEdit, rotZEdit, posXEdit, posYEdit, posZEdit})
        connect(field, &QLineEdit::textEdited, this, &CIPLViewer::updateInst);
    for (int i = 0; i < 6; ++i)
        connect(field(i), &QLineEdit::editingFinished, this, [this, i] { finishField(i); });
    // Notes name their field shortly so that the value they report shows whole at the
    // window's narrowest; no size grip takes room from them.
    statusBar()->setSizeGripEnabled(false);
    ready = true;
}

CIPLViewer::~CIPLViewer() = default;

// Returns a pointer into the file's own list, so it is good only until that list changes: fetch it
// again after a store, and copy the record before altering it. Null means there is no file, no
// placement was given (-1), or the placement is no longer in the file.
CIPLInstance* CIPLViewer::instance() const
{
    if (!iplFile || placementID == -1)
        return nullptr;
    const int index = iplFile->indexOf(placementID);
    return index < 0 ? nullptr : &iplFile->instances[index];
}

// Lays everything out on a grid of six columns: file name, line preview, ID and model in rows 0 to
// 3, positions in 4 to 6, rotations in 7 to 9, LOD parent in 10 and the buttons in 11. It also
// runs without a file or record, so both are tested before use.
void CIPLViewer::buildWindow()
{
    const CIPLInstance* record = instance();
    auto* grid = new QGridLayout(centralWidget());

    QString label;
    if (iplFile) {
        label = "<font color='blue'>" + iplFile->relativePath;
        if (record && record->fromStream == 1)
            label += " Stream " + QString::number(record->streamNumber);
        else
            label += "</font>";
    }
    auto* fileLabel = new QLabel(label, centralWidget());
    fileLabel->setTextFormat(Qt::RichText);
    fileLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    grid->addWidget(fileLabel, 0, 0, 1, 6);
    ready = false;

    auto edit = [this](const QString& tip) {
        auto* field = new QLineEdit(centralWidget());
        if (!tip.isEmpty())
            setTip(field, tip);
        return field;
    };
    auto caption = [this, grid](const QString& text, int row) {
        grid->addWidget(new QLabel(text, centralWidget()), row, 0, 1, 2);
    };
    auto stepButton = [this](const char* icon, const QString& tip, void (CIPLViewer::*slot)()) {
        // The fallback sign is taken from the tip's wording: a tip that no longer began with "Move
        // Up" would label a plus button "-".
        const QIcon image(icon);
        // Without its icon a flat button would be invisible.
        const QString fallback = image.availableSizes().isEmpty() ? (tip.startsWith("Move Up") ? "+" : "-") : "";
        auto* button = new QPushButton(image, fallback, centralWidget());
        setTip(button, tip);
        button->setFlat(true);
        // A held button keeps emitting clicked, and each repeat moves the placement by another
        // whole unit.
        button->setAutoRepeat(true);
        button->setMaximumWidth(28); // the coordinate field between the two gets the room
        connect(button, &QPushButton::clicked, this, slot);
        return button;
    };

    linePreview = edit(QString());
    linePreview->setEnabled(false);
    grid->addWidget(linePreview, 1, 0, 1, 6);

    caption("ID Number:", 2);
    idEdit = edit("Object Instance Unique ID");
    idEdit->setEnabled(false);
    grid->addWidget(idEdit, 2, 2, 1, 4);
    caption("Model Name:", 3);
    modelEdit = edit("3D Model Name");
    modelEdit->setEnabled(false);
    grid->addWidget(modelEdit, 3, 2, 1, 4);

    // One row per axis, so the loops below give the position and rotation fields of an axis the
    // same name and tint.
    struct Axis {
        const char* name;
        QColor colour;
        void (CIPLViewer::*minus)();
        void (CIPLViewer::*plus)();
    };
    const Axis axes[3] = {
        {"X", QColor(255, 206, 206), &CIPLViewer::xminus, &CIPLViewer::xplus},
        {"Y", QColor(206, 255, 206), &CIPLViewer::yminus, &CIPLViewer::yplus},
        {"Z", QColor(206, 206, 255), &CIPLViewer::zminus, &CIPLViewer::zplus},
    };
    for (int i = 0; i < 3; ++i) {
        const QString name = axes[i].name;
        const int row = 4 + i;
        caption("Position " + name + ":", row);
        grid->addWidget(stepButton(":/images/zoomout.png", "Move Down " + name + "-Axis", axes[i].minus), row, 2);
        // Indexes 0 to 2 are the positions and 3 to 5 the rotations, here and in every method that
        // takes a field index. Index 4, for example, is Rot Y, whose angle is angles[1].
        rules[i] = {"Pos " + name, -kPositionLimit, kPositionLimit};
        posEdits[i] = edit("Object's " + name + "-Coordinate");
        tintField(posEdits[i], axes[i].colour);
        grid->addWidget(posEdits[i], row, 3, 1, 2);
        grid->addWidget(stepButton(":/images/zoomin.png", "Move Up " + name + "-Axis", axes[i].plus), row, 5);
    }
    posXEdit = posEdits[0];
    posYEdit = posEdits[1];
    posZEdit = posEdits[2];

    QSlider* sliders[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString name = axes[i].name;
        const int row = 7 + i;
        const QString tip = "Rotate around " + name + "-Axis";
        caption("Rotation " + name + ":", row);
        rules[3 + i] = {"Rot " + name, 0, 360};
        rotEdits[i] = edit(tip);
        tintField(rotEdits[i], axes[i].colour);
        grid->addWidget(rotEdits[i], row, 2, 1, 2);
        sliders[i] = new QSlider(Qt::Horizontal, centralWidget());
        setTip(sliders[i], tip);
        // The handle can travel past both ends of a turn; setRotationFromSlider clamps, so -20 to
        // 0 all give 0 and 360 to 380 all give 360.
        sliders[i]->setRange(-20, 380);
        // Sends the slider's key presses through eventFilter, which keeps them from moving the
        // handle.
        sliders[i]->installEventFilter(this);
        grid->addWidget(sliders[i], row, 4, 1, 2);
    }
    rotXEdit = rotEdits[0];
    rotYEdit = rotEdits[1];
    rotZEdit = rotEdits[2];
    rotXSlider = sliders[0];
    rotYSlider = sliders[1];
    rotZSlider = sliders[2];

    // The parent is recorded as a position in the same file's list, so its name has to be looked
    // up. It is filled in once here and not refreshed by updateDialog.
    caption("LOD Parent:", 10);
    lodEdit = edit(QString());
    lodEdit->setEnabled(false);
    // A damaged or hand-made file may name a parent that is not in the list.
    if (record && iplFile && record->lodIndex >= 0 && record->lodIndex < iplFile->instances.size())
        lodEdit->setText(iplFile->instances[record->lodIndex].modelName);
    grid->addWidget(lodEdit, 10, 2, 1, 4);

    auto action = [this](const char* icon, const QString& text, const QKeySequence& shortcut, const QString& tip) {
        auto* a = new QAction(QIcon(icon), text, this);
        if (!shortcut.isEmpty())
            a->setShortcut(shortcut);
        setTip(a, tip);
        return a;
    };
    QAction* undoAction = action(":/images/undo.png", "Undo", QKeySequence("Ctrl+Z"), "Undo Changes");
    connect(undoAction, &QAction::triggered, this, &CIPLViewer::undoClicked);
    QAction* resetAction = action(":/images/rangle.png", "Reset Angle", QKeySequence("Ctrl+R"), "Reset Angle");
    connect(resetAction, &QAction::triggered, this, &CIPLViewer::resetAngle);
    QAction* ideAction =
        action(":/images/ide.png", "Object Properties", QKeySequence("Ctrl+P"), "Show Item Definition Entry");
    connect(ideAction, &QAction::triggered, this, &CIPLViewer::ideClicked);
    QAction* centreAction = action(":/images/centre.png", "Centre on Object", QKeySequence(), "Centre View on Object");
    connect(centreAction, &QAction::triggered, this, &CIPLViewer::moveClicked);
    QAction* saveAction = action(":/images/filesave.png", "Save", QKeySequence("Ctrl+S"), "Save Changes and Close");
    // Nothing remains to be stored at this point, since each edit went to the file as it was made.
    connect(saveAction, &QAction::triggered, this, &CIPLViewer::closeMe);
    QAction* discardAction =
        action(":/images/delete.png", "Discard and Exit", QKeySequence("Ctrl+X"), "Discard Changes and Close");
    connect(discardAction, &QAction::triggered, this, &CIPLViewer::cancelClicked);

    QToolBar* tools = addToolBar(QString());
    tools->addAction(undoAction);
    tools->addAction(resetAction);

    auto* buttonRow = new QWidget(centralWidget());
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    auto* ok = new QPushButton("OK", buttonRow);
    setTip(ok, "Save Changes and Close");
    ok->setMaximumSize(80, 23);
    connect(ok, &QPushButton::clicked, this, &CIPLViewer::closeMe);
    buttons->addWidget(ok);
    auto* cancel = new QPushButton("Cancel", buttonRow);
    setTip(cancel, "Discard Changes and Close");
    cancel->setMaximumSize(80, 23);
    connect(cancel, &QPushButton::clicked, this, &CIPLViewer::cancelClicked);
    buttons->addWidget(cancel);
    grid->addWidget(buttonRow, 11, 0, 1, 6);

    tools->addAction(ideAction);
    tools->addAction(centreAction);
    QMenu* fileMenu = menuBar()->addMenu("&File");
    fileMenu->addAction(saveAction);
    fileMenu->addAction(discardAction);
    QMenu* editMenu = menuBar()->addMenu("&Edit");
    editMenu->addAction(undoAction);
    editMenu->addAction(ideAction);
    editMenu->addAction(centreAction);
    editMenu->addAction(resetAction);
}

// Refills the window from the record, at opening and after undo or a reset. Edits in progress are
// dropped first, otherwise finishField would later judge the new text against an outdated starting
// value.
void CIPLViewer::updateDialog()
{
    ready = false;
    endEdits(0, 6);
    if (const CIPLInstance* record = instance()) {
        updateCoords(); // the position fields and the line preview
        idEdit->setText(QString::number(record->objectID));
        modelEdit->setText(record->modelName);
        TQuaternion rotation = record->rotation; // toEuler normalises what it is given
        const TEulerAngles euler = rotation.toEuler();
        // The X, Y and Z rows show bank, heading and attitude; storeValue passes the angles to
        // fromEuler in this same row order.
        const double turned[3] = {euler.bank, euler.heading, euler.attitude};
        QSlider* sliders[3] = {rotXSlider, rotYSlider, rotZSlider};
        for (int i = 0; i < 3; ++i) {
            // The unrounded angle is kept because the field shows fewer digits and the slider only
            // whole degrees: 359.7 puts the handle at 359. Later rotation edits are built from
            // this value, not from what is shown.
            angles[i] = shownAngle(turned[i], rules[3 + i]);
            rotEdits[i]->setText(rules[3 + i].show(angles[i]));
            sliders[i]->setValue(int(angles[i]));
        }
    }
    ready = true;
}

// Refreshes only the position fields and the line, leaving the rotation fields and any edit in
// them alone.
void CIPLViewer::updateCoords()
{
    const CIPLInstance* record = instance();
    if (!record)
        return;
    endEdits(0, 3);
    const double position[3] = {record->x, record->y, record->z};
    for (int i = 0; i < 3; ++i)
        posEdits[i]->setText(rules[i].show(position[i]));
    // The game kind comes from the game data when there is some, else from the file. iplFile
    // cannot be null here, because instance() found a record in it.
    linePreview->setText(record->getLine(gameData ? gameData->gameKind : iplFile->gameKind));
}

// The one way changes reach the file. A revision that differs from the one seen after this
// window's last store means something else changed the file, and that stays noted for
// cancelClicked. With 7 remembered and 8 found, the flag is set; the revision is then read again
// after the update so that this window's own change does not count next time.
bool CIPLViewer::store(const CIPLInstance& value)
{
    if (!iplFile)
        return false;
    othersChangedFile = othersChangedFile || iplFile->revision() != fileRevision;
    const bool stored = iplFile->updateInstance(placementID, value);
    fileRevision = iplFile->revision();
    return stored;
}

// Store plus a refreshed line preview. The record is looked up again so that the line shows what
// the file now holds.
bool CIPLViewer::write(const CIPLInstance& value)
{
    if (!store(value))
        return false;
    if (const CIPLInstance* record = instance())
        linePreview->setText(record->getLine(gameData ? gameData->gameKind : iplFile->gameKind));
    return true;
}

void CIPLViewer::updateInst()
{
    if (!ready)
        return;
    // On a direct call sender() is null, the cast gives null and fieldIndex answers -1, which
    // selects the branch for all fields.
    const int index = fieldIndex(qobject_cast<QLineEdit*>(sender()));
    if (index >= 0) {
        applyField(index, true);
    } else {
        // Called directly: take every field that holds a number.
        for (int i = 0; i < 6; ++i)
            applyField(i, false);
    }
}

int CIPLViewer::fieldIndex(const QLineEdit* edit) const
{
    for (int i = 0; i < 6; ++i) {
        if (edit && field(i) == edit)
            return i;
    }
    return -1;
}

// Rotations come from angles, not from the quaternion, because converting back can give different
// angles for the same orientation. When the placement is gone it returns false and leaves value
// untouched.
bool CIPLViewer::storedValue(int index, double& value) const
{
    const CIPLInstance* record = instance();
    if (!record)
        return false;
    const double position[3] = {record->x, record->y, record->z};
    value = index < 3 ? position[index] : angles[index - 3];
    return true;
}

// Works on copies and takes over the new angles only after the write succeeds, so a failed store
// leaves them matching the record. One changed axis rebuilds the whole rotation: with angles 10,
// 20, 30, storing 90 at index 4 calls fromEuler(10, 90, 30).
bool CIPLViewer::storeValue(int index, double value)
{
    const CIPLInstance* record = instance();
    if (!record)
        return false;
    CIPLInstance changed = *record;
    double* position[3] = {&changed.x, &changed.y, &changed.z};
    double angle[3] = {angles[0], angles[1], angles[2]};
    if (index < 3) {
        *position[index] = value;
    } else {
        angle[index - 3] = value;
        changed.rotation.fromEuler(angle[0], angle[1], angle[2]);
    }
    if (!write(changed))
        return false;
    std::copy(std::begin(angle), std::end(angle), std::begin(angles));
    emit redraw();
    return true;
}

// Carries one field's text into the placement. live is true while the user types and false for
// sliders and direct calls, which take a valid number but record no starting point and show no
// message.
void CIPLViewer::applyField(int index, bool live)
{
    double before = 0;
    if (!storedValue(index, before))
        return;
    // The first keystroke of an edit records the state before anything is stored. The quaternion
    // is saved as well as the angles, so that restoreStart can return the original rather than a
    // rebuilt one.
    if (live && !editing[index]) {
        const CIPLInstance* record = instance();
        EditStart& start = editStart[index];
        start.position[0] = record->x;
        start.position[1] = record->y;
        start.position[2] = record->z;
        start.rotation = record->rotation;
        std::copy(std::begin(angles), std::end(angles), std::begin(start.angles));
        editing[index] = true;
    }
    // For a field showing 100, typing 1005 stores 1005; deleting the 5 shows 100 again, so
    // restoreStart brings back the starting value with any digits the field does not show.
    const platform::TypedNumber typed = rules[index].read(field(index)->text());
    if (typed.state == platform::TypedNumber::State::Taken) {
        const QString shown = rules[index].show(typed.value);
        // Without live this may be left over from an earlier edit, so it is compared only for live
        // input.
        const double startValue = index < 3 ? editStart[index].position[index] : editStart[index].angles[index - 3];
        // Text that shows the value the field started from, or holds now, changes nothing:
        // the placement keeps its own digits and its line stays as it was read.
        if (live && shown == rules[index].show(startValue))
            restoreStart(index);
        else if (shown != rules[index].show(before))
            storeValue(index, typed.value);
        if (live)
            statusBar()->clearMessage();
        return;
    }
    if (!live)
        return;
    // Half-typed text ("-", "1e") is no refusal yet, but a note left from another field no
    // longer applies; the rest is said at once, and the placement stays where it is.
    if (typed.state == platform::TypedNumber::State::Unfinished)
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(rules[index].note(typed, before));
}

// Puts back one field and leaves the others as they are now; applyField must have recorded
// editStart for it. The saved quaternion returns only if all three angles equal the saved ones. If
// the edit began at 10, 20, 30 and Y was since turned to 90, restoring X gives fromEuler(10, 90,
// 30).
void CIPLViewer::restoreStart(int index)
{
    const CIPLInstance* record = instance();
    if (!record)
        return;
    const EditStart& start = editStart[index];
    CIPLInstance changed = *record;
    double* position[3] = {&changed.x, &changed.y, &changed.z};
    double angle[3] = {angles[0], angles[1], angles[2]};
    if (index < 3) {
        *position[index] = start.position[index];
    } else {
        angle[index - 3] = start.angles[index - 3];
        if (std::equal(std::begin(angle), std::end(angle), std::begin(start.angles)))
            changed.rotation = start.rotation;
        else // another axis was turned meanwhile
            changed.rotation.fromEuler(angle[0], angle[1], angle[2]);
    }
    if (!write(changed))
        return;
    std::copy(std::begin(angle), std::end(angle), std::begin(angles));
    emit redraw();
}

void CIPLViewer::finishField(int index)
{
    // editingFinished also comes from Enter or loss of focus without any typing; the flag lets
    // each edit be settled once.
    if (!editing[index])
        return;
    editing[index] = false;
    // Text that is not an accepted number undoes the whole edit, including numbers stored on the
    // way: start at 5, type 12, then leave only "-", and the placement returns to 5.
    const platform::TypedNumber typed = rules[index].read(field(index)->text());
    if (typed.state != platform::TypedNumber::State::Taken)
        restoreStart(index);
    double stored = 0;
    if (!storedValue(index, stored))
        return;
    field(index)->setText(rules[index].show(stored));
    const EditStart& start = editStart[index];
    // Exact comparison works here because restoreStart copies the saved value back unchanged.
    const bool unchanged = index < 3 ? stored == start.position[index] : stored == start.angles[index - 3];
    // A number that came to the value the field started from changed nothing to speak of.
    const QString note = typed.state == platform::TypedNumber::State::Taken && unchanged
                             ? QString()
                             : rules[index].note(typed, stored);
    if (!note.isEmpty())
        statusBar()->showMessage(note);
}

// Covers from up to but not including to: 0, 3 is the positions and 0, 6 all fields. It restores
// nothing; it is for fields whose text is being replaced by code, and makes a later finishField
// return at once.
void CIPLViewer::endEdits(int from, int to)
{
    for (int i = from; i < to; ++i)
        editing[i] = false;
}

void CIPLViewer::step(int axis, double delta)
{
    if (!ready)
        return;
    const CIPLInstance* record = instance();
    if (!record)
        return;
    // The step is added to the stored coordinate, not to the field's text, so digits the field
    // does not show survive.
    CIPLInstance changed = *record;
    double* coordinate[3] = {&changed.x, &changed.y, &changed.z};
    *coordinate[axis] += delta;
    if (!store(changed))
        return;
    // The new text replaces whatever was being typed, so that edit must not be settled against its
    // old start.
    endEdits(axis, axis + 1);
    // The line preview catches up with the next field edit or map move.
    posEdits[axis]->setText(rules[axis].show(*coordinate[axis]));
    emit redraw();
}

void CIPLViewer::xplus() { step(0, 1.0); }
void CIPLViewer::xminus() { step(0, -1.0); }
void CIPLViewer::yplus() { step(1, 1.0); }
void CIPLViewer::yminus() { step(1, -1.0); }
void CIPLViewer::zplus() { step(2, 1.0); }
void CIPLViewer::zminus() { step(2, -1.0); }

void CIPLViewer::setRotationFromSlider(QSlider* slider, QLineEdit* field)
{
    if (!ready)
        return;
    // The position, not the value: while dragging, sliderMoved comes before the value follows,
    // so the value would leave the placement one step behind the handle.
    field->setText(QString::number(std::clamp(slider->sliderPosition(), 0, 360)));
    // setText emits no textEdited, so the value is applied by hand. Ending the edit first stops
    // finishField from later treating the slider's value as typed text.
    const int index = fieldIndex(field);
    endEdits(index, index + 1);
    applyField(index, false);
}

// These slots drop the int that sliderMoved passes, as Qt allows; the shared method reads the
// handle's position itself.
void CIPLViewer::setXRotation() { setRotationFromSlider(rotXSlider, rotXEdit); }
void CIPLViewer::setYRotation() { setRotationFromSlider(rotYSlider, rotYEdit); }
void CIPLViewer::setZRotation() { setRotationFromSlider(rotZSlider, rotZEdit); }

void CIPLViewer::cancelClicked()
{
    // Must come before the test below: its write brings fileRevision and othersChangedFile up to
    // date. If the placement is gone nothing is written, and comparing the revisions is what still
    // catches the change.
    undoClicked();
    // Undone, the placement is as it was when the window opened; when nothing else changed
    // the file meanwhile, so is the file, and it has no more to save than it had then.
    if (iplFile && !fileWasModified && !othersChangedFile && iplFile->revision() == fileRevision)
        iplFile->clearModified();
    emit Cancelled();
    emit closeMe();
}

// Returns to the state at opening, not one step back, so repeating it gives the same result. It
// starts from the live record and overwrites only the saved values.
void CIPLViewer::undoClicked()
{
    if (const CIPLInstance* record = instance()) {
        CIPLInstance restored = *record;
        restored.objectID = undoCopy.objectID;
        restored.modelName = undoCopy.modelName;
        restored.x = undoCopy.x;
        restored.y = undoCopy.y;
        restored.z = undoCopy.z;
        restored.rotation = undoCopy.rotation;
        write(restored);
    }
    emit redraw();
    updateDialog();
}

void CIPLViewer::resetAngle()
{
    if (const CIPLInstance* record = instance()) {
        CIPLInstance reset = *record;
        reset.rotation = TQuaternion(0, 0, 0, 1);
        write(reset);
    }
    emit redraw();
    // Derives angles from the new rotation; without this the next edit of one axis would bring
    // back the old angles of the other two.
    updateDialog();
}

void CIPLViewer::ideClicked()
{
    if (const CIPLInstance* record = instance())
        emit showIDE(record->objectID);
}

void CIPLViewer::moveClicked()
{
    // The narrowing to GLfloat affects only what the signal carries; the record keeps its doubles.
    if (const CIPLInstance* record = instance())
        emit Move(GLfloat(record->x), GLfloat(record->y), GLfloat(record->z));
}

bool CIPLViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        std::fputs("KeyEvent\n", stdout);
        std::fflush(stdout);
        emit cursorpressed(static_cast<QKeyEvent*>(event));
        // Returning true stops the event here, so the slider never handles the key. Qt owns the
        // event, so receivers of cursorpressed must use it during the call and not keep the
        // pointer.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Closing from the window frame sends the same closeMe as OK and undoes nothing, so edits made so
// far stay.
void CIPLViewer::closeEvent(QCloseEvent* event)
{
    emit closeMe();
    event->accept();
}
