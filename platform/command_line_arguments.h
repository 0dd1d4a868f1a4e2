// The arguments of a command line parsed by CLI11, handed on in one order to
// the code that reads their values by the domain's rules: the positional
// arguments, then every option given as "--name value" (each value of a
// repeated option, in order; a flag as "--name"), then what the parser did
// not know but was told to let through (allow_extras).
#pragma once

#include <CLI/CLI.hpp>

#include <set>
#include <string>
#include <vector>

namespace kestrova {

inline std::vector<std::string> commandLineArguments(const CLI::App& app,
                                                     const std::set<const CLI::Option*>& flags)
{
    std::vector<std::string> positionals;
    std::vector<std::string> options;
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() == 0 || option == app.get_help_ptr() ||
            option == app.get_version_ptr())
            continue;
        const std::vector<std::string>& values = option->results();
        if (option->get_positional()) {
            positionals.insert(positionals.end(), values.begin(), values.end());
            continue;
        }
        const std::string name = option->get_name();
        for (const std::string& value : values) {
            options.push_back(name);
            if (!flags.count(option)) options.push_back(value);
        }
    }
    positionals.insert(positionals.end(), options.begin(), options.end());
    const std::vector<std::string> extra = app.remaining();
    positionals.insert(positionals.end(), extra.begin(), extra.end());
    return positionals;
}

}  // namespace kestrova
