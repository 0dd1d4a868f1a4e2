/*
 * Builds what a device window shows from a device record. TakeDeviceSnapshot copies the header
 * fields and per-channel data, then builds the list rows: one per channel with a value, a "Min
 * Payout" block (except on a Pellis), a "Totals" block, a blank row and, for a Pellis, its
 * stored-note slots. Currency totals are recomputed for every device first. RefreshDeviceWindow
 * hands the result to the UI.
 */
#include "run/device_snapshot.h"

#include "devices/routes_levels.h"

#include <cstdio>

namespace kestrova {

namespace {

// A number with two decimals ("####0.00").
std::string twoDecimals(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The image of a channel row: an Arvenis shows the coin recycler's, a KORD
// unit the note recycler's.
std::string channelIcon(const PayDeviceRecord& device)
{
    switch (device.DeviceType) {
    case kTypeArvenis: return "Coriva";
    case kTypeKord:
    case kTypeKordPayout: return "Lumera";
    default: return device.DeviceName;
    }
}

// Channel values are divided by the device's ValueScale. Example: ValueScale 100 and value 500
// show as "5.00".
void addChannelRows(const PayDeviceRecord& d, DeviceSnapshot& s)
{
    // A device that reports no value multiplier shows its values unscaled
    // rather than dividing by zero.
    const double scale = d.ValueScale > 0 ? double(d.ValueScale) : 1.0;
    for (int c = 0; c < int(d.ChannelCount) && c < int(d.ChannelValues.size()); ++c) {
        // A channel with a value of zero or less is not listed, but the channels after it still
        // are.
        if (d.ChannelValues[c] <= 0) continue;
        // Without its level and route tables the device shows no more channels.
        if (c >= int(d.ChannelLevels.size()) || c >= int(d.ChannelRoutes.size())) break;
        DeviceListRow row;
        row.kind = DeviceListRow::Kind::Channel;
        row.text = c < int(d.ChannelCurrencies.size()) ? d.ChannelCurrencies[c] : std::string();
        // The key is the device name followed by the channel index, which keeps rows unique within
        // one device.
        row.key = d.DeviceName + std::to_string(c);
        row.icon = channelIcon(d);
        row.value = twoDecimals(d.ChannelValues[c] / scale);
        row.level = std::to_string(d.ChannelLevels[c]);
        row.route = d.ChannelRoutes[c];
        row.channel = c;
        s.rows.push_back(std::move(row));
    }
}

void addCurrencyBlock(const PayDeviceRecord& d, const std::string& heading,
                      const std::vector<int32_t>& amounts, DeviceSnapshot& s)
{
    // A heading row, then one row per currency of the device. Row keys are the heading plus the
    // currency, for example "Totals EUR". Channel -1 marks rows that belong to no channel.
    s.rows.push_back({DeviceListRow::Kind::Header, heading, heading, {}, {}, {}, {}, -1});
    for (std::size_t j = 0; j < d.Currencies.size(); ++j) {
        // Amounts are in hundredths: 1250 shows as "12.50". A currency with no amount shows
        // "0.00".
        const int32_t amount = j < amounts.size() ? amounts[j] : 0;
        s.rows.push_back({DeviceListRow::Kind::Currency, d.Currencies[j],
                          heading + " " + d.Currencies[j], {}, twoDecimals(amount / 100.0), {}, {},
                          -1});
    }
}

}  // namespace

std::string DeviceWindowTitle(const PayDeviceRecord& device, int index)
{
    return "System device " + std::to_string(index) + " " + device.DeviceName + " COM" +
           std::to_string(device.Command.PortNumber);
}

std::string DeviceInformationText(const PayDeviceRecord& device)
{
    char serial[32];
    // The serial number is printed with no decimals.
    std::snprintf(serial, sizeof serial, "%.0f", device.SerialNumber);
    return "Firmware: " + device.Firmware + "\r\n" + "Dataset: " + device.DatasetVersion + "\r\n" +
           "VXP Protocol Version: " + std::to_string(device.ProtocolVersion) + "\r\n" +
           "Serial number: " + serial + "\r\n";
}

DeviceSnapshot TakeDeviceSnapshot(SystemDevices& system, int index)
{
    // Totals are brought up to date for every device, even when the index is out of range.
    for (auto& device : system.Devices) UpdateCurrencyTotals(device);

    DeviceSnapshot s;
    s.index = index;
    // An index not in the list gives a snapshot holding only that index and the default fields.
    if (index < 0 || index >= int(system.Devices.size())) return s;
    const PayDeviceRecord& d = system.Devices[std::size_t(index)];
    s.type = d.DeviceType;
    s.typeName = d.DeviceName;
    s.port = d.Command.PortNumber;
    s.address = d.Command.VxpAddress;
    s.protocolVersion = d.ProtocolVersion;
    s.title = DeviceWindowTitle(d, index);
    s.information = DeviceInformationText(d);
    for (std::size_t i = 0; i < d.InterfaceCodeCount && i < d.InterfaceCodes.size(); ++i)
        s.interfaces.push_back(d.InterfaceCodes[i]);
    for (std::size_t c = 0; c < d.ChannelCount && c < d.ChannelValues.size(); ++c) {
        ChannelSnapshot channel;
        channel.value = d.ChannelValues[c];
        if (c < d.ChannelCurrencies.size()) channel.currency = d.ChannelCurrencies[c];
        if (c < d.ChannelLevels.size()) channel.level = d.ChannelLevels[c];
        if (c < d.ChannelRoutes.size()) channel.route = d.ChannelRoutes[c];
        s.channels.push_back(std::move(channel));
    }
    s.currencies = d.Currencies;
    s.minimumPayouts = d.MinimumPayouts;
    s.currencyTotals = d.CurrencyTotals;
    s.eventLabel = d.Run.EventLabel;
    s.windowOpen = d.Run.WindowOpen;

    addChannelRows(d, s);
    if (d.DeviceType != kTypePellis) addCurrencyBlock(d, "Min Payout", d.MinimumPayouts, s);
    addCurrencyBlock(d, "Totals", d.CurrencyTotals, s);
    s.rows.push_back({DeviceListRow::Kind::Blank, " ", " ", {}, {}, {}, {}, -1});
    if (d.DeviceType == kTypePellis) {
        // Slot 0 is the last entry of the stored-note table: the next note to leave.
        const int slots = std::min<int>(d.StoredNoteCount, int(d.StoredNoteValues.size()));
        // Slots are listed from the end of the table. Example: with 3 stored notes, Slot 0 shows
        // StoredNoteValues[2] and Slot 2 shows StoredNoteValues[0].
        for (int slot = 1; slot <= slots; ++slot) {
            const std::string name = "Slot " + std::to_string(slot - 1);
            s.rows.push_back({DeviceListRow::Kind::Slot, name, name, {},
                              twoDecimals(d.StoredNoteValues[std::size_t(slots - slot)] / 100.0),
                              {}, {}, -1});
        }
    }
    return s;
}

void RefreshDeviceWindow(RunContext& run, int index)
{
    run.ui().refreshDeviceWindow(index, TakeDeviceSnapshot(run.system, index));
}

void ShowEventLabel(RunContext& run, int index)
{
    // An index not in the list is ignored, so a stale window index changes nothing.
    if (index < 0 || index >= int(run.system.Devices.size())) return;
    run.ui().showEventLabel(index, run.system.Devices[std::size_t(index)].Run.EventLabel);
}

}  // namespace kestrova
