// Shared main for every test executable: a QCoreApplication exists so that
// event loops and timers work, and the settings folder is private to the run.
#include "tests/support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir config;
    QTemporaryDir data;
    if (!kestrova::test::UsePrivateFolders(config, data)) return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
