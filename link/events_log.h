// The events window's text: numbered entry blocks for requests and device
// events, and plain lines, written through the UI.
#pragma once

#include "link/ui.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrova {

// The source of the entries the system writes for the operator's requests.
inline constexpr const char* kSystemRequest = "System Request";

class EventsLog {
public:
    explicit EventsLog(Ui& ui);

    // "Ev <n> at <time> ---...--- " CR LF, source + ":" CR LF, five blanks +
    // text CR LF, then an empty line.
    void AppendEvent(const std::string& source, const std::string& text);
    // text CR LF.
    void AppendLine(const std::string& text);

    // Entries written in this program run (events and lines share it).
    uint32_t entryCount() const;

    // The time of day shown in each block; tests substitute a fixed one.
    void setClock(std::function<std::string()> timeOfDay) { timeOfDay_ = std::move(timeOfDay); }

private:
    Ui& ui_;
    std::function<std::string()> timeOfDay_;
};

}  // namespace kestrova
