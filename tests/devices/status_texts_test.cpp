// The status texts at the edges of their tables and in their gaps.
#include "devices/status_texts.h"

#include <gtest/gtest.h>

using namespace kestrova;

// Reject reasons 0 through 26 have texts of their own; 27 and every byte above share one fallback
// text.
TEST(StatusTexts, RejectReasons)
{
    struct Case {
        uint8_t byte;
        const char* text;
    };
    const Case cases[] = {
        {0, "No reject reason detected"}, {5, "Burried fail"},
        {19, "Escrow tome-out"},          {24, "lens over-sample"},
        {26, "Short note detected"},      {27, "Unknown reject code"},
        {128, "Unknown reject code"},     {255, "Unknown reject code"},
    };
    // The byte is printed on failure so that the wrong row is easy to find.
    for (const Case& c : cases) EXPECT_EQ(RejectReasonText(c.byte), c.text) << int(c.byte);
}

// The cases probe each edge of the error table and its gaps. Every gap byte tested, from 1 to 15,
// 34, 42, 47 and 81 upward, gives Unknown error.
TEST(StatusTexts, ErrorStatus)
{
    struct Case {
        uint8_t byte;
        const char* text;
    };
    const Case cases[] = {
        {0, "BUSY"},
        {1, "Unknown error"},
        {15, "Unknown error"},
        {16, "NONE"},
        {19, "NOT_INITIIALISED"},
        {25, "STACK_JAM"},
        {32, "CALIBRATION_FAULT"},
        {34, "Unknown error"},
        {41, "NOTE_READ_TIMEOUT_2"},
        {42, "Unknown error"},
        {47, "Unknown error"},
        {48, "MAIN_CHECKSUM"},
        {70, "LENGTH_OVER_FIRWARE_LIMIT"},
        {76, "CAM_1"},
        {77, "SPI_FLASH_READ"},
        {80, "SECOND_NOTE_DET"},
        {81, "Unknown error"},
        {255, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorStatusText(c.byte), c.text) << int(c.byte);
    // The whole gap from 26 to 31 is checked byte by byte.
    for (int b = 26; b <= 31; ++b) EXPECT_EQ(ErrorStatusText(uint8_t(b)), "Unknown error") << b;
    // These two have no byte of their own: no byte gives them.
    for (int b = 0; b < 256; ++b) {
        EXPECT_NE(ErrorStatusText(uint8_t(b)), "WIDTH_DETECT_FAIL");
        EXPECT_NE(ErrorStatusText(uint8_t(b)), "FRAUD_ATTEMPT_PATH");
    }
}

// Reasons 1, 3, 5 and 255 have names; an unnamed reason such as 0 or 6 gives an empty string.
TEST(StatusTexts, CannotProcessReasons)
{
    EXPECT_EQ(CannotProcessReasonName(1), "LEVEL_NOT_SUFFICIENT");
    EXPECT_EQ(CannotProcessReasonName(3), "DEVICE_BUSY");
    EXPECT_EQ(CannotProcessReasonName(5), "GETTING_DATA");
    EXPECT_EQ(CannotProcessReasonName(255), "REQ_STATUS_OK");
    EXPECT_EQ(CannotProcessReasonName(0), "");
    EXPECT_EQ(CannotProcessReasonName(6), "");
}
