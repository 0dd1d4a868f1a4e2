// A device's commands as data: code, accepted parameter counts and a small
// handler. Device types are built by adding their entries to the base table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kestrova::sim {

class Device;

// The reply's DATA (generic code first).
using Reply = std::vector<uint8_t>;
// Runs a command whose parameter count the table has already checked.
using Handler = std::function<Reply(Device& device, std::span<const uint8_t> params)>;

struct CommandEntry {
    uint8_t code = 0;
    std::string name;
    std::size_t minParams = 0;
    std::size_t maxParams = 0;
    Handler handler;
};

class CommandTable {
public:
    // Adds a command, replacing an entry with the same code.
    void add(CommandEntry entry);
    const CommandEntry* find(uint8_t code) const;

    // Executes a plain command (`data` = code then parameters): F2 for an
    // unknown code, F3 for a wrong parameter count, else the handler's reply.
    Reply execute(Device& device, std::span<const uint8_t> data) const;

private:
    std::map<uint8_t, CommandEntry> entries_;
};

}  // namespace kestrova::sim
