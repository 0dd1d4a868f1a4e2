// What the core needs from a window, implemented by the GUI, the command line
// and the tests. The core never includes a widget header.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

inline constexpr const char* kProductName = "Kestrova";

enum class MessageIcon { None, Information, Exclamation, Critical, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

// A list of text lines shown in a window (the comms log list, for one).
class LogList {
public:
    virtual ~LogList() = default;
    virtual int lineCount() const = 0;
    virtual void clear() = 0;
    // Appends the lines and selects the last one, so the list scrolls to it.
    virtual void addLines(const std::vector<std::string>& lines) = 0;
};

// A LogList held in memory, for windows that are not shown and for tests.
class MemoryLogList : public LogList {
public:
    int lineCount() const override { return int(lines_.size()); }
    void clear() override { lines_.clear(); }
    void addLines(const std::vector<std::string>& lines) override
    {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

class Ui {
public:
    virtual ~Ui() = default;
    virtual MessageAnswer messageBox(MessageIcon icon, const std::string& title,
                                     const std::string& text,
                                     MessageButtons buttons = MessageButtons::Ok) = 0;
    // One line of the status window (the discovery scan's progress).
    virtual void statusLine(const std::string& line) = 0;
    // Appends text to the events window (its blocks and lines carry their
    // own CR LF); the window is created on first use.
    virtual void appendEventsText(const std::string& text) = 0;
    // The comms log window's list; created on first use.
    virtual LogList& commsLogList() = 0;
    // Lets pending window events run (clicks, timers).
    virtual void processEvents() = 0;
};

}  // namespace kestrova
