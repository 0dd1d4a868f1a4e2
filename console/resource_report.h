// Where the console finds its read-only files, for `kestrova --check-resources`:
// a quick look at an installed tree (or a build) without opening a window.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kestrova::console {

struct IconCheck {
    std::string name;  // file name under ":/icons/", e.g. "kord-lock.svg"
    bool drawn = false;
};

struct ResourceReport {
    std::string folder;          // the resource folder looked in
    std::string definitionFile;  // folder/vxpCommand.cfg; empty when missing
    std::string manual;          // folder/manual/index.html; empty when there is none
    // The images built into the program, each drawn once: an SVG that does
    // not draw means the Qt SVG plugins are missing from the installation.
    std::vector<IconCheck> icons;

    // The definition file is there and every built-in icon draws. The manual
    // may be missing: Help then says there is none.
    bool complete() const;
};

// The manual's start page in a resource folder, or empty when there is none.
std::string ManualFile(const std::string& resourceFolder);

// Looks in `resourceFolder` and draws the built-in icons (needs a
// QGuiApplication).
ResourceReport CheckResources(const std::string& resourceFolder);

// One "key: value" line each: resources, definitions, manual ("none" when
// missing), then "icon: NAME drawn|not drawn" per icon.
void PrintResourceReport(const ResourceReport& report, std::ostream& out);

}  // namespace kestrova::console
