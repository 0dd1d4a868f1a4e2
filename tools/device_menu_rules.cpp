#include "tools/device_menu_rules.h"

#include "devices/device_record.h"
#include "devices/interface_settings.h"

#include <algorithm>

namespace kestrova::tools {

DeviceMenuState DeviceMenuRules(const DeviceMenuInput& in)
{
    using enum DeviceMenuItem;
    const uint8_t type = in.type;
    const bool running = in.running;
    const bool halted = !running;
    const bool validator = type == kTypeValidator;
    const bool kord = type == kTypeKord || type == kTypeKordPayout;

    DeviceMenuState m;
    // Items that no rule below switches off for every device start on.
    m.set(SetRoute, true);
    m.set(SetInterface, true);

    // The interface items exist only for the interfaces the device reports.
    auto has = [&](const char* code) { return HasInterface(in.interfaces, code); };
    m.set(CC1, has("CC1"));
    m.set(CC2, has("CC2"));
    m.set(CCT, has("CCT"));

    m.set(SetOptions, halted);
    m.set(GetErrorStatus, halted);
    m.set(SetLevel, type == kTypeArvenis || type == kTypeCoriva);
    if (type == kTypeLumera || type == kTypeKordPayout) m.set(SetOptions, false);
    if (type == kTypeKord) {
        m.set(SetRoute, false);
        m.set(SetLevel, false);
        m.set(SetOptions, false);
    }
    if (type == kTypeArvenis) m.set(SetOptions, false);
    m.set(Float, type != kTypePellis && running);

    if (in.protocolVersion < 6) {
        m.set(CoinTests, false);
        m.set(PayByDenom, false);
        m.set(FloatByDenom, false);
    } else if (halted) {
        m.set(PayByDenom, false);
        m.set(FloatByDenom, false);
        m.set(CoinTests, true);
        m.set(TransactionLog, kord);
    } else {
        m.set(CoinTests, false);
        const bool byDenomination = type != kTypePellis && !validator && type != kTypeKord;
        m.set(PayByDenom, byDenomination);
        m.set(FloatByDenom, byDenomination);
        // A bag's log is read while the system is halted, except from a KORD
        // unit without payout, whose log can be read at any time.
        m.set(TransactionLog, type == kTypeKord);
    }

    if (halted) {
        m.set(Reset, false);
        m.set(Empty, false);
        m.set(SmartEmpty, false);
        m.set(DownloadFile, true);
        m.set(SendCommand, true);
    } else {
        if (!validator) {
            m.set(Empty, true);
            m.set(SmartEmpty, in.protocolVersion >= 7);
        }
        m.set(Reset, true);
        m.set(DownloadFile, false);
        m.set(SendCommand, false);
    }
    if (validator) {
        m.set(Empty, false);
        m.set(SetRoute, false);
        m.set(Float, false);
    }
    return m;
}

}  // namespace kestrova::tools
