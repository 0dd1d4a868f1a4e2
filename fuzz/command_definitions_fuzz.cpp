// Feeds arbitrary text to the raw command definition parser: it must end,
// give at most one definition per line, give a code read shorter than two
// characters its leading "0" ("" is "0", "5" is "05"), and what it reads,
// written back as a definition line, must read the same again. The helpers
// the window applies to a definition stay within the packet's sixteen boxes.
#include "fuzz/fuzz_check.h"
#include "run/raw_command.h"

#include <algorithm>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so a read past the end is caught.
    auto copy = std::make_unique<char[]>(size ? size : 1);
    std::copy(data, data + size, copy.get());
    const std::string_view text(copy.get(), size);
    const auto commands = kestrova::ParseCommandDefinitions(text);

    const std::size_t lineEnds = std::size_t(std::count(text.begin(), text.end(), '\n')) +
                                 std::size_t(std::count(text.begin(), text.end(), '\r'));
    FUZZ_CHECK(commands.size() <= lineEnds + 1);
    for (const auto& c : commands) {
        // Empty only when its comma is missing; an empty code read is "0".
        FUZZ_CHECK(c.code.empty() || c.code.size() >= 2 || c.code == "0");
        for (const std::string* field : {&c.name, &c.code, &c.length}) {
            FUZZ_CHECK(field->find(',') == std::string::npos);
            FUZZ_CHECK(field->find('\n') == std::string::npos);
            FUZZ_CHECK(field->find('\r') == std::string::npos);
        }
        FUZZ_CHECK(c.name.empty() || c.name.front() != '[');

        // After an empty line, so a name that starts like a byte order
        // mark is not taken for one.
        const std::string line =
            "\n" + c.name + "," + c.code + "," + c.length + "," + std::to_string(c.group) + ",";
        const auto again = kestrova::ParseCommandDefinitions(line);
        FUZZ_CHECK(again.size() == 1);
        kestrova::CommandDefinition expected = c;
        // A code shorter than two characters is padded again when read.
        if (expected.code.size() < 2) expected.code = "0" + expected.code;
        FUZZ_CHECK(again[0] == expected);

        const auto code = kestrova::CommandCodeBytes(c.code);
        FUZZ_CHECK(!code || (!code->empty() && code->size() <= std::size_t(kestrova::kPacketBoxes)));
        const int shown = kestrova::ShownPacketBoxes(c, code ? code->size() : 1);
        FUZZ_CHECK(shown >= 1 && shown <= kestrova::kPacketBoxes);
        FUZZ_CHECK(!code || shown >= int(code->size()));
    }
    return 0;
}
