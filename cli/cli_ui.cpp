/*
 * Implements the terminal user interface. Message boxes are printed to standard error and answered
 * without a window, from the button set and the chosen question mode. Status lines and events text
 * go to standard output, and comms-log lines go to the stream the log list holds. Each piece of
 * text is passed through escapeDeviceLines() before it is printed.
 */
#include "cli/cli_ui.h"

#include "cli/terminal_text.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

namespace kestrova::cli {

// Each line is escaped and printed on its own line, then the stream is flushed so the log shows up
// at once. clear() only resets count_, so lineCount() is the number of lines added since the last
// clear, not what is on the terminal.
void PrintingLogList::addLines(const std::vector<std::string>& lines)
{
    for (const auto& line : lines) out_ << escapeDeviceLines(line) << '\n';
    out_.flush();
    count_ += int(lines.size());
}

CliUi::CliUi() : log_(std::cout) {}

MessageAnswer CliUi::messageBox(MessageIcon, const std::string& title, const std::string& text,
                                MessageButtons buttons)
{
    ++messages_;
    std::cerr << escapeDeviceLines(title) << ": " << escapeDeviceLines(text) << std::endl;
    // A plain Ok box returns Ok, and an Ok/Cancel box always returns Cancel. It never confirms.
    // Only the Yes/No sets fall through to the questions_ mode.
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::OkCancel: return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: break;
    }
    if (questions_ == Questions::Yes) {
        std::cerr << "(answered Yes)" << std::endl;
        return MessageAnswer::Yes;
    }
    if (questions_ == Questions::AskTerminal) {
        std::cerr << "Yes or no? [y/N] " << std::flush;
        std::string reply;
        std::getline(std::cin, reply);
        // Only these four exact replies count as Yes. Any other text, an empty line or end of
        // input falls through to No.
        if (reply == "y" || reply == "Y" || reply == "yes" || reply == "Yes")
            return MessageAnswer::Yes;
    }
    // Nobody answered: the question takes its safe answer.
    return MessageAnswer::No;
}

void CliUi::statusLine(const std::string& line)
{
    std::cout << escapeDeviceLines(line) << std::endl;
}

void CliUi::appendEventsText(const std::string& text)
{
    std::cout << escapeDeviceLines(text) << std::flush;
}

void CliUi::processEvents()
{
    QCoreApplication::processEvents();
}

}  // namespace kestrova::cli
