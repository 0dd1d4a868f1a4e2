// The main window's Pellis and KORD actions against a table device.
#include "run/main_window_actions.h"
#include "tests/support/run_device.h"
#include "tests/support/table_device.h"

#include <gtest/gtest.h>

using namespace kestrova;
using test::Bytes;

namespace {

// `rig` and `system` are declared before `run`, so both are constructed before `run`'s initializer
// takes `rig.link` and `system`.
class MainActionsTest : public ::testing::Test {
protected:
    MainActionsTest() : run{rig.link, system, {}} {}

    // Each added device gets three channels of 5.00, 10.00 and 20.00 in EUR and a command prepared
    // on the rig. It is appended to the system, and a reference to the stored copy is returned so
    // tests can change it in place.
    PayDeviceRecord& add(uint8_t type)
    {
        PayDeviceRecord d = test::RunDevice(type, {500, 1000, 2000});
        d.CountryCode = "EUR";
        rig.prepare(d.Command);
        system.Devices.push_back(d);
        // DeviceCount is kept equal to the number of records after each add.
        system.DeviceCount = int16_t(system.Devices.size());
        return system.Devices.back();
    }

    // Searches the whole event log text, so the expected entry may sit anywhere among other
    // entries.
    bool contains(const std::string& text) const
    {
        return rig.ui.eventsText().find(text) != std::string::npos;
    }

    test::TableRig rig;
    SystemDevices system;
    RunContext run;
};

TEST_F(MainActionsTest, PayNextNotePaysTheNoteOnTopOfThePellisStore)
{
    add(kTypeLumera);
    PayDeviceRecord& pellis = add(kTypePellis);
    // Stored 5.00, 10.00, 20.00 in store order: the 20.00 leaves first.
    pellis.StoredNoteValues = {500, 1000, 2000};
    pellis.StoredNoteCount = 3;
    rig.device.answers[{0x42}] = {0xF0};

    EXPECT_TRUE(PellisNoteAction(run, PellisButton::PayNextNote));
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x42}});
    // The top of the store is the last stored value, so the payout request carries 2000, the 20.00
    // note.
    EXPECT_EQ(pellis.PayoutRequests[0].Amount, 2000);
    EXPECT_TRUE(contains("System Request:\r\n     PAYOUT AMOUNT Pellis EUR 20.00\r\n"));
    // The buttons wait for the Pellis's events.
    EXPECT_FALSE(rig.ui.mainWindow().pellisButtonsEnabled);
}

// Stack uses command 0x43, and the note named is the last stored value, 10.00.
TEST_F(MainActionsTest, StackNextNoteStacksIt)
{
    PayDeviceRecord& pellis = add(kTypePellis);
    pellis.StoredNoteValues = {500, 1000};
    pellis.StoredNoteCount = 2;
    rig.device.answers[{0x43}] = {0xF0};
    EXPECT_TRUE(PellisNoteAction(run, PellisButton::StackNextNote));
    EXPECT_EQ(rig.device.commands(), std::vector<Bytes>{{0x43}});
    EXPECT_TRUE(contains("System Request:\r\n     STACK NOTE Pellis EUR 10.00\r\n"));
}

TEST_F(MainActionsTest, PellisCasesThatSendNothing)
{
    // No Pellis at all: the operator is told.
    add(kTypeLumera);
    // With only the Lumera present the action returns false and shows exactly one message box,
    // titled "Kestrova".
    EXPECT_FALSE(PellisNoteAction(run, PellisButton::PayNextNote));
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_EQ(rig.ui.messages()[0].text, "No PELLIS device on this system");
    EXPECT_EQ(rig.ui.messages()[0].title, "Kestrova");
    // A Pellis holding no note: nothing happens, no message.
    add(kTypePellis);
    EXPECT_FALSE(PellisNoteAction(run, PellisButton::PayNextNote));
    // The count is still one, so the empty Pellis added no message of its own.
    EXPECT_EQ(rig.ui.messages().size(), 1u);
    EXPECT_TRUE(rig.device.commands().empty());
    EXPECT_TRUE(rig.ui.eventsText().empty());
}

// The reply 0xF5 0x03 is a refusal: the action returns false and no note is left pending.
TEST_F(MainActionsTest, ANoteActionTheDeviceRefusesGivesTheButtonsBack)
{
    PayDeviceRecord& pellis = add(kTypePellis);
    pellis.StoredNoteValues = {500};
    pellis.StoredNoteCount = 1;
    rig.device.answers[{0x42}] = {0xF5, 0x03};
    EXPECT_FALSE(PellisNoteAction(run, PellisButton::PayNextNote));
    // No event would ever enable them again.
    EXPECT_TRUE(rig.ui.mainWindow().pellisButtonsEnabled);
    EXPECT_EQ(pellis.PendingNoteCount, 0);
}

// Lock true sends 0x67 and false sends 0x68, and both go to the first KORD-type unit in device
// order (index 1), not to the KORD Payout after it.
TEST_F(MainActionsTest, CashboxLockGoesToTheFirstKordUnit)
{
    // A KORD before a KORD Payout: the KORD gets it.
    add(kTypeLumera);
    add(kTypeKord).DeviceName = "KORD";
    add(kTypeKordPayout);
    rig.device.answers[{0x67}] = {0xF0};
    rig.device.answers[{0x68}] = {0xF0};
    EXPECT_TRUE(KordLockRequest(run, true));
    EXPECT_TRUE(KordLockRequest(run, false));
    EXPECT_EQ(rig.device.commands(), (std::vector<Bytes>{{0x67}, {0x68}}));
    EXPECT_TRUE(contains("KORD Request:\r\n     UNLOCK ENABLE\r\n"));
    EXPECT_TRUE(contains("KORD Request:\r\n     UNLOCK DISABLE\r\n"));
    // The unit's CommandInfo keeps the name of the last command sent to it.
    EXPECT_EQ(system.Devices[1].CommandInfo.CommandName, "UNLOCK DISABLE");
}

TEST_F(MainActionsTest, CashboxLockFailures)
{
    // None there.
    add(kTypeLumera);
    EXPECT_FALSE(KordLockRequest(run, true));
    ASSERT_EQ(rig.ui.messages().size(), 1u);
    // The same "KORD payout" wording is used when no KORD unit of either kind is present.
    EXPECT_EQ(rig.ui.messages()[0].text, "No KORD payout device on this system");
    // Refused, or not answered: the device may be busy.
    add(kTypeKordPayout);
    // The two rounds are a refusal (0xF5 0x03) and no answer at all, made by erasing the reply.
    // Both must end in the busy message.
    for (const Bytes& reply : {Bytes{0xF5, 0x03}, Bytes{}}) {
        // Records are cleared each round so that only this round's messages are checked.
        rig.ui.clearRecords();
        if (reply.empty())
            rig.device.answers.erase({0x67});
        else
            rig.device.answers[{0x67}] = reply;
        EXPECT_FALSE(KordLockRequest(run, true));
        bool busy = false;
        // The busy message may come along with other messages, so each one is checked and the
        // results are ORed together.
        for (const auto& m : rig.ui.messages())
            busy |= m.text == "Request failed to be processed. The device may be busy.";
        EXPECT_TRUE(busy) << "reply of " << reply.size() << " bytes";
    }
}

}  // namespace
