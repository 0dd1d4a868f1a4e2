/*
 * Turns the status bytes a device reports into text. Reject reasons are looked up by index in a
 * fixed array, and error statuses by searching a list of byte and text pairs. The reasons of a
 * two-byte F5 reply go through a switch over the protocol's reason constants. Each function
 * returns a fixed fallback for a byte it does not know, and the tables are built once as static
 * constants.
 */
#include "devices/status_texts.h"

#include "vxp/records.h"

#include <array>
#include <utility>

namespace kestrova {

std::string RejectReasonText(uint8_t reason)
{
    // The byte itself is the index, so the order of the entries is the encoding: reason 1 is
    // "Length fail" and reason 26 is "Short note detected". Inserting or removing an entry shifts
    // every later code.
    static constexpr std::array<const char*, 27> kTexts = {
        "No reject reason detected",
        "Length fail",
        "Average fail",
        "Coastline fail",
        "Graph data fail",
        "Burried fail",
        "Channel Inhibit",
        "Second note insert",
        "Reject by host command",
        "Cross validation detected",
        "Rear sensor error",
        "Note too long",
        "Disabled by host",
        "Slow note transport",
        "Strim attempt detected",
        "Fraud channel validation",
        "No notes detected at sensor",
        "Paek detect fail",
        "Twisted note detection",
        "Escrow tome-out",
        "Bar code scan fail",
        "Cam sensor not seen",
        "Slot fail 1",
        "Slot fail 2",
        "lens over-sample",
        "Width sensor fail",
        "Short note detected",
    };
    // The bound comes from the table size, so adding an entry widens the accepted range. Example:
    // 26 gives "Short note detected", while 27 and above fall through to the unknown text.
    return reason < kTexts.size() ? kTexts[reason] : "Unknown reject code";
}

std::string ErrorStatusText(uint8_t status)
{
    // Bytes the devices define; the gaps (1-15, 26-31, 34, 42-47, 81 and up)
    // are unknown. WIDTH_DETECT_FAIL and FRAUD_ATTEMPT_PATH have no byte of
    // their own, so no byte gives them.
    static constexpr std::pair<uint8_t, const char*> kTexts[] = {
        {0, "BUSY"},
        {16, "NONE"},
        {17, "EEPROM_FUNCTION"},
        {18, "SPI_FLASH_FUNCTION"},
        {19, "NOT_INITIIALISED"},
        {20, "BLANK_EEPROM"},
        {21, "NO_SPI_INTERFACE"},
        {22, "NO_SPI_DATASET"},
        {23, "STACKER_SET_FAIL"},
        {24, "ESCROW_NOTE_GONE"},
        {25, "STACK_JAM"},
        {32, "CALIBRATION_FAULT"},
        {33, "INVALID_NOTE"},
        {35, "NOTE_READ"},
        {36, "SLOW_READ"},
        {37, "READ_DATA_INIT_FAIL"},
        {38, "SENSOR_DATA_INIT_FAIL"},
        {39, "NOTE_READ_EDGE_DET"},
        {40, "NOTE_READ_TIMEOUT_1"},
        {41, "NOTE_READ_TIMEOUT_2"},
        {48, "MAIN_CHECKSUM"},
        {49, "DATASET_CHECKSUM"},
        {50, "EEPROM_CHECKSUM"},
        {51, "IF_CHECKSUM"},
        {52, "DS_CONFIG_TABLE_CHECKSUM"},
        {53, "DS_NAME_TABLE_CHECKSUM"},
        {54, "DS_QUICK_TEST_TABLE_CHECKSUM"},
        {55, "SPF_FACE_CHECKSUM"},
        {56, "PATH_JAM"},
        {57, "NOTE_DETECT_SENSOR"},
        {58, "CASH_BOX_NOT_FITTED"},
        {59, "MOTOR_INIT"},
        {60, "MEMORY_ALLOC_FAIL"},
        {61, "STACKER_FULL"},
        {62, "STACK_PATH_JAM"},
        {63, "STACK_BACK_JAM"},
        {64, "EPROM_CARD_CHKSUM"},
        {65, "MAIN_PSU_NOT_CONNECTED"},
        {66, "UNDER_VOLTAGE_TEST_FAIL"},
        {67, "OVER_VOLTAGE_TEST_FAIL"},
        {68, "EPROM_NOT_INIT"},
        {69, "LENGTH_OVER_DATASET_LIMIT"},
        {70, "LENGTH_OVER_FIRWARE_LIMIT"},
        {71, "READ_LOOP_TIMEOUT"},
        {72, "NOTE_READ_SLOT_WAIT"},
        {73, "OPTO_SLOT_FAIL"},
        {74, "FRONT_CLEAR_ERROR"},
        {75, "FRAUD_ATTEMPT"},
        {76, "CAM_1"},
        {77, "SPI_FLASH_READ"},
        {78, "READ_TOO_SHORT"},
        {79, "NOTE_TOO_THICK"},
        {80, "SECOND_NOTE_DET"},
    };
    // A linear scan is used because the bytes are sparse, and an array indexed by byte would need
    // the gaps filled. The first matching pair wins, so a duplicate byte added later would never
    // be returned.
    for (const auto& [byte, text] : kTexts)
        if (byte == status) return text;
    return "Unknown error";
}

std::string CannotProcessReasonName(uint8_t reason)
{
    // Two constants with the same value would not compile here, since switch case labels must be
    // distinct.
    switch (reason) {
    case vxp::kReasonLevelNotSufficient: return "LEVEL_NOT_SUFFICIENT";
    case vxp::kReasonNotExactAmount: return "NOT_EXACT_AMOUNT";
    case vxp::kReasonDeviceBusy: return "DEVICE_BUSY";
    case vxp::kReasonDeviceDisabled: return "DEVICE_DISABLED";
    case vxp::kReasonGettingData: return "GETTING_DATA";
    case vxp::kReasonRequestStatusOk: return "REQ_STATUS_OK";
    // Returns empty rather than an unknown marker, so a caller can tell a named reason from an
    // unnamed one with empty().
    default: return "";
    }
}

}  // namespace kestrova
