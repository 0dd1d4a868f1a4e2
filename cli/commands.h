#pragma once

#include <string>
#include <vector>

namespace kestrova::cli {

// Each subcommand takes the arguments after its name and returns the exit status.
int sendCommand(const std::vector<std::string>& args);
int portsCommand(const std::vector<std::string>& args);
// Makes the process-wide protocol library open COM numbers through the
// machine's serial ports (sysfs) and then the port folder.
void installPortResolver();
int settingsCommand(const std::vector<std::string>& args);
int scanCommand(const std::vector<std::string>& args);
int runCommand(const std::vector<std::string>& args);
int payCommand(const std::vector<std::string>& args);
// The raw command definitions (commands_command.cpp).
int commandsCommand(const std::vector<std::string>& args);

// Maintenance: one command to one device of the system (maintenance_commands.cpp).
int resetCommand(const std::vector<std::string>& args);
int emptyCommand(const std::vector<std::string>& args);
int smartEmptyCommand(const std::vector<std::string>& args);
int calibrateCommand(const std::vector<std::string>& args);
int errorStatusCommand(const std::vector<std::string>& args);
int rejectReasonCommand(const std::vector<std::string>& args);
int interfaceCommand(const std::vector<std::string>& args);
int userKeyCommand(const std::vector<std::string>& args);
int optionsCommand(const std::vector<std::string>& args);

// The options dialog's address and host key edits, applied (options_commands.cpp).
int addressCommand(const std::vector<std::string>& args);
int hostKeyCommand(const std::vector<std::string>& args);

// Payout, float, note, route and level commands to one device
// (payout_commands.cpp).
int levelsCommand(const std::vector<std::string>& args);
int routeCommand(const std::vector<std::string>& args);
int levelCommand(const std::vector<std::string>& args);
int payoutCommand(const std::vector<std::string>& args);
int floatCommand(const std::vector<std::string>& args);
int payoutDenominationCommand(const std::vector<std::string>& args);
int floatDenominationCommand(const std::vector<std::string>& args);
int minPayoutCommand(const std::vector<std::string>& args);
int noteCommand(const std::vector<std::string>& args);

// A KORD unit's transaction log, and switching a device's interface
// (kord_interface_commands.cpp); interfaceCommand hands "--set" on to
// setInterfaceCommand.
int kordLogCommand(const std::vector<std::string>& args);
int setInterfaceCommand(const std::vector<std::string>& args);
// The coin recycler tests of one Coriva (coin_test_command.cpp).
int coinTestCommand(const std::vector<std::string>& args);
// A device's firmware download (download_command.cpp).
int downloadCommand(const std::vector<std::string>& args);
// Sends an update file to the device at a port and address (update_command.cpp).
int updateCommand(const std::vector<std::string>& args);

}  // namespace kestrova::cli
