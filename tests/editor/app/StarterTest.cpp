// The start-up sequence: the chooser after ~200 ms, then the end of the program or the main window.
#include "AppTestSupport.h"
#include "editor/app/InstallationsFile.h"
#include "editor/app/Intro.h"
#include "editor/app/MainWindow.h"
#include "editor/app/Starter.h"
#include "editor/data/CGameData.h"
#include "tests/fixtures/FeedbackRecorder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QFile>
#include <QProcess>
#include <QTreeWidget>
#include <QPushButton>
#include <QTest>

using apptest::WorkingFolder;

namespace {

// Runs the event loop as main does, with a guard against a start-up that never ends; the
// loop's exit code (99 when the guard fired).
int runEventLoop()
{
    // The guard is a local, so returning from this function destroys it and its 20 s timeout
    // cannot end the loop of a later test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    return QCoreApplication::exec();
}

// Hidden windows count too, so an empty result means that no main window exists at all, not merely
// that none is shown. The pointers are plain ones and dangle once closeEverything has run.
QList<MainWindow*> mainWindows()
{
    QList<MainWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<MainWindow*>(w))
            found << m;
    return found;
}

// The windows start-up left behind (the program keeps them until it ends).
void closeEverything()
{
    // Deleting one window may take another in the list with it. QPointer turns null when that
    // happens, and deleting null does nothing, so no window is deleted twice.
    QList<QPointer<QWidget>> windows;
    // The widgets are collected first and deleted afterwards, because deleting them changes what
    // topLevelWidgets() reports. A top-level widget with a parent is left out, since its parent
    // deletes it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows << w;
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

} // namespace

TEST(StarterTest, ChooserAppearsAfterAboutTwoHundredMsAndCancelEndsTheProgram)
{
    WorkingFolder wf;
    QElapsedTimer clock;
    // Stays at -1 if the chooser never appears, which then fails the lower bound below.
    qint64 shownAfter = -1;
    // The handler is set up before the loop runs, because the test itself is stuck inside exec()
    // while the chooser is open.
    apptest::whenModal<Intro>([&](Intro* intro) {
        shownAfter = clock.elapsed();
        intro->reject();
    });
    clock.start();
    Starter starter;
    EXPECT_EQ(runEventLoop(), 0);
    // The bounds leave 10 ms of slack below the nominal 200 ms and plenty above it for a slow
    // machine. The clock starts before Starter is constructed, so its constructor counts as well.
    EXPECT_GE(shownAfter, 190);
    EXPECT_LT(shownAfter, 5000);
    EXPECT_TRUE(mainWindows().isEmpty());
    EXPECT_FALSE(starter.intro->isVisible());
    closeEverything();
}

TEST(StarterTest, AFailedLoadEndsTheProgramWithoutAMainWindow)
{
    WorkingFolder wf;
    const QString game = apptest::writeGame(wf.path("sa"), 3);
    wf.write("Kestrel.ini", InstallationsFile::serialize({{game, "SA"}}, 0));
    // Has to exist before the load runs, so that the error is recorded and can be compared below.
    fixtures::FeedbackRecorder feedback;
    apptest::whenModal<Intro>([&](Intro* intro) {
        ASSERT_TRUE(intro->okButton->isEnabled());
        // The dat file goes after the probe found it: the load cannot read it.
        QFile::remove(game + "/data/gta.dat");
        QTest::mouseClick(intro->okButton, Qt::LeftButton);
    });
    Starter starter;
    // A failed load also ends with exit code 0, so the failure shows only in the missing main
    // window and the one recorded notice.
    EXPECT_EQ(runEventLoop(), 0);
    EXPECT_TRUE(mainWindows().isEmpty());
    EXPECT_EQ(feedback.notices, QStringList{"Error|Could not find gta3.dat file"});
    closeEverything();
}

TEST(StarterTest, ASuccessfulLoadShowsTheMainWindowMaximised)
{
    WorkingFolder wf;
    const QString game = apptest::writeGame(wf.path("vc"), 2);
    wf.write("Kestrel.ini", InstallationsFile::serialize({{game, "VC"}}, 0));
    apptest::whenModal<Intro>([](Intro* intro) { QTest::mouseClick(intro->okButton, Qt::LeftButton); });
    // After a successful load the program would go on running, so this timer looks every 20 ms for
    // a visible main window and ends the loop with 0. If none comes, the guard ends it with 99.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (!mainWindows().isEmpty() && mainWindows().first()->isVisible())
            QCoreApplication::exit(0);
    });
    watch.start(20);
    Starter starter;
    EXPECT_EQ(runEventLoop(), 0);
    // Must stop the test on failure: first() on an empty list is not allowed.
    ASSERT_EQ(mainWindows().size(), 1);
    MainWindow* window = mainWindows().first();
    EXPECT_TRUE(window->isMaximized() || window->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(window->gameData->gameKind, 2);
    EXPECT_EQ(window->gameData->rootFolder, game);
    EXPECT_FALSE(starter.intro->isVisible());
    // OK wrote the list back.
    EXPECT_EQ(InstallationsFile::read().rows.size(), 1);
    closeEverything();
}

TEST(StarterTest, TheSampleRunListsTheGeneratedSampleAsTheDefault)
{
    WorkingFolder wf;
    // Deduction turns the string literals into const char*, so the three pairs have the same type,
    // as the braced list requires. The games land in sample/gta3, sample/vc and sample/sa.
    for (const auto& [name, kind] : {std::pair{"gta3", 1}, std::pair{"vc", 2}, std::pair{"sa", 3}})
        apptest::writeGame(wf.path("sample/") + name, kind);
    QProcess script;
    // The real script from the source tree writes the list, so its output format is tested
    // together with the code that reads it.
    script.start("bash", {QStringLiteral(KESTREL_SOURCE_DIR "/scripts/write-sample-list.sh"), wf.path("sample"),
                          wf.path("Kestrel.ini")});
    ASSERT_TRUE(script.waitForFinished(20000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();

    // The chooser is opened directly, without Starter or its delay, and only after the script has
    // written the list.
    Intro intro;
    intro.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&intro));
    ASSERT_EQ(intro.installList->topLevelItemCount(), 3);
    // Nothing was clicked, so the current row is the chooser's own choice; the kind and root
    // folder checked below must belong to that same row.
    EXPECT_EQ(intro.installList->currentItem()->text(1), "Sample San Andreas");
    EXPECT_TRUE(intro.okButton->isEnabled());
    EXPECT_EQ(intro.gameKind, 3);
    EXPECT_EQ(intro.rootFolder, wf.path("sample/sa"));
    intro.grab().save(apptest::screenshotPath("installation_chooser.png"));
}

// The sample run starts the bot only once the editor is closed; it says so before the editor
// opens, in one line.
TEST(StarterTest, TheSampleRunSaysTheBotComesAfterTheEditor)
{
    QFile script(QStringLiteral(KESTREL_SOURCE_DIR "/scripts/run-sample.sh"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(script.readAll()).split('\n');
    // Each index stays at -1 until its line is found, and only the first match is kept. The script
    // is read as text and not run.
    qsizetype opens = -1, bot = -1, told = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (opens < 0 && line.contains("editor/app/kestrel"))
            opens = i;
        // The space after the name limits the match to a line where something follows the command,
        // such as an argument.
        if (bot < 0 && line.contains("npc/vanta-npc "))
            bot = i;
        if (told < 0 && line.startsWith("echo") && line.contains("vanta-npc") && line.contains("close"))
            told = i;
    }
    ASSERT_GE(opens, 0);
    // Also fails when the bot's line is missing, since -1 cannot be greater than an index of 0 or
    // more.
    ASSERT_GT(bot, opens);
    ASSERT_GE(told, 0) << "no line tells the user when the bot runs";
    EXPECT_LT(told, opens);
}
