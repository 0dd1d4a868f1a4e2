// The parts of a device record that the run loop owns: the window-open flag,
// the status shown in the device window, the last poll's events, and the
// requests that windows and dialogs leave for the next system tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

struct DeviceRunFields {
    // Set when the device's window is created, cleared when it is closed;
    // only devices with it set are polled and prepared.
    bool WindowOpen = false;
    // The device window's current status line.
    std::string EventLabel;
    // The stored bag barcode (KORD).
    std::string BagBarcode;
    // The note held in escrow: currency and value, or "None".
    std::string EscrowText = "None";
    // The last poll's reply data without the generic code.
    std::vector<uint8_t> EventBuffer;
    // Events that changed the stored contents ask for a refresh after the walk.
    bool RefreshNeeded = false;

    // A production test's routing: while TestRoute is 0 (payout) or 1 (cash
    // box) every channel was routed so by the test, and refreshes neither
    // push the stored note routes over it nor store it as the operator's
    // choice. -1: no test holds the routing. RoutesBeforeTest keeps the
    // routes read before the test, for devices whose routes are not stored
    // in settings. RestoreRoutesRequest: the test has ended, the next tick
    // gives the routes back.
    int16_t TestRoute = -1;
    std::vector<std::string> RoutesBeforeTest;
    bool RestoreRoutesRequest = false;

    // Requests, serviced by the next tick in this order. The by-denomination
    // requests are the devices' PayoutDenominationCount and
    // FloatDenominationCount.
    bool PayoutTestRequest = false;
    bool CashboxTestRequest = false;
    bool EmptyTestRequest = false;
    int32_t BagBarcodeCheckRequest = 0;  // 1 = pending
    bool ReEnableRequest = false;
    uint8_t PayoutAmountRequest = 0;  // number of filled PayoutRequests slots
    uint8_t FloatAmountRequest = 0;   // number of filled FloatRequests slots
    bool EmptyRequest = false;
    bool SmartEmptyRequest = false;
    bool CalibrationRequest = false;
    bool ResetRequest = false;
};

}  // namespace kestrova
