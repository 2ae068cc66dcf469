// The application's progress window and message path, as the data layer drives them.
#include "editor/app/DialogFeedback.h"
#include "editor/app/ProgressDialog.h"
#include "editor/archive/CIMG.h"
#include "tests/fixtures/ImgArchiveBuilder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Installs a feedback of its own for one test, then puts the previous one back.
struct Installed {
    DialogFeedback feedback;
    // Members are initialised before the constructor body runs, so this still picks up the
    // feedback that was active before. The destructor body puts it back before the feedback member
    // is destroyed, so the installed pointer does not outlive its object.
    UserFeedback* previous = &UserFeedback::current();
    Installed() { UserFeedback::install(&feedback); }
    ~Installed() { UserFeedback::install(previous); }
};

// A file that cannot be opened reads as empty.
QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int visibleProgressWindows()
{
    // Hidden progress windows are left out, so a dialog that still exists but has been closed
    // counts as gone.
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<ProgressDialog*>(w) && w->isVisible() ? 1 : 0;
    return n;
}

} // namespace

TEST(ProgressDialogWindow, IsAFixedStayOnTopToolWindow)
{
    ProgressDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    // Qt::Tool is made of several bits, and testFlag is true only if all of them are set, so a
    // plain dialog would not pass.
    for (Qt::WindowType f : {Qt::Tool, Qt::WindowTitleHint, Qt::WindowMinimizeButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(f)) << int(f);
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(dialog.minimumSize(), QSize(300, 100));
    EXPECT_EQ(dialog.maximumSize(), QSize(300, 100));
    EXPECT_EQ(dialog.windowTitle(), "Kestrel v0.21b - Please Wait");
    EXPECT_FALSE(dialog.isModal());
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(300, 100));
}

TEST(DialogFeedback, ShowsTheTaskAndCloses)
{
    Installed app;
    // With no minimum interval a step updates the window at once, so the label and value can be
    // checked right after it.
    app.feedback.setMinimumInterval(0);
    {
        // The window lives as long as this object: the constructor opens it and the end of the
        // block closes it, which the checks after the block rely on.
        UserFeedback::Progress progress("Reading IDE Files...", 0, 4000);
        ProgressDialog* window = app.feedback.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->labelText(), "Reading IDE Files...");
        EXPECT_EQ(window->maximum(), 4000);
        // A result of true tells the task to carry on.
        EXPECT_TRUE(progress.step("Loading Placement Files - HILLS.IPL", 1714));
        EXPECT_EQ(window->labelText(), "Loading Placement Files - HILLS.IPL");
        EXPECT_EQ(window->value(), 1714);
    }
    EXPECT_EQ(app.feedback.window(), nullptr);
    EXPECT_EQ(visibleProgressWindows(), 0);
}

// Thousands of steps in a short task: the window is repainted a few times a second, not at
// every step, and the last label still shows once the interval has passed.
TEST(DialogFeedback, RepaintsByTimeNotByStep)
{
    Installed app;
    app.feedback.setMinimumInterval(50);
    UserFeedback::Progress progress("start", 0, 100000);
    ProgressDialog* window = app.feedback.window();
    ASSERT_NE(window, nullptr);
    int changes = 0;
    // Label changes stand in for repaints. Counting starts from "start", the text given when the
    // task began.
    QString shown = window->labelText();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(progress.step(QString("step %1").arg(i), i));
        if (window->labelText() != shown) {
            shown = window->labelText();
            ++changes;
        }
    }
    const qint64 elapsed = clock.elapsed();
    // The limit follows the measured time, so a slow machine is allowed more updates. If the loop
    // takes 200 ms, at most 200 / 50 + 2 = 6 changes may be seen for 100000 steps.
    EXPECT_LE(changes, elapsed / 50 + 2);
    // Sleeping 60 ms outlasts the 50 ms interval, so the next step has to reach the window.
    QThread::msleep(60);
    EXPECT_TRUE(progress.step("last", 100000));
    EXPECT_EQ(window->labelText(), "last");
}

// The user presses Cancel in the rebuild's window: the rebuild stops and the archive keeps its
// bytes.
TEST(DialogFeedback, CancelInTheRebuildWindowKeepsTheArchive)
{
    Installed app;
    app.feedback.setMinimumInterval(0);
    QTemporaryDir dir;
    fixtures::ImgArchiveBuilder b(2);
    // Each entry gets its own size and fill letter, so moved or overwritten data would show up in
    // the byte comparison.
    for (int i = 0; i < 5; ++i)
        b.add(QString("e%1").arg(i), QByteArray(3000 + i, char('a' + i)));
    const QString base = dir.path() + "/test";
    ASSERT_TRUE(b.write(base));
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    // The deletion gives the rebuild something to do and leaves four entries, the "of 4" in the
    // labels below.
    img.deleteFile("e0");
    const QByteArray before = readAll(base + ".img");

    QStringList labels;
    // The hook runs inside the rebuild and records each label while the window is open. It returns
    // true throughout, so the button press is the only thing here that can stop the rebuild.
    CIMG::setRebuildHook([&](CIMG::RebuildStep s, int) {
        ProgressDialog* window = app.feedback.window();
        if (s != CIMG::RebuildStep::Progress || !window)
            return true;
        labels << window->labelText();
        if (window->labelText().startsWith("Rebuilding Archive")) {
            if (auto* cancel = window->findChild<QPushButton*>())
                cancel->click();
        }
        return true;
    });
    testing::internal::CaptureStderr();
    img.rebuild();
    testing::internal::GetCapturedStderr();
    // The hook refers to local variables of this test, so it is cleared before they go out of
    // scope.
    CIMG::setRebuildHook({});

    EXPECT_EQ(labels.value(0), "Creating Directory: File 0 of 4");
    EXPECT_EQ(labels.value(4), "Rebuilding Archive: File 0 of 4");
    // Four directory labels come first, at indexes 0 to 3. Cancel is pressed at index 4, the first
    // rebuilding label, and one more step is recorded before the rebuild stops: 4 + 1 + 1 = 6.
    EXPECT_EQ(labels.size(), 6); // the press is seen at the next step
    EXPECT_EQ(readAll(base + ".img"), before);
    // The deletion stays in memory although the archive on disk was not rewritten.
    EXPECT_EQ(img.entries.size(), 4);
    // The archive is the only file left, so the cancelled rebuild leaves no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(visibleProgressWindows(), 0);
}

TEST(DialogFeedback, AStepKeepsTheTasksOpenGLContextCurrent)
{
    Installed installed;
    installed.feedback.setMinimumInterval(0);
    QOpenGLWidget task;
    QOpenGLWidget other;
    // Both widgets have to be on screen first, so that each has an OpenGL context and the second
    // really paints when asked to.
    for (QOpenGLWidget* w : {&task, &other}) {
        w->resize(64, 64);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    UserFeedback::Progress progress("Rendering", 0, 10);
    // Made current after the progress window has opened, so the context checked below can be
    // disturbed only by the step itself.
    task.makeCurrent();
    QOpenGLContext* mine = QOpenGLContext::currentContext();
    ASSERT_NE(mine, nullptr);
    other.update(); // paints while the step lets the event loop run
    EXPECT_TRUE(progress.step("Rendering", 1));
    // Painting the other widget makes that widget's context current, so step has to bring this one
    // back or the task would go on drawing into the wrong context.
    EXPECT_EQ(QOpenGLContext::currentContext(), mine);
    task.doneCurrent();
}
