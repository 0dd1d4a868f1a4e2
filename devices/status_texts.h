// The words for the status bytes devices report: reject reasons, error
// status and the reasons of a two-byte F5 reply.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// Why the device rejected the last note ("Length fail", ...); "Unknown
// reject code" for bytes it does not define (27 and above).
std::string RejectReasonText(uint8_t reason);

// The device's error status ("NONE", "PATH_JAM", ...); "Unknown error" for
// bytes it does not define.
std::string ErrorStatusText(uint8_t status);

// The name of the reason carried by a two-byte F5 reply ("DEVICE_BUSY", ...);
// empty for a reason the protocol does not name.
std::string CannotProcessReasonName(uint8_t reason);

}  // namespace kestrova
