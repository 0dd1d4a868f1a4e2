/*
 * Checks the SettingKey builders in the keys module, and the typed readers and writers that use
 * those keys on a SettingsStore. The table test compares section, key text and default text for
 * keys built from device names and indexes. Key families differ in section case ("STARTUP" against
 * "Startup"). The fixture tests work on a store in a new temporary folder, so any key not written
 * reads its default.
 */
#include "platform/settings_keys.h"

#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/folders.h"

namespace kestrova {
namespace {

TEST(SettingsKeys, KeysMadeFromNamesAndIndexes)
{
    const struct {
        keys::SettingKey key;
        std::string_view section;
        std::string name;
        std::string def;
    } cases[] = {
        {keys::fixedKeyLow("Lumera"), "STARTUP", "Lumera_KEY_LOW", "981210601"},
        {keys::fixedKeyHigh("Coriva"), "STARTUP", "Coriva_KEY_HIGH", "981210601"},
        {keys::noteRoute(0, "Lumera"), "STARTUP", "NOTEROUTE0 Lumera", "Cashbox"},
        {keys::noteRoute(12, "KORD Payout"), "STARTUP", "NOTEROUTE12 KORD Payout", "Cashbox"},
        {keys::testAddress(0), "Startup", "TESTADDRESS0", "0"},
        {keys::testAddress(10), "Startup", "TESTADDRESS10", "0"},
        {keys::updateFileDir("Lumera"), "Startup", "UPDATEFILEDIR Lumera", ""},
    };
    // Section and default are compared as well as the key text, since sections are told apart by
    // case.
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.section, c.section) << c.name;
        EXPECT_EQ(c.key.key, c.name);
        EXPECT_EQ(c.key.def, c.def) << c.name;
    }
}

// What the readers get from a store nothing was saved in.
class FreshStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    // Declared after dir_, so the temporary folder exists when the store is built from its path.
    SettingsStore store_{dir_.path().toStdString()};
};

TEST_F(FreshStoreTest, ReadersGetTheirDefaults)
{
    // readInt turns the key's text default into an integer. The low and high keys share the same
    // default.
    EXPECT_EQ(readInt(store_, keys::fixedKeyLow("Lumera")), 0x3A7C15E9);
    EXPECT_EQ(readInt(store_, keys::fixedKeyHigh("Lumera")), 0x3A7C15E9);
    EXPECT_EQ(readText(store_, keys::kSearchAddresses), "200");
    // kSearchAddresses and kSearchAddressesShown are one stored key with two defaults, so their
    // fresh reads differ until something is written.
    EXPECT_EQ(readText(store_, keys::kSearchAddressesShown), "0, 16");
    EXPECT_FALSE(readBool(store_, keys::kLogEnabled));
    EXPECT_FALSE(readBool(store_, keys::kComsLogEnable));
    EXPECT_TRUE(readBool(store_, keys::kFloatValueDisplayOn));
    EXPECT_FALSE(readBool(store_, keys::kFloatValueDisplayOff));
    EXPECT_EQ(readInt(store_, keys::kPayoutLevelTest), 1);
    EXPECT_EQ(readInt(store_, keys::kRunEvxp), 0);
    // The extra argument names another application, whose keys are kept apart from the main
    // application's.
    EXPECT_EQ(readInt(store_, keys::kEventWinHeight, eventsWindowApplication()), 8235);
    // This default is computed by defaultCommsLogPath when read, not fixed in the key.
    EXPECT_EQ(readText(store_, keys::cvLogPath()), defaultCommsLogPath());
    EXPECT_EQ(readText(store_, keys::kXedc), "");
}

TEST_F(FreshStoreTest, WritersAndReadersMeetOnTheSameKey)
{
    writeText(store_, keys::kSearchAddresses, "0-5, 16");
    // Both readers of SEARCH_ADDRESSES see the stored text, whatever their default.
    EXPECT_EQ(readText(store_, keys::kSearchAddresses), "0-5, 16");
    EXPECT_EQ(readText(store_, keys::kSearchAddressesShown), "0-5, 16");

    writeInt(store_, keys::fixedKeyLow("Lumera"), -2);
    EXPECT_EQ(readInt(store_, keys::fixedKeyLow("Lumera")), -2);
    // Writing one device's key leaves another device's key of the same kind at its default.
    EXPECT_EQ(readInt(store_, keys::fixedKeyLow("Coriva")), 0x3A7C15E9);

    writeBool(store_, keys::kLogEnabled, true);
    EXPECT_TRUE(readBool(store_, keys::kLogEnabled));

    // The events-window keys live under another application name.
    writeInt(store_, keys::kEventWinWidth, 6000, eventsWindowApplication());
    EXPECT_EQ(readInt(store_, keys::kEventWinWidth, eventsWindowApplication()), 6000);
    // Read without the application argument, the same key comes from the main application and
    // still has its default.
    EXPECT_EQ(readInt(store_, keys::kEventWinWidth), 4770);
}

}  // namespace
}  // namespace kestrova
