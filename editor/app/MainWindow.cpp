/*
 * Builds the editor's main window and carries out its commands on the shared game data. The
 * constructor creates the panels and the map view first, then the actions, then the connections
 * between them, because the later stages use pointers the earlier ones filled. A change in the
 * render panel leads to drawMap, which unloads models, works out what is visible, loads models or
 * compiles collision and hands the result to the map view. Finding or placing an object runs the
 * same render first when its file is switched off. Closing the window and the Exit command share
 * one path that stops archive jobs, offers to save and rebuild, drops what is left and quits.
 */
#include "MainWindow.h"

#include "AppImages.h"
#include "CBookMarks.h"
#include "CMapList.h"
#include "CStats.h"
#include "UserPrompt.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/archive/CIMGList.h"
#include "editor/data/CIPLFile.h"
#include "editor/archive/UserFeedback.h"
#include "editor/definitions/CIDETree.h"
#include "editor/models/CCOL.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/placement/CIPLTree.h"
#include "editor/models/CTXD.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Kestrel v0.21b");

// The parent owns the action, so callers need not delete it. The tip serves as both tooltip and
// status bar text; a caller that wants a different status text sets it afterwards and so replaces
// this one. A null icon or an empty tip leaves Qt's defaults.
QAction* action(QObject* parent, const QString& text, const char* icon = nullptr, const QString& tip = QString())
{
    auto* a = new QAction(text, parent);
    if (icon)
        a->setIcon(QIcon(QLatin1String(icon)));
    if (!tip.isEmpty()) {
        a->setToolTip(tip);
        a->setStatusTip(tip);
    }
    return a;
}

QString helpRow(const char* control, const char* what)
{
    // Both texts are filled in by one arg call, so a percent sign in the first could not be taken
    // for a placeholder of the second. They go in as raw HTML, so markup characters in them would
    // take effect.
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(QLatin1String(control), QLatin1String(what));
}

} // namespace

// The data pointer must not be null: gameKindText reads it before the constructor ends. The window
// keeps the pointer and does not delete it in this code.
MainWindow::MainWindow(QWidget* parent, CGameData* data)
    : QMainWindow(parent)
    , gameData(data)
{
    loadAppImages();
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_KeyCompression, true);

    buildLayout();
    showMaximized();
    statusBar();
    buildMenus();

    // Starting values that hold until the first drawMap reads the render panel's combo boxes.
    // addItem may use the hour before that, and 9 counts as daytime, giving brightness 200.
    viewDistance = 300;
    hour = 9;
    statusLabel = new QLabel;
    statusLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusLabel->setMinimumSize(200, 17);
    statusLabel->setMaximumSize(200, 17);
    // A permanent widget sits apart from the message area, so the map view's status text stays
    // readable while a menu tip is showing.
    statusBar()->addPermanentWidget(statusLabel, 0);
    statusBar()->showMessage(gameKindText());

    connectTable();
}

// The panels and the map view are created without a parent; adding them to the tab widget or
// setting them as central widget gives them their owner.
void MainWindow::buildLayout()
{
    // Falls back to 1024 by 768 when there is no primary screen. The sizes below follow from this:
    // a 1920 by 1080 screen gives the tabs a minimum height of 880 and the map view a minimum of
    // 1620 by 880.
    const QSize desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(1024, 768);
    const int width = desktop.width();
    const int height = desktop.height();

    centralArea = new QWidget(this);
    setCentralWidget(centralArea);
    centralLayout = new QHBoxLayout(centralArea);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);

    tabs = new QTabWidget;
    centralLayout->addWidget(tabs, 0);
    // Equal minimum and maximum widths fix the column at 305 pixels, so the height alone can grow.
    tabs->setMinimumSize(305, height - 200);
    tabs->setMaximumSize(305, 2000);
    // The three tab titles fit the 305-pixel column whole only with narrower tab padding.
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 6px; }"));
    tabs->tabBar()->setElideMode(Qt::ElideNone);

    definitionPanel = new CIDETree(nullptr, gameData);
    tabs->addTab(definitionPanel, QStringLiteral("Item Definitions"));
    placementPanel = new CIPLTree(nullptr, gameData);
    tabs->addTab(placementPanel, QStringLiteral("Item Placements"));
    renderPanel = new CMapList(nullptr, gameData);
    tabs->addTab(renderPanel, QStringLiteral("Visible Files"));

    // The map view gets a main window of its own inside the layout, so that fullScreen can detach
    // that window and enlarge it without moving the rest of the interface.
    viewWindow = new QMainWindow;
    centralLayout->addWidget(viewWindow, 0);
    mapView = new CMapView(nullptr, gameData);
    viewWindow->setCentralWidget(mapView);
    mapView->setMinimumSize(width - 300, height - 200);
    mapView->setVisible(true);
}

// Actions needed later are kept in m_actions or in members. The entries of the two Edit submenus
// are not: connectTable finds them again by their text through the stored menu pointers.
void MainWindow::buildMenus()
{
    Actions& a = m_actions;
    QToolBar* toolBar = addToolBar(QStringLiteral("Viewing Options"));
    a.resetView = action(this, QStringLiteral("Reset View"), ":/images/home.png",
                         QStringLiteral("Reset the map to central co-ordinates"));
    a.resetView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    a.zoomIn = action(this, QStringLiteral("Zoom In"), ":/images/zoomin.png", QStringLiteral("Zoom In"));
    a.zoomIn->setStatusTip(QStringLiteral("Zoom map viewer in"));
    a.zoomOut = action(this, QStringLiteral("Zoom Out"), ":/images/zoomout.png", QStringLiteral("Zoom Out"));
    a.zoomOut->setStatusTip(QStringLiteral("Zoom map viewer out"));
    a.imageArchive = action(this, QStringLiteral("Image Archive"), ":/images/fileopen.png",
                            QStringLiteral("Edit Image Archive"));
    a.bookmarksTool = action(this, QStringLiteral("Bookmarks"), ":/images/bookmark.png",
                             QStringLiteral("Manage Bookmarks"));
    a.fullScreen = action(this, QStringLiteral("Full Screen"), ":/images/fullscreen.png",
                          QStringLiteral("Show 3D View Full Screen"));
    a.fullScreen->setShortcut(QKeySequence(Qt::Key_Plus));
    // Adding an action does not transfer it, so the same object can also appear in a menu, as
    // Image Archive and Full Screen do below. Bookmarks has two separate actions instead, and both
    // must be connected.
    for (QAction* t : {a.resetView, a.zoomIn, a.zoomOut, a.imageArchive, a.bookmarksTool, a.fullScreen})
        toolBar->addAction(t);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QMenu* newMenu = file->addMenu(QStringLiteral("New"));
    a.newIDE = action(this, QStringLiteral("IDE File"));
    a.newIPL = action(this, QStringLiteral("IPL File"));
    newMenu->addAction(a.newIDE);
    newMenu->addAction(a.newIPL);
    a.save = action(this, QStringLiteral("Save"), ":/images/filesave.png");
    a.save->setStatusTip(QStringLiteral("Save All changes"));
    a.save->setToolTip(QStringLiteral("Save All Changes"));
    file->addAction(a.save);
    file->addSeparator();
    a.exit = action(this, QStringLiteral("Exit"));
    file->addAction(a.exit);

    // The panels' own commands: wired to the panels once they are built.
    QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
    // A row with a null text stands for a separator. The texts are also the lookup keys in
    // connectTable, so renaming an entry here without renaming it there leaves its command
    // unconnected. Order matters only for display, as long as no text occurs twice within one
    // menu.
    const struct {
        const char* text;
        const char* icon;
        const char* tip;
    } definitionEntries[] = {{"New File", ":/images/filenew.png", "Create new Item Definition File"},
                             {"Save File", ":/images/filesave.png", "Save selected Item Definition File"},
                             {nullptr, nullptr, nullptr},
                             {"Delete File", ":/images/delete.png", "Delete selected Item Definition File"},
                             {nullptr, nullptr, nullptr},
                             {"New Object", ":/images/filenew.png", "Create new Object"},
                             {"Find Object", ":/images/find.png", "Find Object Instance"},
                             {"Edit Object", ":/images/edit.png", "Edit currently selected Object Instance"},
                             {"Delete Object", ":/images/delete.png", "Delete currently selected Object Instance(s)"}},
      placementEntries[] = {{"New File", ":/images/filenew.png", "Create new Item Placement (IPL) File"},
                            {"Delete File", ":/images/delete.png", "Delete currently selected Item Placement (IPL) File"},
                            {"Save File", ":/images/filesave.png", ""},
                            {nullptr, nullptr, nullptr},
                            {"New Object", ":/images/filenew.png", "Place an object on the map"},
                            {"Find Object", ":/images/find.png", "Find an Item Placement"},
                            {"Edit Object", ":/images/edit.png", "Edit the currently selected Item Placement"},
                            {"Delete Object", ":/images/delete.png", "Delete the currently selected Item Placement(s)"}};
    QMenu* definitions = edit->addMenu(QStringLiteral("Item Definitions"));
    a.definitionsMenu = definitions;
    for (const auto& e : definitionEntries) {
        // Tested first because the other fields of a separator row are null too and must not reach
        // the action helper.
        if (!e.text)
            definitions->addSeparator();
        else
            definitions->addAction(action(this, QLatin1String(e.text), e.icon, QLatin1String(e.tip)));
    }
    QMenu* placements = edit->addMenu(QStringLiteral("Item Placements"));
    a.placementsMenu = placements;
    for (const auto& e : placementEntries) {
        if (!e.text)
            placements->addSeparator();
        else
            placements->addAction(action(this, QLatin1String(e.text), e.icon, QLatin1String(e.tip)));
    }

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    a.wireframe = action(this, QStringLiteral("Wireframe Models"));
    a.wireframe->setCheckable(true);
    a.wireframe->setChecked(false);
    view->addAction(a.wireframe);
    view->addSeparator();
    a.lighting2dfx = action(this, QStringLiteral("2DFX Lighting"));
    a.lighting2dfx->setCheckable(true);
    a.lighting2dfx->setChecked(false);
    view->addAction(a.lighting2dfx);
    showTexturesAction = action(this, QStringLiteral("Show Textures"));
    showTexturesAction->setCheckable(true);
    // Switching this on emits toggled, but nothing is connected until connectTable runs, so
    // building the menu does not start a render. Connecting earlier would call mapChange during
    // construction.
    showTexturesAction->setChecked(true);
    view->addAction(showTexturesAction);
    showAlphaAction = action(this, QStringLiteral("Show Alpha"));
    showAlphaAction->setCheckable(true);
    showAlphaAction->setChecked(true);
    view->addAction(showAlphaAction);
    view->addSeparator();
    view->addAction(a.fullScreen);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    a.bookmarksMenu = action(this, QStringLiteral("&Bookmarks"), ":/images/bookmark.png", QStringLiteral("Manage Bookmarks"));
    a.bookmarksMenu->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    tools->addAction(a.bookmarksMenu);
    tools->addAction(a.imageArchive);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    a.about = action(this, QStringLiteral("About"));
    a.aboutSystem = action(this, QStringLiteral("About My System"));
    a.keyboard = action(this, QStringLiteral("Keyboard Controls"));
    help->addAction(a.about);
    help->addAction(a.aboutSystem);
    help->addAction(a.keyboard);
}

// Every connection between the panels, the map view and the commands. The rows of the
// placement panel join when that panel is built.
void MainWindow::connectTable()
{
    const Actions& a = m_actions;
    // Kept in its own method because refreshList replaces this panel and has to repeat just these
    // connections. The definition and placement panels live as long as the window, so theirs are
    // made once here.
    connectRenderPanel();
    connect(mapView, &CMapView::statusText, this, &MainWindow::setStatusText);
    connect(a.resetView, &QAction::triggered, mapView, &CMapView::resetView);
    connect(a.zoomIn, &QAction::triggered, mapView, &CMapView::zoomin);
    connect(a.zoomOut, &QAction::triggered, mapView, &CMapView::zoomout);
    connect(a.imageArchive, &QAction::triggered, this, &MainWindow::showIMGTool);
    connect(a.bookmarksTool, &QAction::triggered, this, &MainWindow::showBookmarks);
    connect(a.fullScreen, &QAction::triggered, this, &MainWindow::fullScreen);
    connect(a.save, &QAction::triggered, this, &MainWindow::saveChanges);
    connect(a.exit, &QAction::triggered, this, &MainWindow::exitClicked);
    connect(a.wireframe, &QAction::toggled, mapView, &CMapView::toggleWireFrame);
    connect(a.lighting2dfx, &QAction::toggled, mapView, &CMapView::toggle2dfx);
    connect(showTexturesAction, &QAction::toggled, this, &MainWindow::mapChange);
    connect(showAlphaAction, &QAction::toggled, this, &MainWindow::mapChange);
    connect(a.bookmarksMenu, &QAction::triggered, this, &MainWindow::showBookmarks);
    connect(a.about, &QAction::triggered, this, &MainWindow::showAbout);
    connect(a.aboutSystem, &QAction::triggered, this, &MainWindow::statClick);
    connect(a.keyboard, &QAction::triggered, this, &MainWindow::helpClick);
    connect(mapView, &CMapView::showNormal, this, &MainWindow::showNormal);

    connect(definitionPanel, &CIDETree::addItem, this, &MainWindow::addItem);
    connect(mapView, &CMapView::showIDE, definitionPanel, &CIDETree::showIDE);
    connect(a.newIDE, &QAction::triggered, definitionPanel, &CIDETree::newFile);
    // Returns the first entry with exactly this text, or null when there is none. The search stays
    // within one menu because both submenus have entries such as "New File". The cast gives both
    // returns the same type, which the lambda's deduced return type requires.
    const auto menuEntry = [](QMenu* menu, const char* text) {
        for (QAction* entry : menu->actions()) {
            if (entry->text() == QLatin1String(text))
                return entry;
        }
        return static_cast<QAction*>(nullptr);
    };
    const auto definitionEntry = [&](const char* text) { return menuEntry(a.definitionsMenu, text); };
    connect(definitionEntry("New File"), &QAction::triggered, definitionPanel, &CIDETree::newFile);
    connect(definitionEntry("Save File"), &QAction::triggered, definitionPanel, &CIDETree::saveFile);
    connect(definitionEntry("Delete File"), &QAction::triggered, definitionPanel, &CIDETree::delFile);
    connect(definitionEntry("New Object"), &QAction::triggered, definitionPanel, &CIDETree::newItem);
    connect(definitionEntry("Find Object"), &QAction::triggered, definitionPanel, &CIDETree::findClicked);
    connect(definitionEntry("Edit Object"), &QAction::triggered, definitionPanel, &CIDETree::editItem);
    connect(definitionEntry("Delete Object"), &QAction::triggered, definitionPanel, &CIDETree::delItem);

    connect(mapView, &CMapView::refreshIPL, placementPanel, &CIPLTree::iplSelected);
    connect(placementPanel, &CIPLTree::setContext, mapView, &CMapView::setContext);
    connect(placementPanel, &CIPLTree::redraw, mapView, &CMapView::cancelAll);
    connect(placementPanel, &CIPLTree::showItem, this, &MainWindow::showItem);
    connect(placementPanel, &CIPLTree::addItem, this, &MainWindow::addItem);
    connect(placementPanel, &CIPLTree::refreshList, this, &MainWindow::refreshList);
    // The File menu's new-file actions lead to the same panel slots as the "New File" entries
    // under Edit, so both routes behave alike.
    connect(a.newIPL, &QAction::triggered, placementPanel, &CIPLTree::newFile);
    const auto placementEntry = [&](const char* text) { return menuEntry(a.placementsMenu, text); };
    connect(placementEntry("New File"), &QAction::triggered, placementPanel, &CIPLTree::newFile);
    connect(placementEntry("Delete File"), &QAction::triggered, placementPanel, &CIPLTree::delFile);
    connect(placementEntry("Save File"), &QAction::triggered, placementPanel, &CIPLTree::saveFile);
    connect(placementEntry("New Object"), &QAction::triggered, placementPanel, &CIPLTree::newItem);
    connect(placementEntry("Find Object"), &QAction::triggered, placementPanel, &CIPLTree::findClicked);
    connect(placementEntry("Edit Object"), &QAction::triggered, placementPanel, &CIPLTree::instSelected);
    connect(placementEntry("Delete Object"), &QAction::triggered, placementPanel, &CIPLTree::delItem);
}

// The render panel's rows; a new panel after refreshList is connected the same way.
void MainWindow::connectRenderPanel()
{
    // Qt drops these connections by itself when the old panel is destroyed, so a replacement needs
    // no disconnecting. The receivers, this window and the map view, stay the same objects
    // throughout.
    connect(renderPanel, &CMapList::drawMap, this, &MainWindow::mapChange);
    connect(renderPanel, &CMapList::changeMouse, this, &MainWindow::changeMouse);
    connect(renderPanel->editCheck, &QCheckBox::stateChanged, this, &MainWindow::setEditable);
    connect(renderPanel, &CMapList::speedChanged, mapView, &CMapView::speedChanged);
}

// An unlisted game kind gives an empty string, which leaves the status bar's message area blank.
QString MainWindow::gameKindText() const
{
    switch (gameData->gameKind) {
    case 3:
        return QStringLiteral("GTA San Andreas Map Loaded");
    case 2:
        return QStringLiteral("GTA Vice City Map Loaded");
    case 1:
        return QStringLiteral("GTA III Map Loaded");
    default:
        return QString();
    }
}

// ---- The render driver ------------------------------------------------------------------

void MainWindow::mapChange()
{
    // Sends the home position back to the origin before rendering. Code that calls drawMap
    // directly, such as enableAndRender, leaves the home position as it was.
    mapView->homeX = 0;
    mapView->homeY = 0;
    mapView->homeZ = 0;
    drawMap();
}

// Rebuilds the whole scene from the render panel's settings and the View switches. It clears the
// selection and returns early when loading is stopped, so callers must set a selection after this
// call and cannot take a finished scene for granted.
void MainWindow::drawMap()
{
    mapView->setCursor(Qt::WaitCursor);
    mapView->selectedID = -1;
    // Lowered for the whole rebuild and raised again only at the end. A stopped load returns with
    // it still false, so the half-loaded scene is not marked as ready.
    mapView->renderEnabled = false;

    // The first entry of the mode box shows models; any later entry shows collision.
    const bool collisionMode = renderPanel->modeCombo->currentIndex() > 0;
    mapView->collisionMode = collisionMode;
    // The entries must begin with a two-digit hour: text starting with "21" gives 21, which is
    // night, while a text starting with "9:" would not convert and would give 0.
    hour = renderPanel->timeCombo->currentText().left(2).toInt();
    viewDistance = renderPanel->lodCombo->currentText().contains(QLatin1String("Long Distance")) ? 3000 : 300;
    const int brightness = brightnessAt(hour);

    mapView->makeCurrent();
    // Covers disabled files as well, so a file that was just switched off gives up its models too.
    // The map view's context is made current beforehand for this work.
    for (CIPLFile* file : std::as_const(gameData->iplFiles))
        file->unloadModels(*gameData);
    const bool textures = showTexturesAction->isChecked();
    const bool alpha = showAlphaAction->isChecked();
    // Both switches are copied into the definitions before any model is loaded below, so the
    // loading step finds the new settings in place.
    for (CIDEFile* file : std::as_const(gameData->ideFiles)) {
        for (CIDEObject& def : file->definitions) {
            def.showTextures = textures;
            def.showAlpha = alpha;
        }
    }
    mapView->texturesOff = !textures;
    if (gameData->textures) {
        gameData->textures->loadTXD(QStringLiteral("particle.txd"));
        gameData->textures->addDefaultTexture();
    }

    // Counts the visible placements of the enabled files to give the progress display its range.
    // Two enabled files with 120 and 80 visible placements give 200.
    double total = 0;
    for (qsizetype i = 0; i < gameData->iplFiles.size(); ++i) {
        CIPLFile* file = gameData->iplFiles[i];
        // Boxes and files are paired by position, so the panel must list files in the order of
        // iplFiles. A file without a box is still rendered.
        QCheckBox* box = i < renderPanel->fileBoxes.size() ? renderPanel->fileBoxes[i] : nullptr;
        if (file->enabled) {
            // Visibility has to be worked out before the count below, which reads the flag this
            // call sets for the chosen distance and hour.
            file->setVisibility(viewDistance, hour, *gameData);
            file->snapshot();
            for (const CIPLInstance& p : std::as_const(file->instances))
                total += p.visible ? 1 : 0;
        }
        // Brings the tick into line with the file, which matters when enableAndRender switched the
        // file on rather than the user.
        if (box)
            box->setChecked(file->enabled);
    }

    if (!collisionMode) {
        int done = 0;
        for (CIPLFile* file : std::as_const(gameData->iplFiles)) {
            if (!file->enabled)
                continue;
            // Taken again for each file, so that loading does not depend on which context was
            // current after the previous one.
            mapView->makeCurrent();
            const int loaded = file->loadModels(brightness, done, int(total), *gameData);
            // A negative result means the load was stopped, and the render ends there without
            // building a scene. Otherwise it is the number of placements handled, which moves the
            // progress on: after a file with 120, the next starts at 120.
            if (loaded < 0) {
                mapView->setCursor(Qt::ArrowCursor);
                return;
            }
            done += loaded;
        }
    } else if (!compileCollision(int(total))) {
        mapView->setCursor(Qt::ArrowCursor);
        return;
    }

    mapView->buildScene(hour);
    mapView->setFocus();
    mapView->setCursor(Qt::ArrowCursor);
    // Raised after buildScene and before the redraw, so the redraw works on a complete scene that
    // is already marked as ready.
    mapView->renderEnabled = true;
    mapView->redraw();
}

// The collision counterpart of loadModels: compiles the collision of the visible placements and
// notes in each placement which model it uses. Returns false when the progress display reports a
// stop; placements handled up to then keep their assignment.
bool MainWindow::compileCollision(int total)
{
    CCOL* store = gameData->collision;
    // Game kind 3 keeps its collision in models3 and is searched with findCOL3; the other kinds
    // use models1 and findCOLL. An index is meaningful only for the list it came from, so this
    // choice must be the same for search, bounds check and compile.
    const bool version3 = gameData->gameKind == 3;
    // Each model is compiled once per render, however many placements use it.
    QSet<int> compiled;
    UserFeedback::Progress progress(QString(), 0, total);
    int done = 0;
    for (CIPLFile* file : std::as_const(gameData->iplFiles)) {
        if (!file->enabled)
            continue;
        const QString label = QStringLiteral("Rendering - ") + file->relativePath;
        for (CIPLInstance& p : file->instances) {
            if (!p.visible)
                continue;
            if (!progress.step(label, done))
                return false;
            // Counted before the checks that may skip the placement, so that done still reaches
            // total when some placements have no definition or no collision.
            ++done;
            CIDEObject* def = gameData->definitionOf(p);
            if (!def || !store)
                continue;
            // -1 means not resolved yet. Once a search succeeds, the index is stored in the
            // definition below, and further placements of that definition skip the search by name.
            int index = def->collisionIndex;
            if (index == -1)
                index = version3 ? store->findCOL3(p.modelName) : store->findCOLL(p.modelName);
            const qsizetype count = version3 ? store->models3.size() : store->models1.size();
            // Catches both a name that was not found and a stored index that lies outside the
            // current list.
            if (index < 0 || index >= count)
                continue;
            // With 40 visible placements of one model, the first compiles it and the other 39 only
            // receive the index.
            if (!compiled.contains(index)) {
                mapView->makeCurrent();
                if (version3)
                    store->models3[index].compile();
                else
                    store->models1[index].compile();
                compiled.insert(index);
            }
            p.collisionIndex = index;
            // Records which list the index belongs to: 1 for models3, 0 for models1.
            p.collisionKind = version3 ? 1 : 0;
            p.collisionAssigned = 1;
            def->collisionIndex = index;
        }
    }
    return true;
}

// ---- Saving and closing -----------------------------------------------------------------

bool MainWindow::hasChanges() const
{
    if (gameData->datChanged)
        return true;
    for (const CIPLFile* file : std::as_const(gameData->iplFiles))
        if (file->modified)
            return true;
    for (const CIDEFile* file : std::as_const(gameData->ideFiles))
        if (file->modified)
            return true;
    return false;
}

void MainWindow::offerRebuild()
{
    if (!gameData->archives)
        return;
    // One question covers all changed archives, and with none changed the user is not asked at
    // all.
    bool any = false;
    for (const CIMG* archive : std::as_const(gameData->archives->archives))
        any = any || archive->modified;
    if (!any)
        return;
    if (!UserPrompt::question(this, kTitle,
                              QStringLiteral("One or more image archives have been changed. Would you like to rebuild "
                                             "them?\n(Failure to do so, many damage your GTA installation)")))
        return;
    // A cancelled or failed rebuild leaves that archive waiting; the others still go.
    for (CIMG* archive : std::as_const(gameData->archives->archives))
        if (archive->modified)
            archive->rebuild();
}

void MainWindow::saveChanges()
{
    // Answering No here also skips the rebuild question, so archive changes stay pending.
    if (!UserPrompt::question(this, kTitle, QStringLiteral("Save Changes?")))
        return;
    // Files that could not be written are reported by the save and stay marked as changed.
    gameData->save();
    // The lists are refreshed after the save, and regardless of its result, so that they show the
    // state the save left behind.
    definitionPanel->refreshFileList();
    placementPanel->refreshFileList();
    offerRebuild();
}

// Asks the busy archive tools to stop and returns true if there were any, in which case the caller
// must wait for archiveJobEnded. The tools are found among the top-level widgets because
// showIMGTool keeps no pointer to them.
bool MainWindow::stopArchiveJobs()
{
    bool busy = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* tool = qobject_cast<CIMGTool*>(widget);
        if (!tool || !tool->isBusy())
            continue;
        busy = true;
        // Queued: the job's loop must have returned before the exit asks or ends anything.
        connect(tool, &CIMGTool::jobEnded, this, &MainWindow::archiveJobEnded,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        // Called after connecting, so the end of the job cannot be missed. The unique connection
        // means that a second exit request during the wait does not lead to two notifications.
        tool->stopJob();
    }
    return busy;
}

void MainWindow::archiveJobEnded()
{
    // The connection outlives the exit that made it, so a later job may end when no exit is
    // waiting; that signal is ignored.
    if (!exitWaiting)
        return;
    // Cleared first because exitClicked may set it again. With two busy tools, the first to end
    // restarts the exit, which finds the second still busy and goes back to waiting.
    exitWaiting = false;
    exitClicked();
}

// Runs after offerRebuild during the exit, so it meets the archives whose rebuild was declined or
// did not succeed.
void MainWindow::discardArchiveChanges()
{
    if (!gameData->archives)
        return;
    for (CIMG* archive : std::as_const(gameData->archives->archives))
        if (archive->modified)
            archive->discardChanges();
}

void MainWindow::exitClicked()
{
    // A tool's import or extraction runs its loop beneath this call, letting events through:
    // nothing may be asked, rebuilt or ended before it has stopped at a whole file.
    if (stopArchiveJobs()) {
        exitWaiting = true;
        return;
    }
    // The questions below run their own event loop, in which a second exit request can arrive.
    // This guard keeps it from starting the sequence again inside the first.
    if (exiting)
        return;
    exiting = true;
    // After a failed save the question comes again: answering No is the only way to drop changes.
    while (hasChanges()
           && UserPrompt::question(this, kTitle, QStringLiteral("Would you like to save your changes?"))) {
        // A successful save ends the loop. After a failed one the condition is tested again, and
        // the question returns if something is still marked as changed.
        if (gameData->save())
            break;
    }
    offerRebuild();
    // What an archive still waits for ends with the program, and so does the data its imports
    // appended: the archive stays as the directory on disk describes it.
    discardArchiveChanges();
    // Ends the running event loop with code 0 (nothing when none runs yet). Quitting closes
    // the windows, this one among them, and its close must not ask the questions again.
    quitting = true;
    QCoreApplication::quit();
    // quit returns to this point, so both flags are reset here. If no event loop was running, the
    // window lives on and a later exit must be able to ask its questions again.
    quitting = false;
    exiting = false;
}

// The window's close button takes the same route as the Exit command. A close that comes from
// quitting finds the quitting flag set and is accepted without further questions.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!quitting && exiting) {
        // The exit under way ends the program once its rebuild is done.
        event->ignore();
        return;
    }
    if (!quitting)
        exitClicked();
    event->accept();
}

// ---- Commands ---------------------------------------------------------------------------

QString MainWindow::selectedPlacementFile() const
{
    return placementPanel->currentFile;
}

// Both limits count as day: hours 6 and 18 give 200, while 5 and 19 give 30.
int MainWindow::brightnessAt(int hour)
{
    return (hour >= 6 && hour <= 18) ? 200 : 30;
}

// Does nothing for a file that is already on, so the current scene is kept. When it does render,
// drawMap resets the selection, so callers must call this before they select anything.
void MainWindow::enableAndRender(CIPLFile* file)
{
    if (!file->enabled) {
        file->enabled = true;
        drawMap();
    }
}

void MainWindow::showItem(int uniqueID)
{
    CIPLFile* file = gameData->findIPLByUniqueID(uniqueID);
    if (!file)
        return;
    // Comes before the selection is set, since a render started here would put selectedID back to
    // -1.
    enableAndRender(file);
    const int index = file->indexOf(uniqueID);
    if (index < 0)
        return;
    // Works on a copy, so the position used at the end does not depend on the list staying
    // unchanged during the calls in between.
    const CIPLInstance placement = file->instances[index];
    const CIDEObject* def = gameData->definitionOf(placement);
    // A placement whose definition is missing or not loaded is passed over, and the previous view
    // position is kept.
    if (!def || !def->loaded)
        return;
    mapView->selectedID = uniqueID;
    // An existing object is only being shown, so a paste still pending from addItem is cancelled.
    mapView->pastePending = false;
    mapView->selectObject(uniqueID);
    mapView->Move(float(placement.x), float(placement.y), float(placement.z));
}

// Places a new instance of the object at the camera position, in the file selected in the
// placement panel. Both panels' addItem signals arrive here. Without a selected file, or without a
// definition for the ID, nothing is added.
void MainWindow::addItem(int objectID)
{
    const int brightness = brightnessAt(hour);
    mapView->makeCurrent();
    const QString path = selectedPlacementFile();
    if (path.isEmpty())
        return;
    CIPLFile* file = gameData->findIPL(path);
    CIDEFile* ideFile = gameData->findIDEByID(objectID);
    if (!file || !ideFile)
        return;
    enableAndRender(file);
    const int defIndex = ideFile->indexOf(objectID);
    // The last check that can refuse the request. The instance is added only after it, so a
    // refusal leaves no empty placement in the file.
    if (defIndex < 0)
        return;
    // enableAndRender may have run a full render since the context was last made current, so it is
    // taken again before loading the model.
    mapView->makeCurrent();
    ideFile->definitions[defIndex].loadModel(quint16(brightness));
    const CIDEObject& def = ideFile->definitions[defIndex];

    const int index = file->addInstance();
    // The values are set on a copy and written back through updateInstance. The uniqueID is read
    // from the new entry and left untouched, because it is the key for both the write and the
    // selection below.
    CIPLInstance placement = file->instances[index];
    placement.x = mapView->camX;
    placement.y = mapView->camY;
    placement.z = mapView->camZ;
    placement.objectID = objectID;
    placement.modelName = def.modelName;
    placement.interior = 0;
    placement.lodIndex = -1;
    // Set by hand because setVisibility runs only during drawMap, and no render follows the adding
    // of the instance.
    placement.visible = 1;
    placement.fromStream = 0;
    const int uniqueID = placement.uniqueID;
    file->updateInstance(uniqueID, placement);
    const CIPLInstance& copy = placement;

    // The opposite of showItem: the new object is marked as still to be put in place.
    mapView->pastePending = true;
    mapView->selectedID = uniqueID;
    mapView->selectObject(uniqueID);
    mapView->Move(float(copy.x), float(copy.y), float(copy.z));
    placementPanel->iplSelected();
}

// Replaces the "Visible Files" panel with a newly built one. The new panel starts with its own
// control settings, and the next drawMap reads those instead of the old ones.
void MainWindow::refreshList()
{
    renderPanel->clear();
    // removeTab only takes the page out of the tab widget and does not delete it, so the panel
    // needs the separate deleteLater. That waits for the event loop, letting calls still running
    // in the old panel finish.
    tabs->removeTab(tabs->indexOf(renderPanel));
    renderPanel->deleteLater();
    renderPanel = new CMapList(nullptr, gameData);
    tabs->addTab(renderPanel, QStringLiteral("Visible Files"));
    connectRenderPanel();
}

void MainWindow::fullScreen()
{
    UserPrompt::information(this, QStringLiteral("Full Screen"),
                            QStringLiteral("You are about to enter FullScreen-Mode. To exit FullScreen-Mode, Please hit "
                                           "the <b>Esc</b> key."));
    centralLayout->removeWidget(viewWindow);
    // removeWidget takes the window out of the layout but leaves its parent in place. Only without
    // a parent is it a top-level window that can fill the screen.
    viewWindow->setParent(nullptr);
    viewWindow->showFullScreen();
    viewWindow->setFocus();
    mapView->setFocus();
    // Editing is off in full screen whatever the panel's switch says; showNormal reads the switch
    // again on the way back.
    mapView->editingEnabled = false;
    mapView->fullScreen = true;
    mapView->redraw();
}

// Hides QWidget's method of the same name, so calling it on this class ends the map's full screen
// mode and does not restore the main window's size.
void MainWindow::showNormal()
{
    if (!viewWindow->isFullScreen())
        return;
    // The map view has to be detached before the delete, which would otherwise destroy it as a
    // child. Keeping the same object also keeps the connections made in connectTable.
    viewWindow->takeCentralWidget();
    mapView->setParent(nullptr);
    delete viewWindow;
    viewWindow = new QMainWindow;
    centralLayout->addWidget(viewWindow, 0);
    viewWindow->setCentralWidget(mapView);
    mapView->fullScreen = false;
    // Editing follows the panel's switch again.
    mapView->editingEnabled = renderPanel->editCheck->isChecked();
    // Qt hides a widget when its parent changes, so it has to be shown explicitly again.
    mapView->setVisible(true);
}

QString MainWindow::helpText()
{
    return QStringLiteral("<p><div align='center'><b><font color='dark blue'>Keyboard and Mouse Controls</font></b>"
                          "</div></p><br /><br />")
           + QStringLiteral("<p><table width='100%'><tr><th colspan=2><font color='dark blue'>Moving the Camera</font>"
                            "<br /><br /></th></tr>")
           + helpRow("Left Button:", "Rotate Camera") + helpRow("Ctrl+Left Button:", "Move Camera")
           + helpRow("W,S,A,D or Cursor Keys", "Move Camera") + helpRow("ScrollWheel", "Move Camera Forwards/Backwards")
           + helpRow("CTRL+Cursor or CTRL+W/S", "Move Camera Up and Down")
           + QStringLiteral("<tr><th colspan=2><br /><br /><font color='dark blue'>Moving and Selecting Objects</font>"
                            "<br /><br /></th></tr>")
           + helpRow("Double-Click", "Select Object") + helpRow("Right-Click", "Object Menu")
           + helpRow("Alt+Cursor Keys", "Move Selected Object") + helpRow("Alt+CTRL+Cursor", "Move Object Up and Down")
           + helpRow("Alt+Left-Btn", "Move Object")
           + QStringLiteral("<tr><th colspan=2><br /><br /><font color='dark blue'>Miscellaneous Controls</font>"
                            "<br /><br /></th></tr>")
           + helpRow("Shift", "Move Faster") + helpRow("Esc", "Exit Full-Screen Mode") + helpRow("Space", "Reset Angle")
           + QStringLiteral("</table></p>");
}

void MainWindow::helpClick()
{
    // The flags request no close button; the Esc key ends the dialog, as QDialog provides.
    auto* dialog = new QDialog(this, Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(dialog);
    auto* browser = new QTextBrowser(dialog);
    browser->setHtml(helpText());
    layout->addWidget(browser);
    dialog->setFixedSize(440, 280);
    dialog->exec();
    // exec returns once the dialog is closed. Deleting it here frees it at once, where the parent
    // would otherwise keep it until the main window is destroyed.
    delete dialog;
}

QString MainWindow::aboutText()
{
    return QStringLiteral("<div align='center'><b>") + kTitle
           + QStringLiteral("</b> - <font color='dark blue'>For GTA III, Vice City and San Andreas</font>")
           + QStringLiteral("<p><br /><br />A map editor for the three games, written by its small team of "
                            "contributors.<br /><img src=':/images/sitelogo.png' /></p>")
           + QStringLiteral("<br /><br /><b>Remember! Always perform a backup before using this tool.</b><br /><br />")
           + QStringLiteral("<p>Questions and problems are welcome in the project's issue tracker.</p></div>");
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, kTitle, aboutText());
}

void MainWindow::statClick()
{
    // The report is about the map view's context.
    mapView->makeCurrent();
    auto* stats = new CStats(this, gameData);
    stats->exec();
    delete stats;
}

void MainWindow::showBookmarks()
{
    auto* dialog = new CBookMarks(this, mapView);
    dialog->exec();
    delete dialog;
}

// The null parent makes the tool a top-level window, and stopArchiveJobs depends on that to find
// it. Several tools can be open together.
void MainWindow::showIMGTool()
{
    // A separate window each time, freed when it is closed.
    auto* tool = new CIMGTool(nullptr, gameData, 0);
    tool->setAttribute(Qt::WA_DeleteOnClose);
    tool->show();
}

void MainWindow::setEditable(int state)
{
    // The check box reports an integer state, and only fully checked enables editing; a partially
    // checked box would count as off.
    mapView->editingEnabled = state == Qt::Checked;
}

void MainWindow::changeMouse(int value)
{
    mapView->mouseSensitivity = float(value);
}

void MainWindow::setStatusText(QString message)
{
    // Status tips share the message area and leave it empty when the pointer moves away, so the
    // game text is put back with each new status.
    statusBar()->showMessage(gameKindText());
    statusLabel->setText(message);
}
