// The device options dialog's core: its rows and row keys, the address
// dialog's search-address settings, and Apply against table devices (what is
// sent in which order, and where each failure leaves the pending edits).
#include "run/device_options.h"

#include "devices/maintenance.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrova;
using test::Bytes;
using test::operator+;

namespace {

// Tests the device options dialog core: building rows and row keys from a DeviceOptionsView,
// parsing keys back, stepping option values, remembering search addresses in the Startup settings,
// and ApplyDeviceOptions against simulated table devices. The byte constants and the helpers below
// build the exact command frames the table device records, so each Apply test can compare the full
// command sequence. ApplyTest wires a TableRig's link and a SystemDevices list into one
// RunContext; every device added goes into that list and onto the rig's port. Pending edits are
// made through EditUserOptions, ChooseAddress, ChooseHostKey, ChooseDeviceKey and SetKordComms
// before Apply runs, and the tests then check which flags on the record are still pending.
const Bytes kOk{0xF0};
const Bytes kOutOfRange{0xF4};
const Bytes kReadTable{0x30, 0x05, 0x72, 0x01};
const Bytes kReset{0x01};
const Bytes kSync{0x11};

// Builds an option table of kOptionTableWriteBytes bytes, zero apart from the marker byte, the
// address byte and the flag byte, so a write can be checked against exactly what was read.
Bytes tableWith(uint8_t address, uint8_t flagByte)
{
    Bytes table(kOptionTableWriteBytes, 0x00);
    table[0] = 0x5A;  // a byte of the device's own, written back as read
    table[kOptionTableAddressByte] = address;
    table[kOptionTableFlagByte] = flagByte;
    return table;
}

Bytes writeTable(const Bytes& table)
{
    // The expected write frame is the fixed four-byte prefix followed by the whole table, so a
    // change to any table byte shows up in the comparison.
    return Bytes{0x30, 0x05, 0x72, 0x11} + table;
}

Bytes writeOptions(const UserOptionBytes& b)
{
    // The four encoded option bytes follow a fixed five-byte prefix; the tests compare against
    // this whole frame.
    return Bytes{0x30, 0x05, 0x81, 0x08, 0x01, b[0], b[1], b[2], b[3]};
}

// Two fields moved off their defaults give the edit a visible effect on both the encoded bytes and
// Options.Current.
UserOptionValues highestValueLowSpeed()
{
    UserOptionValues v;
    v.payMode = PayMode::HighestValue;
    v.motorSpeed = MotorSpeed::Low;
    return v;
}

// The default address 0x10 is what makes the address row read "10" in the value checks.
DeviceOptionsView viewOf(uint8_t type, int index = 2)
{
    DeviceOptionsView v;
    v.index = index;
    v.type = type;
    v.address = 0x10;
    return v;
}

// Takes one string member of every row through a pointer to member, so text, value and key lists
// can each be compared as a plain vector.
std::vector<std::string> column(const std::vector<OptionRow>& rows, std::string OptionRow::*field)
{
    std::vector<std::string> out;
    for (const OptionRow& r : rows) out.push_back(r.*field);
    return out;
}

}  // namespace

// ---- Rows and row keys -------------------------------------------------------

TEST(DeviceOptionRows, WhichRowsEachTypeShows)
{
    // Every type shows these three rows first; each case only lists what comes after them.
    const std::vector<std::string> base{"VXP Address (hex)", "eVXP Key", "Set eVXP Device Key"};
    const std::vector<std::string> userOptions{"Pay Mode", "Level Check", "Motor Speed",
                                               "Exit Security Level"};
    struct Case {
        uint8_t type;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {kTypeValidator, {}},
        {kTypeLumera, {}},
        {kTypePellis, {}},
        {kTypeKord, {"Enable KORD Coms"}},
        {kTypeKordPayout, {"Enable KORD Coms"}},
        {kTypeCoriva, userOptions},
        {kTypeArvenis, userOptions},
    };
    // Each expectation is built as base plus extras, so row order matters as well as membership.
    for (const Case& c : cases) {
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(column(DeviceOptionRows(viewOf(c.type)), &OptionRow::text), expected)
            << DeviceTypeName(c.type);
    }
}

TEST(DeviceOptionRows, ValuesAndKeys)
{
    DeviceOptionsView v = viewOf(kTypeCoriva);
    v.options.payMode = PayMode::AllRoutesSplit;
    v.options.levelCheck = false;
    v.options.exitLevel = 0;
    const auto rows = DeviceOptionRows(v);
    // The address shows as two uppercase hex digits (0x10 gives "10"), a stored key is masked as
    // kHiddenKey, and the device key row stays empty until a key is chosen.
    EXPECT_EQ(column(rows, &OptionRow::value),
              (std::vector<std::string>{"10", kHiddenKey, "", "All Routes Split", "Off", "High", "0"}));
    // Each key is the device index, a space and the parameter name; the address row's key drops
    // the "(hex)" shown in its text.
    EXPECT_EQ(column(rows, &OptionRow::key),
              (std::vector<std::string>{"2 VXP Address", "2 eVXP Key", "2 Set eVXP Device Key",
                                        "2 Pay Mode", "2 Level Check", "2 Motor Speed",
                                        "2 Exit Security Level"}));

    // A chosen address and device key show while they wait for Apply.
    DeviceOptionsView k = viewOf(kTypeKord, 0);
    // With address 0 and newAddress 0x0B the row shows "0B", the pending value, and
    // deviceKeyChosen turns the third value from empty into kHiddenKey.
    k.address = 0;
    k.newAddress = 0x0B;
    k.deviceKeyChosen = true;
    k.kordComms = true;
    EXPECT_EQ(column(DeviceOptionRows(k), &OptionRow::value),
              (std::vector<std::string>{"0B", kHiddenKey, kHiddenKey, "On"}));
}

TEST(OptionRowKeys, ReadBackIndexAndParameter)
{
    using P = OptionParameter;
    struct Case {
        const char* key;
        std::optional<std::pair<int, P>> read;
    };
    // Parsing accepts a multi-digit index and extra spaces after the index or at the end, but
    // rejects a leading space, a missing or non-numeric index, a partial name and a bare index.
    const Case cases[] = {
        {"0 Pay Mode", std::pair{0, P::PayMode}},
        {"5 VXP Address", std::pair{5, P::VxpAddress}},
        {"12 Enable KORD Coms", std::pair{12, P::KordComms}},  // more than one digit
        {"3  Exit Security Level ", std::pair{3, P::ExitSecurityLevel}},
        {"1 Set eVXP Device Key", std::pair{1, P::SetDeviceKey}},
        {"Pay Mode", std::nullopt},
        {" Pay Mode", std::nullopt},
        {"x Pay Mode", std::nullopt},
        {"0 Pay", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseOptionRowKey(c.key), c.read) << c.key;
    // Every row's key reads back as its own parameter.
    for (const OptionRow& row : DeviceOptionRows(viewOf(kTypeCoriva, 4)))
        EXPECT_EQ(ParseOptionRowKey(row.key), (std::pair{4, row.parameter})) << row.key;
}

TEST(OptionRowEdits, EachUserOptionRowMovesItsOwnValueOnly)
{
    const UserOptionValues start;  // Auto, High, 2, On
    // The third argument is a firmware number: at 610 PayMode steps from Auto to HighestValue,
    // while from HighestValue the next value is Auto at 606 and AllRoutesAuto at 607.
    UserOptionValues v = NextOptionValue(start, OptionParameter::PayMode, 610);
    EXPECT_EQ(v.payMode, PayMode::HighestValue);
    EXPECT_EQ(NextOptionValue(v, OptionParameter::PayMode, 606).payMode, PayMode::Auto);
    EXPECT_EQ(NextOptionValue(v, OptionParameter::PayMode, 607).payMode, PayMode::AllRoutesAuto);
    v = NextOptionValue(start, OptionParameter::LevelCheck, 610);
    EXPECT_FALSE(v.levelCheck);
    // Level check and motor speed each have two values, so two steps return the record to start,
    // which also shows no other field moved.
    EXPECT_EQ(NextOptionValue(v, OptionParameter::LevelCheck, 610), start);
    v = NextOptionValue(start, OptionParameter::MotorSpeed, 610);
    EXPECT_EQ(v.motorSpeed, MotorSpeed::Low);
    EXPECT_EQ(NextOptionValue(v, OptionParameter::MotorSpeed, 610), start);
    // At firmware 610 the exit level steps from 2 to 0; the VxpAddress parameter is not a user
    // option and leaves the values unchanged.
    EXPECT_EQ(NextOptionValue(start, OptionParameter::ExitSecurityLevel, 610).exitLevel, 0);
    EXPECT_EQ(NextOptionValue(start, OptionParameter::VxpAddress, 610), start);
}

// ---- Search addresses ----------------------------------------------------------

TEST(SearchAddresses, TheAddressDialogsListAndTheScanBothLearnANewAddress)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> stored;  // Startup key, value
        uint8_t address;
        std::string count;          // TESTADDRESSNUMBER afterwards ("" absent)
        std::string lastEntry;      // the entry written, "" none
        std::string searchAddresses;  // SEARCH_ADDRESSES afterwards ("" absent)
    };
    // Worked from the cases: with no stored count the new address goes to TESTADDRESS2 and the
    // count becomes 3; with count 3 it goes to TESTADDRESS3 and the count becomes 4, so the count
    // is one past the last entry written.
    const Case cases[] = {
        {"address 0 is fixed", {{"SEARCH_ADDRESSES", "0, 16"}}, 0, "", "", "0, 16"},
        {"address 16 is fixed", {{"SEARCH_ADDRESSES", "0, 16"}}, 16, "", "", "0, 16"},
        {"a new address", {{"SEARCH_ADDRESSES", "0, 16"}}, 5, "3", "TESTADDRESS2=5", "0, 16, 5"},
        {"already stored",
         {{"TESTADDRESSNUMBER", "3"}, {"TESTADDRESS2", "5"}, {"SEARCH_ADDRESSES", "0-7"}},
         5, "3", "", "0-7"},
        {"the next entry",
         {{"TESTADDRESSNUMBER", "3"}, {"TESTADDRESS2", "5"}, {"SEARCH_ADDRESSES", "0, 16, 5"}},
         0x7F, "4", "TESTADDRESS3=127", "0, 16, 5, 127"},
        {"a count below 2 never overwrites a fixed entry", {{"TESTADDRESSNUMBER", "0"}}, 9, "3",
         "TESTADDRESS2=9", "200, 9"},
        {"no SEARCH_ADDRESSES: what the scan probes now, and the address", {}, 9, "3",
         "TESTADDRESS2=9", "200, 9"},
        {"an unreadable SEARCH_ADDRESSES is left alone", {{"SEARCH_ADDRESSES", "0-300"}}, 9, "3",
         "TESTADDRESS2=9", "0-300"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh directory, so no setting from an earlier case leaks into the
        // next.
        QTemporaryDir dir;
        SettingsStore settings(dir.path().toStdString());
        const auto get = [&](const std::string& key) {
            return settings.get(kApplication, keys::kSectionStartup, key, "");
        };
        for (const auto& [key, value] : c.stored)
            settings.save(kApplication, keys::kSectionStartup, key, value);
        RememberSearchAddress(settings, c.address);
        EXPECT_EQ(get("TESTADDRESSNUMBER"), c.count) << c.name;
        // The "=" splits the expected entry into its settings key and value; cases that write no
        // entry skip this check.
        if (!c.lastEntry.empty()) {
            const auto eq = c.lastEntry.find('=');
            EXPECT_EQ(get(c.lastEntry.substr(0, eq)), c.lastEntry.substr(eq + 1)) << c.name;
        }
        EXPECT_EQ(get("SEARCH_ADDRESSES"), c.searchAddresses) << c.name;
        // Whatever was stored, TestAddresses must include the address afterwards, including when
        // SEARCH_ADDRESSES was left alone.
        const auto list = TestAddresses(settings);
        EXPECT_NE(std::find(list.begin(), list.end(), c.address), list.end()) << c.name;
    }
}

// ---- Apply against table devices -----------------------------------------------

namespace {

class ApplyTest : public ::testing::Test {
protected:
    // The run context is built from the rig's link and the system member, so rig must be declared
    // before run, which the member order below keeps.
    explicit ApplyTest(test::TableRig::Mode mode = test::TableRig::Mode::Plain)
        : rig(mode), run{rig.link, system, {}}
    {
        // Any command without a set answer gets kOk; the table read answers kOk plus a table with
        // address 0 and the flag off.
        rig.device.unknownReply = kOk;
        rig.device.answers[kReadTable] = kOk + tableWith(0x00, 0x00);
    }

    // The returned reference points into system.Devices and is only good until the next add, since
    // push_back may reallocate the vector.
    PayDeviceRecord& add(uint8_t type)
    {
        PayDeviceRecord d = test::RunDevice(type, {500});
        rig.prepare(d.Command);
        // Protocol level 6 is what the reconnection asks for, seen as the {0x06, 6} command;
        // firmware 610 matches the stepping checked in OptionRowEdits.
        d.MaxProtocolLevel = 6;
        d.FirmwareNumber = 610;
        system.Devices.push_back(std::move(d));
        // DeviceCount is kept equal to the vector's size after each push.
        system.DeviceCount = int16_t(system.Devices.size());
        return system.Devices.back();
    }
    std::string setting(const keys::SettingKey& key) const
    {
        // The "absent" default tells a missing setting from one stored empty.
        return rig.settings.get(kApplication, key.section, key.key, "absent");
    }
    bool messageSays(const std::string& part) const
    {
        for (const auto& m : rig.ui.messages())
            if (m.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Counts only pauses of exactly ms milliseconds, so kResetWaitMs counts the waits after a
    // reset.
    int waits(int ms) const { return int(std::count(rig.pauses.begin(), rig.pauses.end(), ms)); }

    test::TableRig rig;
    SystemDevices system;
    RunContext run;
};

class ApplyEncryptedTest : public ApplyTest {
protected:
    ApplyEncryptedTest() : ApplyTest(test::TableRig::Mode::Encrypted) {}
};

}  // namespace

TEST_F(ApplyTest, WritesEveryEditInOrderThenResetsAndReconnects)
{
    // The device moves to address 5 at its reset: a second table device
    // answers there on the same port.
    auto atZero = rig.port.peer;
    // Constructing a second TableDevice on the same port replaces port.peer, which is why the
    // first peer is saved before and the new one after.
    test::TableDevice moved(rig.port, 5);
    moved.unknownReply = kOk;
    auto atFive = rig.port.peer;
    // The device at 0 answers first; an empty reply, which means it ignored the frame, passes the
    // wire on to the device at 5.
    rig.port.peer = [atZero, atFive](const Bytes& wire) {
        Bytes reply = atZero(wire);
        return reply.empty() ? atFive(wire) : reply;
    };

    add(kTypeCoriva);
    ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
    ASSERT_TRUE(ChooseAddress(run, 0, 0x05));
    const KeyBytes key{0x01, 0x02, 0x03, 0x04, 0x71, 0x72, 0x73, 0x74};
    ASSERT_TRUE(ChooseHostKey(run, 0, key));

    ASSERT_TRUE(ApplyDeviceOptions(run)) << (rig.ui.messages().empty() ? "" : rig.ui.messages()[0].text);

    const Bytes written = tableWith(0x05, 0x00);
    // Options go first, then the table is read twice and written back with address 5 and the
    // marker byte kept, and the reset comes last; in this plain mode the host key adds no command.
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{writeOptions({0xFE, 0xFE, 0xFF, 0xFF}),
                                  kReadTable,  // the KORD switch as the device has it
                                  kReadTable, writeTable(written), kReset}));
    // After the reset the moved device gets a SYNC and then the protocol request at level 6, which
    // sets ProtocolVersion.
    EXPECT_EQ(moved.commands(), (std::vector<Bytes>{kSync, {0x06, 6}}));
    const PayDeviceRecord& d = system.Devices[0];
    EXPECT_EQ(d.Command.VxpAddress, 5);
    EXPECT_EQ(d.ProtocolVersion, 6);
    EXPECT_EQ(waits(kResetWaitMs), 1);
    EXPECT_NE(rig.ui.eventsText().find("System Request:\r\n     RESET DEVICE Coriva"), std::string::npos)
        << rig.ui.eventsText();

    // The host key is stored as signed decimal halves and is the record's.
    EXPECT_EQ(setting(keys::fixedKeyLow("Coriva")), "67305985");     // 0x04030201
    EXPECT_EQ(setting(keys::fixedKeyHigh("Coriva")), "1953722993");  // 0x74737271
    EXPECT_EQ(d.Command.fixedKey(), 0x7473727104030201ull);
    // After a successful Apply nothing is pending, the key halves are cleared and the edited
    // values become Current.
    EXPECT_FALSE(d.Options.anyPending());
    EXPECT_EQ(d.Options.NewKeyLow, 0u);
    EXPECT_EQ(d.Options.NewKeyHigh, 0u);
    EXPECT_EQ(d.Options.Current, highestValueLowSpeed());
    EXPECT_TRUE(rig.ui.messages().empty());
}

TEST_F(ApplyTest, ADeviceWithoutEditsKeepsItsAddressAndKordSwitchAndIsNotReset)
{
    // A KORD unit at address 16, on the rig's port beside the device at 0.
    test::TableDevice kord(rig.port, 16);
    kord.unknownReply = kOk;
    kord.answers[kReadTable] = kOk + tableWith(16, kOptionTableFlagOn);
    auto atSixteen = rig.port.peer;
    // Only frames addressed to 16 reach the KORD unit; any other frame gets an empty reply.
    rig.port.peer = [atSixteen](const Bytes& wire) {
        const vxp::Frame frame = test::decodeOne(wire);
        return (frame.addr & vxp::kAddressMask) == 16 ? atSixteen(wire) : Bytes{};
    };
    add(kTypeKord).Command.VxpAddress = 16;

    ASSERT_TRUE(ApplyDeviceOptions(run)) << (rig.ui.messages().empty() ? "" : rig.ui.messages()[0].text);
    // Even with no edits the table is read and written back unchanged, address 16 and flag on, and
    // no reset follows.
    EXPECT_EQ(kord.commands(),
              (std::vector<Bytes>{kReadTable, kReadTable, writeTable(tableWith(16, kOptionTableFlagOn))}));
    EXPECT_EQ(waits(kResetWaitMs), 0);
    EXPECT_EQ(rig.ui.eventsText().find("RESET DEVICE"), std::string::npos);

    // Switched off by the operator, byte 35 goes to 0; the table is read
    // once now that the switch is known.
    kord.clearReceived();
    ASSERT_TRUE(SetKordComms(run, 0, false));
    ASSERT_TRUE(ApplyDeviceOptions(run));
    // After the operator's switch only one read is sent before the write, which now carries the
    // flag off.
    EXPECT_EQ(kord.commands(), (std::vector<Bytes>{kReadTable, writeTable(tableWith(16, 0x00))}));
}

TEST_F(ApplyTest, AHostKeyAloneIsStoredWithoutAReset)
{
    PayDeviceRecord& d = add(kTypeLumera);
    ASSERT_TRUE(ChooseHostKey(run, 0, {0x7F, 0, 0, 0, 0, 0, 0, 0x7F}));
    ASSERT_TRUE(ApplyDeviceOptions(run));
    // Worked: bytes 0..3 are the low half little-endian, 0x0000007F giving "127", and bytes 4..7
    // the high half, 0x7F000000 giving "2130706432".
    EXPECT_EQ(setting(keys::fixedKeyLow("Lumera")), "127");
    EXPECT_EQ(setting(keys::fixedKeyHigh("Lumera")), "2130706432");
    EXPECT_EQ(d.Command.fixedKey(), 0x7F0000000000007Full);
    EXPECT_EQ(waits(kResetWaitMs), 0);
    const auto sent = rig.device.commands();
    // A host key alone changes the setting and the record's fixed key but sends no reset and waits
    // no reset time.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kReset), 0);
}

TEST_F(ApplyTest, AKeyWithAByteAbove7FIsNotTaken)
{
    PayDeviceRecord& d = add(kTypeLumera);
    // Any byte above 0x7F refuses the host key, the device key or the address, and the refused
    // call leaves nothing pending.
    EXPECT_FALSE(ChooseHostKey(run, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(ChooseDeviceKey(run, 0, {0, 0, 0, 0, 0, 0, 0, 0xFF}));
    EXPECT_FALSE(ChooseAddress(run, 0, 0x80));
    EXPECT_FALSE(d.Options.anyPending());
    EXPECT_FALSE(ChooseAddress(run, 1, 0x05));  // no such device
}

TEST_F(ApplyTest, EachFailureStopsApplyWhereItHappensAndKeepsWhatIsPending)
{
    struct Case {
        const char* name;
        Bytes command;                // the command that fails
        std::optional<Bytes> reply;   // its reply (nullopt: none at all)
        const char* message;          // part of the message shown
        bool optionsPending, addressPending;
        int resets;                   // resets sent
    };
    // Encoding the same values Apply will encode keeps the overridden frame equal to the one
    // actually sent.
    const Bytes options = writeOptions(EncodeUserOptions(highestValueLowSpeed()));
    const Bytes table = writeTable(tableWith(0x05, 0x00));
    // Read along the cases: options stay pending only if SET_USER_OPTIONS fails, and the address
    // stays pending until the table write is accepted; a failed reset still counts the one reset
    // sent.
    const Case cases[] = {
        {"options refused", options, kOutOfRange, "Coriva refused SET_USER_OPTIONS", true, true, 0},
        {"options unanswered", options, std::nullopt, "SET_USER_OPTIONS", true, true, 0},
        {"table read refused", kReadTable, kOutOfRange, "refused to give its option table", false, true, 0},
        {"table write refused", table, kOutOfRange, "Coriva refused cmd WRITE OPTION TABLE", false, true, 0},
        {"reset refused", kReset, kOutOfRange, "Coriva refused cmd_DEVICE_RESET", false, false, 1},
        {"reset unanswered", kReset, std::nullopt, "cmd_DEVICE_RESET", false, false, 1},
    };
    for (const Case& c : cases) {
        // Answers set by overrideNext apply to the next matching command only; received commands,
        // messages, pauses and devices are cleared so each case starts fresh.
        rig.device.clearReceived();
        rig.ui.clearRecords();
        rig.pauses.clear();
        system.Devices.clear();
        add(kTypeCoriva);
        add(kTypeLumera);  // later in the table: untouched by a failure before it
        ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
        ASSERT_TRUE(ChooseAddress(run, 0, 0x05));
        ASSERT_TRUE(ChooseHostKey(run, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
        // A command without a reply is resent as a retry, which the device
        // answers as it answered the first: not at all.
        rig.device.overrideNext(c.command, c.reply);

        EXPECT_FALSE(ApplyDeviceOptions(run)) << c.name;
        EXPECT_TRUE(messageSays(c.message)) << c.name << ": "
                                            << (rig.ui.messages().empty() ? "no message"
                                                                          : rig.ui.messages()[0].text);
        const PayDeviceRecord& d = system.Devices[0];
        EXPECT_EQ(d.Options.OptionsChanged, c.optionsPending) << c.name;
        EXPECT_EQ(d.Options.AddressChanged, c.addressPending) << c.name;
        // Whatever fails, the record's address stays 0 and no reset wait is counted.
        EXPECT_EQ(d.Command.VxpAddress, 0) << c.name;  // not moved without a reset
        const auto sent = rig.device.commands();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), kReset), c.resets) << c.name;
        EXPECT_EQ(waits(kResetWaitMs), 0) << c.name;
        // The device after it got nothing, and its host key still waits.
        EXPECT_TRUE(system.Devices[1].Options.HostKeyChanged) << c.name;
        EXPECT_EQ(setting(keys::fixedKeyLow("Lumera")), "absent") << c.name;
    }
}

TEST_F(ApplyTest, AReconnectionWithoutReplyStopsApply)
{
    add(kTypeCoriva);
    add(kTypeLumera);
    ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
    // The reset goes; then the first device answers nothing (a SYNC is
    // sent afresh on each attempt, not as a retry).
    rig.device.overrideNext(kSync, std::nullopt);
    rig.device.overrideNext(kSync, std::nullopt);
    EXPECT_FALSE(ApplyDeviceOptions(run));
    EXPECT_EQ(waits(kResetWaitMs), 1);
    // The options were accepted before the reset, so their pending flag is already cleared
    // although Apply failed.
    EXPECT_FALSE(system.Devices[0].Options.OptionsChanged);  // written before the reset
    const auto sent = rig.device.commands();
    // With no SYNC answered, the protocol request is never sent.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x06, 6}), 0);
}

TEST_F(ApplyTest, HostProtocolF8KeepsVersion4)
{
    PayDeviceRecord& d = add(kTypeCoriva);
    d.ProtocolVersion = 6;
    // An F8 reply to the level 6 request leaves the record at version 4 and Apply still succeeds.
    rig.device.answers[{0x06, 6}] = {0xF8};
    ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
    ASSERT_TRUE(ApplyDeviceOptions(run));
    EXPECT_EQ(system.Devices[0].ProtocolVersion, 4);
}

TEST_F(ApplyTest, OnlyTheDeviceWithChangesIsReset)
{
    add(kTypeCoriva);
    add(kTypeLumera);
    add(kTypeCoriva);
    ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
    ASSERT_TRUE(ApplyDeviceOptions(run));
    // One reset; every device reconnected after it; the later devices' tables
    // written without a reset of their own.
    const auto sent = rig.device.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kReset), 1);
    // Three protocol requests show that all three devices reconnect after the one reset.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x06, 6}), 3);
    EXPECT_EQ(waits(kResetWaitMs), 1);
    const std::string events = rig.ui.eventsText();
    // find equals rfind also when the text is absent, so the reset count above is what proves the
    // event appears once.
    EXPECT_EQ(events.find("RESET DEVICE"), events.rfind("RESET DEVICE"));
}

TEST_F(ApplyEncryptedTest, ARefusedDeviceKeyIsNeitherStoredNorKeptAndNothingIsReset)
{
    PayDeviceRecord& d = add(kTypeLumera);
    const KeyBytes key{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x78};
    ASSERT_TRUE(ChooseDeviceKey(run, 0, key));
    // Choosing a device key sets UserKey on the record at once, before Apply sends anything.
    EXPECT_EQ(d.UserKey, key);
    // The overridden frame is the SET_VXP_USER_KEY command followed by the eight key bytes.
    rig.device.overrideNext(Bytes(kSetUserKeyCommand.begin(), kSetUserKeyCommand.end()) +
                                Bytes(key.begin(), key.end()),
                            kOutOfRange);

    EXPECT_FALSE(ApplyDeviceOptions(run));
    EXPECT_TRUE(messageSays("Lumera refused SET_VXP_USER_KEY")) << rig.ui.messages().size();
    // A refused device key is dropped entirely: flag, UserKey and key halves are cleared, nothing
    // is stored, the rig's fixed key stays and no reset is sent.
    EXPECT_FALSE(d.Options.DeviceKeyChanged);
    EXPECT_EQ(d.UserKey, KeyBytes{});
    EXPECT_EQ(d.Options.NewKeyLow, 0u);
    EXPECT_EQ(d.Options.NewKeyHigh, 0u);
    EXPECT_EQ(setting(keys::fixedKeyLow("Lumera")), "absent");
    EXPECT_EQ(d.Command.fixedKey(), test::TableRig::kFixedKey);
    const auto sent = rig.device.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kReset), 0);
}

TEST_F(ApplyEncryptedTest, AnAcceptedDeviceKeyIsStoredBeforeTheReset)
{
    PayDeviceRecord& d = add(kTypeLumera);
    ASSERT_TRUE(ChooseDeviceKey(run, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x78}));
    // The table device cannot agree a key, so the reconnection after the
    // reset fails; what came before it is done.
    EXPECT_FALSE(ApplyDeviceOptions(run));
    // Worked: bytes 0x11..0x44 read little-endian give 0x44332211 for the low half, and 0x55..0x78
    // give 0x78776655 for the high half, each stored as a signed 32-bit decimal.
    EXPECT_EQ(setting(keys::fixedKeyLow("Lumera")), std::to_string(int32_t(0x44332211)));
    EXPECT_EQ(setting(keys::fixedKeyHigh("Lumera")), std::to_string(int32_t(0x78776655)));
    EXPECT_EQ(d.UserKey, KeyBytes{});
    const auto sent = rig.device.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kReset), 1);
}

TEST_F(ApplyTest, OpeningReadsWhatEachTypeShowsAndKeepsAPendingEdit)
{
    const Bytes readOptions{0x30, 0x05, 0x81, 0x08, 0x00};
    const Bytes arvenisRequest{0x30, 0x05, 0x49, 0x00, 0x01, 0x1F};
    // The table now answers with the flag on, so loading a KORD type reports kordComms true.
    rig.device.answers[readOptions] = {0xF0, 0xFC, 0xFE, 0xFD, 0xFE};
    rig.device.answers[kReadTable] = kOk + tableWith(0x00, kOptionTableFlagOn);
    struct Case {
        uint8_t type;
        std::vector<Bytes> sent;
    };
    // Coriva reads its user options, Arvenis sends its own request, both KORD types read the
    // table, and the other three types send nothing when opened.
    const Case cases[] = {
        {kTypeCoriva, {readOptions}},
        {kTypeArvenis, {arvenisRequest}},
        {kTypeKord, {kReadTable}},
        {kTypeKordPayout, {kReadTable}},
        {kTypeLumera, {}},
        {kTypePellis, {}},
        {kTypeValidator, {}},
    };
    for (const Case& c : cases) {
        system.Devices.clear();
        rig.device.clearReceived();
        add(c.type);
        const auto view = LoadDeviceOptions(run, 0);
        ASSERT_TRUE(view) << DeviceTypeName(c.type);
        EXPECT_EQ(rig.device.commands(), c.sent) << DeviceTypeName(c.type);
        EXPECT_EQ(view->kordComms, ShowsKordComms(c.type)) << DeviceTypeName(c.type);
        EXPECT_FALSE(view->pending) << DeviceTypeName(c.type);
    }

    // A Coriva's options as read; an edit still pending survives the next read.
    system.Devices.clear();
    add(kTypeCoriva);
    auto view = LoadDeviceOptions(run, 0);
    UserOptionValues read;
    read.payMode = PayMode::AllRoutesSplit;
    read.motorSpeed = MotorSpeed::Low;
    read.exitLevel = 0;
    read.levelCheck = false;
    // These are the values decoded from the readOptions answer set above.
    EXPECT_EQ(view->options, read);
    ASSERT_TRUE(EditUserOptions(run, 0, highestValueLowSpeed()));
    view = LoadDeviceOptions(run, 0);
    // A pending edit wins over the fresh read in the view, while Current keeps what the device
    // reported.
    EXPECT_EQ(view->options, highestValueLowSpeed());
    EXPECT_EQ(system.Devices[0].Options.Current, read);
    EXPECT_TRUE(view->pending);

    // A KORD unit's switch is read once; the operator's choice then stands.
    system.Devices.clear();
    add(kTypeKord);
    ASSERT_TRUE(LoadDeviceOptions(run, 0));
    ASSERT_TRUE(SetKordComms(run, 0, false));
    rig.device.clearReceived();
    view = LoadDeviceOptions(run, 0);
    EXPECT_FALSE(view->kordComms);
    // Once the operator has set the switch, loading again sends no command and shows the
    // operator's choice.
    EXPECT_TRUE(rig.device.commands().empty());
    // Index 1 is past the single device, so loading gives an empty result.
    EXPECT_FALSE(LoadDeviceOptions(run, 1));
}
