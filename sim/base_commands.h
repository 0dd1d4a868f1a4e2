// The commands every simulated device knows: link set-up, identity, setup
// data and the key exchange. Device types add theirs to this table.
#pragma once

#include "sim/command_table.h"
#include "sim/device_types.h"

#include <cstdint>
#include <memory>

namespace kestrova::sim {

inline constexpr uint8_t kCmdSetup = 0x05;
inline constexpr uint8_t kCmdHostProtocol = 0x06;
inline constexpr uint8_t kCmdPoll = 0x07;
inline constexpr uint8_t kCmdSerialNumber = 0x0C;
inline constexpr uint8_t kCmdSync = 0x11;
inline constexpr uint8_t kCmdFirmware = 0x20;
inline constexpr uint8_t kCmdDataset = 0x21;
inline constexpr uint8_t kCmdDeviceCode = 0x30;
inline constexpr uint8_t kCmdSetGenerator = 0x4A;
inline constexpr uint8_t kCmdSetModulus = 0x4B;
inline constexpr uint8_t kCmdKeyExchange = 0x4C;
inline constexpr uint8_t kCmdPollAck = 0x56;
inline constexpr uint8_t kCmdEventAck = 0x57;

// First DATA byte of an encrypted wrapper.
inline constexpr uint8_t kEncryptedMark = 0x7E;

// SYNC, HOST_PROTOCOL, serial number, firmware and dataset, and the
// request that enters update mode for a firmware download.
CommandTable baseCommands();

// The setup request (0x05, 0x05 0x05).
void addSetupCommands(CommandTable& table);

// The key exchange: generator, modulus and the exchange itself.
void addKeyCommands(CommandTable& table);

// POLL, POLL_ACK and EVENT_ACK: the running request moves on and the queued
// events are reported.
void addEventCommands(CommandTable& table);

// Reset, enabling (0x19, 0x02, 0x0A, 0x5C, 0x49), calibration, reject
// reason, a coin recycler's hopper pass-through (0x37) and the expansion
// commands behind 0x30 0x05 (setup data, error status, interface data,
// option table, user options, user key).
void addServiceCommands(CommandTable& table, DeviceType type);

// Levels and routes of the types that store (0x34, 0x35, 0x3B, 0x3C), the
// Pellis's note store and report type (0x41, 0x45); a validator or KORD unit
// only takes the cash-box route.
void addStoreCommands(CommandTable& table, DeviceType type);

// Payout, float, by denomination, Pellis note, minimum payout, empty, smart
// empty and its report.
void addPayoutCommands(CommandTable& table, DeviceType type);

// KORD and KORD Payout: the bag's bar code (0x65) and the transaction log
// of the last five bags (0x66).
void addKordCommands(CommandTable& table, DeviceType type);

// The command table of a device type, shared by every device of that type.
std::shared_ptr<const CommandTable> commandsFor(DeviceType type);

}  // namespace kestrova::sim
