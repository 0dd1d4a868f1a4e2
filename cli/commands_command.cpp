// kestrova-cli commands: the raw command definitions, as the raw command
// utility lists them, one line each.
#include "cli/commands.h"

#include "run/raw_command.h"

#include <QString>

#include <algorithm>
#include <iomanip>
#include <iostream>

namespace kestrova::cli {

namespace {

void commandsUsage(std::ostream& out)
{
    out << "usage: kestrova-cli commands [--file FILE] [All|Generic|Bnv|Payout|Key]\n";
}

// The filter's list index for its name, in any case.
std::optional<int> filterIndex(const std::string& name)
{
    // Each filter name is compared case-insensitively through QString, and the first match wins,
    // so "bnv" and "BNV" both give the index of "Bnv".
    for (std::size_t i = 0; i < kCommandFilters.size(); ++i)
        if (QString::fromStdString(name).compare(QLatin1String(kCommandFilters[i]),
                                                 Qt::CaseInsensitive) == 0)
            return int(i);
    return std::nullopt;
}

}  // namespace

int commandsCommand(const std::vector<std::string>& args)
{
    // The default definition file is used unless --file names another.
    std::string path = CommandDefinitionPath();
    int filter = 0;
    bool haveFilter = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --file takes the next argument only when it exists and is not empty; otherwise "--file"
        // falls through to the filter lookup, fails it, and the command exits 2.
        if (a == "--file" && i + 1 < args.size() && !args[i + 1].empty()) {
            path = args[++i];
            continue;
        }
        const auto index = filterIndex(a);
        // An unknown word or a second filter is a usage error; with no filter, index 0 is used.
        if (!index || haveFilter) {
            commandsUsage(std::cerr);
            return 2;
        }
        filter = *index;
        haveFilter = true;
    }

    const CommandDefinitionFile file = LoadCommandDefinitions(path);
    if (!file.error.empty()) {
        std::cerr << "kestrova-cli commands: " << file.error << "\n";
        return 1;
    }
    std::vector<const CommandDefinition*> shown;
    for (const CommandDefinition& d : file.commands)
        if (MatchesCommandFilter(filter, d.group)) shown.push_back(&d);
    // Group, header (the code in upper case) and length in columns, the name
    // (which may hold blanks) last.
    std::size_t groupWidth = 5, codeWidth = 6, lengthWidth = 6;
    for (const CommandDefinition* d : shown) {
        groupWidth = std::max(groupWidth, CommandGroupName(d->group).size());
        codeWidth = std::max(codeWidth, d->code.size());
        lengthWidth = std::max(lengthWidth, d->length.size());
    }
    // std::left stays set on std::cout, while each setw pads only the next item.
    std::cout << std::left << std::setw(int(groupWidth)) << "Group" << "  "
              << std::setw(int(codeWidth)) << "Header" << "  " << std::setw(int(lengthWidth))
              << "Length" << "  Command\n";
    for (const CommandDefinition* d : shown) {
        // The code is upper-cased on a copy because the definition is const.
        std::string code = d->code;
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        std::cout << std::setw(int(groupWidth)) << CommandGroupName(d->group) << "  "
                  << std::setw(int(codeWidth)) << code << "  " << std::setw(int(lengthWidth))
                  << d->length << "  " << d->name << "\n";
    }
    return 0;
}

}  // namespace kestrova::cli
