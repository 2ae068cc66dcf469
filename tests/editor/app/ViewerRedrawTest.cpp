// Every viewer, opened from each window that opens it and closed again, leaves the other windows
// drawing: after a click on another page of the panel, the screen shows that page. The pixels
// are read back from the screen, since the fault is a window whose surface is no longer redrawn
// while its widgets go on changing.
#include "AppTestSupport.h"
#include "editor/app/MainWindow.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/definitions/CIDETree.h"
#include "editor/definitions/IDEView.h"
#include "editor/imgtool/CIMGTool.h"
#include "editor/imgtool/CIMGTree.h"
#include "editor/imgtool/CIMGTreeView.h"
#include "editor/placement/CFileTree.h"
#include "editor/placement/CIPLTree.h"
#include "editor/placement/CTree4.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

using apptest::PromptLog;
using apptest::WorkingFolder;

namespace {

// The share of the widget's pixels on the screen that match its window as its widgets paint
// it, parents' backgrounds included.
double shownShare(QWidget* page)
{
    QWidget* window = page->window();
    const QImage painted = window->grab(QRect(page->mapTo(window, QPoint(0, 0)), page->size()))
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    const QPoint at = page->mapToGlobal(QPoint(0, 0));
    const QImage screen = page->screen()
                              ->grabWindow(0, at.x(), at.y(), page->width(), page->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    if (screen.size() != painted.size() || painted.isNull())
        return 0;
    qint64 same = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            same += painted.pixel(x, y) == screen.pixel(x, y) ? 1 : 0;
    return double(same) / (qint64(painted.width()) * painted.height());
}

// The shown top-level window of that class, or null.
QWidget* shownWindow(const char* className)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(className))
            return w;
    return nullptr;
}

class ViewerRedrawTest : public testing::Test {
protected:
    void open()
    {
        root = apptest::writeGame(wf.path("game"), 3);
        data = std::make_unique<CGameData>(root, 3);
        ASSERT_TRUE(data->load());
        window = std::make_unique<MainWindow>(nullptr, data.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        data.reset();
    }

    // Runs `open`, which opens a viewer of class `className` (and may wait in its modal loop),
    // and closes the viewer once it is on screen and has drawn, with a screenshot of it. True when
// it was closed.
    bool openAndCloseViewer(const char* className, const std::function<void()>& open, const QString& shot)
    {
        bool closed = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* viewer = shownWindow(className);
            if (!viewer || !QTest::qWaitForWindowExposed(viewer))
                return;
            poll.stop();
            QTest::qWait(300);
            const QRect frame = viewer->geometry();
            viewer->screen()
                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .save(apptest::screenshotPath(shot));
            viewer->close();
            closed = true;
        });
        poll.start();
        open();
        const QDeadlineTimer deadline(10000);
        while (!closed && !deadline.hasExpired())
            QTest::qWait(20);
        QTest::qWait(100);
        return closed;
    }

    // Clicks the tab of `page`, waits up to 5 s for the screen to show it and says how much of
    // it the screen shows; the screenshot goes beside the test.
    double clickTabAndLook(QWidget* page, const QString& shot)
    {
        QTabBar* bar = window->tabs->tabBar();
        const int index = window->tabs->indexOf(page);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        EXPECT_EQ(window->tabs->currentWidget(), page) << "the click reached the tab bar";
        const double share = waitShown(page);
        window->screen()->grabWindow(0).save(apptest::screenshotPath(shot));
        return share;
    }
    // Waits up to 5 s for the screen to show `widget` as it paints itself; the share shown.
    static double waitShown(QWidget* widget)
    {
        double share = 0;
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QTest::qWait(50);
            share = shownShare(widget);
            if (share > kShown)
                break;
        }
        return share;
    }
    static constexpr double kShown = 0.99;

    WorkingFolder wf;
    PromptLog prompts;
    QString root;
    std::unique_ptr<CGameData> data;
    std::unique_ptr<MainWindow> window;
};

// The definition editor's texture, model and collision viewers, each opened and closed, then
// the editor cancelled.
TEST_F(ViewerRedrawTest, TheDefinitionEditorsViewersLeaveTheMainWindowDrawing)
{
    const struct {
        const char* action;
        const char* viewer;
    } cases[] = {{"txdAction", "TextureView"}, {"dffAction", "CDFFView"}, {"colAction", "CColView"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewer);
        open();
        window->tabs->setCurrentWidget(window->definitionPanel);
        // A definition whose dictionary lies in the archives ("generic" is read from the disk).
        qint32 objectID = -1;
        for (const CIDEFile* file : std::as_const(data->ideFiles))
            for (const CIDEObject& def : file->definitions)
                if (objectID < 0 && def.txdName.compare("generic", Qt::CaseInsensitive) != 0)
                    objectID = def.objectID;
        ASSERT_GE(objectID, 0);
        window->definitionPanel->showIDE(objectID);
        QPointer<IDEView> editor = window->definitionPanel->findChild<IDEView*>();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data()));
        QAction* action = editor->findChild<QAction*>(c.action);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(openAndCloseViewer(c.viewer, [action] { action->trigger(); },
                                       QString("viewer_open_editor_%1.png").arg(c.viewer)));
        // The editor draws on: its status bar shows a new message.
        editor->statusBar()->showMessage(QStringLiteral("Viewer closed"));
        EXPECT_GT(waitShown(editor->statusBar()), kShown) << "the editor draws on";
        QTest::mouseClick(editor->cancelButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!editor || !editor->isVisible(), 5000);
        EXPECT_GT(clickTabAndLook(window->placementPanel, QString("viewer_redraw_editor_%1.png").arg(c.viewer)),
                  kShown);
        window.reset();
        data.reset();
    }
}

// The placement panel's item chooser with its model preview, opened by "New" and cancelled.
TEST_F(ViewerRedrawTest, ThePlacementPanelsChooserLeavesTheMainWindowDrawing)
{
    open();
    CIPLTree* panel = window->placementPanel;
    window->tabs->setCurrentWidget(panel);
    const QModelIndex row = panel->fileModel->index(0, 1);
    QTest::mouseClick(panel->fileView->viewport(), Qt::LeftButton, {}, panel->fileView->visualRect(row).center());
    ASSERT_FALSE(panel->currentFile.isEmpty());
    ASSERT_TRUE(openAndCloseViewer(
        "CIDEChooser", [panel] { QTest::mouseClick(panel->newItemButton, Qt::LeftButton); },
        "viewer_open_placements_chooser.png"));
    EXPECT_GT(clickTabAndLook(window->definitionPanel, "viewer_redraw_placements_chooser.png"), kShown);
}

// The archive tool's previews of a model and of a texture dictionary: after each, the tool
// shows the next archive picked and, closed, leaves the main window drawing.
TEST_F(ViewerRedrawTest, TheArchiveToolsPreviewsLeaveEveryWindowDrawing)
{
    const struct {
        const char* extension;
        const char* viewer;
    } cases[] = {{".dff", "CDFFView"}, {".txd", "TextureView"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewer);
        open();
        for (QAction* a : window->findChildren<QAction*>())
            if (a->text() == "Image Archive")
                a->trigger();
        QPointer<CIMGTool> tool = qobject_cast<CIMGTool*>(shownWindow("CIMGTool"));
        ASSERT_TRUE(tool);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool.data()));
        auto pickArchive = [&](int index) {
            QTreeWidgetItem* item = tool->archiveList->topLevelItem(index);
            QTest::mouseClick(tool->archiveList->viewport(), Qt::LeftButton, {},
                              tool->archiveList->visualItemRect(item).center());
        };
        pickArchive(0);
        int entry = -1;
        for (int r = 0; r < tool->entryModel->rows.size() && entry < 0; ++r)
            if (tool->entryModel->rows[r].name.endsWith(c.extension)
                && !tool->entryModel->rows[r].name.startsWith("generic"))
                entry = r;
        ASSERT_GE(entry, 0);
        const QModelIndex index = tool->entryModel->index(entry, 0);
        QTest::mouseClick(tool->entryView->viewport(), Qt::LeftButton, {}, tool->entryView->visualRect(index).center());
        ASSERT_TRUE(openAndCloseViewer(c.viewer, [&] { tool->previewAction->trigger(); },
                                       QString("viewer_open_archive_%1.png").arg(c.viewer)));
        pickArchive(1);
        EXPECT_GT(waitShown(tool->entryView), kShown) << "the archive tool draws on";
        tool->close();
        EXPECT_GT(clickTabAndLook(window->placementPanel, QString("viewer_redraw_archive_%1.png").arg(c.viewer)),
                  kShown);
        window.reset();
        data.reset();
    }
}

} // namespace
