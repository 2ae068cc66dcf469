/*
 * Shows one collision model in a 3D preview beside a table of its counts. The constructor builds
 * the widgets and connects the signals, Show() picks the model by name, and Refresh() looks that
 * name up in the game data's collision store, hands the match to the preview and rewrites the
 * table. Refresh() also runs whenever one of the four part boxes changes, and works from
 * modelName, the ticks and the store. Zooming, resetting and rotating act on the preview directly,
 * without a refresh.
 */
#include "CColView.h"

#include "CCOL.h"
#include "CGLView.h"
#include "ViewerWindow.h"
#include "editor/data/CGameData.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QCheckBox* checkBox(QWidget* parent, const QString& text, const QString& tip, bool checked)
{
    auto* box = new QCheckBox(text, parent);
    setTips(box, tip);
    // The tick is set before the constructor connects stateChanged, so the starting values cause
    // no Refresh() while the window is still being built.
    box->setChecked(checked);
    return box;
}

} // namespace

// `data` may be null; Refresh() then stops after disabling the part boxes.
CColView::CColView(QWidget* parent, CGameData* data)
    : QMainWindow(parent, viewerWindowFlags()),
      data(data)
{
    setupViewerWindow(this, "Collision Object Properties");

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);

    auto* left = new QWidget(central);
    auto* leftLayout = new QVBoxLayout(left);
    preview = new CGLView(this, data);
    preview->setMinimumSize(300, 200);
    leftLayout->addWidget(preview);

    auto* right = new QWidget(central);
    auto* rightLayout = new QVBoxLayout(right);
    properties = new QTextBrowser(right);
    rightLayout->addWidget(properties);

    auto* grid = new QWidget(right);
    auto* gridLayout = new QGridLayout(grid);
    boxesBox = checkBox(grid, "Show Boxes", "Show Collision Object's Boxes", true);
    spheresBox = checkBox(grid, "Show Spheres", "Show Collision Object's Spheres", true);
    meshBox = checkBox(grid, "Show Collision Mesh", "Show Collision Object's Mesh", true);
    shadowBox = checkBox(grid, "Show Shadow Mesh", "Show Collision Object's Shadow Mesh (COL3 only)", false);
    gridLayout->addWidget(boxesBox, 0, 0);
    gridLayout->addWidget(spheresBox, 1, 0);
    gridLayout->addWidget(meshBox, 0, 1);
    gridLayout->addWidget(shadowBox, 1, 1);
    rightLayout->addWidget(grid);

    auto* buttons = new QWidget(right);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->addStretch();
    auto* ok = new QPushButton("OK", buttons);
    ok->setToolTip("Close Collision Properties Window");
    ok->setStatusTip("Close Collision Properties Window");
    ok->setMinimumSize(80, 23);
    buttonLayout->addWidget(ok);
    rightLayout->addWidget(buttons);

    columns->addWidget(left);
    columns->addWidget(right);
    setCentralWidget(central);

    QToolBar* bar = addToolBar("View");
    QAction* zoomIn = addViewerAction(bar, ":/images/zoomin.png", "Zoom In", "Zoom In", "Zoom View In");
    QAction* zoomOut = addViewerAction(bar, ":/images/zoomout.png", "Zoom Out", "Zoom Out", "Zoom View Out");
    rotateBox = checkBox(bar, "Automatically Rotate", "Automatically Rotate 3D Display", false);
    bar->addWidget(rotateBox);
    QAction* home = addViewerAction(bar, ":/images/home.png", "Reset View", "Reset 3D View to default",
                                    "Reset 3D View to default");

    // stateChanged also fires when code changes a tick, while setEnabled() does not fire it. That
    // lets Refresh() enable and disable these boxes without calling itself again.
    for (QCheckBox* box : {boxesBox, spheresBox, meshBox, shadowBox})
        connect(box, &QCheckBox::stateChanged, this, &CColView::Refresh);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    connect(zoomIn, &QAction::triggered, preview, &CGLView::zoomin);
    connect(zoomOut, &QAction::triggered, preview, &CGLView::zoomout);
    connect(home, &QAction::triggered, preview, &CGLView::reset);
    // clicked answers the user only: calling setChecked() on this box would leave
    // preview->autoRotate as it was.
    connect(rotateBox, &QCheckBox::clicked, this, &CColView::toggleRotate);
    setStatusBar(new QStatusBar(this));
}

// Returns true whether or not the name is found, and does not make the window visible itself.
bool CColView::Show(QString Filename)
{
    modelName = Filename;
    Refresh();
    return true;
}

void CColView::Refresh()
{
    // A box is enabled again only for a part the model has. The early returns below rely on this
    // order: without a store or a matching model all four stay disabled. Disabling keeps the tick,
    // so the user's choice still holds for the next model.
    for (QCheckBox* box : {boxesBox, spheresBox, meshBox, shadowBox})
        box->setEnabled(false);
    const CCOL* store = data ? data->collision : nullptr;
    if (!store)
        return;
    preview->lighting = true;
    const bool boxes = boxesBox->isChecked(), spheres = spheresBox->isChecked(), mesh = meshBox->isChecked(),
               shadow = shadowBox->isChecked();

    // The version-1 branch leaves both shadow rows at N/A.
    QString fileName, format, shadowVertices = "N/A", shadowFaces = "N/A";
    qint64 boxCount = 0, sphereCount = 0, vertexCount = 0, faceCount = 0;
    // Version-3 models are searched first, so a name held in both lists is shown as COLL3. Index 0
    // is a valid match; only a negative one means not found.
    const int index3 = store->findCOL3(modelName);
    if (index3 >= 0) {
        // The second argument tells which list the index belongs to: 1 for models3 here, 0 for
        // models1 below.
        preview->setCollision(index3, 1, boxes, spheres, mesh, shadow);
        const CCOL3Model& m = store->models3[index3];
        fileName = m.fileName;
        format = "COLL3";
        boxCount = m.header.boxCount;
        sphereCount = m.header.sphereCount;
        vertexCount = m.vertexCount;
        faceCount = m.header.faceCount;
        shadowVertices = QString::number(m.shadowVertexCount);
        shadowFaces = QString::number(m.header.shadowFaceCount);
        shadowBox->setEnabled(m.shadowVertexCount > 0);
    } else {
        const int index1 = store->findCOLL(modelName);
        if (index1 < 0)
            return;
        preview->setCollision(index1, 0, boxes, spheres, mesh, shadow);
        const CCOLLModel& m = store->models1[index1];
        fileName = m.fileName;
        format = "COLL";
        boxCount = m.boxCount;
        sphereCount = m.sphereCount;
        vertexCount = m.vertexCount;
        faceCount = m.faceCount;
    }
    // A model with 2 boxes, no spheres and 8 vertices enables the box and mesh choices and leaves
    // the sphere one grey.
    boxesBox->setEnabled(boxCount != 0);
    spheresBox->setEnabled(sphereCount != 0);
    meshBox->setEnabled(vertexCount > 0);

    const QString html = "<p><div align='center'><font color='dark blue'><big>" + fileName + " - " + modelName
                         + " </big></font></div></p><br /><br /><p><div align='center'><table width='100%' border='1'>"
                         + propertyRow("File Format:", format)
                         + propertyRow("Number of Boxes:", QString::number(boxCount))
                         + propertyRow("Number of Spheres:", QString::number(sphereCount))
                         + propertyRow("Collision Mesh Vertices:", QString::number(vertexCount))
                         + propertyRow("Collision Mesh Face Count:", QString::number(faceCount))
                         + propertyRow("Shadow Mesh Vertices:", shadowVertices)
                         + propertyRow("Shadow Mesh Face Count:", shadowFaces) + "</table></div></p>";
    properties->setHtml(html);
}

void CColView::toggleRotate()
{
    preview->autoRotate = rotateBox->isChecked();
}
