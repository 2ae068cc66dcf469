/*
 * Edits one item definition in its own window, with a form beside a 3D preview. The constructor
 * finds the file and position by object ID, copies the values into `snapshot`, then builds the
 * form and after it the actions, some of which connect to the preview. Changes in the fields go to
 * updateText and clicks on the flag boxes to paramChanged. The file's list may change while the
 * window is open, so resolveDefinition checks the stored position against `editedID` before it is
 * used. The window deletes itself on closing, and the destructor then releases the preview's model
 * and textures.
 */
#include "IDEView.h"

#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/models/CDFF.h"
#include "editor/models/CGLView.h"
#include "editor/models/CTXD.h"

#include <algorithm>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

// Q_INIT_RESOURCE may not be used inside a namespace.
static void initEditorIcons()
{
    // Refers to the icon resource by name, which keeps the linker from dropping it where it sits
    // in a static library. Calling it again for each window does no harm.
    Q_INIT_RESOURCE(ideview_icons);
}

namespace {

const char* const kObjsHeader =
    "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>objs</b> (Standard Object)</font></div>";
const char* const kTobjHeader = "<div align='left'><b>Item Definition: </b>Type: <font color='blue'><b>tobj</b> "
                                "(Time Controlled Object)</font></div>";

// Gives each line of the form a widget with its own horizontal layout without margins. Callers add
// their controls through row->layout(), from left to right.
QWidget* formRow(QWidget* parent, QVBoxLayout* form)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    form->addWidget(row);
    return row;
}

QLabel* rowLabel(QWidget* row, const QString& text, int width)
{
    auto* label = new QLabel(text, row);
    // Never narrower than its text: a label that the row may squeeze shows cut.
    label->setMinimumSize(std::max(width, label->sizeHint().width()), 20);
    row->layout()->addWidget(label);
    return label;
}

void setTips(QWidget* widget, const QString& tip)
{
    widget->setToolTip(tip);
    widget->setStatusTip(tip);
}

// A labelled number or text field.
QLineEdit* fieldRow(QWidget* parent, QVBoxLayout* form, const QString& label, const QString& tip, const QString& text)
{
    // The text goes in through the QLineEdit constructor, before the caller connects textChanged,
    // so filling the field does not count as an edit.
    QWidget* row = formRow(parent, form);
    rowLabel(row, label, 100);
    auto* edit = new QLineEdit(text, row);
    edit->setMinimumSize(150, 20);
    setTips(edit, tip);
    row->layout()->addWidget(edit);
    return edit;
}

QComboBox* hourRow(QWidget* parent, QVBoxLayout* form, const QString& label, int hour)
{
    QWidget* row = formRow(parent, form);
    rowLabel(row, label, 100);
    auto* combo = new QComboBox(row);
    combo->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    setTips(combo, QObject::tr("Set Time for Time Controlled Objects (TOBJ)"));
    // One entry per hour in order, so an entry's index is the hour itself: index 7 reads "07:00".
    // That is why the definition's hour can be set as the index directly; an hour outside 0 to 23
    // leaves nothing chosen.
    for (int h = 0; h < 24; ++h)
        combo->addItem(QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    combo->setCurrentIndex(hour);
    row->layout()->addWidget(combo);
    return combo;
}

// Carries over just these eight values; anything else that `to` holds stays as it was. A new
// editable value has to be added here as well, or the snapshot will miss it.
void copyValues(const CIDEObject& from, CIDEObject& to)
{
    to.objectID = from.objectID;
    to.modelName = from.modelName;
    to.txdName = from.txdName;
    to.meshCount = from.meshCount;
    to.drawDistance = from.drawDistance;
    to.flags = from.flags;
    to.timeOn = from.timeOn;
    to.timeOff = from.timeOff;
}

} // namespace

IDEView::IDEView(QWidget* parent, CGameData* gameData, int objectID)
    : QMainWindow(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint
                              | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint)
    , gameData(gameData)
    , editedID(objectID)
{
    initEditorIcons();
    // An ID above the signed range would be written to the line as a negative number, not
    // as the field shows it.
    numberRules[IdInput] = {tr("ID Number"), 0, 2147483647.0, 6, true};
    // The limits differ by field: the count fits one unsigned byte, the distance a signed 16-bit
    // number, and the flags a signed 32-bit number. A flags value with its top bit set therefore
    // appears as a negative number. The rules must be filled in before buildForm, which uses them
    // to show the starting values.
    numberRules[CountInput] = {tr("Object Count"), 0, 255, 6, true};
    numberRules[DistanceInput] = {tr("LOD"), -32768, 32767};
    numberRules[FlagsInput] = {tr("Parameters"), -2147483648.0, 2147483647.0, 6, true};
    setWindowTitle(tr("Item Definition"));
    setMinimumSize(640, 480);
    // Closing destroys the window, so nobody may keep using a pointer to it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    const QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    // Centres the window by taking half its size, 320 by 250, from the middle of the primary
    // screen: on a 1920 by 1080 screen its corner lands at 640, 290.
    setGeometry(desktop.width() / 2 - 320, desktop.height() / 2 - 250, 640, 500);

    QMenu* fileMenu = menuBar()->addMenu(tr("File"));
    QMenu* editMenu = menuBar()->addMenu(tr("Edit"));
    QMenu* viewMenu = menuBar()->addMenu(tr("View"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    editMenu->setObjectName(QStringLiteral("editMenu"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));

    ideFile = gameData ? gameData->findIDEByID(objectID) : nullptr;
    // With no file or no definition for the ID, the window stays with three empty menus and
    // without form, toolbar or preview.
    if (!ideFile)
        return;
    definitionIndex = ideFile->indexOf(objectID);
    if (definitionIndex < 0)
        return;
    // A copy, not a reference into the file's list. The snapshot is taken from it before any field
    // exists, so it holds the values found on opening.
    const CIDEObject definition = ideFile->definitions[definitionIndex];
    copyValues(definition, snapshot);

    // The order matters: buildActions connects to the preview that buildForm creates, and the
    // menus below take the actions that buildActions creates.
    buildForm(definition);
    buildActions();

    // Actions without a member of their own are looked up by object name. These names must match
    // the ones given in buildActions, or findChild returns null.
    fileMenu->addAction(findChild<QAction*>(QStringLiteral("saveAction")));
    fileMenu->addAction(discardAction);
    editMenu->addAction(undoAction);
    editMenu->addAction(addMapAction);
    viewMenu->addAction(findChild<QAction*>(QStringLiteral("dffAction")));
    viewMenu->addAction(findChild<QAction*>(QStringLiteral("txdAction")));
    viewMenu->addSeparator();
    viewMenu->addAction(rotateAction);
    viewMenu->addAction(findChild<QAction*>(QStringLiteral("resetAction")));

    // ID 0 gets the form but no preview.
    if (objectID != 0)
        DisplayObject();
}

// Creates the fields from top to bottom with the definition's values and connects each one only
// after it is filled, so that building the form does not trigger updateText. Needs `ideFile`,
// `definitionIndex` and `numberRules` to be set.
void IDEView::buildForm(const CIDEObject& definition)
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* frame = new QHBoxLayout(central);
    // Tight margins leave the form room for whole labels beside the preview at 640 pixels.
    frame->setContentsMargins(2, 2, 2, 2);
    frame->setSpacing(4);

    auto* previewPanel = new QWidget(central);
    auto* previewLayout = new QVBoxLayout(previewPanel);
    previewLayout->setContentsMargins(1, 1, 1, 1);
    previewLayout->setSpacing(1);
    preview = new CGLView(this, gameData);
    preview->setMinimumSize(300, 200);
    previewLayout->addWidget(preview);
    frame->addWidget(previewPanel);

    auto* formPanel = new QWidget(central);
    auto* form = new QVBoxLayout(formPanel);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(2);
    frame->addWidget(formPanel);

    QWidget* row = formRow(formPanel, form);
    typeLabel = new QLabel(definition.isTimeControlled() ? tr(kTobjHeader) : tr(kObjsHeader), row);
    row->layout()->addWidget(typeLabel);

    row = formRow(formPanel, form);
    entryLine = new QLineEdit(ideFile->getLine(definitionIndex), row);
    entryLine->setMinimumSize(320, 20);
    setTips(entryLine, tr("Item Definition Entry"));
    row->layout()->addWidget(entryLine);

    idEdit = fieldRow(formPanel, form, tr("ID Number:"), tr("Unique Identification Number"),
                      numberRules[IdInput].show(numberOf(IdInput, definition)));
    connect(idEdit, &QLineEdit::textChanged, this, &IDEView::updateText);

    // Model and texture rows: name field between a load indicator and a browse button.
    auto nameRow = [&](const QString& label, QLabel*& status, const QString& tip, const QString& text) {
        QWidget* r = formRow(formPanel, form);
        // The label is narrower than the 100 pixels of the other rows because the 20-pixel
        // indicator follows it. With a spacing of 7, the name field starts at 73 + 7 + 20 + 7 =
        // 107, just as 100 + 7 does elsewhere, unless a label's text needs more.
        rowLabel(r, label, 73);
        // `status` refers to the caller's pointer, so this sets modelStatus or txdStatus itself.
        status = new QLabel(r);
        status->setMinimumSize(20, 20);
        status->setMaximumSize(20, 20);
        r->layout()->addWidget(status);
        auto* edit = new QLineEdit(text, r);
        edit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        setTips(edit, tip);
        r->layout()->addWidget(edit);
        auto* browse = new QPushButton(tr("Browse..."), r);
        r->layout()->addWidget(browse);
        connect(edit, &QLineEdit::textChanged, this, &IDEView::updateText);
        return std::make_pair(edit, browse);
    };
    auto [model, modelBrowse] = nameRow(tr("Model Name:"), modelStatus, tr("DFF Model Filename"), definition.modelName);
    modelEdit = model;
    modelBrowse->setObjectName(QStringLiteral("modelBrowse"));
    connect(modelBrowse, &QPushButton::clicked, this, &IDEView::findDFF);
    auto [txd, txdBrowse] = nameRow(tr("Texture Name:"), txdStatus, tr("Texture Dictionary Filename"), definition.txdName);
    txdEdit = txd;
    txdBrowse->setObjectName(QStringLiteral("txdBrowse"));
    connect(txdBrowse, &QPushButton::clicked, this, &IDEView::findTXD);

    countEdit = fieldRow(formPanel, form, tr("Object Count:"), tr("Number of Subobjects in model"),
                         numberRules[CountInput].show(numberOf(CountInput, definition)));
    // When gameKind is 3 the count is still shown but cannot be edited.
    countEdit->setEnabled(!gameData || gameData->gameKind != 3);
    connect(countEdit, &QLineEdit::textChanged, this, &IDEView::updateText);
    lodEdit = fieldRow(formPanel, form, tr("LOD:"), tr("Object's Draw Distance"),
                       numberRules[DistanceInput].show(numberOf(DistanceInput, definition)));
    connect(lodEdit, &QLineEdit::textChanged, this, &IDEView::updateText);

    timeOnCombo = hourRow(formPanel, form, tr("Time On:"), definition.timeOn);
    // Unlike currentIndexChanged, `activated` is sent only when the user picks an entry, so
    // setting the hour from code does not run updateText.
    connect(timeOnCombo, &QComboBox::activated, this, &IDEView::updateText);
    timeOffCombo = hourRow(formPanel, form, tr("Time Off:"), definition.timeOff);
    connect(timeOffCombo, &QComboBox::activated, this, &IDEView::updateText);
    // The first call creates the status bar, which is where the status tips of the fields and
    // actions appear.
    statusBar();

    paramsEdit = fieldRow(formPanel, form, tr("Parameters:"), tr("Drawing Parameters for Object"),
                          numberRules[FlagsInput].show(numberOf(FlagsInput, definition)));
    connect(paramsEdit, &QLineEdit::textChanged, this, &IDEView::updateText);
    // Stands after the parameters row because every number field must exist by now. textChanged
    // follows each keystroke, while editingFinished comes on Enter or when the field loses focus.
    // The lambda copies `input`, so each field keeps its own number.
    for (int input = 0; input < NumberInputs; ++input)
        connect(numberField(input), &QLineEdit::editingFinished, this, [this, input] { finishNumber(input); });

    auto* flagRow = new QWidget(formPanel);
    auto* grid = new QGridLayout(flagRow);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    // The position in this array is the flag's bit number, which also picks the label. flagBox
    // repeats the same order, so a change here must be made there too.
    QCheckBox** boxes[kIDEFlagCount] = {&wetEffectCheck, &nightFlagCheck,   &alpha1Check,       &alpha2Check,
                                        &dayFlagCheck,   &interiorCheck,    &shadowCullCheck,   &surfaceCullCheck,
                                        &drawDistanceCheck, &window1Check, &window2Check};
    for (int bit = 0; bit < kIDEFlagCount; ++bit) {
        *boxes[bit] = new QCheckBox(ideFlagLabel(bit), flagRow);
        // Two boxes to a row: bit 5 goes to row 2, column 1.
        grid->addWidget(*boxes[bit], bit / 2, bit % 2);
        // setChecked does not emit `clicked`, so ticking a box from code does not call
        // paramChanged.
        connect(*boxes[bit], &QCheckBox::clicked, this, &IDEView::paramChanged);
    }
    form->addWidget(flagRow);
    // Has to wait until the boxes above exist.
    updateParams();

    form->addStretch(1);
    auto* buttons = new QWidget(formPanel);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(1, 1, 1, 1);
    buttonRow->addStretch(1);
    okButton = new QPushButton(tr("OK"), buttons);
    okButton->setMaximumSize(80, 23);
    setTips(okButton, tr("Save and close window"));
    buttonRow->addWidget(okButton);
    cancelButton = new QPushButton(tr("Cancel"), buttons);
    cancelButton->setMaximumSize(80, 23);
    setTips(cancelButton, tr("Undo changes and close window"));
    buttonRow->addWidget(cancelButton);
    form->addWidget(buttons);
    connect(okButton, &QPushButton::clicked, this, &IDEView::saveClick);
    connect(cancelButton, &QPushButton::clicked, this, &IDEView::cancelClick);
    // An explicit minimum would let the window squeeze its form below what the labels need
    // (larger fonts); it is at least what the layout needs.
    setMinimumSize(QSize(640, 480).expandedTo(minimumSizeHint()));
    // Must come after all rows are in place, since the hint is measured from them. If it is 700 by
    // 450, the minimum becomes 700 by 480 and a window of 640 by 500 ends up at 700 by 500.
    resize(size().expandedTo(minimumSize()));
}

// Creates the actions and the toolbar. Needs `preview`, as the zoom and reset actions are
// connected straight to it.
void IDEView::buildActions()
{
    auto action = [this](const QString& text, const QString& icon, const QString& tip, const QString& status,
                         const char* name) {
        // The icon name becomes a resource path, "undo" giving ":/images/undo.png"; an empty name
        // makes an action without an icon. The window is the parent, which lets findChild reach
        // the action and deletes it along with the window.
        auto* a = icon.isEmpty() ? new QAction(text, this)
                                 : new QAction(QIcon(QStringLiteral(":/images/%1.png").arg(icon)), text, this);
        a->setToolTip(tip);
        a->setStatusTip(status);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    addMapAction = action(tr("Add to Map"), "editpaste", tr("Add Object to an Item Placement File"),
                          tr("Add Object to an Item Placement File"), "addMapAction");
    connect(addMapAction, &QAction::triggered, this, &IDEView::addMapClick);
    undoAction = action(tr("Undo"), "undo", tr("Reset Object to original values"), tr("Reset Object to original values"),
                        "undoAction");
    connect(undoAction, &QAction::triggered, this, &IDEView::undoClick);
    QAction* zoomIn = action(tr("Zoom In"), "zoomin", tr("Zoom In"), tr("Zoom View In"), "zoomInAction");
    connect(zoomIn, &QAction::triggered, preview, &CGLView::zoomin);
    QAction* zoomOut = action(tr("Zoom Out"), "zoomout", tr("Zoom Out"), tr("Zoom View Out"), "zoomOutAction");
    connect(zoomOut, &QAction::triggered, preview, &CGLView::zoomout);
    QAction* reset = action(tr("Reset View"), "home", tr("Reset 3D View to default"), tr("Reset 3D View to default"),
                            "resetAction");
    connect(reset, &QAction::triggered, preview, &CGLView::reset);
    QAction* txd = action(tr("View TXD"), "txd", tr("View Texture Dictionary"), tr("View Texture Dictionary"),
                          "txdAction");
    connect(txd, &QAction::triggered, this, &IDEView::viewTXD);
    QAction* dff = action(tr("DFF Properties"), "dff", tr("View Information about the 3D Model"),
                          tr("View Information about the 3D Model"), "dffAction");
    connect(dff, &QAction::triggered, this, &IDEView::viewDFF);
    QAction* col = action(tr("COL Properties"), "col", tr("View this model's collision file"),
                          tr("View this model's collision file"), "colAction");
    connect(col, &QAction::triggered, this, &IDEView::viewCOL);
    rotateAction = action(tr("Automatically Rotate"), QString(), tr("Automatically Rotate 3D Display"),
                          tr("Automatically Rotate 3D Display"), "rotateAction");
    rotateAction->setCheckable(true);
    // `toggled` passes on the new checked state, also when code changes it.
    connect(rotateAction, &QAction::toggled, this, &IDEView::toggleRotate);
    QAction* save = action(tr("Save"), "filesave", tr("Save Changes and Close"), tr("Save Changes and Close"),
                           "saveAction");
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, &IDEView::saveClick);
    discardAction = action(tr("Discard Changes"), "delete", tr("Discard Changes and Close"),
                           tr("Discard Changes and Close"), "discardAction");
    discardAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    // Discarding restores what the definition held when the window opened.
    connect(discardAction, &QAction::triggered, this, &IDEView::discardClick);

    QToolBar* bar = addToolBar(tr("Item Definition"));
    // Zoom and COL Properties are offered only here, while Save, Discard Changes and Automatically
    // Rotate are only in the menus.
    for (QAction* a : {zoomIn, zoomOut, reset, txd, dff, col, undoAction, addMapAction})
        bar->addAction(a);
}

IDEView::~IDEView()
{
    // The preview is a child widget and so still exists here; children are destroyed only after
    // this body has run. It is null if no form was built.
    if (preview)
        preview->autoRotate = false;
    if (previewTextures || previewModel) {
        // OpenGL objects can only be deleted while their context is current, so the release has to
        // stay between these two calls. If nothing was loaded, the context is left alone.
        makeGLCurrent();
        releasePreview();
        doneGLCurrent();
    }
}

// Gives the check box for a flag bit, in the same order as the array in buildForm: bit 4 is
// dayFlagCheck. A bit outside the range, such as -1, gives null.
QCheckBox* IDEView::flagBox(int bit) const
{
    QCheckBox* const boxes[kIDEFlagCount] = {wetEffectCheck, nightFlagCheck,    alpha1Check,  alpha2Check,
                                             dayFlagCheck,   interiorCheck,     shadowCullCheck, surfaceCullCheck,
                                             drawDistanceCheck, window1Check,   window2Check};
    return bit >= 0 && bit < kIDEFlagCount ? boxes[bit] : nullptr;
}

// Finds where the edited definition is now. The stored index is kept if it still holds `editedID`;
// otherwise the list is searched and the result stored. If the definition was at 5 and the one at
// 2 is removed, it is found again at 4. A negative result means it is gone, and the next call
// searches anew. `editedID` must therefore always be the ID the list holds, not one merely typed
// into the form.
int IDEView::resolveDefinition()
{
    if (!ideFile)
        return -1;
    if (definitionIndex >= 0 && definitionIndex < ideFile->definitions.size()
        && ideFile->definitions[definitionIndex].objectID == editedID)
        return definitionIndex;
    definitionIndex = ideFile->indexOf(editedID);
    return definitionIndex;
}

// Returns the entry in the file's own list, not a copy, so fetch it again after the list may have
// changed instead of keeping the pointer. Null means the definition is gone and the user has been
// told in the status bar; callers must check for it.
const CIDEObject* IDEView::currentDefinition()
{
    const int index = resolveDefinition();
    if (index < 0) {
        statusBar()->showMessage(tr("This definition is no longer in %1; changes are not kept.")
                                     .arg(ideFile ? ideFile->relativePath : QString()));
        return nullptr;
    }
    return &ideFile->definitions[index];
}

void IDEView::closeEvent(QCloseEvent* event)
{
    // Sent before the event is accepted, while the window and its fields still exist for directly
    // connected receivers.
    emit closeMe();
    event->accept();
}
