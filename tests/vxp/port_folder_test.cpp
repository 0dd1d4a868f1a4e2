// The port folder is trusted only when nobody but its user (and root) can
// change it: otherwise another user could publish a port that the console
// would send its commands and keys to.
#include "vxp/port_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vxp {
namespace {

namespace fs = std::filesystem;

// Owner given to folders in the root-only test; the refusals there must name it as "uid 65534".
constexpr uid_t kOtherUser = 65534;

// Every case builds its folders under a fresh QTemporaryDir, which is removed with the fixture, so
// cases never share folders.
class PortFolderTest : public ::testing::Test {
public:
    std::string base() const { return dir_.path().toStdString(); }

    // A folder under the base with `mode`, made whatever the umask.
    std::string folder(const std::string& name, mode_t mode)
    {
        const std::string path = base() + "/" + name;
        // Missing parents are created too, with modes left to the umask; only the last folder gets
        // `mode` below.
        fs::create_directories(path);
        // chmod after creating, because the mode given to mkdir is reduced by the umask and 0777
        // could otherwise never be made.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat st{};
        // lstat, so a symbolic link reports its own mode and not its target's.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // Keeps the permission, setuid, setgid and sticky bits, so a sticky 01777 folder comes
        // back as 01777 without the file type.
        return st.st_mode & 07777;
    }

    QTemporaryDir dir_;
};

TEST_F(PortFolderTest, OnlyAFolderNobodyElseCanChangeIsUsed)
{
    const struct {
        const char* name;
        std::function<std::string(PortFolderTest&)> make;
        // Otherwise a fragment that must appear in the refusal text.
        const char* refusal;  // nullptr: the folder is used
    } cases[] = {
        {"private", [](PortFolderTest& t) { return t.folder("a/ports", 0700); }, nullptr},
        {"readable by others", [](PortFolderTest& t) { return t.folder("b/ports", 0755); }, nullptr},
        {"group can write", [](PortFolderTest& t) { return t.folder("c/ports", 0770); },
         "other users can write in it (mode 0770)"},
        {"everyone can write", [](PortFolderTest& t) { return t.folder("d/ports", 0777); },
         "other users can write in it (mode 0777)"},
        {"symlink to a private folder",
         [](PortFolderTest& t) {
             const std::string target = t.folder("e/real", 0700);
             // The link's target is private, so the only reason left to refuse is the link itself.
             fs::create_directory_symlink(target, t.base() + "/e/ports");
             return t.base() + "/e/ports";
         },
         "it is a symbolic link"},
        {"a file", [](PortFolderTest& t) {
             t.folder("f", 0700);
             // Opening with "w" and closing at once leaves an empty regular file where the folder
             // should be.
             std::fclose(std::fopen((t.base() + "/f/ports").c_str(), "w"));
             return t.base() + "/f/ports";
         },
         "it is not a folder"},
        {"inside a folder everyone can write",
         [](PortFolderTest& t) {
             const std::string path = t.folder("g/open/ports", 0700);
             ::chmod((t.base() + "/g/open").c_str(), 0777);
             return path;
         },
         "/g/open above it can be changed by other users"},
        {"inside a sticky folder everyone can write (as /tmp)",
         [](PortFolderTest& t) {
             const std::string path = t.folder("h/tmp/ports", 0700);
             ::chmod((t.base() + "/h/tmp").c_str(), 01777);
             return path;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(*this);
        // Starting from true shows that checkPortFolder clears the flag for a path that exists.
        bool missing = true;
        const auto problem = checkPortFolder(path, &missing);
        EXPECT_FALSE(missing);
        if (!c.refusal) {
            EXPECT_EQ(problem, std::nullopt) << *problem;
            continue;
        }
        // An ASSERT returns from the whole test, so a case failing here stops the cases after it.
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("The port folder " + path + " is not used: "), std::string::npos)
            << *problem;
        EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
        // The console lists nothing from such a folder, and says why.
        std::error_code ec;  // a file cannot hold one; its case is listed all the same
        // The error_code overload does not throw where the path is a plain file, so the listing
        // below still runs.
        fs::create_symlink("/dev/null", path + "/COM5.ftdi_sio", ec);
        std::string why;
        EXPECT_TRUE(publishedPorts(path, &why).empty());
        // publishedPorts reports the same refusal text as checkPortFolder.
        EXPECT_EQ(why, *problem);
    }
}

TEST_F(PortFolderTest, AFolderOfAnotherUserIsRefusedAndSoIsOneInsideIt)
{
    // Giving a folder to another uid with chown needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string theirs = folder("theirs/ports", 0700);
    // The mode stays 0700, so ownership is the only reason left for refusing it.
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const auto problem = checkPortFolder(theirs);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("it belongs to another user (uid 65534)"), std::string::npos) << *problem;

    const std::string mine = folder("their-home/ports", 0700);
    // Here the port folder is ours, but its parent belongs to another user.
    ASSERT_EQ(::chown((base() + "/their-home").c_str(), kOtherUser, kOtherUser), 0);
    const auto above = checkPortFolder(mine);
    ASSERT_TRUE(above);
    EXPECT_NE(above->find("/their-home above it can be changed by another user"), std::string::npos)
        << *above;
}

TEST_F(PortFolderTest, AMissingFolderHasNoPortsAndNoComplaint)
{
    const std::string path = base() + "/none/ports";
    bool missing = false;
    // A missing folder is still reported as a problem, but the flag tells it apart from a refused
    // one.
    EXPECT_TRUE(checkPortFolder(path, &missing));
    EXPECT_TRUE(missing);
    std::string why;
    EXPECT_TRUE(publishedPorts(path, &why).empty());
    // Unlike a refused folder, a missing one leaves `why` empty.
    EXPECT_EQ(why, "");
}

TEST_F(PortFolderTest, MakingTheFolderCreatesEveryMissingPartPrivate)
{
    const mode_t old = ::umask(0);  // 0700 must not depend on the caller's umask
    const std::string path = base() + "/kestrova-1000/ports";
    std::string error;
    const bool made = makePortFolder(path, error);
    ::umask(old);
    ASSERT_TRUE(made) << error;
    // The missing parent is made private as well, not only the port folder.
    EXPECT_EQ(modeOf(base() + "/kestrova-1000"), 0700u);
    EXPECT_EQ(modeOf(path), 0700u);
    // Made once, it is used as it is.
    EXPECT_TRUE(makePortFolder(path, error)) << error;
}

TEST_F(PortFolderTest, MakingTheFolderRefusesWhatSomeoneElsePreparedAndCreatesNothingThere)
{
    // Someone made the fallback's parent before this user did, open to all.
    const std::string planted = folder("kestrova-1000", 0777);
    std::string error;
    EXPECT_FALSE(makePortFolder(planted + "/ports", error));
    EXPECT_NE(error.find(planted + " it would be created in can be changed by other users"),
              std::string::npos)
        << error;
    // The refusal comes before anything is created inside the planted parent.
    EXPECT_FALSE(fs::exists(planted + "/ports"));

    // The same parent as a symlink to a folder of theirs.
    const std::string target = folder("elsewhere", 0700);
    fs::create_directory_symlink(target, base() + "/kestrova-1001");
    // The link itself is passed as the folder to make, and it is refused without following it.
    EXPECT_FALSE(makePortFolder(base() + "/kestrova-1001", error));
    EXPECT_NE(error.find("it is a symbolic link"), std::string::npos) << error;

    // An existing port folder others can write is refused, not repaired.
    const std::string open = folder("kestrova-1002/ports", 0777);
    EXPECT_FALSE(makePortFolder(open, error));
    EXPECT_NE(error.find("other users can write in it (mode 0777)"), std::string::npos) << error;
    // The mode is left at 0777: an existing folder is not changed.
    EXPECT_EQ(modeOf(open), 0777u);
}

TEST_F(PortFolderTest, PortsAreListedFromATrustedFolderByNumber)
{
    const std::string path = folder("ok/ports", 0700);
    // Every link points to /dev/null; only the names decide what is listed.
    fs::create_symlink("/dev/null", path + "/COM12.ftdi_sio");
    fs::create_symlink("/dev/null", path + "/COM3.cdc_acm");
    fs::create_symlink("/dev/null", path + "/COM0.cdc_acm");   // no such number
    fs::create_symlink("/dev/null", path + "/COM256.cdc_acm");  // a byte cannot hold it
    // Not named as COM<number>.<driver>, so it is skipped.
    fs::create_symlink("/dev/null", path + "/notes.txt");
    std::string why;
    const auto ports = publishedPorts(path, &why);
    EXPECT_EQ(why, "");
    ASSERT_EQ(ports.size(), 2u);
    // Ordered by number, so COM3 comes before COM12 although "COM12" sorts first as text.
    EXPECT_EQ(ports[0].number, 3);
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].linkPath, path + "/COM3.cdc_acm");
    EXPECT_EQ(ports[1].number, 12);
    EXPECT_EQ(ports[1].driver, "ftdi_sio");
}

}  // namespace
}  // namespace vxp
