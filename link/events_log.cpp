#include "link/events_log.h"

#include <QTime>

#include <atomic>

namespace kestrova {

namespace {
// One counter for the whole program, shared by every window and log. It is
// 32 bits wide so a long run never wraps to negative numbers.
std::atomic<uint32_t> entries{0};
}  // namespace

EventsLog::EventsLog(Ui& ui)
    : ui_(ui), timeOfDay_([] { return QTime::currentTime().toString("HH:mm:ss").toStdString(); })
{
}

void EventsLog::AppendEvent(const std::string& source, const std::string& text)
{
    const uint32_t n = ++entries;
    ui_.appendEventsText("Ev " + std::to_string(n) + " at " + timeOfDay_() +
                         " ------------------------------------------------- \r\n" + source +
                         ":\r\n     " + text + "\r\n\r\n");
}

void EventsLog::AppendLine(const std::string& text)
{
    ++entries;
    ui_.appendEventsText(text + "\r\n");
}

uint32_t EventsLog::entryCount() const
{
    return entries;
}

}  // namespace kestrova
