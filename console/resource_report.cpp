/*
 * Builds the report for a resource check. CheckResources records the definition file and the
 * manual in the given folder only when each exists as a regular file, and draws every built-in
 * icon once at 24 by 24. complete judges that report, and PrintResourceReport writes it out as
 * text lines.
 */
#include "console/resource_report.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

namespace kestrova::console {

namespace {

// Returns the path unchanged when it names an existing regular file, else empty; a directory of
// that name counts as missing.
std::string existingFile(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).isFile() ? path : std::string();
}

}  // namespace

bool ResourceReport::complete() const
{
    // An empty icon list also fails, so a build without icons is never complete.
    if (definitionFile.empty() || icons.empty()) return false;
    for (const IconCheck& icon : icons)
        if (!icon.drawn) return false;
    return true;
}

std::string ManualFile(const std::string& resourceFolder)
{
    return existingFile(resourceFolder + "/manual/index.html");
}

ResourceReport CheckResources(const std::string& resourceFolder)
{
    ResourceReport report;
    report.folder = resourceFolder;
    report.definitionFile = existingFile(resourceFolder + "/vxpCommand.cfg");
    report.manual = ManualFile(resourceFolder);
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& name : icons.entryList(QDir::Files, QDir::Name)) {
        const QPixmap pixmap = QIcon(icons.filePath(name)).pixmap(24, 24);
        report.icons.push_back({name.toStdString(), !pixmap.isNull()});
    }
    return report;
}

void PrintResourceReport(const ResourceReport& report, std::ostream& out)
{
    auto orNone = [](const std::string& path) { return path.empty() ? "none" : path; };
    out << "resources: " << report.folder << "\n"
        << "definitions: " << orNone(report.definitionFile) << "\n"
        << "manual: " << orNone(report.manual) << "\n";
    for (const IconCheck& icon : report.icons)
        out << "icon: " << icon.name << (icon.drawn ? " drawn" : " not drawn") << "\n";
    if (report.icons.empty()) out << "icon: none built in\n";
}

}  // namespace kestrova::console
