/*
 * Tests where the program's folders come from. The data and config folders follow XDG_DATA_HOME
 * and XDG_CONFIG_HOME, or fall back under HOME when these are unset, empty or relative. Only the
 * data folder is created on lookup. Resources come from an installed share folder or a fallback
 * named resources, and programFolder gives the running test's folder. ScopedEnv changes one
 * environment variable for a scope and restores it afterwards.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnv {
public:
    // Saves any current value before the change; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the saved value back, or unsets the variable if it had none before.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Copying is deleted, so each change is restored by one object only.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

class FoldersTest : public ::testing::Test {
protected:
    std::string root() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
};

TEST_F(FoldersTest, DataFolderFollowsXdgDataHomeAndIsCreated)
{
    const std::string xdg = root() + "/xdg/data";
    ScopedEnv env("XDG_DATA_HOME", xdg.c_str());
    EXPECT_EQ(dataFolder(), xdg + "/Kestrova");
    EXPECT_TRUE(fs::is_directory(xdg + "/Kestrova"));
    EXPECT_EQ(defaultCommsLogPath(), xdg + "/Kestrova/CVLOG.cvl");
}

// The variables are set inside the loop, so each case's ScopedEnv objects restore them before the
// next case begins.
TEST_F(FoldersTest, WithoutXdgVariablesTheHomeFoldersAreUsed)
{
    // A relative XDG value is invalid and ignored like an unset one.
    const struct {
        const char* value;
    } cases[] = {{nullptr}, {""}, {"relative/data"}};
    ScopedEnv home("HOME", root().c_str());
    for (const auto& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.value);
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(dataFolder(), root() + "/.local/share/Kestrova");
        EXPECT_TRUE(fs::is_directory(root() + "/.local/share/Kestrova"));
        EXPECT_EQ(configFolder(), root() + "/.config/Kestrova");
    }
}

TEST_F(FoldersTest, ConfigFolderFollowsXdgConfigHomeAndIsNotCreated)
{
    const std::string xdg = root() + "/xdg/config";
    ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
    EXPECT_EQ(configFolder(), xdg + "/Kestrova");
    EXPECT_FALSE(fs::exists(xdg));
}

// A bin folder with ../share/kestrova beside it resolves there. Otherwise, and for an empty path,
// the result is a folder named resources that is not the build's share folder.
TEST_F(FoldersTest, ResourcesComeFromTheInstalledShareFolderWhenThere)
{
    fs::create_directories(root() + "/usr/bin");
    fs::create_directories(root() + "/usr/share/kestrova");
    EXPECT_EQ(resourceFolderFor(root() + "/usr/bin"), root() + "/usr/share/kestrova");

    // A build folder has no share/kestrova beside it: the source tree's folder.
    fs::create_directories(root() + "/build/bin");
    const std::string fallback = resourceFolderFor(root() + "/build/bin");
    EXPECT_NE(fallback, root() + "/build/share/kestrova");
    EXPECT_FALSE(fallback.empty());
    EXPECT_EQ(fs::path(fallback).filename(), "resources");
    EXPECT_EQ(resourceFolderFor(""), fallback);
}

// The test binary is test_platform, so the folder found must contain it.
TEST(ProgramFolder, IsTheFolderOfTheRunningTest)
{
    const std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "test_platform"));
}

}  // namespace
}  // namespace kestrova
