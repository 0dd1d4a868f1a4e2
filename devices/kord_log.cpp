/*
 * Turns a KORD unit's log replies into entries, and one entry into a viewer page. ReadKordLog
 * sends one log request per index on the device's own command record through the checking
 * exchange. It hands each fresh reply to ReadKordLogEntry and afterwards puts back the record's
 * time-out and option flag. KordLogPageView works only on the filled KordLog, so paging needs no
 * further exchange with the unit.
 */
#include "devices/kord_log.h"

#include "vxp/device_text.h"

#include <algorithm>
#include <cstdio>

namespace kestrova {

using namespace vxp;

namespace {

// Offsets are into the whole reply, with the generic code at 0. Bytes 10 to 14 are not read. The
// eight two-byte channel counts take bytes 17 to 32, which ends exactly at the 33-byte reply
// length.
constexpr std::size_t kChecksumAt = 1;
constexpr std::size_t kTableNumberAt = 2;
constexpr std::size_t kBarcodeAt = 3;
constexpr std::size_t kBarcodeBytes = 4;
constexpr std::size_t kCountryAt = 7;
constexpr std::size_t kCountryBytes = 3;
constexpr std::size_t kUnknownAt = 15;
constexpr std::size_t kChannelsAt = 17;

uint16_t le16(std::span<const uint8_t> b, std::size_t at)
{
    // Little-endian: bytes 34 12 at `at` give 0x1234.
    return uint16_t(b[at] | b[at + 1] << 8);
}

// A bar-code byte as the log shows it: two digits at least ("07"); a byte
// above 99 keeps its three.
std::string barcodePart(uint8_t b)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02u", unsigned(b));
    return buf;
}

}  // namespace

KordLogEntry ReadKordLogEntry(std::span<const uint8_t> reply)
{
    KordLogEntry e;
    if (reply.size() != kKordLogReplyBytes || reply[0] != kReplyOk) return e;
    e.Checksum = reply[kChecksumAt];
    e.TableNumber = reply[kTableNumberAt];
    // Bytes 07 00 7B 2D give "07", "00", "123" and "45", so the bar code reads "070012345". Only
    // four zero bytes, which read "00000000", leave the entry invalid.
    bool barcodeZero = true;
    for (std::size_t i = 0; i < kBarcodeBytes; ++i) {
        e.Barcode += barcodePart(reply[kBarcodeAt + i]);
        barcodeZero = barcodeZero && reply[kBarcodeAt + i] == 0;
    }
    e.Country.assign(reply.begin() + long(kCountryAt), reply.begin() + long(kCountryAt + kCountryBytes));
    e.UnknownCount = le16(reply, kUnknownAt);
    for (std::size_t c = 0; c < kKordLogChannels; ++c)
        e.ChannelCounts[c] = le16(reply, kChannelsAt + 2 * c);
    e.Valid = !barcodeZero;
    return e;
}

bool KeepsTransactionLog(uint8_t deviceType)
{
    return deviceType == kTypeKord || deviceType == kTypeKordPayout;
}

std::optional<KordLog> ReadKordLog(Link& link, PayDeviceRecord& device)
{
    if (!KeepsTransactionLog(device.DeviceType)) return std::nullopt;
    VxpCommand& c = device.Command;
    const uint32_t timeout = c.TimeoutMs;
    const uint8_t optionFlag = c.OptionFlag;

    KordLog log;
    for (std::size_t index = 0; index < kKordLogEntries; ++index) {
        c.Encrypted = 1;  // the exchange sends it plain while eVXP is switched off
        c.setCommand({kCommandTransactionLog, uint8_t(index)});
        device.CommandInfo.CommandName = "REQUEST LOG";
        const bool exchanged = link.TransmitCommand(c, device.CommandInfo, device.DeviceName);
        // Only a reply to this request counts: after a failed exchange the
        // record may still hold the previous entry's reply.
        if (!exchanged || c.ResponseStatus != kStatusReplyReceived) continue;
        const std::span<const uint8_t> reply(c.ResponseBytes, c.ResponseLength);
        log.Entries[index] = ReadKordLogEntry(reply);
        // Retrieved rests on the reply length alone, so it is set even when the entry read from
        // that reply turns out invalid.
        if (reply.size() == kKordLogReplyBytes) log.Retrieved = true;
    }
    c.TimeoutMs = timeout;
    c.OptionFlag = optionFlag;
    return log;
}

KordLogPage KordLogPageView(const KordLog& log, int page)
{
    KordLogPage v;
    const int last = int(kKordLogEntries) - 1;
    // A page of -3 shows page 0 and a page of 9 shows page 4. For page 2 the Position is "3/5".
    v.Page = std::clamp(page, 0, last);
    v.Position = std::to_string(v.Page + 1) + "/" + std::to_string(kKordLogEntries);
    v.Caption = "KORD - Transaction Log (" + v.Position + ")";
    // On the first page First and Previous are off; on the last page Next and Last are off.
    v.FirstEnabled = v.PreviousEnabled = v.Page > 0;
    v.NextEnabled = v.LastEnabled = v.Page < last;

    const KordLogEntry& e = log.Entries[std::size_t(v.Page)];
    v.Valid = e.Valid;
    if (!e.Valid) {
        v.Information = kNoDataForLog;
        return v;
    }
    // The unit counts tables from 0, so table 0 shows as "1".
    v.TableNumber = std::to_string(unsigned(e.TableNumber) + 1);
    v.Checksum = std::to_string(e.Checksum);
    v.Barcode = e.Barcode;
    v.Country = escapeDeviceText(e.Country);
    // The sum is kept in 32 bits, so it does not wrap at 65535 as the 16-bit counts would.
    uint32_t total = e.UnknownCount;
    for (std::size_t c = 0; c < kKordLogChannels; ++c) {
        v.Channels[c] = std::to_string(e.ChannelCounts[c]);
        total += e.ChannelCounts[c];
    }
    v.Unknown = std::to_string(e.UnknownCount);
    v.Total = std::to_string(total);
    return v;
}

std::string KordLogChannelCaption(std::size_t channel)
{
    return "Channel " + std::to_string(channel + 1);
}

}  // namespace kestrova
