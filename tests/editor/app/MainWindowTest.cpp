// The main window on a generated installation: layout, menus, the connection table, the
// render driver, saving and closing, full screen.
#include "AppTestSupport.h"
#include "editor/app/CBookMarks.h"
#include "editor/app/CMapList.h"
#include "editor/app/CStats.h"
#include "editor/app/DialogFeedback.h"
#include "editor/app/MainWindow.h"
#include "editor/placement/CIPLViewer.h"
#include "editor/data/CGameData.h"
#include "editor/definitions/CIDEFinder.h"
#include "editor/definitions/CIDETree.h"
#include "editor/definitions/IDEView.h"
#include "editor/models/CDFF.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/imgtool/CIMGToolPrompts.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "editor/placement/CIPLFinder.h"
#include "editor/placement/CIPLTree.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CTree3.h"
#include "editor/placement/CTree4.h"
#include "editor/placement/CTreeItem.h"
#include "editor/data/CIDEFile.h"
#include "editor/archive/CIMGList.h"
#include "editor/data/CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/models/CTXD.h"
#include "tests/fixtures/FeedbackRecorder.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <GL/gl.h>

#include <algorithm>
#include <functional>
#include <memory>

using apptest::PromptLog;
using apptest::WorkingFolder;

namespace {

// Fixture for the tests below. open() writes an installation of the given kind, loads it into
// `data` and builds a window that works on that same object, so a test can change the data
// directly and watch the window, or drive the window and check the data.
class MainWindowTest : public testing::Test {
protected:
    // The assertions in here return from open() alone, because it is a void helper: after a
    // failure the test body still goes on. A test that opens more than once must drop `window` and
    // then `data` first, since the assignment to `data` destroys the old installation while an old
    // window would still point to it.
    void open(int gameKind = 3)
    {
        root = apptest::writeGame(wf.path("game"), gameKind);
        data = std::make_unique<CGameData>(root, gameKind);
        ASSERT_TRUE(data->load());
        // Loading may leave notices of its own. They are dropped here so that a test counting
        // notices sees those of its own steps.
        feedback.notices.clear();
        window = std::make_unique<MainWindow>(nullptr, data.get());
        // Mouse clicks at widget positions and frames taken from the map view need a window that
        // is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window was given a plain pointer to `data`, so it has to go first. Resetting an empty
    // pointer does nothing, which lets a test call this between two installations, or reset both
    // pointers itself, before the framework calls it once more at the end.
    void TearDown() override
    {
        window.reset();
        data.reset();
    }

    // The archive tool as the main window's command shows it, with `archive` clicked in its list.
    QPointer<CIMGTool> showArchiveTool(CIMG* archive)
    {
        findAction("Image Archive")->trigger();
        // A QPointer becomes null when its object is deleted, so callers can still test the tool
        // after the program has closed and deleted its windows.
        QPointer<CIMGTool> tool;
        // The list of top-level widgets also holds hidden ones, so visibility decides which tool
        // is the one on show.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<CIMGTool*>(w); t && t->isVisible())
                tool = t;
        if (!tool || !QTest::qWaitForWindowExposed(tool.data()))
            return nullptr;
        // The tool's list is expected to follow the order of data->archives->archives, so the
        // archive's index serves as its row. The comparison at the end gives null if the click
        // selected some other archive.
        const int index = int(data->archives->archives.indexOf(archive));
        QTreeWidgetItem* item = tool->archiveList->topLevelItem(index);
        // Item views receive mouse events on their viewport, and visualItemRect() is given in
        // viewport coordinates.
        QTest::mouseClick(tool->archiveList->viewport(), Qt::LeftButton, {},
                          tool->archiveList->visualItemRect(item).center());
        return tool->currentArchive == archive ? tool : nullptr;
    }
    // Runs the program's event loop. One that failed to end would hang the test: after 20 s it
    // is ended with 7.
    static int runEventLoop()
    {
        // The guard is a local object: when the loop ends in time it is destroyed before it fires,
        // so it cannot end the loop of a later case. Callers expect 0, which makes the guard's 7
        // show up as a failure.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(20000);
        const int result = QApplication::exec();
        // Windows closed on the way out are deleted now, not in the next test's loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }

    // Searches the whole tree of children under `under`, or under the main window when that is
    // null, and returns the first action whose text matches exactly, or null. An ampersand counts
    // as part of the text: "Bookmarks" is the tool bar's action and "&Bookmarks" the menu's. For a
    // text used twice, such as "New File", the first one found wins, so those entries have lookups
    // of their own.
    QAction* findAction(const QString& text, QWidget* under = nullptr) const
    {
        for (QAction* a : (under ? under : window.get())->findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Gives null for an unknown title. The callers use the result at once, so a renamed menu
    // crashes the test instead of failing an expectation.
    QMenu* menu(const QString& title) const
    {
        for (QAction* a : window->menuBar()->actions())
            if (a->text() == title)
                return a->menu();
        return nullptr;
    }
    // An entry of Edit > "Item Definitions" (the placement menu has entries of the same names).
    QAction* definitionEntry(const QString& text) const
    {
        // Walks the menus instead of calling findAction(), which would return whichever of the two
        // entries of the same name comes first among the children.
        for (QAction* a : menu("Edit")->actions()) {
            if (a->text() == "Item Definitions") {
                for (QAction* entry : a->menu()->actions())
                    if (entry->text() == text)
                        return entry;
            }
        }
        return nullptr;
    }
    // An entry of Edit > "Item Placements".
    QAction* placementEntry(const QString& text) const
    {
        for (QAction* a : menu("Edit")->actions()) {
            if (a->text() == "Item Placements") {
                for (QAction* entry : a->menu()->actions())
                    if (entry->text() == text)
                        return entry;
            }
        }
        return nullptr;
    }
    // Flattens a menu to its texts in display order, with "-" for a separator, so that one
    // comparison checks entries, order and grouping together.
    QStringList entries(QMenu* m) const
    {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Sets the flags alone and draws nothing; a render has to follow before the map shows the
    // files. as_const keeps the loop from detaching the shared Qt list.
    void enableAll() const
    {
        for (CIPLFile* f : std::as_const(data->iplFiles))
            f->enabled = true;
    }
    // How much of the map view's frame differs from the sky, seen from above the home position.
    int drawnPixels() const
    {
        // The count is taken from a fixed offset to the home position, which a render sets, so a
        // render must come first for the camera to face the placements. The camera is left at that
        // spot, so a test that checks camera values has to do so before this call or set them
        // again.
        CMapView* view = window->mapView;
        view->Move(view->homeX, view->homeY - 40, view->homeZ + 30);
        const QImage frame = view->grabFramebuffer();
        // One pixel near the corner stands for the sky, so this relies on no model covering that
        // corner. Each fourth pixel of each fourth row is compared with it: an 800 by 600 frame
        // gives 200 * 150 = 30000 samples, and the result counts samples, not pixels. An empty map
        // gives 0.
        const QRgb sky = frame.pixel(2, 2);
        int other = 0;
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4)
                other += frame.pixel(x, y) != sky ? 1 : 0;
        return other;
    }
    int visibleCount() const
    {
        int n = 0;
        for (CIPLFile* f : std::as_const(data->iplFiles))
            for (const CIPLInstance& p : std::as_const(f->instances))
                n += f->enabled && p.visible ? 1 : 0;
        return n;
    }

    // Members are destroyed from the last to the first, so the order here is also a rule: the
    // window goes before the data it points to, and the working folder goes last, after everything
    // that may still use files in it.
    WorkingFolder wf;
    fixtures::FeedbackRecorder feedback;
    QString root;
    std::unique_ptr<CGameData> data;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// Pins the visible texts, sizes, shortcuts and start values, so a change to any of them has to be
// made here as well. Game kind 2 is opened so that the status bar's message names Vice City.
TEST_F(MainWindowTest, BuildsItsLayoutToolBarAndMenus)
{
    open(2);
    EXPECT_EQ(window->windowTitle(), "Kestrel v0.21b");
    ASSERT_EQ(window->tabs->count(), 3);
    EXPECT_EQ(window->tabs->tabText(0), "Item Definitions");
    EXPECT_EQ(window->tabs->tabText(1), "Item Placements");
    EXPECT_EQ(window->tabs->tabText(2), "Visible Files");
    EXPECT_EQ(window->tabs->currentIndex(), 0);
    // The expected sizes follow the primary screen. On a 1920 by 1080 screen the tabs are at least
    // 305 by 880 and the map view at least 1620 by 880. With the maximum width at 305 too, the tab
    // column has a fixed width.
    const QSize desktop = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(window->tabs->minimumSize(), QSize(305, desktop.height() - 200));
    EXPECT_EQ(window->tabs->maximumWidth(), 305);
    EXPECT_EQ(window->mapView->minimumSize(), QSize(desktop.width() - 300, desktop.height() - 200));
    EXPECT_EQ(window->viewWindow->centralWidget(), window->mapView);
    EXPECT_EQ(window->statusBar()->currentMessage(), "GTA Vice City Map Loaded");
    EXPECT_TRUE(window->statusLabel->text().isEmpty());
    EXPECT_EQ(window->statusLabel->size(), QSize(200, 17));
    EXPECT_EQ(window->hour, 9);
    EXPECT_EQ(window->viewDistance, 300);

    auto* toolBar = window->findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->windowTitle(), "Viewing Options");
    QStringList tools;
    for (QAction* a : toolBar->actions())
        tools << a->text();
    EXPECT_EQ(tools, (QStringList{"Reset View", "Zoom In", "Zoom Out", "Image Archive", "Bookmarks", "Full Screen"}));
    EXPECT_EQ(findAction("Reset View")->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(findAction("Full Screen")->shortcut(), QKeySequence("+"));
    // With the ampersand this is the action of the Tools menu; the tool bar's "Bookmarks" is a
    // separate action without one.
    EXPECT_EQ(findAction("&Bookmarks")->shortcut(), QKeySequence("Ctrl+B"));
    EXPECT_EQ(findAction("Reset View")->statusTip(), "Reset the map to central co-ordinates");
    EXPECT_EQ(findAction("Zoom In")->statusTip(), "Zoom map viewer in");

    QStringList titles;
    for (QAction* a : window->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Tools", "Help"}));
    EXPECT_EQ(entries(menu("File")), (QStringList{"New", "Save", "-", "Exit"}));
    EXPECT_EQ(entries(menu("File")->actions()[0]->menu()), (QStringList{"IDE File", "IPL File"}));
    EXPECT_EQ(entries(menu("Edit")), (QStringList{"Item Definitions", "Item Placements"}));
    // The two submenus differ in order: here Save File comes second and Delete File stands between
    // separators, while the placement menu has Delete File before Save File in one group.
    EXPECT_EQ(entries(menu("Edit")->actions()[0]->menu()),
              (QStringList{"New File", "Save File", "-", "Delete File", "-", "New Object", "Find Object", "Edit Object",
                           "Delete Object"}));
    EXPECT_EQ(entries(menu("Edit")->actions()[1]->menu()),
              (QStringList{"New File", "Delete File", "Save File", "-", "New Object", "Find Object", "Edit Object",
                           "Delete Object"}));
    EXPECT_EQ(entries(menu("View")), (QStringList{"Wireframe Models", "-", "2DFX Lighting", "Show Textures",
                                                  "Show Alpha", "-", "Full Screen"}));
    EXPECT_EQ(entries(menu("Tools")), (QStringList{"&Bookmarks", "Image Archive"}));
    EXPECT_EQ(entries(menu("Help")), (QStringList{"About", "About My System", "Keyboard Controls"}));
    EXPECT_FALSE(findAction("Wireframe Models")->isChecked());
    EXPECT_FALSE(findAction("2DFX Lighting")->isChecked());
    EXPECT_TRUE(window->showTexturesAction->isChecked());
    EXPECT_TRUE(window->showAlphaAction->isChecked());
    // Construction renders nothing.
    EXPECT_EQ(window->mapView->sceneList, 0u);
}

// Each row of the connection table, driven once, reaches its slot.
TEST_F(MainWindowTest, EveryConnectionReachesItsSlot)
{
    // All rows share one window and run in the order written, and some build on what an earlier
    // row left: showNormal needs the full screen row before it, and the cancelAll row needs the
    // placement window that the first addItem row opened. Moving or removing a row can therefore
    // break another.
    open(3);
    PromptLog prompts;
    CMapView* view = window->mapView;
    CMapList* panel = window->renderPanel;
    // One connection: `drive` sends the signal or triggers the action, `reached` looks for an
    // effect that the slot has, and `what` names the row in a failure message.
    struct Row {
        const char* what;
        std::function<void()> drive;
        std::function<bool()> reached;
    };
    // Arranges for the next modal window of type T to be closed and returns a flag that tells
    // whether it came. It has to be called before the action is triggered, because a modal window
    // holds the trigger call until it closes. The argument is a null pointer used for its type
    // alone, and the flag is shared because the callback may outlive this call.
    auto modal = [](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        auto shown = std::make_shared<bool>(false);
        apptest::whenModal<T>([shown](T* d) {
            *shown = true;
            d->reject();
        });
        return shown;
    };
    // A message box with this text was shown (and closed).
    auto modalText = [](const QString& text) {
        // The box is closed whatever its text says, so a wrong message makes the flag false
        // instead of leaving the test stuck in an open box.
        auto seen = std::make_shared<bool>(false);
        apptest::whenModal<QMessageBox>([seen, text](QMessageBox* box) {
            *seen = box->text() == text;
            box->done(QMessageBox::Ok);
        });
        return seen;
    };
    // Each row that waits for a window puts its own flag here. The lambdas capture the variable by
    // reference, so `reached` reads the flag that the same row's `drive` has just set.
    std::shared_ptr<bool> shown;
    const Row rows[] = {
        {"render button -> mapChange",
         [&] {
             enableAll();
             // A marker value: the render moves the home position to a placement, so finding
             // anything but 5 afterwards shows that the render set it.
             view->homeX = 5;
             for (QPushButton* b : panel->findChildren<QPushButton*>())
                 if (b->text() == "Render")
                     QTest::mouseClick(b, Qt::LeftButton);
         },
         [&] { return view->renderEnabled && view->sceneList != 0 && view->homeX != 5; }},
        {"map view statusText -> setStatusText", [&] { emit view->statusText("1,2,3"); },
         [&] { return window->statusLabel->text() == "1,2,3"; }},
        {"Reset View -> resetView", [&] { view->camX = 777; findAction("Reset View")->trigger(); },
         [&] { return view->camX == view->homeX; }},
        {"Zoom In -> zoomin", [&] { view->yaw = 0; view->camY = 0; findAction("Zoom In")->trigger(); },
         [&] { return view->camY > 3.6f; }},
        {"Zoom Out -> zoomout", [&] { view->yaw = 0; view->camY = 0; findAction("Zoom Out")->trigger(); },
         [&] { return view->camY < -3.6f; }},
        {"Image Archive -> showIMGTool", [&] { findAction("Image Archive")->trigger(); },
         [&] {
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (auto* tool = qobject_cast<CIMGTool*>(w); tool && tool->isVisible()) {
                     // Closed here so that no tool window stays open over the rows that follow.
                     tool->close();
                     return true;
                 }
             return false;
         }},
        {"Bookmarks (tool bar) -> showBookmarks",
         [&] {
             shown = modal(static_cast<CBookMarks*>(nullptr));
             // Index 4 is the fifth action of the tool bar, "Bookmarks" in the order that the
             // layout test pins. A new button in front of it shifts this index.
             window->findChild<QToolBar*>()->actions()[4]->trigger();
         },
         [&] { return *shown; }},
        {"Full Screen -> fullScreen", [&] { prompts.asked.clear(); findAction("Full Screen")->trigger(); },
         [&] { return view->fullScreen && window->viewWindow->isFullScreen() && prompts.asked.size() == 1; }},
        {"map view showNormal -> showNormal", [&] { emit view->showNormal(); },
         [&] { return !view->fullScreen && window->viewWindow->centralWidget() == view; }},
        {"File > Save -> saveChanges",
         [&] { prompts.asked.clear(); prompts.answerYes = false; findAction("Save")->trigger(); },
         [&] { return prompts.asked == QStringList{"Kestrel v0.21b|Save Changes?"}; }},
        {"File > Exit -> exitClicked",
         [&] {
             prompts.asked.clear();
             prompts.answerYes = false;
             // Exit asks its question when something is unsaved, so the file is marked just for
             // this row. The answer is No, so the mark is taken off by hand afterwards; otherwise
             // it would satisfy the later row that expects addItem to set it.
             data->iplFiles[0]->markModified();
             findAction("Exit")->trigger();
             data->iplFiles[0]->clearModified();
         },
         [&] { return prompts.asked == QStringList{"Kestrel v0.21b|Would you like to save your changes?"}; }},
        {"Wireframe Models -> toggleWireFrame", [&] { findAction("Wireframe Models")->toggle(); },
         [&] {
             // OpenGL queries answer for the current context, so the view's context is made
             // current first. GL_POLYGON_MODE returns two values, for front and back faces, hence
             // the array of two.
             view->makeCurrent();
             GLint modes[2] = {0, 0};
             glGetIntegerv(GL_POLYGON_MODE, modes);
             return modes[0] == GL_LINE;
         }},
        {"2DFX Lighting -> toggle2dfx", [&] { findAction("2DFX Lighting")->toggle(); }, [&] { return view->show2dfx; }},
        {"Show Textures -> mapChange", [&] { window->showTexturesAction->toggle(); },
         [&] { return view->texturesOff && !data->ideFiles[0]->definitions[0].showTextures; }},
        {"Show Alpha -> mapChange", [&] { window->showAlphaAction->toggle(); },
         [&] { return !data->ideFiles[0]->definitions[0].showAlpha; }},
        {"Tools > Bookmarks -> showBookmarks",
         [&] {
             shown = modal(static_cast<CBookMarks*>(nullptr));
             findAction("&Bookmarks")->trigger();
         },
         [&] { return *shown; }},
        {"Help > About -> showAbout",
         [&] {
             shown = modal(static_cast<QMessageBox*>(nullptr));
             findAction("About")->trigger();
         },
         [&] { return *shown; }},
        {"Help > About My System -> statClick",
         [&] {
             shown = modal(static_cast<CStats*>(nullptr));
             findAction("About My System")->trigger();
         },
         [&] { return *shown; }},
        {"Help > Keyboard Controls -> helpClick",
         [&] {
             shown = modal(static_cast<QDialog*>(nullptr));
             findAction("Keyboard Controls")->trigger();
         },
         [&] { return *shown; }},
        {"mouse slider -> changeMouse", [&] { panel->findChild<QSlider*>()->setValue(55); },
         [&] { return view->mouseSensitivity == 55.0f; }},
        {"Editing enabled -> setEditable", [&] { panel->editCheck->setChecked(false); },
         [&] { return !view->editingEnabled; }},
        {"definition panel addItem -> addItem",
         [&] {
             // addItem places into the file that the placement panel has chosen, so the panel's
             // current file is set by hand before the signal is sent. The placement window that
             // this opens is what the later cancelAll row closes.
             data->iplFiles[0]->enabled = true;
             window->placementPanel->currentFile = data->iplFiles[0]->relativePath;
             emit window->definitionPanel->addItem(data->ideFiles[0]->definitions[0].objectID);
         },
         [&] { return data->iplFiles[0]->modified && view->viewer != nullptr; }},
        // The definition editor is not built yet: the row is checked by taking it apart.
        {"map view showIDE -> definition panel showIDE", [&] { emit view->showIDE(1); },
         [&] { return QObject::disconnect(view, &CMapView::showIDE, window->definitionPanel, &CIDETree::showIDE); }},
        {"File > New > IDE File -> definition panel newFile",
         [&] {
             shown = modal(static_cast<QFileDialog*>(nullptr));
             findAction("IDE File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Definitions > New File -> newFile",
         [&] {
             shown = modal(static_cast<QFileDialog*>(nullptr));
             definitionEntry("New File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Definitions > Save File -> saveFile",
         [&] {
             shown = modal(static_cast<QMessageBox*>(nullptr));
             definitionEntry("Save File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Definitions > Delete File -> delFile",
         [&] {
             shown = modal(static_cast<QMessageBox*>(nullptr));
             definitionEntry("Delete File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Definitions > Find Object -> findClicked",
         [&] {
             shown = modal(static_cast<CIDEFinder*>(nullptr));
             definitionEntry("Find Object")->trigger();
         },
         [&] { return *shown; }},
        {"Item Definitions > New Object -> newItem", [&] {
             shown = modalText("Please select the IDE file you wish to add the new object to");
             definitionEntry("New Object")->trigger();
         },
         [&] {
             // disconnect() with a sender, signal, receiver and slot returns true only if that
             // connection existed, so it proves the wiring without relying on what the slot does.
             // It also removes the connection, so no later row may count on this entry again. The
             // Edit Object and Delete Object rows work the same way.
             return QObject::disconnect(definitionEntry("New Object"), &QAction::triggered, window->definitionPanel,
                                        &CIDETree::newItem);
         }},
        {"Item Definitions > Edit Object -> editItem", [&] {
             shown = modalText("Please select the item you wish to edit");
             definitionEntry("Edit Object")->trigger();
         },
         [&] {
             return QObject::disconnect(definitionEntry("Edit Object"), &QAction::triggered, window->definitionPanel,
                                        &CIDETree::editItem);
         }},
        {"Item Definitions > Delete Object -> delItem", [&] {
             shown = modalText("Please select the object(s) you wish to delete");
             definitionEntry("Delete Object")->trigger();
         },
         [&] {
             return QObject::disconnect(definitionEntry("Delete Object"), &QAction::triggered,
                                        window->definitionPanel, &CIDETree::delItem);
         }},
        {"placement panel redraw -> cancelAll", [&] { emit window->placementPanel->redraw(); },
         [&] { return view->viewer == nullptr; }},
        {"map view refreshIPL -> placement panel iplSelected",
         [&] {
             CIPLTree* p = window->placementPanel;
             // Selects the second file and then clears the panel's record of it, so a filled
             // currentFile afterwards can only come from the slot that refreshIPL reaches.
             p->fileView->setCurrentIndex(p->fileModel->index(1, 1));
             p->currentFile.clear();
             emit view->refreshIPL();
         },
         [&] {
             CIPLTree* p = window->placementPanel;
             return p->currentFile == data->iplFiles[1]->relativePath
                    && p->itemModel->rows.size() == data->iplFiles[1]->instances.size();
         }},
        {"placement panel setContext -> setContext", [&] { emit window->placementPanel->setContext(1); },
         [&] { return view->contextIPL == 1; }},
        {"placement panel showItem -> showItem",
         [&] {
             data->iplFiles[1]->enabled = false;
             emit window->placementPanel->showItem(data->iplFiles[1]->instances[0].uniqueID);
         },
         [&] { return bool(data->iplFiles[1]->enabled); }},
        {"placement panel addItem -> addItem",
         [&] {
             // The comparison is made inside `drive`, where the count from before the signal is
             // still at hand; the flag just carries the result over to `reached`.
             shown = std::make_shared<bool>(false);
             const auto before = data->iplFiles[1]->instances.size();
             window->placementPanel->currentFile = data->iplFiles[1]->relativePath;
             emit window->placementPanel->addItem(data->ideFiles[0]->definitions[0].objectID);
             *shown = data->iplFiles[1]->instances.size() == before + 1;
         },
         [&] { return *shown; }},
        {"File > New > IPL File -> placement panel newFile",
         [&] {
             shown = modal(static_cast<QFileDialog*>(nullptr));
             findAction("IPL File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > New File -> newFile",
         [&] {
             shown = modal(static_cast<QFileDialog*>(nullptr));
             placementEntry("New File")->trigger();
         },
         [&] { return *shown; }},
        // With nothing selected, each file and placement command answers with its warning.
        {"Item Placements > Delete File -> delFile",
         [&] {
             // The refreshIPL row left a file selected. Without this the commands below would act
             // on that file, and the warnings they are checked for would not appear.
             window->placementPanel->fileView->clearSelection();
             window->placementPanel->itemView->clearSelection();
             shown = modalText("Please select the IPL file you wish to delete");
             placementEntry("Delete File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > Save File -> saveFile",
         [&] {
             shown = modalText("Please select the IPL file you wish to save");
             placementEntry("Save File")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > New Object -> newItem",
         [&] {
             shown = modalText("Please select the IPL file you wish to add the new object to");
             placementEntry("New Object")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > Find Object -> findClicked",
         [&] {
             shown = modal(static_cast<CIPLFinder*>(nullptr));
             placementEntry("Find Object")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > Edit Object -> instSelected",
         [&] {
             shown = modalText("Please select the item you wish to edit");
             placementEntry("Edit Object")->trigger();
         },
         [&] { return *shown; }},
        {"Item Placements > Delete Object -> delItem",
         [&] {
             shown = modalText("Please select the item(s) you wish to delete");
             placementEntry("Delete Object")->trigger();
         },
         [&] { return *shown; }},
        {"speed list -> speedChanged",
         [&] {
             // The panel has several combo boxes, and the speed list is recognised by its first
             // entry. Index 6 is the seventh entry, which has to arrive in the view as speed 7.
             for (QComboBox* c : panel->findChildren<QComboBox*>())
                 if (c->itemText(0) == "1x")
                     c->setCurrentIndex(6);
         },
         [&] { return view->speed == 7; }},
        // Last: the render options page is replaced.
        {"placement panel refreshList -> refreshList",
         [&] {
             // Takes the current page again just before it is replaced. From here on the old
             // pointer is compared with the new one but not followed, as the old page may already
             // be deleted.
             panel = window->renderPanel;
             emit window->placementPanel->refreshList();
         },
         [&] { return window->renderPanel != panel; }},
    };
    // EXPECT, not ASSERT: a row that fails is named and the rest still run.
    for (const Row& row : rows) {
        row.drive();
        EXPECT_TRUE(row.reached()) << row.what;
    }
}

// One choice in the panel's two lists, as the texts shown there, with the hour and view distance
// the window must hold after the render.
struct OptionCase {
    const char* time;
    const char* lod;
    int hour;
    int distance;
};

TEST_F(MainWindowTest, RenderHonoursThePanelsHourDistanceAndFiles)
{
    open(3);
    CMapList* panel = window->renderPanel;
    // "00:00" has to give hour 0, which guards against midnight being read as 24 or as no choice.
    // "Near" stands for a distance of 300 and "Long Distance" for 3000, and the two alternate so
    // that a value left over from the previous case shows.
    const OptionCase cases[] = {
        {"09:00", "Near", 9, 300}, {"23:00", "Long Distance", 23, 3000}, {"00:00", "Near", 0, 300},
        {"06:00", "Long Distance", 6, 3000}};
    data->iplFiles[0]->enabled = true;
    for (qsizetype i = 1; i < data->iplFiles.size(); ++i)
        data->iplFiles[i]->enabled = false;
    for (const OptionCase& c : cases) {
        // setCurrentText() on a list that cannot be edited picks the entry with that text and
        // changes nothing if there is none, so a renamed entry shows up as a wrong hour or
        // distance below.
        panel->timeCombo->setCurrentText(c.time);
        panel->lodCombo->setCurrentText(c.lod);
        window->mapChange();
        EXPECT_EQ(window->hour, c.hour) << c.time;
        EXPECT_EQ(window->viewDistance, c.distance) << c.lod;
        EXPECT_TRUE(window->mapView->renderEnabled);
    }
    // Only the enabled file's visible placements are drawn, and every drawn placement's model
    // is loaded; the boxes follow the files.
    EXPECT_TRUE(panel->fileBoxes[0]->isChecked());
    EXPECT_FALSE(panel->fileBoxes[1]->isChecked());
    int loadedVisible = 0;
    // Counts the placements of the enabled file that are marked visible and whose definition has
    // its model loaded. definitionOf() can give null for a placement of an unknown object, so the
    // pointer is tested before use.
    for (const CIPLInstance& p : std::as_const(data->iplFiles[0]->instances)) {
        const CIDEObject* def = data->definitionOf(p);
        if (p.visible && def && def->loaded)
            ++loadedVisible;
    }
    EXPECT_GT(loadedVisible, 0);
    EXPECT_GT(drawnPixels(), 20);
    // Every enabled file took its undo copy.
    EXPECT_EQ(data->iplFiles[0]->undoCopy.size(), data->iplFiles[0]->instances.size());
    // The render centred the camera on the first placement drawn.
    EXPECT_TRUE(window->mapView->homeX != 0 || window->mapView->homeY != 0 || window->mapView->homeZ != 0);

    // Nothing enabled: an empty scene, still a completed render.
    for (CIPLFile* f : std::as_const(data->iplFiles))
        f->enabled = false;
    window->drawMap();
    EXPECT_EQ(drawnPixels(), 0);
    EXPECT_TRUE(window->mapView->renderEnabled);
}

// Runs both render modes, since the later test for collision models uses index 1 of the same list.
// After a cancelled render the view must count as not rendered, hold no selection and show nothing
// of the earlier picture; a normal render must then recover fully.
TEST_F(MainWindowTest, ACancelledRenderLeavesAnEmptyMap)
{
    open(3);
    enableAll();
    window->mapChange();
    ASSERT_GT(drawnPixels(), 20);
    for (int mode : {0, 1}) {
        window->renderPanel->modeCombo->setCurrentIndex(mode);
        // Cancels at the first progress step whose label begins with "Rendering - ". Steps with
        // other labels carry on, so the cancel lands in the drawing itself.
        feedback.cancelWhen = [](const QString& label, int) { return label.startsWith("Rendering - "); };
        window->drawMap();
        EXPECT_FALSE(window->mapView->renderEnabled) << mode;
        EXPECT_EQ(window->mapView->selectedID, -1);
        EXPECT_EQ(drawnPixels(), 0) << mode;
        // An empty function stops the cancelling, so the render below can run to its end.
        feedback.cancelWhen = {};
        // The next render brings everything back.
        window->drawMap();
        EXPECT_TRUE(window->mapView->renderEnabled) << mode;
        EXPECT_GT(drawnPixels(), 20) << mode;
    }
}

// Models are shared between placements, so each should be compiled into one display list that all
// its placements call. Kinds 2 and 3 are both run because they keep their models in different
// arrays, models1 and models3.
TEST_F(MainWindowTest, CollisionModeCompilesEachModelOncePerRender)
{
    for (int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        // Drops the window and installation of the previous kind in the right order before open()
        // replaces them. On the first pass both pointers are empty and nothing happens.
        TearDown();
        open(kind);
        enableAll();
        window->renderPanel->modeCombo->setCurrentIndex(1);
        window->mapChange();
        ASSERT_TRUE(window->mapView->renderEnabled);
        EXPECT_TRUE(window->mapView->collisionMode);
        // Every placement with a collision model shares its model's one list.
        QMap<int, unsigned> lists;
        int assigned = 0;
        // glIsList() below answers for the current context, so the view's context has to be
        // current for the whole loop.
        window->mapView->makeCurrent();
        for (CIPLFile* f : std::as_const(data->iplFiles)) {
            for (const CIPLInstance& p : std::as_const(f->instances)) {
                // A placement without a collision model has no valid index into the model arrays,
                // so it must be passed over before collisionIndex is used.
                if (!p.collisionAssigned)
                    continue;
                ++assigned;
                EXPECT_EQ(p.collisionKind, kind == 3 ? 1 : 0);
                const unsigned list = kind == 3 ? data->collision->models3[p.collisionIndex].displayList
                                                : data->collision->models1[p.collisionIndex].displayList;
                EXPECT_TRUE(glIsList(list));
                // Keyed by model index, so several placements of one model fill the same entry.
                // The map then holds one list per model for the comparison after the second
                // render.
                lists[p.collisionIndex] = list;
                EXPECT_EQ(data->definitionOf(p)->collisionIndex, p.collisionIndex);
            }
        }
        ASSERT_GT(assigned, 0);
        EXPECT_GT(drawnPixels(), 20);
        // A second render makes no new lists.
        window->mapChange();
        // The render may have left another context current, or none, so it is set again before the
        // OpenGL query at the end.
        window->mapView->makeCurrent();
        for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
            // The same list name as before means that the second render used the compiled list
            // again instead of making another.
            const unsigned list = kind == 3 ? data->collision->models3[it.key()].displayList
                                            : data->collision->models1[it.key()].displayList;
            EXPECT_EQ(list, it.value());
        }
        // A cross-check of the test itself: a name far above the ones in use must not be a list,
        // which shows that glIsList() really tells the two apart.
        EXPECT_FALSE(glIsList(lists.last() + 1000));
    }
}

TEST_F(MainWindowTest, ExitSavesAnEditedPlacementToDisk)
{
    open(3);
    PromptLog prompts;
    CIPLFile* file = data->iplFiles[0];
    ASSERT_FALSE(file->instances.isEmpty());
    // Looks for the first placement without the fromStream flag, as that is the one to edit. The
    // loop has no end check and relies on the generated file having such a placement.
    int index = 0;
    while (file->instances[index].fromStream)
        ++index;
    file->snapshot();
    CIPLInstance moved = file->instances[index];
    moved.x = 4321.5;
    // Works on a copy that is handed back through updateInstance(), found by its unique ID, so the
    // file itself records the change and Exit has something to save.
    ASSERT_TRUE(file->updateInstance(moved.uniqueID, moved));
    window->exitClicked();
    EXPECT_EQ(prompts.asked, QStringList{"Kestrel v0.21b|Would you like to save your changes?"});
    EXPECT_FALSE(file->modified);

    // A second, separate load of the same folder: the value it finds can only come from the disk,
    // not from the edited object in memory.
    CGameData again(root, 3);
    ASSERT_TRUE(again.load());
    EXPECT_DOUBLE_EQ(again.iplFiles[0]->instances[index].x, 4321.5);
}

// File > Exit, or the window's close button, in the running program: ending the event loop
// closes the window, and that close asks nothing more, whatever the answer was.
TEST_F(MainWindowTest, ExitFromTheMenuAsksOnceAndEndsTheEventLoop)
{
    // Both ways out with both answers. The file is marked as changed each time, so the question is
    // due exactly once in each case.
    const struct {
        bool yes;
        bool menu; // File > Exit, else the close button
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.menu ? "File > Exit" : "close button") + (c.yes ? ", Yes" : ", No"));
        open(3);
        PromptLog prompts;
        prompts.answerYes = c.yes;
        data->iplFiles[0]->markModified();
        // Posted, not called: it has to run inside the event loop that runEventLoop() starts
        // below. The window is the context object, so the call is dropped if the window is gone by
        // then.
        QTimer::singleShot(0, window.get(), [this, menu = c.menu] {
            if (menu)
                findAction("Exit")->trigger();
            else
                window->close();
        });
        EXPECT_EQ(runEventLoop(), 0);
        EXPECT_EQ(prompts.asked, QStringList{"Kestrel v0.21b|Would you like to save your changes?"});
        EXPECT_FALSE(window->isVisible());
        // Yes saves and clears the mark; No leaves the file marked, which shows that nothing was
        // written behind the user's back.
        EXPECT_EQ(data->iplFiles[0]->modified, !c.yes);
        // The next case opens again, and the old window must be gone before open() replaces the
        // data it points to.
        window.reset();
        data.reset();
    }
}

// File > Exit, or the close button, while the archive tool imports: the import stops at a whole
// file, only the rebuild question comes, and the event loop ends, so the program does. Yes keeps
// the files taken so far in the rebuilt archive, No leaves the archive byte for byte as it was;
// either way the archive holds no data its directory does not name.
TEST_F(MainWindowTest, ExitDuringAnArchiveImportStopsItAsksAndEnds)
{
    const struct {
        bool rebuild;
        bool menu; // File > Exit, else the close button
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    // Enough files that the import is still running when the exit comes after the first ten. The
    // later check needs at least 10 and fewer than 120 files taken.
    constexpr int kFiles = 120;
    constexpr int kExitAfter = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.menu ? "File > Exit" : "close button") + (c.rebuild ? ", rebuild" : ", no rebuild"));
        open(3);
        PromptLog prompts;
        prompts.answerYes = c.rebuild;
        CIMG* archive = nullptr;
        // An archive's path carries no file extension here; imgPath() gives the file that holds
        // the data. That is why the name is compared with a bare "gta3".
        for (CIMG* a : std::as_const(data->archives->archives))
            if (QFileInfo(a->path).fileName() == "gta3")
                archive = a;
        ASSERT_NE(archive, nullptr);
        const QString img = archive->imgPath();
        // wf.bytes() takes paths relative to the working folder, hence the conversion. The whole
        // image is kept as the reference for the byte comparisons below.
        const QByteArray imgBefore = wf.bytes(QDir(wf.path()).relativeFilePath(img));
        ASSERT_FALSE(imgBefore.isEmpty());
        const QVector<CIMGEntry> entriesBefore = archive->entries;

        QStringList files;
        QList<QByteArray> contents;
        QDir(wf.path()).mkpath("import");
        for (int i = 0; i < kFiles; ++i) {
            // Makes each file different, so a mixed-up entry is noticed. Sizes run from 300 bytes
            // for file 0 to 300 + 97 * 119 = 11843 for the last. The fill letter repeats after 26
            // files, so the first byte holds the file's number as well.
            QByteArray bytes(300 + 97 * i, char('a' + i % 26));
            bytes[0] = char(i);
            files << wf.path(QString("import/f%1.dff").arg(i, 3, 10, QChar('0')));
            wf.write(QDir(wf.path()).relativeFilePath(files.last()), bytes);
            contents << bytes;
        }
        // Takes the place of the file dialog, which would otherwise wait for a user. It is a
        // setting of the whole program, so it is put back with reset() once the loop has ended.
        CIMGToolPrompts::current().openFileNames = [files](QWidget*, const QString&, const QString&, const QString&) {
            return files;
        };

        const QPointer<CIMGTool> tool = showArchiveTool(archive);
        ASSERT_TRUE(tool);

        // Exit comes from inside the import's own loop once some files are in: a posted check
        // runs at each of the loop's event passes and posts itself again until then.
        bool exitChosen = false;
        // Queued on the window so that it runs at an event pass of the import's loop. It captures
        // locals by reference and posts copies of itself, which holds because runEventLoop()
        // returns before those locals go out of scope.
        std::function<void()> check = [&] {
            if (archive->entries.size() < entriesBefore.size() + kExitAfter) {
                QMetaObject::invokeMethod(window.get(), check, Qt::QueuedConnection);
                return;
            }
            exitChosen = true;
            if (c.menu)
                findAction("Exit")->trigger();
            else
                window->close();
        };
        // The check is queued before the import is triggered, because trigger() does not return
        // until the import is over and the check has to run within it.
        QTimer::singleShot(0, tool.data(), [&] {
            QMetaObject::invokeMethod(window.get(), check, Qt::QueuedConnection);
            tool->importAction->trigger();
        });
        EXPECT_EQ(runEventLoop(), 0);
        CIMGToolPrompts::reset();
        EXPECT_TRUE(exitChosen);
        // ASSERT, because the next line reads the first question and needs it to exist.
        ASSERT_EQ(prompts.asked.size(), 1) << prompts.asked.join(" / ").toStdString();
        EXPECT_TRUE(prompts.asked[0].startsWith("Kestrel v0.21b|One or more image archives have been changed."));
        EXPECT_FALSE(window->isVisible());
        // The tool may be deleted or just hidden by now. The QPointer makes both cases testable.
        EXPECT_TRUE(!tool || !tool->isVisible()) << "the archive tool is closed with the program";

        // The archive as a fresh reader finds it: whole, and its list true.
        CIMG disk(archive->path);
        ASSERT_TRUE(disk.readDirectory());
        const QByteArray imgAfter = wf.bytes(QDir(wf.path()).relativeFilePath(img));
        if (!c.rebuild) {
            EXPECT_TRUE(imgAfter == imgBefore) << "the archive is as it was: " << imgAfter.size() << " bytes, "
                                               << imgBefore.size() << " before";
            EXPECT_EQ(disk.entries.size(), entriesBefore.size());
        } else {
            // New entries are expected after the old ones, so the difference in count is the
            // number of files the import took before it stopped.
            const int taken = int(disk.entries.size() - entriesBefore.size());
            EXPECT_GE(taken, kExitAfter);
            EXPECT_LT(taken, kFiles) << "the import stopped mid-way";
            // Finds where the last entry's data ends. The image must be exactly that long: longer
            // would mean data that the directory does not name, shorter would mean an entry cut
            // off.
            qint64 end = 0;
            for (const CIMGEntry& e : std::as_const(disk.entries))
                end = std::max(end, e.byteOffset() + e.byteSize());
            EXPECT_EQ(imgAfter.size(), end) << "no data past the last entry";
            for (int i = 0; i < int(disk.entries.size()); ++i) {
                QByteArray bytes;
                ASSERT_TRUE(disk.readEntry(disk.entries[i].name, bytes));
                // Old entries must keep name, place in the list and bytes, compared with the image
                // from before at their old offsets. Behind them come the imported files in the
                // order chosen: with 7 old entries, entry 9 is file 2, "f002.dff". Their contents
                // are compared after padding, since an archive stores whole sectors.
                if (i < entriesBefore.size()) {
                    EXPECT_EQ(disk.entries[i].name, entriesBefore[i].name);
                    EXPECT_EQ(bytes, imgBefore.mid(entriesBefore[i].byteOffset(), entriesBefore[i].byteSize()));
                } else {
                    const int k = i - int(entriesBefore.size());
                    EXPECT_EQ(disk.entries[i].name, QFileInfo(files[k]).fileName());
                    EXPECT_EQ(bytes, fixtures::padToSectors(contents[k]));
                }
            }
        }
        window.reset();
        data.reset();
    }
}

// Exit while the archive tool rebuilds: the rebuild runs to its end, then the exit goes on; the
// archive waits for nothing more, so nothing is asked, and the event loop ends.
TEST_F(MainWindowTest, ExitDuringAnArchiveRebuildLetsItFinishThenEnds)
{
    open(3);
    PromptLog prompts;
    CIMG* archive = data->archives->archives[0];
    ASSERT_FALSE(archive->entries.isEmpty());
    const QString dropped = archive->entries[0].name;
    const QPointer<CIMGTool> tool = showArchiveTool(archive);
    ASSERT_TRUE(tool);
    // Removing an entry gives the rebuild something to do, and the missing name shows at the end
    // whether it was completed.
    archive->deleteFile(dropped);

    // File > Exit from inside the rebuild, at its first step.
    bool exitChosen = false;
    // The hook runs inside the rebuild. The flag lets the first progress step choose Exit and
    // keeps later steps from choosing it again. It answers true at each step, so the hook itself
    // does not stand in the rebuild's way.
    CIMG::setRebuildHook([&](CIMG::RebuildStep step, int) {
        if (step == CIMG::RebuildStep::Progress && !exitChosen) {
            exitChosen = true;
            findAction("Exit")->trigger();
        }
        return true;
    });
    QTimer::singleShot(0, tool.data(), [&] { tool->rebuildAction->trigger(); });
    EXPECT_EQ(runEventLoop(), 0);
    // The hook is static and refers to locals of this test, so it has to be removed before they go
    // out of scope.
    CIMG::setRebuildHook({});
    EXPECT_TRUE(exitChosen);
    EXPECT_TRUE(prompts.asked.isEmpty()) << prompts.asked.join(" / ").toStdString();
    EXPECT_TRUE(!tool || !tool->isVisible());
    CIMG disk(archive->path);
    ASSERT_TRUE(disk.readDirectory());
    EXPECT_EQ(disk.indexOf(dropped), -1) << "the rebuild ran to its end";
}

// The program's own progress window, each step shown; notices are kept.
class WatchedDialogFeedback : public DialogFeedback {
public:
    // Remembers the feedback object in place before installing itself, so the order of these two
    // matters. The interval of 0 makes the progress window update at each step, however short the
    // rebuild is, and those updates are what let a posted second Exit through.
    WatchedDialogFeedback()
        : m_previous(&UserFeedback::current())
    {
        setMinimumInterval(0);
        UserFeedback::install(this);
    }
    // Puts the earlier object back. Such objects must therefore end in the reverse order of their
    // creation, as locals do.
    ~WatchedDialogFeedback() override { UserFeedback::install(m_previous); }
    void notice(const QString& title, const QString& text) override
    {
        // Kept, not shown: a box would hold the rebuild until the test's time runs out.
        notices << title + '|' + text;
    }
    QStringList notices;

private:
    // Not owned; it has to outlive this object, as the fixture's recorder does.
    UserFeedback* m_previous;
};

// A second Exit (menu or close button) while the exit's own rebuild runs, reaching the program
// through the rebuild's progress window as the user's click does: it asks nothing and ends
// nothing; the rebuild finishes with every imported file, then the program ends.
TEST_F(MainWindowTest, ASecondExitDuringTheExitsRebuildKeepsTheImportedFiles)
{
    constexpr int kFiles = 40;
    for (const bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "File > Exit again" : "close button");
        open(3);
        PromptLog prompts;
        WatchedDialogFeedback dialogs;
        CIMG* archive = nullptr;
        for (CIMG* a : std::as_const(data->archives->archives))
            if (QFileInfo(a->path).fileName() == "gta3")
                archive = a;
        ASSERT_NE(archive, nullptr);
        // The count before the import is also the index of the first imported entry when the
        // archive is read again below.
        const qsizetype entriesBefore = archive->entries.size();
        QDir(wf.path()).mkpath("import");
        QList<QByteArray> contents;
        for (int i = 0; i < kFiles; ++i) {
            QByteArray bytes(500 + 131 * i, char('a' + i % 26));
            bytes[0] = char(i);
            const QString file = QString("import/g%1.dff").arg(i, 3, 10, QChar('0'));
            wf.write(file, bytes);
            // Added straight to the archive, without the tool, so the archive is waiting for a
            // rebuild when the first Exit comes. The files run from 500 bytes to 500 + 131 * 39 =
            // 5609.
            ASSERT_TRUE(archive->addFile(wf.path(file), QFileInfo(file).fileName()));
            contents << bytes;
        }
        ASSERT_TRUE(archive->modified);

        bool secondExit = false;
        CIMG::setRebuildHook([&](CIMG::RebuildStep step, int) {
            if (step == CIMG::RebuildStep::Progress && !secondExit) {
                // Set before the second Exit is posted, so that the remaining steps do not post
                // more.
                secondExit = true;
                // Delivered by the progress window's next pass of the event loop.
                QTimer::singleShot(0, window.get(), [this, menu] {
                    if (menu)
                        findAction("Exit")->trigger();
                    else
                        window->close();
                });
            }
            return true;
        });
        // The first Exit, posted so that it runs inside the event loop. Its question is answered
        // Yes, which starts the rebuild and with it the hook above.
        QTimer::singleShot(0, window.get(), [this] { findAction("Exit")->trigger(); });
        EXPECT_EQ(runEventLoop(), 0);
        CIMG::setRebuildHook({});
        EXPECT_TRUE(secondExit);
        // One question in total: the first Exit asks it, and the second must add none.
        EXPECT_EQ(prompts.asked.size(), 1) << prompts.asked.join(" / ").toStdString();
        EXPECT_TRUE(prompts.asked.value(0).startsWith("Kestrel v0.21b|One or more image archives have been changed."));
        EXPECT_TRUE(dialogs.notices.isEmpty()) << dialogs.notices.join(" / ").toStdString();
        EXPECT_FALSE(window->isVisible());

        CIMG disk(archive->path);
        ASSERT_TRUE(disk.readDirectory());
        // ASSERT, because the loop below reads entries up to this count and would run past the end
        // of a shorter list.
        ASSERT_EQ(disk.entries.size(), entriesBefore + kFiles) << "the imported files are kept";
        for (int k = 0; k < kFiles; ++k) {
            QByteArray bytes;
            ASSERT_TRUE(disk.readEntry(disk.entries[entriesBefore + k].name, bytes));
            EXPECT_EQ(bytes, fixtures::padToSectors(contents[k])) << k;
        }
        window.reset();
        data.reset();
    }
}

// A placement opened in its window and cancelled leaves nothing to save: Exit asks nothing.
TEST_F(MainWindowTest, CancelInThePlacementWindowLeavesNothingToSave)
{
    // Run once with an untouched window and once after a real edit, since Cancel has to take back
    // the edit as well as the mark that it set on the file.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited, then Cancel" : "Cancel");
        open(3);
        PromptLog prompts;
        CIPLFile* file = data->iplFiles[0];
        window->showItem(file->instances[0].uniqueID);
        CIPLViewer* viewer = window->mapView->viewer;
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        if (edited) {
            // Selecting the old text first makes the typed "5" replace it instead of being added
            // to it, and Return commits the value before Cancel is clicked.
            viewer->posXEdit->selectAll();
            QTest::keyClicks(viewer->posXEdit, "5");
            QTest::keyClick(viewer->posXEdit, Qt::Key_Return);
        }
        for (QPushButton* b : viewer->findChildren<QPushButton*>())
            if (b->text() == "Cancel")
                QTest::mouseClick(b, Qt::LeftButton);
        // `viewer` must not be used from here on; the map view has let go of the window.
        EXPECT_EQ(window->mapView->viewer, nullptr);
        EXPECT_FALSE(file->modified);
        window->exitClicked();
        EXPECT_TRUE(prompts.asked.isEmpty()) << prompts.asked.join(" / ").toStdString();
        window.reset();
        data.reset();
    }
}

// A save that fails must not lose the change: the file stays marked, the user is told, and Exit
// comes back with its question instead of ending.
TEST_F(MainWindowTest, AFailedSaveIsReportedAndExitAsksAgain)
{
    open(3);
    PromptLog prompts;
    CIPLFile* file = data->iplFiles[0];
    file->markModified();
    // A folder in the file's place: it cannot be replaced.
    const QString path = file->filePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    int yesAnswers = 0;
    // Answers Yes to the first two save questions and No from the third on. Each Yes leads to a
    // save that fails, a notice and the same question again, which makes three questions and at
    // least two notices. A question with another beginning gets No and does not use up a Yes,
    // since the count is not reached.
    UserPrompt::setAnswerer([&](const UserPrompt::Request& r, QString&) {
        prompts.asked << r.title + '|' + r.text;
        return r.text.startsWith("Would you like") && yesAnswers++ < 2;
    });
    window->exitClicked();
    EXPECT_EQ(prompts.asked.count("Kestrel v0.21b|Would you like to save your changes?"), 3);
    EXPECT_TRUE(file->modified);
    ASSERT_GE(feedback.notices.size(), 2);
    EXPECT_TRUE(feedback.notices[0].contains(QFileInfo(path).fileName(), Qt::CaseInsensitive));

    // File > Save: the failure is reported, the file stays marked.
    feedback.notices.clear();
    // Yes to everything from here on, so File > Save really tries to write; the single failure
    // must give a single notice.
    UserPrompt::setAnswerer([](const UserPrompt::Request&, QString&) { return true; });
    window->saveChanges();
    EXPECT_EQ(feedback.notices.size(), 1);
    EXPECT_TRUE(file->modified);
}

// The definition panel is the "Item Definitions" page; after a save its file icons are plain.
TEST_F(MainWindowTest, SaveRefreshesTheDefinitionPanel)
{
    open(3);
    PromptLog prompts;
    ASSERT_EQ(window->tabs->widget(0), window->definitionPanel);
    EXPECT_EQ(window->tabs->tabText(0), "Item Definitions");
    // A change in the data alone does not repaint the list, so the panel is refreshed by hand to
    // get the red icon first. After the save no refresh is called: the window has to do that
    // itself.
    ASSERT_TRUE(data->ideFiles[0]->addObject(7777));
    window->definitionPanel->refreshFileList();
    auto* files = window->definitionPanel->findChild<QTreeWidget*>("fileList");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->topLevelItemCount(), data->ideFiles.size());
    // Compares the icon of the first row pixel by pixel with the picture it should show. Both are
    // converted to the same format, because images of different formats do not compare as equal.
    const auto iconOf = [files](const QString& name) {
        const QImage want = QImage(":/images/" + name).convertToFormat(QImage::Format_ARGB32);
        return files->topLevelItem(0)->icon(1).pixmap(want.size()).toImage().convertToFormat(QImage::Format_ARGB32)
               == want;
    };
    EXPECT_TRUE(iconOf("folderred.png"));
    findAction("Save")->trigger();
    EXPECT_FALSE(data->ideFiles[0]->modified);
    EXPECT_TRUE(iconOf("folder.png"));
}

TEST_F(MainWindowTest, SaveRefreshesThePlacementPanel)
{
    open(3);
    PromptLog prompts;
    CIPLTree* panel = window->placementPanel;
    data->iplFiles[0]->markModified();
    // Brings the list in step with the mark set directly on the data. The later change back to 0
    // has to come from the save, as nothing here refreshes the panel again.
    panel->refreshFileList();
    EXPECT_EQ(panel->fileModel->rows[0].modified, 1);
    findAction("Save")->trigger();
    EXPECT_FALSE(data->iplFiles[0]->modified);
    EXPECT_EQ(panel->fileModel->rows[0].modified, 0);
}

// New and Duplicate of the placement panel reach the map: the placement lands in the file
// picked, the list shows it, and its properties window opens.
TEST_F(MainWindowTest, PlacementPanelNewAndDuplicateGoThroughTheMap)
{
    open(3);
    CIPLTree* panel = window->placementPanel;
    // The clicks below go to positions on this page, so it has to be the one shown.
    window->tabs->setCurrentWidget(panel);
    CIPLFile* file = data->iplFiles[1];
    file->enabled = true;
    window->mapChange();
    const qsizetype before = file->instances.size();
    // Row 1 is the second file, the same one as data->iplFiles[1]; the click must also make it the
    // map's context, checked as contextIPL 1.
    const QModelIndex row = panel->fileModel->index(1, 1);
    QTest::mouseClick(panel->fileView->viewport(), Qt::LeftButton, {}, panel->fileView->visualRect(row).center());
    ASSERT_EQ(panel->currentFile, file->relativePath);
    EXPECT_EQ(window->mapView->contextIPL, 1);

    const QModelIndex first = panel->itemModel->index(0, 2);
    QTest::mouseClick(panel->itemView->viewport(), Qt::LeftButton, {}, panel->itemView->visualRect(first).center());
    QTest::mouseClick(panel->copyItemButton, Qt::LeftButton);
    ASSERT_EQ(file->instances.size(), before + 1);
    // A copy, not a reference: the placement added further down can move the list's storage.
    const CIPLInstance copy = file->instances.last();
    EXPECT_EQ(copy.objectID, file->instances[0].objectID);
    EXPECT_EQ(panel->itemModel->rowCount(), before + 1);
    // The copy is selected in the map when its model is loaded, so the check depends on that. An
    // object that cannot be drawn has nothing to select.
    if (const CIDEObject* def = data->definitionOf(copy); def && def->loaded)
        EXPECT_EQ(window->mapView->selectedID, copy.uniqueID);

    // A new placement is a pending paste in the map until its window is closed.
    const qint32 objectID = data->ideFiles[0]->definitions[0].objectID;
    // Takes the place of the dialog in which the user picks an object, and answers with the first
    // definition.
    panel->chooseItem = [objectID](QWidget*, CGameData*) { return std::optional<int>(objectID); };
    QTest::mouseClick(panel->newItemButton, Qt::LeftButton);
    ASSERT_EQ(file->instances.size(), before + 2);
    EXPECT_EQ(file->instances.last().objectID, objectID);
    EXPECT_EQ(panel->itemModel->rowCount(), before + 2);
    // Rows count from 0: with 3 placements before, the duplicate is row 3 and the new one row 4,
    // which is before + 1.
    EXPECT_EQ(panel->itemView->currentIndex().row(), before + 1);
    EXPECT_EQ(window->mapView->selectedID, file->instances.last().uniqueID);
}

// The rebuild question comes after the save question and depends on its answer. Setting the
// archive's flag by hand is enough to trigger it, without touching the archive's contents.
TEST_F(MainWindowTest, SaveAndExitOfferTheRebuildOfChangedArchives)
{
    open(3);
    PromptLog prompts;
    ASSERT_FALSE(data->archives->archives.isEmpty());
    CIMG* archive = data->archives->archives[0];
    archive->modified = true;
    // Nothing else changed: exit asks only the rebuild question.
    prompts.answerYes = false;
    window->exitClicked();
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_TRUE(prompts.asked[0].startsWith("Kestrel v0.21b|One or more image archives have been changed."));
    EXPECT_FALSE(archive->modified) << "what the archive waited for ends with the program";
    archive->modified = true;
    // Save answered No: no rebuild question.
    prompts.asked.clear();
    window->saveChanges();
    EXPECT_EQ(prompts.asked, QStringList{"Kestrel v0.21b|Save Changes?"});
    // Save answered Yes twice: the archive is rebuilt.
    prompts.asked.clear();
    prompts.answerYes = true;
    // The two questions are "Save Changes?" and the one about the archives, both answered Yes
    // here.
    window->saveChanges();
    EXPECT_EQ(prompts.asked.size(), 2);
    EXPECT_FALSE(archive->modified);
}

// Moving an OpenGL widget to another top-level window can give it a new context, and display lists
// and textures survive that only if the contexts share them. The test takes the names before the
// switch and looks them up after each direction.
TEST_F(MainWindowTest, FullScreenKeepsDisplayListsAndTextures)
{
    open(3);
    PromptLog prompts;
    enableAll();
    window->mapChange();
    CMapView* view = window->mapView;
    const unsigned scene = view->sceneList;
    unsigned model = 0;
    // Any loaded model will do; the loop keeps the last one found, and the check below makes sure
    // there was one.
    for (CIDEObject& def : data->ideFiles[0]->definitions)
        if (def.loaded)
            model = def.model.geometryList;
    ASSERT_NE(model, 0u);
    ASSERT_FALSE(data->textures->glNames.isEmpty());
    const unsigned texture = data->textures->glNames.last();
    window->fullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->viewWindow));
    // The names are looked up in the context the view has now, which may not be the one they were
    // made in.
    view->makeCurrent();
    EXPECT_TRUE(glIsList(scene));
    EXPECT_TRUE(glIsList(model));
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_FALSE(view->editingEnabled);
    QTest::keyPress(window->viewWindow, Qt::Key_Escape);
    // Leaving full screen is awaited for up to 5 seconds instead of being expected at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->fullScreen; }, 5000));
    QTest::keyRelease(view, Qt::Key_Escape);
    // The view window has to return to its old place, the second in the layout, beside the tabs.
    EXPECT_EQ(window->centralLayout->indexOf(window->viewWindow), 1);
    EXPECT_TRUE(view->editingEnabled);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    view->makeCurrent();
    EXPECT_TRUE(glIsList(scene));
    EXPECT_TRUE(glIsList(model));
    EXPECT_TRUE(glIsTexture(texture));
}

TEST_F(MainWindowTest, ShowItemEnablesRendersAndSelects)
{
    open(3);
    for (CIPLFile* f : std::as_const(data->iplFiles))
        f->enabled = false;
    CIPLFile* file = data->iplFiles[0];
    const CIPLInstance& target = file->instances[0];
    // The ID is copied out and the placement looked up again after the call, so the test does not
    // depend on the old reference through a render.
    const int uniqueID = target.uniqueID;
    window->showItem(uniqueID);
    EXPECT_TRUE(file->enabled);
    EXPECT_TRUE(window->mapView->renderEnabled);
    const CIPLInstance& placed = file->instances[file->indexOf(uniqueID)];
    // Selection and camera are checked for a visible placement alone, since one that is not drawn
    // cannot be selected. The camera then stands 20 units back along y from the placement, with a
    // pitch of 45.
    if (placed.visible) {
        EXPECT_EQ(window->mapView->selectedID, uniqueID);
        EXPECT_FLOAT_EQ(window->mapView->camX, float(placed.x));
        EXPECT_FLOAT_EQ(window->mapView->camY, float(placed.y - 20));
        EXPECT_FLOAT_EQ(window->mapView->pitch, 45);
    }
    window->showItem(-12345); // unknown: nothing happens
}

TEST_F(MainWindowTest, AddItemPlacesAtTheCameraInTheChosenFile)
{
    open(3);
    const qint32 objectID = data->ideFiles[0]->definitions[0].objectID;
    CIPLFile* file = data->iplFiles[0];
    const qsizetype before = file->instances.size();
    // With no file chosen in the placement panel there is nowhere to put the object, so the call
    // must leave the data as it is.
    window->addItem(objectID); // no file chosen: nothing
    EXPECT_EQ(file->instances.size(), before);
    file->enabled = true;
    window->mapChange();
    window->placementPanel->currentFile = file->relativePath;
    // Three different numbers, so that swapped axes would show in the new placement's position.
    window->mapView->camX = 10;
    window->mapView->camY = 20;
    window->mapView->camZ = 30;
    window->addItem(objectID);
    ASSERT_EQ(file->instances.size(), before + 1);
    const CIPLInstance& added = file->instances.last();
    EXPECT_EQ(added.objectID, objectID);
    EXPECT_DOUBLE_EQ(added.x, 10);
    EXPECT_DOUBLE_EQ(added.y, 20);
    EXPECT_DOUBLE_EQ(added.z, 30);
    EXPECT_EQ(added.modelName, data->ideFiles[0]->definitions[0].modelName);
    EXPECT_TRUE(file->modified);
    EXPECT_EQ(window->mapView->selectedID, added.uniqueID);
    // Selecting the new placement moves the camera 20 units back along y, as in ShowItem: it was
    // placed at y = 20, so the camera ends at 0.
    EXPECT_FLOAT_EQ(window->mapView->camY, 0);
    // Selected: its placement window is open, and its Cancel takes the new placement away.
    ASSERT_NE(window->mapView->viewer, nullptr);
    QPushButton* cancel = nullptr;
    for (QPushButton* b : window->mapView->viewer->findChildren<QPushButton*>())
        if (b->text() == "Cancel")
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    // Copied before the click, because Cancel removes the placement that `added` refers to.
    const int addedID = added.uniqueID;
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(file->instances.size(), before);
    EXPECT_EQ(file->indexOf(addedID), -1);
    EXPECT_EQ(window->mapView->viewer, nullptr);
}

// The texture a loaded model's first material names: the sample's models each name their own.
QString drawnTexture(const CIDEObject& def)
{
    // geometry() can give null, and a model may have no materials or textures, so each is tested
    // before it is read. The empty string returned then matches none of the names the tests
    // expect.
    const CDFFGeometry* g = def.model.geometry(0);
    if (!def.loaded || !g || g->materials.empty() || g->materials[0].textures.empty())
        return QString();
    return QString::fromLatin1(g->materials[0].textures[0].name);
}

TEST_F(MainWindowTest, AddToMapAfterARenameDrawsTheNewModel)
{
    open(3);
    CIPLFile* file = data->iplFiles[1]; // the hills: a barrel and the boathouse are drawn
    for (CIPLFile* f : std::as_const(data->iplFiles))
        f->enabled = f == file;
    window->mapChange();
    window->placementPanel->currentFile = file->relativePath;
    CIDEFile* ide = data->ideFiles[1];
    // A negative index means that the definition is missing, so it is checked before it is used to
    // read the list.
    const int boathouseAt = ide->indexOf(2002);
    ASSERT_GE(boathouseAt, 0);
    ASSERT_EQ(drawnTexture(ide->definitions[boathouseAt]), "boathouse");
    ASSERT_TRUE(data->textures->loadedDictionaries.contains("harbour.txd"));

    auto* editor = new IDEView(window.get(), data.get(), 2002);
    // The same path as in the program: the editor's signal is passed on by the definition panel,
    // whose own signal the main window answers by placing the object.
    QObject::connect(editor, &IDEView::addItem, window->definitionPanel, &CIDETree::addItem);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    // The edits act on the definition as the text changes, with no save step in between, which is
    // why the dictionary check can follow directly.
    editor->modelEdit->setText("lamppost");
    editor->txdEdit->setText("street");
    // Nothing else drawn uses the old dictionary: it is out of the shared store.
    EXPECT_FALSE(data->textures->loadedDictionaries.contains("harbour.txd"));
    const qsizetype before = file->instances.size();
    editor->addMapAction->trigger();
    ASSERT_EQ(file->instances.size(), before + 1);
    EXPECT_EQ(file->instances.last().modelName, "lamppost");
    // The definition keeps its place in the file, so the index found before the rename still
    // points to it. The placement and the loaded model must both follow the new name.
    EXPECT_EQ(drawnTexture(ide->definitions[boathouseAt]), "lamppost");
    EXPECT_TRUE(data->textures->loadedDictionaries.contains("street.txd"));
    editor->close();
}

TEST_F(MainWindowTest, PanelColumnShowsEveryTextWhole)
{
    open(3);
    QTabBar* bar = window->tabs->tabBar();
    ASSERT_EQ(window->tabs->width(), 305);
    for (int i = 0; i < bar->count(); ++i) {
        // A tab pushed outside the bar would be reachable only by scrolling, and one narrower than
        // its text would show it cut.
        const QRect r = bar->tabRect(i);
        EXPECT_TRUE(bar->rect().contains(r)) << bar->tabText(i).toStdString();
        EXPECT_GE(r.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << bar->tabText(i).toStdString();
    }
    const char* shots[] = {"panel_definitions.png", "panel_placements.png", "panel_visible_files.png"};
    for (int i = 0; i < window->tabs->count(); ++i) {
        window->tabs->setCurrentIndex(i);
        // Lets the newly shown page finish its layout; its texts are measured right after this.
        QCoreApplication::processEvents();
        // cutTexts() lists the texts that do not fit. Joined and compared with an empty string, a
        // failure prints which ones they are.
        EXPECT_EQ(apptest::cutTexts(window->tabs->currentWidget()).join('|').toStdString(), "")
            << window->tabs->tabText(i).toStdString();
        window->tabs->grab().save(apptest::screenshotPath(shots[i]));
    }
}

TEST_F(MainWindowTest, RefreshListBuildsANewWorkingPanel)
{
    open(1);
    // Kept for the comparison alone and not followed after the refresh, which may delete the old
    // page.
    CMapList* old = window->renderPanel;
    window->refreshList();
    ASSERT_NE(window->renderPanel, old);
    EXPECT_EQ(window->tabs->count(), 3);
    EXPECT_EQ(window->tabs->tabText(2), "Visible Files");
    EXPECT_EQ(window->renderPanel->fileBoxes.size(), data->iplFiles.size());
    // Only a full check mark allows editing, so the half-checked state must switch it off.
    // Together with the slider below it shows that the new page is connected to the map view as
    // the old one was.
    window->renderPanel->editCheck->setCheckState(Qt::PartiallyChecked);
    EXPECT_FALSE(window->mapView->editingEnabled);
    window->renderPanel->findChild<QSlider*>()->setValue(70);
    EXPECT_FLOAT_EQ(window->mapView->mouseSensitivity, 70);
}

TEST_F(MainWindowTest, HelpAndAboutTexts)
{
    // Both texts come from static functions, so no installation is opened and the fixture's
    // pointers stay empty.
    const QString help = MainWindow::helpText();
    EXPECT_TRUE(help.startsWith("<p><div align='center'><b><font color='dark blue'>Keyboard and Mouse Controls"));
    EXPECT_TRUE(help.contains("<tr><td><b>Shift</b></td><td>Move Faster</td></tr>"));
    EXPECT_TRUE(help.endsWith("</table></p>"));
    const QString about = MainWindow::aboutText();
    EXPECT_TRUE(about.startsWith("<div align='center'><b>Kestrel v0.21b</b> - <font color='dark blue'>For GTA III, "
                                 "Vice City and San Andreas</font>"));
    EXPECT_TRUE(about.contains("<b>Remember! Always perform a backup before using this tool.</b>"));
    EXPECT_TRUE(about.endsWith("</div>"));
}

TEST_F(MainWindowTest, ScreenshotOfTheRenderedSampleInstallation)
{
    open(3);
    // Goes through the panel's own select-all, not the files' flags, so the picture also shows the
    // page with its boxes set.
    window->renderPanel->selectall();
    window->tabs->setCurrentWidget(window->renderPanel);
    window->mapChange();
    // Seen from above and behind its first placement.
    EXPECT_GT(drawnPixels(), 20);
    window->grab().save(apptest::screenshotPath("main_window.png"));
}

// Saves after one paste and one delete and compares the file's text before and after, so that a
// save that rewrote or dropped other lines would be noticed.
TEST_F(MainWindowTest, PasteAndDeleteInTheMapSaveExactlyThat)
{
    open(1);
    enableAll();
    window->mapChange();
    CMapView* view = window->mapView;
    CIPLFile* file = data->iplFiles[0];
    ASSERT_EQ(file->instances.size(), 5);
    QFile disk(file->filePath());
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    const QString before = QString::fromLatin1(disk.readAll());
    disk.close();
    // The line keeps its carriage return, if there is one, because the text is split at the line
    // feed alone. The comparison after the save therefore covers the line's ending too.
    QString pierLine;
    for (const QString& line : before.split('\n'))
        if (line.contains("PIER"))
            pierLine = line;
    ASSERT_FALSE(pierLine.isEmpty());
    // Makes sure the name is there to begin with; otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(before.contains("mystery"));

    // copyObject() and deleteObject() act on the placement in menuTargetID, which the context menu
    // would normally fill. setContext(0) then names the first file as the one to paste into.
    view->menuTargetID = file->instances[0].uniqueID;
    view->copyObject();
    view->setContext(0);
    // The paste goes to the point under the last mouse position, so the middle of the view is set
    // in place of a real mouse.
    view->lastMouseX = view->width() / 2;
    view->lastMouseY = view->height() / 2;
    view->pasteObject();
    ASSERT_EQ(file->instances.size(), 6);
    // Taken now, while the pasted placement is the sixth. The delete below shortens the list and
    // would change its index.
    const QString pastedLine = file->instances[5].getLine(1);
    ASSERT_NE(view->viewer, nullptr);
    // The new placement is pending until its window is confirmed; OK keeps it, where Cancel would
    // take it away again.
    for (QPushButton* b : view->viewer->findChildren<QPushButton*>())
        if (b->text() == "OK")
            QTest::mouseClick(b, Qt::LeftButton);
    view->menuTargetID = file->instances[4].uniqueID; // the placement of an unknown object
    view->deleteObject();
    ASSERT_EQ(file->instances.size(), 5);

    ASSERT_TRUE(data->save());
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    const QString after = QString::fromLatin1(disk.readAll());
    EXPECT_FALSE(after.contains("mystery"));
    EXPECT_TRUE(after.contains(pastedLine + "\r\n") || after.contains(pastedLine + "\n")) << after.toStdString();
    EXPECT_TRUE(after.contains(pierLine)) << "untouched lines keep their bytes";
    // One line added and one removed leave the count as it was: 5 + 1 - 1 = 5 placements, with all
    // the other lines still there.
    EXPECT_EQ(after.count('\n'), before.count('\n'));
}
