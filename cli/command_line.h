// kestrova-cli's command line: one CLI11 app with a subcommand per command,
// each with its own options, positional arguments and help text.
//
// The parser checks the command line's shape only (which options a command
// takes, whether they carry a value, how many positional arguments there
// are) and hands each command its arguments in one order: the positional
// arguments, then the options as "--name value" (a flag as "--name"). Values
// that follow the domain's rules (amounts, bytes, keys, CHANNEL=COUNT,
// addresses) are read by the command itself, as before.
#pragma once

namespace kestrova::cli {

// Parses argv and runs the command; the program's exit status. --help,
// --version and `help [COMMAND]` print to standard output and give 0; a
// command line of the wrong shape gives 2 with a message on standard error
// that names the problem and points to --help.
int runCommandLine(int argc, char** argv);

}  // namespace kestrova::cli
