// Records exchanged between the console and the protocol library.
//
// The command record and the packet record keep the byte layout the library
// reads and writes in place; the offsets are checked at compile time below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxp {

// Outcome of an exchange, as the library sets it in VxpCommand::ResponseStatus.
enum ResponseStatus : uint8_t {
    kStatusPortAlreadyOpen = 1,
    kStatusPortError = 2,
    kStatusReplyReceived = 3,
    kStatusPacketError = 4,
    kStatusTimeout = 5,
    kStatusFailureReply = 0xFF,  // set by the exchange layer, never by the library
};

// Generic reply codes (first reply byte).
enum ReplyCode : uint8_t {
    kReplyOk = 0xF0,
    kReplyUnknownCommand = 0xF2,
    kReplyWrongParameterCount = 0xF3,
    kReplyParameterOutOfRange = 0xF4,
    kReplyCannotProcess = 0xF5,
    kReplySoftwareError = 0xF6,
    kReplyFail = 0xF8,
    kReplyKeyNotSet = 0xFA,
};

// Reasons carried by a two-byte F5 reply.
enum CannotProcessReason : uint8_t {
    kReasonLevelNotSufficient = 1,
    kReasonNotExactAmount = 2,
    kReasonDeviceBusy = 3,
    kReasonDeviceDisabled = 4,
    kReasonGettingData = 5,
    kReasonRequestStatusOk = 255,
};

inline constexpr uint8_t kCommandSync = 0x11;
inline constexpr std::size_t kMaxData = 255;

#pragma pack(push, 1)
struct VxpCommand {
    uint32_t FixedKeyLow = 0;
    uint32_t FixedKeyHigh = 0;
    uint32_t NegotiatedKeyLow = 0;
    uint32_t NegotiatedKeyHigh = 0;
    uint32_t BaudRate = 9600;
    uint32_t TimeoutMs = 300;
    uint8_t PortNumber = 0;
    uint8_t VxpAddress = 0;
    uint8_t RetryLevel = 2;
    uint8_t Encrypted = 0;
    uint8_t CommandLength = 0;
    uint8_t CommandBytes[kMaxData] = {};
    uint8_t ResponseStatus = 0;
    uint8_t ResponseLength = 0;
    uint8_t ResponseBytes[kMaxData] = {};
    uint8_t OptionFlag = 0;
    uint8_t Padding[2] = {};
    // The pause timer reference of the original record is not carried: the
    // exchange layer owns its own pause (see link/exchange.h).

    uint64_t fixedKey() const { return (uint64_t(FixedKeyHigh) << 32) | FixedKeyLow; }
    uint64_t negotiatedKey() const { return (uint64_t(NegotiatedKeyHigh) << 32) | NegotiatedKeyLow; }
    void setNegotiatedKey(uint64_t key)
    {
        NegotiatedKeyLow = uint32_t(key);
        NegotiatedKeyHigh = uint32_t(key >> 32);
    }
    void setFixedKey(uint64_t key)
    {
        FixedKeyLow = uint32_t(key);
        FixedKeyHigh = uint32_t(key >> 32);
    }
    void setCommand(std::initializer_list<uint8_t> bytes)
    {
        CommandLength = uint8_t(bytes.size());
        std::size_t i = 0;
        for (uint8_t b : bytes) CommandBytes[i++] = b;
    }
};

struct VxpPacket {
    uint16_t PacketTimeMs = 0;
    uint8_t PacketLength = 0;
    uint8_t PacketData[kMaxData] = {};
};
#pragma pack(pop)

static_assert(offsetof(VxpCommand, NegotiatedKeyLow) == 8);
static_assert(offsetof(VxpCommand, BaudRate) == 16);
static_assert(offsetof(VxpCommand, TimeoutMs) == 20);
static_assert(offsetof(VxpCommand, PortNumber) == 24);
static_assert(offsetof(VxpCommand, CommandLength) == 28);
static_assert(offsetof(VxpCommand, CommandBytes) == 29);
static_assert(offsetof(VxpCommand, ResponseStatus) == 284);
static_assert(offsetof(VxpCommand, ResponseLength) == 285);
static_assert(offsetof(VxpCommand, ResponseBytes) == 286);
static_assert(offsetof(VxpCommand, OptionFlag) == 541);
static_assert(sizeof(VxpCommand) == 544);
static_assert(sizeof(VxpPacket) == 258);

// The information record holds its two strings as owned strings: the library
// runs in the same process and reads them in place.
struct VxpCommandInfo {
    std::string CommandName;
    std::string LogFileName;
    uint8_t InfoEncrypted = 0;
    VxpPacket WireTransmit;
    VxpPacket WireReceive;
    VxpPacket PlainTransmit;
    VxpPacket PlainReceive;
    // Bytes of the plain command that must never be shown (a key being set):
    // SecretLength bytes from SecretOffset. The comms log masks them in the
    // plain line and in the wire line of a command that went plain; the
    // sender clears the range once the exchange is over (see
    // kestrova::SecretCommandBytes).
    uint8_t SecretOffset = 0;
    uint8_t SecretLength = 0;
};

inline constexpr std::size_t kMaxPorts = 20;

struct VxpPortList {
    uint8_t PortCount = 0;
    uint8_t Ports[kMaxPorts] = {};
    uint32_t BaudRates[kMaxPorts] = {};
};

struct VxpKeySet {
    uint64_t Generator = 0;
    uint64_t Modulus = 0;
    uint64_t HostIntermediate = 0;
    uint64_t HostRandom = 0;
    uint64_t SlaveIntermediate = 0;
    uint64_t SlaveRandom = 0;
    uint64_t HostKey = 0;
    uint64_t SlaveKey = 0;
};
static_assert(sizeof(VxpKeySet) == 64);

}  // namespace vxp
