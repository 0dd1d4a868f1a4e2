// The console's resource check: what it finds in a resource folder laid out
// as an installed share/kestrova, and that every built-in icon draws.
#include "console/resource_report.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrova::console {
namespace {

namespace fs = std::filesystem;

// Each test builds a fake installed resource folder inside its own temporary directory; folder()
// is the share/kestrova path below it.
class ResourceReportTest : public ::testing::Test {
protected:
    std::string folder() const { return dir_.path().toStdString() + "/share/kestrova"; }
    // Parent directories are created first. The file's contents don't matter; only whether it
    // exists is checked.
    void addFile(const std::string& relative)
    {
        const fs::path path = folder() + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x\n";
    }

private:
    QTemporaryDir dir_;
};

TEST_F(ResourceReportTest, FindsTheDefinitionFileAndTheManualWhereTheyAre)
{
    struct Case {
        bool definitions;
        bool manual;
    };
    // All four combinations of definition file and manual are tried, and the folder is wiped and
    // recreated before each one.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.definitions) addFile("vxpCommand.cfg");
        if (c.manual) addFile("manual/index.html");
        const ResourceReport report = CheckResources(folder());
        SCOPED_TRACE(testing::Message() << "definitions " << c.definitions << " manual " << c.manual);
        EXPECT_EQ(report.folder, folder());
        EXPECT_EQ(report.definitionFile, c.definitions ? folder() + "/vxpCommand.cfg" : "");
        EXPECT_EQ(report.manual, c.manual ? folder() + "/manual/index.html" : "");
        // ManualFile must report the same path as the report's manual field, empty when there is
        // none.
        EXPECT_EQ(ManualFile(folder()), report.manual);
        // Without its definition file the installation is incomplete; without
        // a manual it is not (Help says there is none).
        EXPECT_EQ(report.complete(), c.definitions);
    }
}

TEST_F(ResourceReportTest, AManualFolderWithoutItsStartPageIsNoManual)
{
    // Only a regular file named index.html counts. A directory with that name yields "", even when
    // the manual folder holds other content.
    fs::create_directories(folder() + "/manual/index.html");  // a folder, not a file
    addFile("manual/images/window.png");
    EXPECT_EQ(ManualFile(folder()), "");
}

TEST_F(ResourceReportTest, EveryBuiltInIconDraws)
{
    // The icons checked are built-in, not files in the folder, so adding just the definition file
    // is enough for complete() to be true once every icon draws.
    addFile("vxpCommand.cfg");
    const ResourceReport report = CheckResources(folder());
    std::vector<std::string> names;
    for (const IconCheck& icon : report.icons) {
        names.push_back(icon.name);
        EXPECT_TRUE(icon.drawn) << icon.name;
    }
    // The ones the main window shows, among them the application's own.
    for (const char* used : {"kestrova.svg", "start-system.svg", "run.svg", "halt.svg",
                             "kord-lock.svg", "kord-unlock.svg"})
        EXPECT_NE(std::find(names.begin(), names.end(), used), names.end()) << used;
    EXPECT_TRUE(report.complete());
}

TEST(ResourceReportPrint, OneLinePerFileAndIconWithNoneForWhatIsMissing)
{
    ResourceReport report;
    report.folder = "/opt/k/share/kestrova";
    report.definitionFile = "/opt/k/share/kestrova/vxpCommand.cfg";
    // Printing needs no filesystem. An empty manual prints "none", and one icon that was not drawn
    // makes the report incomplete.
    report.icons = {{"halt.svg", true}, {"run.svg", false}};
    std::ostringstream out;
    PrintResourceReport(report, out);
    EXPECT_EQ(out.str(),
              "resources: /opt/k/share/kestrova\n"
              "definitions: /opt/k/share/kestrova/vxpCommand.cfg\n"
              "manual: none\n"
              "icon: halt.svg drawn\n"
              "icon: run.svg not drawn\n");
    EXPECT_FALSE(report.complete());
    report.icons.clear();
    // An empty icon list is not complete either, even with a definition file present.
    EXPECT_FALSE(report.complete());
}

}  // namespace
}  // namespace kestrova::console
