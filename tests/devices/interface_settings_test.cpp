// Switching a device's interface: the names, HasInterface, and the coin and
// note sequences against an in-memory device, with each step's failure.
#include "devices/interface_settings.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;
using test::operator+;
using test::TableRig;

namespace {

// Checks the interface-code names and HasInterface directly, then runs SetInterface against a
// TableRig whose in-memory device answers only the interface read, table read, SYNC, reset, and
// the writes for VXP, CC1 and CCT. Coin types expect read, SYNC, coin write; note types expect
// read, table read, SYNC, table write-back, reset; the remaining types get "Not Supported" with
// nothing sent. Failure cases replace one step's reply and check the message shown and that no
// later command is sent. An encrypted rig checks that every step follows the record's Encrypted
// flag except SYNC.
const Bytes kRead{0x30, 0x05, 0x15, 0x01, 0x00, 0x37, 0xFF, 0x80};
// The note table read ends in 0x01; the write-back built by writtenTable uses the same three
// leading bytes but ends in 0x11.
const Bytes kTableRead{0x30, 0x05, 0x68, 0x01};
const Bytes kSync{0x11};
const Bytes kReset{0x01};

// The characters only, with no terminator.
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Interface data listing `codes`: the count at 125, entry k at 112 - 16k.
Bytes interfaceReply(const std::vector<std::string>& codes)
{
    // A 128-byte block behind a 0xF0 status byte. For {"VXP", "CC1", "CCT"}: the count 3 goes at
    // 125, VXP at 112, CC1 at 96, CCT at 80, with every other byte zero.
    Bytes data(128, 0x00);
    data[125] = uint8_t(codes.size());
    for (std::size_t k = 0; k < codes.size(); ++k)
        std::copy(codes[k].begin(), codes[k].end(), data.begin() + long(112 - 16 * k));
    return Bytes{0xF0} + data;
}

// A note interface table as a device might hold it: every byte different,
// interface VXP, no mark yet.
NoteInterfaceTable deviceTable()
{
    NoteInterfaceTable t;
    // Seven is coprime to 256 and there are 128 slots, so i * 7 + 1 modulo 256 never repeats. Any
    // shifted or zeroed byte in the write-back therefore shows up in the comparison.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 7 + 1);
    std::copy_n("VXP", 3, t.begin() + 9);
    t[127] = 0;
    return t;
}

// The table the console writes back for `code`: the read one with the code
// at 9 to 11 and the mark at 127, every other byte as read.
Bytes writtenTable(const std::string& code)
{
    NoteInterfaceTable t = deviceTable();
    std::copy(code.begin(), code.end(), t.begin() + 9);
    // The mark 0x55 at 127 replaces the 0 set by deviceTable.
    t[127] = 0x55;
    // A 4-byte header plus the 128 table bytes, giving the 132 checked in the note test.
    return Bytes{0x30, 0x05, 0x68, 0x11} + Bytes(t.begin(), t.end());
}

// The coin write is a 4-byte header followed by the three code characters.
Bytes coinWrite(const std::string& code) { return Bytes{0x30, 0x05, 0x81, 0x0D} + ascii(code); }

// An in-memory device that lists VXP, CC1 and CCT, holds deviceTable() and
// takes every write of those three.
struct InterfaceRig {
    explicit InterfaceRig(TableRig::Mode mode = TableRig::Mode::Plain) : rig(mode)
    {
        device.DeviceName = "Unit";
        device.DeviceType = kTypeLumera;
        rig.prepare(device.Command);
        const NoteInterfaceTable table = deviceTable();
        rig.device.answers[kRead] = interfaceReply({"VXP", "CC1", "CCT"});
        rig.device.answers[kTableRead] = Bytes{0xF0} + Bytes(table.begin(), table.end());
        rig.device.answers[kSync] = {0xF0};
        rig.device.answers[kReset] = {0xF0};
        // Writes for all three listed codes are answered, so a test can set any listed code; CC2
        // has no answer.
        for (const char* code : {"VXP", "CC1", "CCT"}) {
            rig.device.answers[coinWrite(code)] = {0xF0};
            rig.device.answers[writtenTable(code)] = {0xF0};
        }
    }
    // Every message is also checked for title and icon, so any test that reads messages() checks
    // those as well.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> all;
        for (const auto& m : rig.ui.messages()) {
            EXPECT_EQ(m.title, "Kestrova");
            EXPECT_EQ(m.icon, MessageIcon::Exclamation);
            all.push_back(m.text);
        }
        return all;
    }

    TableRig rig;
    PayDeviceRecord device;
};

class InterfaceTest : public ::testing::TestWithParam<uint8_t>, protected InterfaceRig {
protected:
    // The mode parameter lets EncryptedInterfaceTest build an encrypted rig; this class also
    // serves as a TEST_F fixture.
    explicit InterfaceTest(TableRig::Mode mode = TableRig::Mode::Plain) : InterfaceRig(mode) {}
};

}  // namespace

TEST(InterfaceNames, EveryListedCodeHasItsNameAndOthersNone)
{
    // Only the exact uppercase codes have names: lowercase, shorter, a trailing space, empty and
    // unknown codes all give an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"VXP", "VXP"},           {"PAR", "Parallel"},      {"PL1", "Pulse"},
        {"MDB", "Multi-Drop Bus"}, {"SIO", "Simple Serial"}, {"CCT", "ccTalk"},
        {"CC1", "ccTalk 1"},      {"CC2", "ccTalk 2"},      {"SP4", "Enabled Pulse"},
        {"cc1", ""},              {"CC", ""},               {"CC1 ", ""},
        {"", ""},                 {"XYZ", ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(InterfaceName(code), name) << code;
}

TEST(HasInterface, MatchesExactlyWithinTheCountTheDeviceReported)
{
    PayDeviceRecord d;
    d.InterfaceCodes[0] = "VXP";
    d.InterfaceCodes[1] = "CC1";
    // Slot 2 holds CCT, but a count of 2 leaves it out of every match.
    d.InterfaceCodes[2] = "CCT";  // left over from an earlier read
    d.InterfaceCodeCount = 2;
    EXPECT_TRUE(HasInterface(d, "VXP"));
    EXPECT_TRUE(HasInterface(d, "CC1"));
    EXPECT_FALSE(HasInterface(d, "CCT")) << "beyond the count";
    EXPECT_FALSE(HasInterface(d, "cc1"));
    EXPECT_FALSE(HasInterface(d, "CC"));
    EXPECT_FALSE(HasInterface(d, "")) << "the empty slots are not interfaces";
    d.InterfaceCodeCount = 0;
    EXPECT_FALSE(HasInterface(d, "VXP"));
    // The vector overload matches against the whole list, because a vector carries no separate
    // count.
    EXPECT_TRUE(HasInterface(std::vector<std::string>{"MDB", "CC2"}, "CC2"));
    EXPECT_FALSE(HasInterface(std::vector<std::string>{"MDB", "CC2"}, "CC1"));
}

// ---- The sequences by type ------------------------------------------------------

class CoinInterface : public InterfaceTest {};
class NoteInterface : public InterfaceTest {};
class NoInterfaceSetting : public InterfaceTest {};

TEST_P(CoinInterface, ReadsTheListThenSendsTheCodeAndNoReset)
{
    device.DeviceType = GetParam();
    ASSERT_TRUE(SetInterface(rig.link, device, "CCT")) << ::testing::PrintToString(messages());
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{kRead, kSync, coinWrite("CCT")}));
    EXPECT_TRUE(messages().empty());
    // Three because interfaceReply lists three codes.
    EXPECT_EQ(device.InterfaceCodeCount, 3) << "the read refreshed the device's list";
}

TEST_P(NoteInterface, ReadsTheTableWritesItBackWithTheCodeAndResets)
{
    device.DeviceType = GetParam();
    ASSERT_TRUE(SetInterface(rig.link, device, "CC1")) << ::testing::PrintToString(messages());
    EXPECT_EQ(rig.device.commands(),
              (std::vector<Bytes>{kRead, kTableRead, kSync, writtenTable("CC1"), kReset}));
    EXPECT_EQ(writtenTable("CC1").size(), 132u);
    EXPECT_TRUE(messages().empty());
}

TEST_P(NoInterfaceSetting, IsNotSupportedAndSendsNothing)
{
    device.DeviceType = GetParam();
    EXPECT_FALSE(SetInterface(rig.link, device, "CC1"));
    EXPECT_EQ(messages(), std::vector<std::string>{"Not Supported"});
    EXPECT_TRUE(rig.device.commands().empty());
}

// Coriva and Arvenis take the coin sequence; the note and unsupported types follow below.
INSTANTIATE_TEST_SUITE_P(Types, CoinInterface, ::testing::Values(kTypeCoriva, kTypeArvenis));
INSTANTIATE_TEST_SUITE_P(Types, NoteInterface,
                         ::testing::Values(kTypeLumera, kTypeKord, kTypeKordPayout, kTypePellis));
INSTANTIATE_TEST_SUITE_P(Types, NoInterfaceSetting,
                         ::testing::Values(kTypeValidator, kTypeKordIncompatible, kTypeNone));

TEST_F(InterfaceTest, AnInterfaceTheDeviceDoesNotListIsRefusedAfterTheRead)
{
    // The same rig is reused for both types, so the UI records and received commands are cleared
    // on each pass. CC2 is not in the listed VXP, CC1, CCT, so it is refused right after the read.
    for (uint8_t type : {kTypeCoriva, kTypeLumera}) {
        rig.ui.clearRecords();
        rig.device.clearReceived();
        device.DeviceType = type;
        EXPECT_FALSE(SetInterface(rig.link, device, "CC2")) << int(type);
        EXPECT_EQ(messages(), std::vector<std::string>{"Error interface not supported"});
        EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{kRead}) << "nothing is written";
    }
}

// Each step that fails shows its message and ends the sequence there.
TEST_F(InterfaceTest, AFailingStepShowsItsMessageAndNothingAfterItIsSent)
{
    struct Case {
        uint8_t type;
        Bytes step;
        std::optional<Bytes> reply;  // nothing: no reply at all
        const char* message;
        // For example, a lost SYNC on Coriva counts 2 (read, SYNC), and the test then adds the
        // second SYNC.
        std::size_t sent;  // commands sent, the failing one included
    };
    const Case cases[] = {
        {kTypeCoriva, kRead, std::nullopt, "Error getting interface data", 1},
        {kTypeCoriva, kSync, std::nullopt, "Error sending Sync", 2},
        {kTypeCoriva, kSync, Bytes{0xF2}, "Error sending Sync", 2},
        {kTypeCoriva, coinWrite("CC1"), Bytes{0xF4}, "Error setting interface", 3},
        {kTypeCoriva, coinWrite("CC1"), std::nullopt, "Error setting interface", 3},
        {kTypeLumera, kRead, std::nullopt, "Error getting interface data", 1},
        {kTypeLumera, kTableRead, std::nullopt, "Error getting interface data", 2},
        // A refusal or a short table is no table: writing it back would
        // overwrite the device's table with zeros.
        {kTypeLumera, kTableRead, Bytes{0xF2}, "Error getting interface data", 2},
        {kTypeLumera, kTableRead, Bytes{0xF0} + Bytes(127, 0x01), "Error getting interface data", 2},
        {kTypeLumera, kSync, std::nullopt, "Error sending Sync", 3},
        {kTypeLumera, writtenTable("CC1"), Bytes{0xF4}, "Error setting QX data", 4},
        {kTypeLumera, writtenTable("CC1"), std::nullopt, "Error setting QX data", 4},
        {kTypeLumera, kReset, std::nullopt, "No reset response", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + std::string(" type ") + std::to_string(c.type) + " step " +
                     std::to_string(c.sent));
        // A fresh rig for each case, so overrides, messages and records do not carry over between
        // cases.
        InterfaceRig r;
        r.device.DeviceType = c.type;
        // A lost reply is lost on both attempts the record allows (a SYNC
        // sent again is a new SYNC, not a retry).
        for (int attempt = 0; attempt < (c.reply ? 1 : 2); ++attempt)
            r.rig.device.overrideNext(c.step, c.reply);
        EXPECT_FALSE(SetInterface(r.rig.link, r.device, "CC1"));
        EXPECT_EQ(r.messages(), std::vector<std::string>{c.message});
        // Each expectation is the first `sent` commands of its type's full sequence.
        const std::vector<Bytes> full =
            c.type == kTypeCoriva
                ? std::vector<Bytes>{kRead, kSync, coinWrite("CC1")}
                : std::vector<Bytes>{kRead, kTableRead, kSync, writtenTable("CC1"), kReset};
        std::vector<Bytes> expected(full.begin(), full.begin() + long(c.sent));
        // The Coriva SYNC-lost case expects read, SYNC, SYNC; the Lumera one expects read, table
        // read, SYNC, SYNC.
        if (c.step == kSync && !c.reply) expected.push_back(kSync);  // its second attempt
        EXPECT_EQ(r.rig.device.commands(), expected);
    }
}

// ---- Encryption ---------------------------------------------------------------

class EncryptedInterfaceTest : public InterfaceTest {
protected:
    EncryptedInterfaceTest() : InterfaceTest(TableRig::Mode::Encrypted) {}
};

TEST_F(EncryptedInterfaceTest, TheStepsKeepTheRecordsEncryptionAndSyncGoesPlain)
{
    // Runs the whole sequence with the flag off, then on, against the same rig.
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        rig.device.clearReceived();
        device.Command.Encrypted = flag;
        ASSERT_TRUE(SetInterface(rig.link, device, "CCT")) << ::testing::PrintToString(messages());
        const auto& received = rig.device.received();
        // Five commands: the fixture's default type, Lumera, takes the note sequence.
        ASSERT_EQ(received.size(), 5u);
        // A command arrives encrypted only when the flag is 1 and the command is not SYNC.
        for (const auto& r : received) EXPECT_EQ(r.encrypted, flag == 1 && r.command != kSync);
        EXPECT_EQ(received[2].command, kSync);
        EXPECT_FALSE(received[2].encrypted);
    }
}

TEST(NoteTableInterface, IsBytesNineToEleven)
{
    NoteInterfaceTable t{};
    // Positions 0 to 8 are 'x', so "CC2" lands at bytes 9 to 11.
    std::copy_n("xxxxxxxxxCC2xx", 14, t.begin());
    EXPECT_EQ(NoteTableInterface(t), "CC2");
}
