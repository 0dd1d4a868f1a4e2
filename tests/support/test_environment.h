// What every test program sets up before its tests: settings and data
// folders of its own, so tests never touch a user's files and can run in
// parallel.
#pragma once

#include <QTemporaryDir>

#include <cstdlib>

namespace kestrova::test {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at the two folders, which live
// as long as the program. False when either could not be made.
inline bool UsePrivateFolders(const QTemporaryDir& config, const QTemporaryDir& data)
{
    if (!config.isValid() || !data.isValid()) return false;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    return true;
}

}  // namespace kestrova::test
