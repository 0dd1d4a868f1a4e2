// Shared main for the window tests: a QApplication (offscreen unless the
// environment names another platform), private settings and data folders.
#include "tests/support/test_environment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir config;
    QTemporaryDir data;
    if (!kestrova::test::UsePrivateFolders(config, data)) return 2;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
