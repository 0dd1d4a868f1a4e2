/*
 * Backs the device options dialog. LoadDeviceOptions and DeviceOptionsOf read a device record into
 * a DeviceOptionsView, and DeviceOptionRows turns that view into the dialog's rows. The dialogs'
 * edits only set values and flags in the record's Options; nothing reaches the device until
 * ApplyDeviceOptions runs applyDevice on each device in table order and stops at the first
 * failure. Row keys made by DeviceOptionRows are read back by ParseOptionRowKey through the shared
 * kParameters table. A chosen address is also written to the settings lists the discovery scan
 * reads.
 */
#include "run/device_options.h"

#include "devices/maintenance.h"
#include "devices/discovery.h"
#include "platform/settings_keys.h"
#include "run/cash_system.h"
#include "run/device_snapshot.h"
#include "run/reconnect.h"
#include "vxp/crypto.h"

#include <algorithm>
#include <array>

namespace kestrova {

using namespace vxp;

namespace {

// text fills the dialog's "Parameter" column; name is the part of a row key after the device
// index.
struct ParameterNames {
    OptionParameter parameter;
    const char* text;
    const char* name;
};

// Indexed by the enum's value in OptionParameterText and OptionParameterName, so the entries must
// stay in OptionParameter's declaration order.
constexpr std::array<ParameterNames, 8> kParameters{{
    {OptionParameter::VxpAddress, "VXP Address (hex)", "VXP Address"},
    {OptionParameter::EvxpKey, "eVXP Key", "eVXP Key"},
    {OptionParameter::SetDeviceKey, "Set eVXP Device Key", "Set eVXP Device Key"},
    {OptionParameter::KordComms, "Enable KORD Coms", "Enable KORD Coms"},
    {OptionParameter::PayMode, "Pay Mode", "Pay Mode"},
    {OptionParameter::LevelCheck, "Level Check", "Level Check"},
    {OptionParameter::MotorSpeed, "Motor Speed", "Motor Speed"},
    {OptionParameter::ExitSecurityLevel, "Exit Security Level", "Exit Security Level"},
}};

// The Arvenis expansion request the dialog makes as it opens.
constexpr std::initializer_list<uint8_t> kArvenisRequest = {0x30, 0x05, 0x49, 0x00, 0x01, 0x1F};

// The returned pointer points into the device vector, so it must not be kept past a change to that
// list.
PayDeviceRecord* deviceAt(RunContext& run, int device)
{
    if (device < 0 || device >= int(run.system.Devices.size())) return nullptr;
    return &run.system.Devices[std::size_t(device)];
}

// Accepted means a reply arrived and its first byte is the OK code; any other first byte counts as
// a refusal.
bool okReply(const VxpCommand& c)
{
    return c.ResponseStatus == kStatusReplyReceived && c.ResponseLength >= 1 &&
           c.ResponseBytes[0] == kReplyOk;
}

// Strips spaces only, not tabs. An all-blank text gives "", which matches no parameter name.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Only the address chosen and not yet applied is copied into newAddress. Key values are never
// copied: only the flag saying one is waiting.
DeviceOptionsView viewOf(const PayDeviceRecord& d, int index)
{
    const PendingDeviceOptions& p = d.Options;
    DeviceOptionsView v;
    v.index = index;
    v.type = d.DeviceType;
    v.typeName = d.DeviceName;
    v.firmware = d.FirmwareNumber;
    v.address = d.Command.VxpAddress;
    if (p.AddressChanged) v.newAddress = p.NewAddress;
    v.deviceKeyChosen = p.DeviceKeyChanged;
    v.kordComms = d.OptionTableFlag;
    v.options = p.New;
    v.pending = p.anyPending();
    return v;
}

bool keyFits(const KeyBytes& key)
{
    return !FirstKeyByteTooLarge(key);
}

// Reads the device's byte 35 into the KORD switch; false when the table
// could not be read.
bool readKordFlag(Link& link, PayDeviceRecord& d)
{
    // On success KordFlagKnown is set, so the table is read at most once per device until
    // something clears that flag.
    OptionTable table;
    if (!ReadOptionTable(link, d, table)) return false;
    d.OptionTableFlag = table[kOptionTableFlagByte] == kOptionTableFlagOn;
    d.Options.KordFlagKnown = true;
    return true;
}

// The option table could not be read: a refusal is reported here (a failed
// exchange has been already), and nothing is written.
void reportTableRefused(Link& link, const PayDeviceRecord& d)
{
    // A failed exchange was already reported by the exchange itself, so only a reply that came
    // back and refused is warned about here.
    const uint8_t status = d.Command.ResponseStatus;
    if (status == kStatusFailureReply || status == kStatusReplyReceived)
        link.warn(d.DeviceName + " refused to give its option table; the table was not written");
}

// A write the device was sent: true when it accepted it. A refusal is
// reported here; a failed exchange has been reported by the exchange.
bool accepted(Link& link, const PayDeviceRecord& d, bool exchanged)
{
    if (!exchanged) return false;
    if (okReply(d.Command)) return true;
    link.warn(d.DeviceName + " refused " + d.CommandInfo.CommandName +
              "; the device options were not all applied");
    return false;
}

// Stores a fixed key for the device's type and takes it back from the
// settings into the command record, as every later connection reads it.
void storeFixedKey(Link& link, PayDeviceRecord& d, uint32_t low, uint32_t high)
{
    // The values are read back from the settings rather than copied, so the command record holds
    // exactly what later connections will read.
    SettingsStore& settings = link.settings();
    writeInt(settings, keys::fixedKeyLow(d.DeviceName), int32_t(low));
    writeInt(settings, keys::fixedKeyHigh(d.DeviceName), int32_t(high));
    d.Command.FixedKeyLow = uint32_t(readInt(settings, keys::fixedKeyLow(d.DeviceName)));
    d.Command.FixedKeyHigh = uint32_t(readInt(settings, keys::fixedKeyHigh(d.DeviceName)));
}

void wipeNewKey(PendingDeviceOptions& p)
{
    // Clears both pending key halves in the record so the chosen key does not stay in memory after
    // Apply.
    wipe(&p.NewKeyLow, sizeof p.NewKeyLow);
    wipe(&p.NewKeyHigh, sizeof p.NewKeyHigh);
}

// The pending edits of one device, written as ApplyDeviceOptions describes.
bool applyDevice(RunContext& run, PayDeviceRecord& d)
{
    Link& link = run.link;
    PendingDeviceOptions& p = d.Options;
    bool reset = false;

    if (p.OptionsChanged) {
        // The encoded bytes go into the record first because SetUserOptions sends what the record
        // holds.
        const UserOptionBytes bytes = EncodeUserOptions(p.New);
        d.UserOptions.assign(bytes.begin(), bytes.end());
        d.UserOptionCount = uint8_t(bytes.size());
        if (!accepted(link, d, SetUserOptions(link, d, UserOptionsMode::Write))) return false;
        // The flag is cleared only after acceptance, so a refused write stays pending for the next
        // Apply.
        p.OptionsChanged = false;
        p.Current = p.New;
        reset = true;
    }

    // Byte 35 is filled from OptionTableFlag. The device's own flag is read first when the switch
    // was never read or set; if that read fails, the table is not written.
    if (!p.KordFlagKnown && !readKordFlag(link, d)) {
        reportTableRefused(link, d);
        return false;
    }
    // Example: with address 0x20 chosen, byte 6 becomes 0x20; with none chosen, it repeats the
    // current bus address.
    d.OptionTableByte = p.AddressChanged ? p.NewAddress : d.Command.VxpAddress;
    if (!accepted(link, d, UpdateOptionTable(link, d))) return false;

    std::optional<uint8_t> movedTo;
    // The record keeps the old address until the reset is accepted, because the device answers
    // there until it restarts.
    if (p.AddressChanged) {
        p.AddressChanged = false;
        movedTo = p.NewAddress;
        reset = true;
    }

    // A host key change only updates the settings and the command record, so on its own it causes
    // no reset.
    if (p.HostKeyChanged) {
        p.HostKeyChanged = false;
        storeFixedKey(link, d, p.NewKeyLow, p.NewKeyHigh);
    }

    if (p.DeviceKeyChanged) {
        // The flag is cleared before sending, so a refused device key is not retried and must be
        // chosen again.
        p.DeviceKeyChanged = false;
        // SetUserKey wipes the record's key bytes however it ends.
        const bool sent = accepted(link, d, SetUserKey(link, d));
        if (!sent) {
            wipeNewKey(p);
            return false;
        }
        storeFixedKey(link, d, p.NewKeyLow, p.NewKeyHigh);
        reset = true;
    }
    // Reached on every path that gets past the device key step, so the new halves never survive an
    // Apply.
    wipeNewKey(p);

    if (!reset) return true;
    run.events().AppendEvent(kSystemRequest, "RESET DEVICE " + d.DeviceName);
    if (!accepted(link, d, Reset(link, d))) return false;
    // The device takes its new address as it starts again.
    if (movedTo) d.Command.VxpAddress = *movedTo;
    // Every device is reconnected, not only the one reset, and each is given its highest protocol
    // level again.
    return ReconnectSystem(run, kResetWaitMs, [&run](PayDeviceRecord& each) {
        return SetHighestProtocol(run.link, each);
    });
}

}  // namespace

std::string OptionParameterText(OptionParameter parameter)
{
    return kParameters[std::size_t(parameter)].text;
}

std::string OptionParameterName(OptionParameter parameter)
{
    return kParameters[std::size_t(parameter)].name;
}

bool ShowsKordComms(uint8_t type)
{
    return type == kTypeKord || type == kTypeKordPayout;
}

bool ShowsUserOptions(uint8_t type)
{
    return type == kTypeCoriva || type == kTypeArvenis;
}

std::vector<OptionRow> DeviceOptionRows(const DeviceOptionsView& view)
{
    std::vector<OptionRow> rows;
    // The row key is the device index, a blank and the parameter name, for example "3 Pay Mode",
    // which ParseOptionRowKey reads back.
    const auto add = [&](OptionParameter parameter, std::string value) {
        rows.push_back({parameter, std::to_string(view.index) + " " + OptionParameterName(parameter),
                        OptionParameterText(parameter), std::move(value)});
    };
    add(OptionParameter::VxpAddress, AddressText(view.newAddress.value_or(view.address)));
    add(OptionParameter::EvxpKey, kHiddenKey);
    add(OptionParameter::SetDeviceKey, view.deviceKeyChosen ? kHiddenKey : "");
    if (ShowsKordComms(view.type)) add(OptionParameter::KordComms, OnOffText(view.kordComms));
    if (ShowsUserOptions(view.type)) {
        const UserOptionValues& o = view.options;
        add(OptionParameter::PayMode, PayModeText(o.payMode));
        add(OptionParameter::LevelCheck, OnOffText(o.levelCheck));
        add(OptionParameter::MotorSpeed, MotorSpeedText(o.motorSpeed));
        add(OptionParameter::ExitSecurityLevel, std::to_string(o.exitLevel));
    }
    return rows;
}

std::optional<std::pair<int, OptionParameter>> ParseOptionRowKey(const std::string& key)
{
    const auto blank = key.find(' ');
    // A blank at position 0 (no index) or no blank at all is rejected.
    if (blank == 0 || blank == std::string::npos) return std::nullopt;
    int index = 0;
    for (std::size_t i = 0; i < blank; ++i) {
        // Only digits are accepted. Reading stops once the value so far is above 1000, which keeps
        // the int from overflowing.
        if (key[i] < '0' || key[i] > '9' || index > 1000) return std::nullopt;
        index = index * 10 + (key[i] - '0');
    }
    // Example: for "12  Pay Mode " the index is 12, and the trimmed name "Pay Mode" matches its
    // table entry.
    const std::string name = trimmed(key.substr(blank + 1));
    for (const ParameterNames& p : kParameters)
        if (name == p.name) return std::pair{index, p.parameter};
    return std::nullopt;
}

UserOptionValues NextOptionValue(const UserOptionValues& values, OptionParameter parameter,
                                 int32_t firmware)
{
    UserOptionValues v = values;
    switch (parameter) {
    case OptionParameter::PayMode: v.payMode = NextPayMode(v.payMode, firmware); break;
    case OptionParameter::LevelCheck: v.levelCheck = !v.levelCheck; break;
    case OptionParameter::MotorSpeed:
        // Any speed other than High becomes High, so the value alternates between the two.
        v.motorSpeed = v.motorSpeed == MotorSpeed::High ? MotorSpeed::Low : MotorSpeed::High;
        break;
    case OptionParameter::ExitSecurityLevel: v.exitLevel = NextExitLevel(v.exitLevel); break;
    default: break;
    }
    return v;
}

std::optional<DeviceOptionsView> LoadDeviceOptions(RunContext& run, int device)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return std::nullopt;
    PendingDeviceOptions& p = d->Options;
    // A Coriva's options are taken only from an accepted read. Otherwise the current values stay
    // as they were.
    if (d->DeviceType == kTypeCoriva) {
        if (SetUserOptions(run.link, *d, UserOptionsMode::Read) && okReply(d->Command)) {
            p.Current = DecodeUserOptions(d->UserOptions, d->FirmwareNumber);
            // A pending edit is kept over the freshly read values, so reopening the dialog does
            // not lose it.
            if (!p.OptionsChanged) p.New = p.Current;
        }
    } else if (d->DeviceType == kTypeArvenis) {
        VxpCommand& c = d->Command;
        // Encrypted unless the link has encryption turned off. The reply is not decoded here.
        c.Encrypted = run.link.encryptionDisabled() ? 0 : 1;
        c.setCommand(kArvenisRequest);
        d->CommandInfo.CommandName = "cmd_EXPANSION";
        run.link.TransmitCommand(c, d->CommandInfo, d->DeviceName);
    }
    // A failed read is ignored here. The view then shows the flag the record already holds.
    if (ShowsKordComms(d->DeviceType) && !p.KordFlagKnown) readKordFlag(run.link, *d);
    return viewOf(*d, device);
}

std::optional<DeviceOptionsView> DeviceOptionsOf(RunContext& run, int device)
{
    const PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return std::nullopt;
    return viewOf(*d, device);
}

bool EditUserOptions(RunContext& run, int device, const UserOptionValues& values)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    d->Options.New = values;
    d->Options.OptionsChanged = true;
    return true;
}

bool SetKordComms(RunContext& run, int device, bool on)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return false;
    // Marking the flag as known stops applyDevice from overwriting the operator's choice with the
    // device's own byte.
    d->OptionTableFlag = on;
    d->Options.KordFlagKnown = true;
    return true;
}

bool ChooseDeviceKey(RunContext& run, int device, const KeyBytes& key)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d || !keyFits(key)) return false;
    // UserKey holds the bytes SetUserKey sends. The two halves are what is stored in the settings
    // once the device accepts them.
    d->UserKey = key;
    d->Options.NewKeyLow = KeyLow(key);
    d->Options.NewKeyHigh = KeyHigh(key);
    d->Options.DeviceKeyChanged = true;
    return true;
}

bool ChooseHostKey(RunContext& run, int device, const KeyBytes& key)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d || !keyFits(key)) return false;
    d->Options.NewKeyLow = KeyLow(key);
    d->Options.NewKeyHigh = KeyHigh(key);
    d->Options.HostKeyChanged = true;
    return true;
}

std::optional<SecretKey> HostFixedKey(RunContext& run, int device)
{
    const PayDeviceRecord* d = deviceAt(run, device);
    if (!d) return std::nullopt;
    // Builds the key from the fixed key halves already in the command record; nothing is exchanged
    // with the device.
    return SecretKey(KeyBytesOf(d->Command.FixedKeyLow, d->Command.FixedKeyHigh));
}

bool ChooseAddress(RunContext& run, int device, uint8_t address)
{
    PayDeviceRecord* d = deviceAt(run, device);
    if (!d || address > kMaxBusAddress) return false;
    d->Options.AddressChanged = true;
    d->Options.NewAddress = address;
    RememberSearchAddress(run.link.settings(), address);
    return true;
}

std::vector<uint8_t> TestAddresses(const SettingsStore& settings)
{
    // Entries 0 and 1 are fixed, so stored entries are read from index 2 on. Example: a count of 4
    // reads testAddress(2) and testAddress(3).
    constexpr uint8_t kCorivaAddress = 0x10;
    std::vector<uint8_t> out{0, kCorivaAddress};
    const int32_t count =
        std::min<int32_t>(readInt(settings, keys::kTestAddressNumber), int32_t(kMaxSearchAddresses));
    for (int32_t i = 2; i < count; ++i) {
        const int32_t address = readInt(settings, keys::testAddress(i));
        // A stored value outside 0..0xFF is skipped, so the list can be shorter than the count.
        if (address >= 0 && address <= 0xFF) out.push_back(uint8_t(address));
    }
    return out;
}

void RememberSearchAddress(SettingsStore& settings, uint8_t address)
{
    const std::vector<uint8_t> known = TestAddresses(settings);
    if (std::find(known.begin(), known.end(), address) == known.end()) {
        // A count below 2 is read as 2: the new entry never lands on one of
        // the two fixed ones.
        const int32_t count = std::max<int32_t>(readInt(settings, keys::kTestAddressNumber), 2) + 1;
        // Example: a stored count of 3 becomes 4, and the address goes under testAddress(3); a
        // stored count of 0 becomes 3, and it goes under testAddress(2).
        writeInt(settings, keys::kTestAddressNumber, count);
        writeInt(settings, keys::testAddress(count - 1), address);
    }
    // The discovery scan probes SEARCH_ADDRESSES only.
    const std::string text = readText(settings, keys::kSearchAddresses);
    const auto probed = ParseSearchAddresses(text);
    // Nothing is appended when the text cannot be parsed, already holds the address, or already
    // holds the maximum number of addresses.
    if (!probed || std::find(probed->begin(), probed->end(), address) != probed->end() ||
        probed->size() >= kMaxSearchAddresses)
        return;
    // The address is appended in decimal, so 0x20 becomes ", 32".
    writeText(settings, keys::kSearchAddresses, text + ", " + std::to_string(address));
}

bool ApplyDeviceOptions(RunContext& run)
{
    bool done = true;
    // done is part of the loop condition, so devices after the first failure are not touched and
    // keep their pending edits.
    for (std::size_t i = 0; i < run.system.Devices.size() && done; ++i)
        done = applyDevice(run, run.system.Devices[i]);
    // Every open window is refreshed whether Apply finished or not, so each shows what was
    // actually written.
    for (std::size_t i = 0; i < run.system.Devices.size(); ++i)
        if (run.system.Devices[i].Run.WindowOpen) RefreshDeviceWindow(run, int(i));
    return done;
}

}  // namespace kestrova
