/*
 * Dispatches a command's first byte to its entry in a code-keyed map. It checks the parameter
 * count against the entry's inclusive range, and only then calls the handler.
 */
#include "sim/command_table.h"

#include "vxp/records.h"

#include <utility>

namespace kestrova::sim {

void CommandTable::add(CommandEntry entry)
{
    // Copied first so the key is not read from the entry being moved.
    const uint8_t code = entry.code;
    entries_.insert_or_assign(code, std::move(entry));
}

const CommandEntry* CommandTable::find(uint8_t code) const
{
    const auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : &it->second;
}

Reply CommandTable::execute(Device& device, std::span<const uint8_t> data) const
{
    // Empty data has no code, so it is answered as a wrong parameter count (F3), not as an unknown
    // command.
    if (data.empty()) return {vxp::kReplyWrongParameterCount};
    const CommandEntry* entry = find(data[0]);
    if (!entry) return {vxp::kReplyUnknownCommand};
    const auto params = data.subspan(1);
    if (params.size() < entry->minParams || params.size() > entry->maxParams)
        return {vxp::kReplyWrongParameterCount};
    return entry->handler(device, params);
}

}  // namespace kestrova::sim
