// Feeds arbitrary GET_NOTE_POSITION replies to the reader, in value and in
// channel mode, over channel tables of 0 to 24 channels: no read may leave
// the reply, and what it accepts must match what the reply states.
#include "devices/routes_levels.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    kestrova::PayDeviceRecord device;
    device.DeviceType = kestrova::kTypePellis;
    device.DeviceName = "Pellis";
    device.FloatValueDisplayOff = (data[0] & 1) != 0;
    const auto channels = uint8_t((data[0] >> 1) % 25);
    device.ChannelCount = channels;
    // Repeating values, so several channels share one.
    for (uint8_t i = 0; i < channels; ++i) device.ChannelValues.push_back(500 * (1 + i % 3));

    // An exactly sized copy, so a read past the end is caught.
    const std::size_t n = size - 1;
    auto reply = std::make_unique<uint8_t[]>(n ? n : 1);
    std::copy(data + 1, data + size, reply.get());
    const auto read = kestrova::ReadNotePositions(device, {reply.get(), n});

    using Kind = kestrova::NotePositions::Kind;
    switch (read.kind) {
    case Kind::Stored: {
        if (n < 2 || reply[0] != 0xF0 || read.values.size() != reply[1]) std::abort();
        const std::size_t need = 2 + read.values.size() * (device.FloatValueDisplayOff ? 1 : 4);
        if (n < need) std::abort();
        if (device.FloatValueDisplayOff)
            for (int32_t v : read.values)
                if (std::find(device.ChannelValues.begin(), device.ChannelValues.end(), v) ==
                    device.ChannelValues.end())
                    std::abort();
        const auto levels = kestrova::LevelsFromStoredNotes(device.ChannelValues, read.values);
        if (levels.size() != channels) std::abort();
        break;
    }
    case Kind::Malformed:
        if (!read.values.empty() || read.error.empty()) std::abort();
        break;
    case Kind::NotAvailable:
        if (n != 2 || reply[0] != 0xF5 || reply[1] != 0x04) std::abort();
        break;
    case Kind::Refused:
        if (n == 0 || reply[0] == 0xF0) std::abort();
        break;
    }
    return 0;
}
