/*
 * Checks SettingsStore, which keeps one INI-style file per application name in a folder and reads
 * text, integer and boolean values with caller-given defaults. Each fixture test starts from an
 * empty temporary folder whose "config" subfolder the store only creates on its first save.
 * Reading through a second store on the same folder checks what reached the file, not what one
 * store holds. The tests cover round trips of awkward texts and the case of sections and keys.
 * They also cover lenient number and boolean reading via numericValue, the owner-only file mode,
 * replacement of the whole file, and the mapping of application names to file names.
 */
#include "platform/settings.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApp = "Kestrova";

// A store in its own empty folder.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The store's folder lies one level below the temporary dir, so a test can see whether the
    // store created it.
    std::string folder() const { return dir_.path().toStdString() + "/config"; }

    // Replaces the application's file with `text`, as a person with an editor would.
    void handEdit(std::string_view application, const std::string& text)
    {
        fs::create_directories(folder());
        // Writes the file directly, bypassing the store, so the reader gets the text exactly as
        // typed.
        std::ofstream(store_.fileFor(application), std::ios::trunc) << text;
    }

    std::string fileText(std::string_view application) const
    {
        std::ifstream in(store_.fileFor(application));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps only the permission, setuid, setgid and sticky bits, and drops the file type bits.
        return st.st_mode & 07777;
    }

    QTemporaryDir dir_;
    // Declared after dir_, so folder() reads an initialised temporary directory.
    SettingsStore store_{folder()};
};

TEST_F(SettingsStoreTest, AbsentKeyGivesTheDefaultAndLeavesNoFile)
{
    // All four reads fall back to the caller's default, and none of them writes anything.
    EXPECT_EQ(store_.get(kApp, "Startup", "SEARCH_ADDRESSES", "200"), "200");
    EXPECT_EQ(store_.getInt(kApp, "Startup", "BNV_PR_LEVEL", 6), 6);
    EXPECT_TRUE(store_.getBool(kApp, "Startup", "FLOAT_VALUE_DISPLAY_ON", true));
    EXPECT_FALSE(store_.getBool(kApp, "Startup", "LOGENABLED", false));
    EXPECT_FALSE(fs::exists(folder())) << "reading must not create the folder";
}

TEST_F(SettingsStoreTest, SavedTextsReadBackUnchanged)
{
    // Texts that QSettings' INI form must quote or escape to keep them whole.
    const std::string values[] = {
        "0, 16",          "0,16",          "0-5, 16",       "",
        " padded  ",      "@Variant(x)",   "@",             "semi;colon",
        "quote\"d",       "#not a comment", "a=b",          "C:\\path\\CVLOG.cvl",
        "/home/u/CVLOG.cvl", "Grüße €",    "line\nbreak",   "%41",
    };
    for (const std::string& value : values) {
        store_.save(kApp, "Startup", "VALUE", value);
        // The first read may come from this store's own state; the read through a new store must
        // come from the file.
        EXPECT_EQ(store_.get(kApp, "Startup", "VALUE", "default"), value);
        EXPECT_EQ(SettingsStore(folder()).get(kApp, "Startup", "VALUE", "default"), value)
            << "second store";
    }
}

TEST_F(SettingsStoreTest, SaveOverwritesAndKeepsOtherKeys)
{
    store_.save(kApp, "Startup", "PROD_TEST_QTY", "100");
    store_.save(kApp, "Startup", "RUN_EVXP", "1");
    // Saving the same key again replaces its value, and the key saved in between is untouched.
    store_.save(kApp, "Startup", "PROD_TEST_QTY", "250");
    EXPECT_EQ(store_.get(kApp, "Startup", "PROD_TEST_QTY", ""), "250");
    EXPECT_EQ(store_.get(kApp, "Startup", "RUN_EVXP", ""), "1");
}

TEST_F(SettingsStoreTest, SectionsDifferingOnlyInCaseAreSeparate)
{
    store_.save(kApp, "SETTINGS", "KEY", "upper");
    // A key saved under "SETTINGS" is not found under either other spelling of a section name.
    EXPECT_EQ(store_.get(kApp, "Startup", "KEY", "none"), "none");
    EXPECT_EQ(store_.get(kApp, "STARTUP", "KEY", "none"), "none");

    store_.save(kApp, "Startup", "KEY", "mixed");
    store_.save(kApp, "STARTUP", "KEY", "caps");
    // A new store reads the file, so the three spellings must have been written as three separate
    // sections.
    const SettingsStore fresh(folder());
    EXPECT_EQ(fresh.get(kApp, "SETTINGS", "KEY", ""), "upper");
    EXPECT_EQ(fresh.get(kApp, "Startup", "KEY", ""), "mixed");
    EXPECT_EQ(fresh.get(kApp, "STARTUP", "KEY", ""), "caps");
    // Key names keep their case too.
    EXPECT_EQ(fresh.get(kApp, "Startup", "key", "none"), "none");
}

TEST_F(SettingsStoreTest, KeysWithBlanksRoundTrip)
{
    store_.save(kApp, "Startup", "UPDATEFILEDIR Lumera", "/srv/firmware/lumera");
    store_.save(kApp, "STARTUP", "NOTEROUTE1 Lumera", "Payout");
    store_.save(kApp, "STARTUP", "NOTEROUTE1 Coriva", "Cashbox");
    const SettingsStore fresh(folder());
    EXPECT_EQ(fresh.get(kApp, "Startup", "UPDATEFILEDIR Lumera", ""), "/srv/firmware/lumera");
    EXPECT_EQ(fresh.get(kApp, "STARTUP", "NOTEROUTE1 Lumera", ""), "Payout");
    EXPECT_EQ(fresh.get(kApp, "STARTUP", "NOTEROUTE1 Coriva", ""), "Cashbox");
    // The blank is part of the key name: without it, nothing matches.
    EXPECT_EQ(fresh.get(kApp, "STARTUP", "NOTEROUTE1Lumera", "none"), "none");
}

TEST_F(SettingsStoreTest, HandEditedValuesReadAsText)
{
    handEdit(kApp,
             "[Startup]\n"
             "SEARCH_ADDRESSES=0, 16\n"
             "TIGHT=1,2,3\n"
             "QUOTED=\"0, 16\"\n"
             "NOTEROUTE2 Lumera=Payout\n"
             "PROD_TEST_QTY= 12abc\n");
    EXPECT_EQ(store_.get(kApp, "Startup", "SEARCH_ADDRESSES", ""), "0, 16");
    // An unquoted comma list comes back with ", " between its items, so "1,2,3" reads as "1, 2,
    // 3". The quoted value loses its quotes.
    EXPECT_EQ(store_.get(kApp, "Startup", "TIGHT", ""), "1, 2, 3");
    EXPECT_EQ(store_.get(kApp, "Startup", "QUOTED", ""), "0, 16");
    EXPECT_EQ(store_.get(kApp, "Startup", "NOTEROUTE2 Lumera", ""), "Payout");
    // getInt skips the blank and reads the leading digits, so it returns 12 rather than the
    // default 100.
    EXPECT_EQ(store_.getInt(kApp, "Startup", "PROD_TEST_QTY", 100), 12);
}

TEST_F(SettingsStoreTest, NumbersReadTheirLeadingDigits)
{
    // A stored text that is not a number reads as 0, not as the default: a
    // protocol level typed as "abc" gives level 0.
    const struct {
        const char* stored;
        int32_t expected;
    } cases[] = {{"6", 6}, {" 12abc", 12}, {"abc", 0}, {"", 0}, {"-1", -1}, {"True", 0}};
    for (const auto& c : cases) {
        store_.save(kApp, "Startup", "BNV_PR_LEVEL", c.stored);
        // The default 6 is never returned here, because the key is present in every case.
        EXPECT_EQ(store_.getInt(kApp, "Startup", "BNV_PR_LEVEL", 6), c.expected)
            << '"' << c.stored << '"';
    }
}

TEST_F(SettingsStoreTest, BooleansAcceptWordsAndNumbers)
{
    // The words true and false match in any case and with blanks around them. Otherwise, text that
    // begins with a number is true when nonzero. Anything else, such as "Yes", "-" or "", returns
    // the caller's default.
    const struct {
        const char* stored;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    } cases[] = {
        {"True", true, true},    {"true", true, true},     {"TRUE", true, true},
        {"False", false, false}, {"false", false, false},  {"fALSE", false, false},
        {"1", true, true},       {"0", false, false},      {"-1", true, true},
        {"2", true, true},       {" 7x", true, true},      {" True ", true, true},
        // Neither a word nor a number: the reader's default stands.
        {"abc", false, true},    {"", false, true},        {"Yes", false, true},
        {"-", false, true},
    };
    for (const auto& c : cases) {
        store_.save(kApp, "Startup", "LOGENABLED", c.stored);
        EXPECT_EQ(store_.getBool(kApp, "Startup", "LOGENABLED", false), c.whenDefaultFalse)
            << '"' << c.stored << '"';
        EXPECT_EQ(store_.getBool(kApp, "Startup", "LOGENABLED", true), c.whenDefaultTrue)
            << '"' << c.stored << '"';
    }
}

TEST_F(SettingsStoreTest, SaveBoolStoresTrueAndFalse)
{
    store_.saveBool(kApp, "Startup", "COMS_LOG_ENABLE", true);
    // saveBool writes the capitalised words, which getBool reads back as in the table above.
    EXPECT_EQ(store_.get(kApp, "Startup", "COMS_LOG_ENABLE", ""), "True");
    store_.saveBool(kApp, "Startup", "COMS_LOG_ENABLE", false);
    EXPECT_EQ(store_.get(kApp, "Startup", "COMS_LOG_ENABLE", ""), "False");
}

// Saves under a wide-open umask, so a mode of 0600 is the store's doing.
class OwnerOnlyTest : public SettingsStoreTest {
protected:
    // umask returns the old mask, which is kept in saved_ so TearDown can restore it for later
    // tests.
    void SetUp() override { saved_ = ::umask(0); }
    void TearDown() override { ::umask(saved_); }
    mode_t saved_ = 0;
};

TEST_F(OwnerOnlyTest, FileIsReadableByItsOwnerOnly)
{
    store_.save(kApp, "Startup", "RUN_EVXP", "1");
    EXPECT_EQ(modeOf(store_.fileFor(kApp)), 0600u);

    store_.save(kApp, "Startup", "RUN_EVXP", "0");
    // The mode holds after a rewrite of an existing file, not only when the file is first created.
    EXPECT_EQ(modeOf(store_.fileFor(kApp)), 0600u) << "after a second save";
}

TEST_F(OwnerOnlyTest, ModeIsPutBackOnTheNextSave)
{
    store_.save(kApp, "SETTINGS", "XEDC", "Yes");
    ::chmod(store_.fileFor(kApp).c_str(), 0644);
    // The file was opened up to 0644 by hand; the next save sets 0600 again and still stores the
    // new value.
    store_.save(kApp, "SETTINGS", "XEDC", "No");
    EXPECT_EQ(modeOf(store_.fileFor(kApp)), 0600u);
    EXPECT_EQ(store_.get(kApp, "SETTINGS", "XEDC", ""), "No");
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWhole)
{
    store_.save(kApp, "Startup", "CVLOGPATH", "/tmp/a.cvl");
    struct stat before {};
    ASSERT_EQ(::stat(store_.fileFor(kApp).c_str(), &before), 0);

    store_.save(kApp, "Startup", "CVLOGPATH", "/tmp/b.cvl");
    struct stat after {};
    ASSERT_EQ(::stat(store_.fileFor(kApp).c_str(), &after), 0);
    // A different inode shows that the save wrote a new file and put it in place of the old one,
    // rather than overwriting the old file's bytes.
    EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten in place";

    // Nothing but the settings file is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    // No temporary or lock file is left beside the settings file after the save.
    EXPECT_EQ(names, std::vector<std::string>{"Kestrova.ini"});
}

TEST_F(SettingsStoreTest, AnotherWritersChangesAreSeenByANewStore)
{
    store_.save(kApp, "Startup", "SEARCH_ADDRESSES", "16");
    EXPECT_EQ(store_.get(kApp, "Startup", "SEARCH_ADDRESSES", ""), "16");

    // Another process rewrites the file (a different size, so a cached copy
    // cannot pass for it).
    handEdit(kApp, "[Startup]\nSEARCH_ADDRESSES=0-5, 32\n");
    // A new store reads the edited file; store_ is not consulted for this value.
    EXPECT_EQ(SettingsStore(folder()).get(kApp, "Startup", "SEARCH_ADDRESSES", ""), "0-5, 32");
}

TEST_F(SettingsStoreTest, EachApplicationHasItsOwnFileInTheFolder)
{
    // The events-window keys live under the program's folder path.
    const std::string apps[] = {"Kestrova", "/opt/kestrova/bin", "_opt_kestrova_bin",
                                "%2Fopt%2Fkestrova%2Fbin", "..", ".", "", "a b"};
    std::set<std::string> files;
    for (const std::string& app : apps) {
        const fs::path file = store_.fileFor(app);
        EXPECT_EQ(file.parent_path(), fs::path(folder())) << app;
        // No file name may begin with a dot, so ".", ".." and the empty name do not become hidden
        // names.
        EXPECT_NE(file.filename().string().front(), '.') << app;
        files.insert(file.string());
        store_.save(app, "Startup", "EVENT_WIN_HEIGHT", "app " + app);
    }
    // Each of the eight names must map to its own file, so the path and its encoded look-alikes do
    // not collide.
    EXPECT_EQ(files.size(), std::size(apps)) << "two applications share a file";
    for (const std::string& app : apps)
        EXPECT_EQ(store_.get(app, "Startup", "EVENT_WIN_HEIGHT", ""), "app " + app);
    // A plain name maps to that name plus ".ini" in the folder.
    EXPECT_EQ(store_.fileFor("Kestrova"), folder() + "/Kestrova.ini");
}

TEST(SettingsStoreFolder, DefaultFolderIsUnderTheConfigHome)
{
    // The test runner points XDG_CONFIG_HOME at a temporary folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    // Built without a folder, the store uses a folder named after the application under
    // XDG_CONFIG_HOME.
    EXPECT_EQ(SettingsStore().folder(), std::string(config) + "/Kestrova");
}

// numericValue skips leading blanks and tabs and accepts one sign directly before the digits. It
// reads digits up to the first non-digit, gives 0 when there are none, and clamps to the int32
// range. Leading zeros do not push a value out of range.
TEST(NumericValue, ReadsLeadingSignAndDigits)
{
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12", 12},
        {" 12abc", 12},
        {"abc", 0},
        {"", 0},
        {"   ", 0},
        {"\t 7", 7},
        {"-5", -5},
        {"+7", 7},
        {"  -0012x", -12},
        {"- 5", 0},
        {"1 2", 1},
        {"0x10", 0},
        {"1e5", 1},
        {"3.9", 3},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Out of range: clamped.
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
        {"00000000000000000000000042", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(numericValue(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kestrova
