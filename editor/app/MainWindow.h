#pragma once
#include "CMapView.h"

#include <QMainWindow>

class CGameData;
class CIDETree;
class CIPLTree;
class CIPLFile;
class CMapList;
class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QTabWidget;

// The editor's home window for one loaded installation: the panel column (definitions,
// placements, render options) beside a nested window that holds the map view, the tool bar and
// menus, and every connection between panels, map view and commands.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent, CGameData* data);

    // The texts of Help > "Keyboard Controls" and Help > "About".
    static QString helpText();
    static QString aboutText();

    CGameData* gameData = nullptr;
    CIPLTree* placementPanel = nullptr;
    CIDETree* definitionPanel = nullptr;
    CMapList* renderPanel = nullptr;
    CMapView* mapView = nullptr;
    int hour = 9;
    int viewDistance = 300;
    QTabWidget* tabs = nullptr;
    QLabel* statusLabel = nullptr;
    QAction* showAlphaAction = nullptr;
    QAction* showTexturesAction = nullptr;
    QMainWindow* viewWindow = nullptr;
    QHBoxLayout* centralLayout = nullptr;
    QWidget* centralArea = nullptr;

public slots:
    void drawMap();
    void setStatusText(QString message);
    void mapChange();
    void showItem(int uniqueID);
    void addItem(int objectID);
    void showAbout();
    void refreshList();
    void saveChanges();
    void exitClicked();
    void changeMouse(int value);
    void showIMGTool();
    void setEditable(int state);
    void showBookmarks();
    void statClick();
    void helpClick();
    void fullScreen();
    void showNormal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void buildMenus();
    void connectTable();
    void connectRenderPanel();
    QString gameKindText() const;
    // The relative path of the IPL file chosen for new placements, or empty.
    QString selectedPlacementFile() const;
    bool hasChanges() const;
    // Model brightness by hour: day from 6 to 18.
    static int brightnessAt(int hour);
    // A file that was off is switched on and the map rendered with it.
    void enableAndRender(CIPLFile* file);
    void offerRebuild();
    // Asks every archive tool that is importing or extracting to stop at its next file; true
    // when one was busy, and the exit then goes on once the last of them has stopped.
    bool stopArchiveJobs();
    void archiveJobEnded();
    // Drops what the archives still wait for, with the data their imports appended.
    void discardArchiveChanges();
    // Compiles the collision model of every visible placement; false when the user cancelled.
    bool compileCollision(int total);

    // Set while exitClicked ends the event loop, which closes this window.
    bool quitting = false;
    // Set while an exit waits for archive tools to stop their jobs.
    bool exitWaiting = false;
    // Set from an exit's first question until it ends the event loop. Its saves and rebuilds
    // let events through; another Exit or close then must neither ask nor end anything.
    bool exiting = false;

    struct Actions {
        QAction* resetView = nullptr;
        QAction* zoomIn = nullptr;
        QAction* zoomOut = nullptr;
        QAction* imageArchive = nullptr;
        QAction* bookmarksTool = nullptr;
        QAction* fullScreen = nullptr;
        QAction* newIDE = nullptr;
        QAction* newIPL = nullptr;
        QAction* save = nullptr;
        QAction* exit = nullptr;
        QAction* wireframe = nullptr;
        QAction* lighting2dfx = nullptr;
        QAction* bookmarksMenu = nullptr;
        QAction* about = nullptr;
        QAction* aboutSystem = nullptr;
        QAction* keyboard = nullptr;
        QMenu* definitionsMenu = nullptr;
        QMenu* placementsMenu = nullptr;
    } m_actions;
};
