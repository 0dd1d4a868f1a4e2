// The progress line of kestrova-cli update, on a terminal and into a pipe.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace kestrova::cli;

namespace {

std::string shown(bool terminal, const std::vector<std::string>& texts)
{
    std::ostringstream out;
    ProgressLine line(out, terminal);
    for (const auto& text : texts) line.show(text);
    line.finish();
    out << "done";
    return out.str();
}

TEST(ProgressLine, RewritesOneLineOnATerminalAndPrintsChangesElsewhere)
{
    struct Case {
        bool terminal;
        std::vector<std::string> texts;
        std::string output;
    };
    const Case cases[] = {
        // A shorter text is padded over the longer one it replaces; a
        // repeated text is not written again; the line ends before what follows.
        {true,
         {"Block 0 of 12  Initiate communication", "Block 0 of 12  Initiate communication",
          "Block 3 of 12  Send update data", "Block 10 of 12  Send update data"},
         "\rBlock 0 of 12  Initiate communication"
         "\rBlock 3 of 12  Send update data      "
         "\rBlock 10 of 12  Send update data\ndone"},
        {false,
         {"Block 0 of 12", "Block 0 of 12", "Block 1 of 12"},
         "Block 0 of 12\nBlock 1 of 12\ndone"},
        // Nothing shown: nothing to end, on a terminal or not.
        {true, {}, "done"},
        {false, {}, "done"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.terminal, c.texts), c.output);
}

}  // namespace
