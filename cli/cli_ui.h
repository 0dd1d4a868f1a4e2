// The console's window interface for a terminal: message boxes go to
// standard error, status lines and comms-log lines to standard output. All of
// it can carry text a device sent, so every line is printed through
// escapeDeviceLines() (cli/terminal_text.h).
#pragma once

#include "link/ui.h"

#include <iosfwd>

namespace kestrova::cli {

// A comms-log list that prints every line as it is added.
class PrintingLogList : public LogList {
public:
    explicit PrintingLogList(std::ostream& out) : out_(out) {}
    int lineCount() const override { return count_; }
    void clear() override { count_ = 0; }
    void addLines(const std::vector<std::string>& lines) override;

private:
    std::ostream& out_;
    int count_ = 0;
};

class CliUi : public WindowlessUi {
public:
    CliUi();
    MessageAnswer messageBox(MessageIcon icon, const std::string& title, const std::string& text,
                             MessageButtons buttons) override;
    void statusLine(const std::string& line) override;
    // Events-window text goes to standard output, CR LF as plain line ends.
    void appendEventsText(const std::string& text) override;
    LogList& commsLogList() override { return log_; }
    void processEvents() override;

    int messageCount() const { return messages_; }

    // How a Yes/No question is answered: with its safe answer (No), with
    // Yes (the operator gave --yes), or by asking on the terminal.
    enum class Questions { SafeAnswer, Yes, AskTerminal };
    void setQuestions(Questions questions) { questions_ = questions; }

private:
    PrintingLogList log_;
    int messages_ = 0;
    Questions questions_ = Questions::SafeAnswer;
};

}  // namespace kestrova::cli
