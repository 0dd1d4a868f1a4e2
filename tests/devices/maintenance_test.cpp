// Maintenance commands, their readers and the command line's maintenance
// subcommands, against an in-memory device that answers from a table.
#include "cli/maintenance_commands.h"
#include "devices/maintenance.h"
#include "platform/settings_keys.h"
#include "tests/support/table_device.h"

#include "vxp/frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kestrova;
using namespace vxp;
using test::Bytes;
using test::operator+;
using test::le32;
using test::TableRig;

namespace {

// One smart-empty entry: count (2 bytes), value (4 bytes), country code.
Bytes entry(uint16_t count, uint32_t value, const std::string& country)
{
    // Nine bytes with a three-letter code: the count in two bytes low first, then le32(value),
    // then the code. The report reader steps by this size, so n entries need 1 + 9n + 4 bytes.
    return Bytes{uint8_t(count), uint8_t(count >> 8)} + le32(value) +
           Bytes(country.begin(), country.end());
}

// 128 bytes of interface data stating `codes.size()` entries, entry k at
// 112 - 16k.
Bytes interfaceData(const std::vector<std::string>& codes, std::size_t count)
{
    // Starts as kInterfaceDataBytes spaces (0x20), 128 by the error messages; byte 125 holds the
    // stated count.
    Bytes data(kInterfaceDataBytes, 0x20);
    data[125] = uint8_t(count);
    // Code k lands at 112 - 16k, so k = 0 goes at 112 and k = 7 at 0. The count is passed apart
    // from the codes so that a test can state more entries than are written.
    for (std::size_t k = 0; k < codes.size(); ++k)
        std::copy(codes[k].begin(), codes[k].end(), data.begin() + long(112 - 16 * k));
    return data;
}

// Each test starts with a Lumera record whose command block the rig has prepared; the default mode
// is plain, with eVXP off.
class MaintenanceTest : public ::testing::TestWithParam<TableRig::Mode> {
protected:
    MaintenanceTest() : MaintenanceTest(TableRig::Mode::Plain) {}
    explicit MaintenanceTest(TableRig::Mode mode) : rig(mode)
    {
        device.DeviceType = kTypeLumera;
        device.DeviceName = "Lumera";
        rig.prepare(device.Command);
    }

    // The command bytes the in-memory device was sent, in order, since the last clearReceived().
    std::vector<Bytes> sent() const { return rig.device.commands(); }
    // Joins every UI message text, each ending in "\n", so one string can be compared with an
    // expected message or streamed after a failed check.
    std::string messages() const
    {
        std::string all;
        for (const auto& m : rig.ui.messages()) all += m.text + "\n";
        return all;
    }

    TableRig rig;
    PayDeviceRecord device;
};

class EncryptedMaintenanceTest : public MaintenanceTest {
protected:
    EncryptedMaintenanceTest() : MaintenanceTest(TableRig::Mode::Encrypted) {}
};

class BothModesTest : public MaintenanceTest {
protected:
    // Takes the mode from the suite parameter, so it works only under TEST_P with the
    // instantiation below.
    BothModesTest() : MaintenanceTest(GetParam()) {}
    bool encryptedMode() const { return GetParam() == TableRig::Mode::Encrypted; }
};

using Command = bool (*)(Link&, PayDeviceRecord&);

// In the table test Clear means never encrypted, while BySetting and Set both go encrypted exactly
// when the rig does; that test does not tell them apart.
enum class Encryption { Clear, BySetting, Set };
// Checking sends the command again after a GETTING_DATA reply, so two sends; Direct sends once and
// keeps that reply.
enum class Path { Checking, Direct };

struct CommandCase {
    const char* label;
    Command command;
    Bytes bytes;
    Encryption encryption;
    Path path;
    Bytes reply;  // an OK reply the command can read
};

// Adapts the three-argument read to the Command signature so it can sit in the table.
bool readUserOptions(Link& link, PayDeviceRecord& device)
{
    return SetUserOptions(link, device, UserOptionsMode::Read);
}

// A function-local static, built on the first call and shared by every test after it.
const std::vector<CommandCase>& commandCases()
{
    static const std::vector<CommandCase> cases{
        {"cmd_DEVICE_RESET", Reset, {0x01}, Encryption::Clear, Path::Checking, {0xF0}},
        {"cmd_DEVICE_REJECT_REASON", RejectReason, {0x17}, Encryption::Clear, Path::Checking,
         {0xF0, 0x02}},
        {"cmd_EMPTY_DEVICE", Empty, {0x3F}, Encryption::BySetting, Path::Direct, {0xF0}},
        {"cmd_SMART_EMPTY", SmartEmpty, {0x52}, Encryption::BySetting, Path::Direct, {0xF0}},
        {"cmd_GET_SMART_EMPTY_DATA", GetSmartEmptyData, {0x53}, Encryption::Set, Path::Checking,
         Bytes{0xF0, 0x00} + le32(0)},
        {"cmd_RUN_DEVICE_CALIBRATION", RunCalibration, {0x48}, Encryption::BySetting,
         Path::Direct, {0xF0}},
        {"cmd_GET_ERROR_STATUS", GetErrorStatus, {0x30, 0x05, 0x60}, Encryption::BySetting,
         Path::Direct, {0xF0, 0x10}},
        {"SET_USER_OPTIONS", readUserOptions, {0x30, 0x05, 0x81, 0x08, 0x00}, Encryption::Set,
         Path::Checking, {0xF0, 0xFF}},
        {"SET_VXP_USER_KEY", SetUserKey, Bytes{0x30, 0x05, 0x81, 0x02} + Bytes(8, 0x11),
         Encryption::Set, Path::Checking, {0xF0}},
    };
    return cases;
}

}  // namespace

// The name generator gives test names ending in EvxpOff or EvxpOn instead of an index.
INSTANTIATE_TEST_SUITE_P(Modes, BothModesTest,
                         ::testing::Values(TableRig::Mode::Plain, TableRig::Mode::Encrypted),
                         [](const auto& param) {
                             return param.param == TableRig::Mode::Plain ? "EvxpOff" : "EvxpOn";
                         });

TEST_P(BothModesTest, EachCommandHasItsBytesLabelEncryptionAndPath)
{
    for (const CommandCase& c : commandCases()) {
        // With eVXP off the user key is refused unsent (its own test below).
        if (!encryptedMode() && c.command == SetUserKey) continue;
        // Matches the eight 0x11 key bytes in the SET_VXP_USER_KEY row.
        device.UserKey.fill(0x11);
        // The device first answers GETTING_DATA: the checking exchange sends
        // the command again, a direct send takes that reply as it is.
        rig.device.clearReceived();
        rig.device.answers[c.bytes] = c.reply;
        // The table answer is the OK reply; this override replaces only the first answer with F5
        // 05, the GETTING_DATA refusal.
        rig.device.overrideNext(c.bytes, Bytes{0xF5, 0x05});
        // Clearing records and turning the comms log on each pass ties the block count below to
        // this command alone.
        rig.ui.clearRecords();
        rig.link.setCommsLogShown(true);

        c.command(rig.link, device);

        // On the checking path the F5 05 answer triggers a second send, which gets the table
        // reply; on the direct path there is one send, and F5 05 is kept.
        const std::size_t sends = c.path == Path::Checking ? 2 : 1;
        ASSERT_EQ(sent(), std::vector<Bytes>(sends, c.bytes)) << c.label;
        EXPECT_EQ(device.CommandInfo.CommandName, c.label);
        // Reset and reject reason stay plain even with eVXP on.
        const bool encrypted = encryptedMode() && c.encryption != Encryption::Clear;
        // Only the last frame is checked, which for a checking command is the resend.
        EXPECT_EQ(rig.device.received().back().encrypted, encrypted) << c.label;
        // Every exchange has its own comms-log block, the direct ones too.
        EXPECT_EQ(rig.ui.commsLog().lines().size(), sends * CommsLog::kLinesPerBlock) << c.label;
        // Line index 1 of the first block names the command, the same label as the record's
        // CommandName.
        EXPECT_EQ(rig.ui.commsLog().lines().at(1), std::string("Command name: ") + c.label);
        EXPECT_TRUE(rig.ui.messages().empty()) << c.label << ": " << messages();
    }
}

TEST_P(BothModesTest, TheInterfaceReadKeepsTheRecordsEncryptionFlag)
{
    const Bytes command{0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80};
    rig.device.answers[command] = Bytes{0xF0} + interfaceData({"EUR"}, 1);
    // The record's flag, 0 or 1, decides encryption for this read, not the rig's mode.
    for (const uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        rig.device.clearReceived();
        device.Command.Encrypted = flag;
        const bool ok = GetInterfaceData(rig.link, device);
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd_EXPANSION");
        if (flag == 1 && !encryptedMode()) {
            // Not cleared even with eVXP off: the device without a key answers
            // FA, which is no interface data.
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok) << int(flag) << messages();
        // One send per pass, since clearReceived() runs at the top of the loop.
        ASSERT_EQ(sent(), std::vector<Bytes>{command});
        // Flag 1 in the encrypted rig goes encrypted; flag 0 goes plain in either rig.
        EXPECT_EQ(rig.device.received()[0].encrypted, flag == 1);
    }
}

// Empty and smart empty return false only for a reply of exactly two bytes starting F5. A lone F5,
// a three-byte F5 reply, F2 and no reply at all all return true.
TEST_F(MaintenanceTest, EmptyFailsOnlyOnATwoByteF5Reply)
{
    struct Case {
        std::optional<Bytes> reply;  // nullopt: no reply at all
        bool result;
    };
    const Case cases[] = {
        {Bytes{0xF0}, true},         {Bytes{0xF5, 0x03}, false}, {Bytes{0xF5, 0x04}, false},
        {Bytes{0xF5}, true},         {Bytes{0xF5, 0x03, 0x00}, true}, {Bytes{0xF2}, true},
        {std::nullopt, true},
    };
    for (const Command command : {Empty, SmartEmpty}) {
        for (const Case& c : cases) {
            // Each override matches the command's own bytes, 0x3F or 0x52.
            rig.device.overrideNext(command == Empty ? Bytes{0x3F} : Bytes{0x52}, c.reply);
            // On failure the stream shows the reply length, or -1 for no reply.
            EXPECT_EQ(command(rig.link, device), c.result)
                << (c.reply ? int(c.reply->size()) : -1);
        }
    }
    // Nothing is paused or resent on the direct path, and nothing is shown.
    EXPECT_TRUE(rig.pauses.empty());
    EXPECT_TRUE(rig.ui.messages().empty()) << messages();
}

// Both commands return true for a refusal, an F2 and a missing reply alike.
TEST_F(MaintenanceTest, CalibrationAndErrorStatusAreAlwaysDone)
{
    for (const Command command : {RunCalibration, GetErrorStatus}) {
        // The bytes the override must match: 0x48 for calibration, 30 05 60 for error status.
        const Bytes bytes = command == RunCalibration ? Bytes{0x48} : Bytes{0x30, 0x05, 0x60};
        for (const std::optional<Bytes>& reply :
             {std::optional<Bytes>(Bytes{0xF5, 0x03}), std::optional<Bytes>(Bytes{0xF2}),
              std::optional<Bytes>()}) {
            rig.device.overrideNext(bytes, reply);
            EXPECT_TRUE(command(rig.link, device));
            // No status byte is read from a refusal or from a reply that
            // did not come.
            EXPECT_FALSE(ReplyDataByte(device).has_value());
        }
    }
    // Not even a missing reply reaches the UI on these direct sends.
    EXPECT_TRUE(rig.ui.messages().empty()) << messages();
}

TEST_F(MaintenanceTest, CheckingCommandsReturnTheExchangesResult)
{
    // A refusal is still a reply: true, with ResponseStatus FF.
    rig.device.answers[{0x01}] = {0xF2};
    // F2 counts as a reply, so the checking exchange returns true and marks ResponseStatus as a
    // failure reply.
    EXPECT_TRUE(Reset(rig.link, device));
    EXPECT_EQ(device.Command.ResponseStatus, kStatusFailureReply);
    // The F2 makes the exchange pause once, for kFailurePauseMs.
    EXPECT_EQ(rig.pauses, std::vector<int>{kFailurePauseMs});

    rig.device.answers[{0x17}] = {0xF0, 0x07};
    ASSERT_TRUE(RejectReason(rig.link, device));
    // ReplyDataByte gives the first byte after F0, which is 7 here.
    EXPECT_EQ(ReplyDataByte(device), 7);

    rig.device.overrideNext({0x01}, std::nullopt);
    // A time-out returns false, and the exchange itself shows one message naming the command.
    EXPECT_FALSE(Reset(rig.link, device));
    EXPECT_EQ(messages(), "VXP error to cmd_DEVICE_RESET command COMMAND TIME-OUT\n");
}

TEST(SmartEmptyReport, ReadsEntriesAndFormatsTheLines)
{
    // Count byte 2, two entries, a four-byte unknown count, then one extra byte.
    const Bytes data = Bytes{2} + entry(3, 500, "EUR") + entry(0x0102, 0xFFFFFFFF, "GBP") +
                       le32(0x01000000) + Bytes{0xAB};  // a trailing byte is ignored
    const SmartEmptyRead read = ReadSmartEmptyReport(data, "Lumera");
    ASSERT_TRUE(read.ok) << read.error;
    // Values are hundredths: 500 shows as 5.00 and 0xFFFFFFFF (4294967295) as 42949672.95. Count
    // 0x0102 shows as 258, and le32(0x01000000) as 16777216. Each entry line is code, amount,
    // count.
    EXPECT_EQ(SmartEmptyReportLines(read.report),
              (std::vector<std::string>{" ", "Smart Empty data--------------------------",
                                        "EUR 5.00 3", "GBP 42949672.95 258",
                                        "Unknown count:16777216",
                                        "-------------------------------------------", " "}));

    // 7 hundredths print as 0.07; an empty device name does not stop the read.
    const SmartEmptyRead small = ReadSmartEmptyReport(Bytes{1} + entry(1, 7, "USD") + le32(0), "");
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(SmartEmptyReportLines(small.report)[2], "USD 0.07 1");
}

TEST(SmartEmptyReport, AShortReportIsRefusedWhole)
{
    // 1 + 9 + 9 + 4 = 23 bytes, exactly what two entries need.
    const Bytes two = Bytes{2} + entry(3, 500, "EUR") + entry(4, 1000, "EUR") + le32(0);
    struct Case {
        Bytes data;
        const char* error;
    };
    // The required size is 1 + 9n + 4: 5 for n = 0, 23 for n = 2 and 1805 for n = 200. An empty
    // report has its own message, and any shortfall refuses the whole report.
    const Case cases[] = {
        {{}, "The smart empty report of Lumera is empty"},
        {{0}, "The smart empty report of Lumera is too short: 1 bytes where 0 entries need 5"},
        {Bytes(two.begin(), two.end() - 1),
         "The smart empty report of Lumera is too short: 22 bytes where 2 entries need 23"},
        {Bytes{200} + Bytes(253, 0),
         "The smart empty report of Lumera is too short: 254 bytes where 200 entries need 1805"},
    };
    for (const Case& c : cases) {
        const SmartEmptyRead read = ReadSmartEmptyReport(c.data, "Lumera");
        EXPECT_FALSE(read.ok) << c.error;
        EXPECT_EQ(read.error, c.error);
    }
    // The same report at exactly 23 bytes reads.
    EXPECT_TRUE(ReadSmartEmptyReport(two, "Lumera").ok);
}

TEST_F(MaintenanceTest, SmartEmptyDataGoesToTheEventsWindow)
{
    // The report follows F0 in the reply: count 1, one entry, unknown count 5.
    rig.device.answers[{0x53}] = Bytes{0xF0, 1} + entry(12, 2000, "EUR") + le32(5);
    ASSERT_TRUE(GetSmartEmptyData(rig.link, device)) << messages();
    // Each report line ends in \r\n in the events window; 2000 hundredths show as 20.00.
    EXPECT_EQ(rig.ui.eventsText(),
              " \r\nSmart Empty data--------------------------\r\nEUR 20.00 12\r\n"
              "Unknown count:5\r\n-------------------------------------------\r\n \r\n");

    // A short report: the message only, no line of it.
    rig.ui.clearRecords();
    // Without the unknown count the data are 1 + 9 = 10 bytes against 14 needed.
    rig.device.answers[{0x53}] = Bytes{0xF0, 1} + entry(12, 2000, "EUR");
    EXPECT_FALSE(GetSmartEmptyData(rig.link, device));
    EXPECT_EQ(rig.ui.eventsText(), "");
    EXPECT_EQ(messages(),
              "The smart empty report of Lumera is too short: 10 bytes where 1 entries need 14\n");

    // A refusal carries no report: false, and nothing is shown.
    rig.ui.clearRecords();
    // The same bytes after F2 are not read as a report: the result is false, with no message and
    // no lines.
    rig.device.answers[{0x53}] = Bytes{0xF2, 1} + entry(12, 2000, "EUR") + le32(5);
    EXPECT_FALSE(GetSmartEmptyData(rig.link, device));
    EXPECT_EQ(rig.ui.eventsText(), "");
    EXPECT_TRUE(rig.ui.messages().empty()) << messages();
}

TEST(InterfaceData, ReadsTheCodesFromTheTopDown)
{
    // Codes are read from offset 112 downwards in entry order.
    const InterfaceRead two = ReadInterfaceData(interfaceData({"EUR", "GBP"}, 2), "Lumera");
    ASSERT_TRUE(two.ok) << two.error;
    EXPECT_EQ(two.codes, (std::vector<std::string>{"EUR", "GBP"}));

    // Eight entries reach offset 0, the first data byte.
    std::vector<std::string> eight;
    // AAA to HHH; the eighth lands at 112 - 16 × 7 = 0.
    for (char c = 'A'; c < 'I'; ++c) eight.push_back(std::string(3, c));
    Bytes data = interfaceData(eight, 8) + Bytes{0x99};  // bytes past 128 are ignored
    const InterfaceRead full = ReadInterfaceData(data, "Lumera");
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.codes, eight);

    // A stated count of 0 gives no codes.
    EXPECT_TRUE(ReadInterfaceData(interfaceData({}, 0), "Lumera").codes.empty());
}

TEST(InterfaceData, ShortDataAndImpossibleCountsAreRefused)
{
    struct Case {
        Bytes data;
        const char* error;
    };
    Bytes short127 = interfaceData({"EUR"}, 1);
    // One byte under 128.
    short127.pop_back();
    // Length is checked before the count. A count of 9 would put entry 8 at 112 - 128 = -16.
    const Case cases[] = {
        {short127,
         "The interface data of Lumera are too short: 127 bytes where 128 are needed"},
        {{}, "The interface data of Lumera are too short: 0 bytes where 128 are needed"},
        // Entries 8 and up would lie before the data.
        {interfaceData({}, 9), "Lumera reports 9 interface entries; its interface data hold at most 8"},
        {interfaceData({}, 12), "Lumera reports 12 interface entries; its interface data hold at most 8"},
    };
    for (const Case& c : cases) {
        const InterfaceRead read = ReadInterfaceData(c.data, "Lumera");
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
    }
}

TEST_F(MaintenanceTest, InterfaceDataFillTheRecordOrLeaveItAlone)
{
    const Bytes command{0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80};
    // A stale code in slot 5 must be gone after a good read.
    device.InterfaceCodes[5] = "OLD";
    rig.device.answers[command] = Bytes{0xF0} + interfaceData({"EUR", "GBP"}, 2);
    ASSERT_TRUE(GetInterfaceData(rig.link, device)) << messages();
    EXPECT_EQ(device.InterfaceCodeCount, 2);
    // The record holds eleven slots; a good read writes the two codes and clears the rest.
    EXPECT_EQ(device.InterfaceCodes,
              (std::vector<std::string>{"EUR", "GBP", "", "", "", "", "", "", "", "", ""}));

    // Each failure shows exactly one exclamation box under the product name and leaves count and
    // codes as the good read set them.
    struct Case {
        std::optional<Bytes> reply;
        const char* message;
    };
    // A time-out has its own text. An F2 carries no data, so it fails as 0 bytes. A count of 11
    // exceeds 8.
    const Case cases[] = {
        {std::nullopt, "Error getting interface data"},
        {Bytes{0xF2}, "The interface data of Lumera are too short: 0 bytes where 128 are needed"},
        {Bytes{0xF0} + interfaceData({}, 11),
         "Lumera reports 11 interface entries; its interface data hold at most 8"},
    };
    for (const Case& c : cases) {
        rig.ui.clearRecords();
        rig.device.overrideNext(command, c.reply);
        EXPECT_FALSE(GetInterfaceData(rig.link, device));
        ASSERT_EQ(rig.ui.messages().size(), 1u);
        EXPECT_EQ(rig.ui.messages()[0].text, c.message);
        EXPECT_EQ(rig.ui.messages()[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(rig.ui.messages()[0].title, kProductName);
        EXPECT_EQ(device.InterfaceCodeCount, 2);
        EXPECT_EQ(device.InterfaceCodes[1], "GBP");
    }
}

TEST_F(MaintenanceTest, OptionTableUpdateWritesExactlySixtyFourBytes)
{
    const Bytes read{0x30, 0x05, 0x72, 0x01};
    // The read is 30 05 72 01; the write is 30 05 72 11 followed by the table.
    const Bytes writePrefix{0x30, 0x05, 0x72, 0x11};
    Bytes longTable(100);
    // Bytes 1 to 100, so byte 35 holds 36 and the flag-clear case can tell a kept value from a
    // cleared one.
    for (std::size_t i = 0; i < longTable.size(); ++i) longTable[i] = uint8_t(i + 1);

    struct Case {
        const char* name;
        Bytes table;       // what the read returns after F0
        bool flag;
        uint8_t byte35;    // expected in the write
    };
    Bytes withEe = longTable;
    withEe[35] = 0xEE;
    // The written table is the read table cut or zero-padded to kOptionTableWriteBytes. Byte 6
    // takes OptionTableByte. Byte 35 becomes EE with the flag set; with the flag clear, EE turns
    // to 0 and any other value stays.
    const Case cases[] = {
        {"long read, flag set", longTable, true, 0xEE},
        {"flag clear keeps other values", longTable, false, 36},
        {"flag clear turns EE off", withEe, false, 0x00},
        {"flag set keeps EE", withEe, true, 0xEE},
        {"short read, rest zero", Bytes{9, 8, 7}, false, 0x00},
    };
    for (const Case& c : cases) {
        rig.device.clearReceived();
        rig.device.answers[read] = Bytes{0xF0} + c.table;
        // Any command missing from the answers table gets unknownReply, which here answers the
        // write.
        rig.device.unknownReply = Bytes{0xF0};  // the write
        // 0x42 lands at byte 6 in every case.
        device.OptionTableByte = 0x42;
        device.OptionTableFlag = c.flag;
        ASSERT_TRUE(UpdateOptionTable(rig.link, device)) << c.name << messages();

        Bytes expected = c.table;
        expected.resize(kOptionTableWriteBytes, 0);
        expected[6] = 0x42;
        expected[35] = c.byte35;
        // One read and one write per pass.
        ASSERT_EQ(sent().size(), 2u) << c.name;
        EXPECT_EQ(sent()[0], read);
        EXPECT_EQ(sent()[1], writePrefix + expected) << c.name;
        EXPECT_EQ(device.CommandInfo.CommandName, "cmd WRITE OPTION TABLE");
    }
}

TEST_F(EncryptedMaintenanceTest, OptionTableGoesPlainAndARefusedReadWritesNothing)
{
    const Bytes read{0x30, 0x05, 0x72, 0x01};
    // 64 bytes of 0x01 after F0. Neither frame is encrypted, even though the record and the rig
    // both ask for encryption.
    rig.device.answers[read] = Bytes{0xF0} + Bytes(64, 0x01);
    rig.device.unknownReply = Bytes{0xF0};
    device.Command.Encrypted = 1;
    ASSERT_TRUE(UpdateOptionTable(rig.link, device)) << messages();
    ASSERT_EQ(rig.device.received().size(), 2u);
    EXPECT_FALSE(rig.device.received()[0].encrypted);
    EXPECT_FALSE(rig.device.received()[1].encrypted);

    // A refusal carries no table: writing zeros back would wipe the device's
    // options, so nothing is written.
    for (const Bytes& refusal : {Bytes{0xF2}, Bytes{0xF5, 0x04}}) {
        rig.device.clearReceived();
        rig.ui.clearRecords();
        // Only the next read is refused; clearReceived() above leaves sent() holding just this
        // pass.
        rig.device.overrideNext(read, refusal);
        EXPECT_FALSE(UpdateOptionTable(rig.link, device));
        // Only the read is sent; the update stops before writing.
        EXPECT_EQ(sent(), std::vector<Bytes>{read});
        EXPECT_EQ(messages(),
                  "Lumera refused to give its option table; the table was not written\n");
    }

    // A link failure has its message from the exchange.
    rig.device.clearReceived();
    rig.ui.clearRecords();
    rig.device.overrideNext(read, std::nullopt);
    EXPECT_FALSE(UpdateOptionTable(rig.link, device));
    // The exchange's own message names the read command.
    EXPECT_EQ(messages(), "VXP error to cmd READ OPTION TABLE command COMMAND TIME-OUT\n");
}

TEST_F(MaintenanceTest, UserOptionsAreReadOnlyFromAnOkReply)
{
    const Bytes read{0x30, 0x05, 0x81, 0x08, 0x00};
    // The bytes after F0 become the options, and their number, four here, becomes the count.
    rig.device.answers[read] = {0xF0, 0xFF, 0xFE, 0xFD, 0xFC};
    ASSERT_TRUE(SetUserOptions(rig.link, device, UserOptionsMode::Read));
    EXPECT_EQ(device.UserOptionCount, 4);
    EXPECT_EQ(device.UserOptions, (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC}));

    // A refusal is the exchange's true, and the record keeps its options.
    rig.device.answers[read] = {0xF2, 0x01};
    // F2 01 returns true but leaves count and bytes as the earlier read set them.
    EXPECT_TRUE(SetUserOptions(rig.link, device, UserOptionsMode::Read));
    EXPECT_EQ(device.UserOptionCount, 4);
    EXPECT_EQ(device.UserOptions, (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC}));

    rig.device.overrideNext(read, Bytes{0xF5, 0x04});
    // F5 04 returns false and also leaves the record alone.
    EXPECT_FALSE(SetUserOptions(rig.link, device, UserOptionsMode::Read));
    EXPECT_EQ(device.UserOptionCount, 4);
}

TEST_F(MaintenanceTest, UserOptionsWriteSendsTheCountedBytes)
{
    device.UserOptions = {0xFE, 0xFF, 0xFD, 0xFF, 0x77};
    // Only the first UserOptionCount bytes are sent, so 0x77 stays behind.
    device.UserOptionCount = 4;
    rig.device.unknownReply = Bytes{0xF0};
    ASSERT_TRUE(SetUserOptions(rig.link, device, UserOptionsMode::Write));
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x30, 0x05, 0x81, 0x08, 0x01, 0xFE, 0xFF, 0xFD, 0xFF}}));
    EXPECT_EQ(device.UserOptions.size(), 5u);  // a write changes nothing in the record

    // A count past the bytes held is refused before anything is sent.
    rig.device.clearReceived();
    // Six asked for, five held: refused before sending, with both numbers in the message.
    device.UserOptionCount = 6;
    EXPECT_FALSE(SetUserOptions(rig.link, device, UserOptionsMode::Write));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(messages(), "The user options of Lumera cannot be sent: 6 options are to be "
                          "written, but 5 can be\n");
}

TEST_P(BothModesTest, UserOptionsLeaveRoomForTheEncryption)
{
    // 229 options and the five command bytes fill the wrapper's 234 plain
    // bytes; with eVXP off a plain command holds 250 of them.
    const std::size_t limit = encryptedMode() ? 229 : 250;
    // MaxUserOptions depends on the link's mode: 229 encrypted, 250 plain.
    EXPECT_EQ(MaxUserOptions(rig.link), limit);
    // 250 bytes are held, so only the link's limit can refuse.
    device.UserOptions.assign(250, 0x5A);
    rig.device.unknownReply = Bytes{0xF0};
    for (const std::size_t count : {limit, limit + 1}) {
        rig.device.clearReceived();
        rig.ui.clearRecords();
        // limit + 1 is at most 251, which still fits the uint8_t count.
        device.UserOptionCount = uint8_t(count);
        const bool sentOk = SetUserOptions(rig.link, device, UserOptionsMode::Write);
        if (count <= limit) {
            EXPECT_TRUE(sentOk) << count << ": " << messages();
            ASSERT_EQ(sent().size(), 1u) << count;
            // Each send is the five command bytes plus the options.
            EXPECT_EQ(sent()[0].size(), 5 + count);
            EXPECT_EQ(rig.device.received()[0].encrypted, encryptedMode());
            EXPECT_EQ(device.Command.ResponseStatus, kStatusReplyReceived);
        } else {
            EXPECT_FALSE(sentOk) << count;
            EXPECT_TRUE(sent().empty()) << count;
            // The refusal names the count and the limit, for example 230 and 229 with eVXP on.
            EXPECT_EQ(messages(), "The user options of Lumera cannot be sent: " +
                                      std::to_string(count) +
                                      " options are to be written, but " +
                                      std::to_string(limit) + " can be\n");
        }
    }
}

TEST_F(MaintenanceTest, WithEvxpOffTheUserKeyIsRefusedUnsentAndWiped)
{
    // The rig runs with eVXP switched off: the key would cross the line plain.
    rig.link.setCommsLogShown(true);
    device.UserKey = {0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C};
    EXPECT_FALSE(SetUserKey(rig.link, device));
    // Not one byte reaches the port, and no comms-log block is written.
    EXPECT_TRUE(rig.port.writes.empty());
    EXPECT_TRUE(rig.ui.commsLog().lines().empty());
    EXPECT_EQ(messages(), "SET_VXP_USER_KEY was not sent: with eVXP switched off the key would "
                          "cross the line in the clear. Switch eVXP on to set a key.\n");
    // The refused key is zeroed in the record as well.
    EXPECT_EQ(device.UserKey, (std::array<uint8_t, 8>{}));
    // Command bytes 4 to 11, where the key follows the four command bytes, are zero.
    for (std::size_t i = 4; i < 12; ++i) EXPECT_EQ(device.Command.CommandBytes[i], 0) << i;
}

// The user key: sent as it is, shown nowhere.
namespace {

struct KeyCase {
    const char* name;
    TableRig::Mode mode;
    std::array<uint8_t, 8> key;
};

// gtest prints a parameter through a PrintTo overload, so test output shows only the case name and
// never the key bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class UserKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    // The comms log is shown and file logging is on, with its path in the rig's directory, so the
    // test can read back what was written.
    UserKeyTest() : rig(GetParam().mode)
    {
        device.DeviceName = "Lumera";
        rig.prepare(device.Command);
        rig.link.setCommsLogShown(true);
        writeBool(rig.settings, keys::kLogEnabled, true);
        writeText(rig.settings, keys::cvLogPath(), logPath());
    }
    std::string logPath() const { return rig.dir.path().toStdString() + "/CVLOG.cvl"; }

    TableRig rig;
    PayDeviceRecord device;
};

// Two upper-case hex digits, as the comms log writes bytes such as "1B".
std::string hex(uint8_t b)
{
    static const char d[] = "0123456789ABCDEF";
    return {d[b >> 4], d[b & 15]};
}

}  // namespace

// A single case, with eVXP on, since with eVXP off a key is refused unsent.
INSTANTIATE_TEST_SUITE_P(
    Keys, UserKeyTest,
    ::testing::Values(
        KeyCase{"EvxpOn", TableRig::Mode::Encrypted,
                {0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_P(UserKeyTest, TheKeyReachesTheDeviceButNoLogLine)
{
    const KeyCase& c = GetParam();
    device.UserKey = c.key;
    // Four command bytes, then the eight key bytes; the device answers F0 only to this exact
    // sequence.
    const Bytes sentBytes = Bytes{0x30, 0x05, 0x81, 0x02} + Bytes(c.key.begin(), c.key.end());
    rig.device.answers[sentBytes] = {0xF0};
    ASSERT_TRUE(SetUserKey(rig.link, device));
    EXPECT_EQ(device.Command.ResponseStatus, kStatusReplyReceived);
    ASSERT_EQ(rig.device.commands(), std::vector<Bytes>{sentBytes});
    EXPECT_TRUE(rig.device.received()[0].encrypted);

    const std::vector<std::string>& lines = rig.ui.commsLog().lines();
    // One exchange gives one comms-log block.
    ASSERT_EQ(lines.size(), std::size_t(CommsLog::kLinesPerBlock));
    const std::string masked8 = "** ** ** ** ** ** ** ** ";
    EXPECT_EQ(lines[2], "Plain Transmit data: 30 05 81 02 " + masked8);
    const std::string wire = lines[5];
    EXPECT_EQ(wire.find("**"), std::string::npos) << "ciphertext is shown as it is";

    // No key byte shows in the plain transmit line (the other bytes of these
    // keys differ from every byte of the command around them).
    for (const std::string& text : {lines[2]}) {
        // Each key byte must be absent as a spaced hex pair. A5 is skipped here and is checked
        // instead to occur at most once.
        for (uint8_t b : c.key) {
            if (b != 0xA5) {
                EXPECT_EQ(text.find(" " + hex(b) + " "), std::string::npos) << text;
            }
        }
        const std::size_t sof = text.find("A5");
        EXPECT_EQ(text.find("A5", sof == std::string::npos ? 0 : sof + 1), std::string::npos)
            << text;
    }
    std::string keyRun;
    // keyRun is "1B 2C 3D 4E 5F 6A 7B 8C " for this key; its first 12 characters are the first
    // four key bytes.
    for (uint8_t b : c.key) keyRun += hex(b) + " ";
    std::string file;
    {
        std::ifstream in(logPath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        file = ss.str();
    }
    // The masked plain line reached the log file with a \r\n ending.
    EXPECT_NE(file.find(lines[2] + "\r\n"), std::string::npos) << file;
    // Neither the file nor the wire line holds the first four key bytes in a row.
    for (const std::string& text : {file, lines[5]})
        EXPECT_EQ(text.find(keyRun.substr(0, 12)), std::string::npos) << text;
    for (const auto& m : rig.ui.messages()) EXPECT_EQ(m.text.find(keyRun), std::string::npos);

    // Once the exchange is over the secret is wiped from the records.
    EXPECT_EQ(device.CommandInfo.SecretLength, 0);
    for (std::size_t i = 4; i < 12; ++i) {
        EXPECT_EQ(device.Command.CommandBytes[i], 0) << i;
        // Both the command block and the stored plain transmit lose bytes 4 to 11.
        EXPECT_EQ(device.CommandInfo.PlainTransmit.PacketData[i], 0) << i;
    }
    EXPECT_EQ(device.UserKey, (std::array<uint8_t, 8>{})) << "the record's copy too";
    // Formatting again from the wiped record shows no key bytes.
    const std::vector<std::string> again =
        rig.link.commsLog().format(device.CommandInfo, device.Command, "Lumera");
    EXPECT_EQ(again[2].find(keyRun.substr(0, 12)), std::string::npos);
}

TEST(CommsLogSecret, APlainFrameShowsNoSecretByteNorItsCrc)
{
    // The library never sends a secret plain, but the log must not give one
    // away if a frame ever carried one: one mask per key byte, even for an
    // A5 doubled by stuffing, and for the CRC computed over them.
    VxpCommandInfo info;
    // The key bytes sit at offsets 4 to 11 and include two A5s, at offsets 4 and 6.
    const Bytes plain{0x30, 0x05, 0x81, 0x02, 0xA5, 0x1B, 0xA5, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A};
    info.PlainTransmit.PacketLength = uint8_t(plain.size());
    std::copy(plain.begin(), plain.end(), info.PlainTransmit.PacketData);
    // Framed with address 0x00; the header below is A5 00 0C, where 0x0C is the 12 plain bytes.
    const Bytes wire = encodeFrame(0x00, plain);
    info.WireTransmit.PacketLength = uint8_t(wire.size());
    std::copy(wire.begin(), wire.end(), info.WireTransmit.PacketData);
    info.SecretOffset = 4;
    info.SecretLength = 8;
    // Ten masks: eight for the key bytes and two for the CRC. The stuffed A5 copies add no extra
    // masks.
    EXPECT_EQ(CommsLog::wireTransmitText(info),
              "A5 00 0C 30 05 81 02 ** ** ** ** ** ** ** ** ** ** ");
}

TEST(CommsLogSecret, AWirePacketThatIsNoFrameIsMaskedWhole)
{
    VxpCommandInfo info;
    const Bytes plain{0x30, 0x05, 0x81, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};
    info.PlainTransmit.PacketLength = uint8_t(plain.size());
    std::copy(plain.begin(), plain.end(), info.PlainTransmit.PacketData);
    // Ten bytes that end inside the key.
    const Bytes junk{0xA5, 0x00, 0x0C, 0x30, 0x05, 0x81, 0x02, 1, 2, 3};  // cut short
    info.WireTransmit.PacketLength = uint8_t(junk.size());
    std::copy(junk.begin(), junk.end(), info.WireTransmit.PacketData);
    info.SecretOffset = 4;
    info.SecretLength = 8;
    // A wire packet that does not decode as a frame has every byte masked: ten bytes, ten masks.
    EXPECT_EQ(CommsLog::wireTransmitText(info), "** ** ** ** ** ** ** ** ** ** ");
    // The plain text masks only bytes 4 to 11.
    EXPECT_EQ(CommsLog::plainTransmitText(info), "30 05 81 02 ** ** ** ** ** ** ** ** ");
    info.SecretLength = 0;
    // With no secret marked, the same bytes are shown in full.
    EXPECT_EQ(CommsLog::wireTransmitText(info), "A5 00 0C 30 05 81 02 01 02 03 ");
}

// The command line's maintenance subcommands, once the system is up.
namespace {

class MaintenanceCliTest : public MaintenanceTest {
protected:
    explicit MaintenanceCliTest(TableRig::Mode mode = TableRig::Mode::Plain)
        : MaintenanceTest(mode)
    {
        // Any command the table does not list gets F0, which answers the polls and writes that the
        // subcommands add.
        rig.device.unknownReply = Bytes{0xF0};
    }

    // Parses the arguments first. On a parse error, the error goes to err, out is emptied, and 2
    // comes back with no device command sent.
    int run(cli::Maintenance action, const std::vector<std::string>& args = {})
    {
        std::string error;
        const auto request = cli::parseMaintenanceArgs(action, args, error);
        if (!request) {
            out.str("");
            err.str(error);
            return 2;
        }
        return run(*request);
    }

    int run(const cli::MaintenanceRequest& request)
    {
        // Both streams are cleared so each check sees only this run's output.
        out.str("");
        err.str("");
        return cli::runMaintenance(request, rig.link, device, out, err);
    }

    // user-key as the command line runs it once the key has been read.
    int runUserKey(std::array<uint8_t, 8> key)
    {
        // Builds the request directly, since the key is never taken from parsed arguments.
        cli::MaintenanceRequest request;
        request.action = cli::Maintenance::UserKey;
        request.key = key;
        return run(request);
    }

    std::ostringstream out;
    std::ostringstream err;
};

// A key is only ever sent over eVXP.
class MaintenanceCliKeyTest : public MaintenanceCliTest {
protected:
    // The encrypted rig, so the key is sent rather than refused.
    MaintenanceCliKeyTest() : MaintenanceCliTest(TableRig::Mode::Encrypted) {}
};

}  // namespace

TEST_F(MaintenanceCliTest, CommandsPrintWhatTheDeviceAnswered)
{
    using cli::Maintenance;
    // 0x38 is 56 and 0x1B is 27; the command line prints each as decimal, hex and name.
    rig.device.answers[{0x30, 0x05, 0x60}] = {0xF0, 0x38};
    rig.device.answers[{0x17}] = {0xF0, 0x1B};
    rig.device.answers[{0x53}] = Bytes{0xF0, 1} + entry(2, 150, "EUR") + le32(1);
    rig.device.answers[{0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80}] =
        Bytes{0xF0} + interfaceData({"EUR", "GBP"}, 2);
    struct Case {
        Maintenance action;
        const char* out;
    };
    const Case cases[] = {
        {Maintenance::Reset, "Lumera: reset\n"},
        {Maintenance::Empty, "Lumera: emptying\nLumera: emptied\n"},
        {Maintenance::SmartEmpty, "Lumera: smart emptying\n"},
        {Maintenance::Calibrate, "Lumera: calibrating\n"},
        {Maintenance::ErrorStatus, "Lumera: error status 56 (0x38) PATH_JAM\n"},
        {Maintenance::RejectReason, "Lumera: reject reason 27 (0x1B) Unknown reject code\n"},
        {Maintenance::Interface, "Lumera: 2 interface codes\n  1 EUR\n  2 GBP\n"},
    };
    for (const Case& c : cases) {
        // Each action exits 0 with nothing on err.
        EXPECT_EQ(run(c.action), 0) << c.out << err.str();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "");
    }
    // The smart-empty report went to the events window, which the command
    // line prints.
    EXPECT_NE(rig.ui.eventsText().find("EUR 1.50 2\r\nUnknown count:1\r\n"), std::string::npos);
    // Empty sends 0x3F and then one 0x07 poll, which the F0 unknownReply ends; smart empty sends
    // 0x52, one poll, then 0x53 for the report.
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{{0x01}, {0x3F}, {0x07}, {0x52}, {0x07}, {0x53}, {0x48},
                                  {0x30, 0x05, 0x60}, {0x17},
                                  {0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80}}))
        << "empty and smart empty poll until the device has no events left, then the report";
}

TEST_F(MaintenanceCliTest, RefusalsAndLinkFailuresExitWithOne)
{
    using cli::Maintenance;
    struct Case {
        Maintenance action;
        Bytes command;
        std::optional<Bytes> reply;
        const char* err;  // printed by the command (messages go through the UI)
    };
    // Refusals print the reply bytes and, for F5, the name of the second byte. A time-out on a
    // checking command prints nothing, since the exchange has already shown a message, while
    // empty's direct send prints its own line.
    const Case cases[] = {
        {Maintenance::Reset, {0x01}, Bytes{0xF2}, "Lumera refused cmd_DEVICE_RESET: reply F2\n"},
        {Maintenance::Reset, {0x01}, Bytes{0xF5, 0x04},
         "Lumera refused cmd_DEVICE_RESET: reply F5 04 (DEVICE_DISABLED)\n"},
        {Maintenance::Reset, {0x01}, std::nullopt, ""},
        {Maintenance::Empty, {0x3F}, Bytes{0xF5, 0x03},
         "Lumera refused cmd_EMPTY_DEVICE: reply F5 03 (DEVICE_BUSY)\n"},
        {Maintenance::Empty, {0x3F}, std::nullopt,
         "Lumera: cmd_EMPTY_DEVICE got no reply (COMMAND TIME-OUT)\n"},
        {Maintenance::Calibrate, {0x48}, Bytes{0xF2}, "Lumera refused cmd_RUN_DEVICE_CALIBRATION: reply F2\n"},
        {Maintenance::SmartEmpty, {0x53}, Bytes{0xF2},
         "Lumera refused cmd_GET_SMART_EMPTY_DATA: reply F2\n"},
        {Maintenance::SmartEmpty, {0x53}, Bytes{0xF0, 0x01}, ""},  // short: a message
        {Maintenance::ErrorStatus, {0x30, 0x05, 0x60}, Bytes{0xF0},
         "Lumera: the reply to cmd_GET_ERROR_STATUS carries no status byte\n"},
        {Maintenance::Interface, {0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80}, std::nullopt,
         ""},
        {Maintenance::Options, {0x30, 0x05, 0x72, 0x01}, Bytes{0xF2},
         "Lumera refused cmd READ OPTION TABLE: reply F2\n"},
    };
    for (const Case& c : cases) {
        rig.ui.clearRecords();
        // Only the next answer to that command is replaced; other commands still get F0.
        rig.device.overrideNext(c.command, c.reply);
        EXPECT_EQ(run(c.action), 1) << c.err;
        EXPECT_EQ(err.str(), c.err);
        // Nothing about a refusal goes to out.
        EXPECT_EQ(out.str().find("refused"), std::string::npos);
        // With nothing printed, the UI has said what went wrong.
        if (std::string(c.err).empty()) {
            EXPECT_EQ(rig.ui.messages().size(), 1u) << int(c.action);
        }
    }
}

TEST_F(MaintenanceCliTest, OptionsPrintAndSetTheTable)
{
    using cli::Maintenance;
    Bytes table(64);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i);
    // Bytes 0 to 63, with byte 35 set to EE to show what --flag does.
    table[35] = 0xEE;
    rig.device.answers[{0x30, 0x05, 0x72, 0x01}] = Bytes{0xF0} + table;

    ASSERT_EQ(run(Maintenance::Options), 0) << err.str();
    // Sixteen bytes per row, each row labelled with its decimal offset.
    EXPECT_EQ(out.str(),
              "Lumera: option table\n"
              "  00: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
              "  16: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
              "  32: 20 21 22 EE 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F\n"
              "  48: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F\n");
    EXPECT_EQ(rig.device.commands().size(), 1u) << "reading writes nothing";

    // Without --flag byte 35 stays as the device has it; with it, it follows.
    struct Case {
        std::vector<std::string> args;
        uint8_t byte6;
        uint8_t byte35;
    };
    // --set sets byte 6 in decimal or 0x hex. --flag off clears byte 35, --flag on keeps EE, and
    // with no --flag the device's EE stays.
    const Case cases[] = {
        {{"--set", "0x10"}, 0x10, 0xEE},
        {{"--set", "200", "--flag", "off"}, 200, 0x00},
        {{"--flag", "on", "--set", "7"}, 7, 0xEE},
    };
    for (const Case& c : cases) {
        rig.device.clearReceived();
        ASSERT_EQ(run(Maintenance::Options, c.args), 0) << err.str();
        Bytes written = table;
        written[6] = c.byte6;
        written[35] = c.byte35;
        // Three commands per pass: the read, then the update's read and write.
        ASSERT_EQ(rig.device.commands().size(), 3u);  // read, then the update's read and write
        EXPECT_EQ(rig.device.commands()[2], (Bytes{0x30, 0x05, 0x72, 0x11} + written));
        // The output starts with the written line, followed by the table rows.
        EXPECT_EQ(out.str().substr(0, 31), "Lumera: option table written\n  ");
        // Byte 35 as written, followed by the unchanged 0x24 and 0x25 at bytes 36 and 37.
        EXPECT_NE(out.str().find(" " + hex(c.byte35) + " 24 25"), std::string::npos) << out.str();
    }
}

TEST_F(MaintenanceCliKeyTest, UserKeyIsSentAndNeverEchoed)
{
    using cli::Maintenance;
    rig.link.setCommsLogShown(true);
    const std::array<uint8_t, 8> key{0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C};
    ASSERT_EQ(runUserKey(key), 0) << err.str();
    EXPECT_EQ(out.str(), "Lumera: user key set\n");
    EXPECT_EQ(rig.device.commands().back(),
              (Bytes{0x30, 0x05, 0x81, 0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C}));
    // No comms-log line carries the first three key bytes.
    for (const std::string& line : rig.ui.commsLog().lines())
        EXPECT_EQ(line.find("1B 2C 3D"), std::string::npos) << line;
    EXPECT_EQ(device.UserKey, (std::array<uint8_t, 8>{})) << "the record kept the key";

    rig.device.overrideNext(
        {0x30, 0x05, 0x81, 0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C}, Bytes{0xF4});
    // An F4 reply exits with 1 and is reported on err by its byte.
    EXPECT_EQ(runUserKey(key), 1);
    EXPECT_EQ(err.str(), "Lumera refused SET_VXP_USER_KEY: reply F4\n");
}

TEST_F(MaintenanceCliTest, BadArgumentsExitWithTwoAndQuoteNoKey)
{
    using cli::Maintenance;
    struct Case {
        Maintenance action;
        std::vector<std::string> args;
    };
    // Every user-key argument form is refused. So are an argument to reset, a missing or
    // out-of-range value, a bad hex digit, --flag without --set, an unknown flag word and a
    // repeated --set.
    const Case cases[] = {
        // The key is read from standard input or a file, never taken as an argument.
        {Maintenance::UserKey, {}},
        {Maintenance::UserKey, {"1B2C3D4E5F6A7B8C"}},
        {Maintenance::UserKey, {"1B2C3D4E5F6A7B8C", "-"}},
        {Maintenance::UserKey, {"1B2C3D4E", "5F6A7B8C"}},
        {Maintenance::UserKey, {"--key-file"}},
        {Maintenance::UserKey, {"-", "--key-file", "user.key"}},
        {Maintenance::Reset, {"now"}},
        {Maintenance::Options, {"--set"}},
        {Maintenance::Options, {"--set", "256"}},
        {Maintenance::Options, {"--set", "0x1G"}},
        {Maintenance::Options, {"--flag", "on"}},
        {Maintenance::Options, {"--set", "1", "--flag", "yes"}},
        {Maintenance::Options, {"--set", "1", "--set", "2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.action, c.args), 2) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_FALSE(err.str().empty());
        if (c.action == Maintenance::UserKey) {
            // The error text never repeats a key given as an argument.
            EXPECT_EQ(err.str().find("1B2C"), std::string::npos) << err.str();
        }
    }
    // No parse failure reaches the device.
    EXPECT_TRUE(rig.device.commands().empty());
}
