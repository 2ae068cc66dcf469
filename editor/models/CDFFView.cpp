/*
 * Builds the properties window and reloads its model whenever an option or the object number
 * changes. showObject is the centre: it frees the old model and textures, loads both again, hands
 * the model to the preview and then has displayInfo fill the table and the object list. The window
 * owns the model and the texture store, while the preview only borrows the model pointer. Loading
 * and freeing both happen between makeGLCurrent and doneLoadContext, because they create and
 * delete GL objects.
 */
#include "CDFFView.h"

#include "CDFF.h"
#include "CGLView.h"
#include "CTXD.h"
#include "ViewerWindow.h"
#include "editor/data/CGameData.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QCheckBox* optionRow(QWidget* parent, QVBoxLayout* column, const QString& text, const QString& tip)
{
    auto* box = new QCheckBox(text, parent);
    setTips(box, tip);
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    column->addLayout(row);
    return box;
}

} // namespace

CDFFView::CDFFView(QWidget* parent, CGameData* gameData, QString dffName, QString txdName)
    : QMainWindow(parent, viewerWindowFlags()),
      gameData(gameData), dffName(std::move(dffName)), txdName(std::move(txdName))
{
    setupViewerWindow(this, "3D Model Properties");

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);

    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    preview = new CGLView(this, gameData);
    preview->setMinimumSize(300, 200);
    left->addWidget(preview);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(1, 1, 1, 1);
    right->setSpacing(1);
    info = new QTextBrowser(central);
    right->addWidget(info);

    auto* chooserRow = new QHBoxLayout;
    auto* label = new QLabel("Show Object Number:", central);
    label->setMinimumSize(100, 20);
    objectBox = new QComboBox(central);
    setTips(objectBox, "View Geometry Item Number .no");
    chooserRow->addWidget(label);
    chooserRow->addWidget(objectBox);
    right->addLayout(chooserRow);

    nightBox = optionRow(central, right, "Show Night Vertex Colours", "Display Night Vertex Colours (San Andreas Only)");
    show2DFXBox = optionRow(central, right, "Show 2DFX Lighting", "Display 2DFX Lighting (San Andreas Only)");
    wireframeBox = optionRow(central, right, "Show Wireframe", "Display Wireframe version of model");

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto* ok = new QPushButton("OK", central);
    setTips(ok, "Close DFF Properties Window");
    ok->setMinimumSize(80, 23);
    buttonRow->addWidget(ok);
    right->addLayout(buttonRow);

    columns->addLayout(left);
    columns->addLayout(right);
    setCentralWidget(central);

    QToolBar* bar = addToolBar("View");
    QAction* zoomIn = addViewerAction(bar, ":/images/zoomin.png", "Zoom In", "Zoom In", "Zoom View In");
    QAction* zoomOut = addViewerAction(bar, ":/images/zoomout.png", "Zoom Out", "Zoom Out", "Zoom View Out");
    autoRotateBox = new QCheckBox("Automatically Rotate", bar);
    setTips(autoRotateBox, "Automatically Rotate 3D Display");
    bar->addWidget(autoRotateBox);
    QAction* home = addViewerAction(bar, ":/images/home.png", "Reset View", "Reset 3D View to default",
                                    "Reset 3D View to default");

    for (QCheckBox* box : {nightBox, show2DFXBox, wireframeBox})
        connect(box, &QCheckBox::clicked, this, &CDFFView::showObject);
    // activated fires only when the user picks an entry. showObject itself clears, refills and
    // sets this box, so a signal that also reports changes made by code would call it again from
    // within.
    connect(objectBox, &QComboBox::activated, this, &CDFFView::changeobject);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    connect(zoomIn, &QAction::triggered, preview, &CGLView::zoomin);
    connect(zoomOut, &QAction::triggered, preview, &CGLView::zoomout);
    connect(autoRotateBox, &QCheckBox::clicked, this, &CDFFView::toggleRotate);
    connect(home, &QAction::triggered, preview, &CGLView::reset);
    setStatusBar(new QStatusBar(this));

    // The window is not visible yet, so glLoad supplies the context for this first load. The
    // preview stores the model and draws it once it is shown.
    objectIndex = 0;
    showObject();
}

CDFFView::~CDFFView()
{
    // The preview is a child widget, which Qt deletes only in the base class destructor, so it can
    // still be used here. The context has to be current before releaseModel deletes the textures.
    preview->autoRotate = false;
    makeGLCurrent();
    releaseModel();
    doneLoadContext();
}

void CDFFView::makeGLCurrent()
{
    glLoad.makeCurrent(preview);
}

void CDFFView::doneLoadContext()
{
    glLoad.done();
}

void CDFFView::releaseModel()
{
    preview->model = nullptr; // never left pointing at a freed model
    if (textures) {
        // clear deletes the GL textures, so it needs the current context and has to come before
        // the store itself goes.
        textures->clear();
        delete textures;
        textures = nullptr;
    }
    if (model) {
        model->unload();
        delete model;
        model = nullptr;
    }
}

void CDFFView::showObject()
{
    // Everything is loaded afresh on each call, even for a change of one check box. The camera is
    // left alone, so the view keeps its angle and distance.
    makeGLCurrent();
    releaseModel();

    const QString root = gameData ? gameData->rootFolder : QString();
    CIMGList* archives = gameData ? gameData->archives : nullptr;
    textures = new CTXD(root, archives);
    // Untextured models are shown lit, textured ones unlit with their vertex colours.
    preview->lighting = !textures->loadTXD(txdName);
    textures->loadTXD("particle.txd"); // the corona texture
    // Added last, so a texture named black from one of the dictionaries is found before this
    // built-in one.
    textures->addDefaultTexture();

    model = new CDFF(root, textures, archives);
    // After a failed load the preview is given no model and draws an empty frame. The failed
    // object stays in model until the next releaseModel, and the table and object list keep their
    // previous contents.
    if (!model->loadFromIMG(dffName)) {
        preview->setModel(nullptr, show2DFXBox->isChecked(), objectIndex + 1, nightBox->isChecked() ? 30 : 255);
        doneLoadContext();
        return;
    }
    // Set before setModel, which may draw at once and would otherwise use the old polygon mode.
    // The same holds for lighting above, which setModel copies.
    preview->wireframe = wireframeBox->isChecked();
    // objectIndex counts from 0 and the preview from 1. Level 30 asks for night colours: direct
    // drawing turns it into 50, and 255 into 150.
    preview->setModel(model, show2DFXBox->isChecked(), objectIndex + 1, nightBox->isChecked() ? 30 : 255);
    doneLoadContext();
    displayInfo();
    // displayInfo has just emptied and refilled the box, so the selection must be restored after
    // it.
    objectBox->setCurrentIndex(objectIndex);
}

void CDFFView::displayInfo()
{
    const int count = model ? model->geometryCount() : 0;
    QString vertices = "0", faces = "0", colours = "None", mapping = "None", normals = "None", materials = "0",
            texturedMaterials = "0", splits = "0", splitFormat = "Triangles", night = "None", effects = "None";
    // An index past the geometries (none at all, say) keeps the defaults.
    const CDFFGeometry* g = model ? model->geometry(objectIndex) : nullptr;
    if (g) {
        vertices = QString::number(g->vertexCount);
        faces = QString::number(g->triangleCount);
        colours = (g->flags & kDFFPrelit) ? "Vertex Colours" : "None";
        mapping = (g->flags & kDFFTextured) ? "UV Mapped" : "None";
        normals = (g->flags & kDFFNormals) ? "Has Normals" : "None";
        materials = QString::number(g->materialCount);
        // Adds up the texture counts of the materials, so a material with two textures counts
        // twice.
        quint64 textured = 0;
        for (const CDFFMaterial& m : g->materials)
            textured += m.textures16();
        texturedMaterials = QString::number(textured);
        splits = QString::number(g->binMesh.splitCount);
        splitFormat = g->binMesh.splitFormat != 0 ? "Triangle Strips" : "Triangles";
        night = g->hasNight() ? "Has Night Vertex Colours" : "None";
        effects = g->has2DFX() ? "Has 2DFX" : "None";
    }
    // Only the enabled state changes. A ticked box stays ticked while disabled, so the choice
    // carries over to the next geometry that has the data.
    nightBox->setEnabled(g && g->hasNight());
    show2DFXBox->setEnabled(g && g->has2DFX());

    const QString html = "<p><div align='center'><font color='dark blue'><big>" + dffName
                         + " </big></font><font color='red'><big> - Object Number: "
                         + QString::number(objectIndex + 1) + "</big></font></div></p><br /><br />"
                         + "<p><div align='center'><table width='100%' border='1'>"
                         + propertyRow("Number of Objects:", QString::number(count))
                         + propertyRow("Number of Vertices:", vertices)
                         + propertyRow("Number of Faces:", faces)
                         + propertyRow("Colours:", colours)
                         + propertyRow("UV Mapping:", mapping)
                         + propertyRow("Normals:", normals)
                         + propertyRow("Number of Materials:", materials)
                         + propertyRow("Number of Textured Materials:", texturedMaterials)
                         + propertyRow("Number of Triangle Splits", splits)
                         + propertyRow("Split Format:", splitFormat)
                         + propertyRow("Night Vertex Colours", night)
                         + propertyRow("Contains 2DFX", effects)
                         + "</table></div></p>";
    info->setHtml(html);

    objectBox->clear();
    for (int i = 1; i <= count; ++i)
        objectBox->addItem(QString::number(i));
}

void CDFFView::changeobject(int index)
{
    // The list entries read 1, 2, 3, but their positions count from 0 like objectIndex: picking
    // "3" passes 2.
    objectIndex = index;
    showObject();
}

void CDFFView::toggleRotate()
{
    // No reload is needed: the preview's timer reads this flag on its next tick.
    preview->autoRotate = autoRotateBox->isChecked();
}
