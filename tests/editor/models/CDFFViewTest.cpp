/*
 * Runs the model viewer against a temporary game folder with a small archive and a particle
 * dictionary on disk. The window loads a model and a texture dictionary by name, lists the
 * geometries in a chooser, describes the chosen one in a table and passes the model to the
 * preview. Choosing another geometry or clicking the wireframe box loads everything again, so
 * several tests check that the old model data and textures are freed. Tests that read pixels need
 * a window on screen and use ShownView, which also closes it; the others keep an unshown window on
 * the stack.
 */
#include "editor/models/CDFFView.h"
#include "editor/data/CGameData.h"
#include "editor/archive/CIMGList.h"
#include "editor/models/CDFF.h"
#include "editor/models/CGLView.h"
#include "editor/models/CTXD.h"
#include "tests/fixtures/DffBuilder.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/TXDBuilder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>

#include <GL/gl.h>

#include <memory>

using fixtures::DffGeometry;
using fixtures::DffModel;

namespace {

// "three.dff": a plain geometry, one with night colours, one with night colours and a blue
// corona, drawn in strips.
// "crate.dff": a quad textured with "wall" (green) from "crate.txd". "empty.dff": no geometries.
// The corona texture lies in models/particle.txd on disk.
class Installation {
public:
    Installation()
    {
        // gtest's ASSERT macros cannot be used in a constructor, so a failure here is recorded and
        // the test goes on.
        EXPECT_TRUE(dir.isValid());
        DffModel three;
        DffGeometry plain = fixtures::quadGeometry(8, "", {200, 10, 10, 255});
        DffGeometry night = fixtures::quadGeometry(8, "", {200, 10, 10, 255});
        // One night colour for each of the quad's four vertices.
        night.night.assign(4, {10, 200, 10, 255});
        DffGeometry corona = fixtures::quadGeometry(2, "", {200, 10, 10, 255});
        // Flags and arrays have to agree: 0x08 announces vertex colours alone, matching the
        // cleared UVs and normals.
        corona.flags = 0x08;
        corona.uvs.clear();
        corona.normals.clear();
        // Format 1 is a triangle strip: the indices 0, 1, 3, 2 make the triangles (0, 1, 3) and
        // (1, 3, 2), the second with its winding reversed, so four indices cover both faces of the
        // quad.
        corona.splitFormat = 1;
        corona.splits = {{0, {0, 1, 3, 2}}};
        fixtures::DffLight light;
        light.colour = {0, 0, 255, 255};
        light.size = 12;
        corona.lights = {light};
        corona.night.assign(4, {10, 200, 10, 255}); // the reader takes 2DFX after night colours
        three.geometries = {plain, night, corona};

        DffModel crate;
        // White vertex colours leave the texture's colour unchanged, so a textured crate shows
        // pure green.
        crate.geometries = {fixtures::quadGeometry(8, "wall", {255, 255, 255, 255})};

        fixtures::ImgArchiveBuilder img(2);
        img.add("three.dff", fixtures::writeDff(three))
            .add("three.txd", fixtures::TXDBuilder().add(fixtures::solidTexture("unused", 9, 9, 9)).build())
            .add("crate.dff", fixtures::writeDff(crate))
            .add("crate.txd", fixtures::TXDBuilder().add(fixtures::solidTexture("wall", 0, 255, 0)).build())
            .add("empty.dff", fixtures::writeDff(DffModel{}));
        EXPECT_TRUE(QDir(dir.path()).mkpath("models"));
        EXPECT_TRUE(img.write(dir.path() + "/models/gta3"));
        const QByteArray particles =
            fixtures::TXDBuilder().add(fixtures::solidTexture("coronastar", 255, 255, 255)).build();
        EXPECT_TRUE(fixtures::writeFile(dir.path() + "/models/particle.txd", particles));
        data = std::make_unique<CGameData>(dir.path(), 3);
        data->archives = new CIMGList;
        data->archives->addIMG(dir.path() + "/models/gta3");
        EXPECT_EQ(data->archives->archives.size(), 1);
    }

    // Members are destroyed in reverse order, so the game data goes first and the folder is
    // removed after it.
    QTemporaryDir dir;
    std::unique_ptr<CGameData> data;
};

// Shown windows are made with new (they delete themselves on close) and closed by the test.
struct ShownView {
    ShownView(CGameData* data, const QString& dff, const QString& txd)
        : view(new CDFFView(nullptr, data, dff, txd))
    {
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    // The pointer is null if the window has already gone. Delivering the posted deletion here
    // means the window and its GL objects are gone before the next case or check begins.
    ~ShownView()
    {
        if (view)
            view->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    CDFFView* operator->() const { return view; }
    QPointer<CDFFView> view;
};

QString text(const CDFFView& view)
{
    return view.info->toPlainText().simplified();
}

QStringList entries(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

QColor centre(CGLView* preview)
{
    const QImage image = preview->grabFramebuffer();
    return image.pixelColor(image.width() / 2 - 10, image.height() / 2);
}

int bluePixels(CGLView* preview)
{
    const QImage image = preview->grabFramebuffer();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Limits are used instead of an exact match because a corona can blend with what lies
            // behind it. Neither the quad's red nor its green passes them.
            n += c.blue() > 150 && c.red() < 60 && c.green() < 60 ? 1 : 0;
        }
    return n;
}

// Texture names alive in the shared GL objects up to `highest`.
int aliveTextures(GLuint highest)
{
    // Needs a current context. glIsTexture is true only for names that have been bound as a
    // texture, not for names merely reserved.
    int n = 0;
    for (GLuint name = 1; name <= highest; ++name)
        n += glIsTexture(name) ? 1 : 0;
    return n;
}

} // namespace

TEST(CDFFView, WindowIsBuiltAsDescribed)
{
    Installation inst;
    CDFFView view(nullptr, inst.data.get(), "three.dff", "three.txd");
    EXPECT_EQ(view.windowTitle(), "3D Model Properties");
    const Qt::WindowFlags flags = view.windowFlags();
    for (Qt::WindowType f : {Qt::Dialog, Qt::MSWindowsFixedSizeDialogHint, Qt::WindowTitleHint,
                             Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(f)) << int(f);
    EXPECT_TRUE(view.testAttribute(Qt::WA_ShowModal));
    EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(view.minimumSize(), QSize(640, 480));
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(view.geometry(), QRect(desktop.width() / 2 - 320, desktop.height() / 2 - 240, 640, 480));
    EXPECT_EQ(view.preview->minimumSize(), QSize(300, 200));
    EXPECT_EQ(view.objectIndex, 0);

    struct Box { QCheckBox* box; const char* text; const char* tip; };
    const Box boxes[] = {
        {view.nightBox, "Show Night Vertex Colours", "Display Night Vertex Colours (San Andreas Only)"},
        {view.show2DFXBox, "Show 2DFX Lighting", "Display 2DFX Lighting (San Andreas Only)"},
        {view.wireframeBox, "Show Wireframe", "Display Wireframe version of model"},
        {view.autoRotateBox, "Automatically Rotate", "Automatically Rotate 3D Display"},
    };
    for (const Box& b : boxes) {
        EXPECT_EQ(b.box->text(), b.text);
        EXPECT_EQ(b.box->toolTip(), b.tip);
        EXPECT_EQ(b.box->statusTip(), b.tip);
        EXPECT_FALSE(b.box->isChecked()) << b.text;
    }
    EXPECT_EQ(view.objectBox->toolTip(), "View Geometry Item Number .no");
    EXPECT_EQ(view.objectBox->statusTip(), "View Geometry Item Number .no");
    const auto labels = view.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Show Object Number:");
    EXPECT_EQ(labels[0]->minimumSize(), QSize(100, 20));
    const auto buttons = view.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "OK");
    EXPECT_EQ(buttons[0]->toolTip(), "Close DFF Properties Window");
    EXPECT_EQ(buttons[0]->minimumSize(), QSize(80, 23));

    QToolBar* bar = view.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> actions = bar->actions();
    ASSERT_EQ(actions.size(), 4);
    // The third toolbar entry holds the check box and is not a plain action, so the table below
    // skips position 2.
    EXPECT_EQ(bar->widgetForAction(actions[2]), view.autoRotateBox);
    struct Tool { int at; const char* text; const char* icon; const char* tip; const char* status; };
    const Tool tools[] = {
        {0, "Zoom In", ":/images/zoomin.png", "Zoom In", "Zoom View In"},
        {1, "Zoom Out", ":/images/zoomout.png", "Zoom Out", "Zoom View Out"},
        {3, "Reset View", ":/images/home.png", "Reset 3D View to default", "Reset 3D View to default"},
    };
    for (const Tool& t : tools) {
        QAction* a = actions[t.at];
        EXPECT_EQ(a->text(), t.text);
        EXPECT_EQ(a->toolTip(), t.tip);
        EXPECT_EQ(a->statusTip(), t.status);
        // The path names a Qt resource. An icon made from a missing file raises no error and
        // merely gives an empty pixmap, hence both checks.
        EXPECT_TRUE(QFile::exists(t.icon)) << t.icon;
        EXPECT_FALSE(a->icon().pixmap(16, 16).isNull()) << t.text;
    }
    // The distance starts at -52 and each step is 3: one step in gives -49, two steps out give
    // -55, and the reset returns to -52.
    actions[0]->trigger();
    EXPECT_FLOAT_EQ(view.preview->distance, -49);
    actions[1]->trigger();
    actions[1]->trigger();
    EXPECT_FLOAT_EQ(view.preview->distance, -55);
    actions[3]->trigger();
    EXPECT_FLOAT_EQ(view.preview->distance, -52);
    view.autoRotateBox->click();
    EXPECT_TRUE(view.preview->autoRotate);
    view.autoRotateBox->click();
    EXPECT_FALSE(view.preview->autoRotate);
}

TEST(CDFFView, ChooserListsTheGeometriesAndChoosingOneReloads)
{
    Installation inst;
    CDFFView view(nullptr, inst.data.get(), "three.dff", "three.txd");
    EXPECT_EQ(entries(view.objectBox), QStringList({"1", "2", "3"}));
    EXPECT_EQ(view.objectBox->currentIndex(), 0);
    EXPECT_TRUE(text(view).startsWith("three.dff - Object Number: 1 "));
    EXPECT_EQ(view.preview->model, view.model);
    EXPECT_EQ(view.preview->geometryNumber, 1);
    EXPECT_FALSE(view.preview->lighting) << "the dictionary loaded";

    // A weak pointer does not keep the clump alive, so it expires once the last owner lets go of
    // it.
    const std::weak_ptr<CDFFClump> before = view.model->clump;
    // Setting the index in code does not emit activated, which Qt reserves for a user's choice, so
    // the test emits it. The index counts from 0, while geometryNumber and the table's heading
    // count from 1.
    emit view.objectBox->activated(2);
    EXPECT_EQ(view.objectIndex, 2);
    EXPECT_TRUE(text(view).startsWith("three.dff - Object Number: 3 "));
    EXPECT_EQ(view.objectBox->currentIndex(), 2);
    // A reload fills the chooser again, and the old entries must not pile up.
    EXPECT_EQ(entries(view.objectBox), QStringList({"1", "2", "3"}));
    EXPECT_EQ(view.preview->geometryNumber, 3);
    EXPECT_EQ(view.preview->model, view.model);
    EXPECT_TRUE(before.expired()) << "the old model's data is freed on reload";
}

TEST(CDFFView, TableAndOptionsFollowTheGeometry)
{
    Installation inst;
    CDFFView view(nullptr, inst.data.get(), "three.dff", "three.txd");
    struct Case { int index; bool night, effects; QString table; };
    const QString head = "Number of Objects: 3 Number of Vertices: 4 Number of Faces: 2 ";
    // Indices 0, 1 and 2 are the plain, night and corona geometries. The night and effects columns
    // say which check boxes are enabled, and they follow the last two rows of the table.
    const Case cases[] = {
        {0, false, false,
         head + "Colours: Vertex Colours UV Mapping: UV Mapped Normals: Has Normals Number of Materials: 1 "
                "Number of Textured Materials: 0 Number of Triangle Splits 1 Split Format: Triangles "
                "Night Vertex Colours None Contains 2DFX None"},
        {1, true, false,
         head + "Colours: Vertex Colours UV Mapping: UV Mapped Normals: Has Normals Number of Materials: 1 "
                "Number of Textured Materials: 0 Number of Triangle Splits 1 Split Format: Triangles "
                "Night Vertex Colours Has Night Vertex Colours Contains 2DFX None"},
        {2, true, true,
         head + "Colours: Vertex Colours UV Mapping: None Normals: None Number of Materials: 1 "
                "Number of Textured Materials: 0 Number of Triangle Splits 1 Split Format: Triangle Strips "
                "Night Vertex Colours Has Night Vertex Colours Contains 2DFX Has 2DFX"},
    };
    for (const Case& c : cases) {
        view.changeobject(c.index);
        // Comparing as std::string lets gtest print readable text when the tables differ.
        EXPECT_EQ(text(view).toStdString(),
                  (QString("three.dff - Object Number: %1 ").arg(c.index + 1) + c.table).toStdString());
        EXPECT_EQ(view.nightBox->isEnabled(), c.night) << c.index;
        EXPECT_EQ(view.show2DFXBox->isEnabled(), c.effects) << c.index;
    }

    CDFFView crate(nullptr, inst.data.get(), "crate.dff", "crate.txd");
    EXPECT_TRUE(text(crate).contains("Number of Textured Materials: 1 ")) << text(crate).toStdString();
}

TEST(CDFFView, NightColoursAndCoronasRedrawThePreview)
{
    Installation inst;
    ShownView view(inst.data.get(), "three.dff", "three.txd");
    view->changeobject(1);
    // By day each channel is raised to at least 150, so (200, 10, 10) becomes (200, 150, 150). At
    // night the floor is 50, so (10, 200, 10) becomes (50, 200, 50).
    EXPECT_EQ(centre(view->preview), QColor(200, 150, 150)) << "day colours floored at 150";
    view->nightBox->click();
    EXPECT_EQ(view->preview->brightness, 30);
    EXPECT_EQ(centre(view->preview), QColor(50, 200, 50)) << "night colours floored at 50";
    view->nightBox->click();
    EXPECT_EQ(view->preview->brightness, 255);

    view->changeobject(2);
    // The corona geometry is loaded by now, but its light stays hidden until the box is ticked.
    EXPECT_EQ(bluePixels(view->preview), 0);
    view->show2DFXBox->click();
    EXPECT_TRUE(view->preview->show2DFX);
    EXPECT_GT(bluePixels(view->preview), 200) << "the corona is drawn";

    view->wireframeBox->click();
    EXPECT_TRUE(view->preview->wireframe);
    view->wireframeBox->click();
    EXPECT_FALSE(view->preview->wireframe);
}

TEST(CDFFView, MissingDictionaryDrawsTheModelLitAndUntextured)
{
    Installation inst;
    struct Case { const char* txd; bool lighting; bool green; };
    for (const Case c : {Case{"crate.txd", false, true}, Case{"nothing.txd", true, false}}) {
        ShownView view(inst.data.get(), "crate.dff", c.txd);
        // Lighting is on only when the dictionary could not be loaded.
        EXPECT_EQ(view->preview->lighting, c.lighting) << c.txd;
        const QColor seen = centre(view->preview);
        if (c.green) {
            EXPECT_EQ(seen, QColor(0, 255, 0)) << c.txd;
        } else {
            // The exact shade depends on the lighting, so the check asks only for a fairly bright
            // pixel whose red and green are equal, which the green texture would not give.
            EXPECT_GT(seen.red(), 100) << c.txd;
            EXPECT_EQ(seen.red(), seen.green()) << c.txd;
        }
    }
}

TEST(CDFFView, MissingModelLeavesTheWindowOpenWithAnEmptyPreview)
{
    Installation inst;
    ShownView view(inst.data.get(), "missing.dff", "three.txd");
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->preview->model, nullptr);
    EXPECT_EQ(text(*view.view), "");
    EXPECT_EQ(view->objectBox->count(), 0);
    const QImage image = view->preview->grabFramebuffer();
    // A grid of every seventh pixel is enough to catch a drawn model. ASSERT stops at the first
    // pixel that is not black, which avoids a flood of failures.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            ASSERT_EQ(image.pixelColor(x, y), QColor(0, 0, 0)) << x << "," << y;
    view->wireframeBox->click(); // reloads: still nothing, still open
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->preview->model, nullptr);
}

TEST(CDFFView, ModelWithoutGeometriesShowsTheDefaults)
{
    Installation inst;
    CDFFView view(nullptr, inst.data.get(), "empty.dff", "three.txd");
    // Index 0 still appears as object number 1 although the file holds no objects; the other rows
    // fall back to zero, None or Triangles.
    EXPECT_EQ(text(view),
              "empty.dff - Object Number: 1 Number of Objects: 0 Number of Vertices: 0 Number of Faces: 0 "
              "Colours: None UV Mapping: None Normals: None Number of Materials: 0 Number of Textured Materials: 0 "
              "Number of Triangle Splits 0 Split Format: Triangles Night Vertex Colours None Contains 2DFX None");
    EXPECT_EQ(view.objectBox->count(), 0);
    EXPECT_FALSE(view.nightBox->isEnabled());
    EXPECT_FALSE(view.show2DFXBox->isEnabled());
}

TEST(CDFFView, ReloadingManyTimesKeepsTexturesAndModelDataFlat)
{
    Installation inst;
    QPointer<CDFFView> alive;
    GLuint highest = 0;
    QVector<GLuint> last;
    {
        // This scope ends the window's life before the checks below it, which need the window
        // closed.
        ShownView view(inst.data.get(), "crate.dff", "crate.txd");
        alive = view.view;
        view->preview->makeCurrent();
        const int entries = view->textures->names.size();
        EXPECT_EQ(entries, 3) << "wall, the corona and the default texture";
        for (GLuint name : view->textures->glNames)
            highest = std::max(highest, name);
        // The margin of 64 names also catches textures created above the highest name known so
        // far.
        const int first = aliveTextures(highest + 64);

        for (int i = 0; i < 30; ++i) {
            // Taken before the click, because the reload puts another model in view->model.
            const std::weak_ptr<CDFFClump> old = view->model->clump;
            view->wireframeBox->click();
            ASSERT_TRUE(old.expired()) << i;
        }
        // The reloads and repaints in between may have changed the current context, so it is set
        // again before names are counted.
        view->preview->makeCurrent();
        EXPECT_EQ(view->textures->names.size(), entries);
        // Reloads may hand out higher names, so the range is widened before counting again. An
        // unchanged count after thirty reloads means the replaced textures were deleted.
        for (GLuint name : view->textures->glNames)
            highest = std::max(highest, name);
        EXPECT_EQ(aliveTextures(highest + 64), first) << "reloads free the textures they replace";
        // Copied out of the window, because its texture list no longer exists when the names are
        // checked after closing.
        last = view->textures->glNames;
        view->grab().save("model_viewer.png");
        EXPECT_EQ(centre(view->preview), QColor(0, 255, 0)) << "the textured model is on screen";
    }
    EXPECT_TRUE(alive.isNull()) << "the window deletes itself when closed";
    // glIsTexture needs a current context, and the preview's own went with the window. A new
    // context in the global share group can ask about names belonging to that group.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    context.setShareContext(QOpenGLContext::globalShareContext());
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    for (GLuint name : last)
        EXPECT_FALSE(glIsTexture(name)) << "closing frees the window's textures";
    context.doneCurrent();
}
