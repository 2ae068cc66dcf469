/*
 * Checks the collision viewer against a small set of models loaded from fixture bytes. Show looks
 * a name up among the version 3 models before the version 1 models, fills the properties table,
 * enables the check boxes for the parts the model has, and hands kind, index and flags to the
 * preview. Later check box changes reach the preview without touching the table. Most tests build
 * the window on the stack; the one that closes it allocates it with new.
 */
#include "editor/models/CColView.h"
#include "editor/data/CGameData.h"
#include "editor/models/CCOL.h"
#include "editor/models/CGLView.h"
#include "tests/fixtures/ColFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using fixtures::ColModel;

namespace {

void add(CCOL& col, const QString& file, const QByteArray& bytes)
{
    col.currentFileName = file;
    ASSERT_TRUE(col.read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

// "Shared" is in both lists; "OnlyOne" is version 1 without boxes; "Shadowed" has a shadow mesh.
std::unique_ptr<CGameData> installation()
{
    auto data = std::make_unique<CGameData>(QString(), 3);
    data->collision = new CCOL(nullptr);
    ColModel shared;
    shared.name = "Shared";
    shared.boxes = {{-6, -6, -6, 6, 6, 6, 2}};
    shared.spheres = {{0, 0, 8, 3, 9}};
    shared.vertices = {{-9, -9, 0}, {9, -9, 0}, {0, 9, 0}};
    shared.faces = {{0, 1, 2, 19}};
    // Load order fixes the indices used later: models1 holds Shared then OnlyOne, and models3
    // holds Shared then Shadowed.
    add(*data->collision, "one.col", fixtures::colRecord1(shared));
    add(*data->collision, "three.col", fixtures::colRecord3(shared));
    ColModel onlyOne;
    onlyOne.name = "OnlyOne";
    onlyOne.spheres = {{0, 0, 0, 5, 1}};
    add(*data->collision, "one.col", fixtures::colRecord1(onlyOne));
    ColModel shadowed = shared;
    shadowed.name = "Shadowed";
    shadowed.shadowVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    shadowed.shadowFaces = {{0, 1, 2, 8}, {1, 3, 2, 8}};
    add(*data->collision, "three.col", fixtures::colRecord3(shadowed));
    for (CCOL3Model& m : data->collision->models3)
        m.header.radius = 12;
    return data;
}

QString text(const CColView& view)
{
    // simplified() folds line breaks and runs of spaces into single spaces, so the table's cells
    // compare as one line of text.
    return view.properties->toPlainText().simplified();
}

struct Enabled { bool boxes, spheres, mesh, shadow; };

void expectEnabled(const CColView& view, Enabled e, const char* name)
{
    EXPECT_EQ(view.boxesBox->isEnabled(), e.boxes) << name;
    EXPECT_EQ(view.spheresBox->isEnabled(), e.spheres) << name;
    EXPECT_EQ(view.meshBox->isEnabled(), e.mesh) << name;
    EXPECT_EQ(view.shadowBox->isEnabled(), e.shadow) << name;
}

} // namespace

TEST(CColView, WindowAndCheckBoxes)
{
    auto data = installation();
    // The window lives on the stack, so this test must not close it: with WA_DeleteOnClose set,
    // closing would delete an object that was not made with new.
    CColView view(nullptr, data.get());
    EXPECT_EQ(view.windowTitle(), "Collision Object Properties");
    EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(view.testAttribute(Qt::WA_ShowModal));
    EXPECT_TRUE(view.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(view.size(), QSize(640, 480));
    EXPECT_TRUE(view.boxesBox->isChecked());
    EXPECT_TRUE(view.spheresBox->isChecked());
    EXPECT_TRUE(view.meshBox->isChecked());
    EXPECT_FALSE(view.shadowBox->isChecked());
    EXPECT_FALSE(view.rotateBox->isChecked());
    EXPECT_EQ(view.shadowBox->toolTip(), "Show Collision Object's Shadow Mesh (COL3 only)");
    EXPECT_EQ(view.preview->minimumSize(), QSize(300, 200));
}

TEST(CColView, FindsVersionThreeFirstAndFillsTheTable)
{
    auto data = installation();
    CColView view(nullptr, data.get());
    view.shadowBox->setChecked(true); // a disabled box still passes its state
    struct Case { const char* name; int kind; QString expected; Enabled enabled; };
    // Kind 1 means a model in models3 and 0 one in models1. A part's box is enabled when the model
    // has some of that part; version 1 has no shadow mesh, so its shadow rows read N/A.
    const Case cases[] = {
        {"shared", 1,
         "three.col - shared File Format: COLL3 Number of Boxes: 1 Number of Spheres: 1 Collision Mesh Vertices: 3 "
         "Collision Mesh Face Count: 1 Shadow Mesh Vertices: 0 Shadow Mesh Face Count: 0",
         {true, true, true, false}},
        {" ONLYONE ", 0,
         "one.col - ONLYONE File Format: COLL Number of Boxes: 0 Number of Spheres: 1 Collision Mesh Vertices: 0 "
         "Collision Mesh Face Count: 0 Shadow Mesh Vertices: N/A Shadow Mesh Face Count: N/A",
         {false, true, false, false}},
        {"Shadowed", 1,
         "three.col - Shadowed File Format: COLL3 Number of Boxes: 1 Number of Spheres: 1 Collision Mesh Vertices: 3 "
         "Collision Mesh Face Count: 1 Shadow Mesh Vertices: 4 Shadow Mesh Face Count: 2",
         {true, true, true, true}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(view.Show(c.name));
        EXPECT_EQ(text(view), c.expected.simplified()) << c.name;
        EXPECT_EQ(view.preview->mode, 1);
        EXPECT_EQ(view.preview->collisionKind, c.kind) << c.name;
        EXPECT_TRUE(view.preview->lighting);
        const CCOL& col = *data->collision;
        // The index counts within the list that collisionKind selects, so the two belong together:
        // index 1 is OnlyOne for kind 0 but Shadowed for kind 1.
        EXPECT_EQ(view.preview->collisionIndex, c.kind ? col.findCOL3(c.name) : col.findCOLL(c.name)) << c.name;
        for (bool flag : view.preview->collisionFlags)
            EXPECT_TRUE(flag) << c.name;
        expectEnabled(view, c.enabled, c.name);
    }
}

TEST(CColView, UnknownNameKeepsTheTableAndDisablesTheBoxes)
{
    auto data = installation();
    CColView view(nullptr, data.get());
    view.Show("Shared");
    const QString before = text(view);
    // Show returns true for an unknown name as well, so its result does not tell whether a model
    // was found; the disabled boxes do.
    EXPECT_TRUE(view.Show("Nowhere"));
    EXPECT_EQ(text(view), before);
    expectEnabled(view, {false, false, false, false}, "Nowhere");
}

TEST(CColView, CheckBoxesRedrawAndRotateSwitchesThePreview)
{
    auto data = installation();
    // Made with new because closing deletes the window; the QPointer turns null when that happens.
    auto* view = new CColView(nullptr, data.get());
    QPointer<CColView> alive(view);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    view->Show("Shared");
    const QString table = text(*view);
    view->spheresBox->setChecked(false);
    // Flag 0 belongs to the boxes and flag 1 to the spheres, so unticking one must leave the other
    // set.
    EXPECT_FALSE(view->preview->collisionFlags[1]);
    EXPECT_TRUE(view->preview->collisionFlags[0]);
    EXPECT_EQ(text(*view), table);

    view->rotateBox->click();
    EXPECT_TRUE(view->preview->autoRotate);
    view->rotateBox->click();
    EXPECT_FALSE(view->preview->autoRotate);

    view->spheresBox->setChecked(true);
    // Runs the event loop for a moment so that pending repaints happen before the window is
    // grabbed.
    QTest::qWait(100);
    view->grab().save("collision_viewer.png");
    const QImage frame = view->preview->grabFramebuffer();
    const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    EXPECT_NE(centre, QColor(0, 0, 0)) << "the collision model fills the middle of the preview";
    view->close();
    // Closing only posts the deletion, and no event loop is running here to deliver it, so the
    // event is sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "the window deletes itself when closed";
}
