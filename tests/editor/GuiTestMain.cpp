#include "editor/app/DialogFeedback.h"
#include "editor/platform/GLSetup.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    platform::setupOpenGLDefaults();
    QApplication app(argc, argv);
    // The user is reached as in the program: progress windows and message boxes.
    DialogFeedback feedback;
    UserFeedback::install(&feedback);
    const int result = RUN_ALL_TESTS();
    UserFeedback::install(nullptr);
    return result;
}
