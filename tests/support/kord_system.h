// A small system around a KORD unit for the tests of its transaction log and
// of the interface settings, as a kestrova-sim configuration. Search
// addresses "0, 1, 16" find, in this order:
//   0  KORD at COM42 0: GBP 5 to 50, bag bar code 20241212 holding 7 notes
//      at start, interfaces VXP and CC2;
//   1  Lumera at COM42 1: interfaces VXP, CC1 and CC2;
//   2  Arvenis at COM42 16: interfaces VXP, CCT, MDB and SIO;
//   3  banknote validator at COM43 0.
#pragma once

namespace kestrova::test {

inline constexpr const char* kKordSystemConfig =
    "port COM42\n"
    "device COM42 0 kord\n"
    "    version 6\n"
    "    channels GBP 5 10 20 50\n"
    "    barcode 20241212\n"
    "    cashbox 7\n"
    "    interfaces VXP CC2\n"
    "device COM42 1 lumera\n"
    "    interfaces VXP CC1 CC2\n"
    "device COM42 16 arvenis\n"
    "    interfaces VXP CCT MDB SIO\n"
    "port COM43\n"
    "device COM43 0 validator\n";
inline constexpr const char* kKordSystemSearchAddresses = "0, 1, 16";
inline constexpr int kKordSystemDevices = 4;

}  // namespace kestrova::test
