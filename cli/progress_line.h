// A progress line on the terminal: on a terminal the line is rewritten in
// place (carriage return, the new text, blanks over what is left of a longer
// one); into a pipe or a file each changed text is a line of its own, so a
// log keeps the steps and no carriage returns.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace kestrova::cli {

class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    // Shows `text` unless it is what the line shows already.
    void show(const std::string& text)
    {
        if (text == shown_) return;
        if (terminal_) {
            out_ << '\r' << text;
            if (text.size() < shown_.size()) out_ << std::string(shown_.size() - text.size(), ' ');
            open_ = true;
        } else {
            out_ << text << '\n';
        }
        out_.flush();
        shown_ = text;
    }

    // Ends a line left open on the terminal, so what follows starts on a
    // line of its own.
    void finish()
    {
        if (open_) out_ << '\n';
        out_.flush();
        open_ = false;
    }

private:
    std::ostream& out_;
    bool terminal_;
    bool open_ = false;
    std::string shown_;
};

}  // namespace kestrova::cli
