// A kestrova-sim configuration with one Lumera (COM40, address 0, search
// address "0") whose firmware and dataset texts hold terminal controls.
// Firmware: a one-byte CSI (0x9B) and an ESC sequence; the console keeps only
// firmware bytes from '0' upwards, so the ESC itself is dropped but the CSI
// stays ("LUMR00610\x9b2J[0m"). Dataset: an ESC sequence that would clear the
// screen ("EUR\x1b[2J1").
#pragma once

namespace kestrova::test {

inline constexpr const char* kDeviceTextSystemConfig = R"(
port COM40
device COM40 0 lumera
    version 6
    firmware LUMR00610\x9b2J\x1b[0m
    dataset EUR\x1b[2J1
)";

}  // namespace kestrova::test
