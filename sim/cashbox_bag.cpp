/*
 * Keeps one cash bag's counts and a newest-first log of the earlier bags, and encodes a log entry
 * as the 0x66 reply. count() bumps the current table, replace() pushes that table onto the log and
 * starts the next numbered one, and logEntry() reads index 0 from the current table and higher
 * indices from the log.
 */
#include "sim/cashbox_bag.h"

#include <algorithm>
#include <limits>

namespace kestrova::sim {

namespace {

void bump(uint16_t& n)
{
    // Saturates at 65535 instead of wrapping to zero.
    if (n < std::numeric_limits<uint16_t>::max()) ++n;
}

void putLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

}  // namespace

CashBag::CashBag(const DeviceConfig& config) : currency_(config.channels.front().currency)
{
    current_.barcode = config.barcode;
    current_.unknown = uint16_t(std::min<uint32_t>(config.stock.cashbox, std::numeric_limits<uint16_t>::max()));
}

void CashBag::count(std::size_t channel)
{
    if (channel < current_.counts.size())
        bump(current_.counts[channel]);
    else
        bump(current_.unknown);
}

void CashBag::replace(std::vector<uint8_t> barcode)
{
    earlier_.push_front(current_);
    // Keeps at most four earlier tables, so together with the current one the log has five
    // entries.
    if (earlier_.size() > kBagLogEntries - 1) earlier_.pop_back();
    BagTable next;
    // Wraps to 0 after 65535.
    next.number = uint16_t(current_.number + 1);
    next.barcode = std::move(barcode);
    current_ = std::move(next);
}

std::optional<std::vector<uint8_t>> CashBag::logEntry(std::size_t index) const
{
    if (index >= kBagLogEntries) return std::nullopt;
    std::vector<uint8_t> out{0xF0, 0x00};  // the checksum is filled in last
    // Index k (1 to 4) reads earlier_[k-1]. Past the bags there have been, the reply is F0 and 32
    // zero bytes, its checksum included.
    if (index > earlier_.size()) {
        out.resize(kBagLogReplyBytes, 0);
        return out;
    }
    const BagTable& t = index == 0 ? current_ : earlier_[index - 1];
    out.push_back(uint8_t(t.number));
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < t.barcode.size() ? t.barcode[i] : 0);
    out.insert(out.end(), currency_.begin(), currency_.end());
    out.insert(out.end(), 5, 0);
    putLe16(out, t.unknown);
    for (uint16_t n : t.counts) putLe16(out, n);
    // The checksum: the low byte of the sum of the bytes after it.
    unsigned sum = 0;
    // Example: bytes after the checksum that sum to 0x1A3 give 0xA3.
    for (std::size_t i = 2; i < out.size(); ++i) sum += out[i];
    out[1] = uint8_t(sum);
    return out;
}

}  // namespace kestrova::sim
