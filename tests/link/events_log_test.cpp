/*
 * Tests EventsLog, which writes to the UI's events text. An event is a numbered "Ev N at time"
 * header with dashes, the source line, the indented text and a blank line; AppendLine writes one
 * bare line. Both take a number from one counter shared by every EventsLog in the program, and
 * setClock fixes the time shown.
 */
#include "link/events_log.h"
#include "tests/support/recording_ui.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(EventsLog, EntriesAreNumberedBlocksAndLinesShareTheCounter)
{
    test::RecordingUi ui;
    EventsLog log(ui);
    log.setClock([] { return "10:11:12"; });
    // first is the number the next entry takes. AppendLine uses first + 1, so the second event
    // shows first + 2.
    const uint32_t first = log.entryCount() + 1;
    log.AppendEvent("Lumera", "DISPENSING 1.00 EUR");
    log.AppendLine("Smart Empty data--------------------------");
    log.AppendEvent("System Request", "Pay 5.00");
    const std::string dashes = " ------------------------------------------------- \r\n";
    const std::string want =
        "Ev " + std::to_string(first) + " at 10:11:12" + dashes + "Lumera:\r\n" +
        "     DISPENSING 1.00 EUR\r\n\r\n" + "Smart Empty data--------------------------\r\n" +
        "Ev " + std::to_string(first + 2) + " at 10:11:12" + dashes + "System Request:\r\n" +
        "     Pay 5.00\r\n\r\n";
    EXPECT_EQ(ui.eventsText(), want);
    EXPECT_EQ(log.entryCount(), first + 2);
}

TEST(EventsLog, TheCounterIsSharedByEveryLogOfTheProgram)
{
    test::RecordingUi a, b;
    EventsLog one(a), two(b);
    const uint32_t before = one.entryCount();
    one.AppendLine("x");
    two.AppendLine("y");
    EXPECT_EQ(two.entryCount(), before + 2);
}
