// A KORD unit's transaction log: the tables of its last five cash bags, each
// read with one log request (66 index), and how one of them is shown as a page
// of five (caption, paging, the bag's fields, its counts and their total).
//
// The reading and the page are kept apart: the page is a pure function of the
// entries, so the viewer window and the command line show the same page and
// it is tested without a device.
#pragma once

#include "devices/device_record.h"
#include "link/exchange.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

inline constexpr std::size_t kKordLogEntries = 5;
// A log entry's reply: the generic code and 32 bytes.
inline constexpr std::size_t kKordLogReplyBytes = 33;
inline constexpr std::size_t kKordLogChannels = 8;

struct KordLogEntry {
    uint16_t TableNumber = 0;  // as the unit counts, from 0
    uint16_t Checksum = 0;
    std::string Barcode;  // reply bytes 3 to 6, each as at least two decimal digits
    std::string Country;  // reply bytes 7 to 9 as the unit sent them
    uint16_t UnknownCount = 0;
    std::array<uint16_t, kKordLogChannels> ChannelCounts{};
    // A 33-byte OK reply whose bar code is not numerically 0.
    bool Valid = false;
};

struct KordLog {
    std::array<KordLogEntry, kKordLogEntries> Entries{};
    // At least one request got a 33-byte OK reply (valid or not).
    bool Retrieved = false;
};

// Reads one entry from a whole reply (generic code first). A reply of any
// other length than 33 bytes, or one that does not start with F0, gives an
// invalid entry with nothing filled in; a bar code of four zero bytes gives
// an invalid entry with its fields filled in.
KordLogEntry ReadKordLogEntry(std::span<const uint8_t> reply);

// True for the units that keep a transaction log (KORD, KORD Payout).
bool KeepsTransactionLog(uint8_t deviceType);

// Sends the log request for index 0 to 4 ("REQUEST LOG", 66 index, encrypted
// unless eVXP is switched off) through the checking exchange and reads each
// reply; an entry whose exchange failed or was refused is invalid, and the
// others are still read (the exchange has reported the failure itself).
// Nothing is sent, and the result is empty, for a device that keeps no log.
//
// The exchange gives the log request a long time-out and its own option
// flag; the record gets back its own time-out and option flag afterwards, so
// that the polls after it do not wait ten seconds for a device that has gone.
std::optional<KordLog> ReadKordLog(Link& link, PayDeviceRecord& device);

// ---- One page of the viewer -------------------------------------------------

inline constexpr const char* kNoLogsRetrieved = "No Logs were retrieved";
inline constexpr const char* kNoDataForLog = "No data found for this log";

struct KordLogPage {
    int Page = 0;          // 0 to 4
    std::string Caption;   // "KORD - Transaction Log (1/5)"
    std::string Position;  // "1/5", the count label
    bool FirstEnabled = false;
    bool PreviousEnabled = false;
    bool NextEnabled = false;
    bool LastEnabled = false;
    // The entry is valid: the table and count frames show, the information
    // label hides. Otherwise the information label shows `Information`.
    bool Valid = false;
    std::string Information;
    std::string TableNumber;  // the unit's table number + 1
    std::string Checksum;
    std::string Barcode;
    std::string Country;  // bytes outside printable ASCII written \xNN
    std::array<std::string, kKordLogChannels> Channels;
    std::string Unknown;
    // The eight channel counts and the unknown count added up (up to
    // 9 x 65535, more than 16 bits hold).
    std::string Total;
};

// Page `page` of `log`; a page outside 0 to 4 is taken as the nearest one.
KordLogPage KordLogPageView(const KordLog& log, int page);

// The captions of the page's fields, in the order KordLogPageView gives them
// ("Table Number", "Checksum", "Barcode", "Country", "Channel 1" to
// "Channel 8", "Unknown", "Total").
inline constexpr std::array<const char*, 4> kKordLogTableCaptions{"Table Number", "Checksum",
                                                                  "Barcode", "Country"};
inline constexpr const char* kKordLogUnknownCaption = "Unknown";
inline constexpr const char* kKordLogTotalCaption = "Total";
std::string KordLogChannelCaption(std::size_t channel);  // "Channel 1" for channel 0

}  // namespace kestrova
