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
    return RUN_ALL_TESTS();
}
