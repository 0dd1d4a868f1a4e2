// The device options' Apply against kestrova-sim's demo system: a device that
// gets a new address answers there after its reset and the next scan finds
// it there; a new device key works after the reset and the old one no longer
// does; new user options are in effect after the reset. No key byte reaches
// a log, a message or a settings file beyond the stored halves.
#include "devices/maintenance.h"
#include "link/exchange.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/device_options.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "vxp/tty_transport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrova;

namespace {

constexpr uint8_t kPort = 30;
constexpr uint64_t kDefaultFixedKey = 0x3A7C15E93A7C15E9ull;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class DeviceOptionsSimTest : public ::testing::Test {
protected:
    DeviceOptionsSimTest()
        : settings(dir.path().toStdString()),
          library(vxp::ttyTransportFactory()),
          link(library, settings, ui),
          cash(link)
    {
        writeText(settings, keys::kSearchAddresses, "0, 1, 16");
        link.setPause([](int) {});
    }

    bool start()
    {
        const std::string noSysfs = dir.path().toStdString() + "/sys";
        return cash.StartSystem({noSysfs, noSysfs, sim.portFolder()});
    }
    RunContext& run() { return cash.context(); }
    int indexOf(uint8_t type)
    {
        const auto& devices = cash.system().Devices;
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].DeviceType == type) return int(i);
        return -1;
    }
    PayDeviceRecord& device(int index) { return cash.system().Devices[std::size_t(index)]; }
    std::string firstMessage() const
    {
        return ui.messages().empty() ? "" : ui.messages()[0].text;
    }
    // GET_ERROR_STATUS goes encrypted: it is answered only under the key the
    // device has.
    std::optional<uint8_t> errorStatus(PayDeviceRecord& d)
    {
        GetErrorStatus(link, d);
        return ReplyDataByte(d);
    }
    bool simLists(const std::string& line)
    {
        return contains(sim.control("list"), line);
    }

    test::SimProcess sim;
    QTemporaryDir dir;
    SettingsStore settings;
    test::RecordingUi ui;
    vxp::Library library;
    Link link;
    CashSystem cash;
};

}  // namespace

TEST_F(DeviceOptionsSimTest, ANewAddressIsWhereTheDeviceAnswersAndTheNextScanFindsIt)
{
    ASSERT_TRUE(start()) << firstMessage();
    const int validator = indexOf(kTypeValidator);
    ASSERT_GE(validator, 0);
    ASSERT_TRUE(ChooseAddress(run(), validator, 0x05));
    ASSERT_TRUE(ApplyDeviceOptions(run())) << firstMessage();

    EXPECT_TRUE(simLists("COM30 5 ")) << sim.control("list");
    EXPECT_FALSE(simLists("COM30 1 ")) << sim.control("list");
    EXPECT_EQ(device(validator).Command.VxpAddress, 5);
    EXPECT_EQ(errorStatus(device(validator)), 16) << firstMessage();
    // The others were reconnected and still answer encrypted commands.
    EXPECT_EQ(errorStatus(device(indexOf(kTypeCoriva))), 16) << firstMessage();
    EXPECT_EQ(readText(settings, keys::kSearchAddresses), "0, 1, 16, 5");

    ASSERT_TRUE(start()) << firstMessage();
    const int found = indexOf(kTypeValidator);
    ASSERT_GE(found, 0);
    EXPECT_EQ(device(found).Command.VxpAddress, 5);
    EXPECT_EQ(cash.system().Devices.size(), 4u);
    EXPECT_TRUE(ui.messages().empty()) << firstMessage();
}

TEST_F(DeviceOptionsSimTest, ANewDeviceKeyWorksAfterTheResetAndTheOldOneNoLonger)
{
    // Every exchange logged, to the window's list and to a file.
    const std::string logFile = dir.filePath("comms.cvl").toStdString();
    writeText(settings, keys::kLogEnabled, keys::kTrue);
    writeText(settings, keys::cvLogPath(), logFile);
    link.setCommsLogShown(true);
    ASSERT_TRUE(start()) << firstMessage();
    const int lumera = indexOf(kTypeLumera);
    ASSERT_EQ(lumera, 0);
    PayDeviceRecord& d = device(lumera);

    const KeyBytes key{0x12, 0x34, 0x56, 0x78, 0x1A, 0x2B, 0x3C, 0x4D};
    ASSERT_TRUE(ChooseDeviceKey(run(), lumera, key));
    ASSERT_TRUE(ApplyDeviceOptions(run())) << firstMessage();

    EXPECT_TRUE(contains(sim.control("info COM30 0"), "fixed key user key"));
    EXPECT_EQ(d.Command.fixedKey(), 0x4D3C2B1A78563412ull);
    EXPECT_EQ(errorStatus(d), 16) << firstMessage();
    EXPECT_EQ(readText(settings, keys::fixedKeyLow("Lumera")), std::to_string(int32_t(0x78563412)));
    EXPECT_EQ(readText(settings, keys::fixedKeyHigh("Lumera")), std::to_string(int32_t(0x4D3C2B1A)));
    // Nothing of the key is left in the record.
    EXPECT_EQ(d.UserKey, KeyBytes{});
    EXPECT_EQ(d.Options.NewKeyLow, 0u);
    EXPECT_EQ(d.Options.NewKeyHigh, 0u);

    // The old key: the link is agreed (plainly), but encrypted commands are
    // refused as not sealed with the device's key.
    d.Command.setFixedKey(kDefaultFixedKey);
    ASSERT_TRUE(link.NegotiateKeys(d.Command, d.CommandInfo));
    EXPECT_EQ(errorStatus(d), std::nullopt);
    EXPECT_EQ(d.Command.ResponseBytes[0], vxp::kReplyKeyNotSet);

    // A new start of the system takes the stored key and sets the device up.
    // (The scan reads a device's key by its address, "Lumera_KEY_..." for
    // every address but 16, so the validator at 1 and the Pellis on COM31,
    // whose keys did not change, are left out of this scan.)
    writeText(settings, keys::kSearchAddresses, "0, 16");
    sim.control("unplug COM31");
    ui.clearRecords();
    ASSERT_TRUE(start()) << firstMessage();
    EXPECT_EQ(errorStatus(device(indexOf(kTypeLumera))), 16) << firstMessage();

    // No form of the key's bytes in what was logged, shown or stored, beyond
    // the two decimal halves in the settings.
    std::string shown = ui.eventsText();
    for (const auto& line : ui.commsLog().lines()) shown += line + "\n";
    for (const auto& m : ui.messages()) shown += m.text + "\n";
    QFile file(QString::fromStdString(logFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string logged = file.readAll().toStdString();
    ASSERT_TRUE(contains(logged, "SET_VXP_USER_KEY")) << "the key command was not logged";
    std::string stored;
    QDirIterator files(dir.path(), {QStringLiteral("*.ini"), QStringLiteral("*.conf")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (f.open(QIODevice::ReadOnly)) stored += f.readAll().toStdString();
    }
    ASSERT_TRUE(contains(stored, "Lumera_KEY_LOW")) << "no settings file was read";
    for (const char* form :
         {"12 34 56 78", "1A 2B 3C 4D", "12345678", "1A2B3C4D", "78563412", "4D3C2B1A", "12 34 56",
          "2B 3C 4D"}) {
        EXPECT_FALSE(contains(shown, form)) << form;
        EXPECT_FALSE(contains(logged, form)) << form;
        EXPECT_FALSE(contains(stored, form)) << form;
    }
}

TEST_F(DeviceOptionsSimTest, NewUserOptionsAreInEffectAfterTheResetAndReadBack)
{
    ASSERT_TRUE(start()) << firstMessage();
    const int coriva = indexOf(kTypeCoriva);
    ASSERT_GE(coriva, 0);
    const auto opened = LoadDeviceOptions(run(), coriva);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->options, UserOptionValues{});  // the simulator starts with zeros: defaults

    UserOptionValues v;
    v.payMode = PayMode::AllRoutesSplit;
    v.motorSpeed = MotorSpeed::Low;
    v.exitLevel = 0;
    v.levelCheck = false;
    ASSERT_TRUE(EditUserOptions(run(), coriva, v));
    ASSERT_TRUE(ApplyDeviceOptions(run())) << firstMessage();
    EXPECT_TRUE(contains(sim.control("info COM30 16"), "\nuser options FC FE FD FE\n"))
        << sim.control("info COM30 16");
    EXPECT_EQ(sim.executions(kPort, 16, 0x01), 1u);  // the Coriva alone was reset
    EXPECT_EQ(sim.executions(kPort, 0, 0x01), 0u);
    EXPECT_TRUE(contains(ui.eventsText(), "RESET DEVICE Coriva"));

    const auto reread = LoadDeviceOptions(run(), coriva);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->options, v);
    EXPECT_FALSE(reread->pending);
}

TEST_F(DeviceOptionsSimTest, AnAddressAnotherDeviceHoldsIsRefusedAndNothingIsReset)
{
    ASSERT_TRUE(start()) << firstMessage();
    const int validator = indexOf(kTypeValidator);
    ASSERT_TRUE(ChooseAddress(run(), validator, 16));  // the Coriva's
    EXPECT_FALSE(ApplyDeviceOptions(run()));
    EXPECT_TRUE(contains(firstMessage(), "Banknote Validator refused cmd WRITE OPTION TABLE"))
        << firstMessage();
    EXPECT_TRUE(device(validator).Options.AddressChanged);
    EXPECT_EQ(sim.executions(kPort, 1, 0x01), 0u);
    EXPECT_TRUE(simLists("COM30 1 "));
}
