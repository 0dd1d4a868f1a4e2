/*
 * Sends standard output to standard error while a command runs with --json, and builds the JSON
 * objects such commands print. JsonOutput swaps the buffer behind std::cout for that of std::cerr
 * in its constructor, keeps the old buffer, and puts it back in its destructor. Its print writes
 * straight to the kept buffer, so the document alone reaches the real standard output. deviceJson
 * and kordLogJson turn device records and transaction logs into objects for print, and
 * deviceTextJson keeps device bytes intact.
 */
#include "cli/json_output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <iostream>

namespace kestrova::cli {

JsonOutput::JsonOutput(std::vector<std::string>& args)
{
    // Only the first "--json" is taken out; a second one stays in args for the command's own
    // parser to meet.
    const auto flag = std::find(args.begin(), args.end(), "--json");
    if (flag == args.end()) return;
    args.erase(flag);
    // Flushing before the swap sends text already buffered to the real standard output rather than
    // to standard error.
    std::cout.flush();
    stdout_ = std::cout.rdbuf(std::cerr.rdbuf());
}

JsonOutput::~JsonOutput()
{
    // The buffer is put back only when the constructor swapped it, which is exactly when enabled()
    // is true.
    if (stdout_) std::cout.rdbuf(stdout_);
}

void JsonOutput::print(const QJsonObject& document) const
{
    // Without --json this wraps std::cout's current buffer, so print still reaches standard
    // output.
    std::ostream out(stdout_ ? stdout_ : std::cout.rdbuf());
    out << QJsonDocument(document).toJson(QJsonDocument::Indented).toStdString() << std::flush;
}

QJsonValue deviceTextJson(const std::string& text)
{
    // Latin-1 maps each byte to one code point, so no byte is dropped or turned into a replacement
    // character.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QJsonObject deviceJson(const PayDeviceRecord& d, std::size_t index)
{
    QJsonArray channels;
    // Channels are numbered from 1; a channel with no currency entry gets an empty string.
    for (std::size_t c = 0; c < d.ChannelValues.size(); ++c)
        channels.append(QJsonObject{
            {"channel", int(c + 1)},
            {"value", d.ChannelValues[c]},
            {"currency",
             deviceTextJson(c < d.ChannelCurrencies.size() ? d.ChannelCurrencies[c] : "")}});
    return {{"index", int(index)},
            {"port", int(d.Command.PortNumber)},
            {"address", int(d.Command.VxpAddress)},
            {"type", QString::fromStdString(d.DeviceName)},
            {"firmware", deviceTextJson(d.Firmware)},
            {"serialNumber", d.SerialNumber},
            {"dataset", deviceTextJson(d.DatasetVersion)},
            {"protocolVersion", int(d.ProtocolVersion)},
            {"channels", channels}};
}

QJsonObject kordLogJson(const KordLog& log)
{
    QJsonArray entries;
    for (std::size_t p = 0; p < log.Entries.size(); ++p) {
        const KordLogEntry& e = log.Entries[p];
        QJsonObject entry{{"page", int(p + 1)}, {"valid", e.Valid}};
        if (!e.Valid) {
            entry["information"] = kNoDataForLog;
            entries.append(entry);
            continue;
        }
        QJsonArray counts;
        // The total starts at the unknown count and adds each channel, so counts 2 and 3 with 1
        // unknown give 6.
        int total = e.UnknownCount;
        for (const uint16_t count : e.ChannelCounts) {
            counts.append(int(count));
            total += count;
        }
        // The table number is stored from 0 and shown from 1.
        entry["tableNumber"] = int(e.TableNumber) + 1;
        entry["checksum"] = int(e.Checksum);
        entry["barcode"] = QString::fromStdString(e.Barcode);
        entry["country"] = deviceTextJson(e.Country);
        entry["channels"] = counts;
        entry["unknown"] = int(e.UnknownCount);
        entry["total"] = total;
        entries.append(entry);
    }
    return {{"retrieved", log.Retrieved}, {"entries", entries}};
}

}  // namespace kestrova::cli
