// Where the console's files live on a Linux desktop.
//
// Writable per-user files (the comms log, the data folder) go under the XDG
// data folder, the settings under the XDG config folder, and read-only files
// that ship with the program (the raw command definitions, the manual, the
// KORD lock icons) come from the resource folder.
#pragma once

#include <string>

namespace kestrova {

// $XDG_DATA_HOME/Kestrova, or ~/.local/share/Kestrova when XDG_DATA_HOME is
// unset or not an absolute path. Created (with its parents) on every call
// when missing; a folder that cannot be created is still returned, and the
// files opened in it then fail where they are opened.
std::string dataFolder();

// $XDG_CONFIG_HOME/Kestrova, or ~/.config/Kestrova. Not created here: the
// settings store creates it on its first save, so reading settings never
// leaves an empty folder behind.
std::string configFolder();

// The folder that holds the running program (the target of /proc/self/exe).
std::string programFolder();

// The read-only resources: share/kestrova beside the program's folder
// (<prefix>/bin/../share/kestrova) in an installed tree, else the source
// tree's resources/ folder, so a program run from its build folder finds them.
std::string resourceFolder();
// The same rule for a given program folder.
std::string resourceFolderFor(const std::string& programFolder);

// The comms log's file when no CVLOGPATH is stored: dataFolder()/CVLOG.cvl.
std::string defaultCommsLogPath();

}  // namespace kestrova
