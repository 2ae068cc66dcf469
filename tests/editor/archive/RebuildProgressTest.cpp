// The rebuild's progress as the user sees it, and cancelling it.
#include "ImgTestSupport.h"

#include "tests/fixtures/FeedbackRecorder.h"

using fixtures::ImgArchiveBuilder;

class RebuildProgressTest : public ImgTest, public ::testing::WithParamInterface<int> {};

// The user cancels at the first entry of the data pass.
TEST_P(RebuildProgressTest, CancelLeavesTheArchiveByteIdentical)
{
    ImgArchiveBuilder b(GetParam());
    for (int i = 0; i < 5; ++i)
        b.add(QString("e%1").arg(i), pattern(3000 + i, i));
    const QString base = writeArchive(b);
    CIMG img(base);
    ASSERT_TRUE(img.readDirectory());
    img.deleteFile("e0");
    // The bytes are taken after deleteFile and before the rebuild, so the comparison below covers
    // only what the cancelled rebuild does to the disk. A file that does not exist reads as empty
    // both times, which lets the same lines serve the archive version that has a single file.
    const QByteArray imgBefore = readAll(base + ".img"), dirBefore = readAll(base + ".dir");

    fixtures::FeedbackRecorder feedback;
    feedback.cancelWhen = [](const QString& label, int) { return label.startsWith("Rebuilding Archive"); };
    testing::internal::CaptureStderr();
    img.rebuild();
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(feedback.tasks.size(), 1u);
    const fixtures::FeedbackRecorder::Task& task = feedback.tasks[0];
    using Step = fixtures::FeedbackRecorder::Step;
    // Five entries less the deleted e0 make the 4 in every label. The directory pass runs through
    // 0 to 3, and the list ends at the first label cancelWhen matches.
    const std::vector<Step> expected = {{"", -1},
                                        {"Creating Directory: File 0 of 4", 0},
                                        {"Creating Directory: File 1 of 4", 1},
                                        {"Creating Directory: File 2 of 4", 2},
                                        {"Creating Directory: File 3 of 4", 3},
                                        {"Rebuilding Archive: File 0 of 4", 0}};
    EXPECT_EQ(task.steps, expected);
    EXPECT_EQ(task.maximum, 4);
    EXPECT_TRUE(task.ended) << "the window is removed";
    EXPECT_EQ(readAll(base + ".img"), imgBefore);
    EXPECT_EQ(readAll(base + ".dir"), dirBefore);
    EXPECT_TRUE(img.modified);
    EXPECT_EQ(img.entries.size(), 4);
    // Counting files shows that no half-written output stays behind: version 1 leaves its two
    // files, version 2 its one.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), GetParam() == 1 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, RebuildProgressTest, ::testing::Values(1, 2));
