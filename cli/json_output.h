// --json: one JSON document on standard output, for rigs that read results
// without parsing tables. While a command runs with it, everything else it
// would print on standard output (progress lines, events, the comms log) goes
// to standard error, so standard output holds the document and nothing else.
#pragma once

#include "devices/device_record.h"
#include "devices/kord_log.h"

#include <QJsonObject>
#include <QJsonValue>

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrova::cli {

class JsonOutput {
public:
    // Takes "--json" out of `args`; when it was there, standard output is
    // sent to standard error until the object goes.
    explicit JsonOutput(std::vector<std::string>& args);
    ~JsonOutput();
    JsonOutput(const JsonOutput&) = delete;
    JsonOutput& operator=(const JsonOutput&) = delete;

    bool enabled() const { return stdout_ != nullptr; }
    // Writes `document` to the real standard output.
    void print(const QJsonObject& document) const;

private:
    std::streambuf* stdout_ = nullptr;
};

// Text a device sent, as a JSON string: every byte kept, those above 0x7F
// read as Latin-1, control bytes escaped by JSON itself.
QJsonValue deviceTextJson(const std::string& text);

// A device as the scan table lists it.
QJsonObject deviceJson(const PayDeviceRecord& device, std::size_t index);

// A transaction log's five entries and their totals, as kord-log prints them.
QJsonObject kordLogJson(const KordLog& log);

}  // namespace kestrova::cli
