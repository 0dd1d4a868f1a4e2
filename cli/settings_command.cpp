// kestrova-cli settings: the settings store from a script.
#include "cli/commands.h"

#include "platform/settings.h"

#include <iostream>

namespace kestrova::cli {

int settingsCommand(const std::vector<std::string>& args)
{
    SettingsStore store;
    if (args.size() >= 4 && args.size() <= 5 && args[0] == "get") {
        std::cout << store.get(args[1], args[2], args[3], args.size() == 5 ? args[4] : "") << "\n";
        return 0;
    }
    if (args.size() == 5 && args[0] == "set") {
        store.save(args[1], args[2], args[3], args[4]);
        // Read back, so a store that could not be written is not reported as done.
        if (store.get(args[1], args[2], args[3], "\x01") != args[4]) {
            std::cerr << "kestrova-cli settings: could not write " << store.fileFor(args[1])
                      << "\n";
            return 1;
        }
        return 0;
    }
    std::cerr << "usage: kestrova-cli settings get APPLICATION SECTION KEY [DEFAULT]\n"
                 "       kestrova-cli settings set APPLICATION SECTION KEY VALUE\n"
                 "  for example: kestrova-cli settings set Kestrova Startup SEARCH_ADDRESSES "
                 "\"0-2, 16\"\n";
    return 2;
}

}  // namespace kestrova::cli
