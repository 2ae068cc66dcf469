/*
 * Checks the rebuild's progress window, first alone and then while a real archive is being
 * rebuilt. The rebuild test writes a small archive, deletes one entry in memory and installs a
 * hook that the rebuild calls as it goes. From inside that hook it finds the visible window,
 * records its label and presses its button, then compares the archive with the bytes read
 * beforehand. The tests need widgets, so main creates a QApplication before running them.
 */
#include "ImgTestSupport.h"

#include "editor/app/ProgressDialog.h"
#include "editor/platform/GLSetup.h"

#include <QApplication>
#include <QPushButton>


using fixtures::ImgArchiveBuilder;

TEST(ProgressDialogWindow, IsAFixedStayOnTopToolWindow)
{
    ProgressDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    for (Qt::WindowType f : {Qt::Tool, Qt::WindowTitleHint, Qt::WindowMinimizeButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(f)) << int(f);
    EXPECT_EQ(dialog.minimumSize(), QSize(300, 100));
    EXPECT_EQ(dialog.maximumSize(), QSize(300, 100));
    EXPECT_EQ(dialog.windowTitle(), "Kestrel v0.21b - Please Wait");
    EXPECT_FALSE(dialog.isModal());
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(300, 100));
}

class RebuildWindowTest : public ImgTest, public ::testing::WithParamInterface<int> {};

// The user presses Cancel in the rebuild's own window at an entry of the data pass.
TEST_P(RebuildWindowTest, CancelInTheWindowLeavesTheArchiveByteIdentical)
{
    ImgArchiveBuilder b(GetParam());
    for (int i = 0; i < 5; ++i)
        b.add(QString("e%1").arg(i), pattern(3000 + i, i));
    const QString base = writeArchive(b);
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    img.deleteFile("e0");
    const QByteArray imgBefore = readAll(base + ".img"), dirBefore = readAll(base + ".dir");

    QStringList labels;
    // The hook answers true at every point, so only the click can stop the rebuild. It refers to
    // locals of this test and is set through a static call, so it must be replaced by an empty one
    // before they go out of scope.
    CIMG::setRebuildHook([&](CIMG::RebuildStep s, int index) {
        if (s != CIMG::RebuildStep::Progress)
            return true;
        ProgressDialog* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->isVisible())
                window = p;
        if (!window)
            return true;
        labels << window->labelText();
        // Four entries remain after the deletion, so indices 0 to 3 belong to the directory pass.
        if (index == 4) { // first entry of the data pass
            auto* cancel = window->findChild<QPushButton*>();
            if (cancel)
                cancel->click();
        }
        return true;
    });
    testing::internal::CaptureStderr();
    img.rebuild();
    testing::internal::GetCapturedStderr();
    CIMG::setRebuildHook({});

    EXPECT_EQ(labels.value(0), "Creating Directory: File 0 of 4");
    EXPECT_EQ(labels.value(4), "Rebuilding Archive: File 0 of 4");
    EXPECT_EQ(labels.size(), 5);
    EXPECT_EQ(readAll(base + ".img"), imgBefore);
    EXPECT_EQ(readAll(base + ".dir"), dirBefore);
    EXPECT_TRUE(img.modified);
    EXPECT_EQ(img.entries.size(), 4);
    // Version 1 is an .img and .dir pair, version 2 a single file; one more would be a leftover of
    // the cancelled rebuild.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), GetParam() == 1 ? 2 : 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ProgressDialog*>(w), nullptr) << "the window is removed";
}

INSTANTIATE_TEST_SUITE_P(BothVersions, RebuildWindowTest, ::testing::Values(1, 2));

int main(int argc, char** argv)
{
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
